// Writes platform/nls/nls_tables.h from ICU's data: the case folding, the
// character classes and the decimal digit values of every code point, the
// language and territory names of the language environments, and the
// character sets a Windows build converts through a code page, with every
// name ICU knows them by. The Windows back end reads the tables, so that it
// answers as the ICU back end does. Run by tools/gen-nls-tables.
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/uversion.h>

#include "nls_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The class bits as the library defines them (NLS_CLS_*).
constexpr uint16_t cls_digit = 0x20, cls_space = 0x40, cls_punct = 0x80, cls_alpha = 0x800;

uint16_t ascii_class(uint32_t c) {
    uint16_t v = 0;
    if (c >= '0' && c <= '9') v |= cls_digit;
    if (c == ' ' || (c >= '\t' && c <= '\r')) v |= cls_space;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) v |= cls_alpha;
    if (c > ' ' && c < 0x7F && !(v & (cls_digit | cls_alpha))) v |= cls_punct;
    return v;
}

uint16_t classify(UChar32 c) {
    if (c < 0x80) return ascii_class(uint32_t(c));
    uint16_t v = 0;
    if (u_isdigit(c)) v |= cls_digit;
    if (u_isUWhiteSpace(c)) v |= cls_space;
    if (u_isalpha(c)) v |= cls_alpha;
    if (!v && u_isgraph(c)) v |= cls_punct;
    return v;
}

// The four class bits packed into the low nibble of a record.
uint8_t pack_class(uint16_t v) {
    return uint8_t(((v & cls_digit) ? 1 : 0) | ((v & cls_space) ? 2 : 0) |
                   ((v & cls_punct) ? 4 : 0) | ((v & cls_alpha) ? 8 : 0));
}

struct record {
    int32_t fold_delta;
    uint8_t cls;
    int8_t digit;
    bool operator<(const record &o) const {
        return std::tie(fold_delta, cls, digit) < std::tie(o.fold_delta, o.cls, o.digit);
    }
};

void put_numbers(const std::vector<long> &v) {
    std::string line = "   ";
    for (size_t i = 0; i < v.size(); ++i) {
        std::string n = " " + std::to_string(v[i]) + ",";
        if (line.size() + n.size() > 99) {
            std::printf("%s\n", line.c_str());
            line = "   ";
        }
        line += n;
    }
    std::printf("%s\n", line.c_str());
}

void properties() {
    constexpr uint32_t limit = 0x110000;
    std::vector<record> per_cp(limit);
    for (uint32_t c = 0; c < limit; ++c) {
        UChar32 u = UChar32(c);
        per_cp[c].fold_delta = int32_t(u_foldCase(u, U_FOLD_CASE_DEFAULT)) - int32_t(c);
        per_cp[c].cls = pack_class(classify(u));
        per_cp[c].digit = int8_t(u_isdigit(u) ? u_charDigitValue(u) : -1);
    }
    std::map<record, long> index;
    std::vector<record> records;
    for (const record &r : per_cp)
        if (index.emplace(r, long(records.size())).second) records.push_back(r);

    // The block size that makes the two stages smallest.
    unsigned best_shift = 0;
    size_t best_bytes = SIZE_MAX;
    for (unsigned shift = 4; shift <= 10; ++shift) {
        std::map<std::vector<long>, long> blocks;
        for (uint32_t b = 0; b < limit >> shift; ++b) {
            std::vector<long> blk;
            for (uint32_t k = 0; k < (1u << shift); ++k)
                blk.push_back(index[per_cp[(b << shift) | k]]);
            blocks.emplace(blk, long(blocks.size()));
        }
        size_t bytes = (limit >> shift) * (blocks.size() > 256 ? 2 : 1) +
                       blocks.size() * (1u << shift) * (records.size() > 256 ? 2 : 1);
        if (bytes < best_bytes) {
            best_bytes = bytes;
            best_shift = shift;
        }
    }
    const unsigned shift = best_shift;
    std::map<std::vector<long>, long> blocks;
    std::vector<long> stage1, stage2;
    for (uint32_t b = 0; b < limit >> shift; ++b) {
        std::vector<long> blk;
        for (uint32_t k = 0; k < (1u << shift); ++k)
            blk.push_back(index[per_cp[(b << shift) | k]]);
        auto [it, fresh] = blocks.emplace(blk, long(blocks.size()));
        if (fresh) stage2.insert(stage2.end(), blk.begin(), blk.end());
        stage1.push_back(it->second);
    }
    std::printf("// Unicode properties of every code point in two stages: stage1 gives the\n"
                "// number of the code point's block in stage2, stage2 its record.\n");
    std::printf("inline constexpr unsigned block_shift = %u;\n", shift);
    std::printf("inline constexpr %s stage1[%zu] = {\n",
                blocks.size() > 256 ? "uint16_t" : "uint8_t", stage1.size());
    put_numbers(stage1);
    std::printf("};\n");
    std::printf("inline constexpr %s stage2[%zu] = {\n",
                records.size() > 256 ? "uint16_t" : "uint8_t", stage2.size());
    put_numbers(stage2);
    std::printf("};\n");
    std::printf("// Simple case folding as a difference, the class bits (1 digit, 2 space,\n"
                "// 4 punctuation, 8 letter) and the decimal digit value (-1: none).\n");
    std::printf("inline constexpr property properties[%zu] = {\n", records.size());
    for (const record &r : records)
        std::printf("    {%d, %u, %d},\n", r.fold_delta, r.cls, r.digit);
    std::printf("};\n\n");
}

