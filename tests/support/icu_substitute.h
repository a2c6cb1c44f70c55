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

// The other way: bytes of a character set in UTF-8, with ICU's default
// substitution for bytes that are not valid there. Empty when ICU fails.
inline std::string to_utf8(const std::string &bytes, const char *charset) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cv = ucnv_open(charset, &err);
    std::vector<UChar> units(2 * bytes.size() + 16);
    int32_t n = 0;
    if (U_SUCCESS(err))
        n = ucnv_toUChars(cv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &err);
    if (cv) ucnv_close(cv);
    std::string out(4 * static_cast<size_t>(n) + 16, '\0');
    int32_t len = 0;
    if (U_SUCCESS(err))
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, units.data(), n, &err);
    out.resize(U_SUCCESS(err) ? static_cast<size_t>(len) : 0);
    return out;
}

} // namespace icu_test

#endif
