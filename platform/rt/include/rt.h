/* rt.h - the core runtime: registry, memory manager, parameter manager,
 * formatted print, file system, date and number layers, threads,
 * environment, random numbers and small string helpers.
 *
 * Every operation has C linkage. Handles are opaque pointers owned by the
 * runtime; records that callers embed (mutexes, date contexts, dates) are
 * declared here with named fields. */
#ifndef VDX_RT_H
#define VDX_RT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "vdxrt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Registry ---------------------------------------------------------- */

/* 1 gives the process registry (the same object on every call); any other
 * value gives null. */
rt_registry *rt_reg_open(int which);
rt_mem *rt_reg_mem(rt_registry *reg);
rt_fs *rt_reg_fs(rt_registry *reg);
/* The pointer stored under key, or null. */
void *rt_reg_get(rt_registry *reg, const char *key);
/* Stores value under key (replacing an earlier one); a null value with
 * flags 1 removes the key. 0 on success. */
int rt_reg_put(rt_registry *reg, const char *key, void *value, int flags);
/* Private, zero-filled memory that lives as long as the process; null when
 * it cannot be had. */
void *rt_reg_alloc(rt_registry *reg, size_t size);
/* "lsf" is the formatted-print package; any other name gives null. Loads are
 * counted; rt_pkg_unload returns 0, or -1 for a package that is not loaded. */
rt_pkg *rt_pkg_load(rt_registry *reg, const char *name);
int rt_pkg_unload(rt_registry *reg, const char *name);

/* ---- Memory manager ---------------------------------------------------- */

rt_heap *rt_mem_top_heap(rt_mem *mem);
/* Blocks carry the caller's source tag and line. Null on failure (and for
 * the Nth request when the fault seam is armed, see rt_fault.h). */
void *rt_mem_alloc(rt_mem *mem, rt_heap *heap, size_t size, uint32_t flags, const char *tag,
                   int line);
void *rt_mem_calloc(rt_mem *mem, rt_heap *heap, size_t count, size_t size, uint32_t flags,
                    const char *tag, int line);
/* A null block allocates. The old contents are kept up to the smaller size.
 * Null on failure, the old block then stays valid. */
void *rt_mem_realloc(rt_mem *mem, rt_heap *heap, void *block, size_t new_size, size_t old_size,
                     uint32_t flags, const char *tag, int line);
/* 0 on success; non-zero for a null block or one the heap did not hand out,
 * which is left alone. */
int rt_mem_free(rt_mem *mem, rt_heap *heap, void *block, uint32_t flags);

/* Live blocks, for finding leaks in tests. */
typedef void (*rt_mem_visit_fn)(void *arg, const void *block, size_t size, const char *tag,
                                int line);
size_t rt_mem_live_count(rt_mem *mem, rt_heap *heap);
size_t rt_mem_walk(rt_mem *mem, rt_heap *heap, rt_mem_visit_fn visit, void *arg);
/* The size last asked for a live block of the heap, or 0 for anything else
 * (including a live block of size 0). */
size_t rt_mem_block_size(rt_mem *mem, rt_heap *heap, const void *block);

/* ---- Parameter manager ------------------------------------------------- */

/* Statuses of rt_param_parse. */
#define RT_PARAM_EARG 1     /* no handle, table or vector */
#define RT_PARAM_EUNKNOWN 2 /* a name the table does not define */
#define RT_PARAM_EWORD 3    /* an argument that is neither -name nor name=value */
#define RT_PARAM_EINT 4     /* an integer value that is malformed or out of range */
#define RT_PARAM_ESWITCH 5  /* a value given to a switch */
#define RT_PARAM_EVALUE 6   /* a value parameter given as -name, without a value */
#define RT_PARAM_ETWICE 7   /* a parameter given twice */
#define RT_PARAM_ENOMEM 8

rt_param *rt_param_open(const struct nls_env *env);
/* argv holds count entries, without the program name. A switch is "-name",
 * a value "name=value". 0 for a valid command line; non-zero for an unknown
 * name, a malformed integer, a value given to a switch or missing from a
 * value parameter, or a parameter given twice. "-version" calls the
 * behaviour record's version callback with its argument. */
int rt_param_parse(rt_param *p, const rt_param_behaviour *beh, const rt_param_def *defs,
                   char **argv, int count);
