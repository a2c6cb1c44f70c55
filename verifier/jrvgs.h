/* jrvgs.h - the SASL/MD5 and WebDAV digests: MD5 of user ":" realm ":"
 * password, stored like the plain digests. */
#ifndef VDX_JRVGS_H
#define VDX_JRVGS_H

#include <stddef.h>
#include <stdint.h>

#include "jrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The separator fed between the three inputs. */
JRV_API extern const char jrvgsc[1];

/* Type JRV_SASLMD5 and the digest; returns the first failing digest status. */
JRV_API int jrvgsaslmd5(const char *user, size_t user_length, const char *password,
                        size_t password_length, const char *realm, size_t realm_length,
                        jrv_verifier *v) JRV_NOEXCEPT;
/* The same digest under type JRV_WEBDAV (set whatever the status). */
JRV_API int jrvgsasldav(const char *user, size_t user_length, const char *password,
                        size_t password_length, const char *realm, size_t realm_length,
                        jrv_verifier *v) JRV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
