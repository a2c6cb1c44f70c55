// rt_misc.cpp - random numbers, the process clock, ASCII case helpers and
// temporary buffers.
#include "rt.h"
#include "rt_fault.h"

#include <cstdlib>
#include <ctime>

extern "C" uint32_t rt_random(uint32_t *seed) {
    if (seed == nullptr) return 0;
    // A full-period 32-bit LCG; its low bits alone are weak, so the result
    // is the state passed through a permutation (callers reduce it modulo
    // small numbers).
    uint32_t state = *seed * 747796405u + 2891336453u;
    *seed = state;
    uint32_t word = ((state >> ((state >> 28) + 4u)) ^ state) * 277803737u;
    return ((word >> 22) ^ word) & 0x7FFFFFFFu;
}

extern "C" uint32_t rt_clock(void) {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    uint64_t us =
        static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return static_cast<uint32_t>(us);
}

namespace {
inline unsigned char ascii_upper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
inline unsigned char ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
} // namespace

// Bytes outside 7-bit ASCII are copied unchanged.
extern "C" void rt_str_upper(char *dst, const char *src, size_t len) {
    for (size_t i = 0; i < len; ++i)
        dst[i] = static_cast<char>(ascii_upper(static_cast<unsigned char>(src[i])));
}

// Stops early at a terminator both texts share, so shorter texts are never
// read past their end.
extern "C" int rt_str_ncasecmp(const char *a, const char *b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char x = ascii_lower(static_cast<unsigned char>(a[i]));
        unsigned char y = ascii_lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (x == '\0') break;
    }
    return 0;
}

namespace {
// Above this, buffers come from the heap: callers ask for many MiB and a
// thread's stack is not that deep.
constexpr size_t kStackLimit = 16 * 1024;
} // namespace

extern "C" int rt_stack_buffer_call(size_t size, int (*fn)(void *arg, void *buffer), void *arg) {
    if (fn == nullptr) return -1;
    if (size <= kStackLimit) {
        alignas(16) unsigned char local[kStackLimit];
        return fn(arg, local);
    }
    if (rt_fault_hit(RT_FAULT_ALLOC)) return -1;
    void *heap = std::malloc(size);
    if (heap == nullptr) return -1;
    int rc = fn(arg, heap);
    std::free(heap);
    return rc;
}
