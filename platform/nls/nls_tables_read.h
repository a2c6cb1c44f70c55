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

} // namespace nls::gen

#endif
