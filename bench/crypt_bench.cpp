// crypt_bench.cpp - crypt hashes per second: the verifier library's own DES
// crypt against the system's crypt(3), side by side, with their ratio.
#include "jrvgc.h"

#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include <crypt.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string password;
    char salt[3];
};

const std::vector<Input> &inputs() {
    static const std::vector<Input> all = [] {
        const char *alphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        std::vector<Input> v;
        uint32_t x = 12345;
        for (int i = 0; i < 256; i++) {
            x = x * 1103515245 + 12345;
            Input in;
            in.password = "pw" + std::to_string(x % 100000);
            in.salt[0] = alphabet[(x >> 8) & 63];
            in.salt[1] = alphabet[(x >> 16) & 63];
            in.salt[2] = 0;
            v.push_back(in);
        }
        return v;
    }();
    return all;
}

void BM_CryptOurs(benchmark::State &state) {
    const auto &in = inputs();
    size_t i = 0;
    char out[13];
    for (auto _ : state) {
        const Input &x = in[i++ & 255];
        jrvgcrc(x.password.data(), x.password.size(), x.salt, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CryptSystem(benchmark::State &state) {
    const auto &in = inputs();
    size_t i = 0;
    struct crypt_data data = {};
    for (auto _ : state) {
        const Input &x = in[i++ & 255];
        benchmark::DoNotOptimize(crypt_r(x.password.c_str(), x.salt, &data));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CryptOurs);
BENCHMARK(BM_CryptSystem);

// Keeps each run's CPU time per iteration (the machine may be shared, which
// inflates wall time) so the ratio can be printed at the end.
} // namespace

int main(int argc, char **argv) {
    // A time ratio of at most 2 is at least half the speed of crypt(3).
    vdxbench::run_with_ratios(argc, argv, {{"BM_CryptOurs", "BM_CryptSystem"}});
    return 0;
}
