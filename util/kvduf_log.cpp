// kvduf_log.cpp - formatted output to file handles, the levelled log call,
// the trace writer and the component log files under the product home.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kvdu_internal.h"
#include "kvdus_internal.h"
#include "kvdud.h"
#include "kvduf.h"
#include "kvdum.h"
#include "kvdup.h"
#include "kvduu.h"

extern "C" {
uint32_t ldap_debug = 0x4000;
uint32_t debug_flag = 0;
}

namespace {

constexpr uint32_t kLevelDefault = 0x4000;
constexpr uint32_t kLevelFatal = 0xffff;

constexpr long kStackArea = 1024;
constexpr long kFirstHeapArea = 2048;
constexpr long kPieceThreshold = 5000;
constexpr long kPieceText = 1019;
constexpr long kLogArea = 1024;
constexpr long kDebugArea = 4096;
constexpr size_t kStampArea = 32;
constexpr size_t kHomeArea = 255;
constexpr size_t kNameArea = 32;
constexpr size_t kStampFormatArea = 255;
constexpr const char kStampFormat[] = "YYYY/MM/DD:HH24:MI:SS ";

constexpr int kTypeWord = RT_FMT_WORD;
constexpr int kTypeText = RT_FMT_TEXT;

// The level test of kvdufpFLog; two comparisons on the common path.
inline bool level_logged(uint32_t level) {
    const uint32_t mask = ldap_debug;
    if (mask == 0) return false;
    if (level == kLevelDefault || level == kLevelFatal) return true;
    return (level & mask) != 0 && debug_flag != 0;
}

// The current context without creating one: in process-wide mode a plain
// read of the variable, else the thread's slot, else the registered context
// that every thread without a slot shares.
inline kvductx *current_context() {
    if (skvduzTlsFlag == kvdu::process_wide) return skvduzGlobalContext;
    if (kvductx *ctx = skvduugGetContext()) return ctx;
    return static_cast<kvductx *>(rt_reg_get(rt_reg_open(1), kvdu::registry_key));
}

// Length of a formatted text whose formatter result may be an error or a
// cut: the bytes before the first zero within the area.
long text_length(const char *area, long result, long capacity) {
    if (result >= 0 && result <= capacity) return result;
    const void *end = std::memchr(area, 0, static_cast<size_t>(capacity));
    return end ? static_cast<const char *>(end) - area : capacity;
}

// A message that filled its area was cut there. It is made to end on the
// last whole character that leaves room for a line end, and gets that line
// end back, so that the next message starts a line of its own. The area has
// room for a terminator behind capacity. Returns the new length.
long end_cut_message(kvductx *ctx, char *area, long capacity) {
    const nls_charset *cs = nls_env_charset(ctx->nls_env, &ctx->nls_ctx);
    const long line_end = (cs->flags & NLS_CS_TWO_BYTE) ? 2 : 1;
    const long limit = capacity - line_end;
    nls_iter it{};
    nls_iter_string(area, capacity, &it, ctx->nls_env, &ctx->nls_ctx);
    while (it.pos < limit) {
        const long width = nls_iter_char_len(&it);
        // The first bytes of a character that the cut left incomplete look
        // like stray bytes; the lead byte tells how long it was meant to be.
        const long meant =
            1 + (cs->cls[static_cast<unsigned char>(area[it.pos])] & NLS_CLS_TRAIL_MASK);
        if (width <= 0 || it.pos + width > limit || it.pos + meant > capacity) break;
        nls_iter_next(&it);
    }
    const long keep = it.pos < limit ? it.pos : limit;
    nls_iter out{};
    nls_iter_open(area + keep, capacity - keep, &out, ctx->nls_env, &ctx->nls_ctx, 1);
    const long written = nls_write_char(&out, '\n', 0x40000000u);
    std::memset(area + keep + written, 0, static_cast<size_t>(capacity - keep - written));
    return keep + written;
}

// Output conversion into a block of its own: the areas of this module are
// sized for the formatted text, not for what another character set may make
// of it. Null on failure. With lossy given, a text that the output set cannot
// hold whole is converted all the same, with the set's substitution character
// for what it lacks, and *lossy says so: console and log readers are better
// served by the rest of the line than by no line.
char *convert_out(kvductx *ctx, const char *text, long length, int32_t *converted,
                  bool *lossy = nullptr) {
    char *result = nullptr;
    if (kvduucoConvertOutput(ctx, const_cast<char *>(text), static_cast<int32_t>(length), &result,
                             converted) == KVDU_OK)
        return result;
    if (result) kvdumfFree(ctx, result);
    if (!lossy || length < 0 || length > (INT32_MAX - 10) / 5) return nullptr;
    const long capacity = 5 * length + 10;
    result = static_cast<char *>(kvdummMalloc(ctx, static_cast<size_t>(capacity)));
    if (!result) return nullptr;
    const long n =
        nls_convert_substituting(result, ctx->nls_output_env->charset, capacity, text,
                                 ctx->nls_env->charset, length, nullptr, nullptr, &ctx->nls_ctx);
    if (ctx->nls_ctx.error != 0) {
        kvdumfFree(ctx, result);
        return nullptr;
    }
    *converted = static_cast<int32_t>(n);
    *lossy = true;
    return result;
}

// The standard files are read by people; other files by programs, which
// must not be handed substituted text.
bool is_console(kvdufile *handle) {
    return reinterpret_cast<uintptr_t>(handle) <= 3;
}

// A long text for the console or a converted file goes out in pieces of at
// most kPieceText bytes of whole characters, each ended by a newline.
int write_pieces(kvductx *ctx, kvdufile *handle, const char *text, long length) {
    char area[kStackArea] = {};
    nls_iter out{};
    nls_iter in{};
    nls_iter_open(area, kStackArea, &out, ctx->nls_env, &ctx->nls_ctx, 1);
    const long start = out.pos;
    nls_iter_string(text, length, &in, ctx->nls_env, &ctx->nls_ctx);
    rt_file *file = kvdufzglGetLFIL(ctx, handle);
    bool lossy = false;
    bool *substitute = is_console(handle) ? &lossy : nullptr;

    long done = 0;
    while (done < length) {
        out.pos = start;
        out.shift_state = 0;
        const long want = length - done < kPieceText ? length - done : kPieceText;
        const long copied = nls_copy_str(&out, kPieceText, &in, want, NLS_MODE_TEXT);
        if (copied <= 0) return KVDU_EBADARG;
        const long newline = nls_write_char(&out, '\n', 0x40000000u);
        long piece = copied + newline;

        const char *bytes = area + start;
        char *converted = nullptr;
        if (ctx->convert_output) {
            int32_t n = 0;
            converted = convert_out(ctx, bytes, piece, &n, substitute);
            if (!converted) return KVDU_EBADARG;
            bytes = converted;
            piece = n;
        }
        const long written = rt_file_write(ctx->file_ctx, file, bytes, piece);
        if (converted) kvdumfFree(ctx, converted);
        if (written == RT_FILE_EWRITE) return KVDU_EFILE;
        done += copied;
    }
    // The text went out, but not as it was: the caller hears of it.
    return lossy ? KVDU_EBADARG : KVDU_OK;
}

int print(kvductx *ctx, kvdufile *handle, const char *format, va_list values) {
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_EBADARG;

    char area[kStackArea] = {};
    char *text = area;
    char *heap = nullptr;
    long size = kStackArea;
    long n = 0;
    for (;;) {
        va_list copy;
        va_copy(copy, values);
        n = rt_fmt_vprint(ctx->fmt_ctx, text, size, format, copy);
        va_end(copy);
        if (n != RT_FMT_ESMALL) break;
        const long grown = heap ? size * 2 : kFirstHeapArea;
        char *bigger = static_cast<char *>(
            heap ? kvdumrRealloc(ctx, static_cast<size_t>(grown), heap, static_cast<size_t>(size))
                 : kvdummMalloc(ctx, static_cast<size_t>(grown)));
        if (!bigger) {
            if (heap) kvdumfFree(ctx, heap);
            return KVDU_ENOMEM;
        }
        heap = bigger;
        text = heap;
        size = grown;
        std::memset(text, 0, static_cast<size_t>(size));
    }

    int status = KVDU_OK;
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if (n < 0) {
        status = KVDU_EBADARG;
    } else if (n > kPieceThreshold && (h == 2 || h == 3 || ctx->convert_output)) {
        status = write_pieces(ctx, handle, text, n);
    } else {
        const char *bytes = text;
        char *converted = nullptr;
        long length = n;
        bool lossy = false;
        if (ctx->convert_output) {
            int32_t c = 0;
            converted = convert_out(ctx, text, n, &c, is_console(handle) ? &lossy : nullptr);
            bytes = converted;
            length = c;
        }
        // NOLINTBEGIN(bugprone-branch-clone): a lossy text is refused only once it is written
        if (ctx->convert_output && !converted)
            status = KVDU_EBADARG;
        else if (skvduufpFprintf(ctx, handle, bytes, length) == -2)
            status = KVDU_EFILE;
        else if (lossy)
            status = KVDU_EBADARG;
        // NOLINTEND(bugprone-branch-clone)
        if (converted) kvdumfFree(ctx, converted);
    }
    if (heap) kvdumfFree(ctx, heap);
    return status;
}

// The name of the component log file of ctx; false when the component has
// none.
bool log_file_name(kvductx *ctx, char *name) {
    int32_t pid = 0;
    const uint16_t *instance = &ctx->instance_no;
    long n = -1;
    switch (ctx->server_kind) {
    case 1:
        n = rt_fmt_print(ctx->fmt_ctx, name, kNameArea, "vdxldapd%.2d.log", RT_FMT_SHORT, instance,
                         RT_FMT_END);
        break;
    case 2:
        skvdupgGetProcId(ctx, &pid);
        n = rt_fmt_print(ctx->fmt_ctx, name, kNameArea, "vdxldapd%.2ds%d.log", RT_FMT_SHORT,
                         instance, RT_FMT_INT, &pid, RT_FMT_END);
        break;
    case 3:
        n = rt_fmt_print(ctx->fmt_ctx, name, kNameArea, "vdxrepld%.2d.log", RT_FMT_SHORT, instance,
                         RT_FMT_END);
        break;
    case 4:
        n = rt_fmt_print(ctx->fmt_ctx, name, kNameArea, "vdxctl%.2d.log", RT_FMT_SHORT, instance,
                         RT_FMT_END);
        break;
    case 5:
        n = rt_fmt_print(ctx->fmt_ctx, name, kNameArea, "vdxmon.log", RT_FMT_END);
        break;
    case 7:
        n = rt_fmt_print(ctx->fmt_ctx, name, kNameArea, "xsysrv%.2d.log", RT_FMT_SHORT, instance,
                         RT_FMT_END);
        break;
    case 8:
        skvdupgGetProcId(ctx, &pid);
        n = rt_fmt_print(ctx->fmt_ctx, name, kNameArea, "xsysrv%.2ds%d.log", RT_FMT_SHORT, instance,
                         RT_FMT_INT, &pid, RT_FMT_END);
        break;
    default:
        return false;
    }
    return n > 0;
}

} // namespace

