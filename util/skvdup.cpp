// skvdup.cpp - the system-dependent layer of threads, processes and sleep:
// the only part that another platform replaces.
#include "kvdup.h"
#include "kvdu_internal.h"
#include "win.h"

extern "C" int skvduptsSpawn(kvductx *ctx, rt_thread *handle, rt_thread_fn fn, void *arg,
                             uint32_t flags, void *) {
    ctx = kvdu::context(ctx);
    return rt_thread_spawn(ctx ? ctx->thread_ctx : nullptr, handle, fn, arg, flags, nullptr,
                           nullptr);
}

extern "C" int skvdupkKillProcess(kvductx *, HANDLE *process, void *) {
    return TerminateProcess(*process, 0) ? KVDU_OK : KVDU_ELOWER;
}

extern "C" int skvdupslSleep(uint32_t milliseconds) {
    Sleep(milliseconds);
    return KVDU_OK;
}

extern "C" void skvdupgGetProcId(kvductx *, int *pid) {
    if (pid) *pid = _getpid();
}
