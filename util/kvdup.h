/* kvdup.h - mutex wrappers, the writer-preferring reader-writer lock with
 * demotion and promotion, threads, processes and sleep. */
#ifndef VDX_KVDUP_H
#define VDX_KVDUP_H

#include <stdint.h>

#include "kvdu.h"
#include "vdxwin_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A null context below is the calling thread's context. */

/* KVDU_OK; KVDU_ELOWER when the runtime cannot set m up. */
KVDU_API int kvdupmiMutexInitialize(kvductx *ctx, rt_mutex *m);
/* KVDU_OK; KVDU_ELOWER when the runtime refuses (m is held, for one). */
KVDU_API int kvdupmdMutexDestroy(kvductx *ctx, rt_mutex *m);
/* Blocks until m is held; always KVDU_OK, even when the runtime fails. */
KVDU_API int kvdupmaMutexAcquire(kvductx *ctx, rt_mutex *m);
/* Always KVDU_OK, even when the runtime fails. */
KVDU_API int kvdupmrMutexRelease(kvductx *ctx, rt_mutex *m);

typedef struct kvdurwlock {
    rt_mutex mutex;
    uint32_t readers_waiting;
    uint32_t readers_active;
    uint32_t writers_waiting;
    uint32_t writers_active;
    rt_cond readers_cond;
    rt_cond writers_cond;
} kvdurwlock;

/* Sets up a free lock: KVDU_OK; KVDU_EBADARG for a null lock; KVDU_ELOWER
 * when its mutex or a condition cannot be set up (none is left set up). */
KVDU_API int kvdupxiInit(kvductx *ctx, kvdurwlock *lock);
/* Returns holding a read hold; waits while a writer holds or waits. KVDU_OK;
 * KVDU_EBADARG for a null lock, traced while ldap_debug is not 0 (so are the
 * failures of the four calls below, not Destroy's). */
KVDU_API int kvdupxsShare(kvductx *ctx, kvdurwlock *lock);
/* Returns holding the write hold, once no reader and no writer holds.
 * KVDU_OK; KVDU_EBADARG for a null lock. */
KVDU_API int kvdupxxExclusive(kvductx *ctx, kvdurwlock *lock);
/* The write hold becomes a read hold; waiting readers come in unless a writer
 * waits. KVDU_OK; KVDU_ELOWER (traced) when no writer holds; KVDU_EBADARG. */
KVDU_API int kvdupxrDemote(kvductx *ctx, kvdurwlock *lock);
/* The caller's read hold becomes the write hold: at once, ahead of waiting
 * writers, when it is the only reader; else it queues like any writer.
 * KVDU_OK; KVDU_ELOWER (traced) when no read hold exists; KVDU_EBADARG. */
KVDU_API int kvdupxpPromote(kvductx *ctx, kvdurwlock *lock);
/* Gives back the caller's hold, read or write; a writer's release lets a
 * waiting writer in first, else every waiting reader. KVDU_OK; KVDU_EBADARG.
 * Unlocking a lock the caller does not hold is undefined. */
KVDU_API int kvdupxuUnlock(kvductx *ctx, kvdurwlock *lock);
/* KVDU_OK, the lock's mutex and conditions released; KVDU_ELOWER while a
 * reader holds or waits (nothing changes); KVDU_EBADARG. No writer may hold or
 * wait: that is not checked. */
KVDU_API int kvdupxdDestroy(kvductx *ctx, kvdurwlock *lock);

/* Guards kvduhiptr; set up by the first context start-up of the process. */
KVDU_API extern kvdurwlock hostinfo_lock;

/* Starts fn(arg) on a new thread, *handle naming it (flags 1: detached);
 * further is ignored. KVDU_OK, or KVDU_ELOWER. */
KVDU_API int kvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg,
                          uint32_t flags, void *further);
/* The same; the runtime's status (0, or a positive errno value). */
KVDU_API int skvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg,
                           uint32_t flags, void *further);
/* Waits for the thread to end and releases *handle: KVDU_OK, or
 * KVDU_ELOWER. */
KVDU_API int kvduptlClose(kvductx *ctx, rt_thread *handle);
/* Asks the thread to end (cancellation): KVDU_OK, or KVDU_ELOWER. A thread
 * ended while it waits in a reader-writer lock leaves that lock's mutex held. */
KVDU_API int kvduptkKill(kvductx *ctx, rt_thread *handle);
/* *handle names the calling thread; the runtime's status (0, or a positive
 * errno value). */
KVDU_API int kvduptiSelf(kvductx *ctx, rt_thread *handle);
/* Ends the process *process with exit code 0: KVDU_OK; KVDU_ELOWER when that
 * fails; KVDU_EBADARG for a null address or handle. ctx and further unused. */
KVDU_API int kvdupkKillProcess(kvductx *ctx, HANDLE *process, void *further);
/* The same without the checks: *process must be a process handle. */
KVDU_API int skvdupkKillProcess(kvductx *ctx, HANDLE *process, void *further);
/* Pauses the calling thread (0: yields); always KVDU_OK. */
KVDU_API int kvdupslSleep(kvductx *ctx, uint32_t milliseconds);
/* The same without a context; always KVDU_OK. */
KVDU_API int skvdupslSleep(uint32_t milliseconds);
/* The process id in *pid, when pid is not null. */
KVDU_API void skvdupgGetProcId(kvductx *ctx, int *pid);

#ifdef __cplusplus
}
#endif

#endif
