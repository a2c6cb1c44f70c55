// Character iterators, class tests, character copying, search and numbers
// in UTF-8, a single-byte set, a two-byte set and a set with shift states.
#include "nls.h"
#include "nls_test_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds one environment per set, each in its own buffer. A length of -1 means the name is
// terminated. jis may be null because ISO-2022-JP may not be offered, while the other four are
// required.
struct IterTest : ::testing::Test {
    nls_ctx ctx{};
    alignas(8) unsigned char utf8_buf[NLS_ENV_SIZE], latin_buf[NLS_ENV_SIZE], u16_buf[NLS_ENV_SIZE],
        jis_buf[NLS_ENV_SIZE], sjis_buf[NLS_ENV_SIZE];
    nls_env *utf8 = nullptr, *latin = nullptr, *u16 = nullptr, *jis = nullptr, *sjis = nullptr;
    void SetUp() override {
        int32_t err = 0;
        // Unlike EnvTest, err is not checked here. A failed open shows up as the environment
        // asserts below.
        nls_ctx_init(&ctx, nls_open(0, 1, &err));
        utf8 = nls_env_from_name(".AL32UTF8", -1, utf8_buf, 2, &ctx);
        latin = nls_env_from_name(".ISO-8859-1", -1, latin_buf, 2, &ctx);
        u16 = nls_env_from_name(".UTF-16BE", -1, u16_buf, 2, &ctx);
        jis = nls_env_from_name(".ISO-2022-JP", -1, jis_buf, 2, &ctx);
        sjis = nls_env_from_name(".Shift_JIS", -1, sjis_buf, 2, &ctx);
        ASSERT_TRUE(utf8 && latin && u16 && sjis);
        // The jis environment must exist exactly when the registry says the set is offered.
        ASSERT_EQ(jis != nullptr, set_offered_here("ISO-2022-JP"));
    }
    // Byte lengths of the characters of text, stepping until the end.
    std::vector<int> steps(const std::string &text, const nls_env *env) {
        nls_iter it;
        nls_iter_string(text.data(), long(text.size()), &it, env, &ctx);
        std::vector<int> out;
        // The guard stops the loop after 100 steps, so an nls_iter_next that fails to advance
        // cannot hang the test. Each step must be positive and must never move pos past length.
        for (int guard = 0; it.pos < it.length && guard < 100; ++guard) {
            int n = nls_iter_next(&it);
            EXPECT_GT(n, 0);
            EXPECT_LE(it.pos, it.length);
            out.push_back(n);
        }
        return out;
    }
};

using V = std::vector<int>;

// Valid characters step whole, and each invalid byte steps alone. For ISO-2022-JP, "a ESC$B 0x30
// 0x21 ESC(B b" gives 1, then 3 for the escape, then 2 for the kanji read in the multi-byte state,
// then 3, then 1. UTF-16BE steps 2 per unit and 4 for a surrogate pair, takes an odd last byte as
// 1, and takes a lone lead surrogate as a 2-byte unit.
TEST_F(IterTest, StepsWholeCharactersAndEveryInvalidByteAlone) {
    struct Case {
        const char *name;
        std::string text;
        int env; // 0 utf8, 1 latin, 2 u16, 3 jis, 4 sjis
        V lens;
    } cases[] = {
        {"ascii", "ab", 0, {1, 1}},
        {"two three four", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 0, {2, 3, 4}},
        {"lone continuation",
         "\x82"
         "a",
         0,
         {1, 1}},
        {"truncated at end", "a\xE2\x82", 0, {1, 1, 1}},
        {"bad second byte",
         "\xE2"
         "a\xAC",
         0,
         {1, 1, 1}},
        {"overlong", "\xC0\xAF", 0, {1, 1}},
        {"surrogate", "\xED\xA0\x80", 0, {1, 1, 1}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, {1, 1, 1, 1}},
        {"F5 lead", "\xF5\x80", 0, {1, 1}},
        {"latin1 high bytes", "\xE9\xFF", 1, {1, 1}},
        {"utf16 units and a pair",
         std::string("\x00"
                     "A"
                     "\xD8\x3D\xDE\x00",
                     6),
         2,
         {2, 4}},
        {"utf16 odd tail",
         std::string("\x00"
                     "A"
                     "\x00",
                     3),
         2,
         {2, 1}},
        {"utf16 lone lead surrogate",
         std::string("\xD8\x3D\x00"
                     "A",
                     4),
         2,
         {2, 2}},
        {"iso-2022-jp", "a\x1b$B\x30\x21\x1b(Bb", 3, {1, 3, 2, 3, 1}},
        {"iso-2022-jp cut escape", "a\x1b$", 3, {1, 1, 1}},
        {"shift_jis",
         "a\x82\xA0"
         "b",
         4,
         {1, 2, 1}},
        {"shift_jis cut lead", "a\x82", 4, {1, 1}},
    };
    // The index order matches the env codes listed in Case.
    const nls_env *envs[] = {utf8, latin, u16, jis, sjis};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!envs[c.env]) continue; // a set this build lacks
        EXPECT_EQ(steps(c.text, envs[c.env]), c.lens);
    }
}

