/* kvduf.h - file handles in named modes with character-set conversion,
 * formatted output, the levelled log call and the trace writer. */
#ifndef VDX_KVDUF_H
#define VDX_KVDUF_H

#include <stdint.h>

#include "kvdu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Small handle values; any other value is a kvdufile pointer. */
#define KVDUF_STDIN ((kvdufile *)1)
#define KVDUF_STDOUT ((kvdufile *)2)
#define KVDUF_STDERR ((kvdufile *)3)

/* Open modes. */
#define KVDUF_PARAMFILE 0
#define KVDUF_LOGFILE 1
#define KVDUF_READ 3
#define KVDUF_WRITE 4
#define KVDUF_READWRITE 5
#define KVDUF_APPEND 6
#define KVDUF_RECREAD 7

typedef struct kvdufile {
    rt_file *file;
    rt_fname *name;
} kvdufile;

KVDU_API rt_file *kvdufzglGetLFIL(kvductx *ctx, kvdufile *handle);
/* 0 and the handle; 6 and null on any failure (also modes 2 and above 7). */
KVDU_API int kvdufoOpen(kvductx *ctx, const char *name, uint16_t mode, kvdufile **out);
/* Closes the file; a handle from kvdufoOpen is released with it. 0, or 6. */
KVDU_API int kvdufcClose(kvductx *ctx, kvdufile *handle);
/* *length: in the most bytes to read, out the bytes in the buffer. 0; 7 at
 * the end of the file; 6 on failure. With convert, the converted text
 * replaces the bytes read; when it does not fit, 6 and the buffer holds the
 * bytes as read. The buffer's size is known when it is a block from the
 * memory wrappers (kvdummMalloc and kin); any other buffer must leave room
 * for 5 * n + 10 bytes, n the bytes asked for. */
KVDU_API int kvdufrRead(kvductx *ctx, kvdufile *handle, char *buffer, int32_t *length,
                        int32_t convert);
/* 0 when every byte was written; 3 when conversion fails; 6 otherwise. */
KVDU_API int kvdufwWrite(kvductx *ctx, kvdufile *handle, const char *buffer, int32_t length,
                         int32_t convert);
KVDU_API int kvdufsSeek(kvductx *ctx, kvdufile *handle, int32_t offset, int32_t origin);
KVDU_API int kvduftTell(kvductx *ctx, kvdufile *handle, uint32_t *position);

/* Process-wide log switches. */
KVDU_API extern uint32_t ldap_debug;
KVDU_API extern uint32_t debug_flag;

/* Typed values (code, pointer) ended by 0. 0 written; 3 formatting or
 * conversion failed; 5 no memory; 6 the write failed. */
KVDU_API int kvdufpFprintf(kvductx *ctx, kvdufile *handle, const char *format, ...);
/* 0 when the level is not logged; else the log callback's or kvdufdDebug's
 * result. */
KVDU_API int kvdufpFLog(uint32_t level, const char *format, ...);
/* One C argument per %s, %d, %x or %c of format. */
KVDU_API int kvdufdDebug(kvductx *ctx, const char *format, ...);
KVDU_API void kvdufgGetLogfile(kvductx *ctx);
/* -2 on failure. */
KVDU_API long skvduufpFprintf(kvductx *ctx, kvdufile *handle, const char *text, long length);

#ifdef __cplusplus
}
#endif

#endif