/* 0 with the value given or the table's default; non-zero when there is
 * neither, or the value (with its terminator) does not fit size bytes. */
int rt_param_get_string(rt_param *p, const char *name, char *buf, size_t size);
int rt_param_get_int(rt_param *p, const char *name, int32_t *result);
/* Non-zero when the switch was given. */
int rt_param_get_switch(rt_param *p, const char *name);
void rt_param_close(rt_param *p);

/* ---- Formatted print --------------------------------------------------- */

/* Typed values: pairs (code, pointer) ended by the code 0.
 * 3 pointer to an unsigned byte, 4 to a 16-bit integer, 5, 8, 12 and 14 to a
 * 32-bit integer, 25 a text. */
#define RT_FMT_END 0
#define RT_FMT_BYTE 3
#define RT_FMT_SHORT 4
#define RT_FMT_INT 5
#define RT_FMT_WORD 8
#define RT_FMT_UINT 12
#define RT_FMT_UINT2 14
#define RT_FMT_TEXT 25

#define RT_FMT_ESMALL (-11)
#define RT_FMT_EFORMAT (-1) /* malformed format */
#define RT_FMT_EARG (-2)    /* null buffer or format, or a size below -1 */
#define RT_FMT_ECODE (-3)   /* a type code outside the list above */
#define RT_FMT_ENOMEM (-4)

typedef struct rt_fmt_args rt_fmt_args;

rt_fmt *rt_fmt_open(rt_pkg *pkg, const struct nls_env *env);
void rt_fmt_close(rt_fmt *f);
/* printf conversions (d i u x X c s %, flags - + space 0 #, width and
 * precision, also '*'-free forms such as "%07.7u", "%.2d", "%02X").
 * size -1 means no limit. Returns the length written without the
 * terminator, which is written when there is room. RT_FMT_ESMALL when the
 * text does not fit: as much as fits has been written. Other negative values
 * for a malformed format. A conversion without a matching value prints
 * nothing, and the list is never read past its 0. */
int rt_fmt_print(rt_fmt *f, char *buf, long size, const char *format, ...);
int rt_fmt_vprint(rt_fmt *f, char *buf, long size, const char *format, va_list values);

/* An argument list that keeps its own copy of each value. */
rt_fmt_args *rt_fmt_args_new(rt_fmt *f, int flags);
/* len -1: a text up to its terminator. For code 25 value is the text; for
 * the integer codes value points at the integer, which is copied. */
int rt_fmt_args_add(rt_fmt *f, rt_fmt_args *list, long len, int code, const void *value, int flags);
int rt_fmt_print_args(rt_fmt *f, char *buf, long size, const char *format, rt_fmt_args *list);
void rt_fmt_args_free(rt_fmt *f, rt_fmt_args *list);

/* ---- File system ------------------------------------------------------- */

/* Access values of rt_file_create. */
#define RT_FILE_READ 1
#define RT_FILE_CONTINUE 2 /* existing file, writes go to its end */
#define RT_FILE_READWRITE 3
#define RT_FILE_WRITE 6   /* created or truncated */
#define RT_FILE_APPEND 16 /* created when missing, writes go to its end */
/* Types: 1 record-oriented (text lines), 2 stream of bytes. A record file
 * opened for reading with format 0x12 delivers one line per read. */
#define RT_FILE_RECORD 1
#define RT_FILE_STREAM 2

#define RT_FILE_EOF (-1)
#define RT_FILE_EWRITE (-2)

/* 0, 1, 2: standard input, output and error. Writes to the standard files go
 * through the process's stdio streams, so they keep their order with printf.
 * On Windows standard input is read in binary mode (every byte, CRs and 0x1A
 * too) while output and error stay in text mode, '\n' written as CR LF. */
rt_file *rt_file_std(rt_fs *fs, int index);
/* dir null: text is the whole name as given. Null on failure. */
rt_fname *rt_file_make_name(rt_fs *fs, rt_fpath *dir, const char *text, uint32_t flags, int kind);
rt_fpath *rt_file_make_path(rt_fs *fs, rt_fpath *base, const char *text, int kind);
/* Adds one directory component; 0 on success. A separator in it ('/', and
 * on Windows '\\' too) is refused. */
