// The character sets the NLS tests use that a build may lack: Windows (and
// Wine) has no code page for GB18030 and ISO-2022-JP that converts strictly,
// and its EUC-JP code page is another encoding than the set's, so a Windows
// build refuses them as it refuses an unknown name. Every other
// set, and every expectation, is the same for both back ends.
#ifndef VDX_NLS_TEST_SETS_H
#define VDX_NLS_TEST_SETS_H

#include <cstring>
#include <initializer_list>

inline bool set_offered_here(const char *name) {
#ifdef _WIN32
    for (const char *lacking : {"GB18030", "ISO-2022-JP", "EUC-JP"})
        if (std::strcmp(name, lacking) == 0) return false;
#else
    (void)name;
#endif
    return true;
}

#endif
