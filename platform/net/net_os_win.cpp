// net_os_win.cpp - the network library's system calls on Windows.
#include "net_os.h"

#include <windows.h>

#include <bcrypt.h>

bool net_os_random(uint8_t *buf, size_t len) {
    if (len > 0xFFFFFFFFu) return false; // callers ask for a UUID's 16 bytes
    return BCRYPT_SUCCESS(
        BCryptGenRandom(nullptr, buf, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}
