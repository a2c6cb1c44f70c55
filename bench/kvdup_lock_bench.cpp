// The reader-writer lock beside a writer-preferring pthread_rwlock and
// std::shared_mutex: a read hold and release, a write hold and release, each
// alone and with two threads hammering the same lock.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstdio>
#include <shared_mutex>

#include "kvdu.h"
#include "kvdup.h"

namespace {

kvductx *ctx = nullptr;
kvdurwlock ours_lock;
pthread_rwlock_t peer_lock;
std::shared_mutex std_lock;

void BM_ReadOurs(benchmark::State &state) {
    for (auto _ : state) {
        kvdupxsShare(ctx, &ours_lock);
        kvdupxuUnlock(ctx, &ours_lock);
    }
}
void BM_ReadPthread(benchmark::State &state) {
    for (auto _ : state) {
        pthread_rwlock_rdlock(&peer_lock);
        pthread_rwlock_unlock(&peer_lock);
    }
}
void BM_ReadSharedMutex(benchmark::State &state) {
    for (auto _ : state) {
        std_lock.lock_shared();
        std_lock.unlock_shared();
    }
}
void BM_WriteOurs(benchmark::State &state) {
    for (auto _ : state) {
        kvdupxxExclusive(ctx, &ours_lock);
        kvdupxuUnlock(ctx, &ours_lock);
    }
}
void BM_WritePthread(benchmark::State &state) {
    for (auto _ : state) {
        pthread_rwlock_wrlock(&peer_lock);
        pthread_rwlock_unlock(&peer_lock);
    }
}
void BM_WriteSharedMutex(benchmark::State &state) {
    for (auto _ : state) {
        std_lock.lock();
        std_lock.unlock();
    }
}

// Threads(1) is the uncontended figure, Threads(2) two threads on one lock.
BENCHMARK(BM_ReadOurs)->Threads(1)->Threads(2);
BENCHMARK(BM_ReadPthread)->Threads(1)->Threads(2);
BENCHMARK(BM_ReadSharedMutex)->Threads(1)->Threads(2);
BENCHMARK(BM_WriteOurs)->Threads(1)->Threads(2);
BENCHMARK(BM_WritePthread)->Threads(1)->Threads(2);
BENCHMARK(BM_WriteSharedMutex)->Threads(1)->Threads(2);

} // namespace

int main(int argc, char **argv) {
    if (kvduinit(&ctx) != 0 || kvdupxiInit(ctx, &ours_lock) != 0) {
        std::fprintf(stderr, "kvdup_lock_bench: no utility context or lock\n");
        return 1;
    }
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&peer_lock, &attr);
    pthread_rwlockattr_destroy(&attr);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    pthread_rwlock_destroy(&peer_lock);
    kvdupxdDestroy(ctx, &ours_lock);
    kvdushut(ctx);
    return 0;
}
