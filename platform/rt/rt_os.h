// rt_os.h - what the portable runtime asks of the operating system's back end
// (rt_os_posix.cpp on Linux, rt_os_win.cpp on Windows).
#ifndef VDX_RT_OS_H
#define VDX_RT_OS_H

// Ends the process at once, as an outside kill would: no handlers, no
// flushing, no exit code the program chose.
[[noreturn]] void rt_os_kill_self();

#endif
