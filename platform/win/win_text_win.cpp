// win_text_win.cpp - the program's arguments and paths in UTF-8 on Windows,
// from the system's UTF-16.
#include "win.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "rt_utf16.h"

// Returns null if the command line cannot be split, if any argument is not valid UTF-16, or if
// memory runs out.
extern "C" char **win_utf8_argv(int *argc) {
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return nullptr;
    // One block for the vector and its texts, never freed: the arguments
    // are the program's for as long as it runs.
    std::string all, one;
    bool valid = true;
    for (int i = 0; i < count && valid; ++i) {
        valid = rt_utf16_to_utf8(wide[i], std::wcslen(wide[i]), &one);
        all.append(one).push_back('\0');
    }
    LocalFree(wide);
    if (!valid) return nullptr;
    // One pointer per argument plus a final null. E.g. the 2 arguments "a" and "bc" need 3
    // pointers followed by the 5 bytes "a\0bc\0".
    const size_t vector_size = (static_cast<size_t>(count) + 1) * sizeof(char *);
    auto *block = static_cast<char *>(std::malloc(vector_size + all.size()));
    if (!block) return nullptr;
    auto **argv = reinterpret_cast<char **>(block);
    char *text = block + vector_size;
    std::memcpy(text, all.data(), all.size());
    // Each pointer is set by walking the copied text from one terminating zero to the next.
    for (int i = 0; i < count; ++i) {
        argv[i] = text;
        text += std::strlen(text) + 1;
    }
    argv[count] = nullptr;
    *argc = count;
    return argv;
}

extern "C" int win_full_path(const char *path, char *full, size_t size) {
    std::wstring wide;
    if (!rt_utf8_to_utf16(path, &wide)) return -1;
    // Asked with no buffer, the call returns the size needed including the terminating zero.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return -1;
    std::wstring resolved(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, resolved.data(), nullptr);
    // The second call returns the length without the terminator. A length that no longer fits
    // means the result changed between the two calls.
    if (n == 0 || n >= resolved.size()) return -1;
    std::string text;
    // Fails rather than truncating when the UTF-8 path and its zero do not fit in size bytes.
    if (!rt_utf16_to_utf8(resolved.data(), n, &text) || text.size() + 1 > size) return -1;
    std::memcpy(full, text.c_str(), text.size() + 1);
    return 0;
}

// Returns the count of UTF-16 code units, or SIZE_MAX for text that is not valid UTF-8.
extern "C" size_t win_utf16_units(const char *text) {
    std::wstring wide;
    return rt_utf8_to_utf16(text, &wide) ? wide.size() : static_cast<size_t>(-1);
}
