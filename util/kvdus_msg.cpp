// kvdus_msg.cpp - message lookup in the context's catalogue, with a fixed
// English fallback when no catalogue is open, and formatted print into a
// caller's buffer.
#include <stdarg.h>
#include <stdio.h>

#include <iterator>

#include "kvdu_internal.h"
#include "kvdus.h"

namespace {

// The catalogue's text for a message it cannot find.
constexpr int32_t missing_message = 9999;

// The product's catalogue: its message files lie in ldap/mesg under the home
// folder, named ldap_<language>.msg.
constexpr char catalogue_facility[] = "ldap";
constexpr char catalogue_folder[] = "/ldap/mesg";
// A home longer than the longest path the system opens names no folder.
constexpr size_t home_limit = 4096;

// Compiled in, so that a fresh installation always has them; every other
// language falls back to them message by message.
constexpr nls_msg_text english_texts[] = {
    {8716, "Usage: %s start | stop | remove [connect=<descriptor>] [sleep=<seconds>]\n"},
    {8717, "  start    creates the Guardian service when it is missing, then starts it\n"},
    {8718, "  stop     asks the running Guardian service to stop\n"},
    {8719, "  remove   deletes the Guardian service from the service list\n"},
    {8720, "  connect  the connect descriptor of the directory database\n"},
    {8721, "  sleep    seconds between two checks of the directory servers, 10 by default\n"},
    {8722, "  Write the command word in any letter case and each parameter as name=value.\n"},
    {8723, "  The instance is named by the environment variable ZORVAN_SID.\n"},
    {8724, "  Add -version to print the version banner of the program.\n"},
    {missing_message, "Message not found in the catalogue\n"},
};

const char fallback_sentence[] = "Unable To create LDAP error Message for error:";

// Shared by the whole process, like the catalogue's own buffer: a caller on
// several threads serialises its lookups.
char errbuf[256];

} // namespace

nls_msg_catalogue *kvdu::open_catalogue(kvductx *ctx) noexcept {
    char home[home_limit] = {};
    char folder[home_limit + sizeof catalogue_folder] = {};
    if (home_folder(home, sizeof home) && home[0] != '\0')
        snprintf(folder, sizeof folder, "%s%s", home, catalogue_folder);
    const nls_msg_source source = {catalogue_facility, folder, english_texts,
                                   std::size(english_texts)};
    return nls_msg_open(&ctx->msg_catalogue, &source, ctx->nls_env, &ctx->nls_ctx);
}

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
