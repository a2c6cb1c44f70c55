// Core runtime hot paths beside their C library peers: formatted print of
// identifiers and log lines against snprintf, the memory manager against
// malloc. Prints nanoseconds per operation and the ratio; never fails.
#include "rt.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

template <class Fn> double ns_per_op(Fn fn, int rounds = 2000000) {
    for (int i = 0; i < rounds / 10; ++i)
        fn(i);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        fn(i);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds;
}

void report(const char *what, double ours, double peer) {
    std::printf("%-40s ours %8.1f ns  peer %8.1f ns  ratio %5.2f\n", what, ours, peer, ours / peer);
}

} // namespace

int main() {
    char buf[64];
    // Not a literal, so the compiler does not check the deliberate cut.
    const char *volatile id = "%07.7u%09.9u%03.3u%04.4u%03.3u%03.3u%03.3u%03.3u";
    uint32_t v[8] = {0, 123456789, 987, 42, 1, 22, 333, 4};
    report("identifier, cut to 32 bytes", ns_per_op([&](int i) {
               v[3] = static_cast<uint32_t>(i % 10000);
               int rc = rt_fmt_print(nullptr, buf, 32, id, 5, &v[0], 5, &v[1], 14, &v[2], 12, &v[3],
                                     12, &v[4], 12, &v[5], 12, &v[6], 12, &v[7], 0);
               benchmark::DoNotOptimize(rc);
               benchmark::DoNotOptimize(buf);
           }),
           ns_per_op([&](int i) {
               v[3] = static_cast<uint32_t>(i % 10000);
               int rc = std::snprintf(buf, 32, id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
               benchmark::DoNotOptimize(rc);
               benchmark::DoNotOptimize(buf);
           }));

    char line[1024];
    const char *text = "Unable To create LDAP error Message for error:";
    report("log line \"%s%d\\n\"", ns_per_op([&](int i) {
               int rc = rt_fmt_print(nullptr, line, sizeof line, "%s%d\n", 25, text, 5, &i, 0);
               benchmark::DoNotOptimize(rc);
               benchmark::DoNotOptimize(line);
           }),
           ns_per_op([&](int i) {
               int rc = std::snprintf(line, sizeof line, "%s%d\n", text, i);
               benchmark::DoNotOptimize(rc);
               benchmark::DoNotOptimize(line);
           }));

    rt_mem *mem = rt_reg_mem(rt_reg_open(1));
    rt_heap *heap = rt_mem_top_heap(mem);
    report("alloc and free 64 bytes", ns_per_op([&](int) {
               void *p = rt_mem_alloc(mem, heap, 64, 0, "bench", 1);
               benchmark::DoNotOptimize(p);
               rt_mem_free(mem, heap, p, 0);
           }),
           ns_per_op([&](int) {
               void *p = std::malloc(64);
               benchmark::DoNotOptimize(p);
               std::free(p);
           }));
    return 0;
}