extern "C" {

long skvduufpFprintf(kvductx *ctx, kvdufile *handle, const char *text, long length) {
    if (length < 0) return -2;
    const uintptr_t h = reinterpret_cast<uintptr_t>(handle);
    if (h == 2 || h == 3) {
        FILE *stream = h == 2 ? stdout : stderr;
        return std::fwrite(text, 1, static_cast<size_t>(length), stream) ==
                       static_cast<size_t>(length)
                   ? length
                   : -2;
    }
    ctx = kvdu::context(ctx);
    if (!ctx) return -2;
    rt_file *file = kvdufzglGetLFIL(ctx, handle);
    // Handle 0 names no file at all.
    if (!file) return -2;
    return rt_file_write(ctx->file_ctx, file, text, length);
}

int kvdufpFprintf(kvductx *ctx, kvdufile *handle, const char *format, ...) {
    va_list values;
    va_start(values, format);
    const int status = print(ctx, handle, format, values);
    va_end(values);
    return status;
}

} // extern "C"

namespace {

__attribute__((noinline)) int log_formatted(uint32_t level, const char *format, va_list values) {
    kvductx *ctx = kvduizgcGetContext();
    if (!ctx) return 0;
    if (!ctx->callbacks && !level_logged(level)) return 0;

    // Two zero bytes behind the usable area keep a cut text terminated.
    char area[kLogArea + 2] = {};
    if (rt_fmt_vprint(ctx->fmt_ctx, area, kLogArea, format, values) == RT_FMT_ESMALL)
        end_cut_message(ctx, area, kLogArea);

    if (ctx->callbacks && ctx->callbacks->log)
        return ctx->callbacks->log(ctx, ctx->cb_arg, level, area);
    // "%s" so that a percent sign in the text is not read a second time.
    return kvdufdDebug(ctx, "%s", area);
}

} // namespace

