/* nls_tables_read.h - reading the generated tables (nls_tables.h): the
 * Unicode properties of a code point and the set a name means. */
#ifndef VDX_NLS_TABLES_READ_H
#define VDX_NLS_TABLES_READ_H

#include "nls.h"
#include "nls_names.h"
#include "nls_tables.h"

#include <cstring>

namespace nls::gen {

inline const property &property_of(uint32_t cp) {
    static constexpr property none{0, 0, -1};
    if (cp >= 0x110000) return none;
    const uint32_t block = stage1[cp >> block_shift];
    return properties[stage2[(block << block_shift) | (cp & ((1u << block_shift) - 1))]];
}

inline uint32_t fold(uint32_t cp) {
    return cp >= 0x110000 ? cp : uint32_t(int32_t(cp) + property_of(cp).fold_delta);
}

inline uint16_t classes(uint32_t cp) {
    const uint8_t c = property_of(cp).classes;
    return uint16_t(((c & 1) ? NLS_CLS_DIGIT : 0) | ((c & 2) ? NLS_CLS_SPACE : 0) |
                    ((c & 4) ? NLS_CLS_PUNCT : 0) | ((c & 8) ? NLS_CLS_ALPHA : 0));
}

inline int digit(uint32_t cp) {
    return property_of(cp).digit;
}

/* Index in sets of the set a name means, -1 for a name of no set there. */
inline int find_set(const char *name) {
    const std::string key = loose_name(name);
    size_t lo = 0, hi = sizeof aliases / sizeof aliases[0];
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int c = std::strcmp(aliases[mid].name, key.c_str());
        if (c == 0) return aliases[mid].set;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

/* Whether ICU keeps byte b of the set back at the end of a piece of text,
 * as the start of a character that the next piece completes. */
inline bool holds_back(const code_page_set &s, uint8_t b) {
    return (s.lead[b / 32] >> (b % 32)) & 1;
}

/* Whether ICU takes the bytes l t of the set as one unit: one character, or
 * one bad sequence that becomes a single substitute. Otherwise a bad l ends
 * alone and t begins the next character. */
inline bool takes_pair(const code_page_set &s, uint8_t l, uint8_t t) {
    if (s.pairs < 0) return false;
    const uint32_t *mask = trail_masks[pair_tables[s.pairs][l]];
    return (mask[t / 32] >> (t % 32)) & 1;
}

/* Whether ICU writes the set's one-byte substitute for cp, which the set
 * lacks, instead of its substitute. */
inline bool takes_one_byte_substitute(const code_page_set &s, uint32_t cp) {
    for (uint32_t k = s.sub1_first; k < uint32_t(s.sub1_first + s.sub1_count); ++k)
        if (cp >= sub1_ranges[k][0] && cp <= sub1_ranges[k][1]) return true;
    return false;
}

/* Whether a conversion leaves cp out, without a substitute or a failure,
 * where the target set lacks it. */
inline bool is_ignorable(uint32_t cp) {
    for (const auto &range : ignorable_ranges)
        if (cp >= range[0] && cp <= range[1]) return true;
    return false;
}

} // namespace nls::gen

#endif
