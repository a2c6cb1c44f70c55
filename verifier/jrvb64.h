/* jrvb64.h - the base64 codec of the verifier texts (standard alphabet,
 * "=" padding, optional line feeds). Texts carry explicit lengths; nothing
 * here writes a terminator or knows the output buffer's capacity. */
#ifndef VDX_JRVB64_H
#define VDX_JRVB64_H

#include <stddef.h>
#include <stdint.h>

#include "jrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 64 alphabet characters in value order, then the pad "=" (entry 64). */
JRV_API extern const char jrvb64_enctable[66];

/* Encodes length bytes into out (4 * ceil(length / 3) characters), with a
 * line feed after every groups_per_line complete groups when that is above 0.
 * Returns the characters written. */
JRV_API size_t jrvb64ecr(const uint8_t *in, size_t length, char *out,
                         size_t groups_per_line) JRV_NOEXCEPT;
/* jrvb64ecr without line feeds. */
JRV_API size_t jrvb64e(const uint8_t *in, size_t length, char *out) JRV_NOEXCEPT;
/* 64-character lines; two more line feeds when length is not a multiple of
 * 3. Returns the characters written. */
JRV_API size_t jrvb64en(const uint8_t *in, size_t length, char *out) JRV_NOEXCEPT;
/* Decodes text into out (at most 3 bytes per 4 characters read); characters
 * outside the alphabet before the final padded group are skipped. Returns
 * the bytes decoded, or 0 when the final padded group holds a character
 * outside the alphabet. */
JRV_API size_t jrvb64d(const char *text, size_t length, uint8_t *out) JRV_NOEXCEPT;
/* 0 and the character's 6-bit value; -1 and 0 for any other character. */
JRV_API int jrvb64_getval(char c, uint8_t *value) JRV_NOEXCEPT;
/* Checks base64 text in lines of at most 76 characters: 0 when it passes,
 * otherwise the position of the offending character (position 0 reads as a
 * pass). */
JRV_API size_t jrvb64scn(const char *text, size_t length) JRV_NOEXCEPT;
/* Size estimate: mode 1 encoded size for length bytes, mode 2 decoded bytes
 * for length characters, other modes 0. */
JRV_API size_t jrvb64gol(size_t length, int mode) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
