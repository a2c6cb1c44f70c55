// The memory manager shared by threads: listings while others allocate,
// free and resize, blocks freed by a thread other than the one that
// allocated them, and blocks that outlive their thread.
#include "rt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// What the allocator beneath holds for the program, where it can be asked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VDX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VDX_TEST_SANITIZED 1
#endif
#endif
#if defined(VDX_TEST_SANITIZED)
#include <sanitizer/allocator_interface.h>
#define VDX_BYTES_IN_USE() static_cast<long long>(__sanitizer_get_current_allocated_bytes())
#elif defined(__GLIBC__)
#include <malloc.h>
#define VDX_BYTES_IN_USE() static_cast<long long>(mallinfo2().uordblks)
#endif

namespace {

rt_mem *the_mem() {
    return rt_reg_mem(rt_reg_open(1));
}

// Every block the workers make carries its size as its line, so a listing
// that read a freed or half-made header shows up as a mismatch; so does a tag
// that was never given, when the tags that others gave are known.
constexpr const char kTag[] = "mt";

struct Listing {
    size_t ours = 0;
    size_t wrong = 0;
    const std::set<const char *> *others = nullptr;
};

void check_entry(void *arg, const void *, size_t size, const char *tag, int line) {
    auto *l = static_cast<Listing *>(arg);
    if (tag != kTag) {
        if (l->others != nullptr && l->others->count(tag) == 0) ++l->wrong;
        return;
    }
    ++l->ours;
    if (static_cast<size_t>(line) != size) ++l->wrong;
}

void note_tag(void *arg, const void *, size_t, const char *tag, int) {
    static_cast<std::set<const char *> *>(arg)->insert(tag);
}

void *make(rt_mem *mem, size_t size) {
    return rt_mem_alloc(mem, rt_mem_top_heap(mem), size, 0, kTag, static_cast<int>(size));
}

class MemMt : public ::testing::Test {
  protected:
    void SetUp() override {
        mem = the_mem();
        heap = rt_mem_top_heap(mem);
        baseline = rt_mem_live_count(mem, heap);
    }
    void TearDown() override {
        EXPECT_EQ(rt_mem_live_count(mem, heap), baseline) << "blocks leaked";
    }
    rt_mem *mem = nullptr;
    rt_heap *heap = nullptr;
    size_t baseline = 0;
};

TEST_F(MemMt, ListingWhileOthersAllocateFreeAndResize) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<long> ops{0};
    auto worker = [&](unsigned seed) {
        std::vector<void *> held;
        unsigned r = seed;
        while (!stop.load(std::memory_order_relaxed)) {
            ops.fetch_add(1, std::memory_order_relaxed);
            r = r * 1103515245u + 12345u;
            size_t size = 1 + (r >> 8) % 300;
            if (held.size() < 64 && (r & 3) != 0) {
                void *p = make(mem, size);
                if (p == nullptr)
                    ++failures;
                else
                    held.push_back(p);
            } else if (!held.empty() && (r & 4) != 0) {
                void *&p = held[(r >> 4) % held.size()];
                void *q = rt_mem_realloc(mem, heap, p, size, 0, 1, kTag, static_cast<int>(size));
                if (q == nullptr)
                    ++failures;
                else
                    p = q;
            } else if (!held.empty()) {
                if (rt_mem_free(mem, heap, held.back(), 0) != 0) ++failures;
                held.pop_back();
            }
        }
        for (void *p : held)
            if (rt_mem_free(mem, heap, p, 0) != 0) ++failures;
    };
    std::set<const char *> others;
    rt_mem_walk(mem, heap, note_tag, &others);
    std::thread a(worker, 1u), b(worker, 2u);
    size_t listed = 0, wrong = 0;
    // Listings go on until both workers have been busy for a while; the
    // threads may start late on a loaded machine.
    for (int i = 0; i < 2000 || ops.load() < 1000000; ++i) {
        Listing l;
        l.others = &others;
        rt_mem_walk(mem, heap, check_entry, &l);
        listed += l.ours;
        wrong += l.wrong;
        EXPECT_LE(l.ours, 2u * 64u);
    }
    stop = true;
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrong, 0u) << "a listing read a header that was not whole";
    EXPECT_GT(listed, 0u) << "the listing never saw the workers' blocks";
}

TEST_F(MemMt, BlocksFreedByAnotherThreadAndByTheNextOwner) {
    // Rounds of: a producer allocates, a consumer frees, so every slot goes
    // back to a thread that did not hand it out; the threads then end with
    // blocks still live, which the main thread lists and frees.
    constexpr int kRounds = 20, kPerRound = 500;
    std::vector<void *> survivors;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<void *> batch(kPerRound);
        std::thread producer([&] {
            for (auto &p : batch)
                p = make(mem, 24);
            survivors.push_back(make(mem, 40));
        });
        producer.join();
        int refused = 0;
        std::thread consumer([&] {
            for (void *p : batch)
                refused += rt_mem_free(mem, heap, p, 0) != 0;
            for (void *p : batch)
                refused += rt_mem_free(mem, heap, p, 0) == 0; // repeated: must be refused
        });
        consumer.join();
        ASSERT_EQ(refused, 0) << "round " << round;
    }
    EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + kRounds);
    Listing l;
    rt_mem_walk(mem, heap, check_entry, &l);
    EXPECT_EQ(l.ours, static_cast<size_t>(kRounds));
    EXPECT_EQ(l.wrong, 0u);
    for (void *p : survivors)
        EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
}

