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

KVDU_API int kvdupmiMutexInitialize(kvductx *ctx, rt_mutex *m);
KVDU_API int kvdupmdMutexDestroy(kvductx *ctx, rt_mutex *m);
KVDU_API int kvdupmaMutexAcquire(kvductx *ctx, rt_mutex *m);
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

KVDU_API int kvdupxiInit(kvductx *ctx, kvdurwlock *lock);
KVDU_API int kvdupxsShare(kvductx *ctx, kvdurwlock *lock);
KVDU_API int kvdupxxExclusive(kvductx *ctx, kvdurwlock *lock);
KVDU_API int kvdupxrDemote(kvductx *ctx, kvdurwlock *lock);
KVDU_API int kvdupxpPromote(kvductx *ctx, kvdurwlock *lock);
KVDU_API int kvdupxuUnlock(kvductx *ctx, kvdurwlock *lock);
KVDU_API int kvdupxdDestroy(kvductx *ctx, kvdurwlock *lock);

/* Guards kvduhiptr. */
KVDU_API extern kvdurwlock hostinfo_lock;

KVDU_API int kvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg,
                          uint32_t flags, void *further);
KVDU_API int skvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg,
                           uint32_t flags, void *further);
KVDU_API int kvduptlClose(kvductx *ctx, rt_thread *handle);
KVDU_API int kvduptkKill(kvductx *ctx, rt_thread *handle);
KVDU_API int kvduptiSelf(kvductx *ctx, rt_thread *handle);
KVDU_API int kvdupkKillProcess(kvductx *ctx, HANDLE *process, void *further);
KVDU_API int skvdupkKillProcess(kvductx *ctx, HANDLE *process, void *further);
KVDU_API int kvdupslSleep(kvductx *ctx, uint32_t milliseconds);
KVDU_API int skvdupslSleep(uint32_t milliseconds);
KVDU_API void skvdupgGetProcId(kvductx *ctx, int *pid);

#ifdef __cplusplus
}
#endif

#endif
