// scm_proc.cpp - service processes: reading the binary path, starting the
// image detached, and telling whether the started process still lives.
#include "scm_internal.h"

#include "rt_fault.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace scm {

namespace {

constexpr std::string_view kArgEnvPrefix = "VDX_SERVICE_ARG";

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

// State letter and start time (field 22, clock ticks after boot) of a pid.
bool read_stat(long pid, char *state, unsigned long long *start_ticks) {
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

bool exec_failure(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case ELOOP:
    case ENAMETOOLONG:
    case EISDIR:
    case ETXTBSY:
        return true;
    default:
        return false;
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

DWORD spawn_service(const CommandLine &cmd, const std::vector<std::string> &service_argv,
                    ProcessId *proc) {
    if (rt_fault_hit(RT_FAULT_SPAWN)) return errno_to_error(EAGAIN);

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
    std::vector<char *> envp;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (strncmp(*e, kArgEnvPrefix.data(), kArgEnvPrefix.size()) != 0 &&
            strncmp(*e, "VDX_SERVICE_ARGC=", 17) != 0)
            envp.push_back(*e);
    for (std::string &h : handover)
        envp.push_back(h.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A session of its own, so the service outlives the tool and its
    // terminal; signals the tool ignores or blocks are not passed on.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // The exec happens before posix_spawn returns, so a missing or
    // unrunnable image comes back here as its errno.
    int rc = posix_spawn(&pid, cmd.image.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return exec_failure(rc) ? ERROR_FILE_NOT_FOUND : errno_to_error(rc);

    proc->pid = pid;
    proc->boot_id = boot_id();
    char state = 0;
    if (!read_stat(pid, &state, &proc->start_ticks))
        proc->start_ticks = 0; // already gone and reaped: never counts as alive
    return 0;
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
    return send_signal(proc, SIGTERM);
}

void kill_now(const ProcessId &proc) noexcept {
    if (send_signal(proc, SIGKILL)) wait_gone(proc, 5000);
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
