// File handles: the open modes, reads and writes, seeking, failures and the
// release of a handle on close.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "kvduf.h"
#include "kvduf_capture.h"
#include "rt_fault.h"
#include "rt.h"

namespace {

using kvduf_test::Capture;
using vdx_test::read_file;
using vdx_test::TempDir;
using vdx_test::write_file;

// Each test gets a fresh context. The count of live blocks on its top heap is taken right after
// init, so a test can show that opens, closes and failed opens leave no block behind.
class FileTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_EQ(kvduinit(&ctx), KVDU_OK);
        live_before = rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);
    }
    // Disarming here keeps an injected fault from reaching later tests even when an assertion
    // ended the test early.
    void TearDown() override { rt_fault_disarm_all(); }

    size_t live() const { return rt_mem_live_count(ctx->mem_ctx, ctx->top_heap); }

    // Reads at most `most` bytes without conversion. n goes in as the capacity and comes back as
    // the count. Any nonzero status becomes "<failed>", so the failure shows in the comparison.
    std::string read_some(kvdufile *f, int32_t most) {
        std::string buf(static_cast<size_t>(most), '\0');
        int32_t n = most;
        if (kvdufrRead(ctx, f, buf.data(), &n, 0) != 0) return "<failed>";
        buf.resize(static_cast<size_t>(n));
        return buf;
    }

    kvductx *ctx = nullptr;
    size_t live_before = 0;
    TempDir dir;
};

TEST_F(FileTest, EveryModeOpensAndBehavesAsNamed) {
    static const std::string original = "abc\ndef\n";
    struct Row {
        uint16_t mode;
        std::function<void(FileTest &, kvdufile *)> use;
        std::string content_after; // the file's bytes once closed
    };
    // The final contents show each mode's effect. LOGFILE and WRITE replace the file, READWRITE
    // overwrites in place, APPEND adds to the end, and the reading modes leave it as it was.
    const Row rows[] = {
        {KVDUF_PARAMFILE,
         [](FileTest &t, kvdufile *f) { EXPECT_EQ(t.read_some(f, 64), "abc\ndef\n"); }, original},
        {KVDUF_LOGFILE,
         [](FileTest &t, kvdufile *f) { EXPECT_EQ(kvdufwWrite(t.ctx, f, "log\n", 4, 0), KVDU_OK); },
         "log\n"},
        {KVDUF_READ, [](FileTest &t, kvdufile *f) { EXPECT_EQ(t.read_some(f, 64), original); },
         original},
        {KVDUF_WRITE,
         [](FileTest &t, kvdufile *f) { EXPECT_EQ(kvdufwWrite(t.ctx, f, "xyz", 3, 0), KVDU_OK); },
         "xyz"},
        {KVDUF_READWRITE,
         [](FileTest &t, kvdufile *f) {
             EXPECT_EQ(t.read_some(f, 4), "abc\n");
             // After the four-byte read, seeking back to offset 0 makes the write replace "ab"
             // with "XY" and leave the rest.
             EXPECT_EQ(kvdufsSeek(t.ctx, f, 0, 0), KVDU_OK);
             EXPECT_EQ(kvdufwWrite(t.ctx, f, "XY", 2, 0), KVDU_OK);
         },
         "XYc\ndef\n"},
        {KVDUF_APPEND,
         [](FileTest &t, kvdufile *f) { EXPECT_EQ(kvdufwWrite(t.ctx, f, "ghi\n", 4, 0), KVDU_OK); },
         "abc\ndef\nghi\n"},
        {KVDUF_RECREAD,
         [](FileTest &t, kvdufile *f) {
             // RECREAD stops each read after a newline even with room for 64 bytes.
             EXPECT_EQ(t.read_some(f, 64), "abc\n");
             EXPECT_EQ(t.read_some(f, 64), "def\n");
         },
         original},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        // A separate file per mode keeps the rows from seeing each other's writes.
        const std::string path = dir.file("m" + std::to_string(row.mode));
        write_file(path, original);
        kvdufile *f = nullptr;
        ASSERT_EQ(kvdufoOpen(ctx, path.c_str(), row.mode, &f), KVDU_OK);
        ASSERT_NE(f, nullptr);
        row.use(*this, f);
        EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
        EXPECT_EQ(read_file(path), row.content_after);
        // The close released the record and its name object.
        EXPECT_EQ(live(), live_before);
    }
}

