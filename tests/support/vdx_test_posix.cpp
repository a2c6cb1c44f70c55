// vdx_test_posix.cpp - the test helpers' system calls on POSIX: folders,
// the environment, file modes and the program runner (fork and exec).
#include "vdx_test.h"
#include "vdx_test_os.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char **environ;

namespace vdx_test {

std::string os_temp_folder() {
    return "/tmp";
}

std::string os_make_unique_folder(const std::string &stem, std::string *error) {
    std::string pattern = stem + ".XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) return pattern;
    *error = std::strerror(errno);
    return {};
}

std::optional<std::string> os_getenv(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void os_setenv(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

bool os_set_mode(const std::string &path, mode_t mode) {
    return chmod(path.c_str(), mode) == 0;
}

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

void record(Outcome *o, int status) {
    if (WIFEXITED(status)) o->exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o->signal = WTERMSIG(status);
}

// Reaps pid if it has ended (or waits for it when block); true once reaped.
bool reap(pid_t pid, bool block, Outcome *o) {
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, block ? 0 : WNOHANG);
        if (done == pid) {
            record(o, status);
            return true;
        }
        if (done == 0) return false;
        if (errno != EINTR) return true; // not ours to wait for any more
    }
}

// Writes input to fd while pid runs; a reader that has gone is no error. A
// SIGPIPE this raises is held back and taken, so that the test process's
// own handling of it stays as it was.
void feed(int fd, const std::string &input, pid_t pid, Clock::time_point deadline, bool limited,
          Outcome *o, bool *reaped) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t done = 0;
    while (done < input.size() && !*reaped && !(limited && Clock::now() > deadline)) {
        ssize_t n = write(fd, input.data() + done, input.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 10);
        *reaped = reap(pid, false, o);
    }
    const timespec none = {0, 0};
    siginfo_t info;
    while (sigtimedwait(&pipe_set, &info, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

void wait_until(pid_t pid, bool limited, Clock::time_point deadline, Outcome *o) {
    if (!limited) {
        reap(pid, true, o);
        return;
    }
    while (!reap(pid, false, o)) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            o->timed_out = true;
            reap(pid, true, o);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

void wait_for(pid_t pid, std::chrono::milliseconds timeout, Outcome *o) {
    wait_until(pid, timeout.count() > 0, Clock::now() + timeout, o);
}

Outcome run_program(const std::string &path, const std::vector<std::string> &argv,
                    const RunOptions &options) {
    Outcome o;
    TempDir capture("vdx_run");
    const std::string out_path = capture.file("out"), err_path = capture.file("err");

    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process are made.
    std::vector<std::string> env_text = options.env.value_or(std::vector<std::string>{});
    std::vector<char *> args, envp;
    std::vector<std::string> argv_text = argv;
    for (std::string &a : argv_text)
        args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *const *child_env = options.env ? envp.data() : environ;

    Fd out(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd err(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    Fd in, feed_end;
    if (options.input) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            in.fd = p[0];
            feed_end.fd = p[1];
        }
    } else {
        const char *from = options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str();
        in.fd = open(from, O_RDONLY | O_CLOEXEC);
    }
    int report[2]; // the child's errno when it cannot start the program
    if (out.fd < 0 || err.fd < 0 || in.fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        o.err = std::string("cannot prepare the run: ") + std::strerror(errno);
        return o;
    }
    Fd report_read(report[0]), report_write(report[1]);
    const char *cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        o.err = std::string("fork: ") + std::strerror(errno);
        return o;
    }
    if (pid == 0) {
        // Signals the test process ignores or blocks are not the program's.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        if (dup2(in.fd, 0) < 0 || dup2(out.fd, 1) < 0 || dup2(err.fd, 2) < 0 ||
            (cwd && chdir(cwd) != 0))
            error = errno;
        else
            execve(path.c_str(), args.data(), child_env);
        if (error == 0) error = errno;
        ssize_t n = write(report_write.fd, &error, sizeof error);
        (void)n;
        _exit(127);
    }
    report_write.reset();
    in.reset();
    int child_error = 0;
    ssize_t got;
    do {
        got = read(report_read.fd, &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);

    const bool limited = options.timeout.count() > 0;
    const auto deadline = t0 + options.timeout;
    bool reaped = false;
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        reap(pid, true, &o);
        o.err = "cannot run " + path + ": " + std::strerror(child_error);
        o.exit_status = -1;
        return o;
    }
    o.started = true;
    if (feed_end.fd >= 0) {
        feed(feed_end.fd, *options.input, pid, deadline, limited, &o, &reaped);
        feed_end.reset();
    }
    if (!reaped) wait_until(pid, limited, deadline, &o);
    o.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    o.out = read_file(out_path);
    o.err = read_file(err_path);
    return o;
}

} // namespace vdx_test
