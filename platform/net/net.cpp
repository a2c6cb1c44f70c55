// net.cpp - the network library: its global context and version 4 UUIDs from
// the system's random source.
#include "net.h"
#include "net_os.h"

#include <cstdio>

struct net_ctx {
    int ready;
};

namespace {

// Callers set the context up per call and never release it, so there is one
// process-wide context and nothing to leak.
net_ctx global_ctx{1};

int refuse(char *errbuf, size_t errsize, const char *text) {
    if (errbuf && errsize > 0) std::snprintf(errbuf, errsize, "%s", text);
    return 1;
}

} // namespace

extern "C" int net_global_ctx(net_ctx **handle, const uint32_t *params, char *errbuf,
                              size_t errsize, uint32_t *aux) {
    if (!handle) return refuse(errbuf, errsize, "no handle to fill");
    *handle = nullptr;
    if (!params) return refuse(errbuf, errsize, "no parameter block");
    if (!(params[0] & 1u) || params[NET_PARAM_WORDS - 1] != 1u)
        return refuse(errbuf, errsize, "malformed parameter block");
    if (aux) *aux = 0;
    if (errbuf && errsize > 0) errbuf[0] = '\0';
    *handle = &global_ctx;
    return 0;
}

extern "C" int net_uuid_create(net_ctx *handle, uint8_t out[16]) {
    if (!handle || !handle->ready || !out) return 1;
    uint8_t bytes[16];
    if (!net_os_random(bytes, sizeof bytes)) return 1;
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    for (int i = 0; i < 16; ++i)
        out[i] = bytes[i];
    return 0;
}
