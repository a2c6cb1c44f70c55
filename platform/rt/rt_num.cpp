// rt_num.cpp - the core runtime's number layer: exact rationals in lowest
// terms with a positive denominator, whose operations report overflow instead
// of rounding.
#include "rt.h"

#include <cstdint>

namespace {

constexpr int kOverflow = -1;
constexpr int kBadArgument = -2;

__int128 gcd128(__int128 a, __int128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        __int128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Reduces num/den and stores it when both parts fit 64 bits.
int store(rt_num *out, __int128 num, __int128 den) {
    if (den == 0) return kBadArgument;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    __int128 g = gcd128(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    if (num > INT64_MAX || num < INT64_MIN || den > INT64_MAX) return kOverflow;
    out->num = static_cast<int64_t>(num);
    out->den = static_cast<int64_t>(den);
    return 0;
}

} // namespace

extern "C" void rt_num_from_int(rt_num *out, int64_t value, int is_signed) {
    if (!out) return;
    // An unsigned 32-bit value that a caller widened with its sign comes back
    // to its unsigned meaning.
    if (!is_signed && value < 0) value = static_cast<int64_t>(static_cast<uint32_t>(value));
    out->num = value;
    out->den = 1;
}

extern "C" int rt_num_mul(rt_num *out, const rt_num *a, const rt_num *b) {
    if (!out || !a || !b || a->den == 0 || b->den == 0) return kBadArgument;
    return store(out, static_cast<__int128>(a->num) * b->num,
                 static_cast<__int128>(a->den) * b->den);
}

extern "C" int rt_num_div(rt_num *out, const rt_num *a, const rt_num *b) {
    if (!out || !a || !b || a->den == 0 || b->den == 0 || b->num == 0) return kBadArgument;
    return store(out, static_cast<__int128>(a->num) * b->den,
                 static_cast<__int128>(a->den) * b->num);
}

extern "C" int rt_num_to_int(const rt_num *n, int32_t *out) {
    if (!n || !out || n->den == 0) return kBadArgument;
    __int128 q = static_cast<__int128>(n->num) / n->den;
    if (q > INT32_MAX || q < INT32_MIN) return kOverflow;
    *out = static_cast<int32_t>(q);
    return 0;
}
