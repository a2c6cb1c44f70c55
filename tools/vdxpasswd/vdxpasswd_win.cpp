// vdxpasswd_win.cpp - the password tool's console, streams and files on
// Windows: the console's echo mode, and a control handler that gives it back.
#include "vdxpasswd_os.h"

// The console calls only: the utility layer's headers on the include path
// shadow <winsvc.h>, which the whole <windows.h> would pull in.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "rt_utf16.h"
#include "win.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace vdxpasswd {

namespace {

// The console's input mode while echo is off, for the control handler that
// gives it back; the handler runs on a thread of its own.
DWORD saved_mode = 0;
std::atomic<bool> echo_off{false};
// Set by the handler: a read that the control ended must not go on as if
// the input had ended.
HANDLE interrupted = nullptr;

// What the console read still owes: a byte read after a lone CR.
bool reading_console = false;
int pending = -1;

HANDLE input() {
    return GetStdHandle(STD_INPUT_HANDLE);
}

// Ends the process as Windows' own handler does on Ctrl+C, with
// STATUS_CONTROL_C_EXIT, after the echo is back. Left to the next handler,
// Wine 8.0 would end it with 0: an interrupted run reported as done.
BOOL WINAPI on_console_control(DWORD) {
    if (echo_off.exchange(false)) SetConsoleMode(input(), saved_mode);
    if (interrupted != nullptr) SetEvent(interrupted);
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

int read_console_byte(char *out) {
    DWORD got = 0;
    BOOL ok = ReadFile(input(), out, 1, &got, nullptr);
    if (ok && got == 1) return 1;
    // Ctrl+C ends a console read at once, and the handler's thread is
    // ending the process: no message of an empty password meanwhile.
    if (interrupted != nullptr && WaitForSingleObject(interrupted, 2000) == WAIT_OBJECT_0)
        Sleep(INFINITE);
    return ok ? 0 : -1;
}

// A console line ends in CR LF.
int read_console(char *out) {
    if (pending >= 0) {
        *out = static_cast<char>(pending);
        pending = -1;
    } else {
        int n = read_console_byte(out);
        if (n != 1) return n;
        if (*out == '\r') {
            char next = 0;
            if (read_console_byte(&next) == 1) {
                if (next == '\n')
                    *out = '\n';
                else
                    pending = static_cast<unsigned char>(next);
            }
        }
    }
    return 1;
}

} // namespace

// The C library's argv has passed through the ANSI code page, which holds
// few of the characters a name may have; the command line itself is UTF-16.
char **os_arguments(int, char **, int *count) {
    return win_utf8_argv(count);
}

bool os_arguments_are_utf8() {
    return true;
}

// Standard output carries a value, whose database form holds raw bytes, and
// --verify-file reads back exactly what was written: no "\n" may become
// "\r\n". Input that is no console is read as the same bytes as on Linux,
// Ctrl+Z included. Standard error keeps the console's line ends, for people.
void os_prepare_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

// The null device is a character device too, but no console.
bool os_lines_end_with_cr_lf() {
    return true;
}

bool os_input_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(input(), &mode) != 0;
}

// Every control that ends a console program gives the echo back first.
// Ctrl+C stays ignored where the program was started with it ignored: the
// system then calls no handler for it.
void os_guard_terminal() {
    if (interrupted == nullptr) interrupted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}

bool os_echo_off(const char **failure) {
    DWORD mode = 0;
    if (!GetConsoleMode(input(), &mode)) {
        *failure = "cannot read the terminal's settings";
        return false;
    }
    saved_mode = mode;
    echo_off = true;
    FlushConsoleInputBuffer(input());
    if (!SetConsoleMode(input(), mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
        echo_off = false;
        *failure = "cannot turn the terminal's echo off";
        return false;
    }
    reading_console = true;
    pending = -1;
    return true;
}

void os_echo_on() {
    reading_console = false;
    pending = -1;
    FlushConsoleInputBuffer(input());
    if (echo_off.exchange(false)) SetConsoleMode(input(), saved_mode);
}

int os_read_input_byte(char *out) {
    if (reading_console) return read_console(out);
    int n = _read(0, out, 1);
    return n < 0 ? -1 : n;
}

// The path is UTF-8, as the arguments are.
int os_open_file(const char *path) {
    std::wstring wide;
    if (!rt_utf16_path(path, &wide)) {
        errno = EINVAL;
        return -1;
    }
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long os_read_file(int fd, char *buf, size_t n) {
    return _read(fd, buf, n > INT_MAX ? INT_MAX : static_cast<unsigned>(n));
}

void os_close_file(int fd) {
    _close(fd);
}

} // namespace vdxpasswd
