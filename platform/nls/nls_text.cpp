/* nls_text.cpp - copying, appending, comparing and case-folding texts of a
 * language environment's character set. Lengths stop at the terminator even
 * when a caller gives a larger one, so that no text is read past its end. */
#include "nls_internal.h"

#include <cstdint>
#include <cstring>

using namespace nls;

namespace {

/* Length of the character at p with avail bytes of text left, or 0 when
 * the bytes that its lead announces are not all there (a cut character). */
int whole_char(const charset *cs, const uint8_t *p, size_t avail, uint8_t *state) {
    if (cs->kind == cs_kind::utf8 && p[0] >= 0x80) {
        size_t want = 1 + (cs->pub.cls[p[0]] & NLS_CLS_TRAIL_MASK);
        if (want > avail) return 0;
    }
    if (cs->kind == cs_kind::utf16 && avail < 2) return 0;
    return char_len(cs, p, avail, *state, state);
}

/* Copies whole characters of src (avail bytes) into dst with room for cap
 * bytes (-1: no limit); returns the bytes copied. When the text goes on
 * behind avail, a character that avail cuts is left out; at the text's end
 * the same bytes are invalid and copied one by one. */
size_t copy_chars(const charset *cs, char *dst, long cap, const char *src, size_t avail,
                  bool text_ends) {
    if (cs->kind == cs_kind::single) {
        size_t n = cap >= 0 && size_t(cap) < avail ? size_t(cap) : avail;
        std::memmove(dst, src, n);
        return n;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(src);
    size_t i = 0;
    uint8_t state = 0;
    while (i < avail) {
        int n = p[i] < 0x80 && cs->kind == cs_kind::utf8 ? 1
                : text_ends ? char_len(cs, p + i, avail - i, state, &state)
                            : whole_char(cs, p + i, avail - i, &state);
        if (n == 0 || (cap >= 0 && i + size_t(n) > size_t(cap))) break;
        i += size_t(n);
    }
    std::memmove(dst, src, i);
    return i;
}

void terminate(const charset *cs, char *at) {
    at[0] = 0;
    if (cs->kind == cs_kind::utf16) at[1] = 0;
}

size_t measured(const charset *cs, const char *s, long len) {
    return len < 0 ? text_len(cs, s) : text_len_max(cs, s, size_t(len));
}

int sign(long v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

/* A value to order a character by: its folded code point, or for a byte
 * that is no character, a value above every code point. */
uint32_t fold_key(const charset *cs, const uint8_t *p, int len, uint8_t state) {
    uint32_t cp = char_code_point(cs, p, len, state);
    if (cp == no_code_point) {
        uint32_t v = 0x110000;
        for (int i = 0; i < len && i < 3; ++i)
            v = (v << 8) | p[i];
        return v;
    }
    return fold_case(cp);
}

int compare_folded(const charset *cs, const uint8_t *a, size_t la, const uint8_t *b, size_t lb) {
    size_t i = 0, j = 0;
    if (cs->kind == cs_kind::single) {
        size_t n = la < lb ? la : lb;
        for (; i < n; ++i)
            if (cs->fold[a[i]] != cs->fold[b[i]]) return cs->fold[a[i]] < cs->fold[b[i]] ? -1 : 1;
        return sign(long(la) - long(lb));
    }
    // ASCII decides most comparisons without ICU.
    if (cs->kind == cs_kind::utf8) {
        while (i < la && i < lb && a[i] < 0x80 && b[i] < 0x80) {
            uint8_t x = cs->fold[a[i]], y = cs->fold[b[i]];
            if (x != y) return x < y ? -1 : 1;
            ++i;
        }
        j = i;
    }
    uint8_t sa = 0, sb = 0;
    while (i < la && j < lb) {
        uint8_t na, nb;
        int ka = char_len(cs, a + i, la - i, sa, &na);
        int kb = char_len(cs, b + j, lb - j, sb, &nb);
        uint32_t x = fold_key(cs, a + i, ka, sa), y = fold_key(cs, b + j, kb, sb);
        if (x != y) return x < y ? -1 : 1;
        i += size_t(ka);
        j += size_t(kb);
        sa = na;
        sb = nb;
    }
    return i < la ? 1 : j < lb ? -1 : 0;
}

/* Encodes cp as one character of the set, in the multi-byte state for a
 * set with shift states; returns its byte length, 0 when the set has no
 * such character. */
int encode_char(const charset *cs, uint32_t cp, uint8_t *out) {
    if (cs->kind == cs_kind::utf8) return utf8_encode(cp, out);
    if (cs->kind == cs_kind::utf16) {
        uint16_t u[2];
        int n = utf16_encode(cp, u);
        for (int k = 0; k < n; ++k) {
            out[2 * k] = uint8_t(cs->big_endian ? u[k] >> 8 : u[k]);
            out[2 * k + 1] = uint8_t(cs->big_endian ? u[k] : u[k] >> 8);
        }
        return 2 * n;
    }
    char buf[16];
    int got = encode_one(cs, cp, reinterpret_cast<uint8_t *>(buf), sizeof buf);
    if (got <= 0) return 0;
    size_t len = size_t(got);
    if (cs->kind != cs_kind::shift) {
        if (len == 0 || len > cs->pub.max_width) return 0;
        std::memcpy(out, buf, len);
        return int(len);
    }
    // The converter wraps a two-byte character in the switches in and out;
    // only the character itself is wanted.
    const char *hit = nullptr;
    size_t elen = std::strlen(cs->enter);
    for (size_t i = 0; i + elen + 2 <= len && !hit; ++i)
        if (std::memcmp(buf + i, cs->enter, elen) == 0) hit = buf + i + elen;
    if (!hit) return 0;
    size_t rest = len - size_t(hit + 2 - buf);
    if (rest != 0 && (rest != std::strlen(cs->leave) || std::memcmp(hit + 2, cs->leave, rest) != 0))
        return 0;
    std::memcpy(out, hit, 2);
    return 2;
}

} // namespace

extern "C" size_t nls_strlen(const char *s, const nls_env *env, nls_ctx *) {
    return s ? text_len(env_charset(env), s) : 0;
}

extern "C" char *nls_strcpy(char *dst, const char *src, const nls_env *env, nls_ctx *) {
    if (!dst || !src) return dst;
    const charset *cs = env_charset(env);
    std::memmove(dst, src, text_len(cs, src) + size_t(terminator_len(cs)));
    return dst;
}

extern "C" char *nls_strcat(char *dst, const char *src, const nls_env *env, nls_ctx *) {
    if (!dst || !src) return dst;
    const charset *cs = env_charset(env);
    std::memmove(dst + text_len(cs, dst), src, text_len(cs, src) + size_t(terminator_len(cs)));
    return dst;
}

extern "C" long nls_copy(char *dst, long dstlen, const char *src, long srclen, uint32_t,
                         const nls_env *env, nls_ctx *) {
    if (!dst || !src) return 0;
    const charset *cs = env_charset(env);
    size_t avail = measured(cs, src, srclen);
    bool text_ends = srclen < 0 || avail < size_t(srclen);
    size_t n = copy_chars(cs, dst, dstlen, src, avail, text_ends);
    // A copy that reached the source's terminator ends with one; one cut at
    // srclen does not, the caller terminates it.
    bool at_end = n == avail && text_ends;
    if (at_end && (dstlen < 0 || long(n) + terminator_len(cs) <= dstlen)) terminate(cs, dst + n);
    return long(n);
}

extern "C" long nls_cat(char *dst, long dstlen, const char *src, long srclen, uint32_t,
                        const nls_env *env, nls_ctx *) {
    if (!dst || !src) return 0;
    const charset *cs = env_charset(env);
    size_t have = dstlen < 0 ? text_len(cs, dst) : text_len_max(cs, dst, size_t(dstlen));
    long cap = -1;
    if (dstlen >= 0) {
        cap = dstlen - long(have) - terminator_len(cs);
        if (cap < 0) return 0;
    }
    size_t avail = measured(cs, src, srclen);
    size_t n = copy_chars(cs, dst + have, cap, src, avail, srclen < 0 || avail < size_t(srclen));
    terminate(cs, dst + have + n);
    return long(n);
}

extern "C" int nls_compare(const char *a, long alen, const char *b, long blen, uint32_t mode,
                           const nls_env *env, nls_ctx *) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    const charset *cs = env_charset(env);
    size_t la = measured(cs, a, alen), lb = measured(cs, b, blen);
    if (mode & NLS_MODE_IGNORE_CASE)
        return compare_folded(cs, reinterpret_cast<const uint8_t *>(a), la,
                              reinterpret_cast<const uint8_t *>(b), lb);
    int r = std::memcmp(a, b, la < lb ? la : lb);
    if (r) return r < 0 ? -1 : 1;
    return sign(long(la) - long(lb));
}

extern "C" long nls_case_convert(char *dst, long dstlen, const char *src, long srclen, uint32_t,
                                 const nls_env *env, nls_ctx *) {
    if (!src) return 0;
    const charset *cs = env_charset(env);
    const int term = terminator_len(cs);
    // Without a destination the folded length is measured, nothing written.
    const bool measure = dst == nullptr;
    if (!measure && dstlen >= 0 && dstlen < term) return 0;
    size_t avail = measured(cs, src, srclen);
    size_t cap = measure || dstlen < 0 ? SIZE_MAX : size_t(dstlen - term);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(src);
    uint8_t *out = reinterpret_cast<uint8_t *>(dst);
    size_t i = 0, o = 0;
    uint8_t state = 0;
    while (i < avail) {
        uint8_t ns = state;
        int n = (cs->kind == cs_kind::utf8 && p[i] < 0x80)
                    ? 1
                    : char_len(cs, p + i, avail - i, state, &ns);
        uint8_t ch[16];
        int m = n;
        std::memcpy(ch, p + i, size_t(n));
        if (n == 1 && !(cs->kind == cs_kind::shift && state && ch[0] >= cs->dbcs_min)) {
            ch[0] = cs->fold[ch[0]];
        } else if (cs->kind != cs_kind::shift || (state && n == 2 && ch[0] != 0x1B)) {
            // Folded as the case-blind comparison folds, so that the two
            // agree; a form the set cannot encode leaves the character.
            uint32_t cp = char_code_point(cs, p + i, n, state);
            if (cp != no_code_point && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                uint32_t f = fold_case(cp);
                uint8_t enc[16];
                int k = f != cp ? encode_char(cs, f, enc) : 0;
                if (k > 0) {
                    std::memcpy(ch, enc, size_t(k));
                    m = k;
                }
            }
        }
        if (o + size_t(m) > cap) break;
        if (!measure) std::memmove(out + o, ch, size_t(m));
        o += size_t(m);
        i += size_t(n);
        state = ns;
    }
    if (!measure) {
        out[o] = 0;
        if (term == 2) out[o + 1] = 0;
    }
    return long(o);
}
