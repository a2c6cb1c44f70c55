// kvdup_lock.cpp - mutex wrappers and the reader-writer lock with writer
// preference, demotion and promotion, built on one mutex and two conditions.
#include "kvdup.h"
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

// A failed wake-up is issued again while there is still someone to wake; the
// counts cannot change meanwhile because the lock's mutex is held.
void wake_one_writer(rt_thr *t, kvdurwlock *lock) {
    while (rt_cond_signal(t, &lock->writers_cond) != 0 && lock->writers_waiting > 0) {
    }
}

void wake_all_readers(rt_thr *t, kvdurwlock *lock) {
    while (rt_cond_broadcast(t, &lock->readers_cond) != 0 && lock->readers_waiting > 0) {
    }
}

// Waits, mutex held, until neither readers nor a writer hold the lock.
void wait_for_write(rt_thr *t, kvdurwlock *lock) {
    while (lock->readers_active + lock->writers_active != 0) {
        ++lock->writers_waiting;
        rt_cond_wait(t, &lock->writers_cond, &lock->mutex);
        --lock->writers_waiting;
    }
    ++lock->writers_active;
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
    lock->readers_waiting = 0;
    lock->readers_active = 0;
    lock->writers_waiting = 0;
    lock->writers_active = 0;
    return KVDU_OK;
}

extern "C" int kvdupxsShare(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) {
        note("Share lock: failed due to bad parameter\n");
        return KVDU_EBADARG;
    }
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    // Writers have preference: a waiting writer holds new readers back too.
    while (lock->writers_active + lock->writers_waiting != 0) {
        ++lock->readers_waiting;
        rt_cond_wait(t, &lock->readers_cond, &lock->mutex);
        --lock->readers_waiting;
    }
    ++lock->readers_active;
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
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    if (lock->writers_active > 0) {
        --lock->writers_active;
        if (lock->writers_waiting > 0)
            wake_one_writer(t, lock);
        else if (lock->readers_waiting > 0)
            wake_all_readers(t, lock);
    } else {
        --lock->readers_active;
        if (lock->readers_active == 0 && lock->writers_waiting > 0) wake_one_writer(t, lock);
    }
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
    if (lock->writers_active == 0) {
        note("Depromote lock: failed as there are no write locks held \n");
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    --lock->writers_active;
    ++lock->readers_active;
    // A waiting writer keeps the other readers out; only the demoted holder
    // reads then.
    if (lock->writers_waiting == 0 && lock->readers_waiting > 0) wake_all_readers(t, lock);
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
    if (lock->readers_active == 0) {
        note("Promote lock: failed as there are no read locks held \n");
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    // The read hold is given up first, so the only reader is granted the
    // write hold at once; otherwise it queues like any other writer.
    --lock->readers_active;
    wait_for_write(t, lock);
    rt_mutex_unlock(t, &lock->mutex);
    return KVDU_OK;
}

extern "C" int kvdupxdDestroy(kvductx *ctx, kvdurwlock *lock) {
    if (!lock) return KVDU_EBADARG;
    rt_thr *t = threads(kvdu::context(ctx));
    rt_mutex_lock(t, &lock->mutex);
    if (lock->readers_active + lock->readers_waiting != 0) {
        rt_mutex_unlock(t, &lock->mutex);
        return KVDU_ELOWER;
    }
    rt_cond_destroy(t, &lock->readers_cond);
    rt_cond_destroy(t, &lock->writers_cond);
    rt_mutex_unlock(t, &lock->mutex);
    rt_mutex_destroy(t, &lock->mutex);
    return KVDU_OK;
}
