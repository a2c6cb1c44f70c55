// kvdup_lock.cpp - mutex wrappers and the reader-writer lock with writer
// preference, demotion and promotion, built on one mutex and two conditions.
#include "kvdup.h"

#include <atomic>

#include "kvdu_internal.h"
#include "kvduf.h"
#include "kvdup_probe.h"

extern "C" {
kvdurwlock hostinfo_lock;
}

namespace kvdu {
std::atomic<LockProbe> lock_probe{nullptr};
}

namespace {

using kvdu::LockStep;

rt_thr *threads(kvductx *ctx) {
    return ctx ? ctx->thread_ctx : nullptr;
}

void step(kvdurwlock *lock, LockStep where) {
    if (kvdu::LockProbe probe = kvdu::lock_probe.load(std::memory_order_relaxed))
        probe(lock, where);
}

// The lock's own messages go out only while debugging is switched on at all.
void note(const char *text) {
    if (ldap_debug != 0) kvdufdDebug(nullptr, text);
}

// The four counts are read and changed atomically: a reader that meets no
// writer counts itself in without the mutex, and a reader that is not the
// last one leaves without it. Everything else runs under the mutex, and only
// mutex holders change the writer counts, so under the mutex a non-zero
// writers_active is always a writer that holds. Readers and writers each
// announce themselves before they look at the other side (sequentially
// consistent), so of two that arrive together at least one sees the other.
std::atomic_ref<uint32_t> count(uint32_t &field) {
    return std::atomic_ref<uint32_t>(field);
}

// A failed wake-up is issued again while there is still someone to wake; the
// counts cannot change meanwhile because the lock's mutex is held.
void wake_one_writer(rt_thr *t, kvdurwlock *lock) {
    while (rt_cond_signal(t, &lock->writers_cond) != 0 && count(lock->writers_waiting) > 0) {
    }
}

void wake_all_readers(rt_thr *t, kvdurwlock *lock) {
    while (rt_cond_broadcast(t, &lock->readers_cond) != 0 && count(lock->readers_waiting) > 0) {
    }
}

// A writer holds the lock or waits for it: new readers queue. Waiting is read
// first: a writer turns active before it stops counting as waiting.
bool writer_present(kvdurwlock *lock) {
    return count(lock->writers_waiting) != 0 || count(lock->writers_active) != 0;
}

// Mutex held, the caller already counted in writers_waiting: waits until no
// reader and no writer holds, then holds the lock itself. Readers that look
// from now on see the waiting writer and queue; only one that looked before
// may still count itself in, and then this waits for it as well.
void take_write(rt_thr *t, kvdurwlock *lock) {
    while (count(lock->readers_active) != 0 || count(lock->writers_active) != 0)
        rt_cond_wait(t, &lock->writers_cond, &lock->mutex);
    count(lock->writers_active).store(1, std::memory_order_relaxed);
    // Released after the store above: a reader that no longer sees the waiting
    // writer sees the active one. Only mutex holders change the writer counts,
    // so a plain store will do.
    count(lock->writers_waiting).store(count(lock->writers_waiting) - 1, std::memory_order_release);
}

// Mutex held: counts the caller as a waiting writer. The store is sequentially
// consistent: it must be visible before the caller looks at the readers.
void announce_writer(kvdurwlock *lock) {
    count(lock->writers_waiting).store(count(lock->writers_waiting) + 1);
}

// Mutex held: waits while a writer holds or waits, then holds a read lock.
void take_read(rt_thr *t, kvdurwlock *lock) {
    ++count(lock->readers_waiting);
    while (writer_present(lock))
        rt_cond_wait(t, &lock->readers_cond, &lock->mutex);
    --count(lock->readers_waiting);
    ++count(lock->readers_active);
}

// Mutex held: gives back one read hold; the last reader out wakes a writer.
void drop_read(rt_thr *t, kvdurwlock *lock) {
    if (--count(lock->readers_active) == 0 && count(lock->writers_waiting) > 0)
        wake_one_writer(t, lock);
}

// Mutex held: gives back the write hold; a waiting writer goes first,
// otherwise every waiting reader is let in.
void wake_after_write(rt_thr *t, kvdurwlock *lock) {
    if (count(lock->writers_waiting) > 0)
        wake_one_writer(t, lock);
    else if (count(lock->readers_waiting) > 0)
        wake_all_readers(t, lock);
}

} // namespace

extern "C" int kvdupmiMutexInitialize(kvductx *ctx, rt_mutex *m) {
    ctx = kvdu::context(ctx);
    return rt_mutex_init(threads(ctx), m) > 0 ? KVDU_ELOWER : KVDU_OK;
}

extern "C" int kvdupmdMutexDestroy(kvductx *ctx, rt_mutex *m) {
    ctx = kvdu::context(ctx);
    return rt_mutex_destroy(threads(ctx), m) > 0 ? KVDU_ELOWER : KVDU_OK;
}

extern "C" int kvdupmaMutexAcquire(kvductx *ctx, rt_mutex *m) {
    ctx = kvdu::context(ctx);
    rt_mutex_lock(threads(ctx), m);
    return KVDU_OK;
}

extern "C" int kvdupmrMutexRelease(kvductx *ctx, rt_mutex *m) {
    ctx = kvdu::context(ctx);
    rt_mutex_unlock(threads(ctx), m);
    return KVDU_OK;
}

