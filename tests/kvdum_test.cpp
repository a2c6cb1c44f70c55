// Tests of the memory wrappers (callback routing, rounding, source tags) and
// of the small process-information services.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "kvdu.h"
#include "kvdu_ctx_support.h"
#include "kvdum.h"
#include "rt.h"

namespace {

// A callback table that records what reached it and serves from malloc.
struct Recorder {
    int allocs = 0, callocs = 0, reallocs = 0, frees = 0;
    size_t last_size = 0, last_count = 0, last_old_size = 0;
    kvductx *last_ctx = nullptr;
};
// The context is recorded to show which context the wrapper resolved before calling out.
void *cb_alloc(kvductx *ctx, void *arg, size_t size) {
    auto *rec = static_cast<Recorder *>(arg);
    ++rec->allocs;
    rec->last_size = size;
    rec->last_ctx = ctx;
    return std::malloc(size);
}
void *cb_calloc(kvductx *, void *arg, size_t count, size_t size) {
    auto *rec = static_cast<Recorder *>(arg);
    ++rec->callocs;
    rec->last_count = count;
    rec->last_size = size;
    return std::calloc(count, size);
}
void *cb_realloc(kvductx *, void *arg, size_t new_size, void *block, size_t old_size) {
    auto *rec = static_cast<Recorder *>(arg);
    ++rec->reallocs;
    rec->last_size = new_size;
    rec->last_old_size = old_size;
    // A size of 0 is raised to 1 so the result is still a block that cb_free can release.
    return std::realloc(block, new_size == 0 ? 1 : new_size);
}
int cb_free(kvductx *, void *arg, void *block) {
    auto *rec = static_cast<Recorder *>(arg);
    ++rec->frees;
    std::free(block);
    // 42 differs from KVDU_OK, so tests can see that the callback's result is passed on.
    return 42;
}

class Memory : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = kvduizgcGetContext();
        ASSERT_NE(ctx_, nullptr);
        // TearDown compares against this count to catch blocks a test left live.
        baseline_ = rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap);
    }
    void TearDown() override {
        ctx_->callbacks = nullptr;
        ctx_->cb_arg = nullptr;
        EXPECT_EQ(rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap), baseline_)
            << "a test left blocks live";
    }
    void install(const kvducallbacks *table) {
        ctx_->callbacks = table;
        ctx_->cb_arg = &recorder_;
    }
    // The snapshot is refreshed on each call, so the returned pointer into blocks_ holds only
    // until the next call.
    const kvdutest::LiveBlock *block_of(const void *p) {
        blocks_ = kvdutest::live_blocks(ctx_);
        return kvdutest::find_block(blocks_, p);
    }

    kvductx *ctx_ = nullptr;
    size_t baseline_ = 0;
    Recorder recorder_;
    std::vector<kvdutest::LiveBlock> blocks_;
};

// All four memory callbacks are set, but the log entry is left empty.
const kvducallbacks kFullTable = {cb_alloc, cb_calloc, cb_realloc, cb_free, nullptr};

TEST_F(Memory, ManagerGetsWholeWordsTaggedByWrapper) {
    struct Case {
        const char *what;
        size_t size;
        size_t expected;
        int line;
    };
    // The manager gets sizes rounded up to whole 4-byte words (5 gives 8, 1 gives 4, 9 gives 12).
    // The line field holds the source line each wrapper tags its blocks with, and the switch also
    // uses it to choose the wrapper.
    const Case cases[] = {
        {"malloc 5", 5, 8, 72},    {"malloc 8", 8, 8, 72},   {"malloc 1", 1, 4, 72},
        {"calloc 1x5", 5, 8, 112}, {"dummy 1x5", 5, 8, 137}, {"realloc to 9", 9, 12, 173},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *p = nullptr;
        switch (c.line) {
        case 72:
            // A null context is accepted here.
            p = kvdummMalloc(nullptr, c.size);
            break;
        case 112:
            p = kvdumcCalloc(ctx_, 1, c.size);
            break;
        case 137:
            p = kvdumdDummyCalloc(ctx_, 1, c.size);
            break;
        case 173:
            // Reallocating a null block acts as a fresh allocation.
            p = kvdumrRealloc(ctx_, c.size, nullptr, 0);
            break;
        }
        ASSERT_NE(p, nullptr);
        const kvdutest::LiveBlock *b = block_of(p);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->size, c.expected);
        EXPECT_EQ(b->tag, "kvdum");
        EXPECT_EQ(b->line, c.line);
        EXPECT_EQ(kvdumfFree(ctx_, p), KVDU_OK);
    }
}

