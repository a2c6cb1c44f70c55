/* nls_iter.cpp - character iterators over texts and output buffers, the
 * character class tests, searching and number reading. An iterator never
 * reads at or past its length; an invalid byte is a character of its own. */
#include "nls_internal.h"

#include <cstring>

using namespace nls;

namespace {

const charset *iter_cs(const nls_iter *it) {
    return it->cs ? impl(it->cs) : charset_by_id(NLS_CS_AL32UTF8);
}

const uint8_t *at(const nls_iter *it) {
    return reinterpret_cast<const uint8_t *>(it->base) + it->pos;
}

/* Length of the character at the iterator, 0 at or past the end. */
int current_len(const nls_iter *it, const charset *cs, uint8_t *next_state) {
    *next_state = it->shift_state;
    if (!it->base || it->pos < 0 || it->pos >= it->length) return 0;
    const uint8_t *p = at(it);
    if (cs->kind == cs_kind::utf8 && p[0] < 0x80) return 1;
    return char_len(cs, p, size_t(it->length - it->pos), it->shift_state, next_state);
}

void open(nls_iter *it, char *base, long length, bool output, const nls_env *env, nls_ctx *ctx) {
    const charset *cs = env_charset(env);
    it->base = base;
    it->pos = 0;
    it->start = 0;
    it->length = base ? length : 0;
    it->single_byte = (cs->pub.flags & NLS_CS_SINGLE_BYTE) ? 1 : 0;
    it->shift_set = cs->kind == cs_kind::shift ? 1 : 0;
    it->shift_state = 0;
    it->output = output ? 1 : 0;
    it->cs = &cs->pub;
    it->env = env;
    it->ctx = ctx;
}

bool is_shift_sequence(const charset *cs, const uint8_t *p, int len) {
    if (cs->kind != cs_kind::shift) return false;
    if (len > 1) return p[0] == 0x1B;
    return (p[0] == 0x0E || p[0] == 0x0F) && (!cs->iso2022 || cs->enter[0] == 0x0E);
}

/* Class bits of the character at the iterator. */
uint16_t class_of(const nls_iter *it) {
    const charset *cs = iter_cs(it);
    uint8_t ns;
    int len = current_len(it, cs, &ns);
    if (len == 0) return 0;
    const uint8_t *p = at(it);
    if (len == 1 && !(cs->kind == cs_kind::shift && it->shift_state && p[0] >= cs->dbcs_min))
        return cs->pub.cls[p[0]] & uint16_t(~NLS_CLS_TRAIL_MASK);
    if (is_shift_sequence(cs, p, len)) return 0;
    return classify(char_code_point(cs, p, len, it->shift_state));
}

/* Writes bytes (with the shift sequence that the target state needs) to an
 * output iterator; false and nothing written when they do not fit. */
bool put(nls_iter *out, const uint8_t *bytes, int n, int want_state, long limit, long *written) {
    const charset *cs = iter_cs(out);
    const char *prefix = "";
    if (cs->kind == cs_kind::shift && want_state >= 0 && want_state != out->shift_state)
        prefix = want_state ? cs->enter : cs->leave;
    long plen = long(std::strlen(prefix));
    long total = plen + n;
    if (!out->base || out->pos < 0 || out->pos + total > out->length) return false;
    if (limit >= 0 && total > limit) return false;
    std::memcpy(out->base + out->pos, prefix, size_t(plen));
    std::memcpy(out->base + out->pos + plen, bytes, size_t(n));
    out->pos += total;
    if (want_state >= 0) out->shift_state = uint8_t(want_state);
    *written = total;
    return true;
}

/* The state an output iterator must be in for a character copied from an
 * input in state in_state; -1 for no requirement. */
int wanted_state(const charset *cs, int len, uint8_t in_state) {
    if (cs->kind != cs_kind::shift) return -1;
    if (len == 2 && in_state == 1) return 1;
    if (len == 1 && in_state == 0) return 0;
    return -1; // controls inside the multi-byte state, shift sequences
}

bool utf8_clean_needle(const uint8_t *p, size_t n) {
    if ((p[0] & 0xC0) == 0x80) return false;
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        int k = utf8_len(p + i, n - i);
        if (k == 1) return false;
        i += size_t(k);
    }
    return true;
}

} // namespace

extern "C" long nls_iter_string(const char *text, long length, nls_iter *it, const nls_env *env,
                                nls_ctx *ctx) {
    if (!it) return 0;
    const charset *cs = env_charset(env);
    long len = length;
    if (text && len < 0) len = long(text_len(cs, text));
    open(it, const_cast<char *>(text), len, false, env, ctx);
    return 0;
}

extern "C" long nls_iter_open(char *buf, long capacity, nls_iter *it, const nls_env *env,
                              nls_ctx *ctx, int mode) {
    if (!it) return 0;
    if (mode != 1) return nls_iter_string(buf, capacity, it, env, ctx);
    open(it, buf, capacity < 0 ? 0 : capacity, true, env, ctx);
    return 0;
}

