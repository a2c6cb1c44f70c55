// Core runtime hot paths beside their C library peers: formatted print of
// identifiers and log lines against snprintf. (The memory manager has its
// own program, mem_bench.)
#include "rt.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Not a literal, so the compiler does not check the deliberate cut.
const char *volatile id_format = "%07.7u%09.9u%03.3u%04.4u%03.3u%03.3u%03.3u%03.3u";
const char *text = "Unable To create LDAP error Message for error:";

void BM_FmtIdentifierOurs(benchmark::State &state) {
    char buf[64];
    uint32_t v[8] = {0, 123456789, 987, 42, 1, 22, 333, 4};
    uint32_t i = 0;
    for (auto _ : state) {
        v[3] = i++ % 10000;
        int rc = rt_fmt_print(nullptr, buf, 32, id_format, 5, &v[0], 5, &v[1], 14, &v[2], 12, &v[3],
                              12, &v[4], 12, &v[5], 12, &v[6], 12, &v[7], 0);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_FmtIdentifierSnprintf(benchmark::State &state) {
    char buf[64];
    uint32_t v[8] = {0, 123456789, 987, 42, 1, 22, 333, 4};
    uint32_t i = 0;
    for (auto _ : state) {
        v[3] = i++ % 10000;
        int rc = std::snprintf(buf, 32, id_format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
    }
}
void BM_FmtLogLineOurs(benchmark::State &state) {
    char line[1024];
    int i = 0;
    for (auto _ : state) {
        ++i;
        int rc = rt_fmt_print(nullptr, line, sizeof line, "%s%d\n", 25, text, 5, &i, 0);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(line);
    }
}
void BM_FmtLogLineSnprintf(benchmark::State &state) {
    char line[1024];
    int i = 0;
    for (auto _ : state) {
        ++i;
        int rc = std::snprintf(line, sizeof line, "%s%d\n", text, i);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_FmtIdentifierOurs);
BENCHMARK(BM_FmtIdentifierSnprintf);
BENCHMARK(BM_FmtLogLineOurs);
BENCHMARK(BM_FmtLogLineSnprintf);

} // namespace

BENCHMARK_MAIN();
