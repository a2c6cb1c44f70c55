// Tests of the mutex wrappers and the reader-writer lock against real
// threads. Threads are synchronised by handshakes: the test watches the
// lock's own counts (read under the lock's mutex) until a thread is known to
// wait inside, and never sleeps.
#include <array>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "kvdu.h"
#include "kvduf.h"
#include "kvdup.h"
#include "kvdup_probe.h"
#include "rt.h"
#include "vdx_test.h"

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
    vdx_test::Latch release_{1};
    bool released_ = false;
    std::atomic<bool> held_{false};
    std::atomic<int> status_{-1};
    std::thread thread_;
};

// Stops threads at chosen steps inside the operations on one lock. The first
// thread to reach a gated step waits there until the test opens the gate;
// every step reached is counted, so the test knows where a thread is.
class Steps {
  public:
    using Step = kvdu::LockStep;
    explicit Steps(kvdurwlock *lock) : lock_(lock) {
        active_ = this;
        kvdu::lock_probe.store(&Steps::hook);
    }
    ~Steps() {
        for (auto &g : gates_)
            g.open.count_down();
        kvdu::lock_probe.store(nullptr);
        active_ = nullptr;
    }
    void gate(Step s) { gates_[index(s)].armed.store(true); }
    void open(Step s) { gates_[index(s)].open.count_down(); }
    bool paused(Step s) const { return gates_[index(s)].paused.load(); }
    int reached(Step s) const { return reached_[index(s)].load(); }

