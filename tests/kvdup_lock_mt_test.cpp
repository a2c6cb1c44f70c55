// Tests of the mutex wrappers and the reader-writer lock against real
// threads. Threads are synchronised by handshakes: the test watches the
// lock's own counts (read under the lock's mutex) until a thread is known to
// wait inside, and never sleeps.
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "kvdu.h"
#include "kvduf.h"
#include "kvdup.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
    uint32_t readers_waiting, readers_active, writers_waiting, writers_active;
    bool operator==(const Counts &) const = default;
};

// A hold taken on another thread, given back when the test says so.
class Holder {
  public:
    enum Kind { Read, Write };
    Holder(kvductx *ctx, kvdurwlock *lock, Kind kind)
        : thread_([this, ctx, lock, kind] {
              int rc = kind == Read ? kvdupxsShare(ctx, lock) : kvdupxxExclusive(ctx, lock);
              status_.store(rc);
              held_.store(true);
              release_.wait();
              kvdupxuUnlock(ctx, lock);
          }) {}
    ~Holder() { join(); }
    bool held() const { return held_.load(); }
    int status() const { return status_.load(); }
    void release() {
        released_ = true;
        release_.count_down();
    }
    void join() {
        if (!released_) release();
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::latch release_{1};
    bool released_ = false;
    std::atomic<bool> held_{false};
    std::atomic<int> status_{-1};
    std::thread thread_;
};

class RwLock : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = kvduizgcGetContext();
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(kvdupxiInit(ctx_, &lock_), KVDU_OK);
        saved_debug_ = ldap_debug;
    }
    void TearDown() override {
        ldap_debug = saved_debug_;
        if (!destroyed_) {
            EXPECT_EQ(kvdupxdDestroy(ctx_, &lock_), KVDU_OK);
        }
    }

    Counts counts() {
        rt_mutex_lock(ctx_->thread_ctx, &lock_.mutex);
        // Readers come and go without the mutex: the counts are atomic.
        auto get = [](uint32_t &v) { return std::atomic_ref<uint32_t>(v).load(); };
        Counts c{get(lock_.readers_waiting), get(lock_.readers_active), get(lock_.writers_waiting),
                 get(lock_.writers_active)};
        rt_mutex_unlock(ctx_->thread_ctx, &lock_.mutex);
        return c;
    }

    // Yields until pred holds; fails the test instead of hanging.
    template <typename Pred> void wait_until(Pred pred, const char *what) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!pred()) {
            if (Clock::now() > deadline) FAIL() << "timed out waiting for " << what;
            std::this_thread::yield();
        }
    }

    kvductx *ctx_ = nullptr;
    kvdurwlock lock_{};
    uint32_t saved_debug_ = 0;
    bool destroyed_ = false;
};

TEST_F(RwLock, ReadersShareAndAWriterWaitsForTheLastOfThem) {
    Holder r1(ctx_, &lock_, Holder::Read);
    Holder r2(ctx_, &lock_, Holder::Read);
    wait_until([&] { return r1.held() && r2.held(); }, "both readers");
    EXPECT_EQ(r1.status(), KVDU_OK);
    EXPECT_EQ(r2.status(), KVDU_OK);
    EXPECT_EQ(counts(), (Counts{0, 2, 0, 0}));

    Holder w(ctx_, &lock_, Holder::Write);
    wait_until([&] { return counts().writers_waiting == 1; }, "writer to wait");
    EXPECT_FALSE(w.held());

    r1.join();
    wait_until([&] { return counts().readers_active == 1; }, "first reader to leave");
    EXPECT_FALSE(w.held());
    EXPECT_EQ(counts().writers_waiting, 1u);

    r2.join();
    wait_until([&] { return w.held(); }, "writer to get the lock");
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 1}));
    w.join();
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0}));
}

TEST_F(RwLock, WaitingWriterGoesBeforeANewReader) {
    ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
    Holder w2(ctx_, &lock_, Holder::Write);
    wait_until([&] { return counts().writers_waiting == 1; }, "second writer to wait");
    Holder r(ctx_, &lock_, Holder::Read);
    wait_until([&] { return counts().readers_waiting == 1; }, "reader to wait");

    ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    wait_until([&] { return w2.held(); }, "second writer to get the lock");
    EXPECT_FALSE(r.held());
    EXPECT_EQ(counts(), (Counts{1, 0, 0, 1}));

    w2.join();
    wait_until([&] { return r.held(); }, "reader to get the lock");
    EXPECT_EQ(counts(), (Counts{0, 1, 0, 0}));
}