extern "C" int nls_iter_next(nls_iter *it) {
    if (!it) return 0;
    if (it->pos >= it->length || !it->base) {
        ++it->pos;
        return 0;
    }
    uint8_t ns;
    int n = current_len(it, iter_cs(it), &ns);
    it->pos += n;
    it->shift_state = ns;
    return n;
}

extern "C" int nls_iter_char_len(const nls_iter *it) {
    if (!it) return 0;
    uint8_t ns;
    return current_len(it, iter_cs(it), &ns);
}

extern "C" int nls_iter_equal(const nls_iter *a, const nls_iter *b) {
    if (!a || !b) return 0;
    uint8_t ns;
    int la = current_len(a, iter_cs(a), &ns);
    int lb = current_len(b, iter_cs(b), &ns);
    if (la == 0 || la != lb) return 0;
    return std::memcmp(at(a), at(b), size_t(la)) == 0;
}

extern "C" int nls_iter_valid(const nls_iter *it) {
    if (!it) return 0;
    const charset *cs = iter_cs(it);
    uint8_t ns;
    int len = current_len(it, cs, &ns);
    if (len == 0) return 0;
    const uint8_t *p = at(it);
    // A switch of state is whole when the set's own reading took it as one.
    if (is_shift_sequence(cs, p, len)) return 1;
    uint32_t cp =
        len == 1 && !(cs->kind == cs_kind::shift && it->shift_state && p[0] >= cs->dbcs_min)
            ? cs->to_u[p[0]]
            : char_code_point(cs, p, len, it->shift_state);
    if (cs->kind == cs_kind::utf8 && len == 1) cp = p[0] < 0x80 ? p[0] : no_code_point;
    return cp != no_code_point && !(cp >= 0xD800 && cp <= 0xDFFF);
}

extern "C" int nls_iter_is_char(const nls_iter *it, uint32_t c) {
    if (!it) return 0;
    uint8_t ns;
    int len = current_len(it, iter_cs(it), &ns);
    if (len == 0 || len > 4) return 0;
    const uint8_t *p = at(it);
    uint32_t packed = 0;
    for (int i = 0; i < len; ++i)
        packed |= uint32_t(p[i]) << (8 * i);
    return packed == c;
}

// NOLINTBEGIN(bugprone-narrowing-conversions): the class bits are small and fit an int
extern "C" int nls_is_digit(const nls_iter *it) {
    return it ? class_of(it) & NLS_CLS_DIGIT : 0;
}
extern "C" int nls_is_alpha(const nls_iter *it) {
    return it ? class_of(it) & NLS_CLS_ALPHA : 0;
}
extern "C" int nls_is_graph(const nls_iter *it) {
    return it ? class_of(it) & (NLS_CLS_ALPHA | NLS_CLS_DIGIT | NLS_CLS_PUNCT) : 0;
}
extern "C" int nls_is_punct(const nls_iter *it) {
    return it ? class_of(it) & NLS_CLS_PUNCT : 0;
}
extern "C" int nls_is_space(const nls_iter *it) {
    return it ? class_of(it) & NLS_CLS_SPACE : 0;
}
// NOLINTEND(bugprone-narrowing-conversions)

extern "C" long nls_copy_char(nls_iter *out, long out_limit, nls_iter *in, long in_limit,
                              uint32_t mode) {
    if (!out || !in) return 0;
    const charset *cs = iter_cs(in);
    uint8_t ns;
    nls_iter bounded = *in;
    if (in_limit >= 0 && in->pos + in_limit < in->length) bounded.length = in->pos + in_limit;
    int n = current_len(&bounded, cs, &ns);
    if (n == 0) return 0;
    const uint8_t *p = at(in);
    long written = 0;
    bool ok;
    if (is_shift_sequence(cs, p, n)) {
        ok = put(out, p, n, -1, out_limit, &written);
        if (ok) out->shift_state = ns;
    } else {
        ok = put(out, p, n, wanted_state(cs, n, in->shift_state), out_limit, &written);
    }
    // The source steps even when the character does not fit, so that a
    // copying loop over a text longer than its destination still ends.
    if (!(mode & NLS_COPY_KEEP_SOURCE)) {
        in->pos += n;
        in->shift_state = ns;
    }
    return ok ? n : 0;
}

extern "C" long nls_copy_str(nls_iter *out, long limit, nls_iter *in, long count, uint32_t) {
    if (!out || !in) return 0;
    const charset *cs = iter_cs(in);
    long copied = 0, written = 0;
    while (count < 0 || copied < count) {
        uint8_t ns;
        int n = current_len(in, cs, &ns);
        if (n == 0 || (count >= 0 && copied + n > count)) break;
        const uint8_t *p = at(in);
        long w = 0;
        long room = limit >= 0 ? limit - written : -1;
        bool ok;
        if (is_shift_sequence(cs, p, n)) {
            ok = put(out, p, n, -1, room, &w);
            if (ok) out->shift_state = ns;
        } else {
            ok = put(out, p, n, wanted_state(cs, n, in->shift_state), room, &w);
        }
        if (!ok) break;
        in->pos += n;
        in->shift_state = ns;
        copied += n;
        written += w;
    }
    return copied;
}

