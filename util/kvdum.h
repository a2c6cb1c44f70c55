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
KVDU_API void *kvdummMalloc(kvductx *ctx, size_t size);
KVDU_API void *kvdumcCalloc(kvductx *ctx, size_t count, size_t size);
/* No checks and no callbacks: always the memory manager. */
KVDU_API void *kvdumdDummyCalloc(kvductx *ctx, size_t count, size_t size);
KVDU_API void *kvdumrRealloc(kvductx *ctx, size_t new_size, void *block, size_t old_size);
/* 0, or 3 for a null block or a failed release. */
KVDU_API int kvdumfFree(kvductx *ctx, void *block);

KVDU_API void skvduutSetTimeLimitExp(int64_t *limit, int32_t seconds);
/* 1 when the limit has passed; a limit of 0 never does. */
KVDU_API int skvduuvIsTimeLimitExp(int64_t limit);
/* Committed plus reserved bytes of the process; 0, or 2. */
KVDU_API int skvduugGetProcessMemInfo(kvductx *ctx, uint32_t *result);
KVDU_API int skvduugGetSysMemInfo(uint32_t *result);
KVDU_API int skvduuiIncFileDescLim(void);
KVDU_API int skvduuoOpenProcInfoFile(void);

#ifdef __cplusplus
}
#endif

#endif
