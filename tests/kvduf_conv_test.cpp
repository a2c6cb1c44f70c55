// Files, formatted output and the trace writer with a context whose NLS_LANG
// names ISO-8859-1: text is converted on every way in and out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "kvduf.h"
#include "icu_substitute.h"
#include "kvduf_capture.h"
#include "kvduu.h"
#include "rt.h"
#include "vdx_test_os.h"

namespace {

using kvduf_test::Capture;
using vdx_test::read_file;
using vdx_test::TempDir;
using vdx_test::write_file;

const std::string kLatin1 = "caf\xe9 \xe0 \xfc\n";
const std::string kUtf8 = "caf\xc3\xa9 \xc3\xa0 \xc3\xbc\n";
const std::string kEuro = "\xe2\x82\xac";

class Latin1Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Before the context exists: its environments come from NLS_LANG.
        vdx_test::os_setenv("NLS_LANG", ".ISO-8859-1");
        ASSERT_EQ(kvduinit(&ctx), KVDU_OK);
    }
    kvdufile *open(const std::string &path, uint16_t mode) {
        kvdufile *f = nullptr;
        EXPECT_EQ(kvdufoOpen(ctx, path.c_str(), mode, &f), KVDU_OK);
        return f;
    }

    static kvductx *ctx;
    TempDir dir;
};
kvductx *Latin1Test::ctx = nullptr;

TEST_F(Latin1Test, ContextConvertsBothWays) {
    EXPECT_EQ(ctx->convert_input, 1);
    EXPECT_EQ(ctx->convert_output, 1);
}

TEST_F(Latin1Test, WriteConvertsOnlyWhenAsked) {
    struct Row {
        int32_t convert;
        std::string in_file;
    };
    const Row rows[] = {{1, kLatin1}, {0, kUtf8}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.convert);
        const std::string path = dir.file("w" + std::to_string(row.convert));
        kvdufile *f = open(path, KVDUF_WRITE);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(
            kvdufwWrite(ctx, f, kUtf8.data(), static_cast<int32_t>(kUtf8.size()), row.convert),
            KVDU_OK);
        EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
        EXPECT_EQ(read_file(path), row.in_file);
    }
}

TEST_F(Latin1Test, ReadConvertsOnlyWhenAsked) {
    const std::string path = dir.file("latin1");
    write_file(path, kLatin1 + kLatin1);
    kvdufile *f = open(path, KVDUF_RECREAD);
    ASSERT_NE(f, nullptr);
    char buf[128] = {};
    int32_t n = 32;
    ASSERT_EQ(kvdufrRead(ctx, f, buf, &n, 1), KVDU_OK);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kUtf8);
    n = 32;
    ASSERT_EQ(kvdufrRead(ctx, f, buf, &n, 0), KVDU_OK);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kLatin1);
    EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
}

TEST_F(Latin1Test, UnconvertibleTextIsNotWrittenToFiles) {
    const std::string path = dir.file("euro");
    kvdufile *f = open(path, KVDUF_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kvdufwWrite(ctx, f, kEuro.data(), 3, 1), KVDU_EBADARG);
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, kEuro.c_str(), RT_FMT_END), KVDU_EBADARG);
    EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
    EXPECT_EQ(read_file(path), "");
}

// On the console and in the log a character that the output set lacks
// becomes that set's substitution character; the rest of the line stays.
// Formatted output still reports the failed conversion.
TEST_F(Latin1Test, UnconvertibleTextReachesConsoleAndLogSubstituted) {
    std::string long_line;
    for (int i = 0; i < 2000; ++i)
        long_line += "\xc3\xa9\xe2\x82\xac";
    struct Row {
        const char *name;
        std::function<int()> call;
        int fd;
        int status;
        std::string utf8; // what went out, before conversion
    };
    const std::string line = "price " + kEuro + " caf\xc3\xa9\n";
    const Row rows[] = {
        {"stdout",
         [&] { return kvdufpFprintf(ctx, KVDUF_STDOUT, "%s", RT_FMT_TEXT, line.c_str(), 0); }, 1,
         KVDU_EBADARG, line},
        {"stderr",
         [&] { return kvdufpFprintf(ctx, KVDUF_STDERR, "%s", RT_FMT_TEXT, line.c_str(), 0); }, 2,
         KVDU_EBADARG, line},
        {"trace writer", [&] { return kvdufdDebug(ctx, "%s", line.c_str()); }, 2, KVDU_OK, line},
        {"log call", [&] { return kvdufpFLog(0x4000, "%s", RT_FMT_TEXT, line.c_str(), 0); }, 2,
         KVDU_OK, line},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Capture out(row.fd);
        EXPECT_EQ(row.call(), row.status);
        const std::string want = icu_test::substituted(row.utf8, "ISO-8859-1");
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(out.finish(), want);
    }

    // A long text goes out in pieces of 1,019 bytes of whole characters, each
    // converted with substitutes and ended by a newline.
    Capture out(1);
    EXPECT_EQ(kvdufpFprintf(ctx, KVDUF_STDOUT, "%s", RT_FMT_TEXT, long_line.c_str(), 0),
              KVDU_EBADARG);
    std::string want;
    for (size_t done = 0; done < long_line.size();) {
        // The text alternates é (2 bytes) and € (3 bytes); a piece takes
        // whole characters up to 1,019 bytes.
        size_t take = 0;
        for (;;) {
            const size_t at = done + take;
            if (at >= long_line.size()) break;
            const size_t width = static_cast<unsigned char>(long_line[at]) == 0xe2 ? 3 : 2;
            if (take + width > 1019) break;
            take += width;
        }
        want += icu_test::substituted(long_line.substr(done, take) + "\n", "ISO-8859-1");
        done += take;
    }
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 10);
    EXPECT_EQ(out.finish(), want);
}

