/* nls_convert.cpp - conversion between character sets: the back end's
 * converters in general, a direct path between AL32UTF8 and ISO-8859-1, and
 * a plain copy between equal sets. A failure leaves its code in the call context. */
#include "nls_internal.h"

#include <cstring>

using namespace nls;

namespace {

long fail(nls_ctx *ctx, int code) {
    if (ctx) ctx->error = code;
    return code;
}

/* Length of the run of ASCII bytes at p, eight at a time. */
size_t ascii_run(const uint8_t *p, size_t n) {
    size_t i = 0;
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

// ASCII is the same byte in both sets: a run of it goes over in one copy.
// False when it does not fit the destination.
bool copy_run(uint8_t *dst, size_t cap, size_t *o, const uint8_t *src, size_t *i, size_t run) {
    if (*o + run > cap) return false;
    std::memcpy(dst + *o, src + *i, run);
    *i += run;
    *o += run;
    return true;
}

// The fast paths' step when the destination has room for the worst case:
// the next eight bytes go over at once when they are all ASCII.
inline bool copy_ascii_word(uint8_t *dst, size_t *o, const uint8_t *src, size_t *i, size_t n) {
    uint64_t word;
    if (n - *i < 8) return false;
    std::memcpy(&word, src + *i, 8);
    if (word & 0x8080808080808080u) return false;
    std::memcpy(dst + *o, &word, 8);
    *i += 8;
    *o += 8;
    return true;
}

long utf8_to_latin1(uint8_t *dst, size_t cap, const uint8_t *src, size_t n, nls_ctx *ctx) {
    size_t i = 0, o = 0;
    if (cap >= n) {
        // Never more bytes out than in: no room checks. Eight ASCII bytes go
        // over at once, anything else character by character.
        while (i < n) {
            if (copy_ascii_word(dst, &o, src, &i, n)) continue;
            if (src[i] < 0x80) {
                dst[o++] = src[i++];
                continue;
            }
            int k = utf8_len(src + i, n - i);
            if (k == 1) return fail(ctx, NLS_CONVERT_EINVALID);
            uint32_t cp = utf8_decode(src + i, k);
            if (cp > 0xFF) return fail(ctx, NLS_CONVERT_ESPACE);
            dst[o++] = uint8_t(cp);
            i += size_t(k);
        }
        return long(o);
    }
    while (i < n) {
        if (size_t run = ascii_run(src + i, n - i)) {
            if (!copy_run(dst, cap, &o, src, &i, run)) return fail(ctx, NLS_CONVERT_ESPACE);
            continue;
        }
        int k = utf8_len(src + i, n - i);
        if (k == 1) return fail(ctx, NLS_CONVERT_EINVALID);
        uint32_t cp = utf8_decode(src + i, k);
        if (cp > 0xFF || o >= cap) return fail(ctx, NLS_CONVERT_ESPACE);
        dst[o++] = uint8_t(cp);
        i += size_t(k);
    }
    return long(o);
}

long latin1_to_utf8(uint8_t *dst, size_t cap, const uint8_t *src, size_t n, nls_ctx *ctx) {
    size_t i = 0, o = 0;
    if (cap / 2 >= n) {
        // Room for the worst case: no checks per byte. Eight ASCII bytes go
        // over at once; accented text, where runs are short, goes byte by
        // byte instead of run by run.
        while (i < n) {
            if (copy_ascii_word(dst, &o, src, &i, n)) continue;
            const size_t stop = n - i >= 8 ? i + 8 : n;
            for (; i < stop; ++i) {
                const uint8_t c = src[i];
                if (c < 0x80) {
                    dst[o++] = c;
                } else {
                    dst[o++] = uint8_t(0xC0 | (c >> 6));
                    dst[o++] = uint8_t(0x80 | (c & 0x3F));
                }
            }
        }
        return long(o);
    }
    while (i < n) {
        if (size_t run = ascii_run(src + i, n - i)) {
            if (!copy_run(dst, cap, &o, src, &i, run)) return fail(ctx, NLS_CONVERT_ESPACE);
            continue;
        }
        if (o + 2 > cap) return fail(ctx, NLS_CONVERT_ESPACE);
        dst[o++] = uint8_t(0xC0 | (src[i] >> 6));
        dst[o++] = uint8_t(0x80 | (src[i] & 0x3F));
        ++i;
    }
    return long(o);
}

} // namespace

bool nls::begin_conversion(conversion *c, char *dst, int dst_cs, long dst_size, const char *src,
                           int src_cs, long src_len, nls_ctx *ctx, long *done) {
    if (ctx) ctx->error = 0;
    c->to = dst_cs >= 0 ? charset_by_id(uint32_t(dst_cs)) : nullptr;
    c->from = src_cs >= 0 ? charset_by_id(uint32_t(src_cs)) : nullptr;
    if (!c->to || !c->from || (!src && src_len != 0)) {
        *done = fail(ctx, NLS_CONVERT_EINVALID);
        return true;
    }
    c->n = src_len < 0 ? text_len(c->from, src) : size_t(src_len);
    c->cap = dst_size < 0 || !dst ? 0 : size_t(dst_size);
    if (c->n == 0) {
        *done = 0;
        return true;
    }
    if (c->to == c->from) {
        if (c->n > c->cap) {
            *done = fail(ctx, NLS_CONVERT_ESPACE);
        } else {
            std::memmove(dst, src, c->n);
            *done = long(c->n);
        }
        return true;
    }
    return false;
}

extern "C" long nls_convert(char *dst, int dst_cs, long dst_size, const char *src, int src_cs,
                            long src_len, nls_ctx *ctx) {
    conversion c;
    long done = 0;
    if (begin_conversion(&c, dst, dst_cs, dst_size, src, src_cs, src_len, ctx, &done)) return done;
    const charset *to = c.to, *from = c.from;
    size_t n = c.n, cap = c.cap;
    const auto *s = reinterpret_cast<const uint8_t *>(src);
    auto *d = reinterpret_cast<uint8_t *>(dst);

    if (from->kind == cs_kind::utf8 && to->latin1) return utf8_to_latin1(d, cap, s, n, ctx);
    if (from->latin1 && to->kind == cs_kind::utf8) return latin1_to_utf8(d, cap, s, n, ctx);
    try {
        return backend_convert(dst, cap, to, src, n, from, ctx);
    } catch (...) {
        return fail(ctx, NLS_CONVERT_ESPACE);
    }
}
