// kvduu_ident.cpp - global identifiers: the decimal identifier built from the
// instance prefix, the clock, a per-process sequence and the host numbers,
// and the 32-digit text of a UUID from the network library.
#include <cstdint>

#include "kvdu_internal.h"
#include "kvdum.h"
#include "kvdup.h"
#include "kvdus.h"
#include "kvduu.h"
#include "net.h"

namespace kvduu {

// The date reading of the decimal identifier. Tests point it at a reader
// that reports an error through the date layer's callback, since the real
// clock cannot be made to fail on demand.
int (*ident_date_now)(rt_date_ctx *, rt_date *, uint32_t *) = rt_date_now;

} // namespace kvduu

namespace {

constexpr int32_t kMaxIdentifier = 32; // 31 digits and the terminator
constexpr int32_t kUuidText = 33;
constexpr uint32_t kSequenceTurn = 10000;

// A month weighs 12 days and a year 378432 seconds: a mixing value, not a
// count of seconds. Wraps like the 32-bit arithmetic it is defined in.
uint32_t time_number(const rt_date &d) {
    auto s = [](int32_t v) { return static_cast<uint32_t>(v); };
    return 378432u * s(d.year) + 1036800u * s(d.month) + 86400u * s(d.day) + 3600u * s(d.hour) +
           60u * s(d.minute) + s(d.second);
}

} // namespace

extern "C" {

int kvduunidNewGlobalID(kvductx *ctx, char *buffer, int32_t capacity) {
    ctx = kvdu::context(ctx);
    if (!ctx || !buffer || capacity < 1) return KVDU_EBADARG;
    const int32_t n = capacity < kMaxIdentifier ? capacity : kMaxIdentifier;

    kvdupmaMutexAcquire(ctx, &ctx->id_lock);
    uint32_t seed = ctx->instance_ids[0];
    rt_random(&seed); // only moves the seed on
    uint32_t sequence = ctx->instance_ids[0] + 1;
    if (sequence >= kSequenceTurn) sequence = 0;
    ctx->instance_ids[0] = sequence;
    // The host numbers share a cache line with the sequence, which this call
    // has just written: read them now rather than after another thread's
    // write has taken the line away again.
    uint32_t host4 = ctx->instance_ids[4], host3 = ctx->instance_ids[3];
    uint32_t host2 = ctx->instance_ids[2], host1 = ctx->instance_ids[1];
    kvdupmrMutexRelease(ctx, &ctx->id_lock);

    rt_date now{};
    uint32_t fraction = 0;
    uint32_t time = 0;
    if (kvdu::date_guarded([&] { kvduu::ident_date_now(&ctx->date_ctx, &now, &fraction); })) {
        time = time_number(now);
    } else {
        seed = seed * 3u + 3u;
        time = rt_random(&seed);
        fraction = 0;
    }
    if (fraction == 0) {
        seed = seed * 3u + 3u;
        fraction = rt_random(&seed) % 1000u;
    }

    uint32_t prefix = ctx->id_prefix;
    uint32_t time_field = time % 1000000000u;
    // Too small a buffer is expected: the formatter writes what fits.
    rt_fmt_print(ctx->fmt_ctx, buffer, n, "%07.7u%09.9u%03.3u%04.4u%03.3u%03.3u%03.3u%03.3u",
                 RT_FMT_INT, &prefix, RT_FMT_INT, &time_field, RT_FMT_UINT2, &fraction, RT_FMT_UINT,
                 &sequence, RT_FMT_UINT, &host4, RT_FMT_UINT, &host3, RT_FMT_UINT, &host2,
                 RT_FMT_UINT, &host1, RT_FMT_END);
    buffer[n - 1] = 0;
    return KVDU_OK;
}

int kvduudidDCECompliantGuid(kvductx *ctx, char *buffer, int32_t capacity) {
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_ELOWER;
    auto *handle = static_cast<net_ctx *>(ctx->guid_ctx);
    if (!handle) {
        // Set up for this call only; the library keeps what it needs.
        uint32_t params[NET_PARAM_WORDS] = {};
        params[0] = 1u;
        params[NET_PARAM_WORDS - 1] = 1u;
        char errors[1024];
        uint32_t aux = 0;
        if (net_global_ctx(&handle, params, errors, sizeof errors, &aux) != 0 || !handle)
            return KVDU_ELOWER;
    }
    if (capacity != kUuidText || !buffer) return KVDU_EBADARG;

    uint8_t u[16] = {};
    net_uuid_create(handle, u);
    return kvduspSprintf(ctx, buffer,
                         "%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X",
                         RT_FMT_BYTE, &u[0], RT_FMT_BYTE, &u[1], RT_FMT_BYTE, &u[2], RT_FMT_BYTE,
                         &u[3], RT_FMT_BYTE, &u[4], RT_FMT_BYTE, &u[5], RT_FMT_BYTE, &u[6],
                         RT_FMT_BYTE, &u[7], RT_FMT_BYTE, &u[8], RT_FMT_BYTE, &u[9], RT_FMT_BYTE,
                         &u[10], RT_FMT_BYTE, &u[11], RT_FMT_BYTE, &u[12], RT_FMT_BYTE, &u[13],
                         RT_FMT_BYTE, &u[14], RT_FMT_BYTE, &u[15], RT_FMT_END) == KVDU_OK
               ? KVDU_OK
               : KVDU_ELOWER;
}

char *kvduugidGlobalID(kvductx *ctx) {
    ctx = kvdu::context(ctx);
    if (!ctx) return nullptr;
    auto *buffer = static_cast<char *>(kvdummMalloc(ctx, kUuidText));
    if (!buffer) return nullptr;
    // Whatever happens below, the caller gets a terminated text.
    buffer[0] = 0;
    kvduudidDCECompliantGuid(ctx, buffer, kUuidText);
    return buffer;
}

} // extern "C"
