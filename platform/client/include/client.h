/* client.h - the client library's version banner. */
#ifndef VDX_CLIENT_H
#define VDX_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes a one-line banner (component, release unpacked from the packed
 * number: 0x09200100 is 9.2.0.1.0, and the status code) into buf, at most
 * size bytes with the terminator. Returns the banner's length. */
int client_version_banner(const char *component, uint32_t release, uint32_t status, char *buf,
                          size_t size);

#ifdef __cplusplus
}
#endif

#endif