// Conversion on reading copies the whole converted text back, zero bytes
// and growth included; a text that does not convert leaves the bytes read.
TEST_F(Latin1Test, ReadConversionKeepsZeroBytesAndGrowth) {
    const struct {
        const char *name;
        std::string file;
        int status;
        std::string got;
    } cases[] = {
        {"zero between two", std::string("\xe9\0\xe9X", 4), KVDU_OK,
         std::string("\xc3\xa9\0\xc3\xa9X", 6)},
        {"zero first", std::string("\0\xfc\xfc", 3), KVDU_OK, std::string("\0\xc3\xbc\xc3\xbc", 5)},
        {"zeros only", std::string("\0\0", 2), KVDU_OK, std::string("\0\0", 2)},
        {"every byte doubles", std::string(40, '\xe0'), KVDU_OK,
         [] {
             std::string s;
             for (int i = 0; i < 40; ++i)
                 s += "\xc3\xa0";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("zeros");
        write_file(path, c.file);
        kvdufile *f = open(path, KVDUF_READ);
        ASSERT_NE(f, nullptr);
        char buf[256];
        std::memset(buf, 'Z', sizeof buf);
        int32_t n = static_cast<int32_t>(c.file.size());
        EXPECT_EQ(kvdufrRead(ctx, f, buf, &n, 1), c.status);
        ASSERT_EQ(n, static_cast<int32_t>(c.got.size()));
        EXPECT_EQ(std::string(buf, c.got.size()), c.got);
        EXPECT_EQ(buf[c.got.size()], 'Z') << "nothing written past the converted text";
        EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
    }
}

// A block of the memory wrappers knows its size: a converted text that does
// not fit it fails and leaves the bytes as read, nothing written past it.
TEST_F(Latin1Test, ReadConversionIntoABlockThatIsTooSmallFails) {
    const std::string raw(16, '\xe9');
    std::string converted;
    for (int i = 0; i < 16; ++i)
        converted += "\xc3\xa9";
    const std::string path = dir.file("accents");
    write_file(path, raw);
    const struct {
        size_t size;
        int status;
    } rows[] = {{16, KVDU_EFILE}, {28, KVDU_EFILE}, {32, KVDU_OK}, {40, KVDU_OK}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.size);
        kvdufile *f = open(path, KVDUF_READ);
        ASSERT_NE(f, nullptr);
        char *block = static_cast<char *>(kvdummMalloc(ctx, row.size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 'Z', row.size);
        int32_t n = 16;
        EXPECT_EQ(kvdufrRead(ctx, f, block, &n, 1), row.status);
        if (row.status == 0) {
            ASSERT_EQ(n, 32);
            EXPECT_EQ(std::string(block, 32), converted);
            EXPECT_EQ(std::string(block + 32, row.size - 32), std::string(row.size - 32, 'Z'));
        } else {
            EXPECT_EQ(std::string(block, 16), raw) << "the bytes as read";
            EXPECT_EQ(std::string(block + 16, row.size - 16), std::string(row.size - 16, 'Z'));
        }
        kvdumfFree(ctx, block);
        EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
    }
}

TEST_F(Latin1Test, FormattedOutputAndLogAreConverted) {
    const std::string path = dir.file("printed");
    kvdufile *f = open(path, KVDUF_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, kUtf8.c_str(), RT_FMT_END), KVDU_OK);
    EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
    EXPECT_EQ(read_file(path), kLatin1);

    {
        Capture out(1);
        EXPECT_EQ(kvdufpFprintf(ctx, KVDUF_STDOUT, "%s", RT_FMT_TEXT, kUtf8.c_str(), RT_FMT_END),
                  KVDU_OK);
        EXPECT_EQ(out.finish(), kLatin1);
    }
    Capture err(2);
    EXPECT_EQ(kvdufdDebug(ctx, "%s", kUtf8.c_str()), KVDU_OK);
    EXPECT_EQ(err.finish(), kLatin1);
}

TEST_F(Latin1Test, LongConvertedTextGoesOutInConvertedPieces) {
    // 3,000 two-byte characters, 6,000 bytes: a piece never cuts a
    // character, so each holds 509 of them (1,018 bytes).
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "\xc3\xa9";
    const std::string path = dir.file("pieces");
    kvdufile *f = open(path, KVDUF_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, text.c_str(), RT_FMT_END), KVDU_OK);
    EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);

    std::string expected;
    for (int left = 3000; left > 0; left -= 509)
        expected += std::string(static_cast<size_t>(left < 509 ? left : 509), '\xe9') + "\n";
    EXPECT_EQ(read_file(path), expected);
}

#ifndef _WIN32
// The Windows build's reference for ISO-8859-1 is ICU's rule; it holds for
// every code point.
TEST(IcuReference, Latin1RuleIsIcus) {
    std::string all;
    for (uint32_t cp = 1; cp < 0x110000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char buf[4];
        size_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (n == 1)
            buf[0] = static_cast<char>(cp);
        else {
            buf[0] = static_cast<char>((0xF00 >> n) | (cp >> (6 * (n - 1))));
            for (size_t k = 1; k < n; ++k)
                buf[k] = static_cast<char>(0x80 | ((cp >> (6 * (n - 1 - k))) & 0x3F));
        }
        all.append(buf, n);
    }
    EXPECT_EQ(icu_test::latin1_substituted(all), icu_test::substituted(all, "ISO-8859-1"));
}
#endif

} // namespace