extern "C" long nls_write_char(nls_iter *out, uint32_t c, uint32_t) {
    if (!out) return 0;
    const charset *cs = iter_cs(out);
    uint8_t bytes[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
    int n = 1;
    int state = -1;
    switch (cs->kind) {
    case cs_kind::single:
        break;
    case cs_kind::utf8:
        n = bytes[0] < 0xC0 ? 1 : bytes[0] < 0xE0 ? 2 : bytes[0] < 0xF0 ? 3 : 4;
        break;
    case cs_kind::utf16: {
        uint8_t lead = cs->big_endian ? bytes[0] : bytes[1];
        n = (lead >= 0xD8 && lead <= 0xDB) ? 4 : 2;
        break;
    }
    case cs_kind::mbcs:
        n = c > 0xFFFFFF ? 4 : c > 0xFFFF ? 3 : c > 0xFF ? 2 : 1;
        break;
    case cs_kind::shift:
        if (c > 0xFF) {
            n = 2;
            state = 1;
        } else if (bytes[0] >= cs->dbcs_min || out->shift_state == 0) {
            state = 0;
        }
        break;
    }
    long written = 0;
    return put(out, bytes, n, state, -1, &written) ? written : 0;
}

extern "C" long nls_search(nls_iter *hay, long hay_len, nls_iter *needle, long needle_len, uint32_t,
                           nls_ctx *) {
    if (!hay || !needle || !hay->base) return -1;
    long from = hay->pos < 0 ? 0 : hay->pos;
    long end = hay_len < 0 || hay_len > hay->length ? hay->length : hay_len;
    long npos = needle->pos < 0 ? 0 : needle->pos;
    // A given needle length counts even beyond the needle iterator's own
    // length: callers open one character's iterator over fewer bytes than
    // the character has.
    long nl = needle_len < 0 ? needle->length - npos : needle_len;
    if (nl <= 0 || !needle->base) return from <= end ? from : -1;
    if (nl > end - from) return -1;
    const uint8_t *h = reinterpret_cast<const uint8_t *>(hay->base);
    const uint8_t *nb = reinterpret_cast<const uint8_t *>(needle->base) + npos;
    const charset *cs = iter_cs(hay);

    // In UTF-8 a needle of whole valid characters can only match where a
    // character begins, and in a single-byte set every byte is one: the
    // plain byte search is exact.
    if (cs->kind == cs_kind::single ||
        (cs->kind == cs_kind::utf8 && utf8_clean_needle(nb, size_t(nl)))) {
        const void *f = nl == 1 ? std::memchr(h + from, nb[0], size_t(end - from))
                                : find_bytes(h + from, size_t(end - from), nb, size_t(nl));
        return f ? long(static_cast<const uint8_t *>(f) - h) : -1;
    }

    // Otherwise walk the characters and test each boundary; the match must
    // also end on one.
    long pos = from;
    uint8_t state = hay->shift_state;
    while (pos + nl <= end) {
        uint8_t ns;
        int n = char_len(cs, h + pos, size_t(end - pos), state, &ns);
        if ((cs->kind != cs_kind::shift || state == needle->shift_state) &&
            std::memcmp(h + pos, nb, size_t(nl)) == 0) {
            long q = pos;
            uint8_t st = state;
            while (q < pos + nl)
                q += char_len(cs, h + q, size_t(end - q), st, &st);
            if (q == pos + nl) return pos;
        }
        pos += n;
        state = ns;
    }
    return -1;
}

extern "C" int32_t nls_str_to_int(nls_iter *it, long len, uint32_t, nls_ctx *) {
    if (!it || !it->base) return 0;
    const charset *cs = iter_cs(it);
    long end = len < 0 || it->pos + len > it->length ? it->length : it->pos + len;
    nls_iter w = *it;
    w.length = end;
    int64_t value = 0;
    bool negative = false, first = true;
    for (;;) {
        uint8_t ns;
        int n = current_len(&w, cs, &ns);
        if (n == 0) break;
        const uint8_t *p = at(&w);
        if (is_shift_sequence(cs, p, n)) {
            // A switch of state is no character: fullwidth digits come
            // after one.
            w.pos += n;
            w.shift_state = ns;
            continue;
        }
        uint32_t cp =
            n == 1 && !(cs->kind == cs_kind::shift && w.shift_state && p[0] >= cs->dbcs_min)
                ? cs->to_u[p[0]]
                : char_code_point(cs, p, n, w.shift_state);
        if (first && (cp == '-' || cp == '+')) {
            negative = cp == '-';
        } else {
            int32_t d = -1;
            if (cp >= '0' && cp <= '9')
                d = int32_t(cp - '0');
            else if (cp != no_code_point)
                d = digit_value(cp);
            if (d < 0) break;
            // Saturate rather than wrap on a number that does not fit.
            if (value <= int64_t(INT32_MAX) + 1) value = value * 10 + d;
        }
        first = false;
        w.pos += n;
        w.shift_state = ns;
    }
    w.length = it->length;
    *it = w;
    if (negative) return value > int64_t(INT32_MAX) ? INT32_MIN : int32_t(-value);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}