// Each byte of the cut euro sign steps as 1. At the end, nls_iter_next returns 0 but still moves
// pos one past length, from 2 to 3, and the character length reads 0.
TEST_F(IterTest, EndStepsOneByteAndReportsZero) {
    nls_iter it;
    nls_iter_string("\xE2\x82\xAC", 2, &it, utf8, &ctx); // the length cuts the euro sign
    EXPECT_EQ(nls_iter_next(&it), 1);
    EXPECT_EQ(nls_iter_next(&it), 1);
    EXPECT_EQ(it.pos, 2);
    EXPECT_EQ(nls_iter_next(&it), 0);
    EXPECT_EQ(it.pos, 3);
    EXPECT_EQ(nls_iter_char_len(&it), 0);
}

TEST_F(IterTest, OpenMeasuresUpToTheTerminator) {
    nls_iter it;
    // With -1 the length is measured up to the terminator: "h", two bytes of é, then "llo" gives
    // 6.
    EXPECT_EQ(nls_iter_string("h\xC3\xA9llo", -1, &it, utf8, &ctx), 0);
    EXPECT_EQ(it.length, 6);
    EXPECT_EQ(it.single_byte, 0);
    nls_iter_string("ab", -1, &it, latin, &ctx);
    EXPECT_EQ(it.single_byte, 1);
    const char w[] = {0, 'a', 0, 'b', 0, 0};
    // For UTF-16BE the terminator is a whole zero unit, so w measures 4 bytes, not 1.
    nls_iter_string(w, -1, &it, u16, &ctx);
    EXPECT_EQ(it.length, 4);
    // nls_iter_open with a final 0 gives an input iterator, so output reads 0.
    nls_iter_open(const_cast<char *>("xyz"), -1, &it, utf8, &ctx, 0);
    EXPECT_EQ(it.length, 3);
    EXPECT_EQ(it.output, 0);
}

// Each case classifies only the first character. Digits are not limited to ASCII (U+0663 counts),
// and the lone invalid byte 0xC3 belongs to no class.
TEST_F(IterTest, ClassTests) {
    struct Case {
        const char *text;
        int env;
        bool digit, alpha, graph, punct, space;
    } cases[] = {
        {"7", 0, true, false, true, false, false},
        {"\xD9\xA3", 0, true, false, true, false, false},      // Arabic-Indic three
        {"\xC3\xA9", 0, false, true, true, false, false},      // é
        {"\xE2\x80\x83", 0, false, false, false, false, true}, // em space
        {"\xE2\x82\xAC", 0, false, false, true, true, false},  // euro sign
        {"\xC3", 0, false, false, false, false, false},        // invalid byte
        {"\xE9", 1, false, true, true, false, false},
        {"\xA7", 1, false, false, true, true, false}, // section sign
    };
    const nls_env *envs[] = {utf8, latin};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        nls_iter it;
        nls_iter_string(c.text, -1, &it, envs[c.env], &ctx);
        EXPECT_EQ(nls_is_digit(&it) != 0, c.digit);
        EXPECT_EQ(nls_is_alpha(&it) != 0, c.alpha);
        EXPECT_EQ(nls_is_graph(&it) != 0, c.graph);
        EXPECT_EQ(nls_is_punct(&it) != 0, c.punct);
        EXPECT_EQ(nls_is_space(&it) != 0, c.space);
    }
    // Two-byte set: the character is read from both bytes.
    const char wa[] = {0, 'A', 0, '5', 0x20, 0x03, 0, 0};
    nls_iter it;
    nls_iter_string(wa, 6, &it, u16, &ctx);
    EXPECT_NE(nls_is_alpha(&it), 0);
    nls_iter_next(&it);
    EXPECT_NE(nls_is_digit(&it), 0);
    nls_iter_next(&it);
    EXPECT_NE(nls_is_space(&it), 0); // U+2003
    // Shift state: a kanji in the multi-byte state is a letter.
    if (!jis) return; // a set this build lacks
    nls_iter_string("\x1b$B\x30\x21", -1, &it, jis, &ctx);
    // The iterator starts on ESC $ B, which is no letter. After one step it sits on the kanji 0x30
    // 0x21 with shift state 1.
    EXPECT_EQ(nls_is_alpha(&it), 0); // the escape sequence itself
    nls_iter_next(&it);
    EXPECT_EQ(it.shift_state, 1);
    EXPECT_NE(nls_is_alpha(&it), 0);
}

