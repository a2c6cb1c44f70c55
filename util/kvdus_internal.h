// kvdus_internal.h - the character rules that every text walker of the
// utility layer shares (string operations, tokenizer, matcher): the
// single-byte test, the character length, the character step and the
// character comparison. They read the iterator and the class table directly
// and ask the NLS library only about characters longer than one byte.
#ifndef VDX_KVDUS_INTERNAL_H
#define VDX_KVDUS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "kvdu.h"
#include "nls.h"

namespace kvdus {

inline uint32_t env_flags(const nls_env *env) noexcept {
    return env ? env->flags : 0u;
}

inline bool two_byte_set(const nls_env *env) noexcept {
    return (env_flags(env) & NLS_CS_TWO_BYTE) != 0;
}

inline bool single_byte_set(const nls_env *env) noexcept {
    return (env_flags(env) & NLS_CS_SINGLE_BYTE) != 0;
}

inline bool utf8_set(const nls_env *env) noexcept {
    return env && env->charset == NLS_CS_AL32UTF8 &&
           (env->flags & (NLS_CS_TWO_BYTE | NLS_CS_SHIFT)) == 0;
}

// Sets in which a byte below 0x80 is always a whole ASCII character, so that
// a byte search for it is exact: the single-byte sets and UTF-8.
inline bool ascii_exact_set(const nls_env *env) noexcept {
    uint32_t f = env_flags(env);
    if (f & (NLS_CS_TWO_BYTE | NLS_CS_SHIFT)) return false;
    return (f & NLS_CS_SINGLE_BYTE) != 0 || utf8_set(env);
}

// The character set of the context's working environment, read straight
// from the call context's tables.
inline const nls_charset *working_charset(kvductx *ctx) noexcept {
    const nls_tables *t = ctx->nls_ctx.tables;
    const nls_env *env = ctx->nls_env;
    if (t && env && env->charset < t->count) return t->charsets[env->charset];
    return nls_env_charset(env, &ctx->nls_ctx);
}

// Sets in which ASCII case folding byte by byte is exact: those of
// ascii_exact_set whose bytes below 0x80 are ASCII (not EBCDIC).
inline bool ascii_fold_set(kvductx *ctx) noexcept {
    if (!ascii_exact_set(ctx->nls_env)) return false;
    if (utf8_set(ctx->nls_env)) return true;
    const nls_charset *cs = working_charset(ctx);
    return cs && cs->ascii_based;
}

// Encodes the ASCII character a (a blank, a quote) in the working set, as
// a character code packs it; 0 bytes when the set has no such character.
inline long encode_ascii(kvductx *ctx, char a, char (&out)[8]) noexcept {
    const nls_charset *cs = working_charset(ctx);
    if ((env_flags(ctx->nls_env) & (NLS_CS_TWO_BYTE | NLS_CS_SHIFT)) == 0 &&
        (utf8_set(ctx->nls_env) || (cs && cs->ascii_based))) {
        out[0] = a;
        out[1] = 0;
        return 1;
    }
    // The error word belongs to the caller's conversions, not to this one.
    int32_t saved = ctx->nls_ctx.error;
    char buf[16] = {};
    long n = nls_convert(buf, ctx->nls_env ? ctx->nls_env->charset : NLS_CS_AL32UTF8,
                         static_cast<long>(sizeof buf), &a, NLS_CS_AL32UTF8, 1, &ctx->nls_ctx);
    bool failed = ctx->nls_ctx.error != 0;
    ctx->nls_ctx.error = saved;
    if (failed || n <= 0 || n > 4) return 0;
    for (long i = 0; i < 8; ++i)
        out[i] = i < n ? buf[i] : '\0';
    return n;
}

inline uint32_t packed_code(const char *bytes, long n) noexcept {
    uint32_t c = 0;
    for (long i = 0; i < n && i < 4; ++i)
        c |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return c;
}

inline unsigned char byte_at(const nls_iter &it) noexcept {
    return static_cast<unsigned char>(it.base[it.pos]);
}

inline unsigned trailing_bytes(const nls_charset *cs, unsigned char b) noexcept {
    return cs->cls[b] & NLS_CLS_TRAIL_MASK;
}

// Is the character at the iterator a single-byte character?
inline bool single_byte_test(const nls_iter &it) noexcept {
    if (it.single_byte) return true;
    if (two_byte_set(it.env)) return false;
    if (it.shift_set) return it.shift_state == 0;
    return trailing_bytes(it.cs, byte_at(it)) == 0;
}

// Byte length of the character at the iterator, as a searched-for needle.
inline long char_length(const nls_iter &it) noexcept {
    if (it.single_byte) return 1;
    if (it.shift_set) return it.shift_state == 0 ? 1 : it.cs->max_width;
    return 1 + static_cast<long>(trailing_bytes(it.cs, byte_at(it)));
}

// Advances by one character and reports its byte length; past the end it
// moves one byte and reports 0. A byte whose class announces no trailing
// bytes is a whole character outside shift and two-byte sets, so the library
// is asked only about longer characters.
inline int char_step(nls_iter &it) noexcept {
    if (it.pos >= it.length) {
        it.pos += 1;
        return 0;
    }
    uint32_t f = env_flags(it.env);
    if ((f & NLS_CS_ONE_BYTE_STEP) || it.single_byte ||
        ((f & (NLS_CS_TWO_BYTE | NLS_CS_SHIFT)) == 0 && !it.shift_set &&
         trailing_bytes(it.cs, byte_at(it)) == 0)) {
        it.pos += 1;
        return 1;
    }
    return nls_iter_next(&it);
}

// Is the character at a shift-state set's iterator a switch of state (the
// escape or shift byte that the set uses) rather than a character?
inline bool is_shift_switch(const nls_iter &it) noexcept {
    if (!it.shift_set || !it.cs || it.pos >= it.length) return false;
    unsigned char b = byte_at(it);
    return b == it.cs->shift_in || b == it.cs->shift_out;
}

// Steps over switches of state, so that the iterator stands on a character
// (or the end): two texts that say the same thing may switch at different
// places.
inline void skip_switches(nls_iter &it) noexcept {
    while (is_shift_switch(it))
        if (char_step(it) <= 0) break;
}

// Does the character at the iterator equal the character code c?
inline bool char_equal(const nls_iter &it, uint32_t c) noexcept {
    if (single_byte_test(it)) return byte_at(it) == (c & 0xffu);
    return nls_iter_is_char(&it, c) != 0;
}

// Delimiter comparison: is the character at s the character at d?
inline bool same_char(const nls_iter &s, const nls_iter &d) noexcept {
    if (single_byte_test(s)) return single_byte_test(d) && byte_at(s) == byte_at(d);
    return nls_iter_equal(&s, &d) != 0;
}

// Opens an iterator over text in the context's working environment.
inline long open_text(kvductx *ctx, const char *text, long len, nls_iter &it) noexcept {
    return nls_iter_string(text, len, &it, ctx->nls_env, &ctx->nls_ctx);
}

// Length in bytes of a text in the context's working set, up to its
// terminator: two zero bytes in a two-byte set, one in any other.
inline long text_length(kvductx *ctx, const char *s) noexcept {
    if (two_byte_set(ctx->nls_env))
        return static_cast<long>(nls_strlen(s, ctx->nls_env, &ctx->nls_ctx));
    return static_cast<long>(strlen(s));
}

// Texts that name ASCII things (language settings) may come as ASCII even in
// a two-byte set: a first unit without a zero byte cannot be an ASCII
// character written in two bytes, and such a text must be measured by its
// one zero byte, not in units past it.
inline bool ascii_in_two_byte_set(const char *s) noexcept {
    return s[0] != 0 && s[1] != 0;
}

// Is the text at p the terminator of the working set (two zero bytes in a
// two-byte set)?
inline bool at_terminator(const nls_env *env, const char *p) noexcept {
    if (two_byte_set(env)) return p[0] == 0 && p[1] == 0;
    return p[0] == 0;
}

// Bytes that the longest terminator of the working set takes.
inline long terminator_room(const nls_env *env, const nls_charset *cs) noexcept {
    uint32_t f = env_flags(env);
    if ((f & NLS_CS_SHIFT) && cs && cs->shift_in_seq && *cs->shift_in_seq)
        return static_cast<long>(strlen(cs->shift_in_seq)) + 1;
    return (f & (NLS_CS_TWO_BYTE | NLS_CS_SHIFT)) ? 2 : 1;
}

// Writes the terminator after an output iterator's last character without
// passing limit bytes of its buffer: the shift-in byte first when the
// iterator was left in the multi-byte state, two zero bytes in a two-byte
// set, else one. Returns the bytes written.
inline long terminate_output(nls_iter &w, long limit) noexcept {
    long room = limit - w.pos;
    char *p = w.base + w.pos;
    if (w.shift_set && w.shift_state != 0 && w.cs) {
        // The whole switch back: in ISO-2022 the shift-in byte alone would
        // be a lone ESC.
        const char *seq = w.cs->shift_in_seq;
        long n = seq && *seq ? static_cast<long>(strlen(seq)) : 1;
        if (room < n + 1) return 0;
        if (seq && *seq)
            memcpy(p, seq, static_cast<size_t>(n));
        else
            p[0] = static_cast<char>(w.cs->shift_in);
        p[n] = 0;
        return n + 1;
    }
    if (two_byte_set(w.env)) {
        if (room < 2) return 0;
        p[0] = 0;
        p[1] = 0;
        return 2;
    }
    if (room < 1) return 0;
    p[0] = 0;
    return 1;
}

// Strict UTF-8 (no overlongs, surrogates or values above U+10FFFF), so that
// a byte match of such a needle in UTF-8 text can only begin and end on
// character boundaries, whatever the text's own faults.
inline bool valid_utf8(const unsigned char *s) noexcept {
    while (*s) {
        unsigned char b = *s;
        if (b < 0x80) {
            ++s;
            continue;
        }
        int n;
        unsigned char lo = 0x80, hi = 0xbf;
        if (b >= 0xc2 && b <= 0xdf) {
            n = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            n = 2;
            if (b == 0xe0) lo = 0xa0;
            if (b == 0xed) hi = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            n = 3;
            if (b == 0xf0) lo = 0x90;
            if (b == 0xf4) hi = 0x8f;
        } else {
            return false;
        }
        if (s[1] < lo || s[1] > hi) return false;
        for (int i = 2; i <= n; ++i)
            if (s[i] < 0x80 || s[i] > 0xbf) return false;
        s += n + 1;
    }
    return true;
}

// kvdus_scan.cpp.
// Case-blind comparison of a and b (n bytes, -1 unlimited) as far as both are
// ASCII. Returns true with the sign in result when ASCII decided it;
// otherwise false with a and b at the first non-ASCII byte (a character
// boundary of both) and n reduced by the bytes consumed.
bool ascii_casecmp(const unsigned char *&a, const unsigned char *&b, long &n, int &result) noexcept;
// Bytes from the start of a and b that are identical with no terminator.
long skip_identical(const unsigned char *a, const unsigned char *b) noexcept;

} // namespace kvdus

#endif
