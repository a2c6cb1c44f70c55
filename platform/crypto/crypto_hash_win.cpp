// crypto_hash_win.cpp - MD4, MD5 and SHA-1 digests on BCrypt, incremental,
// keyed by the library's algorithm selectors; SHA-256 one-shot.
#include "crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>

namespace {

// BCrypt wants its provider opened once and kept; the handles live for the
// process.
BCRYPT_ALG_HANDLE provider(LPCWSTR algorithm) {
    // Returns nullptr when the provider cannot be opened; its callers turn that into CRYPTO_EALG.
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) return nullptr;
    return h;
}

// The first call opens all three providers at once, whatever the selector, through static
// initialization. A provider that failed to open stays nullptr for the process.
BCRYPT_ALG_HANDLE provider_of(uint32_t selector) {
    static const BCRYPT_ALG_HANDLE md4 = provider(BCRYPT_MD4_ALGORITHM);
    static const BCRYPT_ALG_HANDLE md5 = provider(BCRYPT_MD5_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha1 = provider(BCRYPT_SHA1_ALGORITHM);
    switch (selector) {
    case CRYPTO_MD4:
        return md4;
    case CRYPTO_MD5:
        return md5;
    case CRYPTO_SHA1:
        return sha1;
    default:
        return nullptr;
    }
}

// Only reached for known selectors: SHA-1 gives 20 bytes, while MD4 and MD5 give 16.
uint32_t digest_size(uint32_t selector) {
    return selector == CRYPTO_SHA1 ? 20 : 16;
}

bool known(uint32_t selector) {
    return selector == CRYPTO_MD4 || selector == CRYPTO_MD5 || selector == CRYPTO_SHA1;
}

// The context keeps the BCrypt hash handle in its state bytes.
BCRYPT_HASH_HANDLE handle_of(const crypto_hash_ctx *ctx) {
    // Copies the handle out of the first sizeof(handle) state bytes, the same way crypto_hash_init
    // stored it there.
    BCRYPT_HASH_HANDLE h;
    std::memcpy(&h, ctx->u.state, sizeof h);
    return h;
}

} // namespace

extern "C" int crypto_hash_init(crypto_hash_ctx *ctx, uint32_t selector) {
    if (ctx == nullptr) return CRYPTO_EARG;
    if (!known(selector)) return CRYPTO_EALG;
    BCRYPT_ALG_HANDLE alg = provider_of(selector);
    BCRYPT_HASH_HANDLE h = nullptr;
    // No hash-object buffer is passed, so BCrypt allocates one itself. The handle owns it until
    // BCryptDestroyHash runs in crypto_hash_final.
    if (alg == nullptr || !BCRYPT_SUCCESS(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0)))
        return CRYPTO_EALG;
    std::memcpy(ctx->u.state, &h, sizeof h);
    ctx->selector = selector;
    return 0;
}

extern "C" int crypto_hash_update(crypto_hash_ctx *ctx, const void *data, size_t length) {
    if (ctx == nullptr || (data == nullptr && length != 0)) return CRYPTO_EARG;
    // A wiped or never-initialised context has selector 0 and is refused here.
    if (!known(ctx->selector)) return CRYPTO_EALG;
    auto bytes = static_cast<PUCHAR>(const_cast<void *>(data));
    // BCrypt takes 32-bit lengths; a longer buffer goes in pieces.
    while (length != 0) {
        ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        if (!BCRYPT_SUCCESS(BCryptHashData(handle_of(ctx), bytes, piece, 0))) return CRYPTO_EARG;
        bytes += piece;
        length -= piece;
    }
    return 0;
}

extern "C" int crypto_hash_final(crypto_hash_ctx *ctx, crypto_digest *out) {
    if (ctx == nullptr || out == nullptr) return CRYPTO_EARG;
    if (!known(ctx->selector)) return CRYPTO_EALG;
    uint32_t size = digest_size(ctx->selector);
    BCRYPT_HASH_HANDLE h = handle_of(ctx);
    // The handle is destroyed and the context wiped whether or not finishing succeeded. A failed
    // final therefore still releases the handle, and the context needs a new init.
    NTSTATUS status = BCryptFinishHash(h, out->bytes, size, 0);
    BCryptDestroyHash(h);
    // The state has seen the password; a finished context must not keep it.
    crypto_wipe(ctx, sizeof *ctx);
    if (!BCRYPT_SUCCESS(status)) return CRYPTO_EALG;
    out->length = size;
    return 0;
}

extern "C" int crypto_sha256(const void *data, size_t length, uint8_t *out) {
    if (out == nullptr || (data == nullptr && length != 0)) return CRYPTO_EARG;
    // Unlike the incremental path, this hash handle lives only for the one call. The provider,
    // though, is opened once and kept for the process.
    static const BCRYPT_ALG_HANDLE sha256 = provider(BCRYPT_SHA256_ALGORITHM);
    BCRYPT_HASH_HANDLE h = nullptr;
    if (sha256 == nullptr ||
        !BCRYPT_SUCCESS(BCryptCreateHash(sha256, &h, nullptr, 0, nullptr, 0, 0)))
        return CRYPTO_EALG;
    auto bytes = static_cast<PUCHAR>(const_cast<void *>(data));
    bool ok = true;
    // A 2 GiB input is hashed in two 1 GiB pieces. A failed piece ends the loop and skips the
    // finish, and the handle is destroyed on every path after it was created.
    while (ok && length != 0) {
        ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
        ok = BCRYPT_SUCCESS(BCryptHashData(h, bytes, piece, 0));
        bytes += piece;
        length -= piece;
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(h, out, CRYPTO_SHA256_SIZE, 0));
    BCryptDestroyHash(h);
    return ok ? 0 : CRYPTO_EALG;
}
