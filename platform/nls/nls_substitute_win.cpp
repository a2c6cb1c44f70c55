/* nls_substitute_win.cpp - the Windows back end of the conversion that never
 * gives up on a character. It goes character by character as the ICU back
 * end's converters do: a byte sequence that is no character of the source
 * set becomes U+FFFD (U+001A for a lone byte where ICU writes that), a character that the
 * destination set cannot hold becomes that set's substitution bytes (ICU's, from the generated
 * table, its one-byte substitute where ICU writes that), and each counts once; a character cut off
 * at the end of a piece waits for the next. A bad sequence in a double-byte set spans the bytes
 * ICU's tables give it, and a default-ignorable character the destination lacks is left out, as ICU
 * does. */
#include "nls_internal.h"
#include "nls_tables_read.h"

#include <cstring>
#include <string>

using namespace nls;
namespace gen = nls::gen;

namespace {

constexpr uint32_t replacement = 0xFFFD;

long fail(nls_ctx *ctx, int code) {
    if (ctx) ctx->error = code;
    return code;
}

/* How many bytes at p (avail of them) form the start of a valid UTF-8
 * sequence that the bytes after them could complete; 0 when p[0] begins
 * none, or the whole sequence is there. */
size_t utf8_prefix(const uint8_t *p, size_t avail) {
    const uint8_t b = p[0];
    size_t want = b >= 0xC2 && b <= 0xDF   ? 2
                  : b >= 0xE0 && b <= 0xEF ? 3
                  : b >= 0xF0 && b <= 0xF4 ? 4
                                           : 0;
    if (want == 0) return 0;
    uint8_t seq[4] = {b, 0x80, 0x80, 0x80};
    // The smallest second byte that the lead allows stands in for a missing one.
    if (b == 0xE0) seq[1] = 0xA0;
    if (b == 0xF0) seq[1] = 0x90;
    size_t have = 1;
    while (have < want && have < avail) {
        seq[have] = p[have];
        uint8_t probe[4];
        std::memcpy(probe, seq, 4);
        if (utf8_len(probe, want) != int(want)) break;
        ++have;
    }
    return have < want ? have : 0;
}

/* Bytes of a character at p that the text cuts off: the lead announces
 * more than avail bytes. 0 when the character is whole or invalid. */
size_t cut_length(const charset *cs, const uint8_t *p, size_t avail) {
    switch (cs->kind) {
    case cs_kind::utf8: {
        size_t k = utf8_prefix(p, avail);
        return k == avail ? k : 0;
    }
    case cs_kind::utf16: {
        if (avail < 2) return avail;
        uint16_t u = cs->big_endian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        return utf16_is_lead(u) && avail < 4 ? avail : 0;
    }
    case cs_kind::mbcs:
        // The double-byte sets: ICU waits only after the bytes its tables
        // make first bytes, which are more than those that begin a character
        // of the code page.
        return avail == 1 && gen::holds_back(gen::sets[cs->set_index], p[0]) ? 1 : 0;
    default:
        return 0;
    }
}

/* The set's substitution bytes, as ICU writes them. */
std::string substitute_of(const charset *cs) {
    if (cs->kind == cs_kind::utf8) return "\xEF\xBF\xBD";
    const gen::code_page_set &s = gen::sets[cs->set_index];
    return std::string(s.substitute, s.substitute_len);
}

/* What a bad byte alone becomes: U+001A in the sets that ICU gives a
 * one-byte substitute, so that both back ends read the same text. */
uint32_t lone_bad_of(const charset *cs) {
    if (cs->kind == cs_kind::utf8 || cs->kind == cs_kind::utf16) return replacement;
    return gen::sets[cs->set_index].lone_bad;
}

/* Converts n bytes; a cut character at the end is left unconverted when
 * the text goes on (*pending receives its bytes), substituted when it ends.
 * Returns the bytes written, or -1 when dst is too small. */
long convert(const charset *to, const charset *from, const uint8_t *p, size_t n, bool last,
             char *dst, size_t cap, long *count, size_t *pending) {
    const std::string sub = substitute_of(to);
    size_t i = 0, o = 0;
    uint8_t state = 0;
    *pending = 0;
    while (i < n) {
        if (!last) {
            size_t cut = cut_length(from, p + i, n - i);
            if (cut) {
                *pending = cut;
                break;
            }
        }
        uint8_t ns = state;
        size_t k = size_t(char_len(from, p + i, n - i, state, &ns));
        uint32_t cp = char_code_point(from, p + i, int(k), state);
        if (from->kind == cs_kind::utf8 && k == 1 && p[i] >= 0x80) {
            // The longest start of a valid sequence is one bad character.
            size_t prefix = utf8_prefix(p + i, n - i);
            if (prefix > 1) k = prefix;
        }
        if (cp == no_code_point && from->kind == cs_kind::mbcs && k == 1 && n - i >= 2 &&
            gen::takes_pair(gen::sets[from->set_index], p[i], p[i + 1])) {
            // ICU ends a bad sequence before a byte that could begin a
            // character and takes any other second byte along: one
            // substitute, and the next character starts where it does there.
            k = 2;
        }
        if (cp == no_code_point || is_surrogate_code_point(cp)) {
            cp = k == 1 ? lone_bad_of(from) : replacement;
            ++*count;
        }
        uint8_t enc[16];
        int m;
        if (to->kind == cs_kind::utf8) {
            m = utf8_encode(cp, enc);
        } else {
            m = encode_one(to, cp, enc, sizeof enc);
            if (m <= 0 && gen::is_ignorable(cp)) {
                // ICU leaves it out, yet counts it among the substitutions.
                m = 0;
                ++*count;
            } else if (m <= 0 && gen::takes_one_byte_substitute(gen::sets[to->set_index], cp)) {
                // ICU's converter has a one-byte substitute for these (Latin-1
                // and a few others in EUC-KR).
                enc[0] = gen::sets[to->set_index].substitute1;
                m = 1;
                ++*count;
            } else if (m <= 0) {
                std::memcpy(enc, sub.data(), sub.size());
                m = int(sub.size());
                ++*count;
            }
        }
        if (o + size_t(m) > cap) return -1;
        std::memcpy(dst + o, enc, size_t(m));
        o += size_t(m);
        i += k;
        state = ns;
    }
    return long(o);
}

} // namespace

