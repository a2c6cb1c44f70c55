// crypto_hash.cpp - the one-shot digest over the incremental one of the back end.
#include "crypto.h"

extern "C" int crypto_hash(crypto_digest *out, uint32_t selector, const void *data, size_t length) {
    if (out == nullptr) return CRYPTO_EARG;
    crypto_hash_ctx ctx;
    int status = crypto_hash_init(&ctx, selector);
    if (status == 0) status = crypto_hash_update(&ctx, data, length);
    if (status == 0) return crypto_hash_final(&ctx, out);
    crypto_wipe(&ctx, sizeof ctx);
    return status;
}
