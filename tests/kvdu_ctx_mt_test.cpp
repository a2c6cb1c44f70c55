// The context's life across threads, in thread-local mode as the layer runs
// when it is loaded as a library of its own: shut-down by another thread, a
// second shut-down through an old pointer, and a new context whose start-up
// meets the host-information lock held by another thread or by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "kvdu.h"
#include "kvdup.h"
#include "win.h"

namespace {

class ThreadLocalContext : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // What loading the layer as a library does: one slot per thread.
        skvduzTlsFlag = 0;
        if (skvduTlsIndex == 0) skvduTlsIndex = TlsAlloc();
        ASSERT_NE(skvduTlsIndex, 0u);
    }
    void TearDown() override {
        if (kvductx *ctx = kvduizgcGetContext()) kvdushut(ctx);
    }

    static int32_t state_of(kvductx *ctx) { return std::atomic_ref<int32_t>(ctx->state).load(); }
};

TEST_F(ThreadLocalContext, ContextShutByAnotherThreadIsNeverHandedOutAgain) {
    kvductx *first = nullptr;
    ASSERT_EQ(kvduinit(&first), KVDU_OK);
    ASSERT_EQ(skvduugGetContext(), first) << "this thread's slot names it";

    int shut = -1;
    std::thread([&] {
        kvductx *found = kvduizgcGetContext();
        EXPECT_EQ(found, first);
        shut = kvdushut(found);
    }).join();
    ASSERT_EQ(shut, KVDU_OK);
    ASSERT_EQ(state_of(first), KVDU_STATE_SHUT);

    kvductx *next = kvduizgcGetContext();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, first);
    EXPECT_EQ(state_of(next), KVDU_STATE_READY);
    // Other threads find the same new one.
    kvductx *elsewhere = nullptr;
    std::thread([&] { elsewhere = kvduizgcGetContext(); }).join();
    EXPECT_EQ(elsewhere, next);
}

TEST_F(ThreadLocalContext, SecondShutThroughAnOldPointerDoesNothing) {
    kvductx *old = kvduizgcGetContext();
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(kvdushut(old), KVDU_OK);
    EXPECT_EQ(kvdushut(old), KVDU_EBADARG) << "already shut, and it says so";

    kvductx *live = kvduizgcGetContext();
    ASSERT_NE(live, old);
    ASSERT_EQ(kvdustStoreContext(live, 0, 77), KVDU_OK);

    EXPECT_EQ(kvdushut(old), KVDU_EBADARG);
    // The live context stays registered and whole: another thread finds it,
    // not a third one, and its locks still work.
    kvductx *elsewhere = nullptr;
    std::thread([&] { elsewhere = kvduizgcGetContext(); }).join();
    EXPECT_EQ(elsewhere, live);
    EXPECT_EQ(state_of(live), KVDU_STATE_READY);
    EXPECT_EQ(kvdugtGetContext(live, 0), 77u);
    EXPECT_EQ(kvdustStoreContext(live, 1, 5), KVDU_OK);
}

TEST_F(ThreadLocalContext, ConcurrentShutsOfOneContextShutItOnce) {
    for (int round = 0; round < 20; ++round) {
        kvductx *ctx = kvduizgcGetContext();
        ASSERT_NE(ctx, nullptr);
        std::atomic<int> ready{0};
        std::atomic<int> finished{0};
        std::vector<int> results(4, -1);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < results.size(); ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < static_cast<int>(results.size())) {
                }
                results[t] = kvdushut(ctx);
                ++finished;
            });
        // Meanwhile this thread keeps asking, and so may create the next
        // context while the shut-down still runs; once it has seen the old
        // context shut, it must never get it back. (No assertion may leave
        // early here: the threads must be joined.)
        bool handed_back = false;
        while (finished.load() < static_cast<int>(results.size())) {
            const bool shut_before = state_of(ctx) == KVDU_STATE_SHUT;
            kvductx *seen = kvduizgcGetContext();
            EXPECT_NE(seen, nullptr);
            handed_back = handed_back || (shut_before && seen == ctx);
        }
        for (std::thread &t : threads)
            t.join();
        EXPECT_FALSE(handed_back) << "round " << round;
        int done = 0;
        for (int r : results) {
            EXPECT_TRUE(r == KVDU_OK || r == KVDU_EBADARG) << r;
            done += r == KVDU_OK;
        }
        EXPECT_EQ(done, 1) << "round " << round;
        kvductx *after = kvduizgcGetContext();
        EXPECT_NE(after, ctx);
        EXPECT_NE(state_of(after), KVDU_STATE_SHUT);
        // A context created while the shut-down ran stays registered.
        kvductx *elsewhere = nullptr;
        std::thread([&] { elsewhere = kvduizgcGetContext(); }).join();
        EXPECT_EQ(elsewhere, after) << "round " << round;
    }
}

// Runs body on a thread of its own; a body that has not returned within the
// limit is a hang, and the process ends so that the run reports it.
template <typename Body> void within_seconds(int limit, const char *what, Body body) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, body] {
        body();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(limit)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %d s\n", what, limit);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

TEST_F(ThreadLocalContext, CreationNeitherWaitsForNorBreaksTheHostInformationLock) {
    kvductx *old = kvduizgcGetContext();
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(kvdupxxExclusive(old, &hostinfo_lock), KVDU_OK);
    ASSERT_EQ(kvdushut(old), KVDU_OK);

    int status = -1;
    kvductx *fresh = nullptr;
    within_seconds(20, "start-up while another thread holds the host-information lock",
                   [&] { status = kvduinit(&fresh); });
    ASSERT_EQ(status, KVDU_OK);
    EXPECT_NE(fresh, old);
    // The holder still holds it: the start-up neither took it over nor
    // initialised it again.
    EXPECT_EQ(hostinfo_lock.writers_active, 1u);
    EXPECT_EQ(kvdupxuUnlock(old, &hostinfo_lock), KVDU_OK);
    // The lock still works for everyone afterwards.
    EXPECT_EQ(kvdupxsShare(fresh, &hostinfo_lock), KVDU_OK);
    EXPECT_EQ(kvdupxuUnlock(fresh, &hostinfo_lock), KVDU_OK);
    EXPECT_EQ(kvdupxxExclusive(fresh, &hostinfo_lock), KVDU_OK);
    EXPECT_EQ(kvdupxuUnlock(fresh, &hostinfo_lock), KVDU_OK);
}

// A misused lock reports through the trace writer while it holds its own
// mutex; with the context shut, that report creates a new context, whose
// start-up must not wait for the host-information lock.
TEST_F(ThreadLocalContext, MisuseReportOfTheHostInformationLockAfterShutReturns) {
    const struct {
        const char *name;
        int (*call)(kvductx *, kvdurwlock *);
    } rows[] = {{"demote", kvdupxrDemote}, {"promote", kvdupxpPromote}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        kvductx *ctx = kvduizgcGetContext();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(kvdushut(ctx), KVDU_OK);
        int status = KVDU_OK;
        within_seconds(20, row.name, [&] { status = row.call(ctx, &hostinfo_lock); });
        EXPECT_NE(status, KVDU_OK);
        kvductx *after = kvduizgcGetContext();
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(kvdupxxExclusive(after, &hostinfo_lock), KVDU_OK);
        EXPECT_EQ(kvdupxuUnlock(after, &hostinfo_lock), KVDU_OK);
    }
}

} // namespace
