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
#include <array>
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

std::string hex_words(const uint32_t *words) {
    std::string text;
    for (int k = 0; k < 8; ++k) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s0x%08X", k ? ", " : "", words[k]);
        text += hex;
    }
    return text;
}

std::vector<std::array<uint32_t, 8>> trail_masks{{}};
std::vector<std::vector<uint8_t>> pair_tables;

size_t intern_mask(const uint32_t *words) {
    std::array<uint32_t, 8> m;
    std::copy(words, words + 8, m.begin());
    auto at = std::find(trail_masks.begin(), trail_masks.end(), m);
    if (at != trail_masks.end()) return size_t(at - trail_masks.begin());
    trail_masks.push_back(m);
    if (trail_masks.size() > 255) {
        std::fprintf(stderr, "more than 255 second-byte masks\n");
        std::exit(1);
    }
    return trail_masks.size() - 1;
}

// Converts the byte b alone into out (room for 4 units); returns how many
// units ICU wrote, -1 when it failed. flush: the text ends there.
int convert_byte(UConverter *cv, uint8_t b, bool flush, UChar *out, int32_t *pending = nullptr) {
    const char byte = char(b);
    const char *src = &byte;
    UChar *dst = out;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cv);
    ucnv_toUnicode(cv, &dst, out + 4, &src, &byte + 1, nullptr, flush, &e);
    if (pending) *pending = ucnv_toUCountPending(cv, &e);
    ucnv_resetToUnicode(cv);
    return U_SUCCESS(e) ? int(dst - out) : -1;
}

// Whether ICU keeps byte b back, unconverted, when a piece of text ends with it.
bool holds_back(UConverter *cv, uint8_t b) {
    UChar out[4];
    int32_t pending = 0;
    return convert_byte(cv, b, false, out, &pending) == 0 && pending == 1;
}

// Length of the first bad byte sequence ICU's callback is given.
void record_length(const void *context, UConverterToUnicodeArgs *, const char *, int32_t length,
                   UConverterCallbackReason reason, UErrorCode *err) {
    auto *first = static_cast<int32_t *>(const_cast<void *>(context));
    if (reason <= UCNV_IRREGULAR && *first == 0) *first = length;
    if (reason <= UCNV_IRREGULAR) *err = U_ZERO_ERROR;
}

// How many bytes of "l t" ICU takes as its first unit: 2 for one character
// or one bad sequence of both bytes, 1 when it ends the unit after l.
int first_unit_length(UConverter *cv, uint8_t l, uint8_t t) {
    const char bytes[2] = {char(l), char(t)};
    const char *src = bytes;
    UChar out[8];
    UChar *dst = out;
    int32_t first = 0;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_setToUCallBack(cv, record_length, &first, nullptr, nullptr, &e);
    ucnv_resetToUnicode(cv);
    int32_t offsets[8];
    ucnv_toUnicode(cv, &dst, out + 8, &src, bytes + 2, offsets, true, &e);
    ucnv_resetToUnicode(cv);
    if (U_FAILURE(e)) {
        std::fprintf(stderr, "ICU failed on %02X %02X\n", l, t);
        std::exit(1);
    }
    if (first) return first;
    // No bad sequence: one character of both bytes, or two of one byte each.
    return dst > out && offsets[dst - out - 1] == 0 ? 2 : 1;
}

enum substitute_kind { mapped, full, one_byte, left_out };

int from_u_substitutions;

void count_from_u(const void *, UConverterFromUnicodeArgs *args, const UChar *units, int32_t length,
                  UChar32 c, UConverterCallbackReason reason, UErrorCode *err) {
    if (reason <= UCNV_IRREGULAR) ++from_u_substitutions;
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, c, reason, err);
}

// What ICU's substituting conversion writes for code point c alone: the bytes
// in *out, and whether it substituted (a default-ignorable character the set
// lacks counts as substituted and writes nothing).
bool substituted(UConverter *cv, UChar32 c, std::string *out) {
    UChar u[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(u, n, c);
    const UChar *src = u;
    char bytes[16];
    char *dst = bytes;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cv, count_from_u, nullptr, nullptr, nullptr, &e);
    from_u_substitutions = 0;
    ucnv_resetFromUnicode(cv);
    ucnv_fromUnicode(cv, &dst, bytes + sizeof bytes, &src, u + n, nullptr, true, &e);
    ucnv_resetFromUnicode(cv);
    if (U_FAILURE(e)) {
        std::fprintf(stderr, "ICU failed on U+%04X\n", unsigned(c));
        std::exit(1);
    }
    out->assign(bytes, size_t(dst - bytes));
    return from_u_substitutions != 0;
}

