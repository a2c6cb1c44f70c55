// Files, formatted output and the trace writer with a context whose NLS_LANG
// names ISO-8859-1: text is converted on every way in and out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kvduf.h"
#include "kvduf_capture.h"
#include "kvduu.h"

namespace {

using kvduf_test::Capture;
using kvduf_test::read_all;
using kvduf_test::TempDir;
using kvduf_test::write_all;

const std::string kLatin1 = "caf\xe9 \xe0 \xfc\n";
const std::string kUtf8 = "caf\xc3\xa9 \xc3\xa0 \xc3\xbc\n";
const std::string kEuro = "\xe2\x82\xac";

class Latin1Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Before the context exists: its environments come from NLS_LANG.
        setenv("NLS_LANG", ".ISO-8859-1", 1);
        ASSERT_EQ(kvduinit(&ctx), 0);
    }
    kvdufile *open(const std::string &path, uint16_t mode) {
        kvdufile *f = nullptr;
        EXPECT_EQ(kvdufoOpen(ctx, path.c_str(), mode, &f), 0);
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
            kvdufwWrite(ctx, f, kUtf8.data(), static_cast<int32_t>(kUtf8.size()), row.convert), 0);
        EXPECT_EQ(kvdufcClose(ctx, f), 0);
        EXPECT_EQ(read_all(path), row.in_file);
    }
}

TEST_F(Latin1Test, ReadConvertsOnlyWhenAsked) {
    const std::string path = dir.file("latin1");
    write_all(path, kLatin1 + kLatin1);
    kvdufile *f = open(path, KVDUF_RECREAD);
    ASSERT_NE(f, nullptr);
    char buf[128] = {};
    int32_t n = 32;
    ASSERT_EQ(kvdufrRead(ctx, f, buf, &n, 1), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kUtf8);
    n = 32;
    ASSERT_EQ(kvdufrRead(ctx, f, buf, &n, 0), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), kLatin1);
    EXPECT_EQ(kvdufcClose(ctx, f), 0);
}

TEST_F(Latin1Test, UnconvertibleTextIsNotWritten) {
    const std::string path = dir.file("euro");
    kvdufile *f = open(path, KVDUF_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kvdufwWrite(ctx, f, kEuro.data(), 3, 1), 3);
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, kEuro.c_str(), RT_FMT_END), 3);
    EXPECT_EQ(kvdufcClose(ctx, f), 0);
    EXPECT_EQ(read_all(path), "");

    Capture err(2);
    EXPECT_EQ(kvdufdDebug(ctx, "%s\n", kEuro.c_str()), 0);
    EXPECT_EQ(err.finish(), "");
}

TEST_F(Latin1Test, FormattedOutputAndLogAreConverted) {
    const std::string path = dir.file("printed");
    kvdufile *f = open(path, KVDUF_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, kUtf8.c_str(), RT_FMT_END), 0);
    EXPECT_EQ(kvdufcClose(ctx, f), 0);
    EXPECT_EQ(read_all(path), kLatin1);

    {
        Capture out(1);
        EXPECT_EQ(kvdufpFprintf(ctx, KVDUF_STDOUT, "%s", RT_FMT_TEXT, kUtf8.c_str(), RT_FMT_END),
                  0);
        EXPECT_EQ(out.finish(), kLatin1);
    }
    Capture err(2);
    EXPECT_EQ(kvdufdDebug(ctx, "%s", kUtf8.c_str()), 0);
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
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, text.c_str(), RT_FMT_END), 0);
    EXPECT_EQ(kvdufcClose(ctx, f), 0);

    std::string expected;
    for (int left = 3000; left > 0; left -= 509)
        expected += std::string(static_cast<size_t>(left < 509 ? left : 509), '\xe9') + "\n";
    EXPECT_EQ(read_all(path), expected);
}

} // namespace
