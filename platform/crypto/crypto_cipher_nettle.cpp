// crypto_cipher_nettle.cpp - single-block DES on Nettle.
#include "crypto.h"

#include <nettle/des.h>

extern "C" int crypto_encrypt(uint32_t selector, const crypto_key *key, uint32_t flags,
                              const uint8_t *in, size_t in_length, uint8_t *out,
                              size_t *out_length) {
    if (selector != CRYPTO_DES_BLOCK) return CRYPTO_EALG;
    if (key == nullptr || key->bytes == nullptr || key->length != DES_KEY_SIZE || flags != 0 ||
        in == nullptr || in_length != DES_BLOCK_SIZE || out == nullptr)
        return CRYPTO_EARG;
    des_ctx ctx;
    // Weak keys are refused by Nettle's return value only; the schedule is
    // built regardless. The LAN Manager hash of a short password keys DES with
    // an all-zero half, which is such a weak key, so the return is not a
    // failure here.
    (void)des_set_key(&ctx, key->bytes);
    des_encrypt(&ctx, DES_BLOCK_SIZE, out, in);
    crypto_wipe(&ctx, sizeof ctx);
    if (out_length != nullptr) *out_length = DES_BLOCK_SIZE;
    return 0;
}
