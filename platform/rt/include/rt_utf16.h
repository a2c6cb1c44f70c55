// rt_utf16.h - Windows only: text is UTF-8 inside, as on Linux, and UTF-16
// at the system's wide calls. The conversions are checked both ways: a text
// that is not valid is refused, never passed on with '?' in its place.
#ifndef VDX_RT_UTF16_H
#define VDX_RT_UTF16_H

#include <cstddef>
#include <string>

// False, with ERROR_NO_UNICODE_TRANSLATION as the last error, when text is
// not valid UTF-8.
bool rt_utf8_to_utf16(const char *text, std::wstring *out);
// False, with the same error, when text holds a lone surrogate.
bool rt_utf16_to_utf8(const wchar_t *text, size_t len, std::string *out);

// A UTF-8 path for the wide file calls. A path that may be too long for them
// as it is becomes its full form behind "\\?\", which has no such limit.
bool rt_utf16_path(const char *path, std::wstring *out);

#endif
