// The generated tables that the Windows back end reads instead of ICU agree
// with ICU, as the Linux back end asks it: over every code point, every
// language and territory, and every name of every converter ICU has. A
// failure here after an ICU upgrade means: run tools/gen-nls-tables.
#include "nls_internal.h"
#include "nls_tables_read.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/uversion.h>

#include <cstring>
#include <string>

namespace {

TEST(NlsTables, MadeFromThisIcu) {
    EXPECT_STREQ(nls::gen::icu_version, U_ICU_VERSION);
}

TEST(NlsTables, PropertiesOfEveryCodePointAsIcuGivesThem) {
    long differ = 0;
    for (uint32_t cp = 0; cp < 0x110000; ++cp) {
        const uint32_t fold = nls::gen::fold(cp);
        const uint16_t cls = nls::gen::classes(cp);
        const int digit = nls::gen::digit(cp);
        if (fold == nls::fold_case(cp) && cls == nls::classify(cp) && digit == nls::digit_value(cp))
            continue;
        if (++differ <= 5)
            ADD_FAILURE() << std::hex << "U+" << cp << ": fold " << fold << " vs "
                          << nls::fold_case(cp) << ", classes " << cls << " vs "
                          << nls::classify(cp) << ", digit " << std::dec << digit << " vs "
                          << nls::digit_value(cp);
    }
    EXPECT_EQ(differ, 0);
    // The folds that Windows' own case mapping gives otherwise.
    EXPECT_EQ(nls::gen::fold(0x03C2), 0x03C3u); // final sigma
    EXPECT_EQ(nls::gen::fold(0x1E9E), 0x00DFu); // capital sharp s
    EXPECT_EQ(nls::gen::fold(0x0130), 0x0130u); // dotted capital I folds to itself
    EXPECT_EQ(nls::gen::fold(0x110000), 0x110000u);
    EXPECT_EQ(nls::gen::classes(0x110000), 0);
}

TEST(NlsTables, LanguagesAndTerritoriesAsIcuGivesThem) {
    const nls::locale_names &icu = nls::locales();
    ASSERT_EQ(icu.languages.size(), std::size(nls::gen::languages));
    ASSERT_EQ(icu.territories.size(), std::size(nls::gen::territories));
    for (size_t i = 0; i < icu.languages.size(); ++i) {
        SCOPED_TRACE(icu.languages[i].name);
        EXPECT_EQ(icu.languages[i].name, nls::gen::languages[i].name);
        EXPECT_EQ(icu.languages[i].code, nls::gen::languages[i].code);
        EXPECT_EQ(nls::likely_territory(int(i)), nls::gen::languages[i].territory);
    }
    for (size_t i = 0; i < icu.territories.size(); ++i) {
        EXPECT_EQ(icu.territories[i].name, nls::gen::territories[i].name);
        EXPECT_EQ(icu.territories[i].code, nls::gen::territories[i].code);
    }
}

// Every name of every ICU converter means in the tables the set it means to
// ICU, or no set when that converter is not among the tables' sets.
TEST(NlsTables, SetNamesResolveAsInIcu) {
    long names = 0;
    const int32_t count = ucnv_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
        const char *converter = ucnv_getAvailableName(i);
        UErrorCode err = U_ZERO_ERROR;
        const uint16_t n = ucnv_countAliases(converter, &err);
        for (uint16_t k = 0; k < n; ++k) {
            err = U_ZERO_ERROR;
            const char *alias = ucnv_getAlias(converter, k, &err);
            const char *means = ucnv_getAlias(alias, 0, &err);
            ASSERT_TRUE(U_SUCCESS(err) && means) << alias;
            const int set = nls::gen::find_set(alias);
            std::string got = set < 0 ? "(none)" : nls::gen::sets[set].icu_name;
            std::string want = "(none)";
            for (const nls::gen::code_page_set &s : nls::gen::sets)
                if (std::strcmp(s.icu_name, means) == 0) want = means;
            EXPECT_EQ(got, want) << alias;
            ++names;
        }
    }
    EXPECT_GT(names, 1000);
    EXPECT_EQ(nls::gen::find_set("NO-SUCH-SET"), -1);
    EXPECT_EQ(nls::gen::find_set("iso_8859-01"), nls::gen::find_set("ISO-8859-1"));
}

// Each set of the table with the ICU back end's number for it.
struct NlsSets : ::testing::Test {
    nls_ctx ctx{};
    void SetUp() override {
        int32_t err = 0;
        nls_ctx_init(&ctx, nls_open(0, 1, &err));
    }
    static int id_of(const nls::gen::code_page_set &s) {
        return nls::charset_lookup(s.icu_name, std::strlen(s.icu_name));
    }
};

