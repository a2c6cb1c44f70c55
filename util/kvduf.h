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

/* A null context below is the calling thread's context, except for
 * kvdufzglGetLFIL. */

/* The runtime's file object of handle: the standard file for 1 to 3, null for
 * 0. ctx must not be null. */
KVDU_API rt_file *kvdufzglGetLFIL(kvductx *ctx, kvdufile *handle);
/* KVDU_OK and the handle, which kvdufcClose releases; KVDU_EFILE and null on
 * any failure (no context, null out, modes 2 and above 7, no memory, the open
 * failed). */
KVDU_API int kvdufoOpen(kvductx *ctx, const char *name, uint16_t mode, kvdufile **out);
/* Closes the file and releases a handle from kvdufoOpen, even when the close
 * fails; the standard files stay open. KVDU_OK; KVDU_EFILE for a null handle,
 * no context or a failed close. */
KVDU_API int kvdufcClose(kvductx *ctx, kvdufile *handle);
/* *length: in the most bytes to read, out the bytes in the buffer. KVDU_OK;
 * KVDU_EREAD at the end of the file; KVDU_EFILE on failure (a failed read
 * leaves its negative result in *length). With convert, the converted text
 * replaces the bytes read; when it does not fit, KVDU_EFILE and the buffer
 * holds the bytes as read. The buffer's size is known when it is a block from
 * the memory wrappers (kvdummMalloc and kin); any other buffer must leave room
 * for 5 * n + 10 bytes, n the bytes asked for. */
KVDU_API int kvdufrRead(kvductx *ctx, kvdufile *handle, char *buffer, int32_t *length,
                        int32_t convert);
/* With convert, the text goes out in the output character set. KVDU_OK when
 * every byte was written; KVDU_EBADARG when conversion fails (nothing is
 * written); KVDU_EFILE otherwise. */
KVDU_API int kvdufwWrite(kvductx *ctx, kvdufile *handle, const char *buffer, int32_t length,
                         int32_t convert);
/* Moves offset bytes (negative: back) from origin (0 start, 1 current
 * position, 2 end). KVDU_OK, or KVDU_EFILE. */
KVDU_API int kvdufsSeek(kvductx *ctx, kvdufile *handle, int32_t offset, int32_t origin);
/* KVDU_OK with the position in *position (which may be null); KVDU_EFILE with
 * *position untouched. */
KVDU_API int kvduftTell(kvductx *ctx, kvdufile *handle, uint32_t *position);

/* Process-wide log switches, read unguarded: set them before other threads
 * log. A level is logged when ldap_debug is not 0 and the level is 0x4000 or
 * 0xffff, or shares a bit with ldap_debug while debug_flag is not 0. */
KVDU_API extern uint32_t ldap_debug;
KVDU_API extern uint32_t debug_flag;

/* Typed values (code, pointer) ended by 0; the text goes out in the output
 * character set, and one over 5000 bytes for standard output or error, or to
 * be converted, in lines of at most 1019 bytes. KVDU_OK written; KVDU_EBADARG
 * no context, formatting or conversion failed (the standard files still get
 * the text, with the set's substitution character for what it lacks);
 * KVDU_ENOMEM; KVDU_EFILE the write failed. */
KVDU_API int kvdufpFprintf(kvductx *ctx, kvdufile *handle, const char *format, ...);
/* Typed values as for kvdufpFprintf, formatted into 1024 bytes (a longer
 * message is cut after a whole character and keeps a line end). 0 when the
 * level is not logged and the context has no callback table; else the log
 * callback's or kvdufdDebug's result. */
KVDU_API int kvdufpFLog(uint32_t level, const char *format, ...);
/* One C argument per %s, %d, %x or %c of format; the message (4096 bytes, cut
 * like kvdufpFLog's) goes to the log callback, else after a local time stamp
 * to the log file, opened on first use. 0, or the callback's result. */
KVDU_API int kvdufdDebug(kvductx *ctx, const char *format, ...);
/* Opens the component's log file under ZORVAN_HOME/ldap/log, named by
 * server_kind and instance_no; standard error, without time stamps, when the
 * component names none or it cannot be opened. */
KVDU_API void kvdufgGetLogfile(kvductx *ctx);
/* Writes length bytes of text to handle as they are: the bytes written, or
 * -2 on failure (negative length, handle 0, no context). */
KVDU_API long skvduufpFprintf(kvductx *ctx, kvdufile *handle, const char *text, long length);

#ifdef __cplusplus
}
#endif

#endif
