/* nls_internal.h - private parts of the NLS library shared by its sources:
 * the character-set records behind the public nls_charset, the UTF-8 and
 * UTF-16 helpers of the hot paths, and what each operating system's back end
 * provides (nls_*_icu.cpp on Linux, nls_*_win.cpp on Windows): the Unicode
 * properties, the language names, and the converters of the sets. */
#ifndef VDX_NLS_INTERNAL_H
#define VDX_NLS_INTERNAL_H

#include "nls.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace nls {

enum class cs_kind : uint8_t {
    utf8,   // the working set, decoded by hand
    single, // one byte per character, decoded through to_u
    utf16,  // two-byte units, surrogate pairs are one character
    mbcs,   // variable width, character bounds found by asking ICU
    shift,  // ISO-2022 or EBCDIC with SO/SI: width depends on the state
};

constexpr uint32_t no_code_point = 0xFFFFFFFFu;

struct charset {
    nls_charset pub; // first member: a nls_charset pointer converts back
    cs_kind kind;
    bool big_endian;    // utf16
    bool iso2022;       // shift: escape sequences switch the state
    bool latin1;        // single: ISO-8859-1, converted without ICU
    uint8_t dbcs_min;   // shift: bytes below this stay single in the multi-byte state
    const char *enter;  // shift: bytes that enter the multi-byte state
    const char *leave;  // shift: bytes that return to the single-byte state
    const char *header; // shift: bytes that must precede a multi-byte character when decoding
    uint32_t to_u[256]; // single (and shift, single-byte state): code point or no_code_point
    uint8_t fold[256];  // single: byte of the case-folded character
    bool lone[256];     // mbcs: the byte is a complete character by itself
    uint32_t code_page; // Windows: the code page that converts the set
    uint8_t set_index;  // Windows: the set's entry in the generated table
    // Windows: bytes that the code page reads alone as a character where the
    // set has none (see nls_charset_win.cpp), and the C1 controls they give.
    bool any_refused;
    bool refused[256];
    bool refused_control[0x20];
};

inline const charset *impl(const nls_charset *cs) {
    return reinterpret_cast<const charset *>(cs);
}

/* Registry; every record lives until the process ends. */
const nls_tables *tables();
const charset *charset_by_id(uint32_t id);
/* Number of the set with this name (AL32UTF8 or any ICU alias), -1 when
 * unknown. Creates the record on first use. */
int charset_lookup(const char *name, size_t len);
/* The same; *shown receives the name an environment of the set shows when
 * it differs from the record's (a traditional name), else null. */
int charset_lookup_named(const char *name, size_t len, const char **shown);
const charset *env_charset(const nls_env *env);

/* ICU code of the environment's language ("en" for an unusable one). */
const char *env_language_code(const nls_env *env);

/* Class bits of an ASCII character. */
inline uint16_t ascii_class(uint32_t c) {
    uint16_t v = 0;
    if (c >= '0' && c <= '9') v |= NLS_CLS_DIGIT;
    if (c == ' ' || (c >= '\t' && c <= '\r')) v |= NLS_CLS_SPACE;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) v |= NLS_CLS_ALPHA;
    if (c > ' ' && c < 0x7F && !(v & (NLS_CLS_DIGIT | NLS_CLS_ALPHA))) v |= NLS_CLS_PUNCT;
    return v;
}

/* ---- What the back end provides ---------------------------------------- */

/* Class bits (NLS_CLS_*) of a code point. */
uint16_t classify(uint32_t cp);
/* Simple (one code point to one) Unicode case folding. */
uint32_t fold_case(uint32_t cp);
/* Value of a decimal digit of any script, -1 for any other code point. */
int digit_value(uint32_t cp);

/* The languages and territories a setting may name, by upper-case English
 * name, with their ISO codes; the default setting's come first. */
struct locale_name {
    std::string name;
    std::string code;
};
struct locale_names {
    std::vector<locale_name> languages;
    std::vector<locale_name> territories;
};
const locale_names &locales();
/* Index of the territory where the language is most likely spoken (0 when
 * none is known). */
int likely_territory(int language);

/* What a set is, as its converter says. */
enum class set_type : uint8_t { utf16_be, utf16_le, iso2022, ebcdic_stateful, table, other };
struct set_shape {
    set_type type;
    int max_size;       // longest character in bytes
    const char *name;   // the name an environment shows
    const char *engine; // the converter's own name (nls_charset.icu_name)
};
/* Finds the set a name means; fills *shape and returns a key for
 * backend_build_set, or an empty key for an unknown name. */
std::string backend_find_set(const char *name, set_shape *shape);
/* Completes a new record from the back end's converter: classes, folding,
 * lead-byte lengths (through build_charset). */
bool backend_build_set(charset &cs, const std::string &key, const set_shape &shape);

