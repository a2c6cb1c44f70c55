// win_host_win.cpp - the host name on Windows, with the stand-in's contract:
// nothing is filled when it does not fit.
#include "win.h"

#include <cstring>

extern "C" int win_gethostname(char *name, int namelen) {
    // Windows Sockets reads the name only once they are started; the caller
    // may not have started them.
    WSADATA wsa{};
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        SetLastError(WSANOTINITIALISED);
        return -1;
    }
    char host[256] = {};
    const int got = gethostname(host, sizeof host);
    const int error = got != 0 ? WSAGetLastError() : 0;
    WSACleanup();
    if (got != 0) {
        SetLastError(static_cast<DWORD>(error));
        return -1;
    }
    const size_t len = std::strlen(host);
    if (!name || namelen <= 0 || len + 1 > static_cast<size_t>(namelen)) {
        SetLastError(WSAEFAULT);
        return -1;
    }
    std::memcpy(name, host, len + 1);
    return 0;
}
