/* jrvgc.h - the traditional DES-based Unix crypt verifier and the bit-level
 * DES it carries. Tables hold 0-based bit numbers; bit 0 is the most
 * significant bit of the first byte or word. */
#ifndef VDX_JRVGC_H
#define VDX_JRVGC_H

#include <stddef.h>
#include <stdint.h>

#include "jrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* DES tables. */
JRV_API extern const uint8_t jrvgcrkp[56];   /* permuted choice 1 */
JRV_API extern const uint8_t jrvgcrrt[16];   /* key schedule left-shift counts */
JRV_API extern const uint8_t jrvgcrcp[48];   /* permuted choice 2 over the two-word key register */
JRV_API extern const uint8_t jrvgcrpbx[32];  /* permutation P */
JRV_API extern const uint8_t jrvgcrsbx[512]; /* S1..S8, 4 rows of 16 each */
JRV_API extern const uint8_t jrvgcrip[64];   /* initial permutation */
JRV_API extern const uint8_t jrvgcrfp[64];   /* final permutation */
JRV_API extern const uint8_t jrvgcrbt1[8];   /* byte bit masks, 0x80 down */
JRV_API extern const uint32_t jrvgcrbt4[32]; /* word bit masks, most significant down */

/* The 64 characters random salts are drawn from. */
JRV_API extern const char *const jrvgc_salt_data;

/* Sixteen 48-bit subkeys, 6 bytes each. */
typedef uint8_t jrvgcr_schedule[16][6];

/* One-bit copies: destination, its bit number, source, its bit number.
 * 1 = byte array, 4 = 32-bit word array (destination kind first). */
JRV_API void jrvgcrsp11(uint8_t *dst, unsigned dbit, const uint8_t *src,
                        unsigned sbit) JRV_NOEXCEPT;
JRV_API void jrvgcrsp14(uint8_t *dst, unsigned dbit, const uint32_t *src,
                        unsigned sbit) JRV_NOEXCEPT;
JRV_API void jrvgcrsp41(uint32_t *dst, unsigned dbit, const uint8_t *src,
                        unsigned sbit) JRV_NOEXCEPT;
JRV_API void jrvgcrsp44(uint32_t *dst, unsigned dbit, const uint32_t *src,
                        unsigned sbit) JRV_NOEXCEPT;

/* 8 bytes into two big-endian words, and back. */
JRV_API void jrvgcr14(uint32_t dst[2], const uint8_t src[8]) JRV_NOEXCEPT;
JRV_API void jrvgcr41(uint8_t dst[8], const uint32_t src[2]) JRV_NOEXCEPT;

/* Builds the 16 subkeys of an 8-byte key (low bit of each byte ignored). */
JRV_API void jrvgcrks(const uint8_t key[8], jrvgcr_schedule ks) JRV_NOEXCEPT;
/* DES encryption in place of block (left word first) with a caller-given
 * 48-entry expansion table. */
JRV_API void jrvgcrdf(uint32_t block[2], const jrvgcr_schedule ks,
                      const uint8_t expansion[48]) JRV_NOEXCEPT;
/* One DES encryption of 8 bytes; in and out may be the same block. */
JRV_API void jrvgcrds(const jrvgcr_schedule ks, const uint8_t in[8], uint8_t out[8],
                      const uint8_t expansion[48]) JRV_NOEXCEPT;
/* The crypt computation: two salt characters copied, eleven result
 * characters. Only the first 8 password bytes count, without their top bit.
 * Returns out. */
JRV_API char *jrvgcrc(const char *password, size_t length, const char salt[2],
                      char out[13]) JRV_NOEXCEPT;
/* Known-answer check of the DES and crypt code: 0 when it passes. */
JRV_API int jrvgcrkat(void) JRV_NOEXCEPT;

/* Crypt verifier. A null salt draws a random one from the crypto library's
 * generator (its status is returned, the record untouched); otherwise the
 * first two characters of salt are used and the call cannot fail. */
JRV_API int jrvgcrypt(const char *password, size_t length, const char *salt,
                      jrv_verifier *v) JRV_NOEXCEPT;

/* Row CRYPT: value length 13; copy out (-13 space below 13); copy exactly
 * 13 characters in (-1 otherwise). */
JRV_API size_t jrvgcryptl(uint32_t type) JRV_NOEXCEPT;
JRV_API int jrvgcryptf(const jrv_verifier *v, char *out, size_t *length) JRV_NOEXCEPT;
JRV_API int jrvgcryptp(const char *value, size_t length, jrv_verifier *v) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