extern "C" {

int kvdufpFLog(uint32_t level, const char *format, ...) {
    // Suppressed levels leave before anything else is touched, unless the
    // current context has a callback table, which takes every level. The
    // rest lives in a function of its own so this path sets up no frame
    // for the formatting area.
    if (!level_logged(level)) {
        const kvductx *current = current_context();
        if (!current || !current->callbacks) return 0;
    }
    va_list values;
    va_start(values, format);
    const int rc = log_formatted(level, format, values);
    va_end(values);
    return rc;
}

int kvdufdDebug(kvductx *ctx, const char *format, ...) {
    ctx = kvdu::context(ctx);
    if (!ctx || !format) return 0;

    // Decided before the log file may be opened below: the message whose
    // call opens it has no stamp.
    char stamp[kStampArea];
    long stamp_length = 0;
    // Read outside debug_lock, while another thread may be opening the file.
    if (std::atomic_ref<char *>(ctx->log_stamp).load(std::memory_order_acquire)) {
        std::memset(stamp, 0, sizeof stamp);
        skvdudvdxLocalTimeString(stamp, kStampArea);
        stamp_length = kvdus::text_length(ctx, stamp);
    }

    rt_fmt_args *list = rt_fmt_args_new(ctx->fmt_ctx, 0);
    va_list values;
    va_start(values, format);
    nls_iter it{};
    nls_iter_open(const_cast<char *>(format), -1, &it, ctx->nls_env, &ctx->nls_ctx, 0);
    for (;;) {
        const int width = nls_iter_char_len(&it);
        if (width <= 0 || it.base[it.pos] == '\0') break;
        if (width != 1 || it.base[it.pos] != '%') {
            nls_iter_next(&it);
            continue;
        }
        nls_iter_next(&it);
        const int next_width = nls_iter_char_len(&it);
        if (next_width != 1) continue;
        const char c = it.base[it.pos];
        if (c == 's') {
            const char *text = va_arg(values, const char *);
            rt_fmt_args_add(ctx->fmt_ctx, list, -1, kTypeText, text ? text : "<null arg>", 0);
        } else if (c == 'd' || c == 'x' || c == 'c') {
            const int32_t word = va_arg(values, int32_t);
            rt_fmt_args_add(ctx->fmt_ctx, list, -1, kTypeWord, &word, 0);
        } else if (c != '%') {
            continue;
        }
        nls_iter_next(&it);
    }
    va_end(values);

    char area[kDebugArea + 2] = {};
    const long printed = rt_fmt_print_args(ctx->fmt_ctx, area, kDebugArea, format, list);
    long length = printed == RT_FMT_ESMALL ? end_cut_message(ctx, area, kDebugArea)
                                           : text_length(area, printed, kDebugArea);

    const char *message = area;
    char *converted = nullptr;
    if (ctx->convert_output) {
        int32_t n = 0;
        bool lossy = false;
        converted = convert_out(ctx, area, length, &n, &lossy);
        if (!converted) {
            rt_fmt_args_free(ctx->fmt_ctx, list);
            return 0;
        }
        message = converted;
        length = n;
    }

    int result = 0;
    if (ctx->callbacks && ctx->callbacks->log) {
        result = ctx->callbacks->log(ctx, ctx->cb_arg, 0, message);
    } else {
        rt_mutex_lock(ctx->thread_ctx, &ctx->debug_lock);
        if (!ctx->log_file) kvdufgGetLogfile(ctx);
        if (stamp_length > 0) rt_file_write(ctx->file_ctx, ctx->log_file, stamp, stamp_length);
        rt_file_write(ctx->file_ctx, ctx->log_file, message, length);
        rt_file_flush(ctx->file_ctx, ctx->log_file);
        rt_mutex_unlock(ctx->thread_ctx, &ctx->debug_lock);
    }
    if (converted) kvdumfFree(ctx, converted);
    rt_fmt_args_free(ctx->fmt_ctx, list);
    return result;
}

void kvdufgGetLogfile(kvductx *ctx) {
    ctx = kvdu::context(ctx);
    if (!ctx) return;
    rt_fs *fs = ctx->file_ctx;
    rt_fpath *path = nullptr;
    rt_fname *name = nullptr;
    rt_file *file = nullptr;
    char *stamp_format = nullptr;

    const uint8_t kind = ctx->server_kind;
    if (kind >= 1 && kind <= 8 && kind != 6) {
        char home[kHomeArea] = {};
        char file_name[kNameArea] = {};
        // A home that does not fit its area would leave a relative path
        // behind: that is no log folder, so standard error takes over.
        if (kvdu::home_folder(home, sizeof home)) path = rt_file_make_path(fs, nullptr, home, 1);
        bool ok = path && rt_file_path_append(fs, path, "ldap", 4) == 0 &&
                  rt_file_path_append(fs, path, "log", 3) == 0 && log_file_name(ctx, file_name);
        if (ok) {
            name = rt_file_make_name(fs, path, file_name, 0x43, 1);
            ok = name != nullptr;
        }
        if (ok) {
            const int access = rt_file_exists(fs, name) ? RT_FILE_CONTINUE : RT_FILE_APPEND;
            file = rt_file_create(fs, access, RT_FILE_RECORD, 0x40, 270, 1, file_name);
            ok = file && rt_file_open(fs, file, name) == 0;
        }
        if (ok) {
            stamp_format = static_cast<char *>(kvdummMalloc(ctx, kStampFormatArea));
            ok = stamp_format && kvdu::date_guarded([&] {
                     rt_date_fmt_compile_ts(&ctx->date_ctx, kStampFormat, sizeof kStampFormat,
                                            stamp_format, kStampFormatArea);
                 });
        }
        if (ok) {
            ctx->log_path = path;
            ctx->log_name = name;
            ctx->log_file = file;
            std::atomic_ref<char *>(ctx->log_stamp).store(stamp_format, std::memory_order_release);
            return;
        }
        if (stamp_format) kvdumfFree(ctx, stamp_format);
        if (file) rt_file_abort(fs, file);
        if (name) rt_file_free_name(fs, name);
        if (path) rt_file_free_path(fs, path);
    }
    ctx->log_path = nullptr;
    ctx->log_name = nullptr;
    ctx->log_file = kvdufzglGetLFIL(ctx, KVDUF_STDERR);
    std::atomic_ref<char *>(ctx->log_stamp).store(nullptr, std::memory_order_release);
}

} // extern "C"
