/* net.h - the network library: a global context and UUID creation. */
#ifndef VDX_NET_H
#define VDX_NET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct net_ctx net_ctx;

#define NET_PARAM_WORDS 416

/* Sets up a global context from a parameter block of NET_PARAM_WORDS words
 * (bit 0 of the first word set, the last word 1). 0 on success; otherwise an
 * error text is written to errbuf. */
int net_global_ctx(net_ctx **handle, const uint32_t *params, char *errbuf, size_t errsize,
                   uint32_t *aux);
/* Fills 16 bytes with an RFC 4122 version 4 UUID from the system's random
 * source. 0 on success. */
int net_uuid_create(net_ctx *handle, uint8_t out[16]);

#ifdef __cplusplus
}
#endif

#endif
