// Identifiers side by side with libuuid: the decimal identifier, the UUID
// text and uuid_generate + uuid_unparse_upper; the same from 4 threads
// (pinned round the CPUs), to show how the cost grows when threads share the
// generators.
#include <benchmark/benchmark.h>

#include "bench_pin.h"
#include "bench_ratio.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kvduu.h"

namespace {

// The single context used by every benchmark, including the 4-thread runs, where all threads call
// through it at once.
kvductx *ctx = nullptr;

void BM_NewGlobalID(benchmark::State &state) {
    char buf[64];
    for (auto _ : state) {
        kvduunidNewGlobalID(ctx, buf, sizeof buf);
        benchmark::DoNotOptimize(buf);
    }
}

void BM_DCECompliantGuid(benchmark::State &state) {
    // A nonzero return marks the run as failed instead of timing a UUID that was not made.
    char buf[33];
    for (auto _ : state) {
        if (kvduudidDCECompliantGuid(ctx, buf, sizeof buf) != 0) state.SkipWithError("no UUID");
        benchmark::DoNotOptimize(buf);
    }
}

void BM_LibuuidGenerateUnparse(benchmark::State &state) {
    // 37 bytes hold the 36-character hyphenated text that uuid_unparse_upper writes, plus its
    // terminator.
    char buf[37];
    for (auto _ : state) {
        uuid_t u;
        uuid_generate(u);
        uuid_unparse_upper(u, buf);
        benchmark::DoNotOptimize(buf);
    }
}

// The same as the previous benchmark but with uuid_generate_random, giving a second libuuid figure
// to compare the UUID text against.
void BM_LibuuidRandomUnparse(benchmark::State &state) {
    char buf[37];
    for (auto _ : state) {
        uuid_t u;
        uuid_generate_random(u);
        uuid_unparse_upper(u, buf);
        benchmark::DoNotOptimize(buf);
    }
}

BENCHMARK(BM_NewGlobalID);
BENCHMARK(BM_DCECompliantGuid);
BENCHMARK(BM_LibuuidGenerateUnparse);
BENCHMARK(BM_LibuuidRandomUnparse);

// Each thread pins itself by its index and then runs the single-thread body unchanged, so the
// figures differ only in how many threads share the generators.
void BM_NewGlobalIDThreads(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    BM_NewGlobalID(state);
}
void BM_DCECompliantGuidThreads(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    BM_DCECompliantGuid(state);
}
void BM_LibuuidGenerateUnparseThreads(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    BM_LibuuidGenerateUnparse(state);
}
// Threads(4) produces names ending in "/threads:4", which are what the last two pairs in main look
// up.
BENCHMARK(BM_NewGlobalIDThreads)->Threads(1)->Threads(4);
BENCHMARK(BM_DCECompliantGuidThreads)->Threads(1)->Threads(4);
BENCHMARK(BM_LibuuidGenerateUnparseThreads)->Threads(1)->Threads(4);

} // namespace

// Both of our identifiers are compared with uuid_generate plus unparse. The UUID text is also
// compared with the random-only variant.
int main(int argc, char **argv) {
    if (kvduinit(&ctx) != 0) return 1;
    vdxbench::run_with_ratios(
        argc, argv,
        {{"BM_NewGlobalID", "BM_LibuuidGenerateUnparse"},
         {"BM_DCECompliantGuid", "BM_LibuuidGenerateUnparse"},
         {"BM_DCECompliantGuid", "BM_LibuuidRandomUnparse"},
         {"BM_NewGlobalIDThreads/threads:4", "BM_LibuuidGenerateUnparseThreads/threads:4"},
         {"BM_DCECompliantGuidThreads/threads:4", "BM_LibuuidGenerateUnparseThreads/threads:4"}});
    kvdushut(ctx);
    return 0;
}
