// kvdus_token.cpp - the tokenizer, quote doubling and whole-number tests,
// character by character in the context's working character set.
#include <stdint.h>
#include <string.h>

#include "kvdu_internal.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvdus_internal.h"

using kvdus::char_step;
using kvdus::is_shift_switch;
using kvdus::open_text;
using kvdus::same_char;
using kvdus::single_byte_test;

namespace {

// The copy mode that advances both iterators.
constexpr uint32_t copy_advance = 0x40800000u;
constexpr uint32_t copy_plain = 0x40000000u;
constexpr uint32_t copy_quote = 0x40000000u | NLS_COPY_KEEP_SOURCE;

constexpr long quoted_size = 256;

void free_list(kvductx *ctx, kvdutoken *head) noexcept {
    while (head) {
        kvdutoken *next = head->next;
        if (head->token) kvdumfFree(ctx, head->token);
        kvdumfFree(ctx, head);
        head = next;
    }
}

// Length of the ISO 2022 escape sequence at p (ESC, intermediates, final
// byte), or 0 when p holds none.
long escape_length(const char *p) noexcept {
    if (p[0] != 0x1b) return 0;
    long n = 1;
    while (p[n] >= 0x20 && p[n] <= 0x2f)
        ++n;
    return (p[n] >= 0x30 && p[n] <= 0x7e) ? n + 1 : 0;
}

// Rewrites a terminated text of an escape-switched set in place so that every
// switch of state has a character behind it and none repeats the state in
// force: a token or a copy that was cut between a switch and its character
// would otherwise carry a switch to nothing (and an empty token would not be
// empty). The text never grows.
void tidy_switches(char *text, const nls_charset *cs) noexcept {
    if (!cs || !cs->shift_in_seq || escape_length(cs->shift_in_seq) == 0) return;
    const char *initial = cs->shift_in_seq;
    long ilen = static_cast<long>(strlen(initial));
    const char *in_force = initial, *pending = nullptr;
    long force_len = ilen, pending_len = 0;
    char *out = text;
    const char *p = text;
    while (*p) {
        long n = escape_length(p);
        if (n > 0) {
            pending = p;
            pending_len = n;
            p += n;
            continue;
        }
        if (pending && (pending_len != force_len ||
                        memcmp(pending, in_force, static_cast<size_t>(pending_len)) != 0)) {
            // The switch moves left only: out never passes p.
            memmove(out, pending, static_cast<size_t>(pending_len));
            in_force = out;
            force_len = pending_len;
            out += pending_len;
        }
        pending = nullptr;
        *out++ = *p++;
    }
    // A text that ended in another state ended with its switch back, which
    // was held as pending above: its room takes the initial switch.
    if ((force_len != ilen || memcmp(in_force, initial, static_cast<size_t>(ilen)) != 0) &&
        out + ilen <= p) {
        memmove(out, initial, static_cast<size_t>(ilen));
        out += ilen;
    }
    *out = 0;
}

// Ends the token in the work buffer and appends a copy of it to the list.
// False when the node cannot be allocated.
bool append_token(kvductx *ctx, nls_iter &w, long buf_size, kvdutoken **&tail,
                  int32_t &count) noexcept {
    kvdus::terminate_output(w, buf_size);
    if (w.shift_set) tidy_switches(w.base, w.cs);
    auto *node = static_cast<kvdutoken *>(kvdummMalloc(ctx, sizeof(kvdutoken)));
    if (!node) return false;
    node->token = kvdussdStrdup(ctx, w.base);
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
    ++count;
    return true;
}

// Does the number in text, whose conversion saturated to v, really fit in
// 32 bits? The text without its last digit (from last on) must convert
// exactly, and that value times ten plus the last digit must be v.
// In a shift-state set the last digit is read in the state in force there
// (last_state).
bool fits_int32(kvductx *ctx, const char *text, long last, uint8_t last_state, int32_t v) noexcept {
    if (last <= 0) return true;
    nls_iter head, tail;
    open_text(ctx, text, last, head);
    int64_t h = nls_str_to_int(&head, last, 0x104, &ctx->nls_ctx);
    if (h == INT32_MAX || h == INT32_MIN) return false;
    long len = kvdusslStrlen(ctx, text);
    open_text(ctx, text, len, tail);
    tail.pos = last;
    tail.shift_state = last_state;
    int64_t d = nls_str_to_int(&tail, len - last, 0x104, &ctx->nls_ctx);
    int64_t whole = v < 0 ? h * 10 - d : h * 10 + d;
    return whole == v;
}

} // namespace

