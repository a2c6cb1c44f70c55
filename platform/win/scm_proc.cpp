// scm_proc.cpp - service processes: reading the binary path, starting the
// image detached, and telling whether the started process still lives.
#include "scm_internal.h"

#include "rt_fault.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <linux/close_range.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace scm {

namespace {

constexpr std::string_view kArgEnvPrefix = "VDX_SERVICE_ARG";
constexpr std::string_view kChannelEnv = "VDX_SERVICE_CHANNEL=";
constexpr std::string_view kInstanceEnv = "VDX_SERVICE_INSTANCE=";
constexpr int kChannelFd = 3;
// Pipe ends are moved above this, clear of 0-3 the child sets up.
constexpr int kHighFd = 10;
constexpr long kDefaultStartTimeoutMs = 30000;
constexpr long kDefaultStopTimeoutMs = 20000;

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool read_small_file(const char *path, std::string *out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        out->append(buf, static_cast<size_t>(n));
    }
}

const std::string &boot_id() {
    static const std::string id = [] {
        std::string s;
        if (!read_small_file("/proc/sys/kernel/random/boot_id", &s)) return std::string("unknown");
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    }();
    return id;
}

// State letter, session id (field 6) and start time (field 22, clock
// ticks after boot) of a pid.
bool read_stat(long pid, char *state, long *session, unsigned long long *start_ticks) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    std::string text;
    if (!read_small_file(path, &text)) return false;
    // The command name may hold blanks and parentheses: fields resume after
    // the last ')'.
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return false;
    const char *p = text.c_str() + close_paren + 1;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ')
            ++p;
        if (*p == '\0') return false;
        if (field == 3) *state = *p;
        if (field == 6) *session = strtol(p, nullptr, 10);
        if (field == 22) {
            char *end = nullptr;
            errno = 0;
            *start_ticks = strtoull(p, &end, 10);
            return errno == 0 && end != p;
        }
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    return false;
}

bool read_stat(long pid, char *state, unsigned long long *start_ticks) {
    long session = 0;
    return read_stat(pid, state, &session, start_ticks);
}

