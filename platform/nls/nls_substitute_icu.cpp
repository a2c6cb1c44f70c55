/* nls_substitute.cpp - conversion that never gives up on a character: what
 * the source set does not hold validly, or the destination set cannot
 * represent, becomes that set's substitution character, and a character cut
 * off at the end of the source can be left for the caller to complete. */
#include "nls_icu.h"

#include <cstring>
#include <vector>

using namespace nls;

namespace {

// Stores the code in ctx when one is given and returns the same code, so a caller can report the
// error and return it in one step.
long fail(nls_ctx *ctx, int code) {
    if (ctx) ctx->error = code;
    return code;
}

// Only these reasons mean a character was replaced. The callbacks get other reasons as well, and
// those pass through to ICU's substitute callback without being counted.
bool is_substitution(UConverterCallbackReason reason) {
    return reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR;
}

// The context is the long counter that the guard or stream installs. It is bumped for a real
// substitution, and ICU's default substitute callback, given a null context, then writes the set's
// substitution character.
void count_to_u(const void *context, UConverterToUnicodeArgs *args, const char *units,
                int32_t length, UConverterCallbackReason reason, UErrorCode *err) {
    if (is_substitution(reason)) ++*static_cast<long *>(const_cast<void *>(context));
    UCNV_TO_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, reason, err);
}

void count_from_u(const void *context, UConverterFromUnicodeArgs *args, const UChar *units,
                  int32_t length, UChar32 code_point, UConverterCallbackReason reason,
                  UErrorCode *err) {
    if (is_substitution(reason)) ++*static_cast<long *>(const_cast<void *>(context));
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, units, length, code_point, reason, err);
}

