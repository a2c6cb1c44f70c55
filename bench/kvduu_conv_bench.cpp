// Output and input conversion of 1 MiB between UTF-8 and ISO-8859-1 side by
// side with iconv(3) doing the same into a buffer of the same size.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kvdum.h"
#include "kvduu.h"

namespace {

kvductx *ctx = nullptr;
std::string utf8;   // 1 MiB of text with accented letters
std::string latin1; // the same text in ISO-8859-1

void make_texts() {
    const std::string line_utf8 = "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
                                  "e, na\xc3\xafve gar\xc3\xa7on.\n";
    const std::string line_latin1 = "Caf\xe9 cr\xe8me br\xfbl\xe9"
                                    "e, na\xefve gar\xe7on.\n";
    while (utf8.size() + line_utf8.size() <= (1u << 20)) {
        utf8 += line_utf8;
        latin1 += line_latin1;
    }
}

void ours(benchmark::State &state, bool output) {
    std::string &source = output ? utf8 : latin1;
    for (auto _ : state) {
        char *result = nullptr;
        int32_t n = 0;
        const int32_t length = static_cast<int32_t>(source.size());
        const int rc = output ? kvduucoConvertOutput(ctx, source.data(), length, &result, &n)
                              : kvduuciConvertInput(ctx, source.data(), length, &result, &n);
        if (rc != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(result);
        kvdumfFree(ctx, result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void peer(benchmark::State &state, bool output) {
    std::string &source = output ? utf8 : latin1;
    iconv_t cd = output ? iconv_open("ISO-8859-1", "UTF-8") : iconv_open("UTF-8", "ISO-8859-1");
    for (auto _ : state) {
        // Same capacity rule as ours: 5 x length + 10, allocated per call.
        std::vector<char> out(5 * source.size() + 10);
        char *in = source.data();
        size_t in_left = source.size();
        char *dst = out.data();
        size_t out_left = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_OutputUtf8ToLatin1(benchmark::State &s) {
    ours(s, true);
}
void BM_IconvUtf8ToLatin1(benchmark::State &s) {
    peer(s, true);
}
void BM_InputLatin1ToUtf8(benchmark::State &s) {
    ours(s, false);
}
void BM_IconvLatin1ToUtf8(benchmark::State &s) {
    peer(s, false);
}
BENCHMARK(BM_OutputUtf8ToLatin1);
BENCHMARK(BM_IconvUtf8ToLatin1);
BENCHMARK(BM_InputLatin1ToUtf8);
BENCHMARK(BM_IconvLatin1ToUtf8);

// Ratios use CPU time: the machine is shared, and wall time counts the
// other programs' turns.
} // namespace

int main(int argc, char **argv) {
    // The context takes its input and output sets from NLS_LANG.
    setenv("NLS_LANG", ".ISO-8859-1", 1);
    if (kvduinit(&ctx) != 0) return 1;
    make_texts();
    vdxbench::run_with_ratios(argc, argv,
                              {{"BM_OutputUtf8ToLatin1", "BM_IconvUtf8ToLatin1"},
                               {"BM_InputLatin1ToUtf8", "BM_IconvLatin1ToUtf8"}});
    kvdushut(ctx);
    return 0;
}
