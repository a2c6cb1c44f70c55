// kvdud.cpp - dates through the context's date layer: the current date, a
// Universal Time stamp in a date format, date formatting, the difference of
// two dates in seconds and moving a date by a number of seconds.
#include <cstring>

#include "kvdu_internal.h"
#include "kvdud.h"
#include "kvdus.h"

namespace {

constexpr const char kDefaultFormat[] = "YYYYMMDDHH24MISS\"Z\"";
constexpr int32_t kSecondsPerDay = 86400;

size_t capacity_of(int32_t capacity) {
    return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

// a - b in seconds. The two dates are read in dates; the rest of the
// arithmetic runs on the utility context's date layer.
int32_t difference(kvductx *ctx, rt_date_ctx *dates, const rt_date *a, const rt_date *b) {
    int32_t result = 0;
    kvdu::date_guarded([&] {
        rt_interval ia{};
        rt_interval ib{};
        rt_date_to_interval(dates, a, &ia);
        rt_date_to_interval(dates, b, &ib);
        const rt_interval delta{ia.days - ib.days, ia.seconds - ib.seconds};
        rt_num days{};
        rt_interval_to_days(&ctx->date_ctx, &delta, &days);
        rt_num per_day{};
        rt_num_from_int(&per_day, kSecondsPerDay, 0);
        rt_num seconds{};
        rt_num_mul(&seconds, &days, &per_day);
        int32_t value = 0;
        if (rt_num_to_int(&seconds, &value) == 0) result = value;
    });
    return result;
}

} // namespace

extern "C" {

int kvdudctCurrentTime(kvductx *ctx, rt_date *date) {
    if (!date) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_ELOWER;
    const bool done = kvdu::date_guarded([&] {
        uint32_t fraction = 0;
        rt_date_now(&ctx->date_ctx, date, &fraction);
    });
    return done ? KVDU_OK : KVDU_ELOWER;
}

int kvdudgsGMTString(kvductx *ctx, const char *format, char *out, int32_t capacity) {
    if (!out) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_ELOWER;
    bool fits = true;
    const bool done = kvdu::date_guarded([&] {
        char gmt[20] = {};
        skvdudgsGMTString(gmt, sizeof gmt);
        if (!format) {
            // The stamp goes out whole with its terminator or not at all.
            const size_t need = nls_strlen(gmt, ctx->nls_env, &ctx->nls_ctx) + 1;
            fits = capacity_of(capacity) >= need;
            if (fits) nls_strcpy(out, gmt, ctx->nls_env, &ctx->nls_ctx);
            return;
        }
        rt_date_ctx *d = &ctx->date_ctx;
        rt_date reference{};
        uint32_t fraction = 0;
        rt_date_now(d, &reference, &fraction);
        unsigned char compiled[RT_DATE_FMT_SIZE];
        rt_date_fmt_compile(d, kDefaultFormat, sizeof kDefaultFormat - 1, compiled,
                            sizeof compiled);
        rt_date date{};
        rt_text_to_date(d, &date, &reference, gmt, static_cast<size_t>(kvdusslStrlen(ctx, gmt)),
                        compiled);
        rt_date_fmt_compile(d, format, static_cast<size_t>(kvdusslStrlen(ctx, format)), compiled,
                            sizeof compiled);
        // Formatted aside, so that a text too long for the caller is refused
        // the same way as the stamp without a format.
        char text[4 * RT_DATE_FMT_SIZE + 1];
        const int length = rt_date_to_text(d, &date, compiled, text, sizeof text);
        fits = length >= 0 && static_cast<size_t>(length) < sizeof text &&
               capacity_of(capacity) > static_cast<size_t>(length);
        if (!fits) return;
        std::memcpy(out, text, static_cast<size_t>(length));
        out[length] = 0;
    });
    if (!done) return KVDU_ELOWER;
    return fits ? KVDU_OK : KVDU_EBADARG;
}

int kvdudfFormatDate(kvductx *ctx, char *out, int32_t capacity, const rt_date *date,
                     const char *format) {
    if (!out || !date) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_ELOWER;
    if (!format) format = kDefaultFormat;
    // The date layer fills a text that fits exactly without a terminator;
    // keep a byte for it, so that the caller always gets a string.
    const size_t room = capacity_of(capacity);
    if (room == 0) return KVDU_ELOWER;
    const bool done = kvdu::date_guarded([&] {
        unsigned char compiled[RT_DATE_FMT_SIZE];
        rt_date_fmt_compile(&ctx->date_ctx, format, static_cast<size_t>(kvdusslStrlen(ctx, format)),
                            compiled, sizeof compiled);
        const int length = rt_date_to_text(&ctx->date_ctx, date, compiled, out, room - 1);
        if (length >= 0) out[length] = '\0';
    });
    // A half-written text must not pass for a success.
    return done ? KVDU_OK : KVDU_ELOWER;
}

int32_t kvdudtdTimeDifference(kvductx *ctx, const rt_date *a, const rt_date *b) {
    if (!a || !b) return 0;
    ctx = kvdu::context(ctx);
    if (!ctx) return 0;
    return difference(ctx, &ctx->date_ctx, a, b);
}

int32_t kvdudvdxTimeDifference(void *record, const rt_date *a, const rt_date *b) {
    if (!a || !b) return 0;
    kvductx *ctx = kvduizgcGetContext();
    if (!ctx) return 0;
    // The caller's record keeps its own date-layer context in its second
    // pointer-sized word.
    rt_date_ctx *dates = record ? static_cast<rt_date_ctx **>(record)[1] : nullptr;
    return difference(ctx, dates ? dates : &ctx->date_ctx, a, b);
}

int kvdudsSubFromTime(kvductx *ctx, rt_date *first, rt_date *second, int32_t seconds,
                      int32_t direction) {
    if (!first || !second) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_ELOWER;
    const bool done = kvdu::date_guarded([&] {
        rt_num amount{};
        rt_num_from_int(&amount, seconds, 1);
        rt_num per_day{};
        rt_num_from_int(&per_day, kSecondsPerDay, 0);
        rt_num days{};
        rt_num_div(&days, &amount, &per_day);
        rt_interval interval{};
        rt_days_to_interval(&ctx->date_ctx, &days, &interval);
        if (direction == 1) {
            interval.days = -interval.days;
            interval.seconds = -interval.seconds;
        }
        rt_date_add_interval(&ctx->date_ctx, second, first, &interval);
    });
    return done ? KVDU_OK : KVDU_ELOWER;
}

} // extern "C"
