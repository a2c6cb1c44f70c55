// client.cpp - the client library's version banner.
#include "client.h"

#include <cstdio>

namespace {

const char *status_word(uint32_t status) {
    switch (status) {
    case 0:
        return "Production";
    case 1:
        return "Beta";
    case 2:
        return "Development";
    default:
        return nullptr;
    }
}

} // namespace

extern "C" int client_version_banner(const char *component, uint32_t release, uint32_t status,
                                     char *buf, size_t size) {
    if (!buf || size == 0) return -1;
    // Five fields from the most significant end: 8, 4, 8, 4 and 8 bits.
    unsigned fields[5] = {release >> 24, (release >> 20) & 0xF, (release >> 12) & 0xFF,
                          (release >> 8) & 0xF, release & 0xFF};
    char word[32];
    const char *w = status_word(status);
    if (!w) {
        std::snprintf(word, sizeof word, "Status %u", static_cast<unsigned>(status));
        w = word;
    }
    int n = std::snprintf(buf, size, "%s: Release %u.%u.%u.%u.%u - %s\n",
                          component ? component : "unknown", fields[0], fields[1], fields[2],
                          fields[3], fields[4], w);
    if (n < 0) return -1;
    // A banner cut to the buffer: report what the buffer holds.
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}
