// kvdu.cpp - the utility context: creation, lookup, shut-down and the two
// slots kept for the embedding application.
#include <atomic>
#include <cstring>

#include "kvdu.h"
#include "kvdu_internal.h"
#include "kvdud.h"
#include "kvdum.h"

namespace {

// One context creation at a time; a second caller finds the first one's
// context in the registry.
rt_static_mutex initm = RT_STATIC_MUTEX_INIT;

constexpr const char kFormatPackage[] = "lsf";
constexpr const char kUtf8Setting[] = ".AL32UTF8";
constexpr long kUtf8SettingLen = sizeof kUtf8Setting - 1;
constexpr int kEnvMode = 2;
constexpr size_t kMsgBufSize = sizeof(kvductx::msg_buf);

// The state is read by threads that may hold a stale pointer to a context
// that another thread is shutting down.
std::atomic_ref<int32_t> state_of(kvductx *ctx) {
    return std::atomic_ref<int32_t>(ctx->state);
}

bool is_shut(kvductx *ctx) {
    return state_of(ctx).load(std::memory_order_acquire) == KVDU_STATE_SHUT;
}

nls_env *env_from_utf8(void *buf, nls_ctx *nctx) {
    return nls_env_from_name(kUtf8Setting, kUtf8SettingLen, buf, kEnvMode, nctx);
}

// Two environments built from one setting differ only in the use count, the
// flags word and the scratch item, so those are left out of the comparison.
bool same_environment(const nls_env &a, const nls_env &b) {
    nls_env x = a;
    nls_env y = b;
    x.use_count = y.use_count = 0;
    x.flags = y.flags = 0;
    x.scratch = y.scratch = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Working environment: the process setting with AL32UTF8 as its character
// set; input and output keep the setting's own set, and conversion is needed
// when the setting names another one.
bool build_environments(kvductx *ctx) {
    nls_ctx *nctx = &ctx->nls_ctx;
    ctx->nls_input_env = nls_env_from_setting(&ctx->nls_input_env_buf, kEnvMode, nctx);
    if (!ctx->nls_input_env) {
        ctx->nls_input_env = env_from_utf8(&ctx->nls_input_env_buf, nctx);
        ctx->nls_output_env = env_from_utf8(&ctx->nls_output_env_buf, nctx);
        ctx->nls_env = env_from_utf8(&ctx->nls_env_buf, nctx);
        ctx->convert_input = 0;
        ctx->convert_output = 0;
    } else {
        ctx->nls_env = nls_env_from_setting(&ctx->nls_env_buf, kEnvMode, nctx);
        if (!ctx->nls_env || nls_env_change(ctx->nls_env, kUtf8Setting, kUtf8SettingLen,
                                            NLS_ITEM_CHARSET, 1, 0, nctx) == 0)
            ctx->nls_env = env_from_utf8(&ctx->nls_env_buf, nctx);
        ctx->nls_output_env = nls_env_from_setting(&ctx->nls_output_env_buf, kEnvMode, nctx);
        if (ctx->nls_env && ctx->nls_output_env &&
            !same_environment(*ctx->nls_env, *ctx->nls_output_env)) {
            ctx->convert_input = 1;
            ctx->convert_output = 1;
        }
    }
    return ctx->nls_input_env && ctx->nls_output_env && ctx->nls_env;
}

// The set-up steps after the registry lookup; 0, 2 or 5. What was set up
// before a failure stays as it is: the context is never registered then.
int set_up(rt_registry *reg, kvductx **out) {
    int32_t nls_error = 0;
    nls_handle *nh = nls_open(0, 1, &nls_error);
    if (!nh || nls_error != 0) return KVDU_ELOWER;

    auto *ctx = static_cast<kvductx *>(rt_reg_alloc(reg, sizeof(kvductx)));
    if (!ctx) return KVDU_ENOMEM;
    std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);

    ctx->registry = reg;
    ctx->mem_ctx = rt_reg_mem(reg);
    ctx->file_ctx = rt_reg_fs(reg);
    ctx->top_heap = rt_mem_top_heap(ctx->mem_ctx);
    ctx->log_file = nullptr;
    ctx->log_stamp = nullptr;

    if (rt_mutex_init(ctx->thread_ctx, &ctx->debug_lock) != 0) return KVDU_ELOWER;
    nls_ctx_init(&ctx->nls_ctx, nh);
    if (!build_environments(ctx)) return KVDU_ELOWER;

    rt_date_begin(&ctx->date_ctx, ctx->nls_env, kvduderrf, ctx);
    ctx->thread_ctx = rt_thr_init();
    ctx->param_ctx = rt_param_open(ctx->nls_env);
    if (!ctx->param_ctx) return KVDU_ELOWER;
    if (rt_mutex_init(ctx->thread_ctx, &ctx->param_lock) != 0 ||
        rt_mutex_init(ctx->thread_ctx, &ctx->id_lock) != 0)
        return KVDU_ELOWER;

    if (!kvdu::open_catalogue(ctx) || ctx->msg_catalogue.status != 0) return KVDU_ELOWER;
    nls_msg_buffer_init(ctx->msg_buf, kMsgBufSize, 0);
    if (ctx->msg_catalogue.status != 0) return KVDU_ELOWER;
    nls_msg_bind(&ctx->msg_catalogue, ctx->msg_buf, kMsgBufSize);
    if (ctx->msg_catalogue.status != 0) return KVDU_ELOWER;

    if (rt_mutex_init(ctx->thread_ctx, &ctx->slot_lock) != 0) return KVDU_ELOWER;
    ctx->msg_handle = &ctx->msg_catalogue;
    ctx->server_kind = 0;
    ctx->instance_no = 0;
    ctx->log_file = nullptr;

    rt_pkg *lsf = rt_pkg_load(reg, kFormatPackage);
    if (!lsf) return KVDU_ELOWER;
    ctx->fmt_ctx = rt_fmt_open(lsf, ctx->nls_env);

    skvduuiInit(ctx);

    state_of(ctx).store(KVDU_STATE_READY, std::memory_order_release);
    rt_reg_put(reg, kvdu::registry_key, ctx, 0);
    skvduusSetContext(ctx);
    ctx->cb_arg = nullptr;
    ctx->callbacks = nullptr;
    ctx->guid_ctx = nullptr;
    *out = ctx;
    return KVDU_OK;
}

} // namespace

