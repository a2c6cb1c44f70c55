// skvduz.cpp - where the current context lives: one process-wide variable when
// the program asks for it (1234 in skvduzTlsFlag), else a thread-local slot.
#include "kvdu.h"
#include "kvdu_internal.h"
#include "kvduf.h"
#include "win.h"

extern "C" {
int32_t skvduzTlsFlag = 0;
kvductx *skvduzGlobalContext = nullptr;
uint32_t skvduTlsIndex = 0;
}

extern "C" kvductx *skvduugGetContext(void) {
    if (skvduzTlsFlag == kvdu::process_wide) return skvduzGlobalContext;
    if (skvduTlsIndex == 0) return nullptr;
    return static_cast<kvductx *>(TlsGetValue(skvduTlsIndex));
}

extern "C" void skvduusSetContext(kvductx *ctx) {
    if (skvduzTlsFlag == kvdu::process_wide) {
        skvduzGlobalContext = ctx;
        return;
    }
    // Without a slot (the layer was linked in, not loaded as a module) there
    // is nowhere to keep the context; every thread then finds it through the
    // registry, exactly as reading with index 0 already assumes.
    if (skvduTlsIndex == 0) return;
    if (!TlsSetValue(skvduTlsIndex, ctx) && (ldap_debug & 0xFFFFu) != 0)
        kvdufdDebug(nullptr, "TlsSetValue failed \n");
}
