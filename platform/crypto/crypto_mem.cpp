// crypto_mem.cpp - hexadecimal conversion.
#include "crypto.h"

#include <cstring>

namespace {

// Maps one ASCII digit of either case to 0..15; any other byte maps to -1.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Reads two characters per output byte, and out needs room for length / 2 bytes. "A0f" gives the
// single byte 0xA0 and the odd last character is never read. "G012" gives zero bytes, because the
// first pair fails.
extern "C" size_t crypto_hex_to_bytes(const char *hex, size_t length, uint8_t *out) {
    if (hex == nullptr || out == nullptr) return 0;
    size_t n = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        int hi = hex_value(static_cast<unsigned char>(hex[i]));
        int lo = hex_value(static_cast<unsigned char>(hex[i + 1]));
        if (hi < 0 || lo < 0) break;
        out[n++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return n;
}

// The high nibble comes first: byte 0x3C is written as '3' then 'C', at positions 2*i and 2*i+1.
extern "C" void crypto_bytes_to_hex(const uint8_t *bytes, size_t length, char *out) {
    static const char digits[] = "0123456789ABCDEF";
    if (bytes == nullptr || out == nullptr) return;
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}
