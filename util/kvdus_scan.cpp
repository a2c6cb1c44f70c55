// kvdus_scan.cpp - the byte scans under the case-blind and exact
// comparisons: runs of ASCII text that decide a comparison on their own are
// passed over a vector register at a time, with the widest lanes the
// processor offers, and only the byte where the texts part is looked at
// closely.
#include <limits.h>
#include <string.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kvdus_internal.h"

namespace {

// ASCII case folding for the byte-decided part of a case-blind comparison.
constexpr unsigned char fold_ascii(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Lanes of bytes compared at once in the target's vector registers.
typedef signed char lane16 __attribute__((vector_size(16)));
typedef signed char lane32 __attribute__((vector_size(32)));

// Is any byte of the lane non-zero? The lanes tested hold 0 or -1 per
// byte, so on x86-64 the sign bits alone tell (one movemask, no
// extraction); elsewhere the words are or-ed together.
template <typename Lane>
__attribute__((always_inline)) inline bool any_set(const Lane &v) noexcept {
    if constexpr (sizeof(Lane) > 16) {
        // Halves folded in the vector unit first: one extraction fewer per
        // step of the scans below.
        lane16 lo, hi;
        memcpy(&lo, &v, 16);
        memcpy(&hi, reinterpret_cast<const char *>(&v) + 16, 16);
        return any_set(lo | hi);
    } else {
#if defined(__x86_64__)
        __m128i m;
        memcpy(&m, &v, 16);
        return _mm_movemask_epi8(m) != 0;
#else
        uint64_t w[sizeof(Lane) / 8];
        memcpy(w, &v, sizeof w);
        uint64_t any = 0;
        for (uint64_t x : w)
            any |= x;
        return any != 0;
#endif
    }
}

// Index of the first of the `width` bytes at pa and pb that needs a closer
// look (a terminator, a byte of 0x80 or above, or a difference beyond ASCII
// case), or width when there is none. Equal bytes are the common case and
// need no folding.
// The bytes that stop a scan, as non-zero lanes of out: for a case-blind
// ASCII scan (Fold) a terminator, a byte of 0x80 or above or a difference
// beyond case; for an exact scan a terminator or any difference. (Vectors go
// by reference: returned by value they would change the calling convention.)
template <typename Lane, bool Fold>
__attribute__((always_inline)) inline void stop_bytes(const Lane &x, const Lane &y,
                                                      Lane &out) noexcept {
    if constexpr (Fold) {
        // Both sides with capitals made small: x + 63 moves 'A'..'Z' alone
        // to the bottom of the signed range, so one compare finds them.
        // Folded bytes agree only for the same byte or ASCII letters that
        // differ in case; x <= 0 catches a terminator and any byte of 0x80
        // or above.
        const Lane fx = x | (((x + 63) < -102) & 0x20);
        const Lane fy = y | (((y + 63) < -102) & 0x20);
        out = (fx != fy) | (x <= 0);
    } else {
        out = (x != y) | (x == 0);
    }
}

template <bool Fold> inline bool stop_byte(unsigned char ca, unsigned char cb) noexcept {
    if constexpr (Fold)
        return ca == 0 || ((ca | cb) & 0x80u) || fold_ascii(ca) != fold_ascii(cb);
    else
        return ca == 0 || ca != cb;
}

// Bytes from pa and pb (at most limit) that lie in the same page as each of
// them: a lane read within them cannot fault.
[[maybe_unused]] inline long page_room(const unsigned char *pa, const unsigned char *pb,
                                       long limit) noexcept {
    long room_a = 4096 - static_cast<long>(reinterpret_cast<uintptr_t>(pa) & 4095u);
    long room_b = 4096 - static_cast<long>(reinterpret_cast<uintptr_t>(pb) & 4095u);
    long room = room_a < room_b ? room_a : room_b;
    return room < limit ? room : limit;
}

template <typename Lane, bool Fold>
__attribute__((always_inline, no_sanitize("address"))) inline long
lane_first_bad(const unsigned char *pa, const unsigned char *pb) noexcept {
    constexpr long width = sizeof(Lane);
    Lane x, y;
    memcpy(&x, pa, width);
    memcpy(&y, pb, width);
    Lane bad;
    stop_bytes<Lane, Fold>(x, y, bad);
    if (!any_set(bad)) return width;
    uint64_t w[width / 8];
    memcpy(w, &bad, sizeof w);
    for (long i = 0; i < width / 8; ++i)
        if (w[i]) return i * 8 + __builtin_ctzll(w[i]) / 8;
    return width;
}

// Bytes from the start of a and b (at most limit) that are the same ASCII
// text ignoring case (Fold) or the same bytes (exact) with no terminator:
// the result stops at the first byte that needs a closer look. A lane is read whole only when it
// lies in one page: reading past the terminator inside a page cannot fault, though the sanitizer
// would object to it. Near a page end it goes byte by byte, never past a terminator.
template <typename Lane, bool Fold>
__attribute__((always_inline)) inline long
skip_equal_ascii(const unsigned char *a, const unsigned char *b, long limit) noexcept {
    constexpr long width = sizeof(Lane);
    long done = 0;
    while (limit - done >= width) {
        const unsigned char *pa = a + done, *pb = b + done;
        const long room = page_room(pa, pb, limit - done);
        // Two lanes at a time while both texts stay equal and unterminated.
        long run = 0;
        while (room - run >= 2 * width) {
            Lane x0, x1, y0, y1;
            memcpy(&x0, pa + run, width);
            memcpy(&x1, pa + run + width, width);
            memcpy(&y0, pb + run, width);
            memcpy(&y1, pb + run + width, width);
            // Both sides are folded on every step: text that differs only in
            // case stays in this loop at the cost of a few vector operations.
            Lane bad0, bad1;
            stop_bytes<Lane, Fold>(x0, y0, bad0);
            stop_bytes<Lane, Fold>(x1, y1, bad1);
            if (any_set(bad0 | bad1)) break;
            run += 2 * width;
        }
        if (run > 0) {
            done += run;
            continue;
        }
        if (room >= width) {
            long ok = lane_first_bad<Lane, Fold>(pa, pb);
            done += ok;
            if (ok < width) return done;
        } else {
            for (long i = 0; i < room; ++i, ++done) {
                if (stop_byte<Fold>(a[done], b[done])) return done;
            }
        }
    }
    return done;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVDUS_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KVDUS_ADDRESS_SANITIZER 1
#endif

#if defined(KVDUS_ADDRESS_SANITIZER)
// Unoptimised sanitizer builds turn the block loads into checked calls;
// there every byte goes the byte-wise way.
long skip_equal_best(const unsigned char *, const unsigned char *, long) noexcept {
    return 0;
}
long skip_identical_best(const unsigned char *, const unsigned char *) noexcept {
    return 0;
}
#else
long skip_equal_ascii_base(const unsigned char *a, const unsigned char *b, long limit) noexcept {
    return skip_equal_ascii<lane16, true>(a, b, limit);
}
long skip_identical_base(const unsigned char *a, const unsigned char *b) noexcept {
    return skip_equal_ascii<lane16, false>(a, b, LONG_MAX);
}
#if defined(__x86_64__)
// The case-blind test of 32 byte pairs, in fewer operations than folding
// both sides: a pair passes when x ^ y is 0, or 0x20 with x an ASCII letter,
// so clearing the case bit where x is a letter must leave 0; x <= 0 (a
// terminator, or 0x80 and above) always stops. Non-zero bytes of the result
// stop the scan.
__attribute__((target("avx2"), always_inline)) inline __m256i fold_stops(__m256i x,
                                                                         __m256i y) noexcept {
    const __m256i case_bit = _mm256_set1_epi8(0x20);
    // (x | 0x20) - 'a' - 128 lies below -128 + 26 exactly for the letters.
    const __m256i shifted =
        _mm256_add_epi8(_mm256_or_si256(x, case_bit), _mm256_set1_epi8(static_cast<char>(31)));
    const __m256i letter = _mm256_cmpgt_epi8(_mm256_set1_epi8(-128 + 26), shifted);
    const __m256i apart =
        _mm256_andnot_si256(_mm256_and_si256(letter, case_bit), _mm256_xor_si256(x, y));
    // x - 1, saturated, is negative exactly for x <= 0; a blend on that sign
    // marks those bytes in one operation (a compare would take two: the
    // compiler rewrites x < 1 as min(x, 0) == x).
    const __m256i below_one = _mm256_subs_epi8(x, _mm256_set1_epi8(1));
    return _mm256_blendv_epi8(apart, below_one, below_one);
}

// Index of the first byte of a lane that fold_stops marked, or 32.
__attribute__((target("avx2"), always_inline)) inline long first_stop(__m256i stops) noexcept {
    const uint32_t bad = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(stops, _mm256_setzero_si256())));
    return bad != 0 ? __builtin_ctz(bad) : 32;
}

__attribute__((target("avx2"), no_sanitize("address"))) inline __m256i
load32(const unsigned char *p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The case-blind scan of skip_equal_ascii on 32-byte lanes, written with the
// processor's own operations: the generic lanes cannot test a whole register
// for zero in one instruction.
__attribute__((target("avx2"))) long
skip_equal_ascii_avx2(const unsigned char *a, const unsigned char *b, long limit) noexcept {
    long done = 0;
    // One lane at the start, then on from where a is aligned to a lane: the
    // loads of a then never straddle two cache lines (a few bytes are looked
    // at twice, which cannot change a result).
    if (limit >= 64 && page_room(a, b, limit) >= 32) {
        const long first = first_stop(fold_stops(load32(a), load32(b)));
        if (first < 32) return first;
        done = 32 - static_cast<long>(reinterpret_cast<uintptr_t>(a) & 31u);
    }
    while (limit - done >= 32) {
        const unsigned char *pa = a + done, *pb = b + done;
        const long room = page_room(pa, pb, limit - done);
        long run = 0;
        while (room - run >= 64) {
            const __m256i stops =
                _mm256_or_si256(fold_stops(load32(pa + run), load32(pb + run)),
                                fold_stops(load32(pa + run + 32), load32(pb + run + 32)));
            if (!_mm256_testz_si256(stops, stops)) break;
            run += 64;
        }
        if (run > 0) {
            done += run;
            continue;
        }
        if (room >= 32) {
            const long first = first_stop(fold_stops(load32(pa), load32(pb)));
            if (first < 32) return done + first;
            done += 32;
        } else {
            // Near a page end: half a lane while 16 bytes remain, so that
            // no more than 15 go one by one.
            long i = 0;
            if (room >= 16) {
                i = lane_first_bad<lane16, true>(pa, pb);
                if (i < 16) return done + i;
            }
            for (; i < room; ++i)
                if (stop_byte<true>(pa[i], pb[i])) return done + i;
            done += room;
        }
    }
    return done;
}
__attribute__((target("avx2"))) long skip_identical_avx2(const unsigned char *a,
                                                         const unsigned char *b) noexcept {
    return skip_equal_ascii<lane32, false>(a, b, LONG_MAX);
}

bool have_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

long skip_equal_best(const unsigned char *a, const unsigned char *b, long limit) noexcept {
    static const bool avx2 = have_avx2();
    return avx2 ? skip_equal_ascii_avx2(a, b, limit) : skip_equal_ascii_base(a, b, limit);
}

long skip_identical_best(const unsigned char *a, const unsigned char *b) noexcept {
    static const bool avx2 = have_avx2();
    return avx2 ? skip_identical_avx2(a, b) : skip_identical_base(a, b);
}
#else
long skip_equal_best(const unsigned char *a, const unsigned char *b, long limit) noexcept {
    return skip_equal_ascii_base(a, b, limit);
}
long skip_identical_best(const unsigned char *a, const unsigned char *b) noexcept {
    return skip_identical_base(a, b);
}
#endif
#endif

} // namespace

namespace kvdus {

bool ascii_casecmp(const unsigned char *&a, const unsigned char *&b, long &n,
                   int &result) noexcept {
    for (;;) {
        long skipped = skip_equal_best(a, b, n < 0 ? LONG_MAX : n);
        a += skipped;
        b += skipped;
        if (n > 0) n -= skipped;
        if (n == 0) {
            result = 0;
            return true;
        }
        unsigned char ca = *a, cb = *b;
        if (ca >= 0x80 || cb >= 0x80) return false;
        unsigned char fa = fold_ascii(ca), fb = fold_ascii(cb);
        if (fa != fb) {
            result = fa < fb ? -1 : 1;
            return true;
        }
        if (ca == 0) {
            result = 0;
            return true;
        }
        ++a;
        ++b;
        if (n > 0) --n;
    }
}

long skip_identical(const unsigned char *a, const unsigned char *b) noexcept {
    return skip_identical_best(a, b);
}

} // namespace kvdus
