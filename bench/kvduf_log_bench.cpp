// The log call side by side with its peers: a suppressed kvdufpFLog against
// an empty function call, and an enabled log line to the component log file
// against fprintf plus fflush of the same line; and log lines from 1, 2 and 8
// threads (pinned round the CPUs) to the one component log file, against
// fprintf plus fflush under a mutex to one shared file.
#include <benchmark/benchmark.h>

#include "bench_pin.h"
#include "bench_ratio.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "kvduf.h"
#include "rt.h"

namespace {

kvductx *ctx = nullptr;
std::string home;

extern "C" __attribute__((noinline)) int empty_log(uint32_t, const char *, ...) {
    asm volatile("");
    return 0;
}

void BM_EmptyCall(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(empty_log(0x2000, "skipped %s\n", RT_FMT_TEXT, "x", RT_FMT_END));
}
BENCHMARK(BM_EmptyCall);

void BM_SuppressedLog(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(kvdufpFLog(0x2000, "skipped %s\n", RT_FMT_TEXT, "x", RT_FMT_END));
}
BENCHMARK(BM_SuppressedLog);

void BM_LogLineToFile(benchmark::State &state) {
    int32_t i = 0;
    for (auto _ : state) {
        ++i;
        kvdufpFLog(0xffff, "monitor pass %d: all %s\n", RT_FMT_INT, &i, RT_FMT_TEXT, "servers up",
                   RT_FMT_END);
    }
}
BENCHMARK(BM_LogLineToFile);

void BM_LogLineThreads(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    int32_t i = 0;
    for (auto _ : state) {
        ++i;
        kvdufpFLog(0xffff, "monitor pass %d: all %s\n", RT_FMT_INT, &i, RT_FMT_TEXT, "servers up",
                   RT_FMT_END);
    }
}
BENCHMARK(BM_LogLineThreads)->Threads(1)->Threads(2)->Threads(8);

// The peer's line: the local time stamp, then the message, flushed.
void peer_line(FILE *f, int i) {
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    strftime(stamp, sizeof stamp, "%Y/%m/%d:%H:%M:%S", &parts);
    std::fprintf(f, "%smonitor pass %d: all %s\n", stamp, i, "servers up");
    std::fflush(f);
}

void BM_FprintfFflush(benchmark::State &state) {
    FILE *f = std::fopen((home + "/ldap/log/peer.log").c_str(), "a");
    int i = 0;
    for (auto _ : state) {
        peer_line(f, ++i);
    }
    std::fclose(f);
}
BENCHMARK(BM_FprintfFflush);

FILE *shared_peer = nullptr;
std::mutex shared_peer_lock;

void BM_FprintfFflushMutexThreads(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    int i = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> g(shared_peer_lock);
        peer_line(shared_peer, ++i);
    }
}
BENCHMARK(BM_FprintfFflushMutexThreads)->Threads(1)->Threads(2)->Threads(8);

// Ratios use CPU time: the machine is shared, and wall time counts the
// other programs' turns.
} // namespace

int main(int argc, char **argv) {
    char pattern[] = "/tmp/kvduf_bench_XXXXXX";
    home = mkdtemp(pattern);
    std::filesystem::create_directories(home + "/ldap/log");
    setenv("ZORVAN_HOME", home.c_str(), 1);
    skvduzTlsFlag = 1234; // process-wide context, as the controller has it
    if (kvduinit(&ctx) != 0) return 1;
    ctx->server_kind = 5;
    kvdufpFLog(0xffff, "bench start\n", RT_FMT_END); // opens the log file
    shared_peer = std::fopen((home + "/ldap/log/shared-peer.log").c_str(), "a");
    if (!shared_peer) return 1;

    auto times = vdxbench::run_with_ratios(
        argc, argv,
        {{"BM_SuppressedLog", "BM_EmptyCall"},
         {"BM_LogLineToFile", "BM_FprintfFflush"},
         {"BM_LogLineThreads/threads:1", "BM_FprintfFflushMutexThreads/threads:1"},
         {"BM_LogLineThreads/threads:2", "BM_FprintfFflushMutexThreads/threads:2"},
         {"BM_LogLineThreads/threads:8", "BM_FprintfFflushMutexThreads/threads:8"}});
    if (times.count("BM_SuppressedLog") && times.count("BM_EmptyCall"))
        std::printf("suppressed log call: %.2f ns more than an empty call\n",
                    times["BM_SuppressedLog"] - times["BM_EmptyCall"]);

    std::fclose(shared_peer);
    kvdushut(ctx);
    std::filesystem::remove_all(home);
    return 0;
}
