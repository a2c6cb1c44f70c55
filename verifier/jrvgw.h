/* jrvgw.h - the Windows NT and LAN Manager password hashes, stored as 32
 * hexadecimal digits. */
#ifndef VDX_JRVGW_H
#define VDX_JRVGW_H

#include <stddef.h>
#include <stdint.h>

#include "jrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Widens length password bytes into 2 * length bytes of 16-bit
 * little-endian units with a zero high byte; returns 2 * length. That is
 * UTF-16LE only for 7-bit and Latin-1 bytes: callers holding text in another
 * character set convert it to UTF-16LE themselves and hand the result to
 * jrvgntv (the front end does so from the working set). */
JRV_API size_t jrvgntvc(const char *password, size_t length, uint8_t *out) JRV_NOEXCEPT;
/* NT verifier: MD4 of the widened bytes. Type and digits are set whatever
 * the digest status, which is returned. */
JRV_API int jrvgntv(const uint8_t *wide, size_t length, jrv_verifier *v) JRV_NOEXCEPT;
/* LAN Manager verifier of the first 14 upper-cased password bytes; returns
 * the first failing encryption status. */
JRV_API int jrvglmv(const char *password, size_t length, jrv_verifier *v) JRV_NOEXCEPT;
/* Spreads 56 key bits over 8 bytes, 7 per byte, low (parity) bit zero. */
JRV_API void jrvgwmkey(const uint8_t in[7], uint8_t out[8]) JRV_NOEXCEPT;

/* Rows NTV and LMV: value length 32; copy the digits out (-1 other type,
 * -13 space below 32); copy exactly 32 characters in (-1 otherwise). */
JRV_API size_t jrvgwinl(uint32_t type) JRV_NOEXCEPT;
JRV_API int jrvgwinf(const jrv_verifier *v, char *out, size_t *length) JRV_NOEXCEPT;
JRV_API int jrvgwinp(const char *value, size_t length, jrv_verifier *v) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
