// kvdus_msg.cpp - message lookup in the context's catalogue, with a fixed
// English fallback when no catalogue is open, and formatted print into a
// caller's buffer.
#include <stdarg.h>

#include "kvdu_internal.h"
#include "kvdus.h"

namespace {

// The catalogue's text for a message it cannot find.
constexpr int32_t missing_message = 9999;

const char fallback_sentence[] = "Unable To create LDAP error Message for error:";

// Shared by the whole process, like the catalogue's own buffer: a caller on
// several threads serialises its lookups.
char errbuf[256];

} // namespace

extern "C" {

int kvdusgmGetMessage(kvductx *ctx, int32_t number, const char **text, int32_t *status) {
    kvductx *c = kvdu::context(ctx);
    if (!c || !c->msg_handle) {
        // Formatted with the thread's context, not the one given: a context
        // that was shut down has neither catalogue nor formatter left.
        if (kvduspSprintf(nullptr, errbuf, "%s%d\n", RT_FMT_TEXT, fallback_sentence, RT_FMT_INT,
                          &number, RT_FMT_END) != KVDU_OK)
            errbuf[0] = 0;
        *text = errbuf;
        return KVDU_EBADARG;
    }
    nls_msg_catalogue *cat = &c->msg_catalogue;
    *text = nls_msg_get(cat, number, nullptr, 0);
    if (cat->status != 0) {
        *text = nls_msg_get(cat, missing_message, nullptr, 0);
        if (!*text) *text = "";
        return KVDU_EBADARG;
    }
    if (!*text) *text = "";
    *status = cat->detail;
    return KVDU_OK;
}

int kvduspSprintf(kvductx *ctx, char *buffer, const char *format, ...) {
    if (!buffer || !format) return KVDU_EBADARG;
    kvductx *c = kvdu::context(ctx);
    if (!c || !c->fmt_ctx) return KVDU_ELOWER;
    va_list values;
    va_start(values, format);
    int n = rt_fmt_vprint(c->fmt_ctx, buffer, -1, format, values);
    va_end(values);
    if (n < 0) return KVDU_ELOWER;
    if (n == 0 || buffer[n - 1] != 0) buffer[n] = 0;
    return KVDU_OK;
}

} // extern "C"
