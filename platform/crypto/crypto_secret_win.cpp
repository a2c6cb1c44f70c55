// crypto_secret_win.cpp - secret-safe comparison and wiping on Windows.
#include "crypto.h"

#include <windows.h>

extern "C" int crypto_memeql(const void *a, const void *b, size_t length) {
    // Every byte is looked at whatever the earlier ones were, so the time
    // taken tells nothing about where two secrets differ.
    auto p = static_cast<const volatile unsigned char *>(a);
    auto q = static_cast<const volatile unsigned char *>(b);
    unsigned char diff = 0;
    for (size_t i = 0; i < length; i++)
        diff |= static_cast<unsigned char>(p[i] ^ q[i]);
    return diff == 0;
}

extern "C" void crypto_wipe(void *buf, size_t length) {
    if (buf != nullptr && length != 0) SecureZeroMemory(buf, length);
}
