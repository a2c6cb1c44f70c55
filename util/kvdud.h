/* kvdud.h - dates through the context's date layer, and the system's time
 * texts. */
#ifndef VDX_KVDUD_H
#define VDX_KVDUD_H

#include <stdint.h>
#include <time.h>

#include "kvdu.h"

#ifdef __cplusplus
extern "C" {
#endif

KVDU_API int kvdudctCurrentTime(kvductx *ctx, rt_date *date);
KVDU_API int kvdudgsGMTString(kvductx *ctx, const char *format, char *out, int32_t capacity);
KVDU_API int kvdudfFormatDate(kvductx *ctx, char *out, int32_t capacity, const rt_date *date,
                              const char *format);
KVDU_API int32_t kvdudtdTimeDifference(kvductx *ctx, const rt_date *a, const rt_date *b);
KVDU_API int32_t kvdudvdxTimeDifference(void *record, const rt_date *a, const rt_date *b);
KVDU_API int kvdudsSubFromTime(kvductx *ctx, rt_date *first, rt_date *second, int32_t seconds,
                               int32_t direction);
/* The date layer's error callback: abandons the date-layer call and resumes
 * in the calling operation's failure branch. Does not return. */
KVDU_API void kvduderrf(rt_date_ctx *dctx);

KVDU_API void skvdudgsGMTString(char *buffer, int32_t capacity);
KVDU_API void skvdudvdxLocalTimeString(char *buffer, int32_t capacity);
KVDU_API time_t skvdusgGetCurrTime(void);
KVDU_API time_t skvdusgGetTimeFromStr(const char *text);
KVDU_API int skvdusgGetStrFromTime(const time_t *t, char *buffer);

#ifdef __cplusplus
}
#endif

#endif