TEST_F(FileTest, UnsupportedModesAndUnopenableFilesLeaveNothingBehind) {
    const std::string existing = dir.file("exists");
    write_file(existing, "x");
    struct Row {
        std::string name;
        uint16_t mode;
    };
    // Modes 2, 8 and 0xffff are refused even for an existing file. A missing file for reading and
    // a missing folder for writing fail the same way, with EFILE.
    const Row rows[] = {
        {existing, 2},
        {existing, 8},
        {existing, 0xffff},
        {dir.file("missing"), KVDUF_READ},
        {dir.file("no/such/folder/file"), KVDUF_WRITE},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name + " mode " + std::to_string(row.mode));
        // The non-null starting value lets the test see that a failed open resets the handle to
        // null.
        kvdufile *f = reinterpret_cast<kvdufile *>(0x1234);
        EXPECT_EQ(kvdufoOpen(ctx, row.name.c_str(), row.mode, &f), KVDU_EFILE);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(live(), live_before);
    }
}

TEST_F(FileTest, ReadsInPiecesAndReportsTheEnd) {
    const std::string path = dir.file("data");
    write_file(path, "0123456789");
    kvdufile *f = nullptr;
    ASSERT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_READ, &f), KVDU_OK);
    EXPECT_EQ(read_some(f, 4), "0123");
    EXPECT_EQ(read_some(f, 100), "456789");
    char buf[8];
    int32_t n = 8;
    // At the end of the file the read reports EREAD and leaves n at 8 rather than 0.
    EXPECT_EQ(kvdufrRead(ctx, f, buf, &n, 0), KVDU_EREAD);
    EXPECT_EQ(n, 8); // left as it was
    EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
}

TEST_F(FileTest, SeekForwardAndBackwardAndTell) {
    const std::string path = dir.file("seek");
    write_file(path, "0123456789ABCDEFGHIJ");
    kvdufile *f = nullptr;
    ASSERT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_READ, &f), KVDU_OK);
    struct Row {
        int32_t offset;
        int32_t origin;
        uint32_t position;
        std::string next3;
    };
    // Origin 0 is the start, 1 the current position and 2 the end. Each row starts where the
    // previous row's read stopped. For example, after reading "ABC" from 10 the position is 13,
    // and -6 from there is 7.
    const Row rows[] = {
        {5, 0, 5, "567"},    // from the start
        {-10, 2, 10, "ABC"}, // 10 bytes back from the end
        {-6, 1, 7, "789"},   // back from the current position (13)
        {2, 1, 12, "CDE"},   // forward from the current position (10)
        {0, 2, 20, ""},      // at the end
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.offset) + " from " + std::to_string(row.origin));
        ASSERT_EQ(kvdufsSeek(ctx, f, row.offset, row.origin), KVDU_OK);
        uint32_t pos = 999;
        ASSERT_EQ(kvduftTell(ctx, f, &pos), KVDU_OK);
        EXPECT_EQ(pos, row.position);
        if (row.next3.empty()) {
            char c;
            int32_t n = 1;
            // At position 20 of a 20-byte file, a one-byte read reports EREAD.
            EXPECT_EQ(kvdufrRead(ctx, f, &c, &n, 0), KVDU_EREAD);
        } else {
            EXPECT_EQ(read_some(f, 3), row.next3);
        }
    }
    // Before the start of the file there is nothing to seek to.
    EXPECT_EQ(kvdufsSeek(ctx, f, -1, 0), KVDU_EFILE);
    EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
}

TEST_F(FileTest, ShortWriteIsAFailure) {
    const std::string path = dir.file("short");
    kvdufile *f = nullptr;
    ASSERT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_WRITE, &f), KVDU_OK);
    EXPECT_EQ(kvdufwWrite(ctx, f, "first", 5, 0), KVDU_OK);
    // With the write fault armed, the second write reports EFILE. The fault is disarmed before the
    // close, which must still release the handle.
    rt_fault_arm(RT_FAULT_WRITE, 1, 1);
    EXPECT_EQ(kvdufwWrite(ctx, f, "second", 6, 0), KVDU_EFILE);
    rt_fault_disarm_all();
    kvdufcClose(ctx, f);
    EXPECT_EQ(live(), live_before);
}

TEST_F(FileTest, StandardHandlesWriteToTheConsoleAndAreNeverClosed) {
    Capture out(1);
    // Closing the standard output reports success but leaves it usable. The later writes still
    // reach fd 1, in order with printf's output.
    EXPECT_EQ(kvdufcClose(ctx, KVDUF_STDOUT), KVDU_OK);
    EXPECT_EQ(kvdufwWrite(ctx, KVDUF_STDOUT, "one ", 4, 0), KVDU_OK);
    std::printf("two ");
    EXPECT_EQ(kvdufwWrite(ctx, KVDUF_STDOUT, "three", 5, 0), KVDU_OK);
    EXPECT_EQ(out.finish(), "one two three");
    // A null handle gives null, and KVDUF_STDERR maps to the file context's standard handle 2.
    EXPECT_EQ(kvdufzglGetLFIL(ctx, nullptr), nullptr);
    EXPECT_EQ(kvdufzglGetLFIL(ctx, KVDUF_STDERR), rt_file_std(ctx->file_ctx, 2));
}

} // namespace
