// crypto_hash_nettle.cpp - MD4, MD5 and SHA-1 digests on Nettle, incremental,
// keyed by the library's algorithm selectors; SHA-256 one-shot.
#include "crypto.h"

#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <new>

namespace {

// The Nettle contexts are built in place inside the caller's 256-byte state array, so each one
// must fit there. The digest buffer must also hold SHA-1's 20 bytes, the largest of the three
// incremental digests.
static_assert(sizeof(md4_ctx) <= sizeof(crypto_hash_ctx::u.state));
static_assert(sizeof(md5_ctx) <= sizeof(crypto_hash_ctx::u.state));
static_assert(sizeof(sha1_ctx) <= sizeof(crypto_hash_ctx::u.state));
static_assert(SHA1_DIGEST_SIZE <= sizeof(crypto_digest::bytes));
// crypto_sha256 writes CRYPTO_SHA256_SIZE bytes, so it must equal the size Nettle's sha256_digest
// produces.
static_assert(SHA256_DIGEST_SIZE == CRYPTO_SHA256_SIZE);

// Reaches the object that crypto_hash_init built with placement new. std::launder is used because
// the pointer is made from the byte array and not taken from the new-expression.
template <typename T> T *state_of(crypto_hash_ctx *ctx) {
    return std::launder(reinterpret_cast<T *>(ctx->u.state));
}

} // namespace

// The context is constructed in the state bytes and then reset by the matching init call. Nothing
// in ctx is written for an unknown selector, and the selector is recorded only after setup
// succeeds.
extern "C" int crypto_hash_init(crypto_hash_ctx *ctx, uint32_t selector) {
    if (ctx == nullptr) return CRYPTO_EARG;
    switch (selector) {
    case CRYPTO_MD4:
        md4_init(new (ctx->u.state) md4_ctx);
        break;
    case CRYPTO_MD5:
        md5_init(new (ctx->u.state) md5_ctx);
        break;
    case CRYPTO_SHA1:
        sha1_init(new (ctx->u.state) sha1_ctx);
        break;
    default:
        return CRYPTO_EALG;
    }
    ctx->selector = selector;
    return 0;
}

extern "C" int crypto_hash_update(crypto_hash_ctx *ctx, const void *data, size_t length) {
    if (ctx == nullptr || (data == nullptr && length != 0)) return CRYPTO_EARG;
    // Zero bytes change no digest, but the selector is still checked. A context that was never
    // initialised, or was wiped by crypto_hash_final (selector 0), gets CRYPTO_EALG here.
    if (length == 0)
        return ctx->selector == CRYPTO_MD4 || ctx->selector == CRYPTO_MD5 ||
                       ctx->selector == CRYPTO_SHA1
                   ? 0
                   : CRYPTO_EALG;
    auto bytes = static_cast<const uint8_t *>(data);
    switch (ctx->selector) {
    case CRYPTO_MD4:
        md4_update(state_of<md4_ctx>(ctx), length, bytes);
        return 0;
    case CRYPTO_MD5:
        md5_update(state_of<md5_ctx>(ctx), length, bytes);
        return 0;
    case CRYPTO_SHA1:
        sha1_update(state_of<sha1_ctx>(ctx), length, bytes);
        return 0;
    default:
        return CRYPTO_EALG;
    }
}

// After the wipe the selector is 0, so the context must be initialised again before it can be used
// once more.
extern "C" int crypto_hash_final(crypto_hash_ctx *ctx, crypto_digest *out) {
    if (ctx == nullptr || out == nullptr) return CRYPTO_EARG;
    switch (ctx->selector) {
    case CRYPTO_MD4:
        md4_digest(state_of<md4_ctx>(ctx), MD4_DIGEST_SIZE, out->bytes);
        out->length = MD4_DIGEST_SIZE;
        break;
    case CRYPTO_MD5:
        md5_digest(state_of<md5_ctx>(ctx), MD5_DIGEST_SIZE, out->bytes);
        out->length = MD5_DIGEST_SIZE;
        break;
    case CRYPTO_SHA1:
        sha1_digest(state_of<sha1_ctx>(ctx), SHA1_DIGEST_SIZE, out->bytes);
        out->length = SHA1_DIGEST_SIZE;
        break;
    default:
        return CRYPTO_EALG;
    }
    // The state has seen the password; a finished context must not keep it.
    crypto_wipe(ctx, sizeof *ctx);
    return 0;
}

// Uses a stack context; a zero length hashes the empty message.
extern "C" int crypto_sha256(const void *data, size_t length, uint8_t *out) {
    if (out == nullptr || (data == nullptr && length != 0)) return CRYPTO_EARG;
    sha256_ctx ctx;
    sha256_init(&ctx);
    if (length != 0) sha256_update(&ctx, length, static_cast<const uint8_t *>(data));
    sha256_digest(&ctx, CRYPTO_SHA256_SIZE, out);
    return 0;
}
