// rt_file_test.cpp - the core runtime's file system: access modes, record and
// stream reads, seeking, the failure seam and the standard files' handles.
#include "rt.h"
#include "rt_fault.h"
#include "vdx_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {
#ifdef _WIN32
// Windows forms of the descriptor calls, so the standard-input test can point descriptor 0 at a
// file and restore it the same way on both platforms.
int fd_dup(int fd) {
    return _dup(fd);
}
// _dup2 already returns 0 on success and -1 on failure, which is the form the callers compare
// against.
int fd_dup2(int from, int to) {
    return _dup2(from, to);
}
void fd_close(int fd) {
    _close(fd);
}
// Text mode, the C library's default.
int fd_open_read(const char *p) {
    return _open(p, _O_RDONLY);
}
#else
int fd_dup(int fd) {
    return dup(fd);
}
int fd_dup2(int from, int to) {
    // POSIX dup2 returns the new descriptor on success, so the result is folded to 0 or -1 to
    // match the Windows form that the test checks with ASSERT_EQ against 0.
    return dup2(from, to) < 0 ? -1 : 0;
}
void fd_close(int fd) {
    close(fd);
}
int fd_open_read(const char *p) {
    return open(p, O_RDONLY);
}
#endif
} // namespace

namespace {

using vdx_test::read_file;
using vdx_test::write_file;

// Fixture that gives each test its own temporary directory. It disarms every failure of the seam
// both before and after the test, so a failure left armed by one test, even one that stopped at an
// assertion, cannot reach the next.
class RtFile : public ::testing::Test {
  protected:
    void SetUp() override { rt_fault_disarm_all(); }
    void TearDown() override { rt_fault_disarm_all(); }

    // Joins with '/', the same separator the name tests expect in the text that rt_file_make_name
    // builds.
    std::string path(const char *name) const { return dir_ + "/" + name; }

    // Creates and opens a file object, or returns null.
    rt_file *open(const std::string &p, int access, int type, int format = 0x40) {
        // The name is freed as soon as rt_file_open has run, whether or not the open worked, and
        // the tests go on using the file object afterwards.
        rt_fname *name = rt_file_make_name(nullptr, nullptr, p.c_str(), 0, 1);
        EXPECT_NE(name, nullptr);
        // Creating the object and opening it are separate steps, so a refused open can be told
        // apart from a refused create.
        rt_file *f = rt_file_create(nullptr, access, type, format, 0xe000, 1, "test file");
        EXPECT_NE(f, nullptr);
        int rc = rt_file_open(nullptr, f, name);
        rt_file_free_name(nullptr, name);
        // A failed open is cleaned up with rt_file_abort rather than rt_file_close, and null tells
        // the caller. The EXPECT_NE checks above only record a null; they do not stop the call.
        if (rc != 0) {
            rt_file_abort(nullptr, f);
            return nullptr;
        }
        return f;
    }

