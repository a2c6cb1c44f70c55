// jrvgh.cpp - plain and salted digest verifiers and their value texts.
#include "jrvgh.h"

#include "crypto.h"
#include "jrvb64.h"

#include <cstring>

namespace {

constexpr size_t salted_format_max = 46; // digest + salt bytes when formatting
constexpr size_t salted_parse_max = 90;  // characters when parsing
constexpr size_t salted_row_min = 46;    // the row length callers have always been given

size_t encoded_size(size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// Decodes the base64 of a stored value into out and returns the byte count,
// or 0 unless the text is exactly what the encoder writes for those bytes.
// The decoder alone skips blanks, line feeds and any other byte, takes
// needless "=" and ignores the unused low bits of the last character, so
// "{SSHA}<value>  \n!!" or "...uaa==" for "...uaQ==" would read as a value.
// Every text other tools write is canonical. out holds 3 bytes for every 4
// characters and at least 48 bytes; length is at most 92.
size_t canonical_decode(const char *value, size_t length, uint8_t *out) {
    if (length == 0 || length % 4 != 0 || length > 92) return 0;
    size_t count = jrvb64d(value, length, out);
    char again[92];
    if (count == 0 || jrvb64e(out, count, again) != length ||
        std::memcmp(again, value, length) != 0)
        return 0;
    return count;
}

void store_digest(jrv_verifier *v, const crypto_digest &d) {
    v->body.digest.digest_length = d.length;
    std::memcpy(v->body.digest.digest, d.bytes, sizeof v->body.digest.digest);
}

} // namespace

extern "C" int jrvghash(const char *password, size_t length, uint32_t selector,
                        jrv_verifier *v) noexcept {
    uint32_t type;
    switch (selector) {
    case JRV_ALG_MD5:
        type = JRV_MD5;
        break;
    case JRV_ALG_SHA1:
        type = JRV_SHA;
        break;
    case JRV_ALG_MD4:
        type = JRV_MD4;
        break;
    default:
        return JRV_EUNSUPPORTED;
    }
    v->type = type;
    crypto_digest d{};
    int status = crypto_hash(&d, selector, password, length);
    if (status == 0) store_digest(v, d);
    return status;
}

extern "C" int jrvghashs(const char *password, size_t length, const uint8_t *salt,
                         size_t salt_length, uint32_t selector, jrv_verifier *v) noexcept {
    // Without a salt the text would be the plain digest, which the salted
    // parser (and every other reader of salted values) refuses.
    if (salt_length == 0 || salt_length > JRV_SALT_MAX) return JRV_EUNSUPPORTED;
    uint32_t type;
    switch (selector) {
    case JRV_ALG_MD5:
        type = JRV_SMD5;
        break;
    case JRV_ALG_SHA1:
        type = JRV_SSHA;
        break;
    case JRV_ALG_MD4:
        type = JRV_SMD4;
        break;
    default:
        return JRV_EUNSUPPORTED;
    }
    v->type = type;
    std::memcpy(v->body.digest.salt, salt, salt_length);
    v->body.digest.salt_length = static_cast<uint32_t>(salt_length);
    crypto_hash_ctx ctx;
    crypto_digest d{};
    int status = crypto_hash_init(&ctx, selector);
    if (status == 0) status = crypto_hash_update(&ctx, password, length);
    if (status == 0) status = crypto_hash_update(&ctx, salt, salt_length);
    if (status == 0)
        status = crypto_hash_final(&ctx, &d);
    else
        crypto_wipe(&ctx, sizeof ctx);
    if (status == 0) store_digest(v, d);
    return status;
}

extern "C" size_t jrvghashl(uint32_t) noexcept {
    return 30;
}

extern "C" int jrvghashf(const jrv_verifier *v, char *out, size_t *length) noexcept {
    size_t n = v->body.digest.digest_length;
    if (n > JRV_DIGEST_MAX) return JRV_EUNSUPPORTED;
    if (*length < encoded_size(n)) return JRV_ESPACE;
    *length = jrvb64e(v->body.digest.digest, n, out);
    return 0;
}

extern "C" int jrvghashp(const char *value, size_t length, jrv_verifier *v) noexcept {
    size_t digest_size, base64_size;
    switch (v->type) {
    case JRV_MD5:
    case JRV_MD4:
    case JRV_SASLMD5:
    case JRV_WEBDAV:
        digest_size = 16;
        base64_size = 24;
        break;
    case JRV_SHA:
        digest_size = 20;
        base64_size = 28;
        break;
    default:
        return JRV_EUNSUPPORTED;
    }
    size_t count;
    if (length == 2 * digest_size) {
        count = crypto_hex_to_bytes(value, length, v->body.digest.digest);
    } else if (length == base64_size) {
        // 28 characters without padding decode to 21 bytes, one more than
        // the digest holder has room for.
        uint8_t scratch[48];
        count = canonical_decode(value, length, scratch);
        std::memcpy(v->body.digest.digest, scratch,
                    count < JRV_DIGEST_MAX ? count : JRV_DIGEST_MAX);
    } else {
        return JRV_EUNSUPPORTED;
    }
    v->body.digest.digest_length = static_cast<uint32_t>(count);
    return count == digest_size ? 0 : JRV_EUNSUPPORTED;
}

extern "C" size_t jrvghashsl(uint32_t type) noexcept {
    // Room for the longest salt the parser accepts: a 20-byte digest with 16
    // salt bytes makes 48 characters.
    size_t digest = type == JRV_SSHA ? 20 : 16;
    size_t longest = encoded_size(digest + JRV_SALT_MAX);
    return longest > salted_row_min ? longest : salted_row_min;
}

extern "C" int jrvghashsf(const jrv_verifier *v, char *out, size_t *length) noexcept {
    size_t dn = v->body.digest.digest_length;
    size_t sn = v->body.digest.salt_length;
    if (dn + sn > salted_format_max) return JRV_ETOOLONG;
    if (dn > JRV_DIGEST_MAX || sn > JRV_SALT_MAX) return JRV_EUNSUPPORTED;
    if (*length < encoded_size(dn + sn)) return JRV_ESPACE;
    uint8_t scratch[48];
    std::memcpy(scratch, v->body.digest.digest, dn);
    std::memcpy(scratch + dn, v->body.digest.salt, sn);
    *length = jrvb64e(scratch, dn + sn, out);
    return 0;
}

extern "C" int jrvghashsp(const char *value, size_t length, jrv_verifier *v) noexcept {
    if (length > salted_parse_max) return JRV_ETOOLONG;
    size_t digest_size;
    switch (v->type) {
    case JRV_SMD4:
    case JRV_SMD5:
        digest_size = 16;
        break;
    case JRV_SSHA:
        digest_size = 20;
        break;
    default:
        return JRV_EUNSUPPORTED;
    }
    uint8_t scratch[128];
    size_t count = canonical_decode(value, length, scratch);
    if (count == 0) return JRV_EUNSUPPORTED;
    if (count < digest_size) return JRV_ESPACE;
    v->body.digest.digest_length = static_cast<uint32_t>(digest_size);
    std::memcpy(v->body.digest.digest, scratch, digest_size);
    if (count == digest_size) return JRV_EUNSUPPORTED;
    size_t salt = count - digest_size;
    if (salt > JRV_SALT_MAX) return JRV_EUNSUPPORTED;
    v->body.digest.salt_length = static_cast<uint32_t>(salt);
    std::memcpy(v->body.digest.salt, scratch + digest_size, salt);
    return 0;
}
