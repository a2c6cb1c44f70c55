/* jrvgo.h - the database password verifier, versions "1.0", "1.E" and "1.C"
 * under one tag, value text "<version>:" followed by 16 raw bytes. */
#ifndef VDX_JRVGO_H
#define VDX_JRVGO_H

#include <stddef.h>
#include <stdint.h>

#include "jrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One generator input; a null one counts as empty. */
typedef struct jrv_blob {
    const void *data;
    size_t length;
} jrv_blob;

/* Builds the verifier of a version type from the generator's five inputs
 * (user name, password, salt, iteration count as decimal text, label). -1
 * for another type; a generator status is returned with the record
 * untouched. */
JRV_API int jrvgzrvn(const jrv_blob *in1, const jrv_blob *in2, const jrv_blob *in3,
                     const jrv_blob *in4, const jrv_blob *in5, uint32_t type,
                     jrv_verifier *v) JRV_NOEXCEPT;

/* Appends count bytes at *cursor and advances it; -13 when *left is below
 * count. */
JRV_API int jrvullsafcpy(char **cursor, size_t *left, const void *src, size_t count) JRV_NOEXCEPT;

/* Database rows: value length 20; write "<version>:" and the 16 bytes (-1
 * other type, -13 when an append does not fit); read them (-15 malformed). */
JRV_API size_t jrvgzrvnl(uint32_t type) JRV_NOEXCEPT;
JRV_API int jrvgzrvnf(const jrv_verifier *v, char *out, size_t *length) JRV_NOEXCEPT;
JRV_API int jrvgzrvnp(const char *value, size_t length, jrv_verifier *v) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
