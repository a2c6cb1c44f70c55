// The memory manager and the utility layer's memory wrappers beside malloc:
// one thread, and two threads pinned to separate CPUs, each allocating and
// freeing its own blocks, which shows whether the manager scales.
#include "bench_pin.h"
#include "kvdu.h"
#include "kvdum.h"
#include "rt.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr size_t kSize = 64;

void BM_KvduMalloc64(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    kvductx *ctx = nullptr;
    if (kvduinit(&ctx) != 0) {
        state.SkipWithError("kvduinit failed");
        return;
    }
    for (auto _ : state) {
        void *p = kvdummMalloc(ctx, kSize);
        benchmark::DoNotOptimize(p);
        kvdumfFree(ctx, p);
    }
    kvdushut(ctx);
}

void BM_RtMemAlloc64(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    rt_mem *mem = rt_reg_mem(rt_reg_open(1));
    rt_heap *heap = rt_mem_top_heap(mem);
    for (auto _ : state) {
        void *p = rt_mem_alloc(mem, heap, kSize, 0, "bench", 1);
        benchmark::DoNotOptimize(p);
        rt_mem_free(mem, heap, p, 0);
    }
}

void BM_Malloc64(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    for (auto _ : state) {
        void *p = std::malloc(kSize);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// A batch of mixed sizes held at once, some beyond what a thread keeps for
// reuse: the cost per pair when the common case is not the only case.
constexpr int kBatch = 64;

size_t batch_size(int i) {
    return 16 + static_cast<size_t>(i * 40 % 700);
}

void BM_RtMemBatch(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    rt_mem *mem = rt_reg_mem(rt_reg_open(1));
    rt_heap *heap = rt_mem_top_heap(mem);
    void *held[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            held[i] = rt_mem_alloc(mem, heap, batch_size(i), 0, "bench", 1);
        benchmark::DoNotOptimize(held);
        for (void *p : held)
            rt_mem_free(mem, heap, p, 0);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_MallocBatch(benchmark::State &state) {
    vdxbench::Pin pin(state.thread_index());
    void *held[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            held[i] = std::malloc(batch_size(i));
        benchmark::DoNotOptimize(held);
        for (void *p : held)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_KvduMalloc64);
BENCHMARK(BM_RtMemAlloc64)->Threads(1)->Threads(2);
BENCHMARK(BM_Malloc64)->Threads(1)->Threads(2);
BENCHMARK(BM_RtMemBatch);
BENCHMARK(BM_MallocBatch);

} // namespace

BENCHMARK_MAIN();