extern "C" int kvduinit(kvductx **out) {
    if (!out) return KVDU_ENOARG;
    *out = nullptr;
    rt_static_lock(&initm);
    rt_registry *reg = rt_reg_open(1);
    int status = KVDU_OK;
    // A context that is being shut down is still registered until its
    // shut-down ends; it is never handed out again, a new one takes its place.
    auto *found = static_cast<kvductx *>(rt_reg_get(reg, kvdu::registry_key));
    if (found && !is_shut(found))
        *out = found;
    else
        status = set_up(reg, out);
    rt_static_unlock(&initm);
    return status;
}

extern "C" kvductx *kvduizgcGetContext(void) {
    if (kvductx *ctx = skvduugGetContext()) {
        if (!is_shut(ctx)) return ctx;
        // Another thread shut it down; this thread's slot still names it.
        skvduusSetContext(nullptr);
    }
    // Found through the registry, the context is not made this thread's
    // current one: in thread-local mode the lookup repeats on every call.
    auto *ctx = static_cast<kvductx *>(rt_reg_get(rt_reg_open(1), kvdu::registry_key));
    if (ctx && !is_shut(ctx)) return ctx;
    ctx = nullptr;
    return kvduinit(&ctx) == KVDU_OK ? ctx : nullptr;
}

extern "C" int kvdushut(kvductx *ctx) {
    if (!ctx) return KVDU_ENOARG;
    // The record outlives its shut-down, so an old pointer may come back
    // here: only the first shut-down of a context does anything.
    int32_t state = state_of(ctx).load(std::memory_order_acquire);
    do {
        if (state == KVDU_STATE_SHUT) return KVDU_EBADARG;
    } while (
        !state_of(ctx).compare_exchange_weak(state, KVDU_STATE_SHUT, std::memory_order_acq_rel));
    if (skvduugGetContext() == ctx) skvduusSetContext(nullptr);
    skvduucCloseContext(ctx);

    rt_fmt_close(ctx->fmt_ctx);
    rt_pkg_unload(ctx->registry, kFormatPackage);
    ctx->fmt_ctx = nullptr;
    rt_date_end(&ctx->date_ctx);

    rt_mutex_lock(ctx->thread_ctx, &ctx->param_lock);
    rt_param_close(ctx->param_ctx);
    ctx->param_ctx = nullptr;
    rt_mutex_unlock(ctx->thread_ctx, &ctx->param_lock);

    if (ctx->log_file) rt_file_close(ctx->file_ctx, ctx->log_file);
    if (ctx->log_name) rt_file_free_name(ctx->file_ctx, ctx->log_name);
    if (ctx->log_path) rt_file_free_path(ctx->file_ctx, ctx->log_path);
    ctx->log_file = nullptr;
    ctx->log_name = nullptr;
    ctx->log_path = nullptr;
    // The time-stamp format came from the memory manager's top heap, which
    // outlives the context: without this every shut-down would leak it.
    if (ctx->log_stamp) {
        char *stamp = ctx->log_stamp;
        ctx->log_stamp = nullptr;
        kvdumfFree(ctx, stamp);
    }

    nls_msg_close(&ctx->msg_catalogue);
    ctx->msg_handle = nullptr;
    nls_close(&ctx->nls_ctx);

    rt_mutex_destroy(ctx->thread_ctx, &ctx->param_lock);
    rt_mutex_destroy(ctx->thread_ctx, &ctx->debug_lock);
    rt_mutex_destroy(ctx->thread_ctx, &ctx->slot_lock);

    // A context created meanwhile has taken the entry over and keeps it.
    rt_static_lock(&initm);
    if (rt_reg_get(ctx->registry, kvdu::registry_key) == ctx)
        rt_reg_put(ctx->registry, kvdu::registry_key, nullptr, 1);
    rt_static_unlock(&initm);
    return KVDU_OK;
}

extern "C" int kvdustStoreContext(kvductx *ctx, int index, uintptr_t value) {
    if (index != 0 && index != 1) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_ENOARG;
    rt_mutex_lock(ctx->thread_ctx, &ctx->slot_lock);
    ctx->slots[index] = value;
    rt_mutex_unlock(ctx->thread_ctx, &ctx->slot_lock);
    return KVDU_OK;
}

extern "C" uintptr_t kvdugtGetContext(kvductx *ctx, int index) {
    if (index != 0 && index != 1) return 0;
    ctx = kvdu::context(ctx);
    if (!ctx) return 0;
    rt_mutex_lock(ctx->thread_ctx, &ctx->slot_lock);
    uintptr_t value = ctx->slots[index];
    rt_mutex_unlock(ctx->thread_ctx, &ctx->slot_lock);
    return value;
}
