// Copying, appending, comparing and case-folding texts.
#include "nls.h"
#include "nls_test_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each test gets a fresh context and four environments: UTF-8, Latin-1, big-endian UTF-16 and
// ISO-2022-JP. The ISO-2022-JP one is null on a build that lacks that set, and tests that use it
// skip their case.
struct TextTest : ::testing::Test {
    nls_ctx ctx{};
    // The environments are built inside these fixture-owned buffers, so each pointer below is
    // valid only while the fixture lives.
    alignas(8) unsigned char ub[NLS_ENV_SIZE], lb[NLS_ENV_SIZE], wb[NLS_ENV_SIZE], jb[NLS_ENV_SIZE];
    nls_env *utf8 = nullptr, *latin = nullptr, *u16 = nullptr, *jis = nullptr;
    void SetUp() override {
        int32_t err = 0;
        nls_ctx_init(&ctx, nls_open(0, 1, &err));
        utf8 = nls_env_from_name(".AL32UTF8", -1, ub, 2, &ctx);
        latin = nls_env_from_name(".ISO-8859-1", -1, lb, 2, &ctx);
        u16 = nls_env_from_name(".UTF-16BE", -1, wb, 2, &ctx);
        jis = nls_env_from_name(".ISO-2022-JP", -1, jb, 2, &ctx);
        ASSERT_TRUE(utf8 && latin && u16);
        // The ISO-2022-JP environment must exist exactly where the build offers the set, so a set
        // that goes missing on a build that should have it fails here.
        ASSERT_EQ(jis != nullptr, set_offered_here("ISO-2022-JP"));
    }
    // The result is cut down to -1, 0 or 1, so cases give only the sign, and negating it gives the
    // expectation for the swapped arguments.
    int cmp(const char *a, long al, const char *b, long bl, uint32_t mode, const nls_env *e) {
        int r = nls_compare(a, al, b, bl, mode, e, &ctx);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
};

TEST_F(TextTest, TwoByteLengthAndCopies) {
    const char w[] = {0, 'a', 0x01, 0x00, 0, 'b', 0, 0, 'x', 'x'}; // U+0100 has a zero low byte
    // The length is 6 bytes because the text is scanned in two-byte units: the zero low byte of
    // U+0100 at offset 3 does not end it, and the zero unit at offsets 6-7 does.
    EXPECT_EQ(nls_strlen(w, u16, &ctx), 6u);
    EXPECT_EQ(nls_strlen("abc", utf8, &ctx), 3u);
    char d[16];
    std::memset(d, '#', sizeof d);
    nls_strcpy(d, w, u16, &ctx);
    // The copy takes 8 bytes, the two-byte terminator included, and the '#' at d[8] shows nothing
    // past it was written.
    EXPECT_EQ(std::memcmp(d, w, 8), 0);
    EXPECT_EQ(d[8], '#');
    // The append starts at the old terminator, offset 6, so w lands at d+6 and the length grows
    // from 6 to 12.
    nls_strcat(d, w, u16, &ctx);
    EXPECT_EQ(std::memcmp(d + 6, w, 8), 0);
    EXPECT_EQ(nls_strlen(d, u16, &ctx), 12u);
}

TEST_F(TextTest, CopyWholeCharactersAndTerminator) {
    struct Case {
        std::string src;
        long dstlen, srclen, copied;
        std::string result; // bytes up to and including a terminator, if one was written
    } cases[] = {
        {"abc", -1, -1, 3, std::string("abc\0", 4)},
        {"abc", -1, 2, 2, "ab#"},                  // stops at srclen: no terminator
        {"ab", -1, 10, 2, std::string("ab\0", 3)}, // source ends first: terminated
        {"a\xC3\xA9z", -1, 2, 1, "a#"},            // srclen ends inside é
        {"a\xC3\xA9z", 3, -1, 3, "a\xC3\xA9#"},    // no room for the terminator
        {"a\xC3\xA9z", 2, -1, 1, "a#"},
        {"\xE2\x82", -1, -1, 2, std::string("\xE2\x82\0", 3)}, // invalid bytes copy alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src + "/" + std::to_string(c.srclen));
        char d[16];
        std::memset(d, '#', sizeof d);
        // The '#' filler marks the first byte left untouched. When a case's result ends in '#', no
        // terminator was written.
        EXPECT_EQ(nls_copy(d, c.dstlen, c.src.c_str(), c.srclen, 0x10000000, utf8, &ctx), c.copied);
        EXPECT_EQ(std::string(d, c.result.size()), c.result);
    }
}

TEST_F(TextTest, CatAppendsAndTerminates) {
    char d[8] = "ab";
    EXPECT_EQ(nls_cat(d, -1, "cdef", 2, 0x10000000, utf8, &ctx), 2);
    EXPECT_STREQ(d, "abcd");
    // dstlen counts the whole buffer, existing text and terminator included. The 4 bytes held plus
    // one é make 6, and the terminator makes 7. A second é would need 9.
    EXPECT_EQ(nls_cat(d, 7, "\xC3\xA9\xC3\xA9", -1, 0x10000000, utf8, &ctx), 2); // one é fits
    EXPECT_STREQ(d, "abcd\xC3\xA9");
    // Even one byte no longer fits: 6 + 1 + terminator is 8, more than 7. Nothing is appended, 0
    // comes back and the text stays as it was.
    EXPECT_EQ(nls_cat(d, 7, "x", -1, 0x10000000, utf8, &ctx), 0);
    EXPECT_STREQ(d, "abcd\xC3\xA9");
}

TEST_F(TextTest, CompareBytesAndFoldedCase) {
    struct Case {
        const char *a;
        long al;
        const char *b;
        long bl;
        uint32_t mode;
        int expect;
    } cases[] = {
        {"abc", -1, "abc", -1, 0x10000000, 0},
        {"abc", -1, "abd", -1, 0x10000000, -1},
        {"ab", -1, "abc", -1, 0x10000000, -1},
        {"abc", 2, "abd", 2, 0x10000000, 0},
        {"ab", 10, "abc", 10, 0x10000000, -1}, // stops at the terminator, not at 10
        {"\xC3\xA9", -1, "z", -1, 0x10000000, 1},
        {".AL32UTF8", 1, ".", 1, 0x10000000, 0},
        {"Hello", -1, "hELLO", -1, 0x10000010, 0},
        {"Hello", -1, "help", -1, 0x10000010, -1},
        {"\xC3\x89T\xC3\x89", -1, "\xC3\xA9t\xC3\xA9", -1, 0x10000010, 0}, // ÉTÉ / été
        {"\xCE\xA3", -1, "\xCF\x83", -1, 0x10000010, 0},                   // Σ / σ
        {"\xCF\x82", -1, "\xCF\x83", -1, 0x10000010, 0},                   // final sigma folds too
        {"\xE2\x84\xAA", -1, "k", -1, 0x10000010, 0},                      // Kelvin sign
        {"ABCx", 3, "abcy", 3, 0x20000010, 0},
        {"ABCx", 4, "abcy", 4, 0x20000010, -1},
        {"\xC3", -1, "\xC3", -1, 0x10000010, 0}, // invalid bytes compare as themselves
        {"\xC3", -1, "\xC4", -1, 0x10000010, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(cmp(c.a, c.al, c.b, c.bl, c.mode, utf8), c.expect);
        EXPECT_EQ(cmp(c.b, c.bl, c.a, c.al, c.mode, utf8), -c.expect);
    }
    // In Latin-1, 0xC9 and 0xE9 match only under the mode the folding cases use. The byte mode on
    // the next line tells them apart.
    EXPECT_EQ(cmp("\xC9T\xC9", -1, "\xE9t\xE9", -1, 0x10000010, latin), 0);
    EXPECT_NE(cmp("\xC9T\xC9", -1, "\xE9t\xE9", -1, 0x10000000, latin), 0);
    // Both are big-endian UTF-16 ending in a zero unit: W1 holds A and U+03A3, W2 holds a and
    // U+03C3.
    const char W1[] = {0, 'A', 0x03, (char)0xA3, 0, 0}, W2[] = {0, 'a', 0x03, (char)0xC3, 0, 0};
    EXPECT_EQ(cmp(W1, -1, W2, -1, 0x10000010, u16), 0);
    // Two null texts compare equal, and a null text against a non-null one does not.
    EXPECT_EQ(nls_compare(nullptr, -1, nullptr, -1, 0x10000000, utf8, &ctx), 0);
    EXPECT_NE(nls_compare("a", -1, nullptr, -1, 0x10000000, utf8, &ctx), 0);
}

TEST_F(TextTest, CaseConvertFoldsAsTheComparisonDoes) {
    struct Case {
        // This points at the fixture's environment field, so a set this build lacks shows up as
        // null when the case runs.
        const nls_env *const *env;
        std::string src, folded;
    } cases[] = {
        {&utf8, "MiXeD 123", "mixed 123"},
        {&utf8, "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},
        {&utf8, "\xC8\xBA", "\xE2\xB1\xA5"}, // Ⱥ folds to a 3-byte ⱥ
        {&utf8, "\xE2\x84\xAA", "k"},        // the Kelvin sign folds to k
        {&utf8,
         "A\xC3\x28"
         "B",
         "a\xC3\x28"
         "b"}, // invalid bytes pass through
        {&latin, "\xC9T\xC9", "\xE9t\xE9"},
        {&jis, "AB\x1b$B\x23\x41\x1b(B",
         "ab\x1b$B\x23\x61\x1b(B"}, // fullwidth Ａ in the kanji state
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        if (!*c.env) continue; // a set this build lacks
        char d[32];
        std::memset(d, '#', sizeof d);
        // The count returned excludes the terminator. The check below reads one byte further to
        // see that the terminator was written.
        EXPECT_EQ(nls_case_convert(d, -1, c.src.c_str(), -1, 0x10000010, *c.env, &ctx),
                  long(c.folded.size()));
        EXPECT_EQ(std::string(d, c.folded.size() + 1), c.folded + '\0');
    }
    char d[4];
    std::memset(d, '#', sizeof d);
    EXPECT_EQ(nls_case_convert(d, 4, "AB\xC3\x89", -1, 0x10000010, utf8, &ctx), 2);
    EXPECT_STREQ(d, "ab"); // é would need 2 more bytes and the terminator 1
    // Without a destination the folded length is measured.
    EXPECT_EQ(nls_case_convert(nullptr, -1, "\xC8\xBA\xE2\x84\xAA", -1, 0x10000010, utf8, &ctx), 4);
    const char W[] = {0, 'A', 0x03, (char)0xA3, 0, 0}, F[] = {0, 'a', 0x03, (char)0xC3, 0, 0};
    char wd[8];
    // The 4 bytes are the two folded units. The comparison covers 6 bytes, so it also checks the
    // two-byte terminator.
    EXPECT_EQ(nls_case_convert(wd, -1, W, -1, 0x10000010, u16, &ctx), 4);
    EXPECT_EQ(std::memcmp(wd, F, 6), 0);
}

} // namespace
