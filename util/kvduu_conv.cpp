// kvduu_conv.cpp - conversion between the working character set and the
// input and output character sets, and the input language setting.
#include <cstddef>
#include <cstring>

#include "kvdu_internal.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvdus_internal.h"
#include "kvduu.h"

namespace {

constexpr const char kDefaultSetting[] = ".AL32UTF8";
constexpr long kDefaultSettingLength = 9;

// A language setting names ASCII things; the caller writes it in the working
// set. The setting as ASCII bytes: in ASCII-based sets the text itself, else
// converted into buf (capacity size). In a two-byte set a first unit without
// a zero byte cannot be a setting character written in the set, and the text
// is taken as ASCII (measuring it in two-byte units would read past its
// single zero). The length, 0 for an empty text, or -1 when the text cannot
// be converted.
long setting_in_ascii(kvductx *ctx, const char *language, char *buf, long size,
                      const char **ascii) {
    *ascii = language;
    const nls_env *env = ctx->nls_env;
    const bool two_byte = kvdus::two_byte_set(env);
    if (two_byte && kvdus::ascii_in_two_byte_set(language))
        return static_cast<long>(std::strlen(language));
    const nls_charset *cs = kvdus::working_charset(ctx);
    if (!two_byte && (kvdus::utf8_set(env) || (cs && cs->ascii_based)))
        return static_cast<long>(std::strlen(language));
    long len = kvdusslStrlen(ctx, language);
    if (len == 0) return 0;
    int32_t saved = ctx->nls_ctx.error;
    ctx->nls_ctx.error = 0;
    long n = nls_convert(buf, NLS_CS_AL32UTF8, size - 1, language, env ? env->charset : 0, len,
                         &ctx->nls_ctx);
    bool failed = ctx->nls_ctx.error != 0;
    ctx->nls_ctx.error = saved;
    if (failed || n <= 0 || n >= size) return -1;
    buf[n] = 0;
    *ascii = buf;
    return n;
}

int32_t capacity_for(int32_t length) {
    return 5 * length + 10;
}

// rt_stack_buffer_call hands the temporary buffer to a plain function.
int convert_in_temporary(void *arg, void *buffer) {
    return static_cast<int>(
        kvduucvConvert(static_cast<kvduconv *>(arg), static_cast<char *>(buffer)));
}

int convert(kvductx *ctx, int32_t kind, char *text, int32_t length, char **result,
            int32_t *result_length) {
    ctx = kvdu::context(ctx);
    if (!ctx || length < 0) {
        if (result) *result = nullptr;
        if (result_length) *result_length = 0;
        return KVDU_EBADARG;
    }
    kvduconv conv{ctx, text, nullptr, length, capacity_for(length), kind, KVDU_OK};
    if (result) {
        char *buffer = static_cast<char *>(kvdummMalloc(ctx, static_cast<size_t>(conv.size)));
        *result = buffer;
        if (!buffer) {
            if (result_length) *result_length = 0;
            return KVDU_ENOMEM;
        }
        conv.result = buffer;
        kvduucvConvert(&conv, nullptr);
    } else if (rt_stack_buffer_call(static_cast<size_t>(conv.size), convert_in_temporary, &conv) ==
               -1) {
        // Without the temporary buffer nothing was converted; reporting the
        // capacity as a length would be a lie.
        if (conv.size == capacity_for(length)) {
            conv.size = 0;
            conv.status = KVDU_ENOMEM;
        }
    }
    if (result_length) *result_length = conv.size;
    return conv.status;
}

// The environment comparison of context start-up: everything but the use
// count, the flags word and the scratch item, which differ between equal
// settings.
bool same_environment(const nls_env *a, const nls_env *b) {
    const auto *pa = reinterpret_cast<const unsigned char *>(a);
    const auto *pb = reinterpret_cast<const unsigned char *>(b);
    constexpr size_t skip_from = offsetof(nls_env, use_count);
    constexpr size_t skip_to = offsetof(nls_env, scratch) + sizeof(uint16_t);
    return std::memcmp(pa, pb, skip_from) == 0 &&
           std::memcmp(pa + skip_to, pb + skip_to, NLS_ENV_SIZE - skip_to) == 0;
}

} // namespace

