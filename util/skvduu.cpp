// skvduu.cpp - the system-dependent pieces of the context's life: socket
// start-up, the host-derived instance numbers, the process language.
#include <cstdlib>
#include <cstring>

#include "kvdu.h"
#include "kvdu_internal.h"
#include "kvdup.h"
#include "kvdus_internal.h"
#include "win.h"

extern "C" {
void *kvduhiptr[KVDU_HOSTINFO_ENTRIES];
}

namespace {

constexpr uint16_t kWinsockVersion = 0x202;

// Every field enters as a signed value and the sum wraps like the 32-bit
// arithmetic it was defined in.
uint32_t seed_from_date(const rt_date &d, uint32_t fraction) {
    auto s = [](int32_t v) { return static_cast<uint32_t>(v); };
    return 378432u * s(d.year) + 1036800u * s(d.month) + 86400u * s(d.day) + 3600u * s(d.hour) +
           60u * s(d.minute) + s(d.second) + fraction;
}

} // namespace

extern "C" void skvduuiInit(kvductx *ctx) {
    WSADATA wsa{};
    if (WSAStartup(kWinsockVersion, &wsa) != 0) {
        WSACleanup();
        std::exit(1);
    }
    // The lock is initialised and the table cleared once per process. A
    // later start-up touches neither: another thread may hold the lock, and
    // the lock's own failure messages need a context, so a start-up that
    // waited for it could wait on itself. Nobody can hold a lock that is
    // only now initialised, so the table is cleared without taking it
    // (taking it under the start-up mutex would order the two mutexes
    // against the lock's own messages).
    static const bool hostinfo_ready = [ctx] {
        if (kvdupxiInit(ctx, &hostinfo_lock) != KVDU_OK) return false;
        for (void *&entry : kvduhiptr)
            entry = nullptr;
        return true;
    }();
    if (!hostinfo_ready || !ctx) return;

    uint32_t seed = 0;
    rt_date now{};
    uint32_t fraction = 0;
    if (kvdu::date_guarded([&] { rt_date_now(&ctx->date_ctx, &now, &fraction); }))
        seed = seed_from_date(now, fraction);
    else
        seed = 37u * (rt_clock() + 42u);
    ctx->instance_ids[0] = rt_random(&seed) % 10000u;

    // A host name that does not fit leaves the buffer zero, which still
    // gives fixed numbers.
    char host[8] = {};
    win_gethostname(host, sizeof host);
    for (int i = 0; i < 4; ++i) {
        int32_t product =
            (static_cast<signed char>(host[i + 4]) + 1) * (static_cast<signed char>(host[i]) + 1);
        ctx->instance_ids[i + 1] = static_cast<uint32_t>(product) % 1000u;
    }
}

extern "C" void skvduucCloseContext(kvductx *) {}

extern "C" int skvduuSetLanguage(kvductx *ctx, const char *language) {
    static constexpr char kName[] = "NLS_LANG";
    if (!language) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    // The rendering of an environment is ASCII also in a two-byte set.
    const size_t len = ctx && !kvdus::ascii_in_two_byte_set(language)
                           ? static_cast<size_t>(kvdus::text_length(ctx, language))
                           : std::strlen(language);
    return rt_env_set(kName, sizeof kName - 1, language, len) != 0 ? KVDU_OK : KVDU_EBADARG;
}