TEST_F(RwLock, WriterUnlockReleasesAllWaitingReadersTogether) {
    ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
    std::vector<std::unique_ptr<Holder>> readers;
    for (int i = 0; i < 3; ++i)
        readers.push_back(std::make_unique<Holder>(ctx_, &lock_, Holder::Read));
    wait_until([&] { return counts().readers_waiting == 3; }, "three readers to wait");
    ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    // All three hold at once: none gives its hold back before the test says.
    wait_until([&] { return counts().readers_active == 3; }, "all readers to hold");
    EXPECT_EQ(counts(), (Counts{0, 3, 0, 0}));
    readers.clear();
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0}));
}

TEST_F(RwLock, DemoteTurnsTheWriterIntoAReaderAndAdmitsWaitingReaders) {
    ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
    Holder r(ctx_, &lock_, Holder::Read);
    wait_until([&] { return counts().readers_waiting == 1; }, "reader to wait");
    EXPECT_EQ(kvdupxrDemote(ctx_, &lock_), KVDU_OK);
    wait_until([&] { return r.held(); }, "reader to join the demoted holder");
    EXPECT_EQ(counts(), (Counts{0, 2, 0, 0}));
    r.join();
    EXPECT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0}));
}

TEST_F(RwLock, OnlyReaderPromotesAheadOfAWaitingWriter) {
    ASSERT_EQ(kvdupxsShare(ctx_, &lock_), KVDU_OK);
    Holder w(ctx_, &lock_, Holder::Write);
    wait_until([&] { return counts().writers_waiting == 1; }, "writer to wait");
    EXPECT_EQ(kvdupxpPromote(ctx_, &lock_), KVDU_OK);
    EXPECT_EQ(counts(), (Counts{0, 0, 1, 1}));
    EXPECT_FALSE(w.held());
    ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    wait_until([&] { return w.held(); }, "writer to get the lock");
}

TEST_F(RwLock, PromoteWaitsForTheOtherReaders) {
    Holder other(ctx_, &lock_, Holder::Read);
    wait_until([&] { return other.held(); }, "other reader");
    ASSERT_EQ(kvdupxsShare(ctx_, &lock_), KVDU_OK);
    std::atomic<bool> promoted{false};
    std::thread promoter([&] {
        EXPECT_EQ(kvdupxpPromote(ctx_, &lock_), KVDU_OK);
        promoted = true;
    });
    wait_until([&] { return counts().writers_waiting == 1; }, "promoter to wait");
    EXPECT_FALSE(promoted.load());
    EXPECT_EQ(counts(), (Counts{0, 1, 1, 0}));
    other.join();
    promoter.join();
    EXPECT_TRUE(promoted.load());
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 1}));
    EXPECT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
}

TEST_F(RwLock, WrongStateIsRefusedWithItsMessage) {
    struct Case {
        const char *what;
        bool read_held;
        int (*op)(kvductx *, kvdurwlock *);
        const char *message;
    };
    const Case cases[] = {
        {"demote of a read hold", true, kvdupxrDemote,
         "Depromote lock: failed as there are no write locks held \n"},
        {"demote of a free lock", false, kvdupxrDemote,
         "Depromote lock: failed as there are no write locks held \n"},
        {"promote of a free lock", false, kvdupxpPromote,
         "Promote lock: failed as there are no read locks held \n"},
    };
    for (const Case &c : cases) {
        for (uint32_t debug : {0x4000u, 0u}) {
            SCOPED_TRACE(std::string(c.what) + (debug ? " with debug" : " without debug"));
            ldap_debug = debug;
            if (c.read_held) {
                ASSERT_EQ(kvdupxsShare(ctx_, &lock_), KVDU_OK);
            }
            const Counts before = counts();
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(c.op(ctx_, &lock_), KVDU_ELOWER);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), debug ? c.message : "");
            EXPECT_EQ(counts(), before);
            if (c.read_held) {
                ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
            }
        }
    }
}

TEST_F(RwLock, MissingLockIsABadArgument) {
    struct Case {
        int (*op)(kvductx *, kvdurwlock *);
        const char *message;
    };
    const Case cases[] = {
        {kvdupxsShare, "Share lock: failed due to bad parameter\n"},
        {kvdupxxExclusive, "Exclusive lock: failed due to bad parameter\n"},
        {kvdupxrDemote, "Depromote lock: failed due to bad parameter\n"},
        {kvdupxpPromote, "Promote lock: failed due to bad parameter\n"},
        {kvdupxuUnlock, "Unlock lock: failed due to bad parameter \n"},
        {kvdupxiInit, ""},
        {kvdupxdDestroy, ""},
    };
    for (const Case &c : cases) {
        for (uint32_t debug : {0x4000u, 0u}) {
            SCOPED_TRACE(std::string(c.message) + (debug ? " with debug" : " without debug"));
            ldap_debug = debug;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(c.op(ctx_, nullptr), KVDU_EBADARG);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), debug ? c.message : "");
        }
    }
}

