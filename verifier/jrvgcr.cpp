// jrvgcr.cpp - bit-level DES for the crypt verifier: the FIPS 46-3 tables,
// bit copies, and key schedule and encryption both as plain bit-by-bit
// reference code and as table-driven code derived from the same tables at
// compile time, which is what crypt runs.
#include "jrvgc.h"
#include "jrvgcr_internal.h"

#include <array>
#include <cstring>

// clang-format off
extern "C" constexpr uint8_t jrvgcrkp[56] = {
    56, 48, 40, 32, 24, 16, 8,
    0, 57, 49, 41, 33, 25, 17,
    9, 1, 58, 50, 42, 34, 26,
    18, 10, 2, 59, 51, 43, 35,
    62, 54, 46, 38, 30, 22, 14,
    6, 61, 53, 45, 37, 29, 21,
    13, 5, 60, 52, 44, 36, 28,
    20, 12, 4, 27, 19, 11, 3,
};

extern "C" constexpr uint8_t jrvgcrrt[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Second-half entries are raised by 4: that half starts at bit 32 of the
// two-word key register.
extern "C" constexpr uint8_t jrvgcrcp[48] = {
    13, 16, 10, 23, 0, 4,
    2, 27, 14, 5, 20, 9,
    22, 18, 11, 3, 25, 7,
    15, 6, 26, 19, 12, 1,
    44, 55, 34, 40, 50, 58,
    33, 43, 54, 48, 36, 51,
    47, 52, 42, 59, 37, 56,
    49, 45, 53, 39, 32, 35,
};

extern "C" constexpr uint8_t jrvgcrpbx[32] = {
    15, 6, 19, 20, 28, 11, 27, 16,
    0, 14, 22, 25, 4, 17, 30, 9,
    1, 7, 23, 13, 31, 26, 2, 8,
    18, 12, 29, 5, 21, 10, 3, 24,
};

extern "C" constexpr uint8_t jrvgcrsbx[512] = {
    14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
    0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
    4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
    15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13,

    15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
    3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
    0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
    13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9,

    10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
    13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
    13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
    1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12,

    7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
    13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
    10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
    3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14,

    2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
    14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
    4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
    11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3,

    12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
    10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
    9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
    4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13,

    4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
    13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
    1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
    6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12,

    13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
    1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
    7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
    2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11,
};

extern "C" constexpr uint8_t jrvgcrip[64] = {
    57, 49, 41, 33, 25, 17, 9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7,
    56, 48, 40, 32, 24, 16, 8, 0,
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
};

extern "C" constexpr uint8_t jrvgcrfp[64] = {
    39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41, 9, 49, 17, 57, 25,
    32, 0, 40, 8, 48, 16, 56, 24,
};

extern "C" constexpr uint8_t jrvgcrbt1[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

extern "C" constexpr uint32_t jrvgcrbt4[32] = {
    0x80000000, 0x40000000, 0x20000000, 0x10000000, 0x08000000, 0x04000000, 0x02000000, 0x01000000,
    0x00800000, 0x00400000, 0x00200000, 0x00100000, 0x00080000, 0x00040000, 0x00020000, 0x00010000,
    0x00008000, 0x00004000, 0x00002000, 0x00001000, 0x00000800, 0x00000400, 0x00000200, 0x00000100,
    0x00000080, 0x00000040, 0x00000020, 0x00000010, 0x00000008, 0x00000004, 0x00000002, 0x00000001,
};
// clang-format on

namespace {

// E of FIPS 46-3, 0-based: group s selects R bits 4s - 1 to 4s + 4, wrapping.
constexpr uint8_t standard_e(unsigned j) {
    return static_cast<uint8_t>((4 * (j / 6) + j % 6 + 31) % 32);
}

// IP and FP as sixteen nibble-indexed tables: the 64-bit result (bit 0 most
// significant) is the OR over the input nibbles' entries. Nibbles rather than
// bytes keep both tables at 2 KB, inside the first-level cache with the
// S-box tables.
using NibbleTables = std::array<std::array<uint64_t, 16>, 16>;

constexpr NibbleTables permutation_tables(const uint8_t (&perm)[64]) {
    NibbleTables t{};
    for (unsigned i = 0; i < 64; i++) {
        unsigned src = perm[i];
        for (unsigned v = 0; v < 16; v++)
            if (v & (8u >> (src % 4))) t[src / 4][v] |= uint64_t{1} << (63 - i);
    }
    return t;
}

constexpr NibbleTables ip_tables = permutation_tables(jrvgcrip);
constexpr NibbleTables fp_tables = permutation_tables(jrvgcrfp);

// S-box s and then P, indexed by the box's six input bits as they stand
// (first bit most significant).
constexpr std::array<std::array<uint32_t, 64>, 8> sp_tables = [] {
    std::array<std::array<uint32_t, 64>, 8> t{};
    for (unsigned s = 0; s < 8; s++)
        for (unsigned x = 0; x < 64; x++) {
            unsigned row = ((x >> 4) & 2) | (x & 1);
            unsigned col = (x >> 1) & 15;
            uint32_t sv = uint32_t{jrvgcrsbx[64 * s + 16 * row + col]} << (28 - 4 * s);
            uint32_t out = 0;
            for (unsigned i = 0; i < 32; i++)
                if (sv & jrvgcrbt4[jrvgcrpbx[i]]) out |= jrvgcrbt4[i];
            t[s][x] = out;
        }
    return t;
}();

// PC-1 by key byte, indexed by the byte's seven key bits (its low bit is
// parity): the two 28-bit halves in the top of each word.
struct Halves {
    uint32_t c, d;
};
constexpr std::array<std::array<Halves, 128>, 8> pc1_tables = [] {
    std::array<std::array<Halves, 128>, 8> t{};
    for (unsigned i = 0; i < 56; i++) {
        unsigned src = jrvgcrkp[i];
        for (unsigned v = 0; v < 128; v++)
            if ((v << 1) & jrvgcrbt1[src % 8]) {
                if (i < 28)
                    t[src / 8][v].c |= jrvgcrbt4[i];
                else
                    t[src / 8][v].d |= jrvgcrbt4[i - 28];
            }
    }
    return t;
}();

// PC-2 by 7-bit chunk of the key register (chunks 0-3 from the first word,
// 4-7 from the second): the 48 subkey bits at the bottom of a 64-bit word.
constexpr std::array<std::array<uint64_t, 128>, 8> pc2_tables = [] {
    std::array<std::array<uint64_t, 128>, 8> t{};
    for (unsigned j = 0; j < 48; j++) {
        unsigned src = jrvgcrcp[j];
        unsigned word = src / 32, bit = src % 32;
        if (bit >= 28) continue;
        unsigned chunk = 4 * word + bit / 7;
        unsigned pos = bit % 7; // 0 = most significant of the chunk
        for (unsigned v = 0; v < 128; v++)
            if (v & (64u >> pos)) t[chunk][v] |= uint64_t{1} << (47 - j);
    }
    return t;
}();

constexpr uint32_t rotate28(uint32_t w, unsigned n) {
    return ((w << n) | (w >> (28 - n))) & 0xFFFFFFF0u;
}

inline uint64_t permute64(const NibbleTables &t, uint64_t x) {
    uint64_t r = 0;
    for (unsigned p = 0; p < 16; p++)
        r |= t[p][(x >> (60 - 4 * p)) & 15];
    return r;
}

// The expansion tables crypt builds are E with entries j and j + 24
// exchanged for some j below 12. Those run the fast rounds with a 24-bit
// exchange mask; any other table takes the reference path.
bool salt_mask_of(const uint8_t *e, uint32_t *mask) {
    uint32_t m = 0;
    for (unsigned j = 0; j < 48; j++) {
        if (e[j] == standard_e(j)) continue;
        unsigned lo = j % 24;
        if (lo >= 12 || e[lo] != standard_e(lo + 24) || e[lo + 24] != standard_e(lo)) return false;
        m |= uint32_t{1} << (23 - lo);
    }
    *mask = m;
    return true;
}

// crypt encrypts 25 times in a row with one expansion table; reading the
// table once per password rather than once per encryption.
bool cached_salt_mask_of(const uint8_t *e, uint32_t *mask) {
    thread_local uint8_t last[48];
    thread_local uint32_t last_mask;
    thread_local bool have;
    if (have && std::memcmp(last, e, 48) == 0) {
        *mask = last_mask;
        return true;
    }
    if (!salt_mask_of(e, mask)) return false;
    std::memcpy(last, e, 48);
    last_mask = *mask;
    have = true;
    return true;
}

// The subkeys as two 24-bit words per round, kept for the schedule last
// seen: crypt encrypts 25 times with one schedule.
const uint32_t (*packed_schedule(const jrvgcr_schedule ks))[2] {
    thread_local jrvgcr_schedule last;
    thread_local uint32_t words[16][2];
    thread_local bool have;
    if (!have || std::memcmp(last, ks, sizeof last) != 0) {
        for (unsigned round = 0; round < 16; round++) {
            const uint8_t *k = ks[round];
            words[round][0] = uint32_t{k[0]} << 16 | uint32_t{k[1]} << 8 | k[2];
            words[round][1] = uint32_t{k[3]} << 16 | uint32_t{k[4]} << 8 | k[5];
        }
        std::memcpy(last, ks, sizeof last);
        have = true;
    }
    return words;
}

} // namespace

extern "C" void jrvgcrsp11(uint8_t *dst, unsigned dbit, const uint8_t *src,
                           unsigned sbit) noexcept {
    if (src[sbit / 8] & jrvgcrbt1[sbit % 8])
        dst[dbit / 8] |= jrvgcrbt1[dbit % 8];
    else
        dst[dbit / 8] &= static_cast<uint8_t>(~jrvgcrbt1[dbit % 8]);
}

extern "C" void jrvgcrsp14(uint8_t *dst, unsigned dbit, const uint32_t *src,
                           unsigned sbit) noexcept {
    if (src[sbit / 32] & jrvgcrbt4[sbit % 32])
        dst[dbit / 8] |= jrvgcrbt1[dbit % 8];
    else
        dst[dbit / 8] &= static_cast<uint8_t>(~jrvgcrbt1[dbit % 8]);
}

extern "C" void jrvgcrsp41(uint32_t *dst, unsigned dbit, const uint8_t *src,
                           unsigned sbit) noexcept {
    if (src[sbit / 8] & jrvgcrbt1[sbit % 8])
        dst[dbit / 32] |= jrvgcrbt4[dbit % 32];
    else
        dst[dbit / 32] &= ~jrvgcrbt4[dbit % 32];
}

extern "C" void jrvgcrsp44(uint32_t *dst, unsigned dbit, const uint32_t *src,
                           unsigned sbit) noexcept {
    if (src[sbit / 32] & jrvgcrbt4[sbit % 32])
        dst[dbit / 32] |= jrvgcrbt4[dbit % 32];
    else
        dst[dbit / 32] &= ~jrvgcrbt4[dbit % 32];
}

extern "C" void jrvgcr14(uint32_t dst[2], const uint8_t src[8]) noexcept {
    for (unsigned w = 0; w < 2; w++)
        dst[w] = uint32_t{src[4 * w]} << 24 | uint32_t{src[4 * w + 1]} << 16 |
                 uint32_t{src[4 * w + 2]} << 8 | uint32_t{src[4 * w + 3]};
}

extern "C" void jrvgcr41(uint8_t dst[8], const uint32_t src[2]) noexcept {
    for (unsigned w = 0; w < 2; w++)
        for (unsigned b = 0; b < 4; b++)
            dst[4 * w + b] = static_cast<uint8_t>(src[w] >> (24 - 8 * b));
}

extern "C" void jrvgcr_standard_expansion(uint8_t expansion[48]) noexcept {
    for (unsigned j = 0; j < 48; j++)
        expansion[j] = standard_e(j);
}

extern "C" void jrvgcr_ref_ks(const uint8_t key[8], jrvgcr_schedule ks) noexcept {
    uint8_t selected[7] = {};
    for (unsigned i = 0; i < 56; i++)
        jrvgcrsp11(selected, i, key, jrvgcrkp[i]);
    uint32_t reg[2] = {};
    for (unsigned i = 0; i < 28; i++) {
        jrvgcrsp41(reg, i, selected, i);
        jrvgcrsp41(reg, 32 + i, selected, 28 + i);
    }
    for (unsigned r = 0; r < 16; r++) {
        reg[0] = rotate28(reg[0], jrvgcrrt[r]);
        reg[1] = rotate28(reg[1], jrvgcrrt[r]);
        for (unsigned j = 0; j < 48; j++)
            jrvgcrsp14(ks[r], j, reg, jrvgcrcp[j]);
    }
}

extern "C" void jrvgcrks(const uint8_t key[8], jrvgcr_schedule ks) noexcept {
    uint32_t c = 0, d = 0;
    for (unsigned p = 0; p < 8; p++) {
        const Halves &h = pc1_tables[p][key[p] >> 1];
        c |= h.c;
        d |= h.d;
    }
    for (unsigned r = 0; r < 16; r++) {
        c = rotate28(c, jrvgcrrt[r]);
        d = rotate28(d, jrvgcrrt[r]);
        uint64_t k = pc2_tables[0][c >> 25] | pc2_tables[1][(c >> 18) & 127] |
                     pc2_tables[2][(c >> 11) & 127] | pc2_tables[3][(c >> 4) & 127] |
                     pc2_tables[4][d >> 25] | pc2_tables[5][(d >> 18) & 127] |
                     pc2_tables[6][(d >> 11) & 127] | pc2_tables[7][(d >> 4) & 127];
        for (unsigned b = 0; b < 6; b++)
            ks[r][b] = static_cast<uint8_t>(k >> (40 - 8 * b));
    }
}

extern "C" void jrvgcr_ref_df(uint32_t block[2], const jrvgcr_schedule ks,
                              const uint8_t expansion[48]) noexcept {
    uint32_t lr[2] = {};
    for (unsigned i = 0; i < 64; i++)
        jrvgcrsp44(lr, i, block, jrvgcrip[i]);
    for (unsigned r = 0; r < 16; r++) {
        uint8_t e[6] = {};
        for (unsigned j = 0; j < 48; j++)
            jrvgcrsp14(e, j, &lr[1], expansion[j]);
        for (unsigned b = 0; b < 6; b++)
            e[b] ^= ks[r][b];
        uint32_t sv = 0;
        for (unsigned s = 0; s < 8; s++) {
            unsigned bits[6];
            for (unsigned k = 0; k < 6; k++)
                bits[k] = (e[(6 * s + k) / 8] & jrvgcrbt1[(6 * s + k) % 8]) != 0;
            unsigned row = 2 * bits[0] + bits[5];
            unsigned col = 8 * bits[1] + 4 * bits[2] + 2 * bits[3] + bits[4];
            unsigned val = jrvgcrsbx[64 * s + 16 * row + col];
            for (unsigned k = 0; k < 4; k++)
                if (val & (8u >> k)) sv |= jrvgcrbt4[4 * s + k];
        }
        uint32_t f = 0;
        for (unsigned i = 0; i < 32; i++)
            jrvgcrsp44(&f, i, &sv, jrvgcrpbx[i]);
        uint32_t next = lr[0] ^ f;
        lr[0] = lr[1];
        lr[1] = next;
    }
    uint32_t pre[2] = {lr[1], lr[0]};
    for (unsigned i = 0; i < 64; i++)
        jrvgcrsp44(block, i, pre, jrvgcrfp[i]);
}

extern "C" void jrvgcr_repeat_df(uint32_t block[2], const jrvgcr_schedule ks,
                                 const uint8_t expansion[48], unsigned count) noexcept {
    uint32_t mask;
    if (!cached_salt_mask_of(expansion, &mask)) {
        for (unsigned i = 0; i < count; i++)
            jrvgcr_ref_df(block, ks, expansion);
        return;
    }
    if (count == 0) return;
    uint64_t x = permute64(ip_tables, uint64_t{block[0]} << 32 | block[1]);
    uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
    const uint32_t(*kw)[2] = packed_schedule(ks);
    // FP undoes IP: between two encryptions in a row only the halves'
    // exchange is left of them.
    for (unsigned i = 0; i < count; i++) {
        for (unsigned round = 0; round < 16; round++) {
            // Rotating R right by one lines its bits up with the expansion's
            // groups: group s is then bits 4s to 4s + 5, the last one wrapping.
            uint32_t rr = (r >> 1) | (r << 31);
            uint32_t h0 = ((rr >> 26) & 63) << 18 | ((rr >> 22) & 63) << 12 |
                          ((rr >> 18) & 63) << 6 | ((rr >> 14) & 63);
            uint32_t h1 = ((rr >> 10) & 63) << 18 | ((rr >> 6) & 63) << 12 | ((rr >> 2) & 63) << 6 |
                          (((rr << 2) | (rr >> 30)) & 63);
            uint32_t t = (h0 ^ h1) & mask;
            h0 ^= t ^ kw[round][0];
            h1 ^= t ^ kw[round][1];
            uint32_t f = sp_tables[0][h0 >> 18] | sp_tables[1][(h0 >> 12) & 63] |
                         sp_tables[2][(h0 >> 6) & 63] | sp_tables[3][h0 & 63] |
                         sp_tables[4][h1 >> 18] | sp_tables[5][(h1 >> 12) & 63] |
                         sp_tables[6][(h1 >> 6) & 63] | sp_tables[7][h1 & 63];
            uint32_t next = l ^ f;
            l = r;
            r = next;
        }
        uint32_t swap = l;
        l = r;
        r = swap;
    }
    uint64_t y = permute64(fp_tables, uint64_t{l} << 32 | r);
    block[0] = static_cast<uint32_t>(y >> 32);
    block[1] = static_cast<uint32_t>(y);
}

extern "C" void jrvgcrdf(uint32_t block[2], const jrvgcr_schedule ks,
                         const uint8_t expansion[48]) noexcept {
    jrvgcr_repeat_df(block, ks, expansion, 1);
}

extern "C" void jrvgcrds(const jrvgcr_schedule ks, const uint8_t in[8], uint8_t out[8],
                         const uint8_t expansion[48]) noexcept {
    uint32_t block[2];
    jrvgcr14(block, in);
    jrvgcrdf(block, ks, expansion);
    jrvgcr41(out, block);
}