int rt_file_path_append(rt_fs *fs, rt_fpath *path, const char *component, size_t len);
rt_file *rt_file_create(rt_fs *fs, int access, int type, int format, uint32_t size_hint, int kind,
                        const char *description);
/* 0 on success. Descriptors are not inherited by child processes and bytes
 * are not translated. A file made on POSIX has mode 0640 less the umask; on
 * Windows it takes its folder's access rights, and it cannot be deleted or
 * renamed while it is open. */
int rt_file_open(rt_fs *fs, rt_file *file, rt_fname *name);
/* Bytes read, up to size; a record file delivers one line per read, its line
 * end included (a longer line comes in pieces). RT_FILE_EOF at the end, other
 * negative values on errors. Buffered: reading a line costs no system call. */
long rt_file_read(rt_fs *fs, rt_file *file, void *buf, long size);
/* Bytes written, or RT_FILE_EWRITE. */
long rt_file_write(rt_fs *fs, rt_file *file, const void *buf, long len);
/* origin 0 start, 1 current position, 2 end; direction 1 forward, 0 back. */
int rt_file_seek(rt_fs *fs, rt_file *file, int origin, uint32_t magnitude, uint8_t direction);
int rt_file_tell(rt_fs *fs, rt_file *file, uint32_t *position);
int rt_file_flush(rt_fs *fs, rt_file *file);
/* Closes (flushing) and releases the file object; 0 on success. The standard
 * files are never released. */
int rt_file_close(rt_fs *fs, rt_file *file);
/* Releases the file object without flushing buffered writes. */
int rt_file_abort(rt_fs *fs, rt_file *file);
int rt_file_exists(rt_fs *fs, rt_fname *name);
void rt_file_free_name(rt_fs *fs, rt_fname *name);
void rt_file_free_path(rt_fs *fs, rt_fpath *path);
/* The full path text of a name object. */
const char *rt_file_name_text(rt_fs *fs, const rt_fname *name);
/* The process's current folder into buf (size bytes with the terminator);
 * 0 on success, non-zero when it does not fit or cannot be read. */
int rt_file_current_folder(char *buf, size_t size);

/* ---- Date and number layers -------------------------------------------- */

typedef struct rt_interval {
    int32_t days;
    int32_t seconds;
} rt_interval;

/* An exact rational number. */
typedef struct rt_num {
    int64_t num;
    int64_t den;
} rt_num;

/* Size of a compiled format model buffer as callers allocate it. */
#define RT_DATE_FMT_SIZE 255

int rt_date_begin(rt_date_ctx *d, const struct nls_env *env, rt_date_error_fn on_error, void *arg);
void rt_date_end(rt_date_ctx *d);
/* Local date and time and the milliseconds (0 to 999), in the time zone the
 * C library takes from TZ. On Windows, where the C library reads TZ only as
 * a three-letter name, an offset [+-]h[h][:mm[:ss]] and an optional
 * three-letter summer name (UTC or GMT alone), the system's zone is used
 * when TZ is unset or of any other form (Olson names, <+0530>-5:30, rules
 * after a comma). */
int rt_date_now(rt_date_ctx *d, rt_date *out, uint32_t *fraction);
/* Format models: YYYY MM DD HH24 HH MI SS, "quoted literals", and the
 * punctuation / - : . , ; and blank. */
int rt_date_fmt_compile(rt_date_ctx *d, const char *fmt, size_t len, void *out, size_t size);
/* The same for time-stamp formats (may hold a trailing blank). */
int rt_date_fmt_compile_ts(rt_date_ctx *d, const char *fmt, size_t len, void *out, size_t size);
/* Length written (with a terminator when it fits). */
int rt_date_to_text(rt_date_ctx *d, const rt_date *date, const void *compiled, char *out,
                    size_t size);
/* Fields the format lacks come from ref. */
int rt_text_to_date(rt_date_ctx *d, rt_date *out, const rt_date *ref, const char *text, size_t len,
                    const void *compiled);
/* Days since a fixed epoch and seconds into the day. */
int rt_date_to_interval(rt_date_ctx *d, const rt_date *date, rt_interval *out);
int rt_interval_to_days(rt_date_ctx *d, const rt_interval *iv, rt_num *days);
int rt_days_to_interval(rt_date_ctx *d, const rt_num *days, rt_interval *out);
/* out = in + iv. */
int rt_date_add_interval(rt_date_ctx *d, rt_date *out, const rt_date *in, const rt_interval *iv);