TEST_F(Memory, ZeroedBlocksAndReallocKeepsContents) {
    auto *z = static_cast<unsigned char *>(kvdumcCalloc(ctx_, 3, 7));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ(z[i], 0) << i;
    auto *d = static_cast<unsigned char *>(kvdumdDummyCalloc(ctx_, 2, 6));
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(d[i], 0) << i;

    auto *p = static_cast<char *>(kvdummMalloc(ctx_, 6));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "hello", 6);
    // Growing from 6 to 100 bytes keeps the first 6.
    p = static_cast<char *>(kvdumrRealloc(ctx_, 100, p, 6));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "hello");
    EXPECT_EQ(kvdumfFree(ctx_, p), KVDU_OK);
    EXPECT_EQ(kvdumfFree(ctx_, z), KVDU_OK);
    EXPECT_EQ(kvdumfFree(ctx_, d), KVDU_OK);
}

TEST_F(Memory, ZeroSizesAskNobody) {
    const size_t before = rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap);
    // A zero size or count gives null without taking a block.
    EXPECT_EQ(kvdummMalloc(ctx_, 0), nullptr);
    EXPECT_EQ(kvdumcCalloc(ctx_, 0, 4), nullptr);
    EXPECT_EQ(kvdumcCalloc(ctx_, 4, 0), nullptr);
    EXPECT_EQ(rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap), before);

    install(&kFullTable);
    EXPECT_EQ(kvdummMalloc(ctx_, 0), nullptr);
    EXPECT_EQ(kvdumcCalloc(ctx_, 0, 4), nullptr);
    // Zero sizes are refused before any callback is reached.
    EXPECT_EQ(recorder_.allocs + recorder_.callocs, 0);
    // A new size of 0 is still a request.
    void *p = kvdummMalloc(ctx_, 4);
    void *q = kvdumrRealloc(ctx_, 0, p, 4);
    EXPECT_EQ(recorder_.reallocs, 1);
    EXPECT_EQ(recorder_.last_size, 0u);
    EXPECT_EQ(kvdumfFree(ctx_, q), 42);
}

