// crypto_secret_nettle.cpp - secret-safe comparison and wiping on Nettle and
// the C library.
#include "crypto.h"

#include <nettle/memops.h>

#include <cstring>

extern "C" int crypto_memeql(const void *a, const void *b, size_t length) {
    if (length == 0) return 1;
    return memeql_sec(a, b, length);
}

extern "C" void crypto_wipe(void *buf, size_t length) {
    if (buf != nullptr && length != 0) explicit_bzero(buf, length);
}
