// Registry and memory manager: live-block bookkeeping, refused frees and the
// allocation seam.
#include "rt.h"
#include "rt_fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class MemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rt_fault_disarm_all();
        reg = rt_reg_open(1);
        ASSERT_NE(reg, nullptr);
        mem = rt_reg_mem(reg);
        ASSERT_NE(mem, nullptr);
        heap = rt_mem_top_heap(mem);
        ASSERT_NE(heap, nullptr);
        baseline = rt_mem_live_count(mem, heap);
    }
    void TearDown() override {
        rt_fault_disarm_all();
        EXPECT_EQ(rt_mem_live_count(mem, heap), baseline) << "a test leaked blocks";
    }
    void *alloc(size_t n, int line = 1) { return rt_mem_alloc(mem, heap, n, 0, "test", line); }

    rt_registry *reg = nullptr;
    rt_mem *mem = nullptr;
    rt_heap *heap = nullptr;
    size_t baseline = 0;
};

struct Seen {
    std::vector<std::string> tags;
    std::vector<int> lines;
    std::vector<size_t> sizes;
};

void record(void *arg, const void *, size_t size, const char *tag, int line) {
    auto *s = static_cast<Seen *>(arg);
    if (std::string(tag) != "walk") return;
    s->tags.push_back(tag);
    s->lines.push_back(line);
    s->sizes.push_back(size);
}

TEST_F(MemTest, LiveBlocksCarryTagLineAndSize) {
    void *a = rt_mem_alloc(mem, heap, 8, 0, "walk", 72);
    void *b = rt_mem_calloc(mem, heap, 3, 4, 0, "walk", 112);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + 2);
    Seen seen;
    EXPECT_EQ(rt_mem_walk(mem, heap, record, &seen), baseline + 2);
    ASSERT_EQ(seen.lines.size(), 2u);
    std::vector<std::pair<int, size_t>> got{{seen.lines[0], seen.sizes[0]},
                                            {seen.lines[1], seen.sizes[1]}};
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<int, size_t>>{{72, 8}, {112, 12}}));
    EXPECT_EQ(rt_mem_free(mem, heap, a, 0), 0);
    EXPECT_EQ(rt_mem_free(mem, heap, b, 0), 0);
}

TEST_F(MemTest, CallocZeroFillsAndRefusesOverflow) {
    auto *p = static_cast<unsigned char *>(rt_mem_calloc(mem, heap, 100, 4, 0, "test", 1));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
    EXPECT_EQ(rt_mem_calloc(mem, heap, SIZE_MAX / 2, 4, 0, "test", 1), nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
#define VDX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VDX_TEST_ASAN 1
#endif
#endif

// Sizes whose page and header overhead would wrap around size_t.
TEST_F(MemTest, RequestsNearTheTopOfTheAddressSpaceAreRefused) {
#ifdef VDX_TEST_ASAN
    GTEST_SKIP() << "the sanitizer's allocator aborts on such sizes";
#endif
    const size_t sizes[] = {SIZE_MAX,        SIZE_MAX - 1,    SIZE_MAX - 4095,
                            SIZE_MAX - 4096, SIZE_MAX - 4097, SIZE_MAX - 6000,
                            SIZE_MAX - 8191, SIZE_MAX - 8192, SIZE_MAX - 65536};
    size_t baseline = rt_mem_live_count(mem, heap);
    for (size_t n : sizes) {
        EXPECT_EQ(alloc(n), nullptr) << "SIZE_MAX - " << SIZE_MAX - n;
        EXPECT_EQ(rt_mem_calloc(mem, heap, 1, n, 0, "test", 1), nullptr) << SIZE_MAX - n;
    }
    EXPECT_EQ(rt_mem_live_count(mem, heap), baseline);
}

TEST_F(MemTest, ReallocKeepsContentsAndTracksTheNewBlock) {
    void *fresh = rt_mem_realloc(mem, heap, nullptr, 0, 0, 1, "test", 1);
    ASSERT_NE(fresh, nullptr) << "a null block allocates";
    EXPECT_EQ(rt_mem_free(mem, heap, fresh, 0), 0);

    struct Step {
        size_t size;
    } steps[] = {{16}, {4096}, {1 << 20}, {8}, {0}};
    auto *p = static_cast<char *>(alloc(8));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "ABCDEFGH", 8);
    size_t kept = 8;
    for (const Step &s : steps) {
        auto *q = static_cast<char *>(rt_mem_realloc(mem, heap, p, s.size, kept, 1, "test", 173));
        ASSERT_NE(q, nullptr) << s.size;
        size_t n = std::min(kept, s.size);
        EXPECT_EQ(std::memcmp(q, "ABCDEFGH", n), 0) << s.size;
        EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + 1);
        if (q != p) {
            EXPECT_NE(rt_mem_free(mem, heap, p, 0), 0) << "the moved-from address is gone";
        }
        p = q;
        kept = n;
    }
    EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
}