// nls_iter_is_char takes the character's bytes packed with the first byte lowest: E2 82 AC packs
// to 0xAC82E2, and 00 41 in UTF-16BE packs to 0x4100. Only the whole packed value matches, so 0xE2
// alone does not.
TEST_F(IterTest, IsCharAndEqual) {
    nls_iter a, b;
    nls_iter_string("\xE2\x82\xAC"
                    "a",
                    -1, &a, utf8, &ctx);
    EXPECT_TRUE(nls_iter_is_char(&a, 0xAC82E2));
    EXPECT_FALSE(nls_iter_is_char(&a, 0xE2));
    nls_iter_string("\xE2\x82\xAD", -1, &b, utf8, &ctx);
    EXPECT_FALSE(nls_iter_equal(&a, &b));
    nls_iter_string("\xE2\x82\xAC", -1, &b, utf8, &ctx);
    EXPECT_TRUE(nls_iter_equal(&a, &b));
    nls_iter_next(&a);
    EXPECT_TRUE(nls_iter_is_char(&a, 'a'));
    nls_iter_next(&a);
    nls_iter_next(&b);
    // Two iterators that are both at their end do not compare equal, and no character, not even 0,
    // matches at the end.
    EXPECT_FALSE(nls_iter_equal(&a, &b)); // nothing left on either side
    EXPECT_FALSE(nls_iter_is_char(&a, 0));
    // A lead byte alone does not equal the whole character.
    nls_iter_string("\xE2", 1, &a, utf8, &ctx);
    nls_iter_string("\xE2\x82\xAC", 3, &b, utf8, &ctx);
    EXPECT_FALSE(nls_iter_equal(&a, &b));
    const char w[] = {0, 'A', 0, 0};
    nls_iter_string(w, -1, &a, u16, &ctx);
    EXPECT_TRUE(nls_iter_is_char(&a, 0x4100));
}

TEST_F(IterTest, OutputIteratorNeverWritesPastItsCapacity) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    nls_iter out, in;
    // The capacity is 4 inside an 8-byte buffer, so any write past it would show up as a changed
    // '#'.
    nls_iter_open(buf, 4, &out, utf8, &ctx, 1);
    EXPECT_EQ(out.output, 1);
    nls_iter_string("a\xE2\x82\xAC"
                    "b",
                    -1, &in, utf8, &ctx);
    // Copies 'a' (1 byte), then the euro sign (3), filling all 4 bytes. 'b' and a newline then fit
    // nowhere and return 0.
    EXPECT_EQ(nls_copy_char(&out, -1, &in, -1, 0x40000000), 1);
    EXPECT_EQ(nls_copy_char(&out, -1, &in, -1, 0x40000000), 3);
    EXPECT_EQ(out.pos, 4);
    EXPECT_EQ(nls_copy_char(&out, -1, &in, -1, 0x40000000), 0); // full
    EXPECT_EQ(nls_write_char(&out, 10, 0x40000000), 0);
    EXPECT_EQ(std::string(buf, 8), "a\xE2\x82\xAC####");
    // The source steps past a character that did not fit.
    EXPECT_EQ(in.pos, 5);
}

// The flags 0x40000200 differ from 0x40000000 only by 0x200, and with them the source stays put.
// The same quote is therefore copied twice and q.pos stays 0.
TEST_F(IterTest, CopyCharKeepSourceAndLimits) {
    char buf[16] = {};
    nls_iter out, q;
    nls_iter_open(buf, sizeof buf, &out, utf8, &ctx, 1);
    nls_iter_string("'", 1, &q, utf8, &ctx);
    EXPECT_EQ(nls_copy_char(&out, -1, &q, -1, 0x40000200), 1);
    EXPECT_EQ(nls_copy_char(&out, -1, &q, -1, 0x40000200), 1);
    EXPECT_EQ(q.pos, 0);
    EXPECT_STREQ(buf, "''");
    nls_iter in;
    nls_iter_string("\xC3\xA9", -1, &in, utf8, &ctx);
    // An out_limit of 1 cannot hold the two bytes of é, so nothing is copied.
    EXPECT_EQ(nls_copy_char(&out, 1, &in, -1, 0x40800000), 0); // out_limit too small
}

