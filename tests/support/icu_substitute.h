// icu_substitute.h - the independent reference for output that substitutes:
// what ICU itself makes of a UTF-8 text in another character set, with its
// default substitution for the characters that set lacks. A Windows build has
// no ICU: there the reference covers the sets whose answer needs no table
// (latin1_substituted below, checked against ICU on Linux, and UTF-16 through
// the system's own UTF-8 conversion, which the library does not use); any
// other set gives the empty text, which the tests take as a failure.
#ifndef VDX_TEST_ICU_SUBSTITUTE_H
#define VDX_TEST_ICU_SUBSTITUTE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// ICU's default-ignorable code points, in the tables generated from it.
#include "../../platform/nls/nls_tables.h"

#ifdef _WIN32
#include <winsock2.h> // before windows.h, as the library's headers have it
#include <windows.h>
#else
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#endif

namespace icu_test {

// ICU's ISO-8859-1 of valid UTF-8 text: a code point below U+0100 is its
// byte, a default-ignorable one is left out, any other becomes the set's
// substitute 0x1A.
inline std::string latin1_substituted(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? b : b & (0x7Fu >> len);
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
        i += len;
        if (cp < 0x100) {
            out += static_cast<char>(cp);
            continue;
        }
        bool ignorable = false;
        for (const auto &range : nls::gen::ignorable_ranges)
            ignorable = ignorable || (cp >= range[0] && cp <= range[1]);
        if (!ignorable) out += '\x1A';
    }
    return out;
}

#ifdef _WIN32
inline bool is_utf16(const char *charset, bool *big_endian) {
    *big_endian = std::strcmp(charset, "UTF-16BE") == 0;
    return *big_endian || std::strcmp(charset, "UTF-16LE") == 0;
}

inline std::string substituted(const std::string &utf8, const char *charset) {
    if (std::strcmp(charset, "ISO-8859-1") == 0) return latin1_substituted(utf8);
    bool be = false;
    if (!is_utf16(charset, &be) || utf8.empty()) return {};
    std::vector<wchar_t> w(utf8.size() + 1);
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                            static_cast<int>(utf8.size()), w.data(), static_cast<int>(w.size()));
    std::string out;
    for (int i = 0; i < n; ++i) {
        const auto u = static_cast<uint16_t>(w[static_cast<size_t>(i)]);
        out += static_cast<char>(be ? u >> 8 : u & 0xFF);
        out += static_cast<char>(be ? u & 0xFF : u >> 8);
    }
    return out;
}

inline std::string to_utf8(const std::string &bytes, const char *charset) {
    bool be = false;
    if (!is_utf16(charset, &be) || bytes.empty() || bytes.size() % 2) return {};
    std::vector<wchar_t> w;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto hi = static_cast<uint8_t>(bytes[be ? i : i + 1]);
        const auto lo = static_cast<uint8_t>(bytes[be ? i + 1 : i]);
        w.push_back(static_cast<wchar_t>(hi << 8 | lo));
    }
    std::string out(4 * w.size(), '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(),
                                      static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}
#else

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

#endif

} // namespace icu_test

#endif
