// bench_ratio.h - runs the registered benchmarks and prints, after them, the
// ratio of our figure to the peer's for each pair that ran, so that every
// benchmark program shows its comparison at a glance. CPU time, since the
// machine is shared with other work.
#ifndef VDX_BENCH_RATIO_H
#define VDX_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace vdxbench {

struct Pair {
    const char *ours;
    const char *peer;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

// Runs the benchmarks the command line selects and prints "ours / peer =
// ratio" for every pair whose two benchmarks ran. Returns the CPU time of
// each benchmark, for programs that print more.
inline std::map<std::string, double> run_with_ratios(int &argc, char **argv,
                                                     std::initializer_list<Pair> pairs) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const Pair &p : pairs) {
        auto o = reporter.times.find(p.ours), q = reporter.times.find(p.peer);
        if (o == reporter.times.end() || q == reporter.times.end() || q->second <= 0) continue;
        std::printf("%-32s / %-32s = %.2f\n", p.ours, p.peer, o->second / q->second);
    }
    benchmark::Shutdown();
    return reporter.times;
}

} // namespace vdxbench

#endif