  private:
    struct Gate {
        std::atomic<bool> armed{false}, taken{false}, paused{false};
        vdx_test::Latch open{1};
    };
    static size_t index(Step s) { return static_cast<size_t>(s); }
    static void hook(kvdurwlock *lock, Step s) {
        Steps *self = active_;
        if (!self || lock != self->lock_) return;
        self->reached_[index(s)].fetch_add(1);
        Gate &g = self->gates_[index(s)];
        if (!g.armed.load() || g.taken.exchange(true)) return;
        g.paused.store(true);
        g.open.wait();
        g.paused.store(false);
    }
    static inline std::atomic<Steps *> active_{nullptr};
    kvdurwlock *lock_;
    std::array<Gate, 8> gates_;
    std::array<std::atomic<int>, 8> reached_{};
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
    // Returns false after a failure, so that a test can stop before it joins
    // a thread that would never end.
    template <typename Pred> bool wait_until(Pred pred, const char *what) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!pred()) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // Once the lock is given back, the waiting writer goes first and the
    // waiting reader follows it.
    void writer_then_reader(Holder &writer, Holder &reader) {
        wait_until([&] { return writer.held(); }, "waiting writer");
        EXPECT_FALSE(reader.held());
        writer.join();
        wait_until([&] { return reader.held(); }, "reader after the writer");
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
    enum Hold { None, Read, Write };
    struct Case {
        const char *what;
        Hold hold;
        int (*op)(kvductx *, kvdurwlock *);
        const char *message;
    };
    const Case cases[] = {
        {"demote of a read hold", Read, kvdupxrDemote,
         "Depromote lock: failed as there are no write locks held \n"},
        {"demote of a free lock", None, kvdupxrDemote,
         "Depromote lock: failed as there are no write locks held \n"},
        {"promote of a free lock", None, kvdupxpPromote,
         "Promote lock: failed as there are no read locks held \n"},
        {"promote of a write hold", Write, kvdupxpPromote,
         "Promote lock: failed as there are no read locks held \n"},
    };
    for (const Case &c : cases) {
        for (uint32_t debug : {0x4000u, 0u}) {
            SCOPED_TRACE(std::string(c.what) + (debug ? " with debug" : " without debug"));
            ldap_debug = debug;
            if (c.hold == Read) {
                ASSERT_EQ(kvdupxsShare(ctx_, &lock_), KVDU_OK);
            } else if (c.hold == Write) {
                ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
            }
            const Counts before = counts();
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(c.op(ctx_, &lock_), KVDU_ELOWER);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), debug ? c.message : "");
            EXPECT_EQ(counts(), before);
            if (c.hold != None) {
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

TEST_F(RwLock, WaitingWriterHoldsBackEveryNewReaderWhileReadersHold) {
    Holder r1(ctx_, &lock_, Holder::Read);
    Holder r2(ctx_, &lock_, Holder::Read);
    wait_until([&] { return r1.held() && r2.held(); }, "both readers");
    Holder w(ctx_, &lock_, Holder::Write);
    wait_until([&] { return counts().writers_waiting == 1; }, "writer to wait");

    // A stream of readers arriving while the lock is read-held: each queues
    // behind the waiting writer instead of joining the holders.
    std::vector<std::unique_ptr<Holder>> stream;
    for (uint32_t i = 1; i <= 4; ++i) {
        stream.push_back(std::make_unique<Holder>(ctx_, &lock_, Holder::Read));
        wait_until([&] { return stream.back()->held() || counts().readers_waiting == i; },
                   "new reader to queue or hold");
        EXPECT_FALSE(stream.back()->held()) << "reader " << i << " overtook the waiting writer";
    }
    EXPECT_EQ(counts(), (Counts{4, 2, 1, 0}));

    r1.join();
    r2.join();
    ASSERT_TRUE(wait_until([&] { return w.held(); }, "writer to get the lock"));
    EXPECT_EQ(counts(), (Counts{4, 0, 0, 1}));
    w.join();
    // The count goes up inside the lock, before each thread marks itself as
    // holding, so wait for the marks rather than the count.
    EXPECT_TRUE(wait_until(
        [&] {
            return std::all_of(stream.begin(), stream.end(), [](auto &r) { return r->held(); });
        },
        "the stream to hold together"));
    EXPECT_EQ(counts().readers_active, 4u);
}

TEST_F(RwLock, OnlyReaderPromotesAtOnceWhileANewReaderAndAWriterArrive) {
    Steps steps(&lock_);
    vdx_test::Latch promote{1}, release{1};
    std::atomic<int> status{-1};
    std::atomic<bool> promoted{false};
    std::thread promoter([&] {
        EXPECT_EQ(kvdupxsShare(ctx_, &lock_), KVDU_OK);
        promote.wait();
        status = kvdupxpPromote(ctx_, &lock_);
        promoted = true;
        release.wait();
        kvdupxuUnlock(ctx_, &lock_);
    });
    wait_until([&] { return counts().readers_active == 1; }, "promoter to read");
    steps.gate(Steps::Step::PromoteAnnounced);
    promote.count_down();
    wait_until([&] { return steps.paused(Steps::Step::PromoteAnnounced); },
               "promoter to give its read hold up");

    // A reader arriving now must not slip into the gap left by the read hold.
    Holder reader(ctx_, &lock_, Holder::Read);
    wait_until([&] { return reader.held() || steps.reached(Steps::Step::ShareQueues) == 1; },
               "new reader to queue or hold");
    EXPECT_FALSE(reader.held()) << "a new reader entered while the only reader promoted";
    Holder writer(ctx_, &lock_, Holder::Write);

    steps.open(Steps::Step::PromoteAnnounced);
    wait_until([&] { return promoted.load(); }, "promotion");
    EXPECT_EQ(status.load(), KVDU_OK);
    EXPECT_FALSE(reader.held());
    EXPECT_FALSE(writer.held());
    EXPECT_EQ(counts().readers_active, 0u);
    EXPECT_EQ(counts().writers_active, 1u);

    // Then the writer, which waits, goes before the reader.
    wait_until([&] { return counts().writers_waiting == 1 && counts().readers_waiting == 1; },
               "writer and reader to wait");
    release.count_down();
    promoter.join();
    writer_then_reader(writer, reader);
}

TEST_F(RwLock, DemoteLetsWaitingReadersInButNotAWaitingWriter) {
    ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
    Holder reader(ctx_, &lock_, Holder::Read);
    wait_until([&] { return counts().readers_waiting == 1; }, "reader to wait");
    Holder writer(ctx_, &lock_, Holder::Write);
    wait_until([&] { return counts().writers_waiting == 1; }, "writer to wait");

    ASSERT_EQ(kvdupxrDemote(ctx_, &lock_), KVDU_OK);
    // Only the demoted holder reads while the writer waits.
    EXPECT_EQ(counts(), (Counts{1, 1, 1, 0}));
    EXPECT_FALSE(reader.held());
    EXPECT_FALSE(writer.held());

    ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    writer_then_reader(writer, reader);
}

TEST_F(RwLock, DestroyIsRefusedWhileAReaderWaits) {
    ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
    Holder reader(ctx_, &lock_, Holder::Read);
    wait_until([&] { return counts().readers_waiting == 1; }, "reader to wait");
    EXPECT_EQ(kvdupxdDestroy(ctx_, &lock_), KVDU_ELOWER);
    EXPECT_EQ(counts(), (Counts{1, 0, 0, 1}));
    // Intact: the waiting reader is let in by the Unlock.
    ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    wait_until([&] { return reader.held(); }, "reader after the refused Destroy");
    reader.join();
    EXPECT_EQ(kvdupxdDestroy(ctx_, &lock_), KVDU_OK);
    destroyed_ = true;
}

// A reader stopped between its first look (no writer) and counting itself in,
// then let go while the test holds the write lock: it counts itself in, sees
// the writer and must not hold alongside it.
TEST_F(RwLock, ReaderThatCountsInBesideAWriterQueues) {
    Steps steps(&lock_);
    steps.gate(Steps::Step::ShareSawNoWriter);
    Holder reader(ctx_, &lock_, Holder::Read);
    wait_until([&] { return steps.paused(Steps::Step::ShareSawNoWriter); }, "reader's first look");
    ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
    steps.open(Steps::Step::ShareSawNoWriter);
    wait_until([&] { return reader.held() || counts().readers_waiting == 1; },
               "reader to queue or hold");
    EXPECT_FALSE(reader.held()) << "reader holds beside the writer";
    EXPECT_EQ(counts(), (Counts{1, 0, 0, 1}));
    ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    wait_until([&] { return reader.held(); }, "reader after the writer");
}

// The same reader, let go while a writer only waits (two readers hold): it
// looked before the writer came, so it keeps its place like the holders.
TEST_F(RwLock, ReaderThatLookedBeforeAWriterCameKeepsItsPlace) {
    Steps steps(&lock_);
    Holder holder(ctx_, &lock_, Holder::Read);
    wait_until([&] { return holder.held(); }, "first reader");
    steps.gate(Steps::Step::ShareSawNoWriter);
    Holder reader(ctx_, &lock_, Holder::Read);
    wait_until([&] { return steps.paused(Steps::Step::ShareSawNoWriter); }, "reader's first look");
    Holder writer(ctx_, &lock_, Holder::Write);
    wait_until([&] { return counts().writers_waiting == 1; }, "writer to wait");
    steps.open(Steps::Step::ShareSawNoWriter);
    wait_until([&] { return reader.held() || counts().readers_waiting == 1; },
               "reader to hold or queue");
    EXPECT_TRUE(reader.held());
    EXPECT_EQ(counts(), (Counts{0, 2, 1, 0}));
    holder.join();
    EXPECT_FALSE(writer.held());
    reader.join();
    wait_until([&] { return writer.held(); }, "writer after both readers");
}

// A Promote by a caller without a read hold, while the only count is a reader
// that is still backing out from a writer's hold: 2, nothing changed.
TEST_F(RwLock, PromoteWithoutAReadHoldIsRefusedWhileAReaderBacksOut) {
    Steps steps(&lock_);
    steps.gate(Steps::Step::ShareSawNoWriter);
    steps.gate(Steps::Step::ShareResolving);
    Holder reader(ctx_, &lock_, Holder::Read);
    wait_until([&] { return steps.paused(Steps::Step::ShareSawNoWriter); }, "reader's first look");
    ASSERT_EQ(kvdupxxExclusive(ctx_, &lock_), KVDU_OK);
    steps.open(Steps::Step::ShareSawNoWriter);
    wait_until([&] { return steps.paused(Steps::Step::ShareResolving); }, "reader to count in");
    EXPECT_EQ(counts(), (Counts{0, 1, 0, 1}));

    ldap_debug = 0x4000;
    std::atomic<int> status{-1};
    ::testing::internal::CaptureStderr();
    std::thread other([&] { status = kvdupxpPromote(ctx_, &lock_); });
    wait_until([&] { return status.load() != -1 || counts().writers_waiting != 0; },
               "Promote to answer or wait");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status.load(), KVDU_ELOWER);
    EXPECT_EQ(said, "Promote lock: failed as there are no read locks held \n");
    EXPECT_EQ(counts(), (Counts{0, 1, 0, 1}));

    steps.open(Steps::Step::ShareResolving);
    wait_until([&] { return counts().readers_waiting == 1; }, "reader to back out and wait");
    EXPECT_EQ(counts(), (Counts{1, 0, 0, 1}));
    ASSERT_EQ(kvdupxuUnlock(ctx_, &lock_), KVDU_OK);
    wait_until([&] { return reader.held(); }, "reader after the writer");
    other.join();
    EXPECT_EQ(counts(), (Counts{0, 1, 0, 0}));
}

// A writer stopped after it counted itself waiting, before it looks at the
// readers: a reader arriving then queues, and the writer gets the lock alone.
TEST_F(RwLock, ReaderArrivingWhileAWriterLooksQueues) {
    Steps steps(&lock_);
    steps.gate(Steps::Step::WriterAnnounced);
    Holder writer(ctx_, &lock_, Holder::Write);
    wait_until([&] { return steps.paused(Steps::Step::WriterAnnounced); }, "writer to announce");
    Holder reader(ctx_, &lock_, Holder::Read);
    wait_until([&] { return reader.held() || steps.reached(Steps::Step::ShareQueues) == 1; },
               "reader to queue or hold");
    steps.open(Steps::Step::WriterAnnounced);
    wait_until([&] { return writer.held(); }, "writer");
    EXPECT_FALSE(reader.held()) << "reader and writer hold together";
    writer.join();
    wait_until([&] { return reader.held(); }, "reader after the writer");
}

// The holder is stopped inside its Unlock at `where`, once its hold is given
// back, while another thread takes and gives back a read hold, retries
// Destroy until it succeeds and then reuses the storage: Destroy must not get
// through while the holder can still touch the lock, so the holder must own
// the lock's mutex at that moment.
void destroy_waits_for_the_holder(Steps::Step where, int (*hold)(kvductx *, kvdurwlock *),
                                  const char *fault) {
    kvductx *ctx = kvduizgcGetContext();
    ASSERT_NE(ctx, nullptr);
    auto storage = std::make_unique<kvdurwlock>();
    kvdurwlock *lock = storage.get();
    ASSERT_EQ(kvdupxiInit(ctx, lock), KVDU_OK);
    Steps steps(lock);
    steps.gate(where);
    ASSERT_EQ(hold(ctx, lock), KVDU_OK);
    std::thread leaver([&] { kvdupxuUnlock(ctx, lock); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!steps.paused(where) && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(steps.paused(where));
    const int busy = pthread_mutex_trylock(&lock->mutex.m);
    if (busy == 0) {
        // Letting the destroyer loose now would free the lock under the
        // holder; end the case cleanly instead.
        pthread_mutex_unlock(&lock->mutex.m);
        steps.open(where);
        leaver.join();
        FAIL() << fault;
    }
    EXPECT_EQ(busy, EBUSY);
    std::thread destroyer([&] {
        EXPECT_EQ(kvdupxsShare(ctx, lock), KVDU_OK);
        EXPECT_EQ(kvdupxuUnlock(ctx, lock), KVDU_OK);
        while (kvdupxdDestroy(ctx, lock) != KVDU_OK) {
        }
        std::memset(static_cast<void *>(lock), 0xA5, sizeof *lock);
    });
    steps.open(where);
    leaver.join();
    destroyer.join();
}

TEST(RwLockLife, DestroyWaitsForTheLastReaderToLeave) {
    destroy_waits_for_the_holder(Steps::Step::LastReaderLeaving, kvdupxsShare,
                                 "the last reader leaves outside the mutex");
}

TEST(RwLockLife, DestroyWaitsForTheWriterToLeave) {
    destroy_waits_for_the_holder(Steps::Step::WriterReleased, kvdupxxExclusive,
                                 "the writer gives its hold back outside the mutex");
}

TEST_F(RwLock, StressWithAFixedSeedKeepsWritersAlone) {
    // Bounded by time and by count; each thread draws its operations from a
    // fixed seed. Writers bump a plain counter that only a write hold
    // guards; readers check that no writer is inside.
    constexpr int kThreads = 4;
    constexpr long kMaxOps = 200000;
    const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
    long counter = 0;
    std::atomic<long> writes{0};
    std::atomic<int> writers_in{0}, readers_in{0};
    std::atomic<bool> breach{false};
    auto write_section = [&] {
        if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0) breach = true;
        ++counter;
        writes.fetch_add(1);
        writers_in.fetch_sub(1);
    };
    auto read_section = [&] {
        readers_in.fetch_add(1);
        if (writers_in.load() != 0) breach = true;
        readers_in.fetch_sub(1);
    };
    auto worker = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (long i = 0; i < kMaxOps / kThreads && !breach; ++i) {
            if ((i & 255) == 0 && Clock::now() > deadline) break;
            const unsigned pick = rng() % 100;
            if (pick < 70) {
                kvdupxsShare(ctx_, &lock_);
                read_section();
                kvdupxuUnlock(ctx_, &lock_);
            } else if (pick < 85) {
                kvdupxxExclusive(ctx_, &lock_);
                write_section();
                kvdupxuUnlock(ctx_, &lock_);
            } else if (pick < 93) {
                kvdupxsShare(ctx_, &lock_);
                read_section();
                kvdupxpPromote(ctx_, &lock_);
                write_section();
                kvdupxuUnlock(ctx_, &lock_);
            } else {
                kvdupxxExclusive(ctx_, &lock_);
                write_section();
                kvdupxrDemote(ctx_, &lock_);
                read_section();
                kvdupxuUnlock(ctx_, &lock_);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, 20261213u + t);
    for (std::thread &t : threads)
        t.join();
    EXPECT_FALSE(breach.load());
    EXPECT_EQ(counter, writes.load());
    EXPECT_GT(writes.load(), 0);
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
    vdx_test::Latch start(kThreads);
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