TEST_F(RwLock, DestroyIsRefusedWhileAReaderHolds) {
    Holder r(ctx_, &lock_, Holder::Read);
    wait_until([&] { return r.held(); }, "reader");
    EXPECT_EQ(kvdupxdDestroy(ctx_, &lock_), KVDU_ELOWER);
    // Still usable after the refusal.
    EXPECT_EQ(kvdupxsShare(ctx_, &lock_), KVDU_OK);
    EXPECT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    r.join();
    EXPECT_EQ(kvdupxdDestroy(ctx_, &lock_), KVDU_OK);
    destroyed_ = true;
}

TEST_F(RwLock, HoldsKeepDataConsistentUnderContention) {
    // Plain data guarded only by the lock: a missing ordering shows up as a
    // torn pair here and as a race under the thread sanitizer.
    struct {
        long a = 0, b = 0;
    } data;
    std::atomic<int> writers_in{0}, readers_in{0};
    std::atomic<bool> broken{false};
    auto worker = [&](int seed) {
        for (int i = 0; i < 2000; ++i) {
            if ((i + seed) % 4 == 0) {
                kvdupxxExclusive(ctx_, &lock_);
                if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) broken = true;
                ++data.a;
                ++data.b;
                writers_in.fetch_sub(1);
                kvdupxuUnlock(ctx_, &lock_);
            } else if ((i + seed) % 7 == 0) {
                kvdupxsShare(ctx_, &lock_);
                kvdupxpPromote(ctx_, &lock_);
                if (writers_in.fetch_add(1) != 0) broken = true;
                data.a += 2;
                data.b += 2;
                writers_in.fetch_sub(1);
                kvdupxrDemote(ctx_, &lock_);
                if (data.a != data.b) broken = true;
                kvdupxuUnlock(ctx_, &lock_);
            } else {
                kvdupxsShare(ctx_, &lock_);
                readers_in.fetch_add(1);
                if (writers_in.load() != 0 || data.a != data.b) broken = true;
                readers_in.fetch_sub(1);
                kvdupxuUnlock(ctx_, &lock_);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker, t);
    for (std::thread &t : threads)
        t.join();
    EXPECT_FALSE(broken.load());
    EXPECT_EQ(data.a, data.b);
    EXPECT_EQ(counts(), (Counts{0, 0, 0, 0}));
}

TEST(MutexWrappers, InitialiseAcquireReleaseDestroy) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    rt_mutex m{};
    ASSERT_EQ(kvdupmiMutexInitialize(ctx, &m), KVDU_OK);
    EXPECT_EQ(kvdupmaMutexAcquire(ctx, &m), KVDU_OK);
    EXPECT_EQ(kvdupmrMutexRelease(nullptr, &m), KVDU_OK);
    EXPECT_EQ(kvdupmdMutexDestroy(ctx, &m), KVDU_OK);
}

TEST(MutexWrappers, AcquireAndReleaseReportSuccessWhenTheRuntimeFails) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer reports the deliberate misuse itself";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread sanitizer reports the deliberate misuse itself";
#endif
#endif
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    // An error-checking mutex makes the runtime report failures: locking it
    // twice and unlocking it when free.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    rt_mutex checked{};
    ASSERT_EQ(pthread_mutex_init(&checked.m, &attr), 0);
    pthread_mutexattr_destroy(&attr);
    EXPECT_EQ(kvdupmaMutexAcquire(ctx, &checked), KVDU_OK);
    ASSERT_NE(rt_mutex_lock(ctx->thread_ctx, &checked), 0);
    EXPECT_EQ(kvdupmaMutexAcquire(ctx, &checked), KVDU_OK);
    EXPECT_EQ(kvdupmrMutexRelease(ctx, &checked), KVDU_OK);
    ASSERT_NE(rt_mutex_unlock(ctx->thread_ctx, &checked), 0);
    EXPECT_EQ(kvdupmrMutexRelease(ctx, &checked), KVDU_OK);
    pthread_mutex_destroy(&checked.m);
}

TEST(ContextStartup, ThreadsStartingAtOnceShareOneContext) {
    if (kvductx *old = static_cast<kvductx *>(rt_reg_get(rt_reg_open(1), "KVDUCTX"))) {
        ASSERT_EQ(kvdushut(old), KVDU_OK);
    }
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    kvductx *got[kThreads] = {};
    int status[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            status[i] = kvduinit(&got[i]);
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(status[i], KVDU_OK);
        EXPECT_EQ(got[i], got[0]);
    }
    EXPECT_EQ(rt_reg_get(rt_reg_open(1), "KVDUCTX"), got[0]);
    // Another thread finds it through the registry as well.
    kvductx *seen = nullptr;
    std::thread([&] { seen = kvduizgcGetContext(); }).join();
    EXPECT_EQ(seen, got[0]);
}

} // namespace
