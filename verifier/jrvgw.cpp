// jrvgw.cpp - NT and LAN Manager password hashes.
#include "jrvgw.h"

#include "crypto.h"
#include "rt.h"

#include <cstring>

namespace {

// The LAN Manager hash encrypts this published plaintext under each half.
const uint8_t lm_plaintext[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

} // namespace

// Zeroes the whole output, then puts each byte at an even offset: "ab" gives 61 00 62 00 and
// returns 4. out must hold 2 * length bytes.
extern "C" size_t jrvgntvc(const char *password, size_t length, uint8_t *out) noexcept {
    if (length != 0) std::memset(out, 0, 2 * length);
    for (size_t i = 0; i < length; i++)
        out[2 * i] = static_cast<uint8_t>(password[i]);
    return 2 * length;
}

extern "C" int jrvgntv(const uint8_t *wide, size_t length, jrv_verifier *v) noexcept {
    crypto_digest d{};
    int status = crypto_hash(&d, JRV_ALG_MD4, wide, length);
    // The 16 digest bytes become 32 hexadecimal characters in body.win, which is what jrvgwinl
    // reports.
    crypto_bytes_to_hex(d.bytes, 16, v->body.win);
    v->type = JRV_NTV;
    return status;
}

// Each output byte takes the leftover low bits of the previous input byte on top and the next
// input bits below: seven 0xFF bytes give eight 0xFE bytes.
extern "C" void jrvgwmkey(const uint8_t in[7], uint8_t out[8]) noexcept {
    out[0] = static_cast<uint8_t>(in[0] & 0xFE);
    out[1] = static_cast<uint8_t>(in[0] << 7 | ((in[1] >> 1) & 0x7E));
    out[2] = static_cast<uint8_t>(in[1] << 6 | ((in[2] >> 2) & 0x3E));
    out[3] = static_cast<uint8_t>(in[2] << 5 | ((in[3] >> 3) & 0x1E));
    out[4] = static_cast<uint8_t>(in[3] << 4 | ((in[4] >> 4) & 0x0E));
    out[5] = static_cast<uint8_t>(in[4] << 3 | ((in[5] >> 5) & 0x06));
    out[6] = static_cast<uint8_t>(in[5] << 2 | ((in[6] >> 6) & 0x02));
    out[7] = static_cast<uint8_t>(in[6] << 1);
}

extern "C" int jrvglmv(const char *password, size_t length, jrv_verifier *v) noexcept {
    // At most 14 bytes are upper-cased into a zero-filled field, so shorter passwords are padded
    // with zero bytes and an empty one gives all zeros.
    char field[14] = {};
    if (length != 0) rt_str_upper(field, password, length < 14 ? length : 14);
    uint8_t raw[14];
    std::memcpy(raw, field, sizeof raw);
    uint8_t keys[2][8];
    jrvgwmkey(raw, keys[0]);
    // The two 7-byte halves each become one 8-byte key.
    jrvgwmkey(raw + 7, keys[1]);
    uint8_t hash[16];
    int status = 0;
    for (int half = 0; half < 2; half++) {
        crypto_key key = {8, keys[half]};
        size_t out_length = 0;
        int s = crypto_encrypt(0x81001004u, &key, 0, lm_plaintext, sizeof lm_plaintext,
                               hash + 8 * half, &out_length);
        // Both halves are always encrypted; only the first non-zero status is kept.
        if (s != 0 && status == 0) status = s;
    }
    crypto_bytes_to_hex(hash, sizeof hash, v->body.win);
    v->type = JRV_LMV;
    crypto_wipe(field, sizeof field);
    crypto_wipe(raw, sizeof raw);
    crypto_wipe(keys, sizeof keys);
    crypto_wipe(hash, sizeof hash);
    return status;
}

extern "C" size_t jrvgwinl(uint32_t) noexcept {
    return 32;
}

extern "C" int jrvgwinf(const jrv_verifier *v, char *out, size_t *length) noexcept {
    if (v->type != JRV_NTV && v->type != JRV_LMV) return JRV_EUNSUPPORTED;
    if (*length < 32) return JRV_ESPACE;
    std::memcpy(out, v->body.win, 32);
    *length = 32;
    return 0;
}

extern "C" int jrvgwinp(const char *value, size_t length, jrv_verifier *v) noexcept {
    // Exactly 32 characters are copied as they are, with no check that they are hexadecimal
    // digits.
    if ((v->type != JRV_NTV && v->type != JRV_LMV) || length != 32) return JRV_EUNSUPPORTED;
    std::memcpy(v->body.win, value, 32);
    return 0;
}