extern "C" {

int32_t kvduucvConvert(kvduconv *conv, char *temporary) {
    if (!conv || !conv->ctx) return 0;
    kvductx *ctx = conv->ctx;
    char *destination = temporary ? temporary : conv->result;

    const nls_env *from = nullptr;
    const nls_env *to = nullptr;
    switch (static_cast<uint32_t>(conv->kind)) {
    case KVDUU_CONV_WORK_TO_INPUT:
        from = ctx->nls_env, to = ctx->nls_input_env;
        break;
    case KVDUU_CONV_WORK_TO_OUTPUT:
        from = ctx->nls_env, to = ctx->nls_output_env;
        break;
    case KVDUU_CONV_INPUT_TO_WORK:
        from = ctx->nls_input_env, to = ctx->nls_env;
        break;
    case KVDUU_CONV_OUTPUT_TO_WORK:
        from = ctx->nls_output_env, to = ctx->nls_env;
        break;
    case KVDUU_CONV_INPUT_TO_OUTPUT:
        from = ctx->nls_input_env, to = ctx->nls_output_env;
        break;
    default:
        from = ctx->nls_output_env, to = ctx->nls_input_env;
        break;
    }

    // The error word must speak for this call alone, not for an earlier one.
    ctx->nls_ctx.error = 0;
    long n = nls_convert(destination, to->charset, conv->size, conv->text, from->charset,
                         conv->length, &ctx->nls_ctx);
    conv->size = static_cast<int32_t>(n);
    if (ctx->nls_ctx.error != 0 && (n == NLS_CONVERT_EINVALID || n == NLS_CONVERT_ESPACE)) {
        conv->size = 0;
        conv->status = KVDU_EBADARG;
        return static_cast<int32_t>(n);
    }
    conv->status = KVDU_OK;
    if (!temporary) return static_cast<int32_t>(n);
    return static_cast<int32_t>(
        nls_copy(conv->text, -1, temporary, n, NLS_MODE_TEXT, to, &ctx->nls_ctx));
}

int kvduuciConvertInput(kvductx *ctx, char *text, int32_t length, char **result,
                        int32_t *result_length) {
    return convert(ctx, KVDUU_CONV_INPUT_TO_WORK, text, length, result, result_length);
}

int kvduucoConvertOutput(kvductx *ctx, char *text, int32_t length, char **result,
                         int32_t *result_length) {
    return convert(ctx, KVDUU_CONV_WORK_TO_OUTPUT, text, length, result, result_length);
}

int kvduuczGetCurrentLanguage(kvductx *ctx, const nls_env *env, char *out) {
    if (!env) {
        std::memcpy(out, kDefaultSetting, sizeof kDefaultSetting);
        return KVDU_EBADARG;
    }
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_EBADARG;
    char language[100] = {};
    char territory[100] = {};
    char charset[100] = {};
    nls_env_info(env, NLS_ITEM_LANGUAGE, language, sizeof language, &ctx->nls_ctx);
    nls_env_info(env, NLS_ITEM_TERRITORY, territory, sizeof territory, &ctx->nls_ctx);
    nls_env_info(env, NLS_ITEM_CHARSET, charset, sizeof charset, &ctx->nls_ctx);
    std::memset(out, 0, 511);
    rt_fmt_print(ctx->fmt_ctx, out, 511, "%s_%s.%s", RT_FMT_TEXT, language, RT_FMT_TEXT, territory,
                 RT_FMT_TEXT, charset, RT_FMT_END);
    return KVDU_OK;
}

int kvduucaSetInputLanguage(kvductx *ctx, const char *language) {
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_EBADARG;

    const char *setting = kDefaultSetting;
    long length = kDefaultSettingLength;
    int charset_only = 1;
    char ascii_buf[512];
    const char *ascii = nullptr;
    long ascii_len = language ? setting_in_ascii(ctx, language, ascii_buf,
                                                 static_cast<long>(sizeof ascii_buf), &ascii)
                              : 0;
    if (ascii_len != 0) {
        setting = ascii;
        length = ascii_len;
        charset_only = ascii_len > 0 && ascii[0] == '.';
    }

    bool rejected = false;
    if (ascii_len < 0 || nls_env_change(ctx->nls_input_env, setting, length, NLS_ITEM_CHARSET,
                                        charset_only, 0, &ctx->nls_ctx) == 0) {
        rejected = true;
        nls_env *env = nls_env_from_setting(&ctx->nls_input_env_buf, 2, &ctx->nls_ctx);
        if (!env) {
            ctx->nls_input_env = nls_env_from_name(kDefaultSetting, kDefaultSettingLength,
                                                   &ctx->nls_input_env_buf, 2, &ctx->nls_ctx);
            return KVDU_EBADARG;
        }
        ctx->nls_input_env = env;
    }

    // Once on, conversion stays on: a reader may already hold text that was
    // read under the other setting.
    if (!same_environment(ctx->nls_input_env, ctx->nls_env)) ctx->convert_input = 1;

    char rendered[512];
    kvduuczGetCurrentLanguage(ctx, ctx->nls_input_env, rendered);
    int status = skvduuSetLanguage(ctx, rendered);
    nls_env_clear_saved(&ctx->nls_ctx);
    // The fallback keeps the reader working, but the caller asked for
    // another setting and must learn that it did not take.
    return rejected ? KVDU_EBADARG : status;
}

} // extern "C"
