// LDIF entries read from files the tests write: blank and comment lines,
// entries at the end of the file, CR LF line ends, lines longer than one
// read, and how the entry buffer grows and is handed back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "icu_substitute.h"
#include "kvdu_ctx_support.h"
#include "kvduf.h"
#include "kvduf_capture.h"
#include "kvdum.h"
#include "kvduu.h"
#include "rt_fault.h"
#include "rt.h"

namespace {

using kvduf_test::Capture;
using vdx_test::TempDir;
using vdx_test::write_file;

class LdifTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(kvduinit(&ctx), KVDU_OK); }
    void SetUp() override { prev_rec_alloc = 0; }
    void TearDown() override {
        if (file) kvdufcClose(ctx, file);
        if (entry) kvdumfFree(ctx, entry);
        rt_fault_disarm_all();
    }

    void open(const std::string &bytes) {
        if (file) kvdufcClose(ctx, file);
        const std::string path = dir.file("in.ldif");
        write_file(path, bytes);
        ASSERT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_RECREAD, &file), KVDU_OK);
    }

    // Every entry of the file, read with one buffer handed back each time.
    std::vector<std::string> read_all_entries(const std::string &bytes) {
        open(bytes);
        std::vector<std::string> out;
        while (kvduuReadLdifEntry(file, &entry) == 0)
            out.emplace_back(entry);
        return out;
    }

    static kvductx *ctx;
    TempDir dir;
    kvdufile *file = nullptr;
    char *entry = nullptr;
};

kvductx *LdifTest::ctx = nullptr;

using Entries = std::vector<std::string>;

TEST_F(LdifTest, EntriesOfSmallFiles) {
    const struct {
        const char *name;
        std::string file;
        Entries entries;
    } cases[] = {
        {"empty", "", {}},
        {"comments and blanks only", "# one\n\n#two\n\n\n", {}},
        {"two entries", "dn: a\ncn: a\n\ndn: b\n", {"dn: a\ncn: a\n", "dn: b\n"}},
        {"several separators", "\n\ndn: a\n\n# c\n\n#\n\ndn: b\n\n\n", {"dn: a\n", "dn: b\n"}},
        {"comment inside an entry", "dn: a\n# gone\ncn: a\n", {"dn: a\ncn: a\n"}},
        {"last entry without line end", "dn: a\n\ndn: b\ncn: b", {"dn: a\n", "dn: b\ncn: b"}},
        {"lone character at the end is blank", "dn: a\nx", {"dn: a\n"}},
        {"folded and base64 lines pass through",
         "dn: a\n desc\ncn:: YQ==\n",
         {"dn: a\n desc\ncn:: YQ==\n"}},
        {"CR LF",
         "dn: a\r\ncn: a\r\n\r\n# c\r\n\r\ndn: b\r\n",
         {"dn: a\r\ncn: a\r\n", "dn: b\r\n"}},
        {"CR LF with LF blank", "dn: a\r\n\ndn: b\r\n", {"dn: a\r\n", "dn: b\r\n"}},
        {"a lone CR is not a blank line", "dn: a\n\r\ndn: b\n", {"dn: a\n", "dn: b\n"}},
    };
    for (const auto &c : cases) {
        prev_rec_alloc = 0;
        if (entry) kvdumfFree(ctx, entry);
        entry = nullptr;
        EXPECT_EQ(read_all_entries(c.file), c.entries) << c.name;
    }
}

TEST_F(LdifTest, EndOfInputLeavesThePointerAndCapacityAlone) {
    open("dn: a\n");
    ASSERT_EQ(kvduuReadLdifEntry(file, &entry), 0);
    char *held = entry;
    EXPECT_EQ(kvduuReadLdifEntry(file, &entry), -1);
    EXPECT_EQ(entry, held);
    EXPECT_EQ(prev_rec_alloc, 4096);
    EXPECT_EQ(kvduuReadLdifEntry(file, &entry), -1);

    char *none = nullptr;
    open("# nothing\n\n");
    EXPECT_EQ(kvduuReadLdifEntry(file, &none), -1);
    EXPECT_EQ(none, nullptr);
}