// nls_copy_str stops at the last whole character within both count and limit. For "ab€c" with
// count 4, the euro sign spans bytes 2 to 4, so only 2 bytes are copied. Both iterators advance by
// the copied amount, and the byte after the copy stays '#'.
TEST_F(IterTest, CopyStrNeverCutsACharacter) {
    struct Case {
        std::string text;
        long limit, count, copied;
    } cases[] = {
        {"abcdef", 1019, 4, 4},
        {"ab\xE2\x82\xAC"
         "c",
         1019, 4, 2}, // count ends inside the euro sign
        {"ab\xE2\x82\xAC"
         "c",
         4, 6, 2}, // so does the output limit
        {"ab\xE2\x82\xAC"
         "c",
         1019, 6, 6},
        {"\xE2\x82", 1019, 2, 2}, // invalid bytes are whole characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        nls_iter out, in;
        nls_iter_open(buf, 16, &out, utf8, &ctx, 1);
        nls_iter_string(c.text.data(), long(c.text.size()), &in, utf8, &ctx);
        EXPECT_EQ(nls_copy_str(&out, c.limit, &in, c.count, 0x10000000), c.copied);
        EXPECT_EQ(out.pos, c.copied);
        EXPECT_EQ(in.pos, c.copied);
        EXPECT_EQ(std::string(buf, size_t(c.copied)), c.text.substr(0, size_t(c.copied)));
        EXPECT_EQ(buf[c.copied], '#');
    }
}

TEST_F(IterTest, ShiftStateOutputInsertsShiftSequences) {
    if (!jis) GTEST_SKIP() << "ISO-2022-JP is not offered here";
    char buf[32] = {};
    nls_iter out, in;
    nls_iter_open(buf, sizeof buf, &out, jis, &ctx, 1);
    const char *src = "a\x1b$B\x30\x21\x1b(Bb";
    nls_iter_string(src, -1, &in, jis, &ctx);
    // Copying the whole text reproduces it byte for byte, escape sequences included.
    EXPECT_EQ(nls_copy_str(&out, -1, &in, in.length, 0), in.length);
    EXPECT_STREQ(buf, src);
    // Written characters switch the state as needed.
    std::memset(buf, 0, sizeof buf);
    nls_iter_open(buf, sizeof buf, &out, jis, &ctx, 1);
    // 0x2130 packs 0x30 then 0x21. From state 0 the writer first emits ESC $ B, so 3 + 2 = 5
    // bytes, and moves to state 1.
    EXPECT_EQ(nls_write_char(&out, 0x2130, 0), 5); // ESC $ B, then 0x30 0x21
    EXPECT_EQ(out.shift_state, 1);
    EXPECT_EQ(nls_write_char(&out, 10, 0), 1); // a control stays in the state
    // An ASCII letter from state 1 needs ESC ( B first, so 3 + 1 = 4 bytes, and the state returns
    // to 0.
    EXPECT_EQ(nls_write_char(&out, 'x', 0), 4);
    EXPECT_EQ(out.shift_state, 0);
    EXPECT_STREQ(buf, "\x1b$B\x30\x21\n\x1b(Bx");
    // A shift sequence that does not fit writes nothing.
    char small[4] = {};
    nls_iter_open(small, 4, &out, jis, &ctx, 1);
    // Four bytes cannot hold the 5 the kanji needs, so the write returns 0 and pos stays 0.
    EXPECT_EQ(nls_write_char(&out, 0x2130, 0), 0);
    EXPECT_EQ(out.pos, 0);
}

