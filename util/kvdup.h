/* kvdup.h - mutex wrappers, the writer-preferring reader-writer lock with
 * demotion and promotion, threads, processes and sleep. */
#ifndef VDX_KVDUP_H
#define VDX_KVDUP_H

#include <stdint.h>

#include "kvdu.h"
#include "win.h"

#ifdef __cplusplus
extern "C" {
#endif

int kvdupmiMutexInitialize(kvductx *ctx, rt_mutex *m);
int kvdupmdMutexDestroy(kvductx *ctx, rt_mutex *m);
int kvdupmaMutexAcquire(kvductx *ctx, rt_mutex *m);
int kvdupmrMutexRelease(kvductx *ctx, rt_mutex *m);

typedef struct kvdurwlock {
    rt_mutex mutex;
    uint32_t readers_waiting;
    uint32_t readers_active;
    uint32_t writers_waiting;
    uint32_t writers_active;
    rt_cond readers_cond;
    rt_cond writers_cond;
} kvdurwlock;

int kvdupxiInit(kvductx *ctx, kvdurwlock *lock);
int kvdupxsShare(kvductx *ctx, kvdurwlock *lock);
int kvdupxxExclusive(kvductx *ctx, kvdurwlock *lock);
int kvdupxrDemote(kvductx *ctx, kvdurwlock *lock);
int kvdupxpPromote(kvductx *ctx, kvdurwlock *lock);
int kvdupxuUnlock(kvductx *ctx, kvdurwlock *lock);
int kvdupxdDestroy(kvductx *ctx, kvdurwlock *lock);

/* Guards kvduhiptr. */
extern kvdurwlock hostinfo_lock;

int kvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg, uint32_t flags,
                 void *further);
int skvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg, uint32_t flags,
                  void *further);
int kvduptlClose(kvductx *ctx, rt_thread *handle);
int kvduptkKill(kvductx *ctx, rt_thread *handle);
int kvduptiSelf(kvductx *ctx, rt_thread *handle);
int kvdupkKillProcess(kvductx *ctx, HANDLE *process, void *further);
int skvdupkKillProcess(kvductx *ctx, HANDLE *process, void *further);
int kvdupslSleep(kvductx *ctx, uint32_t milliseconds);
int skvdupslSleep(uint32_t milliseconds);
void skvdupgGetProcId(kvductx *ctx, int *pid);

#ifdef __cplusplus
}
#endif

#endif