TEST_F(LdifTest, BufferGrowsInStepsStrictlyAboveTheNeed) {
    const struct {
        size_t first_line; // with its line end
        int32_t capacity;
    } cases[] = {{1 + 1, 4096}, {4094, 4096}, {4095, 8192},
                 {4096, 8192},  {8191, 8192}, {8192, 12288}};
    for (const auto &c : cases) {
        if (entry) kvdumfFree(ctx, entry);
        entry = nullptr;
        open(std::string(c.first_line - 1, 'v') + "\n");
        ASSERT_EQ(kvduuReadLdifEntry(file, &entry), 0) << c.first_line;
        EXPECT_EQ(std::string(entry).size(), c.first_line);
        EXPECT_EQ(prev_rec_alloc, c.capacity) << c.first_line;
        const auto blocks = kvdutest::live_blocks(ctx);
        const auto *block = kvdutest::find_block(blocks, entry);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(block->size, static_cast<size_t>(c.capacity));
    }
}

TEST_F(LdifTest, HandedBackBufferIsReusedUntilItIsTooSmall) {
    // 100 + 3995 bytes take 4095 with the zero: still the first 4096 bytes.
    const std::string a = std::string(99, 'a') + "\n";
    const std::string b = std::string(3994, 'b') + "\n";
    const std::string big = std::string(5000, 'c') + "\n";
    open(a + b + "\n" + a + "\n" + big + "\n" + a);
    ASSERT_EQ(kvduuReadLdifEntry(file, &entry), 0);
    EXPECT_EQ(entry, a + b);
    EXPECT_EQ(prev_rec_alloc, 4096);
    char *first = entry;

    ASSERT_EQ(kvduuReadLdifEntry(file, &entry), 0);
    EXPECT_EQ(entry, first) << "an entry that fits needs no new block";
    EXPECT_EQ(entry, a);
    const size_t blocks = rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);

    ASSERT_EQ(kvduuReadLdifEntry(file, &entry), 0);
    EXPECT_EQ(entry, big);
    EXPECT_EQ(prev_rec_alloc, 8192);
    EXPECT_EQ(rt_mem_live_count(ctx->mem_ctx, ctx->top_heap), blocks) << "resized, not added";

    // A caller that frees and starts again from null gets a fresh buffer.
    kvdumfFree(ctx, entry);
    entry = nullptr;
    ASSERT_EQ(kvduuReadLdifEntry(file, &entry), 0);
    EXPECT_EQ(entry, a);
    EXPECT_EQ(prev_rec_alloc, 4096);
}

TEST_F(LdifTest, LinesLongerThanOneReadStayWhole) {
    const std::string tail = "sn: t\n";
    const struct {
        const char *name;
        std::string line;
    } cases[] = {
        {"4095 and LF", std::string(4095, 'x') + "\n"},
        {"4096 and LF, the LF arrives alone", std::string(4096, 'x') + "\n"},
        {"4097 and LF", std::string(4097, 'x') + "\n"},
        {"4095 and CR LF, the LF arrives alone", std::string(4095, 'x') + "\r\n"},
        {"4096 and CR LF, CR LF arrives alone", std::string(4096, 'x') + "\r\n"},
        {"'#' at byte 4096", std::string(4096, 'x') + "# kept\n"},
        {"'#' at byte 4095", std::string(4095, 'x') + "# kept\n"},
        {"three reads", std::string(9000, 'y') + "\n"},
    };
    for (const auto &c : cases) {
        const Entries want{"dn: a\n" + c.line + tail, "dn: b\n"};
        EXPECT_EQ(read_all_entries("dn: a\n" + c.line + tail + "\ndn: b\n"), want) << c.name;
    }
}

TEST_F(LdifTest, LongCommentLineIsDroppedWhole) {
    const std::string comment =
        "#" + std::string(4095, 'c') + "\n" + "#" + std::string(9000, 'c') + "\n";
    EXPECT_EQ(read_all_entries("dn: a\n" + comment + "cn: a\n\ndn: b\n"),
              (Entries{"dn: a\ncn: a\n", "dn: b\n"}));
}

