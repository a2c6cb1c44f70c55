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

/* A null context below is the calling thread's context. Blocks come from the
 * context's callbacks when all four memory entries are set, else from the
 * memory manager; the caller frees each with kvdumfFree. */

/* size bytes; null for size 0 (nothing is asked) and when memory is not
 * available. */
KVDU_API void *kvdummMalloc(kvductx *ctx, size_t size);
/* count elements of size bytes, zero-filled; null for a count or size of 0 and
 * when memory is not available. */
KVDU_API void *kvdumcCalloc(kvductx *ctx, size_t count, size_t size);
/* No checks and no callbacks: always the memory manager, zero-filled, or null.
 * kvdumfFree takes the block back only while the context uses no callbacks. */
KVDU_API void *kvdumdDummyCalloc(kvductx *ctx, size_t count, size_t size);
/* block (null: a new one) moved to new_size bytes, old_size its present size;
 * null on failure, and a memory manager's block is then still the caller's. */
KVDU_API void *kvdumrRealloc(kvductx *ctx, size_t new_size, void *block, size_t old_size);
/* KVDU_OK; KVDU_EBADARG for a null block, no context or a failed release; the
 * free callback's result when callbacks serve the context. */
KVDU_API int kvdumfFree(kvductx *ctx, void *block);

/* *limit = now plus seconds, in seconds since 1970; nothing for a null
 * limit. */
KVDU_API void skvduutSetTimeLimitExp(int64_t *limit, int32_t seconds);
/* 1 when the limit has passed; a limit of 0 never does. */
KVDU_API int skvduuvIsTimeLimitExp(int64_t limit);
/* Committed plus reserved bytes of the process (at most 0xFFFFFFFF) in
 * *result, which may be null: KVDU_OK; KVDU_ELOWER, logged at level 0x2000,
 * when the process cannot be opened (*result untouched). */
KVDU_API int skvduugGetProcessMemInfo(kvductx *ctx, uint32_t *result);
/* Available physical memory in bytes (at most 0xFFFFFFFF) in *result, which
 * may be null; always KVDU_OK. */
KVDU_API int skvduugGetSysMemInfo(uint32_t *result);
/* Nothing to do on this platform; KVDU_OK. */
KVDU_API int skvduuiIncFileDescLim(void);
/* Nothing to do on this platform; KVDU_OK. */
KVDU_API int skvduuoOpenProcInfoFile(void);

#ifdef __cplusplus
}
#endif

#endif
