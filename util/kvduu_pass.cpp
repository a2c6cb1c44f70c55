// kvduu_pass.cpp - the password hashing front end: clear text to a stored
// verifier text by type name, the scheme of a stored password value, and the
// salt of a stored salted digest.
#include "kvduu.h"

#include "crypto.h"
#include "jrv.h"
#include "jrvgc.h"
#include "jrvgh.h"
#include "jrvgs.h"
#include "jrvgw.h"
#include "kvdu_internal.h"
#include "kvdum.h"
#include "kvdus.h"

#include <cstring>

namespace {

constexpr int32_t min_output = 50;
constexpr int status_ok = 0;
constexpr int status_badarg = 3;

enum class Builder { md4, md5, sha, crypt, nt, lm, webdav, saslmd5 };

struct TypeRow {
    const char *name;
    Builder builder;
};

// Matched in this order, letter case ignored; the first match decides.
const TypeRow type_rows[] = {
    {"MD4", Builder::md4},           {"MD5", Builder::md5},          {"SHA", Builder::sha},
    {"CRYPT", Builder::crypt},       {"ZRVNNT", Builder::nt},        {"ZRVNLM", Builder::lm},
    {"ZRVNWEBDAV", Builder::webdav}, {"SASL/MD5", Builder::saslmd5},
};

size_t length_of(kvductx *ctx, const char *s) {
    return s == nullptr ? 0 : static_cast<size_t>(kvdusslStrlen(ctx, s));
}

int build_nt(kvductx *ctx, const char *password, size_t length, jrv_verifier *v) {
    // A request for 0 bytes (empty password) gets no block from the memory
    // wrappers, and is reported like any other failed allocation.
    auto wide = static_cast<uint8_t *>(kvdummMalloc(ctx, 2 * length));
    if (wide == nullptr) return KVDUU_ENOMEM;
    size_t n = jrvgntvc(password, length, wide);
    int status = jrvgntv(wide, n, v);
    crypto_wipe(wide, n);
    kvdumfFree(ctx, wide);
    return status;
}

} // namespace

extern "C" int kvduuesEncryptString(kvductx *ctx, const char *type, const char *salt,
                                    const char *realm, const char *user, const char *password,
                                    char *out, int32_t *out_length) {
    if (out_length == nullptr) return status_badarg;
    if (out == nullptr || *out_length < min_output) {
        *out_length = 0;
        return status_badarg;
    }
    ctx = kvdu::context(ctx);
    std::memset(out, 0, min_output);
    if (type == nullptr || password == nullptr) {
        *out_length = 0;
        return status_badarg;
    }
    jrv_verifier v{};
    size_t pw_length = length_of(ctx, password);

    const TypeRow *row = nullptr;
    for (const TypeRow &r : type_rows)
        if (kvdusicStrcasecmp(ctx, type, r.name) == 0) {
            row = &r;
            break;
        }
    if (row == nullptr) {
        // An empty text here would be stored as a password that the empty
        // password matches; refuse instead.
        *out_length = 0;
        return status_badarg;
    }

    int status;
    switch (row->builder) {
    case Builder::md4:
        status = jrvghash(password, pw_length, JRV_ALG_MD4, &v);
        break;
    case Builder::md5:
        status = jrvghash(password, pw_length, JRV_ALG_MD5, &v);
        break;
    case Builder::sha:
        status = jrvghash(password, pw_length, JRV_ALG_SHA1, &v);
        break;
    case Builder::crypt:
        status = jrvgcrypt(password, pw_length, salt, &v);
        break;
    case Builder::nt:
        status = build_nt(ctx, password, pw_length, &v);
        break;
    case Builder::lm:
        status = jrvglmv(password, pw_length, &v);
        break;
    case Builder::webdav:
    case Builder::saslmd5: {
        const char *u = user == nullptr ? "" : user;
        const char *r = realm == nullptr ? "" : realm;
        auto builder = row->builder == Builder::webdav ? jrvgsasldav : jrvgsaslmd5;
        status =
            builder(u, length_of(ctx, user), password, pw_length, r, length_of(ctx, realm), &v);
        break;
    }
    default:
        status = status_badarg;
        break;
    }
    if (status != 0) return status;

    size_t length = static_cast<size_t>(*out_length);
    status = jrvfmt(&v, out, &length);
    *out_length = static_cast<int32_t>(length);
    return status;
}

extern "C" int kvduupxParseUserPassword(kvductx *ctx, const char *value) {
    if (value == nullptr || !kvdusicIsEqual(ctx, value, '{')) return KVDUU_SCHEME_NONE;
    const char *close = kvdusstStrChr(ctx, value, '}');
    if (close == nullptr) return KVDUU_SCHEME_NONE;
    auto k = static_cast<size_t>(close - value) + 1;
    auto prefix = static_cast<char *>(kvdummMalloc(ctx, k + 1));
    if (prefix == nullptr) return KVDUU_ENOMEM;
    kvdussnStrncpy(ctx, prefix, value, static_cast<int32_t>(k));
    prefix[k] = '\0';

    static const struct {
        const char *prefix;
        int scheme;
    } schemes[] = {
        {"{MD4}", KVDUU_SCHEME_MD4},   {"{MD5}", KVDUU_SCHEME_MD5},
        {"{SHA}", KVDUU_SCHEME_SHA},   {"{CRYPT}", KVDUU_SCHEME_CRYPT},
        {"{SSHA}", KVDUU_SCHEME_SSHA}, {"{SMD5}", KVDUU_SCHEME_SMD5},
    };
    int result = KVDUU_SCHEME_NONE;
    bool matched = false;
    for (const auto &s : schemes)
        if (kvdusicStrcasecmp(ctx, prefix, s.prefix) == 0) {
            result = s.scheme;
            matched = true;
            break;
        }
    // Lower-case "x-" marks a site's own scheme; the library's own tags
    // begin with an upper-case X and are not among them.
    if (!matched && kvdusicIsEqual(ctx, prefix + 1, 'x') && kvdusicIsEqual(ctx, prefix + 2, '-'))
        result = KVDUU_SCHEME_EXT;
    kvdumfFree(ctx, prefix);
    return result;
}

extern "C" int kvduuSGetSaltFromHashValue(const char *text, int scheme, char *salt) {
    jrv_verifier v{};
    if (scheme == KVDUU_SCHEME_SSHA)
        v.type = JRV_SSHA;
    else if (scheme == KVDUU_SCHEME_SMD5)
        v.type = JRV_SMD5;
    else
        return status_ok;
    if (text == nullptr || salt == nullptr) return status_badarg;
    kvductx *ctx = kvduizgcGetContext();
    size_t length = static_cast<size_t>(kvdusslStrlen(ctx, text));
    if (jrvghashsp(text, length, &v) != 0) return KVDUU_EBADSALTED;
    // The salt is raw bytes; as text it ends at its first zero byte, and
    // never runs past the stored salt length.
    char copy[JRV_SALT_MAX + 1] = {};
    std::memcpy(copy, v.body.digest.salt, v.body.digest.salt_length);
    kvdusspStrcpy(ctx, salt, copy);
    return status_ok;
}