TEST_F(MemTest, FreeRefusesBlocksItDidNotHandOut) {
    auto *live = static_cast<char *>(alloc(32));
    ASSERT_NE(live, nullptr);
    std::memset(live, 'x', 32);
    void *freed = alloc(16);
    ASSERT_EQ(rt_mem_free(mem, heap, freed, 0), 0);
    int on_stack = 0;
    void *foreign = std::malloc(16);

    struct Case {
        const char *what;
        void *block;
    } cases[] = {
        {"null", nullptr},      {"stack", &on_stack},   {"malloc", foreign},
        {"interior", live + 4}, {"double free", freed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(rt_mem_free(mem, heap, c.block, 0), 0);
        if (c.block != nullptr) {
            EXPECT_EQ(rt_mem_realloc(mem, heap, c.block, 64, 16, 1, "test", 1), nullptr);
        }
        EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + 1);
    }
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(live[i], 'x') << "a refused free touched a live block";
    EXPECT_EQ(rt_mem_free(mem, heap, live, 0), 0);
    std::free(foreign);
}

TEST_F(MemTest, BlockSizeIsTheRequestOfALiveBlockElseZero) {
    auto *a = static_cast<char *>(alloc(4096));
    void *b = rt_mem_calloc(mem, heap, 3, 12, 0, "test", 1);
    void *c = alloc(100);
    ASSERT_TRUE(a && b && c);
    void *grown = rt_mem_realloc(mem, heap, c, 8192, 100, 1, "test", 2);
    ASSERT_NE(grown, nullptr);
    void *freed = alloc(16);
    ASSERT_EQ(rt_mem_free(mem, heap, freed, 0), 0);
    int on_stack = 0;
    void *foreign = std::malloc(16);

    const struct {
        const char *what;
        rt_mem *mem;
        rt_heap *heap;
        const void *block;
        size_t size;
    } cases[] = {
        {"alloc", mem, heap, a, 4096},       {"calloc", mem, heap, b, 36},
        {"realloc", mem, heap, grown, 8192}, {"null", mem, heap, nullptr, 0},
        {"stack", mem, heap, &on_stack, 0},  {"malloc", mem, heap, foreign, 0},
        {"interior", mem, heap, a + 16, 0},  {"freed", mem, heap, freed, 0},
        {"no heap", mem, nullptr, a, 0},     {"no manager", nullptr, heap, a, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rt_mem_block_size(c.mem, c.heap, c.block), c.size);
    }
    std::free(foreign);
    EXPECT_EQ(rt_mem_free(mem, heap, a, 0), 0);
    EXPECT_EQ(rt_mem_free(mem, heap, b, 0), 0);
    EXPECT_EQ(rt_mem_free(mem, heap, grown, 0), 0);
}

// Blocks of every placement: small ones, large ones (which the system may
// unmap the moment they are freed) and whichever small ones land at the start
// of a page. A repeated free of each must be refused without touching it.
TEST_F(MemTest, RepeatedFreeIsRefusedForEverySize) {
    const size_t sizes[] = {0, 1, 64, 4000, 65000, 70000, 1 << 20, 8 << 20};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        auto *p = static_cast<unsigned char *>(alloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(rt_mem_block_size(mem, heap, p), size);
        if (size != 0) {
            std::memset(p, 0xA5, size); // the whole block is ours to write
        }
        EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
        EXPECT_NE(rt_mem_free(mem, heap, p, 0), 0);
        EXPECT_EQ(rt_mem_block_size(mem, heap, p), 0u);
        EXPECT_EQ(rt_mem_realloc(mem, heap, p, 8, size, 1, "test", 1), nullptr);
    }
}

