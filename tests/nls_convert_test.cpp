// Conversion between character sets.
#include "nls.h"
#include "nls_split_cases.h"
#include "nls_substitute_cases.h"
#include "nls_test_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct ConvertTest : ::testing::Test {
    nls_ctx ctx{};
    alignas(8) unsigned char buf[NLS_ENV_SIZE];
    void SetUp() override {
        int32_t err = 0;
        nls_ctx_init(&ctx, nls_open(0, 1, &err));
    }
    int set(const char *name) {
        nls_env *e = nls_env_from_name(name, -1, buf, 2, &ctx);
        EXPECT_NE(e, nullptr) << name;
        return e ? e->charset : -1;
    }
    std::string convert(int to, const std::string &src, int from, long size = 256) {
        std::string out(size_t(size) + 8, '#');
        long n = nls_convert(out.data(), to, size, src.data(), from, long(src.size()), &ctx);
        if (ctx.error) return "error " + std::to_string(n);
        EXPECT_EQ(out[size_t(n)], '#'); // nothing written behind the result
        return out.substr(0, size_t(n));
    }
};

TEST_F(ConvertTest, RoundTrips) {
    struct Case {
        const char *set;
        std::string utf8, encoded;
    } cases[] = {
        {".ISO-8859-1", "caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
        {".windows-1252",
         "\xE2\x82\xAC"
         "5",
         "\x80"
         "5"},
        {".UTF-16BE", "A\xE2\x82\xAC",
         std::string("\x00"
                     "A"
                     "\x20\xAC",
                     4)},
        {".UTF-16LE", "A\xE2\x82\xAC", std::string("A\x00\xAC\x20", 4)},
        {".Shift_JIS", "a\xE3\x81\x82", "a\x82\xA0"},
        {".EUC-JP", "\xE3\x81\x82", "\xA4\xA2"},
        {".GB18030", "\xE2\x82\xAC", "\xA2\xE3"},
        {".ISO-2022-JP",
         "a\xE3\x81\x82"
         "b",
         "a\x1b$B\x24\x22\x1b(Bb"},
        {".AL32UTF8", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        if (!set_offered_here(c.set + 1)) continue;
        int cs = set(c.set);
        EXPECT_EQ(convert(cs, c.utf8, NLS_CS_AL32UTF8), c.encoded);
        EXPECT_EQ(ctx.error, 0);
        EXPECT_EQ(convert(NLS_CS_AL32UTF8, c.encoded, cs), c.utf8);
        EXPECT_EQ(ctx.error, 0);
    }
}

TEST_F(ConvertTest, AllLatin1BytesRoundTrip) {
    int latin = set(".ISO-8859-1");
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += char(b);
    std::string u = convert(NLS_CS_AL32UTF8, all, latin, 1024);
    EXPECT_EQ(u.size(), 127u + 2 * 128u);
    EXPECT_EQ(convert(latin, u, NLS_CS_AL32UTF8, 1024), all);
}

TEST_F(ConvertTest, FailuresReportSixOrEight) {
    int latin = set(".ISO-8859-1");
    int sjis = set(".Shift_JIS");
    int u16 = set(".UTF-16BE");
    struct Case {
        const char *name;
        int to;
        std::string src;
        int from;
        long size;
        int code;
    } cases[] = {
        {"invalid utf-8 to latin1", latin, "a\xC3(", NLS_CS_AL32UTF8, 64, NLS_CONVERT_EINVALID},
        {"unmappable in latin1", latin, "\xE2\x82\xAC", NLS_CS_AL32UTF8, 64, NLS_CONVERT_ESPACE},
        {"invalid after a long ASCII run", latin, "abcdefghijk\xC3(", NLS_CS_AL32UTF8, 64,
         NLS_CONVERT_EINVALID},
        {"unmappable after a long ASCII run", latin, "abcdefghijk\xE2\x82\xAC", NLS_CS_AL32UTF8, 64,
         NLS_CONVERT_ESPACE},
        {"latin1 target too small", latin, "abc\xC3\xA9", NLS_CS_AL32UTF8, 3, NLS_CONVERT_ESPACE},
        {"utf-8 target too small", NLS_CS_AL32UTF8, "ab\xE9", latin, 3, NLS_CONVERT_ESPACE},
        {"invalid utf-8 to shift_jis", sjis, "\xFF", NLS_CS_AL32UTF8, 64, NLS_CONVERT_EINVALID},
        {"truncated shift_jis", NLS_CS_AL32UTF8, "a\x82", sjis, 64, NLS_CONVERT_EINVALID},
        {"unmappable in shift_jis", sjis, "\xC3\xA9", NLS_CS_AL32UTF8, 64, NLS_CONVERT_ESPACE},
        {"odd utf-16", NLS_CS_AL32UTF8,
         std::string("\x00"
                     "A"
                     "\x00",
                     3),
         u16, 64, NLS_CONVERT_EINVALID},
        {"same set, too small", NLS_CS_AL32UTF8, "abcd", NLS_CS_AL32UTF8, 2, NLS_CONVERT_ESPACE},
        {"unknown set", 999, "a", NLS_CS_AL32UTF8, 64, NLS_CONVERT_EINVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(c.to, c.src, c.from, c.size), "error " + std::to_string(c.code));
        EXPECT_EQ(ctx.error, c.code);
    }
    // A following success clears the error word.
    EXPECT_EQ(convert(latin, "ok", NLS_CS_AL32UTF8), "ok");
    EXPECT_EQ(ctx.error, 0);
}

// Bytes that are no character of the set, and characters the set does not
// have, fail the conversion; none turns silently into another character
// (a code page may read a byte alone that the set has no character for, or
// write a private-use character to a byte it does not read back).
TEST_F(ConvertTest, NoByteOrCharacterOutsideTheSetPassesSilently) {
    struct Case {
        const char *set;
        bool to_set; // converting into the set from AL32UTF8, else out of it
        std::string src;
        int code;
    } cases[] = {
        {".US-ASCII", false, "a\x80", NLS_CONVERT_EINVALID}, // not U+0000
        {".US-ASCII", false,
         "a\xC1"
         "z",
         NLS_CONVERT_EINVALID},                           // not 'A'
        {".EUC-KR", false, "\xC9", NLS_CONVERT_EINVALID}, // not U+0000
        {".EUC-KR", false,
         "a\x8E"
         "b",
         NLS_CONVERT_EINVALID}, // a single shift is no C1 control
        {".Shift_JIS", false, "\x80", NLS_CONVERT_EINVALID},
        {".Shift_JIS", true, "\xC2\x80", NLS_CONVERT_ESPACE},        // U+0080
        {".ISO-8859-3", true, "\xEF\x9F\xB5", NLS_CONVERT_ESPACE},   // U+F7F5
        {".windows-1253", true, "\xEF\xA3\xB9", NLS_CONVERT_ESPACE}, // U+F8F9
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.src);
        int cs = set(c.set);
        if (c.to_set)
            EXPECT_EQ(convert(cs, c.src, NLS_CS_AL32UTF8), "error " + std::to_string(c.code));
        else
            EXPECT_EQ(convert(NLS_CS_AL32UTF8, c.src, cs), "error " + std::to_string(c.code));
    }
    // The same bytes are no character to an iterator either.
    alignas(8) unsigned char eb[NLS_ENV_SIZE];
    nls_env *ascii = nls_env_from_name(".US-ASCII", -1, eb, 2, &ctx);
    ASSERT_NE(ascii, nullptr);
    nls_iter it;
    nls_iter_string("\x80", 1, &it, ascii, &ctx);
    EXPECT_EQ(nls_iter_valid(&it), 0);
    EXPECT_EQ(nls_is_alpha(&it), 0);
    nls_iter_string("\xC1", 1, &it, ascii, &ctx);
    EXPECT_EQ(nls_is_alpha(&it), 0);
}

// What cannot be converted becomes the substitution character and is
// counted: a bad source byte becomes U+FFFD, which a set without it then
// substitutes again.
TEST_F(ConvertTest, SubstitutingCountsEveryReplacement) {
    int latin = set(".ISO-8859-1");
    int u16 = set(".UTF-16BE");
    struct Case {
        const char *name;
        int to;
        std::string src;
        int from;
        std::string out;
        long substituted;
    } cases[] = {
        {"clean", latin, "caf\xC3\xA9", NLS_CS_AL32UTF8, "caf\xE9", 0},
        {"unmappable", latin, "\xE2\x82\xAC!", NLS_CS_AL32UTF8, "\x1A!", 1},
        {"invalid twice", latin, "a\xFF", NLS_CS_AL32UTF8, "a\x1A", 2},
        {"invalid to utf-8", NLS_CS_AL32UTF8, "a\xFF", NLS_CS_AL32UTF8, "a\xFF", 0}, // same set
        {"invalid utf-16", NLS_CS_AL32UTF8,
         std::string("\xDC\x00\x00"
                     "A",
                     4),
         u16,
         "\xEF\xBF\xBD"
         "A",
         1},
        {"cut at the end", NLS_CS_AL32UTF8,
         std::string("\x00"
                     "A\x20",
                     3),
         u16, "A\xEF\xBF\xBD", 1},
        // Characters whose low 16 bits look like a surrogate are characters.
        {"U+2D800 from utf-16", NLS_CS_AL32UTF8, std::string("\x76\xD8\x00\xDC", 4),
         set(".UTF-16LE"), "\xF0\xAD\xA0\x80", 0},
        {"U+1D800 to utf-16", u16, "\xF0\x9D\xA0\x80", NLS_CS_AL32UTF8,
         std::string("\xD8\x36\xDC\x00", 4), 0},
        // A bad byte alone becomes U+001A in the sets whose converter has a
        // one-byte substitute, U+FFFD elsewhere.
        {"lone Shift_JIS lead", u16, "\x82", set(".Shift_JIS"), std::string("\x00\x1A", 2), 1},
        {"lone EUC-KR lead", u16, "A\xB0", set(".EUC-KR"),
         std::string("\x00"
                     "A\x00\x1A",
                     4),
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        long substituted = -1;
        long n = nls_convert_substituting(out, c.to, sizeof out, c.src.data(), c.from,
                                          long(c.src.size()), nullptr, &substituted, &ctx);
        EXPECT_EQ(ctx.error, 0);
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(out, size_t(n)), c.out);
        EXPECT_EQ(substituted, c.substituted);
    }
    // A character cut off at the end waits for its remaining bytes.
    char out[16];
    long partial = -1, substituted = -1;
    EXPECT_EQ(nls_convert_substituting(out, u16, sizeof out, "ab\xE2\x82", NLS_CS_AL32UTF8, 4,
                                       &partial, &substituted, &ctx),
              4);
    EXPECT_EQ(partial, 2);
    EXPECT_EQ(substituted, 0);
    // So it does across the pieces of a stream.
    nls_stream *stream = nls_stream_open(u16, NLS_CS_AL32UTF8);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(nls_stream_convert(stream, out, sizeof out, "\xE2", 1, 0, &substituted, &ctx), 0);
    EXPECT_EQ(nls_stream_convert(stream, out, sizeof out, "\x82\xAC", 2, 1, &substituted, &ctx), 2);
    EXPECT_EQ(std::string(out, 2), "\x20\xAC");
    EXPECT_EQ(substituted, 0);
    // A text that ends inside a character has it substituted.
    EXPECT_EQ(nls_stream_convert(stream, out, sizeof out, "x\xE2\x82", 3, 1, &substituted, &ctx),
              4);
    EXPECT_EQ(std::string(out, 4), std::string("\x00x\xFF\xFD", 4));
    EXPECT_EQ(substituted, 1);
    nls_stream_close(stream);
}

// The first of many lines, enough to show what went wrong.
std::string first_lines(const std::vector<std::string> &lines) {
    std::string shown;
    for (size_t i = 0; i < lines.size() && i < 40; ++i)
        shown += lines[i] + "\n";
    return shown;
}

// Code points of valid UTF-8 text.
std::vector<uint32_t> code_points(const std::string &utf8) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = uint8_t(utf8[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = cp << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        cps.push_back(cp);
        i += len;
    }
    return cps;
}

// What a Windows build reads where its code page's table differs from ICU's
// (the README lists these): ICU's private-use character on byte 0xFF of GBK,
// Big5 and KSC_5601 and its user-defined rows 0xC9 and 0xFE of EUC-KR are no
// characters there. The bytes still split as in ICU: a substitute stands
// where ICU has the character.
char kind_here(const split_cases::split_row &row, uint8_t trail, char kind) {
#ifdef _WIN32
    const std::string set = row.set;
    if (kind == 'a' && trail == 0xFF && (set == "GBK" || set == "Big5" || set == "KSC_5601"))
        return 'b';
    if (kind == 'c' && set == "EUC-KR" && (row.lead == 0xC9 || row.lead == 0xFE)) return 'w';
#else
    (void)row;
    (void)trail;
#endif
    return kind;
}

// A bad sequence in a double-byte set spans what ICU's converter makes it
// span, so the same substitutes appear and the next character starts at the
// same byte in both builds. The expectations were made by ICU itself over
// every first byte and a spread of second bytes (tools/gen-nls-tables).
TEST_F(ConvertTest, BadDoubleByteSequencesEndWhereIcuEndsThem) {
    std::vector<std::string> wrong;
    size_t checked = 0;
    for (const split_cases::split_row &row : split_cases::rows) {
        if (!set_offered_here(row.set)) continue;
        const int cs = set((std::string(".") + row.set).c_str());
        for (size_t k = 0; k < std::size(split_cases::split_trails); ++k) {
            const uint8_t trail = split_cases::split_trails[k];
            const char src[3] = {char(row.lead), char(trail), '0'};
            char out[32];
            long substituted = -1;
            const long n = nls_convert_substituting(out, NLS_CS_AL32UTF8, sizeof out, src, cs, 3,
                                                    nullptr, &substituted, &ctx);
            const std::vector<uint32_t> got =
                n < 0 ? std::vector<uint32_t>{} : code_points(std::string(out, size_t(n)));
            bool ok = false;
            const char kind = kind_here(row, trail, row.kinds[k]);
            switch (kind) {
            case 'c':
                ok = got.size() == 2 && got[1] == '0' && substituted == 0;
                break;
            case 'w':
                ok = got == std::vector<uint32_t>{0xFFFD, '0'} && substituted == 1;
                break;
            case 'a':
                ok = got.size() == 3 && got[0] == row.lone_bad && got[2] == '0' && substituted == 1;
                break;
            case 'b':
                ok = got == std::vector<uint32_t>{row.lone_bad, row.lone_bad, '0'} &&
                     substituted == 2;
                break;
            }
            ++checked;
            if (!ok) {
                char line[96];
                std::snprintf(line, sizeof line,
                              "%s %02X %02X 30: want %c, got %zu code points, %ld", row.set,
                              row.lead, trail, kind, got.size(), substituted);
                wrong.push_back(line);
            }
        }
        // A piece of text that ends with a first byte keeps it back when ICU does.
        const char piece[2] = {'A', char(row.lead)};
        char out[16];
        long partial = -1, substituted = -1;
        const long n = nls_convert_substituting(out, NLS_CS_AL32UTF8, sizeof out, piece, cs, 2,
                                                &partial, &substituted, &ctx);
        if (partial != row.held || n < 1 || out[0] != 'A') {
            char line[96];
            std::snprintf(line, sizeof line, "%s 41 %02X: held back %ld, want %d", row.set,
                          row.lead, partial, row.held);
            wrong.push_back(line);
        }
    }
    EXPECT_GT(checked, 10000u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " cases differ from ICU:\n" << first_lines(wrong);
}

// What the substituting conversion made of one code point, as the fixture
// names it; -1 for anything else.
int substitute_kind(const substitute_cases::set_runs &s, const std::string &out, long substituted) {
    using namespace substitute_cases;
    if (substituted == 0 && !out.empty()) return mapped;
    if (substituted != 1) return -1;
    if (out.empty()) return left_out;
    if (out == s.substitute) return full;
    if (s.substitute1 && out == std::string(1, char(s.substitute1))) return one_byte;
    return -1;
}

// Where the code page and ICU's table differ (the README lists these too), a
// Windows build follows its code page. Each row states ICU's kind, checked on
// both builds, and the kind a Windows build gives, checked there: the list
// must hold every difference and nothing else.
struct table_difference {
    const char *set;
    uint32_t first, last;
    int icu, here;
};
constexpr int mapped = substitute_cases::mapped, full = substitute_cases::full,
              one_byte = substitute_cases::one_byte, left_out = substitute_cases::left_out;
constexpr table_difference table_differences[] = {
    // The code page has the older mapping of 0xA1, 0xA2 and no 0xA4, 0xA5, 0xAA.
    {"ISO-8859-7", 0x02BC, 0x02BD, full, mapped},
    {"ISO-8859-7", 0x037A, 0x037A, mapped, full},
    {"ISO-8859-7", 0x2018, 0x2019, mapped, full},
    {"ISO-8859-7", 0x20AC, 0x20AC, mapped, full},
    {"ISO-8859-7", 0x20AF, 0x20AF, mapped, full},
    // The code page has the older mapping of 0xAF (overline) and no 0xFD, 0xFE.
    {"ISO-8859-8", 0x00AF, 0x00AF, mapped, full},
    {"ISO-8859-8", 0x200E, 0x200F, mapped, left_out},
    {"ISO-8859-8", 0x203E, 0x203E, full, mapped},
    {"windows-1253", 0x00AA, 0x00AA, mapped, full},
    // ICU's private-use characters on bytes the code page leaves empty.
    {"windows-874", 0xF8C1, 0xF8C8, mapped, full},
    {"GBK", 0xF8F5, 0xF8F5, mapped, full},
    {"Big5", 0xF8F8, 0xF8F8, mapped, full},
    {"windows-949", 0xF8F7, 0xF8F7, mapped, full},
    // 0xAE and 0xBE: box drawing in ICU, the Ukrainian short U in the code page.
    {"KOI8-U", 0x040E, 0x040E, full, mapped},
    {"KOI8-U", 0x045E, 0x045E, full, mapped},
    {"KOI8-U", 0x255D, 0x255D, mapped, full},
    {"KOI8-U", 0x256C, 0x256C, mapped, full},
    // ICU writes U+F86F as 0x8782 one way only (0x8782 reads as U+2116).
    {"Shift_JIS", 0xF86F, 0xF86F, mapped, full},
    // The code page's 0xA2E6, 0xA2E7 (KS X 1001:1998); ICU's user rows 0xC9, 0xFE.
    {"EUC-KR", 0x00AE, 0x00AE, one_byte, mapped},
    {"EUC-KR", 0x20AC, 0x20AC, full, mapped},
    {"EUC-KR", 0xE000, 0xE0BB, mapped, full},
};

const table_difference *table_difference_of(const char *set, uint32_t cp) {
    for (const table_difference &d : table_differences)
        if (std::strcmp(d.set, set) == 0 && cp >= d.first && cp <= d.last) return &d;
    return nullptr;
}

// Every BMP code point alone, from UTF-8 into every set: written, left out,
// or substituted with the same substitute as ICU writes (EUC-KR's one-byte
// substitute for Latin-1 and the halfwidth jamo, its two-byte one elsewhere),
// apart from the table differences above. The expectations were made by ICU
// itself (tools/gen-nls-tables).
TEST_F(ConvertTest, EveryCodePointGetsIcusSubstitute) {
    std::vector<std::string> wrong;
    size_t checked = 0;
    for (const substitute_cases::set_runs &s : substitute_cases::sets) {
        if (!set_offered_here(s.set)) continue;
        const int cs = set((std::string(".") + s.set).c_str());
        for (uint32_t r = 0; r < s.count; ++r) {
            const uint32_t run = substitute_cases::runs[s.first + r];
            const uint32_t end =
                r + 1 < s.count ? substitute_cases::runs[s.first + r + 1] & 0xFFFFFF : 0x10000;
            const int want = int(run >> 24);
            for (uint32_t cp = run & 0xFFFFFF; cp < end; ++cp) {
                if (cp >= 0xD800 && cp < 0xE000) continue;
                char utf8[4];
                const long len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
                if (len == 1) utf8[0] = char(cp);
                if (len == 2) {
                    utf8[0] = char(0xC0 | cp >> 6);
                    utf8[1] = char(0x80 | (cp & 0x3F));
                }
                if (len == 3) {
                    utf8[0] = char(0xE0 | cp >> 12);
                    utf8[1] = char(0x80 | (cp >> 6 & 0x3F));
                    utf8[2] = char(0x80 | (cp & 0x3F));
                }
                char out[16];
                long substituted = -1;
                const long n = nls_convert_substituting(out, cs, sizeof out, utf8, NLS_CS_AL32UTF8,
                                                        len, nullptr, &substituted, &ctx);
                const int got =
                    n < 0 ? -1 : substitute_kind(s, std::string(out, size_t(n)), substituted);
                ++checked;
                const table_difference *d = table_difference_of(s.set, cp);
#ifdef _WIN32
                const int want_here = d ? d->here : want;
#else
                const int want_here = want;
#endif
                if (got == want_here && (!d || d->icu == want)) continue;
                char line[96];
                std::snprintf(line, sizeof line,
                              "%s U+%04X: want kind %d (ICU %d), got %d (%ld bytes, %ld)", s.set,
                              unsigned(cp), want_here, want, got, n, substituted);
                wrong.push_back(line);
            }
        }
    }
    EXPECT_GT(checked, 1000000u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " code points differ from ICU:\n"
                               << first_lines(wrong);
}

// ICU leaves out a default-ignorable character that the target set lacks
// (U+200B, U+FEFF, language tags and the like) instead of failing, and counts
// it when substituting; one that the set has is written.
TEST_F(ConvertTest, DefaultIgnorablesTheSetLacksAreLeftOut) {
    struct Case {
        const char *set;
        std::string utf8, out;
    } cases[] = {
        {".US-ASCII",
         "a\xE2\x80\x8B"
         "b",
         "ab"}, // U+200B
        {".Shift_JIS",
         "a\xEF\xBB\xBF"
         "b",
         "ab"}, // U+FEFF
        {".windows-1252",
         "a\xF3\xA0\x80\x81"
         "b",
         "ab"}, // U+E0001
        {".KOI8-R",
         "x\xE2\x81\xA0\xE2\x80\x8D"
         "y",
         "xy"},                       // U+2060 U+200D
        {".GBK", "\xE1\xA0\x8B", ""}, // U+180B alone
        {".ISO-8859-1",
         "a\xC2\xAD"
         "b",
         "a\xAD"
         "b"},                                                     // U+00AD: in the set
        {".UTF-16LE", "\xE2\x80\x8B", std::string("\x0B\x20", 2)}, // every set has it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        const int cs = set(c.set);
        EXPECT_EQ(convert(cs, c.utf8, NLS_CS_AL32UTF8), c.out);
        EXPECT_EQ(ctx.error, 0);
        char out[32];
        long substituted = -1;
        const long n = nls_convert_substituting(out, cs, sizeof out, c.utf8.data(), NLS_CS_AL32UTF8,
                                                long(c.utf8.size()), nullptr, &substituted, &ctx);
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::string(out, size_t(n)), c.out);
        const size_t left_out =
            code_points(c.utf8).size() - code_points(convert(NLS_CS_AL32UTF8, c.out, cs)).size();
        EXPECT_EQ(substituted, long(left_out));
    }
}

TEST_F(ConvertTest, SameSetCopiesEvenInvalidText) {
    EXPECT_EQ(convert(NLS_CS_AL32UTF8, "a\xFF", NLS_CS_AL32UTF8), "a\xFF");
    EXPECT_EQ(convert(NLS_CS_AL32UTF8, "", NLS_CS_AL32UTF8), "");
}

} // namespace