int pidfd_open(long pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Signals exactly the recorded process: through a pidfd opened and then
// checked against the start time, the pid cannot be recycled in between.
bool send_signal(const ProcessId &proc, int sig) {
    int fd = pidfd_open(proc.pid);
    if (fd < 0 && errno != ENOSYS) return false;
    if (!process_alive(proc)) {
        if (fd >= 0) close(fd);
        return false;
    }
    if (fd < 0) return kill(static_cast<pid_t>(proc.pid), sig) == 0;
#ifdef SYS_pidfd_send_signal
    bool ok = syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
#else
    bool ok = kill(static_cast<pid_t>(proc.pid), sig) == 0;
#endif
    close(fd);
    return ok;
}

bool high_pipe(int fds[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        fds[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, kHighFd);
        int err = errno;
        close(raw[i]);
        if (fds[i] < 0) {
            if (i == 1)
                close(fds[0]);
            else
                close(raw[1]);
            errno = err;
            return false;
        }
    }
    return true;
}

void close_pair(int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

// The forked child: async-signal-safe calls only. It waits at the gate for
// one byte; end of file means the caller died before the database named
// this process, and it ends without running anything.
[[noreturn]] void run_child(const char *image, char *const argv[], char *const envp[],
                            const int gate[2], const int failure[2], const int channel[2]) {
    close(gate[1]);
    close(failure[0]);
    close(channel[0]);
    // A session of its own first, so that a stop reaches all it will start;
    // it outlives the tool and its terminal.
    setsid();
    char go = 0;
    ssize_t n;
    do
        n = read(gate[0], &go, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1 || go != 'g') _exit(127);

    // Signals the tool ignores or blocks are not passed on.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        for (int fd = 0; fd < 3; ++fd)
            if (null_fd != fd) dup2(null_fd, fd);
        if (null_fd > 2) close(null_fd);
    }
    // The report channel, and no other descriptor, goes across the exec.
    dup2(channel[1], kChannelFd);
    if (syscall(SYS_close_range, kChannelFd + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = kChannelFd + 1; fd < 1024; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    execve(image, argv, envp);
    int err = errno;
    ssize_t ignored = write(failure[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// Real uid of a pid, from the first field of "Uid:" in its status.
bool read_real_uid(long pid, long *uid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/status", pid);
    std::string text;
    if (!read_small_file(path, &text)) return false;
    size_t at = text.find("\nUid:");
    if (at == std::string::npos) return false;
    char *end = nullptr;
    errno = 0;
    *uid = strtol(text.c_str() + at + 5, &end, 10);
    return errno == 0 && end != text.c_str() + at + 5;
}

// Whether the environment a pid was started with holds the instance token.
// Only its own user and root may read it, so no one else can forge it.
bool carries_token(long pid, const std::string &token) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/environ", pid);
    std::string env;
    // A process in the middle of exec shows no environment for a moment;
    // look again briefly rather than take it for a stranger and spare it.
    for (int tries = 0; tries < 50; ++tries) {
        if (!read_small_file(path, &env)) return false;
        if (!env.empty()) break;
        usleep(2000);
    }
    const std::string want = std::string(kInstanceEnv) + token;
    for (size_t pos = 0; pos < env.size();) {
        size_t nul = env.find('\0', pos);
        if (nul == std::string::npos) nul = env.size();
        if (env.compare(pos, nul - pos, want) == 0) return true;
        pos = nul + 1;
    }
    return false;
}

// Processes of the leader's session other than the leader, counted only
// when they provably belong to this start: the session number alone can
// name another user's session once the pid was recycled, so each one must
// also run as the recorded uid and carry the start's token in its
// environment.
std::vector<long> session_members(const ProcessId &leader) {
    std::vector<long> out;
    if (leader.token.empty() || leader.uid < 0) return out;
    char state = 0;
    unsigned long long ticks = 0;
    long session = 0;
    if (read_stat(leader.pid, &state, &session, &ticks) && ticks != leader.start_ticks) return out;
    DIR *d = opendir("/proc");
    if (d == nullptr) return out;
    while (const dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == leader.pid) continue;
        // One call tells most processes apart from the session's; the
        // checks below run only for the few that may belong to it.
        // Where it is refused, the stat file still tells.
        const pid_t sid = getsid(static_cast<pid_t>(pid));
        if (sid >= 0 && sid != static_cast<pid_t>(leader.pid)) continue;
        long uid = -1;
        if (read_stat(pid, &state, &session, &ticks) && session == leader.pid &&
            ticks >= leader.start_ticks && state != 'Z' && read_real_uid(pid, &uid) &&
            uid == leader.uid && carries_token(pid, leader.token))
            out.push_back(pid);
    }
    closedir(d);
    return out;
}

void signal_members(const ProcessId &leader, int sig) {
    // A member may fork while we look: a few rounds catch the latecomers.
    for (int round = 0; round < 3; ++round) {
        std::vector<long> members = session_members(leader);
        if (members.empty()) return;
        for (long pid : members)
            kill(static_cast<pid_t>(pid), sig);
        if (sig != SIGKILL) return;
    }
}

} // namespace

bool split_binary_path(std::string_view s, CommandLine *cmd) {
    cmd->image.clear();
    cmd->args.clear();
    size_t i = 0;
    while (i < s.size() && blank(s[i]))
        ++i;
    if (i < s.size() && s[i] == '"') {
        size_t end = s.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        cmd->image = s.substr(i + 1, end - i - 1);
        i = end + 1;
    } else {
        size_t start = i;
        while (i < s.size() && !blank(s[i]))
            ++i;
        cmd->image = s.substr(start, i - start);
    }
    if (cmd->image.empty()) return false;
    for (char &c : cmd->image)
        if (c == '\\') c = '/';
    for (;;) {
        while (i < s.size() && blank(s[i]))
            ++i;
        if (i == s.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < s.size() && (quoted || !blank(s[i])); ++i) {
            if (s[i] == '"')
                quoted = !quoted;
            else
                arg += s[i];
        }
        cmd->args.push_back(std::move(arg));
    }
    return true;
}

DWORD spawn_gated(const CommandLine &cmd, const std::vector<std::string> &service_argv,
                  GatedProcess *gp) {
    if (rt_fault_hit(RT_FAULT_SPAWN)) return errno_to_error(EAGAIN);

    // Everything the child needs is built here: between fork and exec only
    // async-signal-safe calls are made.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(cmd.image.c_str()));
    for (const std::string &a : cmd.args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    // The caller's environment, minus any handover variables of its own.
    std::vector<std::string> handover;
    handover.push_back("VDX_SERVICE_ARGC=" + std::to_string(service_argv.size()));
    for (size_t n = 0; n < service_argv.size(); ++n)
        handover.push_back(std::string(kArgEnvPrefix) + std::to_string(n) + "=" + service_argv[n]);
    handover.push_back(std::string(kChannelEnv) + std::to_string(kChannelFd));
    const std::string token = new_record_id() + new_record_id();
    handover.push_back(std::string(kInstanceEnv) + token);
    std::vector<char *> envp;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (strncmp(*e, kArgEnvPrefix.data(), kArgEnvPrefix.size()) != 0 &&
            strncmp(*e, "VDX_SERVICE_ARGC=", 17) != 0 &&
            strncmp(*e, kChannelEnv.data(), kChannelEnv.size()) != 0 &&
            strncmp(*e, kInstanceEnv.data(), kInstanceEnv.size()) != 0)
            envp.push_back(*e);
    for (std::string &h : handover)
        envp.push_back(h.data());
    envp.push_back(nullptr);

    // Three pipes, every end above the descriptors the child arranges.
    int gate[2], failure[2], channel[2];
    if (!high_pipe(gate)) return errno_to_error(errno);
    if (!high_pipe(failure)) {
        int err = errno;
        close_pair(gate);
        return errno_to_error(err);
    }
    if (!high_pipe(channel)) {
        int err = errno;
        close_pair(gate);
        close_pair(failure);
        return errno_to_error(err);
    }

    pid_t pid = fork();
    if (pid == 0) run_child(cmd.image.c_str(), argv.data(), envp.data(), gate, failure, channel);
    int fork_errno = errno;
    close(gate[0]);
    close(failure[1]);
    close(channel[1]);
    if (pid < 0) {
        close(gate[1]);
        close(failure[0]);
        close(channel[0]);
        return errno_to_error(fork_errno);
    }
    gp->gate = gate[1];
    gp->failure = failure[0];
    gp->channel = channel[0];
    gp->proc.pid = pid;
    gp->proc.boot_id = boot_id();
    gp->proc.token = token;
    gp->proc.uid = static_cast<long>(getuid());
    char state = 0;
    if (!read_stat(pid, &state, &gp->proc.start_ticks)) gp->proc.start_ticks = 0;
    return 0;
}

DWORD open_gate(GatedProcess *gp) {
    if (rt_fault_hit(RT_FAULT_SPAWN)) {
        abandon_gated(gp);
        return errno_to_error(EAGAIN);
    }
    bool opened = write(gp->gate, "g", 1) == 1;
    int err = errno;
    close(gp->gate);
    gp->gate = -1;
    if (!opened) {
        abandon_gated(gp);
        return errno_to_error(err);
    }
    // End of file once the image runs, or the exec's errno.
    int exec_errno = 0;
    ssize_t n;
    do
        n = read(gp->failure, &exec_errno, sizeof exec_errno);
    while (n < 0 && errno == EINTR);
    close(gp->failure);
    gp->failure = -1;
    if (n == 0) return 0;
    abandon_gated(gp);
    return errno_to_error(exec_errno, win::HostCall::exec);
}

void abandon_gated(GatedProcess *gp) noexcept {
    for (int *fd : {&gp->gate, &gp->failure, &gp->channel})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    // A closed gate ends the child by itself; collect it.
    if (gp->proc.pid > 0) waitpid(static_cast<pid_t>(gp->proc.pid), nullptr, 0);
}

namespace {

// A wait bound from the environment, for tests; the default is also the most.
long timeout_from_env(const char *name, long most) {
    const char *env = getenv(name);
    if (env != nullptr && *env != '\0') {
        char *end = nullptr;
        errno = 0;
        long v = strtol(env, &end, 10);
        if (errno == 0 && *end == '\0' && v >= 0 && v <= most) return v;
    }
    return most;
}

} // namespace

long start_timeout_ms() {
    return timeout_from_env("SCM_START_TIMEOUT_MS", kDefaultStartTimeoutMs);
}

long stop_timeout_ms() {
    return timeout_from_env("SCM_STOP_TIMEOUT_MS", kDefaultStopTimeoutMs);
}

Report await_report(GatedProcess *gp, long ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int pidfd = pidfd_open(gp->proc.pid);
    bool connected = false, channel_open = true;
    std::string pending;
    Report result = Report::silent;
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left < 0) left = 0;
        pollfd p[2];
        nfds_t n = 0;
        if (channel_open) p[n++] = {gp->channel, POLLIN, 0};
        if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
        // Without a pidfd the end of the process is polled for.
        int wait_ms = pidfd >= 0 ? static_cast<int>(left) : static_cast<int>(std::min(left, 20L));
        int rc = n > 0 ? poll(p, n, wait_ms) : (usleep(static_cast<useconds_t>(wait_ms) * 1000), 0);
        if (rc < 0 && errno == EINTR) continue;
        bool readable = channel_open && rc > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
        if (readable) {
            char buf[256];
            ssize_t got = read(gp->channel, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                channel_open = false;
            } else {
                pending.append(buf, static_cast<size_t>(got));
                size_t nl;
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    if (line == "START_PENDING") {
                        connected = true;
                    } else if (line == "RUNNING") {
                        result = Report::running;
                        goto done;
                    } else {
                        result = Report::garbled;
                        goto done;
                    }
                }
                if (pending.size() > 64) {
                    result = Report::garbled;
                    goto done;
                }
            }
            continue;
        }
        if (!process_alive(gp->proc)) {
            result = connected ? Report::ended_connected : Report::ended;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result = connected ? Report::pending : Report::silent;
            break;
        }
    }
done:
    if (pidfd >= 0) close(pidfd);
    close(gp->channel);
    gp->channel = -1;
    return result;
}

bool process_alive(const ProcessId &proc) noexcept {
    if (proc.pid <= 0 || proc.start_ticks == 0 || proc.boot_id != boot_id()) return false;
    char state = 0;
    unsigned long long ticks = 0;
    if (!read_stat(proc.pid, &state, &ticks) || ticks != proc.start_ticks) return false;
    if (state == 'Z' || state == 'X' || state == 'x') {
        // Our own child when this process started it: collect it.
        waitpid(static_cast<pid_t>(proc.pid), nullptr, WNOHANG);
        return false;
    }
    return true;
}

bool signal_stop(const ProcessId &proc) noexcept {
    // The main process first, so it can end its children in its own order;
    // the rest of the session is told at once as well.
    if (!send_signal(proc, SIGTERM)) return false;
    signal_members(proc, SIGTERM);
    return true;
}

void kill_session(const ProcessId &proc, bool main) noexcept {
    if (proc.pid <= 0 || proc.start_ticks == 0 || proc.boot_id != boot_id()) return;
    if (main) send_signal(proc, SIGKILL);
    signal_members(proc, SIGKILL);
}

void kill_now(const ProcessId &proc) noexcept {
    kill_session(proc, true);
    wait_gone(proc, 5000);
}

bool wait_gone(const ProcessId &proc, int ms) noexcept {
    int fd = pidfd_open(proc.pid);
    if (fd >= 0) {
        if (process_alive(proc)) {
            pollfd p{fd, POLLIN, 0};
            while (poll(&p, 1, ms) < 0 && errno == EINTR) {
            }
        }
        close(fd);
        return !process_alive(proc);
    }
    if (errno != ENOSYS) return !process_alive(proc);
    timespec step{0, 5 * 1000 * 1000};
    for (int waited = 0; process_alive(proc); waited += 5) {
        if (waited >= ms) return false;
        nanosleep(&step, nullptr);
    }
    return true;
}

} // namespace scm
