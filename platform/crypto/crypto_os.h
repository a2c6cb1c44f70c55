// crypto_os.h - what the portable crypto code asks of the operating system's
// back end (crypto_*_nettle.cpp and crypto_*_posix.cpp on Linux,
// crypto_*_win.cpp on Windows).
#ifndef VDX_CRYPTO_OS_H
#define VDX_CRYPTO_OS_H

#include <stddef.h>
#include <stdint.h>

// Fills buf with the system's secret randomness; false when it cannot.
bool crypto_os_random(uint8_t *buf, size_t length);

// PBKDF2-HMAC-SHA256; false when the system refuses.
bool crypto_os_pbkdf2_sha256(const uint8_t *password, size_t password_length, uint32_t iterations,
                             const uint8_t *salt, size_t salt_length, uint8_t *out,
                             size_t out_length);

#endif
