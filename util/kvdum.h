/* kvdum.h - memory wrappers (to the embedding program's callbacks or to the
 * memory manager's top heap) and small process information. */
#ifndef VDX_KVDUM_H
#define VDX_KVDUM_H

#include <stddef.h>
#include <stdint.h>

#include "kvdu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Null for size 0 (nothing is asked) and when memory is not available. */
void *kvdummMalloc(kvductx *ctx, size_t size);
void *kvdumcCalloc(kvductx *ctx, size_t count, size_t size);
/* No checks and no callbacks: always the memory manager. */
void *kvdumdDummyCalloc(kvductx *ctx, size_t count, size_t size);
void *kvdumrRealloc(kvductx *ctx, size_t new_size, void *block, size_t old_size);
/* 0, or 3 for a null block or a failed release. */
int kvdumfFree(kvductx *ctx, void *block);

void skvduutSetTimeLimitExp(int64_t *limit, int32_t seconds);
/* 1 when the limit has passed; a limit of 0 never does. */
int skvduuvIsTimeLimitExp(int64_t limit);
/* Committed plus reserved bytes of the process; 0, or 2. */
int skvduugGetProcessMemInfo(kvductx *ctx, uint32_t *result);
int skvduugGetSysMemInfo(uint32_t *result);
int skvduuiIncFileDescLim(void);
int skvduuoOpenProcInfoFile(void);

#ifdef __cplusplus
}
#endif

#endif
