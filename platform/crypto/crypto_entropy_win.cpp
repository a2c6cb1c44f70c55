// crypto_entropy_win.cpp - the system's randomness and PBKDF2 through BCrypt.
#include "crypto_os.h"

#include <windows.h>

#include <bcrypt.h>

// BCryptGenRandom takes a 32-bit ULONG count, so a larger request is served in pieces of at most
// 0x40000000 bytes: 3 GiB is three calls. A failing piece returns false at once, and the bytes
// from earlier pieces stay in the buffer.
bool crypto_os_random(uint8_t *buf, size_t length) {
    while (length != 0) {
        ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buf, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        buf += piece;
        length -= piece;
    }
    return true;
}

bool crypto_os_pbkdf2_sha256(const uint8_t *password, size_t password_length, uint32_t iterations,
                             const uint8_t *salt, size_t salt_length, uint8_t *out,
                             size_t out_length) {
    // BCrypt takes ULONG lengths, so a length above 0xFFFFFFFF would be cut short by the casts
    // below. Such a call is refused instead.
    if (password_length > 0xFFFFFFFFu || salt_length > 0xFFFFFFFFu || out_length > 0xFFFFFFFFu)
        return false;
    // The HMAC-SHA256 provider is opened once, on the first call, by static initialization. If
    // that open fails, the handle stays nullptr for the rest of the process and every later call
    // returns false.
    static const BCRYPT_ALG_HANDLE hmac = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                        BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
        return h;
    }();
    if (hmac == nullptr) return false;
    // An empty password is a valid key; BCrypt wants a pointer all the same.
    UCHAR none = 0;
    return BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
        hmac, password_length != 0 ? const_cast<PUCHAR>(password) : &none,
        static_cast<ULONG>(password_length), salt_length != 0 ? const_cast<PUCHAR>(salt) : &none,
        static_cast<ULONG>(salt_length), iterations, out, static_cast<ULONG>(out_length), 0));
}
