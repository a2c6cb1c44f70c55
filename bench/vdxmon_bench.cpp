// vdxmon as a whole, run as a program against a throw-away home and service
// database: the start of an existing stopped service, the start that creates
// the service first (less its fixed two-second wait), stop, remove, and the
// peak resident memory of any of those runs. Wall time is the measure here,
// since the work is mostly process creation and file system traffic.
//
// Then the same start and stop with 10, 1,000 and 10,000 other services in
// the database, made through the service manager's own calls, to show that
// neither step grows with the database; so must not the making of a service
// (time per service of the batch that fills the database up to each size).
//
// Prints a small table and, given --benchmark_out=FILE, writes the medians in
// the JSON shape of the other benchmark programs so one script reads them all.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "winsvc.h"

namespace {

namespace fs = std::filesystem;

std::string home;
long peak_kib = 0;

struct Run {
    int status = -1;
    double ms = 0;
    std::string output;
};

// fork + exec + wait4: the child's own peak RSS comes back with its status.
Run run_vdxmon(const std::vector<std::string> &words) {
    const std::string out_path = home + "/vdxmon.out";
    std::vector<std::string> args{VDXMON_PATH};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        FILE *out = std::freopen(out_path.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
    const auto t1 = std::chrono::steady_clock::now();
    r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
    std::ifstream in(out_path);
    std::stringstream text;
    text << in.rdbuf();
    r.output = text.str();
    return r;
}

// True while a process runs our copy of the service program.
bool service_running() {
    const std::string image = home + "/bin/vdxservice.exe";
    DIR *proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent *e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline");
        std::string cmdline;
        std::getline(in, cmdline, '\0');
        if (cmdline == image) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Outside the timed part: the stopped service has really gone.
void wait_until_stopped() {
    for (int i = 0; i < 500 && service_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool expect(const Run &r, const char *what, const char *text) {
    if (r.status == 0 && r.output.find(text) != std::string::npos) return true;
    std::fprintf(stderr, "vdxmon_bench: %s failed (status %d): %s\n", what, r.status,
                 r.output.c_str());
    return false;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Adds other services until the database holds `total` of them.
bool add_other_services(int from, int total) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return false;
    bool ok = true;
    for (int i = from; ok && i < total; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Other%05d", i);
        SC_HANDLE svc =
            CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr,
                           nullptr, nullptr, nullptr, nullptr);
        ok = svc != nullptr;
        if (ok) CloseServiceHandle(svc);
    }
    CloseServiceHandle(manager);
    return ok;
}

struct Growth {
    int others;
    double start_ms;
    double stop_ms;
    double create_ms; // per service made on the way to `others`
};

// Median start and stop of our service beside `others` other services.
bool start_stop_beside(int pairs, Growth *g) {
    std::vector<double> start, stop;
    Run r = run_vdxmon({"connect=ABC", "start"});
    bool ok = expect(r, "create and start", "started");
    for (int i = 0; ok && i < pairs; ++i) {
        r = run_vdxmon({"stop"});
        ok = expect(r, "stop", "Stopped");
        stop.push_back(r.ms);
        wait_until_stopped();
        if (!ok) break;
        r = run_vdxmon({"connect=ABC", "start"});
        ok = expect(r, "start", "started");
        start.push_back(r.ms);
    }
    run_vdxmon({"stop"});
    wait_until_stopped();
    ok = ok && run_vdxmon({"remove"}).status == 0;
    g->start_ms = median(start);
    g->stop_ms = median(stop);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    std::string json_out;
    int rounds = 3, starts_per_round = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_out=", 0) == 0) json_out = a.substr(16);
        if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(a.c_str() + 9));
    }

    char pattern[] = "/tmp/vdxmon_bench_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    home = pattern;
    for (const char *sub : {"/bin", "/ldap/log", "/ldap/mesg", "/scm"})
        fs::create_directories(home + sub);
    fs::copy_file(VDXSERVICE_PATH, home + "/bin/vdxservice.exe");
    setenv("ZORVAN_HOME", home.c_str(), 1);
    setenv("ZORVAN_SID", "BENCH", 1);
    setenv("SCM_DATABASE_DIR", (home + "/scm").c_str(), 1);

    std::vector<double> create_start, start, stop, remove;
    bool ok = true;
    for (int round = 0; ok && round < rounds; ++round) {
        Run r = run_vdxmon({"connect=ABC", "start"});
        ok = expect(r, "create and start", "started");
        create_start.push_back(r.ms - 2000.0);
        for (int i = 0; ok && i <= starts_per_round; ++i) {
            r = run_vdxmon({"stop"});
            ok = expect(r, "stop", "Stopped");
            stop.push_back(r.ms);
            wait_until_stopped();
            if (!ok || i == starts_per_round) break;
            r = run_vdxmon({"connect=ABC", "start"});
            ok = expect(r, "start", "started");
            start.push_back(r.ms);
        }
        if (!ok) break;
        r = run_vdxmon({"remove"});
        ok = r.status == 0;
        if (!ok) std::fprintf(stderr, "vdxmon_bench: remove failed: %s\n", r.output.c_str());
        remove.push_back(r.ms);
    }
    std::vector<Growth> growth;
    for (int others : {10, 1000, 10000}) {
        if (!ok) break;
        const int before = growth.empty() ? 0 : growth.back().others;
        Growth g{others, 0, 0, 0};
        const auto t0 = std::chrono::steady_clock::now();
        ok = add_other_services(before, others);
        g.create_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count() /
            (others - before);
        if (!ok) std::fprintf(stderr, "vdxmon_bench: could not add other services\n");
        ok = ok && start_stop_beside(starts_per_round, &g);
        growth.push_back(g);
    }
    if (service_running()) run_vdxmon({"stop"});
    wait_until_stopped();
    fs::remove_all(home);
    if (!ok) return 1;

    struct Figure {
        std::string name;
        double value;
        const char *unit;
    };
    std::vector<Figure> figures = {
        {"vdxmon/start_existing", median(start), "ms"},
        {"vdxmon/create_start_beyond_wait", median(create_start), "ms"},
        {"vdxmon/stop", median(stop), "ms"},
        {"vdxmon/remove", median(remove), "ms"},
        {"vdxmon/peak_rss", static_cast<double>(peak_kib) / 1024.0, "MiB"},
    };
    for (const Growth &g : growth) {
        figures.push_back({"vdxmon/start_beside/" + std::to_string(g.others), g.start_ms, "ms"});
        figures.push_back({"vdxmon/stop_beside/" + std::to_string(g.others), g.stop_ms, "ms"});
        figures.push_back(
            {"vdxmon/create_service_upto/" + std::to_string(g.others), g.create_ms, "ms"});
    }
    for (const Figure &f : figures)
        std::printf("%-34s %9.2f %s\n", f.name.c_str(), f.value, f.unit);
    if (!json_out.empty()) {
        FILE *f = std::fopen(json_out.c_str(), "w");
        if (!f) return 1;
        std::fprintf(f, "{\"benchmarks\": [\n");
        for (size_t i = 0; i < figures.size(); ++i)
            std::fprintf(f,
                         "  {\"name\": \"%s_median\", \"run_name\": \"%s\", \"run_type\": "
                         "\"aggregate\", \"aggregate_name\": \"median\", \"real_time\": %.6f, "
                         "\"cpu_time\": %.6f, \"time_unit\": \"%s\"}%s\n",
                         figures[i].name.c_str(), figures[i].name.c_str(), figures[i].value,
                         figures[i].value, figures[i].unit, i + 1 < figures.size() ? "," : "");
        std::fprintf(f, "]}\n");
        std::fclose(f);
    }
    return 0;
}