/* Decodes exactly len bytes as one character; no_code_point when they are
 * not exactly one valid character. */
uint32_t decode_one(const charset *cs, const uint8_t *p, size_t len);
/* The bytes the converter writes for cp alone (with any switches of state
 * around them); 0 when the set has no such character. */
int encode_one(const charset *cs, uint32_t cp, uint8_t *out, size_t cap);
/* Converts n bytes of text between two different sets, stopping at the
 * first invalid (NLS_CONVERT_EINVALID) or unmappable character or a full
 * destination (NLS_CONVERT_ESPACE); the code is left in ctx. */
long backend_convert(char *dst, size_t cap, const charset *to, const char *src, size_t n,
                     const charset *from, nls_ctx *ctx);

/* First occurrence of the m bytes at needle within the n bytes at hay, or
 * null (the C library's own search where it has one). */
const void *find_bytes(const void *hay, size_t n, const void *needle, size_t m);

/* The portable part of building a record: every byte decoded through
 * decode (exactly len bytes as one character, or no_code_point). */
struct byte_decoder {
    virtual uint32_t operator()(const uint8_t *p, size_t len) const = 0;

  protected:
    ~byte_decoder() = default;
};
bool build_charset(charset &cs, const set_shape &shape, const byte_decoder &decode);

inline bool utf16_is_lead(uint32_t u) {
    return (u & 0xFC00) == 0xD800;
}
inline bool utf16_is_trail(uint32_t u) {
    return (u & 0xFC00) == 0xDC00;
}
inline bool utf16_is_surrogate(uint32_t u) {
    return (u & 0xF800) == 0xD800;
}
/* A whole code point that is a surrogate; utf16_is_surrogate() looks at a
 * 16-bit unit only and would also catch U+1D800 and the like. */
inline bool is_surrogate_code_point(uint32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}
inline uint32_t utf16_pair(uint32_t lead, uint32_t trail) {
    return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
}
/* Writes cp as one or two UTF-16 units; returns how many. */
inline int utf16_encode(uint32_t cp, uint16_t *out) {
    if (cp < 0x10000) {
        out[0] = uint16_t(cp);
        return 1;
    }
    out[0] = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

/* Length of a valid UTF-8 sequence at p within n bytes, or 1 for a byte
 * that does not begin one; n must be at least 1. */
inline int utf8_len(const uint8_t *p, size_t n) {
    uint8_t b = p[0];
    if (b < 0x80) return 1;
    if (b < 0xC2) return 1;
    if (b < 0xE0) return (n >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 1;
    if (b < 0xF0) {
        if (n < 3 || (p[2] & 0xC0) != 0x80) return 1;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
        return (p[1] >= lo && p[1] <= hi) ? 3 : 1;
    }
    if (b < 0xF5) {
        if (n < 4 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 1;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
        return (p[1] >= lo && p[1] <= hi) ? 4 : 1;
    }
    return 1;
}

/* Code point of a sequence that utf8_len measured as len bytes; a lone
 * invalid byte gives no_code_point unless it is ASCII. */
inline uint32_t utf8_decode(const uint8_t *p, int len) {
    switch (len) {
    case 1:
        return p[0] < 0x80 ? p[0] : no_code_point;
    case 2:
        return (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
        return (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
        return (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) |
               (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

inline int utf8_encode(uint32_t c, uint8_t *out) {
    if (c < 0x80) {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | (c >> 18));
    out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

/* Byte length of the character at p (n bytes available, n >= 1) in the
 * given shift state; *next_state receives the state after it. */
int char_len(const charset *cs, const uint8_t *p, size_t n, uint8_t state, uint8_t *next_state);

/* Code point of the character of len bytes at p, no_code_point when it has
 * none (an invalid byte, a shift sequence). */
uint32_t char_code_point(const charset *cs, const uint8_t *p, int len, uint8_t state);

/* Length in bytes of a text up to its terminator. */
size_t text_len(const charset *cs, const char *s);
/* The same, looking at no more than max bytes. */
size_t text_len_max(const charset *cs, const char *s, size_t max);
inline int terminator_len(const charset *cs) {
    return cs->kind == cs_kind::utf16 ? 2 : 1;
}

/* What every conversion call starts from: both sets, the source length and
 * the room at dst. Returns true when that already settles the call, with its
 * result in *done: a bad argument (NLS_CONVERT_EINVALID, also left in ctx),
 * an empty source (0), or two equal sets, where the bytes are copied as they
 * are (their count, or NLS_CONVERT_ESPACE). */
struct conversion {
    const charset *to;
    const charset *from;
    size_t n;
    size_t cap;
};
bool begin_conversion(conversion *c, char *dst, int dst_cs, long dst_size, const char *src,
                      int src_cs, long src_len, nls_ctx *ctx, long *done);

} // namespace nls

#endif
