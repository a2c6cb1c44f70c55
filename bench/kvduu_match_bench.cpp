// Wildcard matching side by side with fnmatch(3): typical patterns, and the
// pathological '*a*a*a*a*a*a*b' against runs of a's, whose time must grow
// with text length x pattern length and no faster.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <fnmatch.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kvduu.h"

namespace {

kvductx *ctx = nullptr;

struct Pair {
    const char *pattern;
    const char *text;
};

// Directory-style names and attribute filters, matching and not.
const Pair kTypical[] = {
    {"cn=*", "cn=John Smith,ou=People,dc=example,dc=com"},
    {"*,dc=example,dc=com", "cn=John Smith,ou=People,dc=example,dc=com"},
    {"*,dc=example,dc=org", "cn=John Smith,ou=People,dc=example,dc=com"},
    {"uid=j*s*", "uid=jsmith"},
    {"*smith*", "uid=jsmith,ou=People"},
    {"objectclass", "objectClass"},
    {"*.ldif", "export-2024-01-01.ldif"},
    {"mail=*@example.com", "mail=john.smith@example.com"},
};

const std::string kPathological = "*a*a*a*a*a*a*b";

void BM_MatchTypical(benchmark::State &state) {
    for (auto _ : state)
        for (const Pair &p : kTypical)
            benchmark::DoNotOptimize(kvduurmExpressionMatch(ctx, p.text, p.pattern));
}

void BM_FnmatchTypical(benchmark::State &state) {
    for (auto _ : state)
        for (const Pair &p : kTypical)
            benchmark::DoNotOptimize(fnmatch(p.pattern, p.text, 0));
}

void BM_MatchPathological(benchmark::State &state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(kvduurmExpressionMatch(ctx, text.c_str(), kPathological.c_str()));
}

void BM_FnmatchPathological(benchmark::State &state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(fnmatch(kPathological.c_str(), text.c_str(), 0));
}

BENCHMARK(BM_MatchTypical);
BENCHMARK(BM_FnmatchTypical);
BENCHMARK(BM_MatchPathological)->Arg(40)->Arg(200);
BENCHMARK(BM_FnmatchPathological)->Arg(40)->Arg(200);

} // namespace

int main(int argc, char **argv) {
    if (kvduinit(&ctx) != 0) return 1;
    // The last two pairs: five times the text should cost at most about five
    // times the time.
    vdxbench::run_with_ratios(argc, argv,
                              {{"BM_MatchTypical", "BM_FnmatchTypical"},
                               {"BM_MatchPathological/40", "BM_FnmatchPathological/40"},
                               {"BM_MatchPathological/200", "BM_FnmatchPathological/200"},
                               {"BM_MatchPathological/200", "BM_MatchPathological/40"},
                               {"BM_FnmatchPathological/200", "BM_FnmatchPathological/40"}});
    kvdushut(ctx);
    return 0;
}