// One thread allocates while another frees those very blocks: the slots go
// back to a thread that is taking slots at the same time.
TEST_F(MemMt, FreesByAnotherThreadWhileTheOwnerAllocates) {
    constexpr int kBlocks = 40000;
    std::mutex lock;
    std::deque<void *> queue;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread producer([&] {
        for (int i = 0; i < kBlocks; ++i) {
            void *p = make(mem, 16 + static_cast<size_t>(i % 64));
            if (p == nullptr) {
                ++failures;
                continue;
            }
            std::lock_guard<std::mutex> g(lock);
            queue.push_back(p);
        }
        done = true;
    });
    std::thread consumer([&] {
        for (;;) {
            void *p = nullptr;
            {
                std::lock_guard<std::mutex> g(lock);
                if (!queue.empty()) {
                    p = queue.front();
                    queue.pop_front();
                }
            }
            if (p != nullptr) {
                if (rt_mem_free(mem, heap, p, 0) != 0) ++failures;
            } else if (done.load()) {
                std::lock_guard<std::mutex> g(lock);
                if (queue.empty()) break;
            }
        }
    });
    producer.join();
    consumer.join();
    EXPECT_EQ(failures.load(), 0);
}

// Threads free blocks another thread allocated and end while they still hold
// those blocks for reuse: the blocks must go back to the system.
TEST_F(MemMt, ThreadsThatEndGiveBackTheBlocksTheyHeldForReuse) {
#ifndef VDX_BYTES_IN_USE
    GTEST_SKIP() << "no way to ask the allocator what it holds";
#else
    constexpr int kThreads = 4, kEach = 16;
    constexpr size_t kLargest = 512;
    std::vector<std::vector<void *>> given(kThreads);
    long long total = 0;
    auto make_all = [&] {
        total = 0;
        for (auto &v : given)
            for (size_t size = 8; size <= kLargest; size += 8)
                for (int i = 0; i < kEach; ++i) {
                    void *p = make(mem, size);
                    ASSERT_NE(p, nullptr);
                    v.push_back(p);
                    total += static_cast<long long>(size);
                }
    };
    // Once ahead, so that the slots and the lists exist before counting.
    make_all();
    for (auto &v : given) {
        for (void *p : v)
            ASSERT_EQ(rt_mem_free(mem, heap, p, 0), 0);
        v.clear();
    }
    long long before = VDX_BYTES_IN_USE();
    make_all();
    std::atomic<int> freed{0}, failures{0};
    std::vector<std::thread> threads;
    for (auto &v : given)
        threads.emplace_back([&] {
            for (void *p : v)
                if (rt_mem_free(mem, heap, p, 0) != 0) ++failures;
            // All stay alive until all have freed, so none takes over what
            // another one left.
            ++freed;
            while (freed.load() < kThreads)
                std::this_thread::yield();
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    long long after = VDX_BYTES_IN_USE();
    EXPECT_LT(after - before, total / 20)
        << "of " << total << " bytes freed by threads that ended, " << after - before
        << " are still held";
    // What the threads gave back is not listed; new blocks are.
    std::vector<void *> again;
    for (int i = 0; i < 2000; ++i)
        again.push_back(make(mem, 40));
    EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + again.size());
    for (void *p : again)
        EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
#endif
}

TEST_F(MemMt, ManyThreadsChurnWithoutLosingCount) {
    constexpr int kThreads = 6, kEach = 4000;
    std::vector<std::thread> threads;
    std::vector<std::vector<void *>> kept(kThreads);
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                void *p = make(mem, static_cast<size_t>(8 + i % 100));
                if (p == nullptr) {
                    ++failures;
                    continue;
                }
                if (i % 10 == 0)
                    kept[static_cast<size_t>(t)].push_back(p);
                else if (rt_mem_free(mem, heap, p, 0) != 0)
                    ++failures;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + kThreads * kEach / 10);
    // Freed from the other end, by threads that never owned them.
    std::thread other([&] {
        for (auto &v : kept)
            for (void *p : v)
                if (rt_mem_free(mem, heap, p, 0) != 0) ++failures;
    });
    other.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

#ifndef _WIN32
namespace {

// A child forked while another thread lists live blocks must be able to
// allocate, free and list on its own; a hang ends it by its alarm.
TEST(MemFork, ChildForkedDuringAListingUsesTheManager) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's allocator takes no locks around fork: a child
    // forked while the listing thread refills a size class waits for that
    // lock in malloc forever, whatever the manager does.
    GTEST_SKIP() << "the sanitizer's allocator is not safe across fork";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's allocator is not safe across fork";
#endif
#endif
    rt_mem *mem = the_mem();
    rt_heap *heap = rt_mem_top_heap(mem);
    std::atomic<bool> stop{false};
    std::thread lister([&] {
        while (!stop.load())
            rt_mem_live_count(mem, nullptr);
    });
    int failed = 0;
    for (int round = 0; round < 20; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(5);
            void *blocks[40];
            for (size_t i = 0; i < 40; ++i)
                blocks[i] = rt_mem_alloc(mem, heap, 16 + i * 16, 0, "child", 1);
            size_t held = rt_mem_live_count(mem, heap);
            int bad = 0;
            for (void *b : blocks)
                bad |= b == nullptr || rt_mem_free(mem, heap, b, 0) != 0;
            bad |= rt_mem_live_count(mem, heap) + 40 != held;
            _exit(bad);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed = round + 1;
            break;
        }
    }
    stop.store(true);
    lister.join();
    EXPECT_EQ(failed, 0) << "the child of this round hung or failed";
}

} // namespace
#endif
