// Thread services against real threads: mutual exclusion, condition
// handshakes, spawn, close, kill and self (a kill that ends a blocked
// thread: rt_thr_kill_mt_test); and the memory manager shared by
// several threads.
#include "rt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

// One block is handed to every thread. counter, ready and go are changed only under m, and c is
// broadcast after each change so any waiter can recheck.
struct Shared {
    rt_thr *t;
    rt_mutex m;
    rt_cond c;
    long counter = 0;
    int ready = 0;
    int go = 0;
};

class ThrTest : public ::testing::Test {
  protected:
    // The mutex and condition are made per test and destroyed in TearDown. Each test must
    // therefore have its threads off them before it returns.
    void SetUp() override {
        s.t = rt_thr_init();
        ASSERT_NE(s.t, nullptr);
        ASSERT_EQ(rt_mutex_init(s.t, &s.m), 0);
        ASSERT_EQ(rt_cond_init(s.t, &s.c), 0);
    }
    void TearDown() override {
        EXPECT_EQ(rt_cond_destroy(s.t, &s.c), 0);
        EXPECT_EQ(rt_mutex_destroy(s.t, &s.m), 0);
    }
    Shared s;
};

constexpr int kIncrements = 20000;

// Each increment is done under the mutex. Without it, increments from four threads could be lost
// and the total would fall short of 4 × 20000 = 80000.
void *count_up(void *arg) {
    auto *s = static_cast<Shared *>(arg);
    for (int i = 0; i < kIncrements; ++i) {
        rt_mutex_lock(s->t, &s->m);
        ++s->counter;
        rt_mutex_unlock(s->t, &s->m);
    }
    return nullptr;
}

TEST_F(ThrTest, MutexSerialisesIncrements) {
    rt_thread threads[4];
    for (auto &th : threads)
        ASSERT_EQ(rt_thread_spawn(s.t, &th, count_up, &s, 0, nullptr, nullptr), 0);
    for (auto &th : threads)
        EXPECT_EQ(rt_thread_close(s.t, &th), 0);
    EXPECT_EQ(s.counter, 4L * kIncrements);
}

// Announces itself, then waits for the go signal.
void *wait_for_go(void *arg) {
    auto *s = static_cast<Shared *>(arg);
    rt_mutex_lock(s->t, &s->m);
    ++s->ready;
    // Broadcast rather than signal: the main thread and the other workers wait on the same
    // condition for different things.
    rt_cond_broadcast(s->t, &s->c);
    // The loop absorbs wakeups meant for others, such as the broadcasts announcing ready.
    while (!s->go)
        rt_cond_wait(s->t, &s->c, &s->m);
    ++s->counter;
    // Lets a waiter for counter, like the detached test, see the increment.
    rt_cond_broadcast(s->t, &s->c);
    rt_mutex_unlock(s->t, &s->m);
    return nullptr;
}

TEST_F(ThrTest, ConditionHandshakeAndBroadcast) {
    rt_thread threads[3];
    for (auto &th : threads)
        ASSERT_EQ(rt_thread_spawn(s.t, &th, wait_for_go, &s, 0, nullptr, nullptr), 0);
    rt_mutex_lock(s.t, &s.m);
    while (s.ready < 3)
        rt_cond_wait(s.t, &s.c, &s.m);
    EXPECT_EQ(s.counter, 0) << "nobody passes before the broadcast";
    // go is set under the mutex. A worker therefore cannot test go and then sleep through the
    // broadcast.
    s.go = 1;
    EXPECT_EQ(rt_cond_broadcast(s.t, &s.c), 0);
    rt_mutex_unlock(s.t, &s.m);
    // The mutex is unlocked before closing. Otherwise the woken workers could not take it again,
    // and the close would wait forever.
    for (auto &th : threads)
        EXPECT_EQ(rt_thread_close(s.t, &th), 0);
    EXPECT_EQ(s.counter, 3);
}

TEST_F(ThrTest, DetachedThreadCannotBeClosed) {
    rt_thread th;
    // The fifth argument 1 spawns the thread detached, and rt_thread_close refuses it.
    ASSERT_EQ(rt_thread_spawn(s.t, &th, wait_for_go, &s, 1, nullptr, nullptr), 0);
    EXPECT_EQ(rt_thread_close(s.t, &th), EINVAL);
    rt_mutex_lock(s.t, &s.m);
    while (s.ready < 1)
        rt_cond_wait(s.t, &s.c, &s.m);
    s.go = 1;
    rt_cond_broadcast(s.t, &s.c);
    // Waiting here until counter reaches 1 means the thread has already unlocked the mutex.
    // TearDown can then destroy it safely.
    while (s.counter < 1)
        rt_cond_wait(s.t, &s.c, &s.m);
    rt_mutex_unlock(s.t, &s.m);
}

