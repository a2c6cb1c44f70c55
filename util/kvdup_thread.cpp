// kvdup_thread.cpp - threads, processes and sleep: argument checks and status
// mapping in front of the system-dependent layer.
#include "kvdup.h"
#include "kvdu_internal.h"

namespace {
rt_thr *threads(kvductx *ctx) {
    return ctx ? ctx->thread_ctx : nullptr;
}
} // namespace

extern "C" int kvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg,
                            uint32_t flags, void *further) {
    return skvduptsSpawn(ctx, handle, fn, arg, flags, further) != 0 ? KVDU_ELOWER : KVDU_OK;
}

extern "C" int kvduptlClose(kvductx *ctx, rt_thread *handle) {
    return rt_thread_close(threads(kvdu::context(ctx)), handle) > 0 ? KVDU_ELOWER : KVDU_OK;
}

extern "C" int kvduptkKill(kvductx *ctx, rt_thread *handle) {
    return rt_thread_kill(threads(kvdu::context(ctx)), handle) > 0 ? KVDU_ELOWER : KVDU_OK;
}

extern "C" int kvduptiSelf(kvductx *ctx, rt_thread *handle) {
    rt_thr *t = threads(kvdu::context(ctx));
    rt_thread_handle_init(t, handle);
    return rt_thread_self(t, handle);
}

extern "C" int kvdupkKillProcess(kvductx *ctx, HANDLE *process, void *further) {
    if (!process || !*process) return KVDU_EBADARG;
    return skvdupkKillProcess(ctx, process, further);
}

extern "C" int kvdupslSleep(kvductx *ctx, uint32_t milliseconds) {
    if (milliseconds != 0) {
        skvdupslSleep(milliseconds);
        return KVDU_OK;
    }
    // Yielding still sets the process's context up when it has none, as every
    // other call of the layer would.
    if (!ctx) kvduizgcGetContext();
    Sleep(0);
    return KVDU_OK;
}
