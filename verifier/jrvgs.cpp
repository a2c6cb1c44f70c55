// jrvgs.cpp - SASL/MD5 and WebDAV digests of user ":" realm ":" password.
#include "jrvgs.h"

#include "crypto.h"

#include <cstring>

// A single byte with no terminator, always fed with length 1.
extern "C" const char jrvgsc[1] = {':'};

extern "C" int jrvgsaslmd5(const char *user, size_t user_length, const char *password,
                           size_t password_length, const char *realm, size_t realm_length,
                           jrv_verifier *v) noexcept {
    v->type = JRV_SASLMD5;
    crypto_hash_ctx ctx;
    crypto_digest d{};
    // Feeds user, ":", realm, ":" and password in that order, so realm comes before password even
    // though the parameters list them the other way.
    int status = crypto_hash_init(&ctx, JRV_ALG_MD5);
    if (status == 0) status = crypto_hash_update(&ctx, user, user_length);
    if (status == 0) status = crypto_hash_update(&ctx, jrvgsc, 1);
    if (status == 0) status = crypto_hash_update(&ctx, realm, realm_length);
    if (status == 0) status = crypto_hash_update(&ctx, jrvgsc, 1);
    if (status == 0) status = crypto_hash_update(&ctx, password, password_length);
    // On a failed step the context is wiped instead of finalized, and the record keeps its new
    // type without a new digest.
    if (status == 0)
        status = crypto_hash_final(&ctx, &d);
    else
        crypto_wipe(&ctx, sizeof ctx);
    if (status == 0) {
        v->body.digest.digest_length = d.length;
        std::memcpy(v->body.digest.digest, d.bytes, sizeof v->body.digest.digest);
    }
    return status;
}

extern "C" int jrvgsasldav(const char *user, size_t user_length, const char *password,
                           size_t password_length, const char *realm, size_t realm_length,
                           jrv_verifier *v) noexcept {
    // The SASL digest is reused and only relabelled, so the type is JRV_WEBDAV even when status is
    // non-zero.
    int status = jrvgsaslmd5(user, user_length, password, password_length, realm, realm_length, v);
    v->type = JRV_WEBDAV;
    return status;
}
