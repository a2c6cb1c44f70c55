// net_os.h - what the network library asks of the operating system's back
// end (net_os_posix.cpp on Linux, net_os_win.cpp on Windows).
#ifndef VDX_NET_OS_H
#define VDX_NET_OS_H

#include <cstddef>
#include <cstdint>

// Fills the buffer from the system's random source, waiting for it to be
// ready if need be; false when it cannot.
bool net_os_random(uint8_t *buf, size_t len);

#endif