/* Upper-case ASCII rendering of an English display name; empty when the
 * name holds anything that would not survive a setting text. */
std::string setting_name(const UChar *u, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        UChar c = u[i];
        if (c >= 'a' && c <= 'z')
            out += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || c == ' ' || c == '-' || c == '\'')
            out += char(c);
        else
            return {};
    }
    return out.size() < 32 ? out : std::string();
}

struct named {
    std::string name, code;
};

void add_unique(std::vector<named> &v, std::string name, const char *code) {
    if (name.empty()) return;
    for (const named &e : v)
        if (e.name == name) return;
    v.push_back({std::move(name), code});
}

// The same lists, in the same order, as the ICU back end builds at run time.
void locales() {
    std::vector<named> languages{{"ENGLISH", "en"}}, territories{{"UNITED STATES", "US"}};
    int32_t count = uloc_countAvailable();
    for (int32_t i = 0; i < count; ++i) {
        const char *loc = uloc_getAvailable(i);
        char code[16];
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = uloc_getLanguage(loc, code, sizeof code, &err);
        if (U_SUCCESS(err) && n > 0 && n < 16) {
            UChar disp[64];
            err = U_ZERO_ERROR;
            int32_t dn = uloc_getDisplayLanguage(code, "en", disp, 64, &err);
            if (U_SUCCESS(err) && dn > 0 && dn < 64)
                add_unique(languages, setting_name(disp, dn), code);
        }
        err = U_ZERO_ERROR;
        n = uloc_getCountry(loc, code, sizeof code, &err);
        if (U_SUCCESS(err) && n > 0 && n < 16) {
            std::string probe = std::string("und_") + code;
            UChar disp[64];
            err = U_ZERO_ERROR;
            int32_t dn = uloc_getDisplayCountry(probe.c_str(), "en", disp, 64, &err);
            if (U_SUCCESS(err) && dn > 0 && dn < 64)
                add_unique(territories, setting_name(disp, dn), code);
        }
    }
    std::printf("// Languages: the setting's name, ICU's code and the territory it is most\n"
                "// likely spoken in (its index in territories).\n");
    std::printf("inline constexpr language languages[%zu] = {\n", languages.size());
    for (size_t i = 0; i < languages.size(); ++i) {
        const named &l = languages[i];
        long territory = 0;
        if (i != 0) {
            char full[64], country[16];
            UErrorCode err = U_ZERO_ERROR;
            uloc_addLikelySubtags(l.code.c_str(), full, sizeof full, &err);
            if (U_SUCCESS(err)) uloc_getCountry(full, country, sizeof country, &err);
            if (U_SUCCESS(err))
                for (size_t t = 0; t < territories.size(); ++t)
                    if (territories[t].code == country) {
                        territory = long(t);
                        break;
                    }
        }
        std::printf("    {\"%s\", \"%s\", %ld},\n", l.name.c_str(), l.code.c_str(), territory);
    }
    std::printf("};\n");
    std::printf("inline constexpr territory territories[%zu] = {\n", territories.size());
    for (const named &t : territories)
        std::printf("    {\"%s\", \"%s\"},\n", t.name.c_str(), t.code.c_str());
    std::printf("};\n\n");
}

