/* crypto.h - the crypto library: digests, single-block DES, random numbers,
 * hexadecimal conversion, verifier text framing and the database-verifier
 * generator, on Nettle. Statuses are 0 on success and negative otherwise. */
#ifndef VDX_CRYPTO_H
#define VDX_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_MD4 0xF00Du
#define CRYPTO_MD5 0xBEAFu
#define CRYPTO_SHA1 0xDEADu
#define CRYPTO_DES_BLOCK 0x81001004u

#define CRYPTO_EALG (-2001)    /* unknown selector */
#define CRYPTO_EARG (-2002)    /* bad argument */
#define CRYPTO_ESPACE (-2003)  /* output too small */
#define CRYPTO_ERANDOM (-2004) /* no randomness */
#define CRYPTO_ENOTAG (-14)    /* text without a tag */

/* A 32-bit length followed by the digest bytes (room for SHA-1). */
typedef struct crypto_digest {
    uint32_t length;
    uint8_t bytes[20];
} crypto_digest;

/* Incremental digest state in caller storage. */
typedef struct crypto_hash_ctx {
    uint32_t selector;
    union {
        uint64_t align;
        uint8_t state[256];
    } u;
} crypto_hash_ctx;

int crypto_hash(crypto_digest *out, uint32_t selector, const void *data, size_t length);

#define CRYPTO_SHA256_SIZE 32
/* SHA-256 of length bytes at data into out (CRYPTO_SHA256_SIZE bytes); 0, or
 * CRYPTO_EARG for a missing argument. For names, not for secrets: the state
 * is not wiped. */
int crypto_sha256(const void *data, size_t length, uint8_t *out);
int crypto_hash_init(crypto_hash_ctx *ctx, uint32_t selector);
int crypto_hash_update(crypto_hash_ctx *ctx, const void *data, size_t length);
/* Stores the digest and wipes the state. */
int crypto_hash_final(crypto_hash_ctx *ctx, crypto_digest *out);

/* Returns the bytes produced; stops at the first pair that is not two
 * hexadecimal digits. */
size_t crypto_hex_to_bytes(const char *hex, size_t length, uint8_t *out);
/* Writes 2 * length upper-case digits (no terminator). */
void crypto_bytes_to_hex(const uint8_t *bytes, size_t length, char *out);

typedef struct crypto_key {
    uint32_t length;
    const uint8_t *bytes;
} crypto_key;
/* CRYPTO_DES_BLOCK: one 8-byte block under an 8-byte key (parity bits
 * ignored). */
int crypto_encrypt(uint32_t selector, const crypto_key *key, uint32_t flags, const uint8_t *in,
                   size_t in_length, uint8_t *out, size_t *out_length);

/* Generator state of two 32-bit words, zero before seeding. */
typedef struct crypto_random {
    uint32_t words[2];
} crypto_random;
/* Mixes the kernel's randomness with the seed bytes. */
int crypto_random_seed(const void *seed, size_t length, uint32_t flags, crypto_random *state);
int crypto_random_number(crypto_random *state, uint32_t *out);
void crypto_random_finish(crypto_random *state);

/* Verifier text framing "{tag}value". */
typedef struct crypto_verifier_parts {
    const char *tag;
    size_t tag_length;
    const char *value;
    size_t value_length;
} crypto_verifier_parts;
/* Writes "{", the tag, "}" and the value; *length is the capacity on entry
 * and the bytes written on return. CRYPTO_ESPACE when it does not fit. */
int crypto_verifier_compose(const crypto_verifier_parts *parts, char *out, size_t *length);
/* CRYPTO_ENOTAG for a text that does not begin with a braced tag;
 * CRYPTO_EARG for an unclosed brace. */
int crypto_verifier_split(const char *text, size_t length, crypto_verifier_parts *parts);

/* The database verifier: 16 bytes from five inputs (user name, password,
 * salt, iteration count, key-derivation label; each a pointer and length
 * pair), distinct per mode 1, 2 and 3. */
typedef struct crypto_blob {
    const void *data;
    size_t length;
} crypto_blob;
int crypto_dbverifier_generate(uint8_t out[16], const crypto_blob *in1, const crypto_blob *in2,
                               const crypto_blob *in3, const crypto_blob *in4,
                               const crypto_blob *in5, int mode);

/* Compares secret bytes in constant time; non-zero when equal. */
int crypto_memeql(const void *a, const void *b, size_t length);
/* Wipes a buffer in a way the compiler keeps. */
void crypto_wipe(void *buf, size_t length);

#ifdef __cplusplus
}
#endif

#endif
