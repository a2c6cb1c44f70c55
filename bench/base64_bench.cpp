// base64_bench.cpp - the verifier library's base64 encoder and decoder
// against Nettle's, side by side, with their ratios.
#include "jrvb64.h"

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include <nettle/base64.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Every benchmark here works on this many plain bytes. It is not a multiple of 3, so the encoded
// text ends in a partial group.
constexpr size_t input_size = 4096;

// Built once, on first use, and shared by all four benchmarks, so generating it is never timed.
// Byte i is the low 8 bits of i*131+7: for example, i = 2 gives 269, which is stored as 13.
const std::vector<uint8_t> &plain() {
    static const std::vector<uint8_t> v = [] {
        std::vector<uint8_t> p(input_size);
        for (size_t i = 0; i < p.size(); i++)
            p[i] = static_cast<uint8_t>(i * 131 + 7);
        return p;
    }();
    return v;
}

// Nettle's encoding of plain(), made once so that both decoders read the same text. Its length is
// BASE64_ENCODE_RAW_LENGTH(4096), that is ((4096+2)/3)*4 = 5464 characters.
const std::string &coded() {
    static const std::string s = [] {
        std::string t(BASE64_ENCODE_RAW_LENGTH(input_size), '\0');
        base64_encode_raw(t.data(), input_size, plain().data());
        return t;
    }();
    return s;
}

void BM_EncodeOurs(benchmark::State &state) {
    // The buffer is allocated once, outside the loop, so only the encoding itself is timed.
    std::string out(BASE64_ENCODE_RAW_LENGTH(input_size), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(jrvb64e(plain().data(), input_size, out.data()));
    }
    // Encoders and decoders alike count plain bytes, so all four throughput figures use the same
    // unit.
    state.SetBytesProcessed(state.iterations() * input_size);
}

void BM_EncodeNettle(benchmark::State &state) {
    std::string out(BASE64_ENCODE_RAW_LENGTH(input_size), '\0');
    for (auto _ : state) {
        base64_encode_raw(out.data(), input_size, plain().data());
        // base64_encode_raw returns nothing, so the output pointer is what DoNotOptimize keeps
        // alive.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * input_size);
}

void BM_DecodeOurs(benchmark::State &state) {
    std::vector<uint8_t> out(input_size + 3);
    const std::string &in = coded();
    for (auto _ : state) {
        benchmark::DoNotOptimize(jrvb64d(in.data(), in.size(), out.data()));
    }
    state.SetBytesProcessed(state.iterations() * input_size);
}

void BM_DecodeNettle(benchmark::State &state) {
    std::vector<uint8_t> out(input_size + 3);
    const std::string &in = coded();
    for (auto _ : state) {
        // A fresh decode context each pass keeps one pass's state out of the next. Setting it up
        // is part of the timed cost.
        base64_decode_ctx ctx;
        base64_decode_init(&ctx);
        // n goes in as the buffer capacity and comes back as the decoded length, so it must be
        // reset on every pass.
        size_t n = out.size();
        base64_decode_update(&ctx, &n, out.data(), in.size(), in.data());
        // base64_decode_final reports whether the input ended on a whole group. Keeping its result
        // makes the whole decode count as used.
        benchmark::DoNotOptimize(base64_decode_final(&ctx));
    }
    state.SetBytesProcessed(state.iterations() * input_size);
}

BENCHMARK(BM_EncodeOurs);
BENCHMARK(BM_EncodeNettle);
BENCHMARK(BM_DecodeOurs);
BENCHMARK(BM_DecodeNettle);

} // namespace

// After the normal report, prints the CPU-time ratio ours / Nettle for encode and for decode;
// below 1 means ours took less time.
int main(int argc, char **argv) {
    vdxbench::run_with_ratios(
        argc, argv, {{"BM_EncodeOurs", "BM_EncodeNettle"}, {"BM_DecodeOurs", "BM_DecodeNettle"}});
    return 0;
}