extern "C" int kvdupxiInit(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) return KVDU_EBADARG;
    rt_thr *t = threads(kvdu::context(ctx));
    if (rt_mutex_init(t, &lock->mutex) != 0) return KVDU_ELOWER;
    if (rt_cond_init(t, &lock->readers_cond) != 0) {
        rt_mutex_destroy(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    if (rt_cond_init(t, &lock->writers_cond) != 0) {
        rt_cond_destroy(t, &lock->readers_cond);
        rt_mutex_destroy(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    count(lock->readers_waiting) = 0;
    count(lock->readers_active) = 0;
    count(lock->writers_waiting) = 0;
    count(lock->writers_active) = 0;
    return KVDU_OK;
}

extern "C" int kvdupxsShare(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) {
        note("Share lock: failed due to bad parameter\n");
        return KVDU_EBADARG;
    }
    rt_thr *t = nullptr;
    if (!writer_present(lock)) {
        // No writer in sight: count in, then look again. A writer that came
        // meanwhile has been seen here or sees this reader.
        step(lock, LockStep::ShareSawNoWriter);
        ++count(lock->readers_active);
        if (!writer_present(lock)) return KVDU_OK;
        step(lock, LockStep::ShareResolving);
        t = threads(kvdu::context(ctx));
        rt_mutex_lock(t, &lock->mutex);
        // This reader looked before the writer came, so unless the writer got
        // the lock first it keeps its hold and the writer waits for it. Only
        // a writer that holds sends it back; backing out then wakes nobody,
        // since that writer's own Unlock does. Either way the count is right
        // before anyone else under the mutex reads it.
        if (count(lock->writers_active) == 0) {
            rt_mutex_unlock(t, &lock->mutex);
            return KVDU_OK;
        }
        --count(lock->readers_active);
    } else {
        step(lock, LockStep::ShareQueues);
        t = threads(kvdu::context(ctx));
        rt_mutex_lock(t, &lock->mutex);
    }
    take_read(t, lock);
    rt_mutex_unlock(t, &lock->mutex);
    return KVDU_OK;
}

extern "C" int kvdupxxExclusive(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) {
        note("Exclusive lock: failed due to bad parameter\n");
        return KVDU_EBADARG;
    }
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    // Counted as waiting before looking at the readers: a reader counting in
    // meanwhile either is seen here or sees this writer.
    announce_writer(lock);
    step(lock, LockStep::WriterAnnounced);
    take_write(t, lock);
    rt_mutex_unlock(t, &lock->mutex);
    return KVDU_OK;
}

extern "C" int kvdupxuUnlock(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) {
        note("Unlock lock: failed due to bad parameter \n");
        return KVDU_EBADARG;
    }
    // Readers and a writer never hold at once, and only the writer clears
    // writers_active, so with no writer active the caller is a reader.
    if (count(lock->writers_active) == 0) {
        // A reader that is not the last one leaves without the mutex and
        // touches the lock no more. The last one leaves under the mutex: a
        // caller that retries Destroy until it succeeds may free the lock the
        // moment the mutex is given back.
        uint32_t readers = count(lock->readers_active).load();
        while (readers > 1)
            if (count(lock->readers_active).compare_exchange_weak(readers, readers - 1))
                return KVDU_OK;
        rt_thr *t = threads(kvdu::context(ctx));
        rt_mutex_lock(t, &lock->mutex);
        step(lock, LockStep::LastReaderLeaving);
        drop_read(t, lock);
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_OK;
    }
    // The writer gives its hold back under the mutex and touches the lock no
    // more once the mutex is given back: from the store on, a reader may take
    // and give back a hold and then Destroy may succeed, but the last reader
    // out and Destroy both need the mutex first.
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    count(lock->writers_active).store(0);
    step(lock, LockStep::WriterReleased);
    wake_after_write(t, lock);
    rt_mutex_unlock(t, &lock->mutex);
    return KVDU_OK;
}

extern "C" int kvdupxrDemote(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) {
        note("Depromote lock: failed due to bad parameter\n");
        return KVDU_EBADARG;
    }
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    if (count(lock->writers_active) == 0) {
        note("Depromote lock: failed as there are no write locks held \n");
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    ++count(lock->readers_active);
    count(lock->writers_active).store(0);
    // A waiting writer keeps the other readers out; only the demoted holder
    // reads then.
    if (count(lock->writers_waiting) == 0 && count(lock->readers_waiting) > 0)
        wake_all_readers(t, lock);
    rt_mutex_unlock(t, &lock->mutex);
    return KVDU_OK;
}

extern "C" int kvdupxpPromote(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) {
        note("Promote lock: failed due to bad parameter\n");
        return KVDU_EBADARG;
    }
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    // Under the mutex a reader that counted itself in while no writer held
    // keeps its hold, so the count is the true number of read holds unless a
    // writer holds, and then there is no read hold at all.
    if (count(lock->readers_active) == 0 || count(lock->writers_active) != 0) {
        note("Promote lock: failed as there are no read locks held \n");
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    // Waiting as a writer before giving the read hold up: no new reader slips
    // in between, so the only reader is granted the write hold at once, ahead
    // of writers that wait; otherwise it queues like any other writer.
    announce_writer(lock);
    --count(lock->readers_active);
    step(lock, LockStep::PromoteAnnounced);
    take_write(t, lock);
    rt_mutex_unlock(t, &lock->mutex);
    return KVDU_OK;
}

extern "C" int kvdupxdDestroy(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) return KVDU_EBADARG;
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    if (count(lock->readers_active) + count(lock->readers_waiting) != 0) {
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    rt_cond_destroy(t, &lock->readers_cond);
    rt_cond_destroy(t, &lock->writers_cond);
    rt_mutex_unlock(t, &lock->mutex);
    rt_mutex_destroy(t, &lock->mutex);
    return KVDU_OK;
}
