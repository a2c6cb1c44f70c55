// guard_pages.h - memory pages some of which cannot be touched, so that a
// read past the end of a text placed before one of them faults at once.
// Header only: mmap and mprotect on POSIX, VirtualAlloc and VirtualProtect on
// Windows.
#ifndef VDX_TEST_GUARD_PAGES_H
#define VDX_TEST_GUARD_PAGES_H

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h> // before windows.h, as the library's headers have it
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vdx_test {

inline size_t page_size() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// count readable and writable pages; null when the system refuses.
inline char *map_pages(size_t count) {
#ifdef _WIN32
    return static_cast<char *>(
        VirtualAlloc(nullptr, count * page_size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
    void *m = mmap(nullptr, count * page_size(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return m == MAP_FAILED ? nullptr : static_cast<char *>(m);
#endif
}

// Makes the page at p (one that map_pages gave) unreadable.
inline bool guard_page(char *p) {
#ifdef _WIN32
    DWORD old = 0;
    return VirtualProtect(p, page_size(), PAGE_NOACCESS, &old) != 0;
#else
    return mprotect(p, page_size(), PROT_NONE) == 0;
#endif
}

inline void unmap_pages(char *base, size_t count) {
#ifdef _WIN32
    (void)count;
    VirtualFree(base, 0, MEM_RELEASE);
#else
    munmap(base, count * page_size());
#endif
}

} // namespace vdx_test

#endif
