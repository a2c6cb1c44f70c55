// vdxservice_posix.cpp - stand-in for the Guardian's service executable, run
// by the Linux service control manager stand-in. It records
// the argument vector it received as a service, then writes a heartbeat to
// its log every `sleep` seconds until it is told to stop (SIGTERM).
//
// Command tail: the instance name. Home: two folders above this image
// (<home>/bin/vdxservice.exe). Service arguments: VDX_SERVICE_ARGC and
// VDX_SERVICE_ARG0.. as the service control manager stand-in hands them over;
// the third start argument (VDX_SERVICE_ARG3) is the interval in seconds.
// It reports START_PENDING on the channel named by VDX_SERVICE_CHANNEL as
// soon as it runs, and RUNNING once its log is open.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vdxservice.h"

namespace {

using namespace vdxservice;

// The descriptor the service manager reports through, or -1 when this runs
// by hand.
int report_channel() {
    const char *v = getenv("VDX_SERVICE_CHANNEL");
    if (v == nullptr) return -1;
    char *end = nullptr;
    long fd = strtol(v, &end, 10);
    if (end == v || *end != '\0' || fd < 3 || fd > 1023) return -1;
    return static_cast<int>(fd);
}

std::string home_dir() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    return home_from_image(std::string(exe, static_cast<size_t>(n)), "/");
}

std::vector<std::string> service_args() {
    std::vector<std::string> args;
    const char *count = getenv("VDX_SERVICE_ARGC");
    if (count == nullptr) return args;
    char *end = nullptr;
    long n = strtol(count, &end, 10);
    if (end == count || *end != '\0' || n < 0 || n > 1025) return args;
    for (long i = 0; i < n; ++i) {
        std::string var = "VDX_SERVICE_ARG" + std::to_string(i);
        const char *v = getenv(var.c_str());
        args.emplace_back(v != nullptr ? v : "");
    }
    return args;
}

bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string timestamp() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return stamp(local);
}

void make_dirs(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

} // namespace

int main(int argc, char **argv) {
    // Block the stop signals first: from here on they are only ever
    // collected by sigtimedwait, which ends the wait at once.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    // A manager that gave up waiting has closed its end: a late report then
    // fails quietly instead of ending the service.
    signal(SIGPIPE, SIG_IGN);

    if (argc < 2 || !valid_instance(argv[1])) {
        fprintf(stderr, "vdxservice: instance name missing or not a plain name\n");
        return 1;
    }
    const int channel = report_channel();
    if (channel >= 0) write_all(channel, "START_PENDING\n");
    const std::string instance = argv[1];
    const std::string home = home_dir();
    if (home.empty()) {
        fprintf(stderr, "vdxservice: cannot locate the home folder\n");
        return 1;
    }
    const std::string logs = log_dir(home, '/');
    make_dirs(logs);

    const std::vector<std::string> args = service_args();
    const std::string listing = args_listing(args);
    // Written aside and renamed into place, so a reader never sees it half done.
    const std::string args_path = args_file(logs, '/', instance);
    const std::string args_temp = args_path + ".tmp";
    int afd = open(args_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (afd < 0 || !write_all(afd, listing) || close(afd) != 0 ||
        rename(args_temp.c_str(), args_path.c_str()) != 0) {
        fprintf(stderr, "vdxservice: cannot write %s: %s\n", args_path.c_str(), strerror(errno));
        return 1;
    }

    const std::string log_path = log_file(logs, '/', instance);
    int lfd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (lfd < 0) {
        fprintf(stderr, "vdxservice: cannot open %s: %s\n", log_path.c_str(), strerror(errno));
        return 1;
    }
    if (channel >= 0) {
        write_all(channel, "RUNNING\n");
        close(channel);
    }
    const long interval = sleep_seconds(args);
    write_all(lfd, started_line(timestamp(), instance, interval));
    for (;;) {
        write_all(lfd, heartbeat_line(timestamp(), instance));
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += interval;
        int sig = -1;
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_nsec += 1000000000L;
                --left.tv_sec;
            }
            if (left.tv_sec < 0) break;
            sig = sigtimedwait(&stop, nullptr, &left);
            if (sig >= 0 || errno == EAGAIN) break;
        }
        if (sig >= 0) break;
    }
    write_all(lfd, stopped_line(timestamp(), instance));
    close(lfd);
    return 0;
}
