/* kvdu.h - the utility context: one per process, created by kvduinit and
 * found again by kvduizgcGetContext; it holds the runtime and NLS handles,
 * the language environments, the message catalogue, the log file, the
 * context's mutexes and small process state. */
#ifndef VDX_KVDU_H
#define VDX_KVDU_H

#include <setjmp.h>
#include <stdint.h>

#include "vdxnls_types.h"
#include "vdxrt_types.h"

/* Marks the layer's entry points, the only names its shared library exports;
 * everything else is built hidden. */
#if defined(_WIN32)
#if defined(KVDU_BUILDING_DLL)
#define KVDU_API __declspec(dllexport)
#elif defined(KVDU_USING_DLL)
#define KVDU_API __declspec(dllimport)
#else
#define KVDU_API
#endif
#else
#define KVDU_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the utility layer. */
#define KVDU_OK 0
#define KVDU_ENOARG 1  /* a required out-pointer or context is missing */
#define KVDU_ELOWER 2  /* a lower layer failed, a lock is in the wrong state, not a number */
#define KVDU_EBADARG 3 /* bad argument, refused request, failed conversion, fallback */
#define KVDU_ENOMEM 5  /* memory not available */
#define KVDU_EFILE 6   /* a file operation failed */
#define KVDU_EREAD 7   /* a read that the file system ended with -1 */

typedef struct kvductx kvductx;

/* Functions an embedding program may hang on the context. The memory
 * wrappers use the first four only when all four are present; the log
 * operation uses the fifth whenever the table is present. */
typedef struct kvducallbacks {
    void *(*alloc)(kvductx *ctx, void *cb_arg, size_t size);
    void *(*calloc)(kvductx *ctx, void *cb_arg, size_t count, size_t size);
    void *(*realloc)(kvductx *ctx, void *cb_arg, size_t new_size, void *block, size_t old_size);
    int (*free)(kvductx *ctx, void *cb_arg, void *block);
    int (*log)(kvductx *ctx, void *cb_arg, uint32_t level, const char *text);
} kvducallbacks;

struct kvductx {
    rt_mem *mem_ctx;
    rt_heap *top_heap;
    rt_fmt *fmt_ctx;
    rt_date_ctx date_ctx;
    rt_thr *thread_ctx;
    rt_fs *file_ctx;
    rt_registry *registry;
    uint32_t instance_ids[5];
    rt_param *param_ctx;
    rt_file *log_file;
    rt_fname *log_name;
    rt_fpath *log_path;
    char *log_stamp;
    nls_msg_catalogue *msg_handle;
    struct nls_env *nls_env;
    struct nls_env *nls_input_env;
    struct nls_env *nls_output_env;
    int32_t convert_input;
    int32_t convert_output;
    rt_mutex param_lock;
    rt_mutex debug_lock;
    rt_mutex slot_lock;
    rt_mutex id_lock;
    nls_msg_catalogue msg_catalogue;
    struct nls_ctx nls_ctx;
    jmp_buf error_jump; /* kept for the record's shape; date errors unwind by exception */
    union {
        struct nls_env env;
        unsigned char bytes[NLS_ENV_SIZE];
    } nls_env_buf, nls_input_env_buf, nls_output_env_buf;
    uintptr_t slots[2];
    char msg_buf[2048];
    uint8_t server_kind;
    uint16_t instance_no;
    int32_t state;
    uint32_t id_prefix;
    void *cb_arg;
    const kvducallbacks *callbacks;
    void *guid_ctx;
};

/* Context states. */
#define KVDU_STATE_READY 0
#define KVDU_STATE_BANNER 1
#define KVDU_STATE_SHUT 2

/* 1234 selects process-wide storage of the current context; any other value
 * thread-local storage. Set it before the first context is created. */
KVDU_API extern int32_t skvduzTlsFlag;
/* The current context in process-wide mode. */
KVDU_API extern kvductx *skvduzGlobalContext;
/* The thread-local slot of the current context; 0 when none was allocated,
 * and then every thread finds the context through the registry. */
KVDU_API extern uint32_t skvduTlsIndex;

/* KVDU_OK with *ctx set; KVDU_ENOARG for a null address; KVDU_ELOWER when a
 * lower layer failed to start; KVDU_ENOMEM when the record could not be had
 * (*ctx null on failure). A registered live context is returned without any set-up
 * again; one being shut down is replaced by a new one. */
KVDU_API int kvduinit(kvductx **ctx);
/* The current context, created when there is none; never a shut one; null
 * only when creation fails. */
KVDU_API kvductx *kvduizgcGetContext(void);
/* KVDU_OK; KVDU_ENOARG for a null context; KVDU_EBADARG for a context that was
 * already shut down (nothing is done then). The record itself stays allocated,
 * so an old pointer may come back here; a shut context is never handed out. */
KVDU_API int kvdushut(kvductx *ctx);
/* Stores value in slot 0 or 1: KVDU_OK; KVDU_EBADARG for another index, and
 * nothing changes; KVDU_ENOARG when there is no context. */
KVDU_API int kvdustStoreContext(kvductx *ctx, int index, uintptr_t value);
/* The value stored in slot 0 or 1; 0 for another index or without a context. */
KVDU_API uintptr_t kvdugtGetContext(kvductx *ctx, int index);

/* The current context as stored (process-wide variable or this thread's slot),
 * or null; never creates one, and may name a context another thread shut. */
KVDU_API kvductx *skvduugGetContext(void);
/* Makes ctx (or null) the current context; without a thread-local slot, in
 * thread-local mode, nothing is stored. */
KVDU_API void skvduusSetContext(kvductx *ctx);
/* Socket start-up (a failure ends the process with exit status 1), the host
 * table and its lock once per process, and ctx's identifier numbers. */
KVDU_API void skvduuiInit(kvductx *ctx);
/* Does nothing on this platform. */
KVDU_API void skvduucCloseContext(kvductx *ctx);
/* Sets NLS_LANG to language (text in the working set, taken as ASCII in a
 * two-byte set when it reads as ASCII): KVDU_OK; KVDU_EBADARG for a null
 * language or when the variable cannot be set. */
KVDU_API int skvduuSetLanguage(kvductx *ctx, const char *language);

/* The entry of the utility layer built as a shared library. */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
/* Run by the loader. Process attach allocates the thread-local slot (FALSE
 * when there is none), thread attach and detach clear it (FALSE when that
 * fails), process detach frees it; TRUE otherwise. */
KVDU_API int DllMain(void *module, uint32_t reason, void *reserved);

/* The host-information table, guarded by hostinfo_lock; the first context
 * start-up of the process clears it, later ones leave it alone. */
#define KVDU_HOSTINFO_ENTRIES 50
KVDU_API extern void *kvduhiptr[KVDU_HOSTINFO_ENTRIES];

#ifdef __cplusplus
}
#endif

#endif
