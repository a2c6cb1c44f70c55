// vdxpasswd_posix.cpp - the password tool's terminal, streams and files on
// Linux: termios for the echo, signals that give it back.
#include "vdxpasswd_os.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vdxpasswd {

namespace {

// The terminal's settings while echo is off, for the signal handler that
// gives them back.
struct termios saved_termios;
volatile sig_atomic_t echo_off = 0;

void restore_echo_and_die(int sig) {
    if (echo_off) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

char **os_arguments(int argc, char **argv, int *count) {
    *count = argc;
    return argv;
}

bool os_arguments_are_utf8() {
    return false;
}

void os_prepare_streams() {}

bool os_lines_end_with_cr_lf() {
    return false;
}

bool os_input_is_terminal() {
    return isatty(STDIN_FILENO);
}

// Every signal whose default action ends the process gives the echo back
// first (SIGKILL aside, which cannot be caught). Signals ignored when the
// tool started stay ignored.
void os_guard_terminal() {
    static const int ending[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                 SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
    auto guard = [](int sig) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
        struct sigaction sa {};
        sa.sa_handler = restore_echo_and_die;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    };
    for (int sig : ending)
        guard(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        guard(sig);
}

bool os_echo_off(const char **failure) {
    if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) {
        *failure = "cannot read the terminal's settings";
        return false;
    }
    struct termios quiet = saved_termios;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    echo_off = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        echo_off = 0;
        *failure = "cannot turn the terminal's echo off";
        return false;
    }
    return true;
}

void os_echo_on() {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
    echo_off = 0;
}

int os_read_input_byte(char *out) {
    for (;;) {
        ssize_t n = read(STDIN_FILENO, out, 1);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

int os_open_file(const char *path) {
    return open(path, O_RDONLY | O_CLOEXEC);
}

long os_read_file(int fd, char *buf, size_t n) {
    for (;;) {
        ssize_t got = read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<long>(got);
    }
}

void os_close_file(int fd) {
    close(fd);
}

} // namespace vdxpasswd