// Opens ICU's converter for name, with its substitution bytes in *sub.
UConverter *open_set(const char *name, std::string *sub) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cv = ucnv_open(name, &err);
    char bytes[8];
    int8_t len = sizeof bytes;
    ucnv_getSubstChars(cv, bytes, &len, &err);
    if (U_FAILURE(err)) {
        std::fprintf(stderr, "ICU has no %s\n", name);
        std::exit(1);
    }
    sub->assign(bytes, size_t(len));
    return cv;
}

// Bytes as the text of a C string literal.
std::string escaped(const std::string &bytes) {
    std::string text;
    for (char b : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", uint8_t(b));
        text += hex;
    }
    return text;
}

std::vector<std::pair<UChar32, UChar32>> sub1_ranges;

void charsets() {
    std::printf("// Sets converted through a code page (0: UTF-16, converted in code): the\n"
                "// name ICU converts them by, the name an environment shows, the code page,\n"
                "// ICU's substitution bytes, the bytes ICU reads alone as a character\n"
                "// (bit b %% 32 of word b / 32), what ICU writes for a bad byte alone, the\n"
                "// bytes it keeps back, the set's pair table, and its one-byte substitute\n"
                "// (0: none) with the ranges of sub1_ranges it stands for.\n");
    std::printf("inline constexpr code_page_set sets[%zu] = {\n", std::size(offered_sets));
    std::map<std::string, size_t> aliases;
    for (size_t i = 0; i < std::size(offered_sets); ++i) {
        const offered &o = offered_sets[i];
        UErrorCode err = U_ZERO_ERROR;
        const char *canonical = ucnv_getAlias(o.icu_name, 0, &err);
        if (U_FAILURE(err) || !canonical) {
            std::fprintf(stderr, "ICU has no %s\n", o.icu_name);
            std::exit(1);
        }
        std::string sub;
        UConverter *cv = open_set(canonical, &sub);
        const int sub_len = int(sub.size());
        const std::string sub_text = escaped(sub);
        // The bytes that ICU reads alone as a character.
        uint32_t alone[8] = {};
        ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        for (unsigned b = 0; b < 256; ++b) {
            UChar out[4];
            if (convert_byte(cv, uint8_t(b), true, out) == 1 && !U16_IS_SURROGATE(out[0]))
                alone[b / 32] |= 1u << (b % 32);
        }
        // What ICU writes for a bad source byte on its own: U+001A in the sets
        // whose converter has a one-byte substitute, U+FFFD elsewhere.
        unsigned lone_bad = 0xFFFD;
        ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
        for (unsigned b = 0; b < 256; ++b) {
            if (alone[b / 32] & (1u << (b % 32))) continue;
            UChar out[4];
            if (convert_byte(cv, uint8_t(b), true, out) == 1) lone_bad = out[0];
            break;
        }
        // The bytes that ICU holds back at the end of a piece of text, waiting
        // for the rest of a character; and, after each of them, the second
        // bytes that ICU takes together with it as one unit, a character or
        // one bad sequence. ICU ends a bad sequence before a byte that could
        // begin a character, so L T is either one unit or two.
        uint32_t lead[8] = {};
        for (unsigned b = 0; b < 256 && o.codepage != 0; ++b)
            if (holds_back(cv, uint8_t(b))) lead[b / 32] |= 1u << (b % 32);
        // Pairs only for the double-byte sets: the Windows back end offers no
        // wider one (EUC-JP is refused there).
        int pair_table = -1;
        if (ucnv_getMaxCharSize(cv) == 2 && o.codepage != 0) {
            std::vector<uint8_t> row(256, 0);
            for (unsigned b = 0; b < 256; ++b) {
                if (!holds_back(cv, uint8_t(b))) continue;
                uint32_t trails[8] = {};
                for (unsigned t = 0; t < 256; ++t)
                    if (first_unit_length(cv, uint8_t(b), uint8_t(t)) == 2)
                        trails[t / 32] |= 1u << (t % 32);
                row[b] = uint8_t(intern_mask(trails));
            }
            pair_table = int(pair_tables.size());
            pair_tables.push_back(row);
        }
        // The code points that ICU substitutes with the converter's one-byte
        // substitute instead of sub: not only those up to U+00FF (its general
        // rule), but whatever its table marks so (EUC-KR: U+203E and the
        // halfwidth jamo too), hence found by converting every code point.
        unsigned sub1 = 0;
        const size_t sub1_first = sub1_ranges.size();
        for (UChar32 c = 0; c < 0x110000 && sub_len > 1 && o.codepage != 0; ++c) {
            std::string out;
            if (U_IS_SURROGATE(c) || !substituted(cv, c, &out) || out.size() != 1) continue;
            if (sub1 && uint8_t(out[0]) != sub1) {
                std::fprintf(stderr, "%s has two one-byte substitutes\n", o.icu_name);
                std::exit(1);
            }
            sub1 = uint8_t(out[0]);
            if (sub1_ranges.size() > sub1_first && sub1_ranges.back().second == c - 1)
                sub1_ranges.back().second = c;
            else
                sub1_ranges.emplace_back(c, c);
        }
        std::printf("    {\"%s\", \"%s\", %u, \"%s\", %d, {%s}, 0x%04X, {%s}, %d, 0x%02X, %zu, "
                    "%zu},\n",
                    canonical, display_name(canonical), o.codepage, sub_text.c_str(), sub_len,
                    hex_words(alone).c_str(), lone_bad, hex_words(lead).c_str(), pair_table, sub1,
                    sub1_first, sub1_ranges.size() - sub1_first);
        ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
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
    std::printf("// Second-byte masks (bit t %% 32 of word t / 32); 0 is the empty one.\n");
    std::printf("inline constexpr uint32_t trail_masks[%zu][8] = {\n", trail_masks.size());
    for (const auto &m : trail_masks)
        std::printf("    {%s},\n", hex_words(m.data()).c_str());
    std::printf("};\n");
    std::printf("// Per set with pairs, per first byte: its mask of second bytes.\n");
    std::printf("inline constexpr uint8_t pair_tables[%zu][256] = {\n", pair_tables.size());
    for (const auto &row : pair_tables) {
        std::printf("    {");
        for (size_t b = 0; b < row.size(); ++b)
            std::printf("%s%u", b ? ", " : "", row[b]);
        std::printf("},\n");
    }
    std::printf("};\n");
    std::printf(
        "// Code points written as a set's one-byte substitute (sub1_first, sub1_count).\n");
    std::printf("inline constexpr uint32_t sub1_ranges[%zu][2] = {\n",
                std::max<size_t>(sub1_ranges.size(), 1));
    for (const auto &[first, last] : sub1_ranges)
        std::printf("    {0x%04X, 0x%04X},\n", unsigned(first), unsigned(last));
    if (sub1_ranges.empty()) std::printf("    {1, 0},\n");
    std::printf("};\n");
    std::printf("// Every name of those sets in the form nls::loose_name gives, sorted.\n");
    std::printf("inline constexpr set_alias aliases[%zu] = {\n", aliases.size());
    for (const auto &[name, set] : aliases)
        std::printf("    {\"%s\", %zu},\n", name.c_str(), set);
    std::printf("};\n");
}

// The code points that ICU's conversion drops without a word where the
// target set lacks them (Unicode's default-ignorable ones, by ICU's own list):
// those US-ASCII, which has none of them, writes as nothing.
void ignorables() {
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cv = ucnv_open("US-ASCII", &err);
    std::vector<std::pair<UChar32, UChar32>> ranges;
    for (UChar32 c = 0x80; c < 0x110000; ++c) {
        std::string out;
        if (U_IS_SURROGATE(c) || !substituted(cv, c, &out) || !out.empty()) continue;
        if (!ranges.empty() && ranges.back().second == c - 1)
            ranges.back().second = c;
        else
            ranges.emplace_back(c, c);
    }
    ucnv_close(cv);
    std::printf("// Code points that a conversion leaves out where the target set lacks them.\n");
    std::printf("inline constexpr uint32_t ignorable_ranges[%zu][2] = {\n", ranges.size());
    for (const auto &[first, last] : ranges)
        std::printf("    {0x%04X, 0x%04X},\n", unsigned(first), unsigned(last));
    std::printf("};\n");
}

// For tests/nls_split_cases.h: how ICU splits "l t 0" in each double-byte
// set, for every byte l that is not a character alone and a spread of
// second bytes t (0x30 is a second byte in none of the sets, so it shows
// where ICU starts again).
constexpr uint8_t split_trails[] = {0x00, 0x0A, 0x1A, 0x1C, 0x20, 0x30, 0x3F, 0x40, 0x41, 0x5B,
                                    0x5C, 0x60, 0x7E, 0x7F, 0x80, 0x81, 0x8D, 0x8E, 0x8F, 0x9F,
                                    0xA0, 0xA1, 0xA2, 0xB0, 0xC8, 0xC9, 0xD0, 0xDF, 0xE0, 0xEF,
                                    0xF0, 0xF8, 0xF9, 0xFA, 0xFC, 0xFD, 0xFE, 0xFF};

void count_substitute(const void *context, UConverterToUnicodeArgs *args, const char *units,
                      int32_t length, UConverterCallbackReason reason, UErrorCode *err) {
    if (reason <= UCNV_IRREGULAR) ++*static_cast<int *>(const_cast<void *>(context));
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, reason, err);
}