TEST_F(ThrTest, HandlesAndBadArguments) {
    rt_thread h;
    EXPECT_EQ(rt_thread_handle_init(s.t, &h), 0);
    EXPECT_EQ(h.valid, 0);
    EXPECT_EQ(rt_thread_close(s.t, &h), EINVAL);
    EXPECT_EQ(rt_thread_kill(s.t, &h), EINVAL);
    EXPECT_EQ(rt_thread_self(s.t, &h), 0);
    EXPECT_NE(h.valid, 0);
    // In this build the handle's id is a pthread_t for the calling thread.
    EXPECT_TRUE(pthread_equal(h.id, pthread_self()));
    EXPECT_EQ(rt_thread_close(s.t, &h), EDEADLK) << "a thread cannot wait for itself";

    EXPECT_EQ(rt_thread_spawn(s.t, nullptr, count_up, &s, 0, nullptr, nullptr), EINVAL);
    EXPECT_EQ(rt_thread_spawn(s.t, &h, nullptr, &s, 0, nullptr, nullptr), EINVAL);
    EXPECT_EQ(rt_mutex_init(s.t, nullptr), EINVAL);
    EXPECT_EQ(rt_cond_wait(s.t, &s.c, nullptr), EINVAL);
    // The mutex calls work before thread services exist.
    rt_mutex early;
    // A null rt_thr is accepted by every mutex call.
    EXPECT_EQ(rt_mutex_init(nullptr, &early), 0);
    EXPECT_EQ(rt_mutex_lock(nullptr, &early), 0);
    EXPECT_EQ(rt_mutex_unlock(nullptr, &early), 0);
    EXPECT_EQ(rt_mutex_destroy(nullptr, &early), 0);
}

// It is ready from its initializer, with no init call, so two threads can count on it at once.
rt_static_mutex static_lock = RT_STATIC_MUTEX_INIT;
long static_counter = 0;

void *count_static(void *) {
    for (int i = 0; i < kIncrements; ++i) {
        rt_static_lock(&static_lock);
        ++static_counter;
        rt_static_unlock(&static_lock);
    }
    return nullptr;
}

TEST_F(ThrTest, StaticMutexNeedsNoSetUp) {
    rt_thread a, b;
    ASSERT_EQ(rt_thread_spawn(s.t, &a, count_static, nullptr, 0, nullptr, nullptr), 0);
    ASSERT_EQ(rt_thread_spawn(s.t, &b, count_static, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(rt_thread_close(s.t, &a), 0);
    EXPECT_EQ(rt_thread_close(s.t, &b), 0);
    EXPECT_EQ(static_counter, 2L * kIncrements);
}

// Sizes cycle from 16 to 79 bytes, and every third block is reallocated to 200. Once more than 50
// blocks are held, the oldest is freed, first at i = 50. The function returns 1 on any failed
// request and null once all blocks are freed.
void *churn_memory(void *arg) {
    auto *mem = static_cast<rt_mem *>(arg);
    rt_heap *heap = rt_mem_top_heap(mem);
    std::vector<void *> held;
    for (int i = 0; i < 5000; ++i) {
        void *p = rt_mem_alloc(mem, heap, 16 + i % 64, 0, "mt", i);
        if (p == nullptr) return reinterpret_cast<void *>(1);
        held.push_back(p);
        if (i % 3 == 0) {
            void *q = rt_mem_realloc(mem, heap, held.back(), 200, 16, 1, "mt", i);
            if (q == nullptr) return reinterpret_cast<void *>(1);
            held.back() = q;
        }
        if (held.size() > 50) {
            if (rt_mem_free(mem, heap, held.front(), 0) != 0) return reinterpret_cast<void *>(1);
            held.erase(held.begin());
        }
    }
    for (void *p : held)
        if (rt_mem_free(mem, heap, p, 0) != 0) return reinterpret_cast<void *>(1);
    return nullptr;
}

struct ChurnResult {
    rt_mem *mem;
    void *result;
};

// The outcome travels in the struct, because rt_thread_close, as used here, gives back only its
// own status.
void *churn_and_report(void *arg) {
    auto *r = static_cast<ChurnResult *>(arg);
    r->result = churn_memory(r->mem);
    return nullptr;
}

TEST_F(ThrTest, MemoryManagerSharedByThreads) {
    rt_mem *mem = rt_reg_mem(rt_reg_open(1));
    rt_heap *heap = rt_mem_top_heap(mem);
    size_t before = rt_mem_live_count(mem, heap);
    ChurnResult results[4];
    rt_thread threads[4];
    for (int i = 0; i < 4; ++i) {
        // The preset 2 is neither success (null) nor failure (1), so a thread that never ran
        // cannot pass.
        results[i] = ChurnResult{mem, reinterpret_cast<void *>(2)};
        ASSERT_EQ(
            rt_thread_spawn(s.t, &threads[i], churn_and_report, &results[i], 0, nullptr, nullptr),
            0);
    }
    for (auto &th : threads)
        EXPECT_EQ(rt_thread_close(s.t, &th), 0);
    for (const auto &r : results)
        EXPECT_EQ(r.result, nullptr) << "a request failed or a free was refused";
    // Every block was freed, so the heap's live count is back where it started.
    EXPECT_EQ(rt_mem_live_count(mem, heap), before);
}

} // namespace