// The thread's cached converters stop at the first bad character; they
// substitute only while one of these is alive.
class substituting {
  public:
    // Both callbacks share one counter and one err. An ICU call made with a failed err does
    // nothing, so ok_ turns false if either installation failed.
    substituting(UConverter *in, UConverter *out, long *count) : in_(in), out_(out) {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_setToUCallBack(in_, count_to_u, count, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(out_, count_from_u, count, nullptr, nullptr, &err);
        ok_ = U_SUCCESS(err);
    }
    // Resetting first drops any character still pending in the thread's cached converters, so the
    // next conversion on this thread starts clean. The stop callbacks then restore the converters'
    // usual behaviour.
    ~substituting() {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_resetToUnicode(in_);
        ucnv_resetFromUnicode(out_);
        ucnv_setToUCallBack(in_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(out_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    substituting(const substituting &) = delete;
    substituting &operator=(const substituting &) = delete;
    bool ok() const { return ok_; }

  private:
    UConverter *in_;
    UConverter *out_;
    bool ok_ = false;
};

} // namespace

// Converts in two passes through a UTF-16 pivot: source to pivot with the counting to-Unicode
// callback, then pivot to destination with the counting from-Unicode callback. begin_conversion
// settles the early cases and their result itself.
extern "C" long nls_convert_substituting(char *dst, int dst_cs, long dst_size, const char *src,
                                         int src_cs, long src_len, long *partial, long *substituted,
                                         nls_ctx *ctx) {
    if (partial) *partial = 0;
    if (substituted) *substituted = 0;
    conversion c;
    long done = 0;
    if (begin_conversion(&c, dst, dst_cs, dst_size, src, src_cs, src_len, ctx, &done)) return done;
    const charset *to = c.to, *from = c.from;
    size_t n = c.n, cap = c.cap;
    try {
        UConverter *in = thread_converter(from);
        UConverter *out = thread_converter(to);
        if (!in || !out) return fail(ctx, NLS_CONVERT_EINVALID);
        long count = 0;
        // The guard must outlive the ucnv_toUCountPending call below, because its destructor
        // resets the converter and would discard the pending bytes.
        substituting guard(in, out, &count);
        if (!guard.ok()) return fail(ctx, NLS_CONVERT_EINVALID);

        // Every source byte gives at most one unit, a substitute included.
        std::vector<UChar> pivot(2 * n + 16);
        // For example, 10 source bytes give a pivot of 36 units.
        UChar *t = pivot.data();
        const char *s = src;
        UErrorCode err = U_ZERO_ERROR;
        // Without flushing, a character cut off at the end stays pending in
        // the converter instead of being substituted.
        // NOLINTBEGIN(bugprone-narrowing-conversions): a bool always fits UBool
        ucnv_toUnicode(in, &t, pivot.data() + pivot.size(), &s, src + n, nullptr,
                       partial == nullptr, &err);
        // NOLINTEND(bugprone-narrowing-conversions)
        if (U_FAILURE(err)) return fail(ctx, NLS_CONVERT_EINVALID);
        // Flushing was off here, so the bytes of a cut character stay in the converter and are
        // reported back. For example, a UTF-8 source ending in E2 82 gives a pending count of 2.
        if (partial) {
            const int32_t pending = ucnv_toUCountPending(in, &err);
            if (U_FAILURE(err) || pending < 0) return fail(ctx, NLS_CONVERT_EINVALID);
            *partial = pending;
        }
        const UChar *u = pivot.data();
        char *o = dst;
        err = U_ZERO_ERROR;
        // Flushing is always on for the second pass. A destination too small for the output fails
        // here, which is reported as ESPACE.
        ucnv_fromUnicode(out, &o, dst + cap, &u, t, nullptr, true, &err);
        if (U_FAILURE(err)) return fail(ctx, NLS_CONVERT_ESPACE);
        if (substituted) *substituted = count;
        // The result is the number of bytes written. No terminator is added.
        return long(o - dst);
    } catch (...) {
        // A failed pivot allocation is reported as lack of space.
        return fail(ctx, NLS_CONVERT_ESPACE);
    }
}

// Unlike the one-shot call, a stream owns its own converters. That lets a character cut off at the
// end of one piece stay pending until the next piece. count serves both callbacks, and pivot is
// reused across calls.
struct nls_stream {
    UConverter *in = nullptr;
    UConverter *out = nullptr;
    long count = 0;
    std::vector<UChar> pivot;
};

// Both opens and both callback installations share err. After a failure the remaining calls do
// nothing, and nls_stream_close copes with a converter that was never opened.
extern "C" nls_stream *nls_stream_open(int dst_cs, int src_cs) {
    const charset *to = dst_cs >= 0 ? charset_by_id(uint32_t(dst_cs)) : nullptr;
    const charset *from = src_cs >= 0 ? charset_by_id(uint32_t(src_cs)) : nullptr;
    if (!to || !from) return nullptr;
    try {
        auto *stream = new nls_stream;
        UErrorCode err = U_ZERO_ERROR;
        stream->in = ucnv_open(from->pub.icu_name, &err);
        stream->out = ucnv_open(to->pub.icu_name, &err);
        // The callbacks keep pointers to stream->count. The stream is heap-allocated and stays put
        // until it is closed, so these pointers remain valid.
        ucnv_setToUCallBack(stream->in, count_to_u, &stream->count, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(stream->out, count_from_u, &stream->count, nullptr, nullptr, &err);
        if (U_FAILURE(err)) {
            nls_stream_close(stream);
            return nullptr;
        }
        return stream;
    } catch (...) {
        return nullptr;
    }
}

// A nonzero last flushes both converters, so a trailing cut character becomes a substitute.
// Otherwise its bytes wait for the next piece.
extern "C" long nls_stream_convert(nls_stream *stream, char *dst, long dst_size, const char *src,
                                   long src_len, int last, long *substituted, nls_ctx *ctx) {
    if (ctx) ctx->error = 0;
    if (substituted) *substituted = 0;
    if (!stream || (!src && src_len != 0) || src_len < 0) return fail(ctx, NLS_CONVERT_EINVALID);
    const size_t n = size_t(src_len);
    const size_t cap = dst_size < 0 || !dst ? 0 : size_t(dst_size);
    try {
        // The counter is reset for each call, so *substituted reports only this piece.
        stream->count = 0;
        // Every source byte gives at most one unit; what was pending from the
        // last piece adds a few.
        stream->pivot.resize(2 * n + 16);
        UChar *t = stream->pivot.data();
        const char *s = src;
        UErrorCode err = U_ZERO_ERROR;
        // NOLINTBEGIN(bugprone-narrowing-conversions): a bool always fits UBool
        ucnv_toUnicode(stream->in, &t, stream->pivot.data() + stream->pivot.size(), &s, src + n,
                       nullptr, last != 0, &err);
        if (U_FAILURE(err)) return fail(ctx, NLS_CONVERT_EINVALID);
        const UChar *u = stream->pivot.data();
        char *o = dst;
        ucnv_fromUnicode(stream->out, &o, dst + cap, &u, t, nullptr, last != 0, &err);
        // NOLINTEND(bugprone-narrowing-conversions)
        if (U_FAILURE(err)) return fail(ctx, NLS_CONVERT_ESPACE);
        if (substituted) *substituted = stream->count;
        return long(o - dst);
    } catch (...) {
        return fail(ctx, NLS_CONVERT_ESPACE);
    }
}

// Drops whatever the converters hold from earlier pieces, so the stream can start a new text.
extern "C" void nls_stream_reset(nls_stream *stream) {
    if (!stream) return;
    ucnv_reset(stream->in);
    ucnv_reset(stream->out);
}

// Accepts a null stream and closes only the converters that were actually opened.
extern "C" void nls_stream_close(nls_stream *stream) {
    if (!stream) return;
    if (stream->in) ucnv_close(stream->in);
    if (stream->out) ucnv_close(stream->out);
    delete stream;
}