TEST_F(Memory, FullCallbackTableGetsUnroundedRequests) {
    install(&kFullTable);
    // The null context resolves to the process context, as last_ctx shows below.
    void *p = kvdummMalloc(nullptr, 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(recorder_.allocs, 1);
    EXPECT_EQ(recorder_.last_size, 5u);
    EXPECT_EQ(recorder_.last_ctx, ctx_);
    // A callback's block never enters the manager's live list.
    EXPECT_EQ(kvdutest::find_block(kvdutest::live_blocks(ctx_), p), nullptr);

    void *c = kvdumcCalloc(ctx_, 3, 5);
    EXPECT_EQ(recorder_.callocs, 1);
    EXPECT_EQ(recorder_.last_count, 3u);
    EXPECT_EQ(recorder_.last_size, 5u);

    p = kvdumrRealloc(ctx_, 9, p, 5);
    EXPECT_EQ(recorder_.reallocs, 1);
    EXPECT_EQ(recorder_.last_size, 9u);
    EXPECT_EQ(recorder_.last_old_size, 5u);

    // The free callback's own result is handed back.
    EXPECT_EQ(kvdumfFree(ctx_, p), 42);
    EXPECT_EQ(kvdumfFree(ctx_, c), 42);
    EXPECT_EQ(recorder_.frees, 2);

    // The unconditional zeroed allocation always goes to the manager.
    void *d = kvdumdDummyCalloc(ctx_, 1, 5);
    EXPECT_EQ(recorder_.callocs, 1);
    // The callbacks are cleared so the free below goes to the manager, which owns this block;
    // cb_free would hand it to std::free instead.
    ctx_->callbacks = nullptr;
    ASSERT_NE(kvdutest::find_block(kvdutest::live_blocks(ctx_), d), nullptr);
    EXPECT_EQ(kvdumfFree(ctx_, d), KVDU_OK);
}

TEST_F(Memory, IncompleteCallbackTableIsIgnored) {
    // Each table lacks one of the four memory callbacks, so every request goes to the manager and
    // no callback is counted.
    const kvducallbacks tables[] = {
        {cb_alloc, cb_calloc, cb_realloc, nullptr, nullptr},
        {nullptr, cb_calloc, cb_realloc, cb_free, nullptr},
        {cb_alloc, nullptr, cb_realloc, cb_free, nullptr},
        {cb_alloc, cb_calloc, nullptr, cb_free, nullptr},
    };
    for (const kvducallbacks &table : tables) {
        install(&table);
        void *p = kvdummMalloc(ctx_, 5);
        void *c = kvdumcCalloc(ctx_, 2, 2);
        p = kvdumrRealloc(ctx_, 7, p, 5);
        ASSERT_NE(p, nullptr);
        const kvdutest::LiveBlock *b = block_of(p);
        ASSERT_NE(b, nullptr);
        // 173 is the realloc wrapper's tag, so the manager made this block.
        EXPECT_EQ(b->line, 173);
        EXPECT_NE(kvdutest::find_block(blocks_, c), nullptr);
        EXPECT_EQ(kvdumfFree(ctx_, p), KVDU_OK);
        EXPECT_EQ(kvdumfFree(ctx_, c), KVDU_OK);
    }
    EXPECT_EQ(recorder_.allocs + recorder_.callocs + recorder_.reallocs + recorder_.frees, 0);
}

TEST_F(Memory, FreeRefusesNullAndForeignBlocks) {
    EXPECT_EQ(kvdumfFree(ctx_, nullptr), KVDU_EBADARG);
    int on_stack = 0;
    // A block the manager did not hand out is refused, not freed.
    EXPECT_EQ(kvdumfFree(ctx_, &on_stack), KVDU_EBADARG);
    install(&kFullTable);
    // With callbacks installed, null is still refused before cb_free is reached.
    EXPECT_EQ(kvdumfFree(ctx_, nullptr), KVDU_EBADARG);
    EXPECT_EQ(recorder_.frees, 0);
}

TEST(TimeLimit, ExpiryAgainstTheClock) {
    // A limit of 0 reports not expired.
    EXPECT_EQ(skvduuvIsTimeLimitExp(0), 0);
    struct Case {
        int32_t seconds;
        int expired;
    };
    for (const Case c : {Case{0, 1}, Case{-10, 1}, Case{3600, 0}, Case{INT32_MAX, 0}}) {
        SCOPED_TRACE(c.seconds);
        int64_t limit = 0;
        skvduutSetTimeLimitExp(&limit, c.seconds);
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // The limit is the current time plus the seconds. The 2-second margin allows for the clock
        // advancing between the two readings, and int64 keeps INT32_MAX from overflowing.
        EXPECT_LE(limit - now, static_cast<int64_t>(c.seconds));
        EXPECT_GE(limit - now, static_cast<int64_t>(c.seconds) - 2);
        EXPECT_EQ(skvduuvIsTimeLimitExp(limit), c.expired);
    }
}

TEST(ProcessInfo, MemoryOfTheRunningProcess) {
    kvductx *ctx = kvduizgcGetContext();
    uint32_t used = 0;
    ASSERT_EQ(skvduugGetProcessMemInfo(ctx, &used), KVDU_OK);
    EXPECT_GT(used, 0u);
    // The growth check is skipped when adding 128 MiB could overflow the 32-bit count.
    if (used < UINT32_MAX - (128u << 20)) {
        // 64 MiB of fresh heap shows up in the address space.
        std::vector<char> big(64u << 20, 1);
        uint32_t more = 0;
        ASSERT_EQ(skvduugGetProcessMemInfo(ctx, &more), KVDU_OK);
        // 60 MiB rather than 64 is required, leaving slack for the reading.
        EXPECT_GE(more, used + (60u << 20));
    }
    uint32_t avail = 0;
    EXPECT_EQ(skvduugGetSysMemInfo(&avail), KVDU_OK);
    EXPECT_GT(avail, 0u);
    EXPECT_EQ(skvduuiIncFileDescLim(), 0);
    EXPECT_EQ(skvduuoOpenProcInfoFile(), 0);
}

} // namespace