    // tmp_ is declared before dir_ so it is built first; dir_'s initializer reads tmp_.path() and
    // depends on that order.
    vdx_test::TempDir tmp_{"rt_file_test"};
    std::string dir_ = tmp_.path();
};

// One row per access mode, with the file present or absent, giving what open, the first read, a
// write of "new\n" and the starting position should produce.
struct AccessCase {
    const char *label;
    int access;
    bool exists;
    bool opens;
    bool readable;
    const char *content_after; // after writing "new\n"; null: write refused
    // Where tell points straight after open. For continue and append on an existing file this is
    // 4, the length of "old\n", so those modes start at the end.
    uint32_t position_at_open;
};

TEST_F(RtFile, AccessModes) {
    const AccessCase cases[] = {
        {"read existing", RT_FILE_READ, true, true, true, nullptr, 0},
        {"read missing", RT_FILE_READ, false, false, false, nullptr, 0},
        {"continue existing", RT_FILE_CONTINUE, true, true, false, "old\nnew\n", 4},
        {"continue missing", RT_FILE_CONTINUE, false, false, false, nullptr, 0},
        {"read-write existing", RT_FILE_READWRITE, true, true, true, "new\n", 0},
        {"read-write missing", RT_FILE_READWRITE, false, false, false, nullptr, 0},
        {"write existing", RT_FILE_WRITE, true, true, false, "new\n", 0},
        {"write missing", RT_FILE_WRITE, false, true, false, "new\n", 0},
        {"append existing", RT_FILE_APPEND, true, true, false, "old\nnew\n", 4},
        {"append missing", RT_FILE_APPEND, false, true, false, "new\n", 0},
    };
    // The same path serves every case: the file is removed first so the previous case's file
    // cannot count as existing, then it gets "old\n" only when the case wants it.
    for (const AccessCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::string p = path("modes");
        std::filesystem::remove(p);
        if (c.exists) write_file(p, "old\n");
        rt_file *f = open(p, c.access, RT_FILE_STREAM);
        ASSERT_EQ(f != nullptr, c.opens);
        if (!f) {
            // A refused open must not create the file: a missing file is still missing afterwards,
            // and an existing one is still there.
            EXPECT_EQ(std::filesystem::exists(p), c.exists);
            continue;
        }
        // 99 is a sentinel, so a tell that reports success without storing a position is caught.
        uint32_t pos = 99;
        ASSERT_EQ(rt_file_tell(nullptr, f, &pos), 0);
        EXPECT_EQ(pos, c.position_at_open);

        char buf[16] = {};
        long n = rt_file_read(nullptr, f, buf, sizeof buf);
        if (c.readable) {
            EXPECT_EQ(n, 4);
            EXPECT_EQ(std::string(buf, 4), "old\n");
            // Read-write goes back to byte 0 (origin 0, magnitude 0) before the write, so "new\n"
            // replaces "old\n" instead of following it.
            ASSERT_EQ(rt_file_seek(nullptr, f, 0, 0, 1), 0);
        } else {
            // Modes without read access must refuse the read with an error, not report end of
            // file.
            EXPECT_LT(n, 0);
            EXPECT_NE(n, RT_FILE_EOF);
        }
        long w = rt_file_write(nullptr, f, "new\n", 4);
        // A null content_after marks a read-only open, where the write must return RT_FILE_EWRITE
        // and leave "old\n" in place.
        EXPECT_EQ(w, c.content_after ? 4 : RT_FILE_EWRITE);
        EXPECT_EQ(rt_file_close(nullptr, f), 0);
        EXPECT_EQ(read_file(p), c.content_after ? c.content_after : "old\n");
    }
}

// One record-read case: the file's content, the size asked for on each read, and the pieces those
// reads must return, in order.
struct RecordCase {
    const char *label;
    std::string content;
    long size;
    std::vector<std::string> reads;
};

// A record read returns at most one line and never more than the size asked for, with its line end
// kept as it is. Example: "0123456789\nab\n" read 4 bytes at a time gives "0123", "4567", then
// "89\n" (only 3 bytes, because the line ends there), then "ab\n".
TEST_F(RtFile, RecordReadsDeliverOneLinePerRead) {
    // 40001 bytes including the newline. With a request of 65536 it comes back as one piece, so a
    // line is cut only by the request size, not by the file's own buffer.
    const std::string long_line = std::string(40000, 'x') + "\n";
    const RecordCase cases[] = {
        {"lines with CR LF kept, last without line end",
         "alpha\r\nb\n\n0123456789\nlast",
         64,
         {"alpha\r\n", "b\n", "\n", "0123456789\n", "last"}},
        {"lines longer than the request come in pieces",
         "0123456789\nab\n",
         4,
         {"0123", "4567", "89\n", "ab\n"}},
        {"a line exactly the request size", "abcd\nef\n", 5, {"abcd\n", "ef\n"}},
        {"a line longer than the file buffer, read whole",
         long_line + "tail\n",
         65536,
         {long_line, "tail\n"}},
        {"empty file", "", 16, {}},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.label);
        std::string p = path("records");
        write_file(p, c.content);
        rt_file *f = open(p, RT_FILE_READ, RT_FILE_RECORD, 0x12);
        ASSERT_NE(f, nullptr);
        std::vector<char> buf(static_cast<size_t>(c.size));
        for (const std::string &want : c.reads) {
            long n = rt_file_read(nullptr, f, buf.data(), c.size);
            ASSERT_EQ(n, static_cast<long>(want.size()));
            EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), want);
        }
        // Two reads past the end both give RT_FILE_EOF, so end of file stays reported rather than
        // turning into an error.
        EXPECT_EQ(rt_file_read(nullptr, f, buf.data(), c.size), RT_FILE_EOF);
        EXPECT_EQ(rt_file_read(nullptr, f, buf.data(), c.size), RT_FILE_EOF);
        EXPECT_EQ(rt_file_close(nullptr, f), 0);
    }
}

