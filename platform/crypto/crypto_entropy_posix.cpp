// crypto_entropy_posix.cpp - the kernel's randomness through getrandom.
#include "crypto_os.h"

#include <sys/random.h>

#include <cerrno>

// Retries short reads and interruptions.
bool crypto_os_random(uint8_t *buf, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = getrandom(buf + got, length - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}
