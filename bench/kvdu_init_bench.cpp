// Creating and closing the utility context, the price every program and
// every service start pays once. There is no peer; the figure stands alone.
#include <benchmark/benchmark.h>

#include "kvdu.h"

namespace {

void BM_InitShut(benchmark::State &state) {
    for (auto _ : state) {
        kvductx *ctx = nullptr;
        if (kvduinit(&ctx) != 0) {
            state.SkipWithError("kvduinit failed");
            break;
        }
        benchmark::DoNotOptimize(ctx);
        kvdushut(ctx);
    }
}
BENCHMARK(BM_InitShut)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