void rt_num_from_int(rt_num *out, int64_t value, int is_signed);
int rt_num_mul(rt_num *out, const rt_num *a, const rt_num *b);
int rt_num_div(rt_num *out, const rt_num *a, const rt_num *b);
/* 0 when the value (truncated toward zero) fits a signed 32-bit integer. */
int rt_num_to_int(const rt_num *n, int32_t *out);

/* ---- Threads ----------------------------------------------------------- */

typedef struct rt_static_mutex {
    pthread_mutex_t m;
} rt_static_mutex;
#define RT_STATIC_MUTEX_INIT                                                                       \
    { PTHREAD_MUTEX_INITIALIZER }

/* Statuses are 0 on success and positive errno values otherwise. */
rt_thr *rt_thr_init(void);
int rt_mutex_init(rt_thr *t, rt_mutex *m);
int rt_mutex_destroy(rt_thr *t, rt_mutex *m);
int rt_mutex_lock(rt_thr *t, rt_mutex *m);
int rt_mutex_unlock(rt_thr *t, rt_mutex *m);
int rt_cond_init(rt_thr *t, rt_cond *c);
int rt_cond_destroy(rt_thr *t, rt_cond *c);
int rt_cond_wait(rt_thr *t, rt_cond *c, rt_mutex *m);
int rt_cond_signal(rt_thr *t, rt_cond *c);
int rt_cond_broadcast(rt_thr *t, rt_cond *c);
void rt_static_lock(rt_static_mutex *m);
void rt_static_unlock(rt_static_mutex *m);
/* The four spawn arguments: handle, function, argument, flags (1 detached);
 * the last two are reserved and 0. */
int rt_thread_spawn(rt_thr *t, rt_thread *handle, rt_thread_fn fn, void *arg, uint32_t flags,
                    void *reserved1, void *reserved2);
/* Waits for the thread to end and releases the handle. */
int rt_thread_close(rt_thr *t, rt_thread *handle);
/* Asks the thread to end (cancellation). On Windows the threads library
 * acts on it only at its own cancellation points: a thread blocked in a
 * system call such as a read is not interrupted. */
int rt_thread_kill(rt_thr *t, rt_thread *handle);
int rt_thread_handle_init(rt_thr *t, rt_thread *handle);
int rt_thread_self(rt_thr *t, rt_thread *handle);

/* ---- Environment, random numbers, strings ------------------------------ */

/* The 12-byte error record of rt_env_get. */
typedef struct rt_env_err {
    int32_t code; /* RT_ENV_OK, RT_ENV_UNSET, RT_ENV_TOOLONG */
    int32_t length;
    int32_t reserved;
} rt_env_err;
#define RT_ENV_OK 0
#define RT_ENV_UNSET 1
#define RT_ENV_TOOLONG 2

/* Reads the variable (name_len bytes of name) into buf, at most limit bytes
 * with the terminator. Returns the value's length; 0 with code RT_ENV_UNSET
 * when it is not set, and 0 with RT_ENV_TOOLONG and an empty buf when the
 * value does not fit: a value is never cut. flag 1 marks a path value
 * (no difference here). */
size_t rt_env_get(rt_env_err *err, const char *name, size_t name_len, char *buf, size_t limit,
                  int flag);
/* Non-zero on success. An empty value sets the variable, empty, on Windows
 * too, where the C library's own getenv does not see it (rt_env_get and
 * child processes do). Names are case-blind on Windows. */
int rt_env_set(const char *name, size_t name_len, const char *value, size_t value_len);

/* Moves the seed on and returns the next number (31 bits). */
uint32_t rt_random(uint32_t *seed);
/* A clock reading (process CPU time in microseconds). */
uint32_t rt_clock(void);

/* Copies len bytes of src upper-cased (ASCII letters only) to dst. */
void rt_str_upper(char *dst, const char *src, size_t len);
/* Compares len bytes ignoring ASCII letter case; 0 when equal. */
int rt_str_ncasecmp(const char *a, const char *b, size_t len);

/* Calls fn with a temporary buffer of size bytes and returns its result;
 * -1 when no buffer could be had. */
int rt_stack_buffer_call(size_t size, int (*fn)(void *arg, void *buffer), void *arg);

#ifdef __cplusplus
}
#endif

#endif
