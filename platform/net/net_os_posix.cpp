// net_os_posix.cpp - the network library's system calls on Linux.
#include "net_os.h"

#include <sys/random.h>

#include <cerrno>

bool net_os_random(uint8_t *buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = getrandom(buf + got, len - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}
