// kvduu_match.cpp - wildcard matching of a whole text against a pattern in
// which '*' takes any run of characters, character by character in the
// working set so that no multi-byte character is ever split.
//
// Both walks remember only the last asterisk and the text position paired
// with it; a mismatch retries that asterisk one character further on. This
// is enough because an earlier asterisk can never be needed again once a
// later one has been reached, so the work is at most text x pattern and
// nothing is allocated.
#include <cstring>

#include "kvdu_internal.h"
#include "kvdus.h"
#include "kvdus_internal.h"
#include "kvduu.h"

namespace {

// Byte walk, exact when every byte below 0x80 is a whole character and the
// texts are well formed: literals then begin on a lead byte and end after a
// complete character, so a byte match is a match of whole characters.
inline __attribute__((always_inline)) int match_bytes(const char *t, const char *p, char star) {
    while (*p && *p != star) {
        if (*t != *p) return 0;
        ++t;
        ++p;
    }
    if (!*p) return *t == 0;

    const char *star_p = p; // the character after the last asterisk
    const char *star_t = t; // where that asterisk's run ends for now
    for (;;) {
        if (*p == star) {
            while (*p == star)
                ++p;
            if (!*p) return 1; // a trailing asterisk takes the rest
            star_p = p;
            // The run cannot end where the next literal does not begin.
            star_t = std::strchr(t, *p);
            if (!star_t) return 0;
            t = star_t;
            continue;
        }
        if (!*p) {
            if (!*t) return 1;
        } else if (*t == *p) {
            ++t;
            ++p;
            continue;
        }
        if (!*star_t) return 0;
        star_t = std::strchr(star_t + 1, *star_p);
        if (!star_t) return 0;
        t = star_t;
        p = star_p;
    }
}

bool at_end(const nls_iter &it) {
    return it.pos >= it.length;
}

// One character on; in a shift-state set also over the switches after it,
// which are no characters: "表*" must match "表表" although a switch back
// stands between the kanji and the asterisk.
void step(nls_iter &it) {
    kvdus::char_step(it);
    kvdus::skip_switches(it);
}

// Iterator walk for every other set: the character rules decide what a
// character is and which characters are equal.
int match_chars(kvductx *ctx, const char *text, const char *pattern, uint32_t star) {
    nls_iter t{}, p{};
    kvdus::open_text(ctx, text, kvdusslStrlen(ctx, text), t);
    kvdus::open_text(ctx, pattern, kvdusslStrlen(ctx, pattern), p);
    kvdus::skip_switches(t);
    kvdus::skip_switches(p);

    while (!at_end(p)) {
        if (kvdus::char_equal(p, star)) break;
        if (at_end(t) || !kvdus::same_char(t, p)) return 0;
        step(t);
        step(p);
    }
    if (at_end(p)) return at_end(t) ? 1 : 0;

    nls_iter star_p = p; // at the last asterisk
    nls_iter star_t = t;
    for (;;) {
        bool retry = false;
        if (at_end(p)) {
            if (at_end(t)) return 1;
            retry = true;
        } else if (kvdus::char_equal(p, star)) {
            star_p = p;
            star_t = t;
            step(p);
            if (at_end(p)) return 1;
        } else if (t.pos > t.length) {
            return 0;
        } else if (t.pos < t.length && kvdus::same_char(t, p)) {
            step(t);
            step(p);
        } else {
            // At exactly the end the text's character is its terminator,
            // which no pattern character equals.
            retry = true;
        }
        if (retry) {
            step(star_t);
            t = star_t;
            p = star_p;
            step(p);
        }
    }
}

} // namespace

extern "C" int kvduurmExpressionMatch(kvductx *ctx, const char *text, const char *pattern) {
    if (!text || !pattern) return 0;
    ctx = kvdu::context(ctx);
    if (!ctx) return 0;
    const nls_env *env = ctx->nls_env;
    if (kvdus::ascii_fold_set(ctx)) {
        if (kvdus::single_byte_set(env)) return match_bytes(text, pattern, '*');
        const auto *ut = reinterpret_cast<const unsigned char *>(text);
        const auto *up = reinterpret_cast<const unsigned char *>(pattern);
        if (kvdus::valid_utf8(up) && kvdus::valid_utf8(ut)) return match_bytes(text, pattern, '*');
        return match_chars(ctx, text, pattern, '*');
    }
    // Elsewhere the asterisk is what the working set makes of it: 0x5C in
    // EBCDIC, 00 2A in UTF-16BE.
    char star[8];
    long slen = kvdus::encode_ascii(ctx, '*', star);
    if (slen <= 0) return match_chars(ctx, text, pattern, 0xFFFFFFFFu);
    if (kvdus::single_byte_set(env)) return match_bytes(text, pattern, star[0]);
    return match_chars(ctx, text, pattern, kvdus::packed_code(star, slen));
}
