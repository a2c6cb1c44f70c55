/* nls_names.h - ICU's loose comparison of character-set names, for the
 * tables that stand in for ICU's alias data: letters in lower case and
 * digits count, nothing else does, and a zero that leads a number is
 * dropped ("ISO_8859-01" and "iso88591" are one name). */
#ifndef VDX_NLS_NAMES_H
#define VDX_NLS_NAMES_H

#include <string>

namespace nls {

inline std::string loose_name(const char *name) {
    std::string out;
    bool after_digit = false;
    for (const char *p = name; *p; ++p) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z') {
            after_digit = false;
        } else if (c == '0') {
            if (!after_digit && p[1] >= '0' && p[1] <= '9') continue;
        } else if (c >= '1' && c <= '9') {
            after_digit = true;
        } else {
            after_digit = false;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace nls

#endif