// The sets a Windows build converts through a code page, by an ICU name of
// each; a Windows or Wine that lacks a code page refuses the set at run time.
struct offered {
    const char *icu_name;
    unsigned codepage;
};
const offered offered_sets[] = {
    {"ISO-8859-1", 28591},  {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},  {"ISO-8859-4", 28594},
    {"ISO-8859-5", 28595},  {"ISO-8859-6", 28596},  {"ISO-8859-7", 28597},  {"ISO-8859-8", 28598},
    {"ISO-8859-9", 28599},  {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605}, {"windows-1250", 1250},
    {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"windows-874", 874},   {"KOI8-R", 20866},      {"KOI8-U", 21866},      {"IBM037", 37},
    {"IBM500", 500},        {"US-ASCII", 20127},    {"Shift_JIS", 932},     {"EUC-JP", 20932},
    {"GBK", 936},           {"Big5", 950},          {"EUC-KR", 20949},      {"windows-949", 949},
    {"UTF-16BE", 0},        {"UTF-16LE", 0},        {"UTF-8", 65001},
};

const char *display_name(const char *icu_name) {
    static const char *const standards[] = {"MIME", "IANA", "WINDOWS", "JAVA"};
    for (const char *std : standards) {
        UErrorCode err = U_ZERO_ERROR;
        const char *n = ucnv_getStandardName(icu_name, std, &err);
        if (U_SUCCESS(err) && n && std::strlen(n) < 32) return n;
    }
    return std::strlen(icu_name) < 32 ? icu_name : nullptr;
}

