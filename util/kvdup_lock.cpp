// kvdup_lock.cpp - mutex wrappers and the reader-writer lock with writer
// preference, demotion and promotion, built on one mutex and two conditions.
#include "kvdup.h"

#include <atomic>

#include "kvdu_internal.h"
#include "kvduf.h"

extern "C" {
kvdurwlock hostinfo_lock;
}

namespace {

rt_thr *threads(kvductx *ctx) {
    return ctx ? ctx->thread_ctx : nullptr;
}

// The lock's own messages go out only while debugging is switched on at all.
void note(const char *text) {
    if (ldap_debug != 0) kvdufdDebug(nullptr, text);
}

// The four counts are read and changed atomically: a reader that meets no
// writer takes and gives back its hold without the mutex. Everything else
// still runs under the mutex; the orders below make the lock-free and the
// locked sides see each other (each side announces itself before it looks at
// the other, all sequentially consistent).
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

// Waits, mutex held, until neither readers nor a writer hold the lock. The
// writer counts itself waiting before it looks at the readers, so a reader
// arriving without the mutex either sees it or is seen by it; it turns from
// waiting to active in that order so a reader never sees neither.
void wait_for_write(rt_thr *t, kvdurwlock *lock) {
    ++count(lock->writers_waiting);
    while (count(lock->readers_active) + count(lock->writers_active) != 0)
        rt_cond_wait(t, &lock->writers_cond, &lock->mutex);
    ++count(lock->writers_active);
    --count(lock->writers_waiting);
}

// The last reader out wakes a waiting writer. Called with the mutex held.
void reader_left(rt_thr *t, kvdurwlock *lock, uint32_t readers_now) {
    if (readers_now == 0 && count(lock->writers_waiting) > 0) wake_one_writer(t, lock);
}

// A writer holds the lock or waits for it: new readers queue. Waiting is read
// first: a writer turns active before it stops counting as waiting.
bool writer_present(kvdurwlock *lock) {
    return count(lock->writers_waiting) != 0 || count(lock->writers_active) != 0;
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
    // No writer in sight: count in, then look again; a writer that came
    // meanwhile has either been seen here or will see this reader.
    bool counted = false;
    if (!writer_present(lock)) {
        ++count(lock->readers_active);
        if (!writer_present(lock)) return KVDU_OK;
        counted = true;
    }
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    // Back out and queue: writers have preference, and a waiting writer
    // holds new readers back too.
    if (counted) reader_left(t, lock, --count(lock->readers_active));
    while (writer_present(lock)) {
        ++count(lock->readers_waiting);
        rt_cond_wait(t, &lock->readers_cond, &lock->mutex);
        --count(lock->readers_waiting);
    }
    ++count(lock->readers_active);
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
    wait_for_write(t, lock);
    rt_mutex_unlock(t, &lock->mutex);
    return KVDU_OK;
}

extern "C" int kvdupxuUnlock(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) {
        note("Unlock lock: failed due to bad parameter \n");
        return KVDU_EBADARG;
    }
    // Readers and a writer never hold at once, so with no writer active the
    // caller is a reader, which leaves without the mutex unless it is the
    // last one and a writer waits.
    if (count(lock->writers_active) == 0) {
        if (--count(lock->readers_active) != 0 || count(lock->writers_waiting) == 0) return KVDU_OK;
        rt_thr *t = threads(kvdu::context(ctx));
        rt_mutex_lock(t, &lock->mutex);
        reader_left(t, lock, count(lock->readers_active));
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_OK;
    }
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    --count(lock->writers_active);
    if (count(lock->writers_waiting) > 0)
        wake_one_writer(t, lock);
    else if (count(lock->readers_waiting) > 0)
        wake_all_readers(t, lock);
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
    --count(lock->writers_active);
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
    if (count(lock->readers_active) == 0) {
        note("Promote lock: failed as there are no read locks held \n");
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    // The read hold is given up first, so the only reader is granted the
    // write hold at once; otherwise it queues like any other writer.
    --count(lock->readers_active);
    wait_for_write(t, lock);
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