// One letter per case: c one character of both bytes, w one substitute
// U+FFFD for both, a l's lone-byte substitute then t a character alone, b
// l's and then t's lone-byte substitutes.
char split_kind(UConverter *cv, uint8_t l, uint8_t t, UChar lone_bad) {
    const char bytes[3] = {char(l), char(t), '0'};
    const char *src = bytes;
    UChar out[8];
    int32_t offsets[8];
    UChar *dst = out;
    int count = 0;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_setToUCallBack(cv, count_substitute, &count, nullptr, nullptr, &e);
    ucnv_resetToUnicode(cv);
    ucnv_toUnicode(cv, &dst, out + 8, &src, bytes + 3, offsets, true, &e);
    ucnv_resetToUnicode(cv);
    const int32_t n = int32_t(dst - out);
    if (U_SUCCESS(e) && n == 2 && offsets[1] == 2 && out[1] == '0') {
        if (count == 0) return 'c';
        if (count == 1 && out[0] == 0xFFFD) return 'w';
    }
    if (U_SUCCESS(e) && n == 3 && offsets[1] == 1 && out[2] == '0' && out[0] == lone_bad) {
        if (count == 1) return 'a';
        if (count == 2 && out[1] == lone_bad) return 'b';
    }
    std::fprintf(stderr, "ICU splits %02X %02X 30 in another way\n", l, t);
    std::exit(1);
}