TEST_F(RtFile, RecordReadsComeFromTheBuffer) {
    std::string p = path("buffered");
    write_file(p, "first\nsecond\nthird\n");
    rt_file *f = open(p, RT_FILE_READ, RT_FILE_RECORD, 0x12);
    ASSERT_NE(f, nullptr);
    char buf[64];
    // "first\n" is 6 bytes. This first read fills the buffer that the reads after the overwrite
    // are served from.
    ASSERT_EQ(rt_file_read(nullptr, f, buf, sizeof buf), 6);
    // Overwrite the file in place: lines already read ahead must not change,
    // which shows that a line read did not go back to the file.
    {
        // 19 bytes is the whole file ("first\n" 6 + "second\n" 7 + "third\n" 6), so every line
        // still to be read is replaced on disk.
        std::fstream over(p, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(over.write("XXXXXXXXXXXXXXXXXXX", 19));
    }
    ASSERT_EQ(rt_file_read(nullptr, f, buf, sizeof buf), 7);
    EXPECT_EQ(std::string(buf, 7), "second\n");
    ASSERT_EQ(rt_file_read(nullptr, f, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "third\n");
    rt_file_close(nullptr, f);
}

TEST_F(RtFile, StreamRoundTripAcrossBufferBoundaries) {
    std::string p = path("stream");
    std::string data;
    // Numbers i*7919 separated by commas, until there are at least 200000 bytes, so contents vary
    // along the file and a chunk written or read in the wrong place shows up.
    for (int i = 0; data.size() < 200000; ++i)
        data += std::to_string(i * 7919) + ",";
    rt_file *w = open(p, RT_FILE_WRITE, RT_FILE_STREAM);
    ASSERT_NE(w, nullptr);
    // Mixed write sizes: small ones collect in the buffer, large ones pass it.
    const size_t sizes[] = {1, 17, 70000, 3, 4096, 100000};
    size_t at = 0;
    // The sizes cycle through the table; the last write is cut to what is left of the data.
    for (size_t k = 0; at < data.size(); ++k) {
        size_t n = std::min(sizes[k % 6], data.size() - at);
        ASSERT_EQ(rt_file_write(nullptr, w, data.data() + at, static_cast<long>(n)),
                  static_cast<long>(n));
        at += n;
    }
    uint32_t pos = 0;
    // Tell counts bytes still in the buffer too, so right after the writes it equals the whole
    // length of the data, before close has flushed anything.
    ASSERT_EQ(rt_file_tell(nullptr, w, &pos), 0);
    EXPECT_EQ(pos, data.size());
    ASSERT_EQ(rt_file_close(nullptr, w), 0);
    ASSERT_EQ(read_file(p), data);

    rt_file *r = open(p, RT_FILE_READ, RT_FILE_STREAM);
    ASSERT_NE(r, nullptr);
    std::string back;
    std::vector<char> buf(70001);
    // Read sizes that do not match the write sizes, so read boundaries fall inside the earlier
    // writes. The 70001 request sets the buffer size above.
    const long reads[] = {7000, 70001, 13};
    for (size_t k = 0;; ++k) {
        long n = rt_file_read(nullptr, r, buf.data(), reads[k % 3]);
        // Only RT_FILE_EOF ends the loop. A zero or any other negative result fails at ASSERT_GT
        // instead of looping.
        if (n == RT_FILE_EOF) break;
        ASSERT_GT(n, 0);
        back.append(buf.data(), static_cast<size_t>(n));
    }
    EXPECT_EQ(back, data);
    rt_file_close(nullptr, r);
}

TEST_F(RtFile, SeekAndTell) {
    std::string p = path("seek");
    write_file(p, "0123456789");
    rt_file *f = open(p, RT_FILE_READ, RT_FILE_STREAM);
    ASSERT_NE(f, nullptr);
    char buf[16];
    ASSERT_EQ(rt_file_read(nullptr, f, buf, 6), 6);
    uint32_t pos = 0;
    ASSERT_EQ(rt_file_tell(nullptr, f, &pos), 0);
    EXPECT_EQ(pos, 6u);

    // origin 0, 1 and 2 count from the start, the current position and the end; direction 0 moves
    // back and 1 moves forward, as the case comments show. Trace: at 6, back 4 from the current
    // position gives 2; reading "234" leaves 5; back 3 from the end (10) gives 7.
    struct Step {
        int origin;
        uint32_t magnitude;
        uint8_t direction;
        uint32_t position; // then read 3 bytes from there
        const char *read;
    };
    // Each step starts where the previous read of 3 left off. For example, the fourth step begins
    // at 4 (after "123" was read from 1) and moves forward 2 to 6.
    const Step steps[] = {
        {1, 4, 0, 2, "234"}, // back from the current position
        {2, 3, 0, 7, "789"}, // back from the end
        {0, 1, 1, 1, "123"}, // forward from the start
        {1, 2, 1, 6, "678"}, // forward from the current position
        {0, 0, 1, 0, "012"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.read);
        ASSERT_EQ(rt_file_seek(nullptr, f, s.origin, s.magnitude, s.direction), 0);
        ASSERT_EQ(rt_file_tell(nullptr, f, &pos), 0);
        EXPECT_EQ(pos, s.position);
        ASSERT_EQ(rt_file_read(nullptr, f, buf, 3), 3);
        EXPECT_EQ(std::string(buf, 3), s.read);
    }
    // Before the start, and an unknown origin.
    EXPECT_NE(rt_file_seek(nullptr, f, 0, 1, 0), 0);
    // Origin 3 is none of the three known origins, so it is refused.
    EXPECT_NE(rt_file_seek(nullptr, f, 3, 0, 1), 0);
    rt_file_close(nullptr, f);
}

TEST_F(RtFile, ReadWriteSwitchKeepsThePosition) {
    std::string p = path("rw");
    write_file(p, "0123456789");
    rt_file *f = open(p, RT_FILE_READWRITE, RT_FILE_STREAM);
    ASSERT_NE(f, nullptr);
    char buf[4];
    // The read leaves the position at 2, even though the buffer has taken in the whole 10-byte
    // file.
    ASSERT_EQ(rt_file_read(nullptr, f, buf, 2), 2);
    // The read buffer holds the whole file; the write must still land at 2.
    ASSERT_EQ(rt_file_write(nullptr, f, "AB", 2), 2);
    uint32_t pos = 0;
    ASSERT_EQ(rt_file_tell(nullptr, f, &pos), 0);
    // 2 bytes read plus 2 bytes written.
    EXPECT_EQ(pos, 4u);
    ASSERT_EQ(rt_file_read(nullptr, f, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "45");
    // Back 1 from the end is position 9, so "Z" replaces the last digit, giving "01AB45678Z"
    // together with the "AB" written over "23".
    ASSERT_EQ(rt_file_seek(nullptr, f, 2, 1, 0), 0);
    ASSERT_EQ(rt_file_write(nullptr, f, "Z", 1), 1);
    ASSERT_EQ(rt_file_close(nullptr, f), 0);
    EXPECT_EQ(read_file(p), "01AB45678Z");
}

TEST_F(RtFile, FlushCloseAndAbort) {
    std::string p = path("flush");
    // A record file created for writing keeps "one\n" in its buffer until the explicit flush.
    rt_file *f = open(p, RT_FILE_WRITE, RT_FILE_RECORD, 2);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(rt_file_write(nullptr, f, "one\n", 4), 4);
    EXPECT_EQ(read_file(p), ""); // still buffered
    ASSERT_EQ(rt_file_flush(nullptr, f), 0);
    EXPECT_EQ(read_file(p), "one\n");
    ASSERT_EQ(rt_file_write(nullptr, f, "two\n", 4), 4);
    // Abort discards the buffered "two\n" instead of writing it out, so the file still holds only
    // "one\n".
    ASSERT_EQ(rt_file_abort(nullptr, f), 0);
    EXPECT_EQ(read_file(p), "one\n");

    // Reopening in append mode adds after the existing "one\n".
    f = open(p, RT_FILE_APPEND, RT_FILE_RECORD, 0x40);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(rt_file_write(nullptr, f, "three\n", 6), 6);
    ASSERT_EQ(rt_file_close(nullptr, f), 0);
    EXPECT_EQ(read_file(p), "one\nthree\n");
}

TEST_F(RtFile, FailureSeam) {
    std::string p = path("seam");
    // Open failure: nothing is created.
    rt_fault_arm(RT_FAULT_OPEN, 1, 0);
    EXPECT_EQ(open(p, RT_FILE_WRITE, RT_FILE_STREAM), nullptr);
    EXPECT_FALSE(std::filesystem::exists(p));
    // The seam counts the calls it saw, here the one open it refused.
    EXPECT_EQ(rt_fault_calls(RT_FAULT_OPEN), 1);

    rt_file *f = open(p, RT_FILE_WRITE, RT_FILE_STREAM);
    ASSERT_NE(f, nullptr);
    // The second write fails and leaves nothing behind; the third works.
    rt_fault_arm(RT_FAULT_WRITE, 2, 0);
    EXPECT_EQ(rt_file_write(nullptr, f, "a", 1), 1);
    EXPECT_EQ(rt_file_write(nullptr, f, "b", 1), RT_FILE_EWRITE);
    EXPECT_EQ(rt_file_write(nullptr, f, "c", 1), 1);
    rt_fault_arm(RT_FAULT_WRITE, 1, 1);
    // With this arming the flush fails and the write after it is refused too. After disarming,
    // close succeeds and "d" is not in the file.
    EXPECT_NE(rt_file_flush(nullptr, f), 0);
    EXPECT_EQ(rt_file_write(nullptr, f, "d", 1), RT_FILE_EWRITE);
    rt_fault_disarm_all();
    ASSERT_EQ(rt_file_close(nullptr, f), 0);
    EXPECT_EQ(read_file(p), "ac");

    // The standard files ask the seam too.
    rt_fault_arm(RT_FAULT_WRITE, 1, 0);
    // Descriptor 2's handle goes through the same seam. TearDown disarms whatever this leaves
    // armed.
    EXPECT_EQ(rt_file_write(nullptr, rt_file_std(nullptr, 2), "x", 1), RT_FILE_EWRITE);
}

TEST_F(RtFile, NamesAndPaths) {
    rt_fpath *base = rt_file_make_path(nullptr, nullptr, dir_.c_str(), 1);
    ASSERT_NE(base, nullptr);
    // Only the first n bytes of the component are used, so ("logging", 3) adds "log".
    EXPECT_EQ(rt_file_path_append(nullptr, base, "ldap", 4), 0);
    EXPECT_EQ(rt_file_path_append(nullptr, base, "logging", 3), 0); // only "log"
    // Components are refused when they hold a separator or a zero byte within the given length, or
    // when they are empty.
    EXPECT_NE(rt_file_path_append(nullptr, base, "a/b", 3), 0);
    EXPECT_NE(rt_file_path_append(nullptr, base, "", 0), 0);
    EXPECT_NE(rt_file_path_append(nullptr, base, "a\0b", 3), 0);
#ifdef _WIN32
    EXPECT_NE(rt_file_path_append(nullptr, base, "a\\b", 3), 0) << "a separator on Windows";
#endif
    // The name's text is the base path, its added components and the leaf joined by '/', for
    // example dir_ + "/ldap/log/vdxmon.log".
    rt_fname *name = rt_file_make_name(nullptr, base, "vdxmon.log", 0x43, 1);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(rt_file_name_text(nullptr, name)), dir_ + "/ldap/log/vdxmon.log");
    // Building a name creates nothing on disk: exists gives 0 until the test itself makes the
    // directories and the file, then 1.
    EXPECT_EQ(rt_file_exists(nullptr, name), 0);
    std::filesystem::create_directories(dir_ + "/ldap/log");
    write_file(dir_ + "/ldap/log/vdxmon.log", "");
    EXPECT_EQ(rt_file_exists(nullptr, name), 1);
    rt_file_free_name(nullptr, name);

    // A base that already ends in '/' is not given a second one when joined, giving "dir/f".
    rt_fpath *slash = rt_file_make_path(nullptr, nullptr, "dir/", 1);
    ASSERT_NE(slash, nullptr);
    rt_fname *joined = rt_file_make_name(nullptr, slash, "f", 0, 1);
    EXPECT_STREQ(rt_file_name_text(nullptr, joined), "dir/f");
    rt_file_free_name(nullptr, joined);
    // An empty base gives a relative path with no leading '/', for example "ldap/x".
    rt_fpath *empty = rt_file_make_path(nullptr, nullptr, "", 1);
    ASSERT_EQ(rt_file_path_append(nullptr, empty, "ldap", 4), 0);
    rt_fname *rel = rt_file_make_name(nullptr, empty, "x", 0, 1);
    EXPECT_STREQ(rt_file_name_text(nullptr, rel), "ldap/x");
    rt_file_free_name(nullptr, rel);

    rt_fname *plain = rt_file_make_name(nullptr, nullptr, "as/given", 0, 1);
    EXPECT_STREQ(rt_file_name_text(nullptr, plain), "as/given");
    rt_file_free_name(nullptr, plain);
    // An empty or null leaf gives no name at all.
    EXPECT_EQ(rt_file_make_name(nullptr, nullptr, "", 0, 1), nullptr);
    EXPECT_EQ(rt_file_make_name(nullptr, nullptr, nullptr, 0, 1), nullptr);
    rt_file_free_path(nullptr, base);
    rt_file_free_path(nullptr, slash);
    rt_file_free_path(nullptr, empty);

    // A directory is not a file, and unknown access or type values are refused.
    EXPECT_EQ(open(dir_, RT_FILE_READ, RT_FILE_STREAM), nullptr);
    EXPECT_EQ(rt_file_create(nullptr, 4, RT_FILE_STREAM, 0x40, 0, 1, "x"), nullptr);
    EXPECT_EQ(rt_file_create(nullptr, RT_FILE_READ, 3, 0x40, 0, 1, "x"), nullptr);
}

// A name past Windows' old 260-character limit: exists agrees with open.
TEST_F(RtFile, ExistsAgreesWithOpenForLongNames) {
    struct Case {
        std::string leaf;
        bool make;
    };
    // 250-character leaves on top of the temporary directory's path go past 260 characters. Both a
    // present and a missing file are tried, with short names as a control.
    const Case cases[] = {{std::string(250, 'n'), true},
                          {std::string(250, 'm'), false},
                          {"short", true},
                          {"missing", false}};
    for (const Case &c : cases) {
        std::string p = path(c.leaf.c_str());
        // The trace shows the path's length, since the long names themselves are unreadable.
        SCOPED_TRACE(p.size());
        if (c.make) {
            rt_file *f = open(p, RT_FILE_WRITE, RT_FILE_STREAM);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(rt_file_close(nullptr, f), 0);
        }
        rt_fname *name = rt_file_make_name(nullptr, nullptr, p.c_str(), 0, 1);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(rt_file_exists(nullptr, name), c.make ? 1 : 0);
        rt_file_free_name(nullptr, name);
        rt_file *again = open(p, RT_FILE_READ, RT_FILE_STREAM);
        EXPECT_EQ(again != nullptr, c.make);
        if (again != nullptr) {
            EXPECT_EQ(rt_file_close(nullptr, again), 0);
        }
    }
}

// Standard input gives every byte: CR LF stays, 0x1A does not end it.
TEST_F(RtFile, StandardInputKeepsEveryByte) {
    // The data holds CR LF pairs, a 0x1A byte in the middle and a last line with no line end; all
    // of these must come back unchanged.
    const std::string bytes = std::string("a\r\nb\x1a") + "c\r\n\r\nlast";
    std::string p = path("stdin");
    write_file(p, bytes);
    std::fflush(stdin);
    // The original descriptor 0 is kept so it can be put back once the test is done.
    int saved = fd_dup(0);
    ASSERT_GE(saved, 0);
    int fd = fd_open_read(p.c_str());
    ASSERT_GE(fd, 0);
    // Descriptor 0 now reads the file. The extra descriptor is closed because 0 holds its own
    // reference.
    ASSERT_EQ(fd_dup2(fd, 0), 0);
    fd_close(fd);
    // Clears any end-of-file or error state stdin carried, so earlier use does not end these reads
    // early.
    std::clearerr(stdin);
    std::string got;
    char buf[64];
    long n;
    while ((n = rt_file_read(nullptr, rt_file_std(nullptr, 0), buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    // The loop ends on the first non-positive result, which must be end of file rather than an
    // error.
    EXPECT_EQ(n, RT_FILE_EOF);
    // Puts the original standard input back and clears the state left by reading the file to its
    // end, for the tests that follow.
    fd_dup2(saved, 0);
    fd_close(saved);
    std::clearerr(stdin);
    EXPECT_EQ(got, bytes);
}

// Only 0, 1 and 2 name standard files; 3 and -1 give null. Repeated calls return the same handle,
// and standard input refuses writes.
TEST_F(RtFile, StandardFileHandles) {
    EXPECT_EQ(rt_file_std(nullptr, 3), nullptr);
    EXPECT_EQ(rt_file_std(nullptr, -1), nullptr);
    EXPECT_EQ(rt_file_std(nullptr, 1), rt_file_std(nullptr, 1));
    EXPECT_EQ(rt_file_write(nullptr, rt_file_std(nullptr, 0), "x", 1), RT_FILE_EWRITE);
}

} // namespace