TEST_F(IterTest, WriteCharWidthsPerSet) {
    char buf[8];
    nls_iter out;
    nls_iter_open(buf, sizeof buf, &out, utf8, &ctx, 1);
    // 0xA9C3 packs C3 A9, the UTF-8 bytes of é.
    EXPECT_EQ(nls_write_char(&out, 0xA9C3, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "\xC3\xA9");
    nls_iter_open(buf, sizeof buf, &out, u16, &ctx, 1);
    EXPECT_EQ(nls_write_char(&out, 0x4100, 0), 2);
    EXPECT_EQ(std::string(buf, 2), std::string("\x00"
                                               "A",
                                               2));
    nls_iter_open(buf, sizeof buf, &out, latin, &ctx, 1);
    EXPECT_EQ(nls_write_char(&out, 0xE9, 0), 1);
}

// nls_search returns the byte offset of the first match, or -1. A match counts only where the
// needle starts on a character boundary of the haystack. The 0x82 inside the euro sign is passed
// over, and the lone 0x82 at offset 3 is found. An empty needle matches at 0.
TEST_F(IterTest, SearchFindsMatchesOnCharacterBoundariesOnly) {
    struct Case {
        const char *name;
        std::string hay, needle;
        int env;
        long expect;
    } cases[] = {
        {"blank", "a b", " ", 0, 1},
        {"word", "the cat sat", "sat", 0, 8},
        {"absent", "the cat", "dog", 0, -1},
        {"multi-byte", "x\xC3\xA9y\xE2\x82\xAC", "\xE2\x82\xAC", 0, 4},
        {"continuation byte alone",
         "\xE2\x82\xAC"
         "\x82",
         "\x82", 0, 3},
        {"cut lead inside a character",
         "\xE2\x82\xAC\xE2"
         "a",
         "\xE2", 0, 3},
        {"empty needle", "abc", "", 0, 0},
        {"needle longer", "ab", "abc", 0, -1},
        {"latin", "caf\xE9", "\xE9", 1, 3},
        {"utf16 odd offset", std::string("\x41\x42\x43\x44", 4), std::string("\x42\x43", 2), 2, -1},
        {"utf16 unit",
         std::string("\x00"
                     "a"
                     "\x00"
                     "b",
                     4),
         std::string("\x00"
                     "b",
                     2),
         2, 2},
        // 'A' (0x41) is the second byte of a kanji in the multi-byte state.
        {"jis state", "\x1b$B\x30\x41\x1b(BA", "A", 3, 8},
        // 0x5C is a trail byte of the first character, and a character of its own later.
        {"shift_jis trail", "\x95\x5C\x5C", "\x5C", 4, 2},
    };
    const nls_env *envs[] = {utf8, latin, u16, jis, sjis};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!envs[c.env]) continue; // a set this build lacks
        nls_iter h, n;
        nls_iter_string(c.hay.data(), long(c.hay.size()), &h, envs[c.env], &ctx);
        nls_iter_string(c.needle.data(), long(c.needle.size()), &n, envs[c.env], &ctx);
        EXPECT_EQ(nls_search(&h, long(c.hay.size()), &n, long(c.needle.size()), 0x10000000, &ctx),
                  c.expect);
    }
}

TEST_F(IterTest, SearchTakesTheNeedleLengthGiven) {
    // The needle iterator covers two bytes of a three-byte character; the
    // length passed is that of the whole character.
    const char set[] = "\xE8\xAA\x9E,";
    nls_iter h, n;
    nls_iter_string("x\xE8\xAA\x9Ey", -1, &h, utf8, &ctx);
    nls_iter_string(set, 2, &n, utf8, &ctx);
    // The match is at byte 1, where the whole three-byte character starts in the haystack.
    EXPECT_EQ(nls_search(&h, -1, &n, 3, 0x10000000, &ctx), 1);
}

// The haystack iterator covers only "abc". Passing -1 as the search length does not let the search
// reach the X at offset 3.
TEST_F(IterTest, SearchStaysWithinTheGivenLength) {
    nls_iter h, n;
    const char text[] = "abcXdef";
    nls_iter_string(text, 3, &h, utf8, &ctx);
    nls_iter_string("X", 1, &n, utf8, &ctx);
    EXPECT_EQ(nls_search(&h, -1, &n, -1, 0x10000000, &ctx), -1);
}

// An optional leading sign is followed by decimal digits from any script, stopping at the first
// character that is not one. "1-2" reads 1, an empty text or a lone sign reads 0, and values
// beyond int32 saturate at INT32_MAX or INT32_MIN.
TEST_F(IterTest, StrToInt) {
    struct Case {
        const char *text;
        int32_t value;
    } cases[] = {
        {"42", 42},
        {"-5", -5},
        {"+7", 7},
        {"12a", 12},
        {"", 0},
        {"-", 0},
        {"\xD9\xA1\xD9\xA2", 12}, // Arabic-Indic digits
        {"\xEF\xBC\x93"
         "4",
         34},                       // fullwidth three, then 4
        {"99999999999", INT32_MAX}, // saturates
        {"-99999999999", INT32_MIN},
        {"1-2", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        nls_iter it;
        long len = long(std::strlen(c.text));
        nls_iter_string(c.text, len, &it, utf8, &ctx);
        EXPECT_EQ(nls_str_to_int(&it, len, 0x104, &ctx), c.value);
    }
    nls_iter it;
    // 0xB2 is not a decimal digit, so parsing stops at once with 0 even though '3' follows.
    nls_iter_string("\xB2"
                    "3",
                    2, &it, latin, &ctx); // superscript two is no decimal digit
    EXPECT_EQ(nls_str_to_int(&it, 2, 0x104, &ctx), 0);
}

} // namespace
