// kvdus_bench - the UTF-8 text operations beside their C library peers on
// the same texts (ASCII, and mixed Latin and CJK), ending with the ratio of
// each pair (ours / peer). It measures; it never passes or fails.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvdu.h"
#include "kvdus.h"

namespace {

// Created in main before any benchmark runs and shut only after all of them finish. Every call to
// our library passes it.
kvductx *g_ctx = nullptr;

// About 4 KiB each; the searched-for character and needle lie near the end so
// that the whole text is walked.
std::string ascii_text() {
    // The repeated sentence contains no '#', so the first '#' is the one in the appended tail.
    // This makes strchr and strstr walk the whole text before they find it.
    std::string s;
    while (s.size() < 4000)
        s += "The quick brown fox jumps over the lazy dog, 0123456789. ";
    return s + "#needle-here";
}

// As with the ASCII text, the repeated chunk has no '#'. The tail begins with exactly the bytes of
// needle(1), so the search succeeds only at the end.
std::string mixed_text() {
    std::string s;
    while (s.size() < 4000)
        s += "Caf\xC3\xA9 na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE"
             "\xE6\x96\x87\xE7\xAB\xA0 r\xC3\xA9sum\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 ";
    return s + "#\xE6\x97\xA5\xE6\x9C\xAC-here";
}

// A which of 0 selects the ASCII text and any other value the mixed one. Both are built on first
// call and never changed, so their c_str pointers stay valid for the whole run.
const std::string &text(int which) {
    static const std::string a = ascii_text(), m = mixed_text();
    return which == 0 ? a : m;
}

const char *needle(int which) {
    return which == 0 ? "#needle" : "#\xE6\x97\xA5\xE6\x9C\xAC";
}

void BM_strlen_ours(benchmark::State &st) {
    const char *s = text(static_cast<int>(st.range(0))).c_str();
    for (auto _ : st)
        benchmark::DoNotOptimize(kvdusslStrlen(g_ctx, s));
}
void BM_strlen_peer(benchmark::State &st) {
    const char *s = text(static_cast<int>(st.range(0))).c_str();
    for (auto _ : st) {
        // Marking s as used on every pass stops the compiler, which treats these C string
        // functions as builtins, from computing the result once and reusing it.
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(strlen(s));
    }
}
void BM_strchr_ours(benchmark::State &st) {
    const char *s = text(static_cast<int>(st.range(0))).c_str();
    for (auto _ : st)
        benchmark::DoNotOptimize(kvdusstStrChr(g_ctx, s, '#'));
}
void BM_strchr_peer(benchmark::State &st) {
    const char *s = text(static_cast<int>(st.range(0))).c_str();
    for (auto _ : st) {
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(strchr(s, '#'));
    }
}
void BM_strstr_ours(benchmark::State &st) {
    int which = static_cast<int>(st.range(0));
    const char *s = text(which).c_str();
    const char *t = needle(which);
    for (auto _ : st)
        benchmark::DoNotOptimize(kvdusstStrStr(g_ctx, s, t));
}
void BM_strstr_peer(benchmark::State &st) {
    int which = static_cast<int>(st.range(0));
    const char *s = text(which).c_str();
    const char *t = needle(which);
    for (auto _ : st) {
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(strstr(s, t));
    }
}

// lo is the 38-byte pattern repeated until it reaches at least 1024 bytes (27 copies, 1026 bytes),
// then cut to exactly 1024. up is lo with a to z raised by 32 to capitals; digits, '-' and '_' are
// left as they are.
const std::string &kib(bool upper) {
    static const std::string lo = [] {
        std::string s;
        while (s.size() < 1024)
            s += "abcdefghijklmnopqrstuvwxyz-0123456789_";
        return s.substr(0, 1024);
    }();
    static const std::string up = [] {
        std::string s = lo;
        for (char &c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    }();
    return upper ? up : lo;
}

// range(0): 0 the same text twice, 1 the same text in the other case, 2 the
// mixed UTF-8 text twice.
const char *casecmp_left(int which) {
    return which == 2 ? text(1).c_str() : kib(false).c_str();
}
// Returns by value, so the right-hand argument is always a separate copy and never the same
// pointer as the left. Case 1 pairs lowercase with uppercase, which is equal ignoring case, so all
// 1024 bytes are compared.
std::string casecmp_right(int which) {
    return which == 2 ? text(1) : kib(which != 0);
}

void BM_strcasecmp_ours(benchmark::State &st) {
    const char *a = casecmp_left(static_cast<int>(st.range(0)));
    // Declared outside the loop so that copy.c_str() stays valid for every iteration.
    std::string copy = casecmp_right(static_cast<int>(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(kvdusicStrcasecmp(g_ctx, a, copy.c_str()));
}
void BM_strcasecmp_peer(benchmark::State &st) {
    const char *a = casecmp_left(static_cast<int>(st.range(0)));
    std::string copy = casecmp_right(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(strcasecmp(a, copy.c_str()));
    }
}

// Each Arg gives a run named, for example, "BM_strlen_ours/0". Those are the names the pairs in
// main look up.
BENCHMARK(BM_strlen_ours)->Arg(0)->Arg(1);
BENCHMARK(BM_strlen_peer)->Arg(0)->Arg(1);
BENCHMARK(BM_strchr_ours)->Arg(0)->Arg(1);
BENCHMARK(BM_strchr_peer)->Arg(0)->Arg(1);
BENCHMARK(BM_strstr_ours)->Arg(0)->Arg(1);
BENCHMARK(BM_strstr_peer)->Arg(0)->Arg(1);
BENCHMARK(BM_strcasecmp_ours)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_strcasecmp_peer)->Arg(0)->Arg(1)->Arg(2);

// Prints as usual and keeps each run's time per iteration by name.
} // namespace

// Without a context no benchmark runs. A pair prints a ratio only when both of its runs took
// place, for example under a filter.
int main(int argc, char **argv) {
    if (kvduinit(&g_ctx) != 0) {
        std::fprintf(stderr, "kvdus_bench: no utility context\n");
        return 1;
    }
    // Targets: at most 1.2 for the byte-decidable operations, 2 for strcasecmp.
    vdxbench::run_with_ratios(argc, argv,
                              {{"BM_strlen_ours/0", "BM_strlen_peer/0"},
                               {"BM_strlen_ours/1", "BM_strlen_peer/1"},
                               {"BM_strchr_ours/0", "BM_strchr_peer/0"},
                               {"BM_strchr_ours/1", "BM_strchr_peer/1"},
                               {"BM_strstr_ours/0", "BM_strstr_peer/0"},
                               {"BM_strstr_ours/1", "BM_strstr_peer/1"},
                               {"BM_strcasecmp_ours/0", "BM_strcasecmp_peer/0"},
                               {"BM_strcasecmp_ours/1", "BM_strcasecmp_peer/1"},
                               {"BM_strcasecmp_ours/2", "BM_strcasecmp_peer/2"}});
    // Shut only after every benchmark has returned.
    kvdushut(g_ctx);
    return 0;
}
