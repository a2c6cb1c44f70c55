/* vdxrt_types.h - the core runtime's types that the utility layer's context
 * record and public API carry: opaque handles, and the records callers
 * embed (mutexes, dates, date contexts, parameter tables, threads). Types and
 * constants only, so that the public headers can be installed without the
 * runtime's own header. */
#ifndef VDX_RT_TYPES_H
#define VDX_RT_TYPES_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct nls_env;

typedef struct rt_registry rt_registry;
typedef struct rt_mem rt_mem;
typedef struct rt_heap rt_heap;
typedef struct rt_fs rt_fs;
typedef struct rt_pkg rt_pkg;
typedef struct rt_param rt_param;
typedef struct rt_fmt rt_fmt;
typedef struct rt_file rt_file;
typedef struct rt_fname rt_fname;
typedef struct rt_fpath rt_fpath;
typedef struct rt_thr rt_thr;

/* Kinds in the upper 16 bits of a definition's kind word. */
#define RT_PARAM_SWITCH 1u
#define RT_PARAM_TEXT 2u
#define RT_PARAM_INT 3u

/* One row of a parameter definition table; the table ends with a row whose
 * name is null. */
typedef struct rt_param_def {
    const char *name;
    uint32_t reserved1[4];
    const void *default_value; /* text, or a 32-bit integer for RT_PARAM_INT */
    uint32_t reserved2[6];
    const char *description;
    uint32_t kind; /* kind << 16 | 0xFFFF */
} rt_param_def;

typedef int (*rt_param_version_fn)(const void *arg);

typedef struct rt_param_behaviour {
    uint32_t reserved0;
    uint32_t reserved1;
    rt_param_version_fn version; /* called for "-version" */
    const void *version_arg;
    uint32_t reserved4;
    uint32_t flags;
} rt_param_behaviour;

typedef struct rt_date {
    int16_t year;
    int8_t month;
    int8_t day;
    int8_t hour;
    int8_t minute;
    int8_t second;
} rt_date;

struct rt_date_ctx;
/* Called for every error of the date layer. It must not return normally: the
 * utility layer's callback throws, and the operation that called the date
 * layer catches. Every date operation is exception-safe. */
typedef void (*rt_date_error_fn)(struct rt_date_ctx *dctx);

typedef struct rt_date_ctx {
    const struct nls_env *env;
    rt_date_error_fn on_error;
    void *arg; /* the callback's argument */
    int32_t last_error;
} rt_date_ctx;

typedef struct rt_mutex {
    pthread_mutex_t m;
} rt_mutex;

typedef struct rt_cond {
    pthread_cond_t c;
} rt_cond;

typedef void *(*rt_thread_fn)(void *arg);

typedef struct rt_thread {
    pthread_t id;
    int32_t valid;
} rt_thread;

#ifdef __cplusplus
}
#endif

#endif
