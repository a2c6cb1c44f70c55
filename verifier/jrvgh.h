/* jrvgh.h - plain and salted digest verifiers (MD4, MD5, SHA-1) and the row
 * operations that write and read their base64 value texts. */
#ifndef VDX_JRVGH_H
#define VDX_JRVGH_H

#include <stddef.h>
#include <stdint.h>

#include "jrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plain verifier: type from the selector (-1 for any other selector, record
 * untouched), then the digest of the password; returns the digest status. */
JRV_API int jrvghash(const char *password, size_t length, uint32_t selector,
                     jrv_verifier *v) JRV_NOEXCEPT;
/* Salted verifier: digest of password then salt, salt kept in the record.
 * -1 for a salt of 0 or over 16 bytes or an unknown selector (record
 * untouched). */
JRV_API int jrvghashs(const char *password, size_t length, const uint8_t *salt, size_t salt_length,
                      uint32_t selector, jrv_verifier *v) JRV_NOEXCEPT;

/* Rows MD5, MD4, SHA, SASL/MD5, WebDAV: value length 30; base64 of the
 * digest (-13 when it does not fit); parse of 24/28 base64 characters or
 * 32/40 hexadecimal digits (-1 for any other length or a wrong size). */
JRV_API size_t jrvghashl(uint32_t type) JRV_NOEXCEPT;
JRV_API int jrvghashf(const jrv_verifier *v, char *out, size_t *length) JRV_NOEXCEPT;
JRV_API int jrvghashp(const char *value, size_t length, jrv_verifier *v) JRV_NOEXCEPT;

/* Rows SMD5, SMD4, SSHA: value length 46 (48 for SSHA, whose 16-byte salt
 * makes 48 characters); base64 of digest then salt (-1002 when they exceed
 * 46 bytes, -13 when the text does not fit); parse (-1002 over 90
 * characters, -1 for a character outside the base64 alphabet other than
 * "=" padding at the end, -13 shorter than the digest, -1 no salt or salt
 * over 16 bytes). */
JRV_API size_t jrvghashsl(uint32_t type) JRV_NOEXCEPT;
JRV_API int jrvghashsf(const jrv_verifier *v, char *out, size_t *length) JRV_NOEXCEPT;
JRV_API int jrvghashsp(const char *value, size_t length, jrv_verifier *v) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