void charsets() {
    std::printf("// Sets converted through a code page (0: UTF-16, converted in code): the\n"
                "// name ICU converts them by, the name an environment shows, the code page,\n"
                "// ICU's substitution bytes, the bytes ICU reads alone as a character\n"
                "// (bit b %% 32 of word b / 32), and what ICU writes for a bad byte alone.\n");
    std::printf("inline constexpr code_page_set sets[%zu] = {\n", std::size(offered_sets));
    std::map<std::string, size_t> aliases;
    for (size_t i = 0; i < std::size(offered_sets); ++i) {
        const offered &o = offered_sets[i];
        UErrorCode err = U_ZERO_ERROR;
        const char *canonical = ucnv_getAlias(o.icu_name, 0, &err);
        UConverter *cv = ucnv_open(canonical, &err);
        char sub[8];
        int8_t sub_len = sizeof sub;
        ucnv_getSubstChars(cv, sub, &sub_len, &err);
        if (U_FAILURE(err)) {
            std::fprintf(stderr, "ICU has no %s\n", o.icu_name);
            std::exit(1);
        }
        std::string sub_text;
        for (int k = 0; k < sub_len; ++k) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", uint8_t(sub[k]));
            sub_text += hex;
        }
        // The bytes that ICU reads alone as a character.
        uint32_t alone[8] = {};
        ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        for (unsigned b = 0; b < 256; ++b) {
            char byte = char(b);
            const char *src = &byte;
            UChar out[4];
            UChar *dst = out;
            UErrorCode e = U_ZERO_ERROR;
            ucnv_resetToUnicode(cv);
            ucnv_toUnicode(cv, &dst, out + 4, &src, &byte + 1, nullptr, true, &e);
            if (U_SUCCESS(e) && dst == out + 1 && !U16_IS_SURROGATE(out[0]))
                alone[b / 32] |= 1u << (b % 32);
        }
        // What ICU writes for a bad source byte on its own: U+001A in the sets
        // whose converter has a one-byte substitute, U+FFFD elsewhere.
        unsigned lone_bad = 0xFFFD;
        ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
        for (unsigned b = 0; b < 256; ++b) {
            if (alone[b / 32] & (1u << (b % 32))) continue;
            char byte = char(b);
            const char *src = &byte;
            UChar out[4];
            UChar *dst = out;
            UErrorCode e = U_ZERO_ERROR;
            ucnv_resetToUnicode(cv);
            ucnv_toUnicode(cv, &dst, out + 4, &src, &byte + 1, nullptr, true, &e);
            if (U_SUCCESS(e) && dst == out + 1) lone_bad = out[0];
            break;
        }
        std::string mask;
        for (uint32_t word : alone) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%s0x%08X", mask.empty() ? "" : ", ", word);
            mask += hex;
        }
        std::printf("    {\"%s\", \"%s\", %u, \"%s\", %d, {%s}, 0x%04X},\n", canonical,
                    display_name(canonical), o.codepage, sub_text.c_str(), sub_len, mask.c_str(),
                    lone_bad);
        ucnv_close(cv);
        uint16_t n = ucnv_countAliases(canonical, &err);
        for (uint16_t k = 0; k < n; ++k) {
            const char *a = ucnv_getAlias(canonical, k, &err);
            UErrorCode e2 = U_ZERO_ERROR;
            // An alias that ICU resolves to another converter is not this set's.
            const char *back = ucnv_getAlias(a, 0, &e2);
            if (U_SUCCESS(e2) && back && std::strcmp(back, canonical) == 0)
                aliases[nls::loose_name(a)] = i;
        }
    }
    std::printf("};\n");
    std::printf("// Every name of those sets in the form nls::loose_name gives, sorted.\n");
    std::printf("inline constexpr set_alias aliases[%zu] = {\n", aliases.size());
    for (const auto &[name, set] : aliases)
        std::printf("    {\"%s\", %zu},\n", name.c_str(), set);
    std::printf("};\n");
}

} // namespace

int main() {
    std::printf("/* nls_tables.h - generated from ICU %s by tools/gen-nls-tables; do not edit.\n"
                " *\n"
                " *   tools/gen-nls-tables   # rewrites this file\n"
                " *\n"
                " * The Windows back end of the NLS library answers from these tables what the\n"
                " * Linux one asks ICU, so that both give the same answers; nls_tables_test\n"
                " * compares them with ICU over every code point. */\n",
                U_ICU_VERSION);
    std::printf("#ifndef VDX_NLS_TABLES_H\n#define VDX_NLS_TABLES_H\n\n");
    std::printf("#include <stdint.h>\n\nnamespace nls::gen {\n\n");
    std::printf("inline constexpr char icu_version[] = \"%s\";\n\n", U_ICU_VERSION);
    std::printf("struct property {\n    int32_t fold_delta;\n    uint8_t classes;\n"
                "    int8_t digit;\n};\n");
    std::printf("struct language {\n    const char *name;\n    const char *code;\n"
                "    uint16_t territory;\n};\n");
    std::printf("struct territory {\n    const char *name;\n    const char *code;\n};\n");
    std::printf("struct code_page_set {\n    const char *icu_name;\n    const char *name;\n"
                "    uint32_t code_page;\n    const char *substitute;\n"
                "    uint8_t substitute_len;\n    uint32_t alone[8];\n"
                "    uint16_t lone_bad;\n};\n");
    std::printf("struct set_alias {\n    const char *name;\n    uint8_t set;\n};\n\n");
    properties();
    locales();
    charsets();
    std::printf("\n} // namespace nls::gen\n\n#endif\n");
    return 0;
}