// Once a block goes back to the allocator beneath, its memory may go back to
// the system too (freeing many blocks from the top lets malloc trim its
// heap): a repeated free, a size query or a resize of such a block must be
// refused without reading the vanished header.
TEST_F(MemTest, RequestsOnBlocksWhoseMemoryMayBeGoneAreRefused) {
    enum Op { Free, Size, Realloc };
    struct Case {
        size_t size;
        Op op;
    } cases[] = {{4000, Free}, {4000, Size},   {4000, Realloc}, {500, Free},
                 {500, Size},  {500, Realloc}, {20000, Free},   {20000, Realloc}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " op " << c.op);
        std::vector<void *> blocks;
        for (int i = 0; i < 100; ++i) {
            blocks.push_back(alloc(c.size));
            ASSERT_NE(blocks.back(), nullptr);
        }
        for (size_t i = blocks.size(); i-- > 0;)
            ASSERT_EQ(rt_mem_free(mem, heap, blocks[i], 0), 0);
        for (void *p : blocks) {
            switch (c.op) {
            case Free:
                EXPECT_NE(rt_mem_free(mem, heap, p, 0), 0);
                break;
            case Size:
                EXPECT_EQ(rt_mem_block_size(mem, heap, p), 0u);
                break;
            case Realloc:
                EXPECT_EQ(rt_mem_realloc(mem, heap, p, 8, c.size, 0, "test", 1), nullptr);
                break;
            }
        }
    }
}

// A freed small block may come back for the next request of a similar size:
// it must hold the whole request, come back zeroed for calloc, be listed only
// while live, and be refused when freed twice.
TEST_F(MemTest, ReusedBlocksHoldTheRequestAndForgetTheirPast) {
    struct Case {
        size_t first, next; // sizes freed and then asked for
    } cases[] = {{0, 1},     {1, 16},    {16, 1},    {17, 32},   {33, 48},   {64, 64},
                 {100, 112}, {250, 256}, {500, 512}, {512, 500}, {513, 600}, {4000, 4000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.next);
        for (bool zeroed : {false, true}) {
            auto *old = static_cast<unsigned char *>(alloc(c.first));
            ASSERT_NE(old, nullptr);
            std::memset(old, 0xEE, c.first);
            ASSERT_EQ(rt_mem_free(mem, heap, old, 0), 0);
            EXPECT_EQ(rt_mem_live_count(mem, heap), baseline);
            EXPECT_EQ(rt_mem_live_count(mem, nullptr), baseline) << "listing every heap";
            EXPECT_EQ(rt_mem_block_size(mem, heap, old), 0u);

            auto *p = static_cast<unsigned char *>(
                zeroed ? rt_mem_calloc(mem, heap, 1, c.next, 0, "walk", 7)
                       : rt_mem_alloc(mem, heap, c.next, 0, "walk", 7));
            ASSERT_NE(p, nullptr);
            if (zeroed) {
                for (size_t i = 0; i < c.next; ++i)
                    ASSERT_EQ(p[i], 0) << "byte " << i;
            }
            std::memset(p, 0x5A, c.next); // the whole request is ours
            EXPECT_EQ(rt_mem_block_size(mem, heap, p), c.next);
            Seen seen;
            EXPECT_EQ(rt_mem_walk(mem, heap, record, &seen), baseline + 1);
            EXPECT_EQ(seen.sizes, std::vector<size_t>{c.next});
            if (p != old) {
                EXPECT_NE(rt_mem_free(mem, heap, old, 0), 0) << "the old block is gone";
            }
            EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
            EXPECT_NE(rt_mem_free(mem, heap, p, 0), 0) << "repeated";
            EXPECT_EQ(rt_mem_realloc(mem, heap, p, 8, c.next, 1, "test", 1), nullptr);
        }
    }
}