void split_cases() {
    std::printf("/* nls_split_cases.h - generated from ICU %s by tools/gen-nls-tables; do not\n"
                " * edit. How ICU's substituting conversion splits the bytes l t 0x30 of a\n"
                " * double-byte set: one letter per second byte of split_trails.\n"
                " *   c  one character of both bytes\n"
                " *   w  one bad sequence of both bytes: U+FFFD\n"
                " *   a  l alone is bad (the set's lone-byte substitute), t is a character\n"
                " *   b  l and t are each bad alone\n"
                " * then 0x30. held: ICU keeps l back when a piece of text ends with it.\n"
                " * Bytes that are a character alone are left out. */\n",
                U_ICU_VERSION);
    std::printf("#ifndef VDX_NLS_SPLIT_CASES_H\n#define VDX_NLS_SPLIT_CASES_H\n\n");
    std::printf("#include <stdint.h>\n\nnamespace split_cases {\n\n");
    std::printf("inline constexpr uint8_t split_trails[%zu] = {", std::size(split_trails));
    for (size_t k = 0; k < std::size(split_trails); ++k)
        std::printf("%s0x%02X", k ? ", " : "", split_trails[k]);
    std::printf("};\n\nstruct split_row {\n    const char *set;\n    uint16_t lone_bad;\n"
                "    uint8_t lead;\n    uint8_t held;\n    const char *kinds;\n};\n\n");
    std::printf("inline constexpr split_row rows[] = {\n");
    for (const char *set : {"Shift_JIS", "GBK", "Big5", "EUC-KR", "KSC_5601"}) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter *cv = ucnv_open(set, &err);
        if (U_FAILURE(err)) {
            std::fprintf(stderr, "ICU has no %s\n", set);
            std::exit(1);
        }
        UChar lone_bad = 0;
        for (unsigned l = 0; l < 256; ++l) {
            UChar out[4];
            int count = 0;
            UErrorCode e = U_ZERO_ERROR;
            ucnv_setToUCallBack(cv, count_substitute, &count, nullptr, nullptr, &e);
            convert_byte(cv, uint8_t(l), true, out);
            if (count == 0) continue; // a character alone
            if (!lone_bad) lone_bad = out[0];
            std::string kinds;
            for (uint8_t t : split_trails)
                kinds += split_kind(cv, uint8_t(l), t, lone_bad);
            std::printf("    {\"%s\", 0x%04X, 0x%02X, %d, \"%s\"},\n", set, unsigned(lone_bad), l,
                        holds_back(cv, uint8_t(l)) ? 1 : 0, kinds.c_str());
        }
        ucnv_close(cv);
    }
    std::printf("};\n\n} // namespace split_cases\n\n#endif\n");
}

