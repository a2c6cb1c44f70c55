// crypto_pbkdf2_nettle.cpp - PBKDF2-HMAC-SHA256 on Nettle.
#include "crypto_os.h"

#include <nettle/pbkdf2.h>

bool crypto_os_pbkdf2_sha256(const uint8_t *password, size_t password_length, uint32_t iterations,
                             const uint8_t *salt, size_t salt_length, uint8_t *out,
                             size_t out_length) {
    // This back end gives no failure status, so every call reports success.
    pbkdf2_hmac_sha256(password_length, password, iterations, salt_length, salt, out_length, out);
    return true;
}
