// jrvb64.cpp - base64 encoder, decoder, line validator and size estimate.
#include "jrvb64.h"

#include <array>
#include <bit>
#include <cstring>

extern "C" const char jrvb64_enctable[66] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

namespace {

constexpr uint8_t invalid = 0xFF;

// Character to value, built from the encoding table so the two cannot drift.
constexpr std::array<uint8_t, 256> decode_table = [] {
    std::array<uint8_t, 256> t{};
    for (auto &x : t)
        x = invalid;
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; i++)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}();

// Twelve bits of input to their two characters at once, so a group of three
// bytes takes two lookups instead of four.
constexpr std::array<uint16_t, 4096> pair_table = [] {
    std::array<uint16_t, 4096> t{};
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 4096; i++) {
        // The first character in the lower byte: stored little-endian, it
        // comes first in memory.
        t[static_cast<size_t>(i)] =
            static_cast<uint16_t>(static_cast<unsigned char>(alphabet[i >> 6]) |
                                  static_cast<unsigned char>(alphabet[i & 63]) << 8);
    }
    return t;
}();

// Four characters in one store: fewer writes through a char pointer, which
// the compiler must assume may overwrite the input.
inline void put_group(char *out, uint32_t bits) {
    const uint32_t word = uint32_t{pair_table[bits >> 12]} | uint32_t{pair_table[bits & 0xFFF]}
                                                                 << 16;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, 4);
    } else {
        out[0] = static_cast<char>(word & 0xFF);
        out[1] = static_cast<char>(word >> 8 & 0xFF);
        out[2] = static_cast<char>(word >> 16 & 0xFF);
        out[3] = static_cast<char>(word >> 24);
    }
}

inline uint8_t value_of(char c) {
    return decode_table[static_cast<unsigned char>(c)];
}

} // namespace

extern "C" size_t jrvb64ecr(const uint8_t *in, size_t length, char *out,
                            size_t groups_per_line) noexcept {
    const char *t = jrvb64_enctable;
    size_t n = 0;
    size_t line = 0;
    size_t line_max = 4 * groups_per_line;
    size_t i = 0;
    if (groups_per_line == 0) {
        for (; i + 3 <= length; i += 3, n += 4) {
            const uint32_t bits = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
            put_group(out + n, bits);
        }
    }
    for (; i + 3 <= length; i += 3) {
        uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out[n++] = t[b0 >> 2];
        out[n++] = t[((b0 & 3) << 4) | (b1 >> 4)];
        out[n++] = t[((b1 & 15) << 2) | (b2 >> 6)];
        out[n++] = t[b2 & 63];
        if (groups_per_line > 0) {
            line += 4;
            if (line >= line_max) {
                out[n++] = '\n';
                line = 0;
            }
        }
    }
    if (length - i == 1) {
        uint8_t b0 = in[i];
        out[n++] = t[b0 >> 2];
        out[n++] = t[(b0 & 3) << 4];
        out[n++] = '=';
        out[n++] = '=';
    } else if (length - i == 2) {
        uint8_t b0 = in[i], b1 = in[i + 1];
        out[n++] = t[b0 >> 2];
        out[n++] = t[((b0 & 3) << 4) | (b1 >> 4)];
        out[n++] = t[(b1 & 15) << 2];
        out[n++] = '=';
    }
    return n;
}

extern "C" size_t jrvb64e(const uint8_t *in, size_t length, char *out) noexcept {
    return jrvb64ecr(in, length, out, 0);
}

extern "C" size_t jrvb64en(const uint8_t *in, size_t length, char *out) noexcept {
    size_t n = jrvb64ecr(in, length, out, 16);
    if (length % 3 != 0) {
        out[n++] = '\n';
        out[n++] = '\n';
    }
    return n;
}

extern "C" int jrvb64_getval(char c, uint8_t *value) noexcept {
    uint8_t v = value_of(c);
    if (v == invalid) {
        *value = 0;
        return -1;
    }
    *value = v;
    return 0;
}

extern "C" size_t jrvb64d(const char *text, size_t length, uint8_t *out) noexcept {
    size_t pos = 0;
    size_t n = 0;
    // Skipped characters and consumed groups both shrink what remains, so the
    // remaining count is always length - pos.
    while (length - pos >= 4) {
        // The common case first: four alphabet characters make three bytes.
        // '=' and skipped characters both fail the check and take the slow
        // path below, which decides them exactly as before.
        const uint8_t v0 = value_of(text[pos]), v1 = value_of(text[pos + 1]),
                      v2 = value_of(text[pos + 2]), v3 = value_of(text[pos + 3]);
        if (((v0 | v1 | v2 | v3) & 0x80) == 0) {
            const uint32_t bits = uint32_t{v0} << 18 | uint32_t{v1} << 12 | uint32_t{v2} << 6 | v3;
            out[n] = static_cast<uint8_t>(bits >> 16);
            out[n + 1] = static_cast<uint8_t>(bits >> 8);
            out[n + 2] = static_cast<uint8_t>(bits);
            n += 3;
            pos += 4;
            continue;
        }
        if (text[pos + 3] == '=') {
            uint8_t x0 = value_of(text[pos]), x1 = value_of(text[pos + 1]);
            if (x0 == invalid || x1 == invalid) return 0;
            if (text[pos + 2] == '=') {
                out[n++] = static_cast<uint8_t>(x0 << 2 | x1 >> 4);
                return n;
            }
            uint8_t x2 = value_of(text[pos + 2]);
            if (x2 == invalid) return 0;
            out[n++] = static_cast<uint8_t>(x0 << 2 | x1 >> 4);
            out[n++] = static_cast<uint8_t>(x1 << 4 | x2 >> 2);
            return n;
        }
        uint8_t x[4];
        int got = 0;
        while (got < 4) {
            // A group cut short by skipped characters ends the text: its
            // values never make up three bytes.
            if (pos == length) return n;
            uint8_t v = value_of(text[pos++]);
            if (v != invalid) x[got++] = v;
        }
        out[n++] = static_cast<uint8_t>(x[0] << 2 | x[1] >> 4);
        out[n++] = static_cast<uint8_t>(x[1] << 4 | x[2] >> 2);
        out[n++] = static_cast<uint8_t>(x[2] << 6 | x[3]);
    }
    // One to three characters without a final padded group carry no whole
    // byte that the encoder could have written; they are ignored.
    return n;
}

extern "C" size_t jrvb64scn(const char *text, size_t length) noexcept {
    size_t pos = 0;
    size_t line = 0;
    while (length - pos >= 4) {
        if (text[pos] == '\n') {
            pos++;
            line = 0;
            continue;
        }
        for (int k = 0; k < 4; k++, pos++) {
            char c = text[pos];
            if (value_of(c) == invalid && !(c == '=' && length - pos <= 3)) return pos;
            if (++line > 76) return pos;
        }
    }
    return pos == length ? 0 : length - 1;
}

extern "C" size_t jrvb64gol(size_t length, int mode) noexcept {
    if (mode == 1) return length / 3 + length + length / 64 + 4;
    if (mode == 2) return 3 * length / 4;
    return 0;
}
