// kvdu_dllentry.cpp - the entry of the utility layer built as a shared
// library: the loader's constructor and destructor stand in for the process
// attach and detach notifications.
#include "kvdu.h"
#include "win.h"

extern "C" int DllMain(void *, uint32_t reason, void *) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        skvduTlsIndex = TlsAlloc();
        if (skvduTlsIndex == TLS_OUT_OF_INDEXES) return FALSE;
        break;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
        return TlsSetValue(skvduTlsIndex, nullptr);
    case DLL_PROCESS_DETACH:
        TlsFree(skvduTlsIndex);
        break;
    default:
        break;
    }
    return TRUE;
}

namespace {

__attribute__((constructor)) void kvdu_module_attach() {
    // A load cannot be refused here; without a slot the layer falls back to
    // finding its context through the registry.
    if (!DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr)) skvduTlsIndex = 0;
}

__attribute__((destructor)) void kvdu_module_detach() {
    if (skvduTlsIndex != 0) DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

} // namespace