// The name an environment shows and the substitution bytes are ICU's.
TEST_F(NlsSets, ShowIcuNamesAndSubstitutes) {
    for (const nls::gen::code_page_set &s : nls::gen::sets) {
        SCOPED_TRACE(s.icu_name);
        const int id = id_of(s);
        ASSERT_GE(id, 0);
        const nls::charset *cs = nls::charset_by_id(uint32_t(id));
        EXPECT_STREQ(cs->pub.icu_name, s.icu_name);
        if (id != NLS_CS_AL32UTF8) {
            EXPECT_STREQ(cs->pub.name, s.name);
        }
        UErrorCode err = U_ZERO_ERROR;
        UConverter *cv = ucnv_open(s.icu_name, &err);
        char sub[8];
        int8_t len = sizeof sub;
        ucnv_getSubstChars(cv, sub, &len, &err);
        ucnv_close(cv);
        ASSERT_TRUE(U_SUCCESS(err));
        EXPECT_EQ(std::string(sub, size_t(len)), std::string(s.substitute, s.substitute_len));
        // ICU writes its one-byte substitute for exactly the code points the
        // table gives it (EUC-KR: Latin-1, U+203E, the halfwidth jamo).
        for (uint32_t c = 0; c < 0x110000 && s.substitute_len > 1 && s.code_page != 0; ++c) {
            if (c >= 0xD800 && c < 0xE000) continue;
            uint8_t utf8[4];
            const int k = nls::utf8_encode(c, utf8);
            char out[16];
            long substituted = 0;
            const long n =
                nls_convert_substituting(out, id, sizeof out, reinterpret_cast<char *>(utf8),
                                         NLS_CS_AL32UTF8, k, nullptr, &substituted, &ctx);
            const bool one_byte = substituted == 1 && n == 1 && s.substitute1 != 0 &&
                                  uint8_t(out[0]) == s.substitute1;
            ASSERT_EQ(one_byte, nls::gen::takes_one_byte_substitute(s, c)) << "U+" << std::hex << c;
        }
        // A bad byte alone becomes what the ICU back end writes for it.
        for (unsigned b = 0; b < 256 && cs->kind != nls::cs_kind::utf16 && id != NLS_CS_AL32UTF8;
             ++b) {
            if (cs->to_u[b] != nls::no_code_point) continue;
            const char byte = char(b);
            char out[8];
            long substituted = 0;
            const long n = nls_convert_substituting(out, NLS_CS_AL32UTF8, sizeof out, &byte, id, 1,
                                                    nullptr, &substituted, &ctx);
            uint8_t want[4];
            const int m = nls::utf8_encode(s.lone_bad, want);
            EXPECT_EQ(std::string(out, size_t(n < 0 ? 0 : n)),
                      std::string(reinterpret_cast<char *>(want), size_t(m)))
                << "byte " << b;
            break;
        }
        for (unsigned b = 0; b < 256; ++b) {
            const bool alone = (s.alone[b / 32] >> (b % 32)) & 1;
            const bool icu = cs->kind != nls::cs_kind::utf16 && cs->to_u[b] != nls::no_code_point;
            EXPECT_EQ(alone, icu) << "byte " << b;
        }
    }
}

// Where the ICU back end ends a bad double-byte sequence, which first bytes
// it keeps back at the end of a piece of text, and which characters it leaves
// out: over every byte pair of every set and every code point.
TEST_F(NlsSets, SplitAndLeaveOutAsIcuDoes) {
    for (const nls::gen::code_page_set &s : nls::gen::sets) {
        SCOPED_TRACE(s.icu_name);
        const int id = id_of(s);
        ASSERT_GE(id, 0);
        if (s.code_page == 0 || id == NLS_CS_AL32UTF8) continue;
        int wrong = 0;
        for (unsigned l = 0; l < 256 && wrong < 5; ++l) {
            const char piece[1] = {char(l)};
            char out[16];
            long partial = -1, substituted = 0;
            nls_convert_substituting(out, NLS_CS_AL32UTF8, sizeof out, piece, id, 1, &partial,
                                     &substituted, &ctx);
            if (nls::gen::holds_back(s, uint8_t(l)) != (partial == 1)) {
                ADD_FAILURE() << "byte " << l << " kept back: " << partial;
                ++wrong;
            }
            // EUC-JP has characters of three bytes; no Windows build offers it.
            if (nls::charset_by_id(uint32_t(id))->pub.max_width > 2) continue;
            if ((s.alone[l / 32] >> (l % 32)) & 1) continue;
            for (unsigned t = 0; t < 256 && wrong < 5; ++t) {
                const char pair[2] = {char(l), char(t)};
                const long n = nls_convert_substituting(out, NLS_CS_AL32UTF8, sizeof out, pair, id,
                                                        2, nullptr, &substituted, &ctx);
                size_t units = 0;
                for (long k = 0; k < n; ++k)
                    units += (uint8_t(out[k]) & 0xC0) != 0x80;
                if (nls::gen::takes_pair(s, uint8_t(l), uint8_t(t)) != (units == 1)) {
                    ADD_FAILURE() << "bytes " << l << " " << t << ": " << units << " units";
                    ++wrong;
                }
            }
        }
    }
    const int ascii = nls::charset_lookup("US-ASCII", 8);
    ASSERT_GE(ascii, 0);
    int wrong = 0;
    for (uint32_t cp = 0x80; cp < 0x110000 && wrong < 5; ++cp) {
        if (nls::is_surrogate_code_point(cp)) continue;
        uint8_t utf8[4];
        const int m = nls::utf8_encode(cp, utf8);
        char out[8];
        const long n = nls_convert(out, ascii, sizeof out, reinterpret_cast<char *>(utf8),
                                   NLS_CS_AL32UTF8, m, &ctx);
        const bool left_out = n == 0 && ctx.error == 0;
        if (nls::gen::is_ignorable(cp) != left_out) {
            ADD_FAILURE() << "U+" << std::hex << cp << " left out: " << left_out;
            ++wrong;
        }
    }
}

} // namespace
