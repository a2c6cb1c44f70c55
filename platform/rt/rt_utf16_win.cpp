// rt_utf16_win.cpp - the checked UTF-8 / UTF-16 conversions of the Windows
// build.
#include "rt_utf16.h"

#include <windows.h>

#include <climits>
#include <cstring>

// Converts in two passes: the first call only measures, the second fills a string of exactly that
// size. Every failure leaves out empty and sets ERROR_NO_UNICODE_TRANSLATION.
bool rt_utf8_to_utf16(const char *text, std::wstring *out) {
    out->clear();
    const size_t len = std::strlen(text);
    // An empty text must stop here, because the conversion call fails on a length of zero and that
    // would be taken for invalid UTF-8.
    if (len == 0) return true;
    // The conversion calls take int lengths.
    if (len > INT_MAX) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    // An explicit length rather than -1 keeps the terminator out of n; the wstring holds its own.
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(len), nullptr, 0);
    if (n <= 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    out->resize(static_cast<size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(len), out->data(),
                            n) != n) {
        out->clear();
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

// Takes a length, so the text need not be terminated.
bool rt_utf16_to_utf8(const wchar_t *text, size_t len, std::string *out) {
    out->clear();
    if (len == 0) return true;
    if (len > INT_MAX) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(len),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    out->resize(static_cast<size_t>(n));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(len), out->data(),
                            n, nullptr, nullptr) != n) {
        out->clear();
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    return true;
}

bool rt_utf16_path(const char *path, std::wstring *out) {
    std::wstring wide;
    if (!rt_utf8_to_utf16(path, &wide)) return false;
    // Room for the longest name a call appends to a folder it is given
    // (an 8.3 name and its separator).
    if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0 ||
        wide.rfind(L"\\\\.\\", 0) == 0) {
        *out = std::move(wide);
        return true;
    }
    // The size query counts the terminator, but the fill returns the length without it. For "C:\a"
    // that is 5, then 4.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // A result that is not shorter than the buffer means the resolved path grew between the two
    // calls.
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    // A UNC path such as \\srv\share\x becomes \\?\UNC\srv\share\x, because its two leading
    // backslashes are replaced.
    if (full.rfind(L"\\\\", 0) == 0)
        *out = L"\\\\?\\UNC\\" + full.substr(2);
    else
        *out = L"\\\\?\\" + full;
    return true;
}
