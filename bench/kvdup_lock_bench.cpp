// The reader-writer lock beside a writer-preferring pthread_rwlock and
// std::shared_mutex: a read hold and release, a write hold and release, each
// alone and with two threads hammering the same lock, and two threads mixing
// nine reads with one write. Two-thread runs pin each thread to its own CPU,
// so that the figures measure the lock, not the scheduler.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <shared_mutex>

#include "kvdu.h"
#include "kvdup.h"

namespace {

kvductx *ctx = nullptr;
kvdurwlock ours_lock;
pthread_rwlock_t peer_lock;
std::shared_mutex std_lock;

// Pins the calling benchmark thread to a CPU of its own while it lives; a
// lone thread stays where it is.
class Pinned {
  public:
    explicit Pinned(const benchmark::State &state) {
        if (state.threads() < 2) return;
        if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
        int allowed[CPU_SETSIZE], n = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) allowed[n++] = cpu;
        if (n == 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(allowed[state.thread_index() % n], &one);
        pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    ~Pinned() {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }

  private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

void BM_ReadOurs(benchmark::State &state) {
    Pinned pin(state);
    for (auto _ : state) {
        kvdupxsShare(ctx, &ours_lock);
        kvdupxuUnlock(ctx, &ours_lock);
    }
}
void BM_ReadPthread(benchmark::State &state) {
    Pinned pin(state);
    for (auto _ : state) {
        pthread_rwlock_rdlock(&peer_lock);
        pthread_rwlock_unlock(&peer_lock);
    }
}
void BM_ReadSharedMutex(benchmark::State &state) {
    Pinned pin(state);
    for (auto _ : state) {
        std_lock.lock_shared();
        std_lock.unlock_shared();
    }
}
void BM_WriteOurs(benchmark::State &state) {
    Pinned pin(state);
    for (auto _ : state) {
        kvdupxxExclusive(ctx, &ours_lock);
        kvdupxuUnlock(ctx, &ours_lock);
    }
}
void BM_WritePthread(benchmark::State &state) {
    Pinned pin(state);
    for (auto _ : state) {
        pthread_rwlock_wrlock(&peer_lock);
        pthread_rwlock_unlock(&peer_lock);
    }
}
void BM_WriteSharedMutex(benchmark::State &state) {
    Pinned pin(state);
    for (auto _ : state) {
        std_lock.lock();
        std_lock.unlock();
    }
}

// Nine reads, then one write, per ten iterations.
void BM_Mixed90Ours(benchmark::State &state) {
    Pinned pin(state);
    unsigned i = 0;
    for (auto _ : state) {
        if (++i % 10 == 0) {
            kvdupxxExclusive(ctx, &ours_lock);
        } else {
            kvdupxsShare(ctx, &ours_lock);
        }
        kvdupxuUnlock(ctx, &ours_lock);
    }
}
void BM_Mixed90Pthread(benchmark::State &state) {
    Pinned pin(state);
    unsigned i = 0;
    for (auto _ : state) {
        if (++i % 10 == 0) {
            pthread_rwlock_wrlock(&peer_lock);
        } else {
            pthread_rwlock_rdlock(&peer_lock);
        }
        pthread_rwlock_unlock(&peer_lock);
    }
}

// Threads(1) is the uncontended figure, Threads(2) two threads on one lock.
BENCHMARK(BM_ReadOurs)->Threads(1)->Threads(2);
BENCHMARK(BM_ReadPthread)->Threads(1)->Threads(2);
BENCHMARK(BM_ReadSharedMutex)->Threads(1)->Threads(2);
BENCHMARK(BM_WriteOurs)->Threads(1)->Threads(2);
BENCHMARK(BM_WritePthread)->Threads(1)->Threads(2);
BENCHMARK(BM_WriteSharedMutex)->Threads(1)->Threads(2);
BENCHMARK(BM_Mixed90Ours)->Threads(2);
BENCHMARK(BM_Mixed90Pthread)->Threads(2);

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