extern "C" long nls_convert_substituting(char *dst, int dst_cs, long dst_size, const char *src,
                                         int src_cs, long src_len, long *partial, long *substituted,
                                         nls_ctx *ctx) {
    if (partial) *partial = 0;
    if (substituted) *substituted = 0;
    conversion c;
    long done = 0;
    if (begin_conversion(&c, dst, dst_cs, dst_size, src, src_cs, src_len, ctx, &done)) return done;
    long count = 0;
    size_t pending = 0;
    long n = convert(c.to, c.from, reinterpret_cast<const uint8_t *>(src), c.n, partial == nullptr,
                     dst, c.cap, &count, &pending);
    if (n < 0) return fail(ctx, NLS_CONVERT_ESPACE);
    if (partial) *partial = long(pending);
    if (substituted) *substituted = count;
    return n;
}

struct nls_stream {
    const charset *to;
    const charset *from;
    std::string pending; // a character cut off at the end of the last piece
};

extern "C" nls_stream *nls_stream_open(int dst_cs, int src_cs) {
    const charset *to = dst_cs >= 0 ? charset_by_id(uint32_t(dst_cs)) : nullptr;
    const charset *from = src_cs >= 0 ? charset_by_id(uint32_t(src_cs)) : nullptr;
    if (!to || !from) return nullptr;
    try {
        return new nls_stream{to, from, {}};
    } catch (...) {
        return nullptr;
    }
}

extern "C" long nls_stream_convert(nls_stream *stream, char *dst, long dst_size, const char *src,
                                   long src_len, int last, long *substituted, nls_ctx *ctx) {
    if (ctx) ctx->error = 0;
    if (substituted) *substituted = 0;
    if (!stream || (!src && src_len != 0) || src_len < 0) return fail(ctx, NLS_CONVERT_EINVALID);
    const size_t cap = dst_size < 0 || !dst ? 0 : size_t(dst_size);
    try {
        std::string text = stream->pending;
        if (src_len) text.append(src, size_t(src_len));
        long count = 0;
        size_t pending = 0;
        long n = convert(stream->to, stream->from, reinterpret_cast<const uint8_t *>(text.data()),
                         text.size(), last != 0, dst, cap, &count, &pending);
        if (n < 0) return fail(ctx, NLS_CONVERT_ESPACE);
        stream->pending.assign(text, text.size() - pending, pending);
        if (substituted) *substituted = count;
        return n;
    } catch (...) {
        return fail(ctx, NLS_CONVERT_ESPACE);
    }
}

extern "C" void nls_stream_reset(nls_stream *stream) {
    if (stream) stream->pending.clear();
}

extern "C" void nls_stream_close(nls_stream *stream) {
    delete stream;
}
