// kvduu_pass.cpp - the password hashing front end: clear text to a stored
// verifier text by type name, a clear password checked against a stored
// verifier, the scheme of a stored password value, and the salt of a stored
// salted digest.
#include "kvduu.h"

#include "crypto.h"
#include "jrv.h"
#include "jrvgc.h"
#include "jrvgh.h"
#include "jrvgo.h"
#include "jrvgs.h"
#include "jrvgw.h"
#include "kvdu_internal.h"
#include "kvdum.h"
#include "kvdus.h"
#include "nls.h"

#include <cstring>

namespace {

constexpr int32_t min_output = 50;
constexpr int status_ok = 0;
constexpr int status_badarg = 3;
constexpr int status_mismatch = 1;

struct TypeRow {
    const char *name;
    uint32_t type;
};

// Matched in this order, letter case ignored; the first match decides.
const TypeRow type_rows[] = {
    {"MD4", JRV_MD4},    {"MD5", JRV_MD5},    {"SHA", JRV_SHA},           {"CRYPT", JRV_CRYPT},
    {"ZRVNNT", JRV_NTV}, {"ZRVNLM", JRV_LMV}, {"ZRVNWEBDAV", JRV_WEBDAV}, {"SASL/MD5", JRV_SASLMD5},
};

size_t length_of(kvductx *ctx, const char *s) {
    return s == nullptr ? 0 : static_cast<size_t>(kvdusslStrlen(ctx, s));
}

bool salted(uint32_t type) {
    return type == JRV_SSHA || type == JRV_SMD5 || type == JRV_SMD4;
}

// crypt(3) refuses any other salt character, and a missing second one would
// put the terminator inside the stored text.
bool crypt_salt_char(char c) {
    return (c >= '.' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Number of the UTF-16LE character set; the set's record lives as long as
// the process, so it is looked up once.
int utf16le_charset() {
    static const int id = [] {
        alignas(nls_env) unsigned char area[NLS_ENV_SIZE];
        nls_ctx unused{};
        const nls_env *env = nls_env_from_name(".UTF-16LE", -1, area, 2, &unused);
        return env == nullptr ? -1 : static_cast<int>(env->charset);
    }();
    return id;
}

// Whole code units, and every surrogate in a pair.
bool valid_utf16le(const char *text, size_t length) {
    if (length % 2 != 0) return false;
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    for (size_t i = 0; i < length; i += 2) {
        unsigned unit = p[i] | static_cast<unsigned>(p[i + 1]) << 8;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= length) return false;
            unsigned next = p[i + 2] | static_cast<unsigned>(p[i + 3]) << 8;
            if (next < 0xDC00 || next > 0xDFFF) return false;
            i += 2;
        }
    }
    return true;
}

// A stored NT hash is MD4 of the password in UTF-16LE, so the working-set
// text is converted, not widened byte by byte.
int build_nt(kvductx *ctx, const char *password, size_t length, jrv_verifier *v) {
    if (length == 0) {
        // The memory wrappers give no block for 0 bytes; the empty password
        // has a hash all the same.
        static const uint8_t none[1] = {0};
        return jrvgntv(none, 0, v);
    }
    int to = utf16le_charset();
    if (to < 0 || ctx == nullptr || ctx->nls_env == nullptr) return status_badarg;
    // Between equal sets the conversion is a plain copy that checks nothing;
    // a lone surrogate must not hash as if it were text.
    if (ctx->nls_env->charset == to && !valid_utf16le(password, length)) return status_badarg;
    // UTF-16 takes at most two bytes per byte of text in the usual sets; four
    // leave room for a set that maps one byte to a surrogate pair.
    size_t capacity = 4 * length;
    auto wide = static_cast<char *>(kvdummMalloc(ctx, capacity));
    if (wide == nullptr) return KVDUU_ENOMEM;
    // A call context of its own: the shared one's error word is for the
    // conversion wrappers of one thread at a time.
    nls_ctx local = ctx->nls_ctx;
    long n = nls_convert(wide, to, static_cast<long>(capacity), password, ctx->nls_env->charset,
                         static_cast<long>(length), &local);
    int status = local.error != 0 || n < 0
                     ? status_badarg
                     : jrvgntv(reinterpret_cast<const uint8_t *>(wide), static_cast<size_t>(n), v);
    crypto_wipe(wide, capacity);
    kvdumfFree(ctx, wide);
    return status;
}

// The inputs a verifier is built from besides the password: the salt
// (bytes of a salted digest or the database verifier, two crypt characters;
// null: a random one, for the database verifier none), and the realm and
// user name (null: empty).
struct Inputs {
    const char *salt;
    size_t salt_length;
    const char *realm;
    const char *user;
};

constexpr size_t random_salt_length = 8;

// Longer than any salted value the parser takes.
constexpr size_t stored_text_max = 128;

jrv_blob blob(const void *data, size_t length) {
    return jrv_blob{length == 0 ? "" : data, length};
}

// Salt bytes for a salted digest from the crypto library's generator, which
// mixes in the kernel's randomness.
int random_salt(uint8_t *salt, size_t length) {
    crypto_random state = {{0, 0}};
    int status = crypto_random_seed(nullptr, 0, 0, &state);
    for (size_t i = 0; i < length && status == 0; i += 4) {
        uint32_t n = 0;
        status = crypto_random_number(&state, &n);
        for (size_t k = 0; k < 4 && i + k < length; k++)
            salt[i + k] = static_cast<uint8_t>(n >> (8 * k));
    }
    crypto_random_finish(&state);
    return status;
}

int build_salted(const Inputs &in, uint32_t selector, const char *password, size_t pw_length,
                 jrv_verifier *v) {
    if (in.salt != nullptr && (in.salt_length == 0 || in.salt_length > JRV_SALT_MAX))
        return status_badarg;
    if (in.salt != nullptr)
        return jrvghashs(password, pw_length, reinterpret_cast<const uint8_t *>(in.salt),
                         in.salt_length, selector, v);
    uint8_t salt[random_salt_length];
    int status = random_salt(salt, sizeof salt);
    if (status == 0) status = jrvghashs(password, pw_length, salt, sizeof salt, selector, v);
    crypto_wipe(salt, sizeof salt);
    return status;
}

// Builds the verifier of type for password into v.
int build(kvductx *ctx, uint32_t type, const Inputs &in, const char *password, size_t pw_length,
          jrv_verifier *v) {
    switch (type) {
    case JRV_MD4:
        return jrvghash(password, pw_length, JRV_ALG_MD4, v);
    case JRV_MD5:
        return jrvghash(password, pw_length, JRV_ALG_MD5, v);
    case JRV_SHA:
        return jrvghash(password, pw_length, JRV_ALG_SHA1, v);
    case JRV_SMD4:
        return build_salted(in, JRV_ALG_MD4, password, pw_length, v);
    case JRV_SMD5:
        return build_salted(in, JRV_ALG_MD5, password, pw_length, v);
    case JRV_SSHA:
        return build_salted(in, JRV_ALG_SHA1, password, pw_length, v);
    case JRV_CRYPT:
        if (in.salt != nullptr &&
            (in.salt_length < 2 || !crypt_salt_char(in.salt[0]) || !crypt_salt_char(in.salt[1])))
            return status_badarg;
        return jrvgcrypt(password, pw_length, in.salt, v);
    case JRV_NTV:
        return build_nt(ctx, password, pw_length, v);
    case JRV_LMV:
        return jrvglmv(password, pw_length, v);
    case JRV_WEBDAV:
    case JRV_SASLMD5: {
        const char *u = in.user == nullptr ? "" : in.user;
        const char *r = in.realm == nullptr ? "" : in.realm;
        auto builder = type == JRV_WEBDAV ? jrvgsasldav : jrvgsaslmd5;
        return builder(u, length_of(ctx, in.user), password, pw_length, r, length_of(ctx, in.realm),
                       v);
    }
    case JRV_DBPWD10:
    case JRV_DBPWD1E:
    case JRV_DBPWD1C: {
        jrv_blob user = blob(in.user, length_of(ctx, in.user));
        jrv_blob pw = blob(password, pw_length);
        jrv_blob salt = blob(in.salt, in.salt == nullptr ? 0 : in.salt_length);
        jrv_blob label = blob(in.realm, length_of(ctx, in.realm));
        return jrvgzrvn(&user, &pw, &salt, nullptr, &label, type, v);
    }
    default:
        return status_badarg;
    }
}

// The 16 bytes of 32 hexadecimal digits in either letter case; false for
// anything else.
bool hex16(const char digits[32], uint8_t out[16]) {
    return crypto_hex_to_bytes(digits, 32, out) == 16;
}

// Compares the secret parts of two records of one type in constant time.
// Returns 0 (equal), status_mismatch, or status_badarg for a stored value
// that cannot stand for any password.
int compare(const jrv_verifier &stored, const jrv_verifier &built) {
    switch (stored.type) {
    case JRV_CRYPT:
        return crypto_memeql(stored.body.crypt, built.body.crypt, 13) ? status_ok : status_mismatch;
    case JRV_NTV:
    case JRV_LMV: {
        uint8_t a[16], b[16];
        if (!hex16(stored.body.win, a) || !hex16(built.body.win, b)) return status_badarg;
        int equal = crypto_memeql(a, b, 16);
        crypto_wipe(a, sizeof a);
        crypto_wipe(b, sizeof b);
        return equal ? status_ok : status_mismatch;
    }
    case JRV_DBPWD10:
    case JRV_DBPWD1E:
    case JRV_DBPWD1C:
        return crypto_memeql(stored.body.db, built.body.db, 16) ? status_ok : status_mismatch;
    default: {
        // The digest length is public (it follows from the tag); only the
        // bytes are compared in constant time.
        uint32_t n = stored.body.digest.digest_length;
        if (n != built.body.digest.digest_length || n > JRV_DIGEST_MAX) return status_badarg;
        return crypto_memeql(stored.body.digest.digest, built.body.digest.digest, n)
                   ? status_ok
                   : status_mismatch;
    }
    }
}

// Builds the verifier and renders it into out; the output length is set
// only when rendering succeeds.
int build_text(kvductx *ctx, uint32_t type, const Inputs &in, const char *password, char *out,
               int32_t *out_length) {
    jrv_verifier v{};
    int status = build(ctx, type, in, password, length_of(ctx, password), &v);
    if (status == 0) {
        size_t length = static_cast<size_t>(*out_length);
        status = jrvfmt(&v, out, &length);
        if (status == 0) *out_length = static_cast<int32_t>(length);
    }
    crypto_wipe(&v, sizeof v);
    return status;
}

// Reads a stored salted value into v; 0 or KVDUU_EBADSALTED, and a scheme
// other than the two salted ones gives 1 (nothing to read).
int read_salted(const char *text, int scheme, jrv_verifier *v) {
    if (scheme == KVDUU_SCHEME_SSHA)
        v->type = JRV_SSHA;
    else if (scheme == KVDUU_SCHEME_SMD5)
        v->type = JRV_SMD5;
    else
        return 1;
    // A stored value is ASCII whatever the working set is, so it is measured
    // in bytes; anything past the parser's limit is refused unread.
    size_t length = strnlen(text, stored_text_max);
    return jrvghashsp(text, length, v) == 0 ? status_ok : KVDUU_EBADSALTED;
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

    Inputs in{salt, length_of(ctx, salt), realm, user};
    return build_text(ctx, row->type, in, password, out, out_length);
}

extern "C" int kvduuetEncryptByType(kvductx *ctx, uint32_t type, const char *salt,
                                    int32_t salt_length, const char *realm, const char *user,
                                    const char *password, char *out, int32_t *out_length) {
    if (out_length == nullptr) return status_badarg;
    if (out == nullptr || *out_length < 0 || password == nullptr || salt_length < 0 ||
        jrvGetTagStruct(type) == nullptr) {
        *out_length = 0;
        return status_badarg;
    }
    ctx = kvdu::context(ctx);
    Inputs in{salt, static_cast<size_t>(salt_length), realm, user};
    return build_text(ctx, type, in, password, out, out_length);
}

extern "C" int kvduuvpVerifyPassword(kvductx *ctx, const char *stored, int32_t stored_length,
                                     const char *salt, int32_t salt_length, const char *realm,
                                     const char *user, const char *password) {
    if (stored == nullptr || password == nullptr || stored_length < -1 || salt_length < 0 ||
        (salt == nullptr && salt_length != 0))
        return status_badarg;
    ctx = kvdu::context(ctx);
    if (ctx == nullptr) return status_badarg;
    // The stored value and the salt are bytes (the database verifier's 16
    // raw bytes, a binary salt), never text of the working set.
    size_t stored_bytes =
        stored_length < 0 ? std::strlen(stored) : static_cast<size_t>(stored_length);
    jrv_verifier want{};
    int status = jrvparse(stored, stored_bytes, &want);
    if (status == CRYPTO_EARG) return status_badarg; // "{" without its "}"
    if (status != 0) return salted(want.type) ? KVDUU_EBADSALTED : status;
    if (want.type == JRV_UNTAGGED) return status_badarg;

    // Salted digests and crypt texts carry their salt; the database verifier
    // takes the caller's.
    Inputs in{salt, static_cast<size_t>(salt_length), realm, user};
    if (salted(want.type)) {
        in.salt = reinterpret_cast<const char *>(want.body.digest.salt);
        in.salt_length = want.body.digest.salt_length;
    } else if (want.type == JRV_CRYPT) {
        in.salt = want.body.crypt;
        in.salt_length = 2;
    }
    jrv_verifier got{};
    status = build(ctx, want.type, in, password, length_of(ctx, password), &got);
    if (status == 0) status = compare(want, got);
    crypto_wipe(&got, sizeof got);
    crypto_wipe(&want, sizeof want);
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
    if (scheme != KVDUU_SCHEME_SSHA && scheme != KVDUU_SCHEME_SMD5) return status_ok;
    if (text == nullptr || salt == nullptr) return status_badarg;
    jrv_verifier v{};
    int status = read_salted(text, scheme, &v);
    if (status != status_ok) return status;
    // The salt is raw bytes; as text it ends at its first zero byte. Copied
    // as bytes: a copy in the working set's terms (two zero bytes in UTF-16)
    // would run past both buffers.
    const uint8_t *bytes = v.body.digest.salt;
    const void *zero = std::memchr(bytes, 0, v.body.digest.salt_length);
    size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - bytes)
                               : v.body.digest.salt_length;
    std::memcpy(salt, bytes, n);
    salt[n] = '\0';
    crypto_wipe(&v, sizeof v);
    return status_ok;
}

extern "C" int kvduuSGetSaltFromHashValueLength(const char *text, int scheme, char *salt,
                                                int32_t *salt_length) {
    if (salt_length == nullptr) return status_badarg;
    *salt_length = 0;
    if (scheme != KVDUU_SCHEME_SSHA && scheme != KVDUU_SCHEME_SMD5) return status_ok;
    if (text == nullptr || salt == nullptr) return status_badarg;
    jrv_verifier v{};
    int status = read_salted(text, scheme, &v);
    if (status != status_ok) return status;
    size_t n = v.body.digest.salt_length;
    std::memcpy(salt, v.body.digest.salt, n);
    salt[n] = '\0';
    *salt_length = static_cast<int32_t>(n);
    return status_ok;
}