TEST_F(LdifTest, LastLongLineWithoutLineEndIsKept) {
    const std::string line = std::string(4096, 'z') + "q";
    EXPECT_EQ(read_all_entries("dn: a\n" + line), (Entries{"dn: a\n" + line}));
}

// Lines by their line ends, judged whole: the plain meaning of an LDIF file.
Entries reference_entries(const std::string &bytes) {
    Entries out;
    std::string current;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        const std::string line = bytes.substr(pos, end - pos);
        pos = end;
        if (line.size() <= 1 || line == "\r\n") {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else if (line[0] != '#') {
            current += line;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

TEST_F(LdifTest, AgreesWithALineSplitterOnRandomFiles) {
    std::mt19937 gen(7);
    const size_t lengths[] = {0, 1, 2, 3, 10, 4094, 4095, 4096, 4097, 4098, 8191, 8192, 8193};
    std::uniform_int_distribution<size_t> pick_length(0, std::size(lengths) - 1);
    std::uniform_int_distribution<int> pick(0, 9);
    for (int round = 0; round < 150; ++round) {
        std::string bytes;
        for (int l = pick(gen) + pick(gen); l > 0; --l) {
            std::string line(lengths[pick_length(gen)], 'v');
            for (char &ch : line) {
                int r = pick(gen);
                ch = r == 0 ? '#' : r == 1 ? '\r' : static_cast<char>('a' + r);
            }
            if (pick(gen) < 3 && !line.empty()) line[0] = '#';
            bytes += line + (pick(gen) < 3 ? "\r\n" : "\n");
        }
        if (pick(gen) < 3) bytes += std::string(lengths[pick_length(gen)], 'e');
        if (entry) kvdumfFree(ctx, entry);
        entry = nullptr;
        ASSERT_EQ(read_all_entries(bytes), reference_entries(bytes)) << "round " << round;
    }
}

TEST_F(LdifTest, LinesAreConvertedFromTheInputSet) {
    const int32_t saved = ctx->convert_input;
    ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-8859-1"), KVDU_OK);
    const Entries got = read_all_entries("cn: caf\xe9\n\ncn: \xe0\n");
    kvduucaSetInputLanguage(ctx, ".AL32UTF8");
    ctx->convert_input = saved;
    EXPECT_EQ(got, (Entries{"cn: caf\xc3\xa9\n", "cn: \xc3\xa0\n"}));
}

// Three characters and their forms, made with
//   printf '日本語ｱ' | iconv -f UTF-8 -t SHIFT_JIS | od -An -tx1
// The trail byte of 本 is '{'; ｱ is one byte in Shift_JIS, three in UTF-8.
const std::string kSjisText = "\x93\xfa\x96\x7b\x8c\xea\xb1";
const std::string kUtf8Text = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xef\xbd\xb1";

class LdifShiftJisTest : public LdifTest {
  protected:
    void SetUp() override {
        LdifTest::SetUp();
        saved_convert = ctx->convert_input;
        ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".Shift_JIS"), KVDU_OK);
        ASSERT_EQ(ctx->convert_input, 1);
    }
    void TearDown() override {
        kvduucaSetInputLanguage(ctx, ".AL32UTF8");
        ctx->convert_input = saved_convert;
        LdifTest::TearDown();
    }
    int32_t saved_convert = 0;
};

// A line of about 6,000 bytes whose characters straddle the first read
// boundary at every offset, with two entries behind it: in Shift_JIS (each
// read converted) and in UTF-8 (the working set, read raw).
TEST_F(LdifTest, CharactersStraddlingTheReadBoundaryInUtf8) {
    for (size_t at = 4090; at <= 4100; ++at) {
        SCOPED_TRACE(at);
        std::string line = "cn: " + std::string(at - 4, 'x');
        while (line.size() < 6000)
            line += kUtf8Text;
        line += "\n";
        const std::string file = "dn: a\n" + line + "\ndn: b\n\ndn: c\n";
        EXPECT_EQ(read_all_entries(file), (Entries{"dn: a\n" + line, "dn: b\n", "dn: c\n"}));
    }
}

TEST_F(LdifShiftJisTest, CharactersStraddlingTheReadBoundary) {
    for (size_t at = 4090; at <= 4100; ++at) {
        SCOPED_TRACE(at);
        std::string sjis = "cn: " + std::string(at - 4, 'x');
        std::string utf8 = sjis;
        while (sjis.size() < 6000) {
            sjis += kSjisText;
            utf8 += kUtf8Text;
        }
        sjis += "\n";
        utf8 += "\n";
        Capture err(2);
        const Entries got = read_all_entries("dn: a\n" + sjis + "\ndn: b\n\ndn: c\n");
        EXPECT_EQ(got, (Entries{"dn: a\n" + utf8, "dn: b\n", "dn: c\n"}));
        EXPECT_EQ(err.finish(), "") << "valid input is not reported";
    }
}

#ifndef _WIN32
// (A Windows build does not offer ISO-2022-JP: README.)
// ISO-2022-JP switches to two-byte characters with an escape sequence; a
// read boundary inside the two-byte run must not lose that state. The
// sequence starts at every offset 0..16 before the first read boundary.
TEST_F(LdifTest, ShiftStateCarriesAcrossTheReadBoundaryInIso2022Jp) {
    const int32_t saved = ctx->convert_input;
    ASSERT_EQ(kvduucaSetInputLanguage(ctx, ".ISO-2022-JP"), KVDU_OK);
    ASSERT_EQ(ctx->convert_input, 1);
    // "日本語日本語" between ESC $ B and ESC ( B.
    const std::string kanji = "\x1b$BF|K\\8lF|K\\8l\x1b(By";
    for (size_t before = 0; before <= 16; ++before) {
        SCOPED_TRACE(before);
        const std::string line = "cn: " + std::string(4096 - before - 4, 'x') + kanji + "\n";
        const std::string want = icu_test::to_utf8(line, "ISO-2022-JP");
        ASSERT_NE(want.find("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), std::string::npos);
        Capture err(2);
        const Entries got = read_all_entries("dn: a\n" + line + "\ndn: b\n");
        EXPECT_EQ(got, (Entries{"dn: a\n" + want, "dn: b\n"}));
        EXPECT_EQ(err.finish(), "") << "valid input is not reported";
    }
    kvduucaSetInputLanguage(ctx, ".AL32UTF8");
    ctx->convert_input = saved;
}
#endif

// In UTF-16 a byte 0x0A is a line end only as part of the unit U+000A; the
// characters here have such bytes in either half (U+0A0A, U+010A, U+0A41),
// and a surrogate pair. Lines long enough to cross the read boundary start
// their characters at every unit offset around it.
TEST_F(LdifTest, TwoByteInputSetsAreSplitIntoLinesByCharacter) {
    const int32_t saved = ctx->convert_input;
    const std::string mix = "\xe0\xa8\x8a\xc4\x8a\xf0\x9d\x84\x9e\xe6\x97\xa5\xe0\xa9\x81";
    std::vector<Entries> files{{"dn: a\ncn: \xe6\x97\xa5\xe6\x9c\xac\n", "dn: b\ncn: c\n"},
                               {"dn: a\r\ncn: \xc4\x8a\r\n", "dn: \xe0\xa8\x8a\n"}};
    for (size_t units = 2040; units <= 2052; ++units) {
        std::string line = "cn: " + std::string(units - 4, 'x');
        while (line.size() < 7000)
            line += mix;
        files.push_back({"dn: a\n" + line + "\nsn: " + mix + "\n", "dn: b\n"});
    }
    for (const char *set : {"UTF-16LE", "UTF-16BE"}) {
        SCOPED_TRACE(set);
        ASSERT_EQ(kvduucaSetInputLanguage(ctx, (std::string(".") + set).c_str()), KVDU_OK);
        ASSERT_EQ(ctx->convert_input, 1);
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            std::string utf8;
            for (const std::string &e : files[i])
                utf8 += (utf8.empty() ? "" : "\n") + e;
            const std::string bytes = icu_test::substituted(utf8, set);
            ASSERT_EQ(icu_test::to_utf8(bytes, set), utf8) << "ICU's reading of the file";
            Capture err(2);
            EXPECT_EQ(read_all_entries(bytes), files[i]);
            EXPECT_EQ(err.finish(), "");
        }
    }
    kvduucaSetInputLanguage(ctx, ".AL32UTF8");
    ctx->convert_input = saved;
}

// A byte that Shift_JIS does not know becomes the substitution character
// and is reported; the entry goes on and the entries behind it are read.
TEST_F(LdifShiftJisTest, InvalidBytesAreReplacedAndTheEntryStaysWhole) {
    // What ICU reads (checked against it on Linux): each bad byte alone
    // becomes U+001A, Shift_JIS's substitute for one byte.
    const struct {
        const char *name;
        std::string entry; // Shift_JIS
        std::string after;
        std::string utf8; // the entry as read
    } cases[] = {
        {"lead byte before a space", "dn: a\ncn: x\x81 y\nsn: z\n", "\ndn: b\n",
         "dn: a\ncn: x\x1a y\nsn: z\n"},
        {"byte that is no character", "dn: a\ncn: \xfd" + kSjisText + "\nsn: z\n", "\ndn: b\n",
         "dn: a\ncn: \x1a" + kUtf8Text + "\nsn: z\n"},
        {"lead byte cut off by the end of the file", "dn: a\ncn: \x93", "", "dn: a\ncn: \x1a"},
        {"invalid byte in a long line",
         "dn: a\ncn: " + std::string(5000, 'y') + "\x81 " + kSjisText + "\nsn: z\n", "\ndn: b\n",
         "dn: a\ncn: " + std::string(5000, 'y') + "\x1a " + kUtf8Text + "\nsn: z\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &want = c.utf8;
#ifndef _WIN32
        EXPECT_EQ(icu_test::to_utf8(c.entry, "Shift_JIS"), want);
#endif
        Capture err(2);
        const Entries got = read_all_entries(c.entry + c.after);
        Entries expected{want};
        if (!c.after.empty()) expected.push_back("dn: b\n");
        EXPECT_EQ(got, expected);
        EXPECT_NE(err.finish().find("not valid in the input character set"), std::string::npos);
    }
}

// A zero byte ends a line's text, as the reader measures lines, but the
// line end stays, so the lines of an entry never run together.
TEST_F(LdifTest, ZeroByteInsideALineKeepsItsLineEnd) {
    const std::string z(1, '\0');
    const std::string longer(5000, 'w');
    const struct {
        const char *name;
        std::string file;
        Entries entries;
    } cases[] = {
        {"inside a line", "cn: x" + z + "y\nsn: z\n", {"cn: x\nsn: z\n"}},
        {"before CR LF", "cn: x" + z + "y\r\nsn: z\r\n", {"cn: x\r\nsn: z\r\n"}},
        {"just before the line end", "cn: x" + z + "\nsn: z\n", {"cn: x\nsn: z\n"}},
        {"at the start: a blank line", "dn: a\n" + z + "cn\ndn: b\n", {"dn: a\n", "dn: b\n"}},
        {"rest of the line longer than a read",
         "cn: x" + z + longer + "\r\nsn: z\n",
         {"cn: x\r\nsn: z\n"}},
        {"in the second read of a long line",
         "cn: " + longer + z + longer + "\nsn: z\n",
         {"cn: " + longer + "\nsn: z\n"}},
        {"in the last line, without a line end", "cn: x\nsn: z" + z + "q", {"cn: x\nsn: z"}},
        {"in a comment", "cn: x\n#" + z + "c\nsn: z\n", {"cn: x\nsn: z\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_all_entries(c.file), c.entries);
    }
}

// The size the memory manager gave a live block; 0 for no such block.
size_t block_size(const void *block) {
    const auto blocks = kvdutest::live_blocks(kvduizgcGetContext());
    const kvdutest::LiveBlock *found = kvdutest::find_block(blocks, block);
    return found ? found->size : 0;
}

// Two files read in turn on one thread, each with its own buffer: the
// capacity remembered from one file's buffer must not be taken for the
// other's, which is smaller.
TEST_F(LdifTest, TwoFilesInTurnEachBufferHoldsItsEntry) {
    const std::string big = "cn: " + std::string(5000, 'b') + "\n";
    const std::string a_path = dir.file("a.ldif");
    const std::string b_path = dir.file("b.ldif");
    write_file(a_path, "dn: a\n" + big + "\ndn: a2\n");
    write_file(b_path, "dn: b\n\ndn: b2\n" + big);
    kvdufile *a = nullptr;
    kvdufile *b = nullptr;
    ASSERT_EQ(kvdufoOpen(ctx, a_path.c_str(), KVDUF_RECREAD, &a), KVDU_OK);
    ASSERT_EQ(kvdufoOpen(ctx, b_path.c_str(), KVDUF_RECREAD, &b), KVDU_OK);
    char *a_entry = nullptr;
    char *b_entry = nullptr;

    ASSERT_EQ(kvduuReadLdifEntry(b, &b_entry), 0);
    EXPECT_STREQ(b_entry, "dn: b\n");
    EXPECT_EQ(block_size(b_entry), 4096u);
    ASSERT_EQ(kvduuReadLdifEntry(a, &a_entry), 0);
    EXPECT_EQ(std::string(a_entry), "dn: a\n" + big);
    EXPECT_EQ(prev_rec_alloc, 8192);
    ASSERT_EQ(kvduuReadLdifEntry(b, &b_entry), 0);
    EXPECT_EQ(std::string(b_entry), "dn: b2\n" + big);
    EXPECT_GT(block_size(b_entry), std::strlen(b_entry));
    ASSERT_EQ(kvduuReadLdifEntry(a, &a_entry), 0);
    EXPECT_STREQ(a_entry, "dn: a2\n");

    kvdumfFree(ctx, a_entry);
    kvdumfFree(ctx, b_entry);
    kvdufcClose(ctx, a);
    kvdufcClose(ctx, b);
}

// A pointer that the memory manager did not hand out, or has taken back,
// is refused with a report; the caller's pointer is left as it was and the
// file can still be read with a proper buffer.
TEST_F(LdifTest, HandedBackPointerThatIsNoLiveBlockIsRefused) {
    enum class Kind { foreign, freed, interior };
    const struct {
        const char *name;
        Kind kind;
    } rows[] = {{"malloc", Kind::foreign}, {"freed", Kind::freed}, {"interior", Kind::interior}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        open("dn: a\n\ndn: b\n");
        char *own = nullptr;
        char *handed = nullptr;
        if (row.kind == Kind::foreign) {
            own = static_cast<char *>(std::malloc(64));
            handed = own;
        } else {
            ASSERT_EQ(kvduuReadLdifEntry(file, &entry), 0);
            handed = entry;
            if (row.kind == Kind::freed) {
                kvdumfFree(ctx, entry);
                entry = nullptr;
            } else {
                handed = entry + 16;
            }
        }
        char *const before = handed;
        Capture err(2);
        EXPECT_EQ(kvduuReadLdifEntry(file, &handed), -1);
        EXPECT_NE(err.finish().find("not a block of the memory manager"), std::string::npos);
        EXPECT_EQ(handed, before);
        char *fresh = nullptr;
        ASSERT_EQ(kvduuReadLdifEntry(file, &fresh), 0);
        EXPECT_STREQ(fresh, row.kind == Kind::foreign ? "dn: a\n" : "dn: b\n");
        kvdumfFree(ctx, fresh);
        std::free(own);
    }
}

TEST_F(LdifTest, MemoryExhaustedEndsTheProcessSilently) {
    open("dn: a\n");
    EXPECT_EXIT(
        {
            rt_fault_arm(RT_FAULT_ALLOC, 1, 1);
            kvduuReadLdifEntry(file, &entry);
        },
        ::testing::ExitedWithCode(1), "^$");
}

TEST(LdifNoContext, ReportsAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // No context exists yet in this process, and none can be made.
            rt_fault_arm(RT_FAULT_ALLOC, 1, 1);
            char *entry = nullptr;
            kvduuReadLdifEntry(nullptr, &entry);
        },
        ::testing::ExitedWithCode(1), "^Error retrieving core context\\.\n$");
}

} // namespace
