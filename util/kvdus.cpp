// kvdus.cpp - string operations in the context's working character set.
// Copies, appends, comparisons and case conversion go to the NLS library;
// searches, steps and class tests walk the text with its iterators and
// decide single-byte characters themselves. In UTF-8 and single-byte sets a
// search for an ASCII character (or a well-formed needle) is a plain byte
// search: such matches can only lie on character boundaries.
#include "kvdus.h"

#include <string.h>

#include "kvdu_internal.h"
#include "kvdum.h"
#include "kvdus_internal.h"

using kvdus::ascii_casecmp;
using kvdus::char_equal;
using kvdus::char_length;
using kvdus::char_step;
using kvdus::open_text;
using kvdus::single_byte_test;
using kvdus::text_length;

namespace {

int sign_of(int v) noexcept {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Comparison rule for null texts: two nulls are equal, one null is unequal.
bool null_compare(const char *a, const char *b, int &result) noexcept {
    if (a && b) return false;
    result = (a || b) ? 1 : 0;
    return true;
}

// Length of s up to its terminator, looking at no more than n bytes, so that
// a count larger than the text never makes the library read past it.
long bounded_length(kvductx *ctx, const char *s, long n) noexcept {
    if (n < 0) return -1;
    if (kvdus::two_byte_set(ctx->nls_env)) {
        long i = 0;
        while (i + 1 < n && (s[i] != 0 || s[i + 1] != 0))
            i += 2;
        return i < n ? i : n;
    }
    const void *z = memchr(s, 0, static_cast<size_t>(n));
    return z ? static_cast<const char *>(z) - s : n;
}

// The first occurrence in s (ls bytes, -1 up to the terminator) of the
// character whose encoded bytes begin at needle, of which avail bytes may be
// read; -1 when there is none.
long search_char(kvductx *ctx, const char *s, long ls, const char *needle, long avail) noexcept {
    nls_iter a, b;
    open_text(ctx, s, ls, a);
    open_text(ctx, needle, kvdus::single_byte_set(ctx->nls_env) ? 1 : avail, b);
    long nlen = char_length(b);
    // The lead byte announces the shortest character it begins; GB18030's
    // four-byte characters share their lead bytes with two-byte ones.
    nls_iter whole = b;
    long step = char_step(whole);
    if (step > nlen) nlen = step;
    // A character cut by the terminator is compared only as far as it goes.
    if (nlen > avail) nlen = avail;
    return nls_search(&a, ls, &b, nlen, NLS_MODE_TEXT, &ctx->nls_ctx);
}

// Answers a class test: the class table for a single-byte character, the
// library for any other.
int class_test(kvductx *ctx, const char *p, uint16_t mask, int (*lib)(const nls_iter *)) noexcept {
    kvductx *c = kvdu::context(ctx);
    if (!c) return 0;
    const nls_env *env = c->nls_env;
    uint32_t f = kvdus::env_flags(env);
    if ((f & (NLS_CS_TWO_BYTE | NLS_CS_SHIFT)) == 0) {
        const nls_charset *cs = kvdus::working_charset(c);
        unsigned char b = static_cast<unsigned char>(*p);
        if (cs && ((f & NLS_CS_SINGLE_BYTE) || kvdus::trailing_bytes(cs, b) == 0))
            return cs->cls[b] & mask;
    }
    nls_iter it;
    open_text(c, p, -1, it);
    // A switch of state names the state of the character behind it, so the
    // character there is well defined (a text begins in the initial state).
    kvdus::skip_switches(it);
    if (single_byte_test(it)) return it.cs->cls[kvdus::byte_at(it)] & mask;
    return lib(&it);
}

} // namespace

extern "C" {

int32_t kvdusslStrlen(kvductx *ctx, const char *s) {
    if (!s) return 0;
    kvductx *c = kvdu::context(ctx);
    return static_cast<int32_t>(c ? text_length(c, s) : static_cast<long>(strlen(s)));
}

int kvdusspStrcpy(kvductx *ctx, char *dst, const char *src) {
    if (!dst || !src) return KVDU_EBADARG;
    kvductx *c = kvdu::context(ctx);
    if (!c) return KVDU_EBADARG;
    nls_strcpy(dst, src, c->nls_env, &c->nls_ctx);
    return KVDU_OK;
}

int kvdussnStrncpy(kvductx *ctx, char *dst, const char *src, int32_t n) {
    if (!dst || !src) return KVDU_EBADARG;
    kvductx *c = kvdu::context(ctx);
    if (!c) return KVDU_EBADARG;
    nls_copy(dst, -1, src, bounded_length(c, src, n), NLS_MODE_TEXT, c->nls_env, &c->nls_ctx);
    return KVDU_OK;
}

char *kvdussdStrdup(kvductx *ctx, const char *s) {
    if (!s) return nullptr;
    kvductx *c = kvdu::context(ctx);
    if (!c) return nullptr;
    size_t size =
        static_cast<size_t>(text_length(c, s)) + (kvdus::two_byte_set(c->nls_env) ? 2 : 1);
    char *dst = static_cast<char *>(kvdummMalloc(c, size));
    if (!dst) return nullptr;
    nls_strcpy(dst, s, c->nls_env, &c->nls_ctx);
    return dst;
}

char *kvdussiStrcasedup(kvductx *ctx, const char *s) {
    if (!s) return nullptr;
    kvductx *c = kvdu::context(ctx);
    if (!c) return nullptr;
    size_t len = static_cast<size_t>(text_length(c, s));
    size_t size = (len + 4) & ~static_cast<size_t>(3);
    // Folding can lengthen a text (Ⱥ to ⱥ): the block grows to hold all of
    // it, so that the copy agrees with the case-blind comparison. ASCII in
    // an ASCII-based set folds in place and needs no measuring.
    const size_t term = kvdus::two_byte_set(c->nls_env) ? 2 : 1;
    bool plain = kvdus::ascii_fold_set(c);
    for (size_t i = 0; plain && i < len; ++i)
        plain = static_cast<unsigned char>(s[i]) < 0x80;
    if (!plain) {
        long folded = nls_case_convert(nullptr, -1, s, -1, NLS_MODE_TEXT | NLS_MODE_IGNORE_CASE,
                                       c->nls_env, &c->nls_ctx);
        size_t need = static_cast<size_t>(folded > 0 ? folded : 0) + term;
        if (need > size) size = (need + 3) & ~static_cast<size_t>(3);
    }
    char *dst = static_cast<char *>(kvdummMalloc(c, size));
    if (!dst) return nullptr;
    nls_case_convert(dst, static_cast<long>(size), s, -1, NLS_MODE_TEXT | NLS_MODE_IGNORE_CASE,
                     c->nls_env, &c->nls_ctx);
    return dst;
}

int kvdusscStrcat(kvductx *ctx, char *dst, const char *src) {
    if (!dst || !src) return KVDU_EBADARG;
    kvductx *c = kvdu::context(ctx);
    if (!c) return KVDU_EBADARG;
    nls_strcat(dst, src, c->nls_env, &c->nls_ctx);
    return KVDU_OK;
}

int kvdusscStrncat(kvductx *ctx, char *dst, const char *src, int32_t n) {
    if (!dst || !src) return KVDU_EBADARG;
    kvductx *c = kvdu::context(ctx);
    if (!c) return KVDU_EBADARG;
    nls_cat(dst, -1, src, bounded_length(c, src, n), NLS_MODE_TEXT, c->nls_env, &c->nls_ctx);
    return KVDU_OK;
}

int kvduscmStrcmp(kvductx *ctx, const char *a, const char *b) {
    int r;
    if (null_compare(a, b, r)) return r;
    kvductx *c = kvdu::context(ctx);
    if (!c) return sign_of(strcmp(a, b));
    return sign_of(nls_compare(a, -1, b, -1, NLS_MODE_TEXT, c->nls_env, &c->nls_ctx));
}

int kvduscmStrncmp(kvductx *ctx, const char *a, const char *b, int32_t n) {
    int r;
    if (null_compare(a, b, r)) return r;
    kvductx *c = kvdu::context(ctx);
    if (!c) return sign_of(strncmp(a, b, n < 0 ? 0 : static_cast<size_t>(n)));
    return sign_of(nls_compare(a, bounded_length(c, a, n), b, bounded_length(c, b, n),
                               NLS_MODE_TEXT, c->nls_env, &c->nls_ctx));
}

int kvdusicStrcasecmp(kvductx *ctx, const char *a, const char *b) {
    int r;
    if (null_compare(a, b, r)) return r;
    kvductx *c = kvdu::context(ctx);
    if (!c) return 1;
    if (kvdus::ascii_fold_set(c)) {
        auto pa = reinterpret_cast<const unsigned char *>(a);
        auto pb = reinterpret_cast<const unsigned char *>(b);
        long n = -1;
        const bool utf8 = kvdus::utf8_set(c->nls_env);
        for (;;) {
            if (ascii_casecmp(pa, pb, n, r)) return r;
            if (!utf8) break;
            // Characters fold one by one, so an identical run of whole UTF-8
            // characters cannot change the result: skip it, ending at the
            // start of the character in which the texts part.
            long same = kvdus::skip_identical(pa, pb);
            while (same > 0 && ((pa[same] & 0xC0u) == 0x80u || (pb[same] & 0xC0u) == 0x80u))
                --same;
            if (same == 0) break;
            pa += same;
            pb += same;
        }
        a = reinterpret_cast<const char *>(pa);
        b = reinterpret_cast<const char *>(pb);
    }
    return sign_of(
        nls_compare(a, -1, b, -1, NLS_MODE_TEXT | NLS_MODE_IGNORE_CASE, c->nls_env, &c->nls_ctx));
}

int kvdusicStrncasecmp(kvductx *ctx, const char *a, const char *b, int32_t n) {
    int r;
    if (null_compare(a, b, r)) return r;
    kvductx *c = kvdu::context(ctx);
    if (!c) return 1;
    long left = n;
    if (n >= 0 && kvdus::ascii_fold_set(c)) {
        auto pa = reinterpret_cast<const unsigned char *>(a);
        auto pb = reinterpret_cast<const unsigned char *>(b);
        if (ascii_casecmp(pa, pb, left, r)) return r;
        a = reinterpret_cast<const char *>(pa);
        b = reinterpret_cast<const char *>(pb);
    }
    return sign_of(nls_compare(a, left, b, left, NLS_MODE_LIMITED | NLS_MODE_IGNORE_CASE,
                               c->nls_env, &c->nls_ctx));
}

char *kvdusstStrChr(kvductx *ctx, const char *s, int32_t ch) {
    if (!s) return nullptr;
    kvductx *c = kvdu::context(ctx);
    if (!c) return nullptr;
    uint32_t code = static_cast<uint32_t>(ch);
    unsigned char first = static_cast<unsigned char>(code & 0xffu);
    if (kvdus::ascii_exact_set(c->nls_env) &&
        (first < 0x80 || kvdus::single_byte_set(c->nls_env))) {
        // The terminator is not part of the text.
        return first ? const_cast<char *>(strchr(s, first)) : nullptr;
    }
    long len = text_length(c, s);
    if (len == 0) len = -1;
    char needle[8] = {static_cast<char>(first), static_cast<char>((code >> 8) & 0xffu)};
    long off = search_char(c, s, len, needle, 2);
    return off >= 0 ? const_cast<char *>(s) + off : nullptr;
}

char *kvdusstStrrChr(kvductx *ctx, const char *s, int32_t ch) {
    if (!s) return nullptr;
    kvductx *c = kvdu::context(ctx);
    if (!c) return nullptr;
    uint32_t code = static_cast<uint32_t>(ch);
    unsigned char first = static_cast<unsigned char>(code & 0xffu);
    if (kvdus::ascii_exact_set(c->nls_env) && (first < 0x80 || kvdus::single_byte_set(c->nls_env)))
        return first ? const_cast<char *>(strrchr(s, first)) : nullptr;
    long len = text_length(c, s);
    nls_iter it;
    long pos = open_text(c, s, len, it);
    if (pos >= len) return nullptr;
    long last = -1;
    do {
        if (char_equal(it, code)) last = pos;
        pos += char_step(it);
    } while (pos < len);
    return last >= 0 ? const_cast<char *>(s) + last : nullptr;
}

char *kvdusstStrStr(kvductx *ctx, const char *s, const char *t) {
    if (!s) return nullptr;
    kvductx *c = kvdu::context(ctx);
    if (!c) return nullptr;
    const nls_env *env = c->nls_env;
    if (kvdus::single_byte_set(env) && kvdus::ascii_exact_set(env))
        return const_cast<char *>(strstr(s, t));
    if (kvdus::utf8_set(env) && kvdus::valid_utf8(reinterpret_cast<const unsigned char *>(t)))
        return const_cast<char *>(strstr(s, t));
    long ls = text_length(c, s), lt = text_length(c, t);
    if (ls == 0) ls = -1;
    if (lt == 0) lt = -1;
    nls_iter a, b;
    open_text(c, s, ls, a);
    open_text(c, t, lt, b);
    long off = nls_search(&a, ls, &b, lt, NLS_MODE_TEXT, &c->nls_ctx);
    return off >= 0 ? const_cast<char *>(s) + off : nullptr;
}

char *kvdusstStrpBrk(kvductx *ctx, const char *s, const char *set) {
    if (!s || !set) return nullptr;
    kvductx *c = kvdu::context(ctx);
    if (!c) return nullptr;
    long lset = text_length(c, set);
    if (lset <= 0) return nullptr;
    const nls_env *env = c->nls_env;
    bool bytewise = kvdus::ascii_exact_set(env);
    if (bytewise && !kvdus::single_byte_set(env)) {
        for (long i = 0; i < lset; ++i)
            if (static_cast<unsigned char>(set[i]) >= 0x80) bytewise = false;
    }
    if (bytewise) return const_cast<char *>(strpbrk(s, set));
    long ls = text_length(c, s);
    if (ls == 0) ls = -1;
    long best = -1;
    nls_iter it;
    long pos = open_text(c, set, lset, it);
    while (pos < lset) {
        // The whole character, which may be longer than the two bytes
        // that a character code carries.
        long f = search_char(c, s, ls, set + pos, lset - pos);
        if (f >= 0 && (best < 0 || f < best)) best = f;
        int step = char_step(it);
        pos += step > 0 ? step : 1;
    }
    return best >= 0 ? const_cast<char *>(s) + best : nullptr;
}

char *kvdusstStrTrim(kvductx *ctx, char *s) {
    kvductx *c = kvdu::context(ctx);
    // Leading white space is skipped a whole character at a time, so that the
    // result never begins inside a multi-byte space.
    while (kvdusibIsSpace(c, s) > 0) {
        int32_t step = kvdusicIsIncPtr(c, s, 1);
        s += step > 0 ? step : 1;
    }
    // The blank as the working set encodes it (not 0x20 in EBCDIC, two bytes
    // in UTF-16), replaced by the set's whole terminator.
    char blank[8];
    long blen = c ? kvdus::encode_ascii(c, ' ', blank) : 1;
    if (!c) blank[0] = ' ';
    char *p = blen > 0 ? kvdusstStrChr(c, s, static_cast<int32_t>(kvdus::packed_code(blank, blen)))
                       : nullptr;
    if (p) {
        p[0] = 0;
        if (kvdus::two_byte_set(c->nls_env)) p[1] = 0;
    }
    return s;
}

int kvdusibIsDigit(kvductx *ctx, const char *p) {
    return class_test(ctx, p, NLS_CLS_DIGIT, nls_is_digit);
}

int kvdusibIsAlpha(kvductx *ctx, const char *p) {
    return class_test(ctx, p, NLS_CLS_ALPHA, nls_is_alpha);
}

int kvdusibIsGraph(kvductx *ctx, const char *p) {
    return class_test(ctx, p, NLS_CLS_ALPHA | NLS_CLS_DIGIT | NLS_CLS_PUNCT, nls_is_graph);
}

int kvdusibIsPunct(kvductx *ctx, const char *p) {
    return class_test(ctx, p, NLS_CLS_PUNCT, nls_is_punct);
}

int kvdusibIsSpace(kvductx *ctx, const char *p) {
    return class_test(ctx, p, NLS_CLS_SPACE, nls_is_space);
}

int kvdusicIsEqual(kvductx *ctx, const char *p, int32_t ch) {
    kvductx *c = kvdu::context(ctx);
    if (!c) return 0;
    uint32_t code = static_cast<uint32_t>(ch);
    // The whole character, up to the longest the set has, but never past
    // the text's terminator.
    long len = 1;
    if (!kvdus::single_byte_set(c->nls_env)) {
        const nls_charset *cs = kvdus::working_charset(c);
        len = bounded_length(c, p, cs && cs->max_width > 2 ? cs->max_width : 2);
        if (len <= 0) len = 1;
    }
    nls_iter it;
    open_text(c, p, len, it);
    return char_equal(it, code) ? 1 : 0;
}

int32_t kvdusicIsIncPtr(kvductx *ctx, const char *p, int32_t n) {
    if (n <= 0) return 0;
    kvductx *c = kvdu::context(ctx);
    if (!c) return 0;
    nls_iter it;
    long total = open_text(c, p, -1, it);
    for (int32_t i = 0; i < n; ++i)
        total += char_step(it);
    return static_cast<int32_t>(total);
}

int32_t kvdusicIsDecPtr(kvductx *ctx, const char *p, int32_t n) {
    if (n <= 0) return 0;
    kvductx *c = kvdu::context(ctx);
    if (!c) return 0;
    const nls_env *env = c->nls_env;
    if (kvdus::env_flags(env) & NLS_CS_ONE_BYTE_STEP) return n;
    const nls_charset *cs = kvdus::working_charset(c);
    long width = cs && cs->max_width > 0 ? cs->max_width : 1;
    const bool utf8 = kvdus::utf8_set(env);
    const bool two_byte = kvdus::two_byte_set(env);
    const bool shift = (kvdus::env_flags(env) & NLS_CS_SHIFT) != 0;
    long back = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char *cur = p - back;
        long found = 0;
        for (long k = two_byte ? 2 : 1; k <= width; ++k) {
            if (utf8) {
                // A continuation byte never begins a character, so the
                // search passes over it (the character it belongs to exists,
                // so its lead byte lies within the text) and stops at the
                // first byte that can.
                unsigned char b = static_cast<unsigned char>(cur[-k]);
                if ((b & 0xc0u) == 0x80u && k < width) continue;
                nls_iter it;
                open_text(c, cur - k, -1, it);
                if (char_step(it) == k) found = k;
                break;
            }
            nls_iter it;
            open_text(c, cur - k, k, it);
            if (shift) {
                // The state at cur - k is unknown without the text's start:
                // read as the single-byte state, as ordinary text is.
                if (char_step(it) == k) {
                    found = k;
                    break;
                }
                continue;
            }
            // The shortest whole character that ends at cur. A longer one is
            // looked for only when the bytes just before cur are no character
            // by themselves (a trailing byte), so for valid text the search
            // never reads before the character it steps over.
            if (nls_iter_valid(&it) && char_step(it) == k) {
                found = k;
                break;
            }
        }
        // A byte (a unit in a two-byte set) that ends no character is a
        // character of its own.
        back += found > 0 ? found : (two_byte ? 2 : 1);
    }
    return static_cast<int32_t>(back);
}

int kvdusmIsMultibyte(kvductx *ctx, const char *s) {
    if (!s) return 0;
    kvductx *c = kvdu::context(ctx);
    if (!c) return 0;
    const nls_env *env = c->nls_env;
    uint32_t f = kvdus::env_flags(env);
    if (f & NLS_CS_ONE_BYTE_STEP) return 0;
    long len = text_length(c, s);
    nls_iter it;
    open_text(c, s, len, it);
    while (!kvdus::at_terminator(env, it.base + it.pos)) {
        if (it.pos >= it.length) {
            it.pos += 1;
            continue;
        }
        if (char_step(it) > 1) return 1;
    }
    return 0;
}

} // extern "C"
