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

/* A null context below is the calling thread's context. Date-layer failures
 * (a bad format or date, a text too long) give KVDU_ELOWER. */

/* KVDU_OK with the current local date in *date; KVDU_EBADARG for a null date;
 * KVDU_ELOWER without a context or when the date layer fails. */
KVDU_API int kvdudctCurrentTime(kvductx *ctx, rt_date *date);
/* The current Universal Time into out: format null gives "YYYYMMDDHHMMSSZ"
 * (capacity at least 16), else the text in that date format (capacity above
 * its length). KVDU_OK; KVDU_EBADARG for a null out or a text that does not
 * fit (nothing is written); KVDU_ELOWER. */
KVDU_API int kvdudgsGMTString(kvductx *ctx, const char *format, char *out, int32_t capacity);
/* date in format (null: YYYYMMDDHH24MISS"Z") into out of capacity bytes with
 * its terminator; a text that does not fit with it is KVDU_ELOWER with nothing
 * written. KVDU_OK; KVDU_EBADARG for a null out or date; KVDU_ELOWER. */
KVDU_API int kvdudfFormatDate(kvductx *ctx, char *out, int32_t capacity, const rt_date *date,
                              const char *format);
/* a - b in seconds; 0 when a date is null, without a context, on a date-layer
 * failure or when the difference does not fit 32 bits. */
KVDU_API int32_t kvdudtdTimeDifference(kvductx *ctx, const rt_date *a, const rt_date *b);
/* The same, reading the two dates with the date-layer context held in the
 * second pointer-sized word of record (record or word null: the thread's). */
KVDU_API int32_t kvdudvdxTimeDifference(void *record, const rt_date *a, const rt_date *b);
/* *first = *second moved by seconds: back for direction 1, forward for any
 * other. KVDU_OK; KVDU_EBADARG for a null date; KVDU_ELOWER. */
KVDU_API int kvdudsSubFromTime(kvductx *ctx, rt_date *first, rt_date *second, int32_t seconds,
                               int32_t direction);
/* The date layer's error callback: abandons the date-layer call and resumes
 * in the calling operation's failure branch. Does not return. */
KVDU_API void kvduderrf(rt_date_ctx *dctx);

/* The current Universal Time as "YYYYMMDDHHMMSSZ" (16 bytes with the
 * terminator); an empty text when capacity is smaller; nothing for a null
 * buffer or a capacity of 0 or less. */
KVDU_API void skvdudgsGMTString(char *buffer, int32_t capacity);
/* The current local time as "YYYY/MM/DD:HH:MM:SS" (20 bytes with the
 * terminator), under the same rules. */
KVDU_API void skvdudvdxLocalTimeString(char *buffer, int32_t capacity);
/* Seconds since 1970-01-01 00:00:00 UTC. */
KVDU_API time_t skvdusgGetCurrTime(void);
/* The local time named by the first 14 characters "YYYYMMDDHHMMSS" of text (a
 * shorter text reads as far as it goes), in seconds since 1970; 0 for a null
 * text or a time before 1970 or that cannot be represented. */
KVDU_API time_t skvdusgGetTimeFromStr(const char *text);
/* *t as local time "YYYYMMDDHHMMSS" into buffer, which must hold 32 bytes;
 * returns the characters written, 0 for a null argument or a failure. */
KVDU_API int skvdusgGetStrFromTime(const time_t *t, char *buffer);

#ifdef __cplusplus
}
#endif

#endif