// For tests/nls_substitute_cases.h: what ICU's substituting conversion makes
// of every BMP code point alone in each set a Windows build converts through
// a code page, as runs of code points alike.
void substitute_cases() {
    std::printf("/* nls_substitute_cases.h - generated from ICU %s by tools/gen-nls-tables;\n"
                " * do not edit. What ICU's substituting conversion from UTF-8 makes of each\n"
                " * BMP code point alone, per set, as runs: a run starts at the code point in\n"
                " * the low 24 bits and goes on to the next run's start; the kind is in the\n"
                " * top byte: */\n",
                U_ICU_VERSION);
    std::printf("#ifndef VDX_NLS_SUBSTITUTE_CASES_H\n#define VDX_NLS_SUBSTITUTE_CASES_H\n\n");
    std::printf("#include <stdint.h>\n\nnamespace substitute_cases {\n\n");
    std::printf("enum kind : uint8_t {\n    mapped,   // the set's own bytes, not substituted\n"
                "    full,     // the set's substitute\n"
                "    one_byte, // the set's one-byte substitute\n"
                "    left_out, // nothing written, counted as substituted\n};\n\n");
    std::printf("struct set_runs {\n    const char *set;\n    const char *substitute;\n"
                "    uint8_t substitute1; // 0: none\n    uint32_t first;\n"
                "    uint32_t count;\n};\n\n");
    std::vector<uint32_t> runs;
    std::string sets;
    for (const offered &o : offered_sets) {
        // UTF-8 and UTF-16 write every code point; EUC-JP is refused on Windows.
        if (o.codepage == 0 || o.codepage == 65001 || o.codepage == 20932) continue;
        std::string sub;
        UConverter *cv = open_set(o.icu_name, &sub);
        const size_t first = runs.size();
        unsigned sub1 = 0;
        int last = -1;
        for (UChar32 c = 0; c < 0x10000; ++c) {
            if (U_IS_SURROGATE(c)) continue;
            std::string out;
            int k = mapped;
            if (substituted(cv, c, &out))
                k = out.empty()                         ? left_out
                    : out == sub                        ? full
                    : out.size() == 1 && sub.size() > 1 ? one_byte
                                                        : -1;
            if (k < 0) {
                std::fprintf(stderr, "%s: U+%04X has another substitute\n", o.icu_name,
                             unsigned(c));
                std::exit(1);
            }
            if (k == one_byte) sub1 = uint8_t(out[0]);
            if (k != last) runs.push_back(uint32_t(c) | uint32_t(k) << 24);
            last = k;
        }
        ucnv_close(cv);
        sets += "    {\"" + std::string(o.icu_name) + "\", \"" + escaped(sub) + "\", " +
                std::to_string(sub1) + ", " + std::to_string(first) + ", " +
                std::to_string(runs.size() - first) + "},\n";
    }
    std::printf("inline constexpr uint32_t runs[%zu] = {\n", runs.size());
    std::string line = "   ";
    for (uint32_t r : runs) {
        char n[16];
        std::snprintf(n, sizeof n, " 0x%07X,", unsigned(r));
        if (line.size() + std::strlen(n) > 99) {
            std::printf("%s\n", line.c_str());
            line = "   ";
        }
        line += n;
    }
    std::printf("%s\n};\n\n", line.c_str());
    std::printf("inline constexpr set_runs sets[] = {\n%s};\n\n", sets.c_str());
    std::printf("} // namespace substitute_cases\n\n#endif\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--split-cases") == 0) {
        split_cases();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--substitute-cases") == 0) {
        substitute_cases();
        return 0;
    }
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
    std::printf(
        "struct code_page_set {\n    const char *icu_name;\n    const char *name;\n"
        "    uint32_t code_page;\n    const char *substitute;\n"
        "    uint8_t substitute_len;\n    uint32_t alone[8];\n"
        "    uint16_t lone_bad;\n    uint32_t lead[8];\n    int8_t pairs;\n"
        "    uint8_t substitute1;\n    uint16_t sub1_first;\n    uint16_t sub1_count;\n};\n");
    std::printf("struct set_alias {\n    const char *name;\n    uint8_t set;\n};\n\n");
    properties();
    locales();
    charsets();
    ignorables();
    std::printf("\n} // namespace nls::gen\n\n#endif\n");
    return 0;
}
