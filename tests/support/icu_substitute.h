// icu_substitute.h - the independent reference for output that substitutes:
// what ICU itself makes of a UTF-8 text in another character set, with its
// default substitution for the characters that set lacks.
#ifndef VDX_TEST_ICU_SUBSTITUTE_H
#define VDX_TEST_ICU_SUBSTITUTE_H

#include <string>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace icu_test {

// Empty when ICU fails.
inline std::string substituted(const std::string &utf8, const char *charset) {
    UErrorCode err = U_ZERO_ERROR;
    std::vector<UChar> units(utf8.size() + 1);
    int32_t n = 0;
    u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &n, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &err);
    UConverter *cv = ucnv_open(charset, &err);
    std::string out(4 * utf8.size() + 16, '\0');
    int32_t len = 0;
    if (U_SUCCESS(err))
        len = ucnv_fromUChars(cv, out.data(), static_cast<int32_t>(out.size()), units.data(), n,
                              &err);
    if (cv) ucnv_close(cv);
    out.resize(U_SUCCESS(err) ? static_cast<size_t>(len) : 0);
    return out;
}

} // namespace icu_test

#endif