// Many blocks of one size freed at once, then asked for again: more than a
// thread keeps, so some go back to the system and some are reused.
TEST_F(MemTest, BurstsOfFreesAndRequestsKeepTheCount) {
    std::vector<void *> blocks;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            void *p = alloc(static_cast<size_t>(24 + 8 * (i % 3)));
            ASSERT_NE(p, nullptr);
            std::memset(p, i, 24);
            blocks.push_back(p);
        }
        EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + 200);
        for (void *p : blocks)
            ASSERT_EQ(rt_mem_free(mem, heap, p, 0), 0);
        for (void *p : blocks)
            ASSERT_NE(rt_mem_free(mem, heap, p, 0), 0);
        EXPECT_EQ(rt_mem_live_count(mem, heap), baseline);
        blocks.clear();
    }
}

#ifdef VDX_TEST_ASAN
// Under the address sanitizer the manager must not hide what plain malloc
// would report: a write past the request, and a use after free, also when a
// block of the same size is asked for in between.
TEST_F(MemTest, SanitizerSeesWhatMallocWouldReport) {
    struct Case {
        const char *name;
        size_t size;
        size_t at;      // byte written
        bool freed;     // through a freed pointer
        bool ask_again; // after a request of the same size
        const char *report;
    } cases[] = {
        {"past the request", 1, 5, false, false, "heap-buffer-overflow"},
        {"past the request, inside its size class", 20, 24, false, false, "heap-buffer-overflow"},
        {"after free", 64, 10, true, false, "heap-use-after-free"},
        {"after free and a new request", 64, 10, true, true, "heap-use-after-free"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *p = static_cast<volatile char *>(alloc(c.size));
        ASSERT_NE(p, nullptr);
        void *again = nullptr;
        if (c.freed) {
            ASSERT_EQ(rt_mem_free(mem, heap, const_cast<char *>(p), 0), 0);
            if (c.ask_again) again = alloc(c.size);
        }
        EXPECT_DEATH(p[c.at] = 1, c.report);
        if (!c.freed) {
            EXPECT_EQ(rt_mem_free(mem, heap, const_cast<char *>(p), 0), 0);
        }
        if (again != nullptr) {
            EXPECT_EQ(rt_mem_free(mem, heap, again, 0), 0);
        }
    }
}
#endif

TEST_F(MemTest, BlocksAtTheStartOfAPageAreTracked) {
    // Allocate until a few blocks start within the first words of a page,
    // where the check cannot read their header without leaving the page.
    std::vector<void *> all, at_start;
    for (int i = 0; i < 20000 && at_start.size() < 4; ++i) {
        void *p = alloc(static_cast<size_t>(16 + i % 200));
        ASSERT_NE(p, nullptr);
        all.push_back(p);
        if ((reinterpret_cast<uintptr_t>(p) & 4095) < 64) at_start.push_back(p);
    }
    ASSERT_FALSE(at_start.empty());
    for (void *p : at_start) {
        EXPECT_NE(rt_mem_block_size(mem, heap, p), 0u);
        EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
        EXPECT_NE(rt_mem_free(mem, heap, p, 0), 0) << "repeated";
    }
    for (void *p : all)
        if (std::find(at_start.begin(), at_start.end(), p) == at_start.end()) {
            EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
        }
}

// A block whose header crosses into the previous page is looked up under a
// lock on every free. The C library hands a block just freed straight back,
// so once such a placement came up it came back on every request: a loop of
// requests and frees ran ten times slower for the rest of the process.
TEST_F(MemTest, AHeaderAcrossAPageIsNotHandedOutWhenTheAllocatorHasAnotherPlace) {
    constexpr size_t kRequest = 200; // a class the thread below keeps nothing of
    constexpr size_t kHeader = 48;
    constexpr size_t kUnderneath = kHeader + 208; // the request rounded up to its class
    auto across = [](const void *user) {
        return (reinterpret_cast<uintptr_t>(user) & 4095) < kHeader;
    };
    std::string skip;
    std::thread([&] {
        std::vector<void *> held;
        void *crossing = nullptr;
        for (int i = 0; i < 100000 && crossing == nullptr; ++i) {
            void *p = std::malloc(kUnderneath);
            if (p == nullptr) break;
            if (across(static_cast<char *>(p) + kHeader))
                crossing = p;
            else
                held.push_back(p);
        }
        if (crossing != nullptr) {
            std::free(crossing);
            void *again = std::malloc(kUnderneath);
            std::free(again);
            if (again != crossing) {
                skip = "the C library does not hand a freed block straight back";
            } else {
                void *b = alloc(kRequest);
                EXPECT_NE(b, nullptr);
                EXPECT_FALSE(across(b)) << "placed with its header across a page";
                EXPECT_EQ(rt_mem_free(mem, heap, b, 0), 0);
                EXPECT_NE(rt_mem_free(mem, heap, b, 0), 0) << "repeated";
            }
        } else {
            skip = "no block of the C library's came with its header across a page";
        }
        for (void *p : held)
            std::free(p);
    }).join();
    if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST_F(MemTest, BlockSizeIsTheRequestedSizeOfLiveBlocksOnly) {
    auto *a = static_cast<char *>(alloc(13));
    void *b = rt_mem_calloc(mem, heap, 5, 7, 0, "test", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int on_stack[8] = {};
    void *foreign = std::malloc(64);
    struct Case {
        const char *what;
        rt_mem *m;
        rt_heap *h;
        const void *block;
        size_t size;
    } cases[] = {
        {"alloc", mem, heap, a, 13},           {"calloc", mem, heap, b, 35},
        {"interior", mem, heap, a + 1, 0},     {"16 bytes in", mem, heap, a + 16, 0},
        {"stack", mem, heap, &on_stack[4], 0}, {"malloc", mem, heap, foreign, 0},
        {"null block", mem, heap, nullptr, 0}, {"null heap", mem, nullptr, a, 0},
        {"null manager", nullptr, heap, a, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rt_mem_block_size(c.m, c.h, c.block), c.size) << c.what;
    void *grown = rt_mem_realloc(mem, heap, a, 300, 13, 1, "test", 1);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(rt_mem_block_size(mem, heap, grown), 300u);
    EXPECT_EQ(rt_mem_free(mem, heap, grown, 0), 0);
    EXPECT_EQ(rt_mem_free(mem, heap, b, 0), 0);
    std::free(foreign);
}

TEST_F(MemTest, RequestsWithoutAHeapFail) {
    EXPECT_EQ(rt_mem_alloc(mem, nullptr, 8, 0, "test", 1), nullptr);
    EXPECT_EQ(rt_mem_alloc(nullptr, heap, 8, 0, "test", 1), nullptr);
    void *p = alloc(8);
    EXPECT_NE(rt_mem_free(mem, nullptr, p, 0), 0);
    EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
}

TEST_F(MemTest, FaultSeamFailsTheNthRequest) {
    struct Case {
        long nth;
        int sticky;
        std::vector<bool> ok; // outcome of five requests in a row
    } cases[] = {
        {1, 0, {false, true, true, true, true}},
        {3, 0, {true, true, false, true, true}},
        {2, 1, {true, false, false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nth);
        rt_fault_arm(RT_FAULT_ALLOC, c.nth, c.sticky);
        std::vector<void *> got;
        // Alternate the three kinds of request: each asks the seam.
        for (int i = 0; i < 5; ++i) {
            void *p = i % 3 == 0   ? alloc(8)
                      : i % 3 == 1 ? rt_mem_calloc(mem, heap, 2, 4, 0, "test", 1)
                                   : rt_mem_realloc(mem, heap, nullptr, 8, 0, 1, "test", 1);
            EXPECT_EQ(p != nullptr, c.ok[static_cast<size_t>(i)]) << "request " << i + 1;
            got.push_back(p);
        }
        EXPECT_EQ(rt_fault_calls(RT_FAULT_ALLOC), 5);
        rt_fault_disarm_all();
        for (void *p : got) {
            if (p != nullptr) {
                EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
            }
        }
    }
}

#ifndef _WIN32
// The death seam counts every seam call, memory requests included, whichever
// other seams are armed.
TEST_F(MemTest, DeathSeamEndsTheProcessAtAMemoryRequest) {
    struct Case {
        const char *name;
        void *(*request)(rt_mem *, rt_heap *);
    } cases[] = {
        {"alloc", [](rt_mem *m, rt_heap *h) { return rt_mem_alloc(m, h, 8, 0, "test", 1); }},
        {"calloc", [](rt_mem *m, rt_heap *h) { return rt_mem_calloc(m, h, 2, 4, 0, "test", 1); }},
        {"realloc",
         [](rt_mem *m, rt_heap *h) { return rt_mem_realloc(m, h, nullptr, 8, 0, 0, "test", 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                rt_fault_arm_death(1);
                c.request(mem, heap);
                std::_Exit(0);
            },
            testing::KilledBySignal(SIGKILL), "");
    }
}
#endif

TEST_F(MemTest, FailedReallocLeavesTheOldBlockValid) {
    auto *p = static_cast<char *>(alloc(6));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "keep!", 6);
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(rt_mem_realloc(mem, heap, p, 4096, 6, 1, "test", 1), nullptr);
    EXPECT_STREQ(p, "keep!");
    EXPECT_EQ(rt_mem_live_count(mem, heap), baseline + 1);
    EXPECT_EQ(rt_mem_free(mem, heap, p, 0), 0);
}

TEST(RegistryTest, ProcessRegistryIsOneObject) {
    rt_registry *reg = rt_reg_open(1);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(rt_reg_open(1), reg);
    EXPECT_EQ(rt_reg_open(0), nullptr);
    EXPECT_EQ(rt_reg_open(2), nullptr);
    EXPECT_EQ(rt_reg_mem(reg), rt_reg_mem(rt_reg_open(1)));
    EXPECT_NE(rt_reg_fs(reg), nullptr);
    int bogus = 0;
    EXPECT_EQ(rt_reg_mem(reinterpret_cast<rt_registry *>(&bogus)), nullptr);
}

TEST(RegistryTest, PutGetAndRemove) {
    rt_registry *reg = rt_reg_open(1);
    int a = 1, b = 2;
    EXPECT_EQ(rt_reg_get(reg, "REGTEST"), nullptr);
    EXPECT_EQ(rt_reg_put(reg, "REGTEST", &a, 0), 0);
    EXPECT_EQ(rt_reg_get(reg, "REGTEST"), &a);
    EXPECT_EQ(rt_reg_put(reg, "REGTEST", &b, 0), 0) << "replaces";
    EXPECT_EQ(rt_reg_get(reg, "REGTEST"), &b);
    EXPECT_EQ(rt_reg_get(reg, "regtest"), nullptr) << "keys are exact";
    EXPECT_EQ(rt_reg_put(reg, "REGTEST", nullptr, 1), 0);
    EXPECT_EQ(rt_reg_get(reg, "REGTEST"), nullptr);
    EXPECT_NE(rt_reg_put(reg, nullptr, &a, 0), 0);
    EXPECT_NE(rt_reg_put(nullptr, "REGTEST", &a, 0), 0);
}

TEST(RegistryTest, AllocIsZeroFilledAndAsksTheSeam) {
    rt_registry *reg = rt_reg_open(1);
    auto *p = static_cast<unsigned char *>(rt_reg_alloc(reg, 4000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(p[i], 0);
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(rt_reg_alloc(reg, 16), nullptr);
    rt_fault_disarm_all();
    EXPECT_EQ(rt_reg_alloc(nullptr, 16), nullptr);
}

TEST(RegistryTest, PackagesAreCounted) {
    rt_registry *reg = rt_reg_open(1);
    EXPECT_EQ(rt_pkg_load(reg, "nosuch"), nullptr);
    EXPECT_EQ(rt_pkg_unload(reg, "nosuch"), -1);
    rt_pkg *p1 = rt_pkg_load(reg, "lsf");
    rt_pkg *p2 = rt_pkg_load(reg, "lsf");
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(rt_pkg_unload(reg, "lsf"), 0);
    EXPECT_EQ(rt_pkg_unload(reg, "lsf"), 0);
    EXPECT_EQ(rt_pkg_unload(reg, "lsf"), -1) << "more unloads than loads";
}

} // namespace