extern "C" {

kvdutoken *kvdusistokenize(kvductx *ctx, const char *text, const char *delimiters, int32_t *count) {
    *count = 0;
    kvductx *c = kvdu::context(ctx);
    if (!c) return nullptr;
    long len = kvdusslStrlen(c, text);
    if (len == 0) return nullptr;
    long dlen = kvdusslStrlen(c, delimiters);

    nls_iter s;
    long pos = open_text(c, text, len, s);

    // Room for the whole text and every form of terminator.
    long buf_size = (len + 4) & ~3L;
    while (buf_size < len + kvdus::terminator_room(c->nls_env, kvdus::working_charset(c)))
        buf_size += 4;
    char *buf = static_cast<char *>(kvdummMalloc(c, static_cast<size_t>(buf_size)));
    if (!buf) return nullptr;
    memset(buf, 0, static_cast<size_t>(buf_size));
    nls_iter w;
    nls_iter_open(buf, len, &w, c->nls_env, &c->nls_ctx, 1);

    kvdutoken *head = nullptr;
    kvdutoken **tail = &head;
    int32_t n = 0;
    bool ok = true;
    while (ok && pos < len) {
        bool matched = false;
        if (dlen > 0) {
            nls_iter d;
            long dpos = open_text(c, delimiters, dlen, d);
            while (dpos < dlen) {
                // A switch of state in the set is no character: it never
                // ends a token.
                if (same_char(s, d) && !is_shift_switch(d)) {
                    matched = true;
                    break;
                }
                int step = char_step(d);
                dpos += step > 0 ? step : 1;
            }
        }
        if (matched) {
            ok = append_token(c, w, buf_size, tail, n);
            nls_iter_open(buf, len, &w, c->nls_env, &c->nls_ctx, 1);
            int step = char_step(s);
            pos += step > 0 ? step : 1;
        } else {
            long before = s.pos;
            nls_copy_char(&w, -1, &s, -1, copy_advance);
            // Never stall on a character the library would not step over.
            if (s.pos <= before) char_step(s);
            if (s.pos <= before) s.pos = before + 1;
            pos += s.pos - before;
        }
    }
    if (ok) ok = append_token(c, w, buf_size, tail, n);
    kvdumfFree(c, buf);
    if (!ok) {
        // A list with a node missing would silently lose text.
        free_list(c, head);
        return nullptr;
    }
    *count = n;
    return head;
}

int kvdusnIsSingleQuoted(kvductx *ctx, const char *src, char *dst) {
    if (!src || !dst) return 0;
    kvductx *c = kvdu::context(ctx);
    if (!c) return 0;
    const nls_env *env = c->nls_env;
    long len = kvdusslStrlen(c, src);

    nls_iter s, w, q;
    open_text(c, src, len, s);
    // Characters may fill the buffer only up to the room that the
    // terminator needs; in a shift-state set that room depends on the state
    // after each character and is checked there.
    const nls_charset *cs = kvdus::working_charset(c);
    long reserve = kvdus::two_byte_set(env) ? 2 : 1;
    long back_room = kvdus::terminator_room(env, cs) - 1; // the switch back
    nls_iter_open(dst, quoted_size - reserve, &w, env, &c->nls_ctx, 1);
    // The quote as the working set encodes it: 00 27 in UTF-16BE, 7D in
    // EBCDIC.
    char quote[8] = {0x27, 0, 0, 0, 0, 0, 0, 0};
    long qbytes = kvdus::encode_ascii(c, '\'', quote);
    open_text(c, quote, qbytes > 0 ? qbytes : 1, q);
    long qlen = kvdus::char_length(q);

    while (s.pos < len && !kvdus::at_terminator(env, s.base + s.pos)) {
        // A character (a doubled quote) goes in whole or not at all: a lone
        // quote would end the literal, and a switch of state without its
        // character is no text.
        nls_iter w_before = w, s_before = s;
        bool fits = true;
        if (same_char(s, q)) {
            if (w.length - w.pos < 2 * qlen) break;
            fits = nls_copy_char(&w, -1, &q, -1, copy_quote) > 0;
        }
        if (fits) fits = nls_copy_char(&w, -1, &s, -1, copy_plain) > 0;
        if (fits && w.shift_set && w.shift_state != 0 && w.pos + back_room + 1 > quoted_size)
            fits = false;
        if (!fits) {
            w = w_before;
            s = s_before;
            break;
        }
    }
    kvdus::terminate_output(w, quoted_size);
    if (w.shift_set) tidy_switches(dst, cs);
    return 0;
}

int kvdussiIsStrNum(kvductx *ctx, const char *text, int32_t *value) {
    if (!text) return KVDU_ELOWER;
    kvductx *c = kvdu::context(ctx);
    if (!c) return KVDU_ELOWER;
    const nls_env *env = c->nls_env;
    bool two_byte = kvdus::two_byte_set(env);
    nls_iter it;
    nls_iter_open(const_cast<char *>(text), -1, &it, env, &c->nls_ctx, 0);
    bool first = true;
    long last = -1; // where the last character begins
    uint8_t last_state = 0;
    while (!kvdus::at_terminator(env, it.base + it.pos)) {
        if (is_shift_switch(it)) {
            if (char_step(it) <= 0) break;
            continue;
        }
        last = it.pos;
        last_state = it.shift_state;
        bool digit;
        if (single_byte_test(it))
            digit = (it.cs->cls[kvdus::byte_at(it)] & NLS_CLS_DIGIT) != 0;
        else
            digit = nls_is_digit(&it) != 0;
        if (!digit) {
            if (two_byte) return KVDU_ELOWER;
            // The signs as the set encodes them (0x60 and 0x4E in EBCDIC).
            char minus[8], plus[8];
            if (!first || !single_byte_test(it) || kvdus::encode_ascii(c, '-', minus) != 1 ||
                kvdus::encode_ascii(c, '+', plus) != 1)
                return KVDU_ELOWER;
            char b = static_cast<char>(kvdus::byte_at(it));
            if (b != minus[0] && b != plus[0]) return KVDU_ELOWER;
        }
        if (char_step(it) <= 0) break;
        first = false;
    }
    int32_t v = kvdusicIsatoi(c, text);
    // The conversion saturates: a number outside the 32-bit range is not
    // one this operation can store.
    if ((v == INT32_MAX || v == INT32_MIN) && !fits_int32(c, text, last, last_state, v))
        return KVDU_ELOWER;
    *value = v;
    return KVDU_OK;
}

int32_t kvdusicIsatoi(kvductx *ctx, const char *text) {
    kvductx *c = kvdu::context(ctx);
    if (!c) return 0;
    // Blanks as characters of the working set: two bytes in UTF-16.
    char blank[8];
    long blen = kvdus::encode_ascii(c, ' ', blank);
    if (blen == 1) {
        while (*text == blank[0])
            ++text;
    } else if (blen > 1) {
        while (memcmp(text, blank, static_cast<size_t>(blen)) == 0)
            text += blen;
    }
    long len = kvdusslStrlen(c, text);
    nls_iter it;
    open_text(c, text, len, it);
    return nls_str_to_int(&it, len, 0x104, &c->nls_ctx);
}

} // extern "C"
