/* nls_charset.cpp - the character-set registry: AL32UTF8 and every set that
 * the back end converts, created on first use and kept for the life of the
 * process, with the class tables that the text operations read directly. */
#include "nls_internal.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nls {
namespace {

constexpr uint32_t max_charsets = 1024;

// Process-wide registry of character sets. sets is the array that the public nls_tables record
// points at, fast mirrors it for lookups by id, by_icu_name maps a canonical converter name to its
// id so that each set is built once, and owned keeps every record alive. Writers hold lock.
struct registry {
    std::mutex lock;
    const nls_charset *sets[max_charsets] = {};
    // Each slot is stored with release ordering after its record is fully built, and charset_by_id
    // loads it with acquire ordering, so a reader that sees a non-null pointer also sees the whole
    // record.
    std::atomic<const charset *> fast[max_charsets] = {}; // read without the lock
    // count starts at 0 and grows by one per registered set; ensure_utf8 takes count 0 to mean
    // that AL32UTF8 still has to be added as id 0.
    nls_tables tables{sets, 0};
    std::map<std::string, int> by_icu_name;
    std::vector<std::unique_ptr<charset>> owned;
};

// The function-local static makes the first call's initialization thread-safe.
registry &reg() {
    static registry *r = new registry; // never destroyed: records outlive every caller
    return *r;
}

// Fills the AL32UTF8 record without the back end. Leads 0xC2..0xDF, 0xE0..0xEF and 0xF0..0xF4 get
// classes 1, 2 and 3 (trailing bytes); 0x80..0xC1 and 0xF5..0xFF stay 0 because they never begin a
// valid sequence.
void build_utf8(charset &cs) {
    cs.kind = cs_kind::utf8;
    cs.pub.flags = 0;
    cs.pub.max_width = 4;
    cs.pub.name = "AL32UTF8";
    cs.pub.icu_name = "UTF-8";
    cs.pub.ascii_based = 1;
    cs.pub.shift_in_seq = "";
    for (uint32_t b = 0; b < 256; ++b) {
        uint16_t v = 0;
        if (b < 0x80)
            v = ascii_class(b);
        else if (b >= 0xC2 && b <= 0xDF)
            v = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            v = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            v = 3;
        cs.pub.cls[b] = v;
        // Only ASCII bytes are characters by themselves; the other bytes are decoded as sequences
        // by utf8_decode.
        cs.to_u[b] = b < 0x80 ? b : no_code_point;
        // Byte-wise folding covers A..Z only; e.g. 'Q' (0x51) folds to 'q' (0x71).
        cs.fold[b] = uint8_t(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
}

} // namespace

// Builds a record from the shape and a decoder that takes one candidate character per call. It
// fills the one-byte code-point and fold tables shared by every kind, then the flags, width and
// lead-byte classes of the kind. It returns false only for set_type::other.
bool build_charset(charset &cs, const set_shape &shape, const byte_decoder &decode) {
    cs.pub.name = shape.name;
    cs.pub.icu_name = shape.engine;
    cs.pub.shift_in_seq = "";
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t byte = uint8_t(b);
        // A byte that is not a whole character by itself gets no_code_point.
        cs.to_u[b] = decode(&byte, 1);
        cs.fold[b] = byte;
    }
    // Case folding of the one-byte characters, where the folded character
    // is one byte of the same set too.
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t cp = cs.to_u[b];
        if (cp == no_code_point) continue;
        // Only bytes whose Unicode fold differs from the code point need a search.
        uint32_t f = fold_case(cp);
        if (f == cp) continue;
        // Linear search for a byte that decodes to the folded code point. When the set has no such
        // one-byte character, the byte keeps folding to itself. E.g. in ISO-8859-1, byte 0xC0 is
        // U+00C0, which folds to U+00E0, found at byte 0xE0.
        for (uint32_t o = 0; o < 256; ++o)
            if (cs.to_u[o] == f) {
                cs.fold[b] = uint8_t(o);
                break;
            }
    }

    switch (shape.type) {
    case set_type::utf16_be:
    case set_type::utf16_le:
        cs.kind = cs_kind::utf16;
        cs.big_endian = shape.type == set_type::utf16_be;
        cs.pub.flags = NLS_CS_TWO_BYTE;
        cs.pub.max_width = 4;
        for (uint32_t b = 0; b < 256; ++b)
            cs.pub.cls[b] = (cs.big_endian && b >= 0xD8 && b <= 0xDB) ? 3 : 1;
        return true;
    case set_type::iso2022:
    case set_type::ebcdic_stateful: {
        const char *engine = shape.engine;
        cs.kind = cs_kind::shift;
        cs.pub.flags = NLS_CS_SHIFT;
        cs.pub.max_width = 2;
        cs.iso2022 = shape.type == set_type::iso2022;
        // The Japanese variant switches state with escape sequences, so both of its shift bytes
        // are ESC; the other sets use SO and SI.
        if (cs.iso2022 && std::strstr(engine, "locale=ja")) {
            cs.enter = "\x1b$B";
            cs.leave = "\x1b(B";
            // header is what char_code_point puts before a two-byte pair, so that a decoder
            // starting from its initial state reads the pair in the multi-byte state.
            cs.header = "\x1b$B";
            cs.pub.shift_out = 0x1B;
            cs.pub.shift_in = 0x1B;
        } else if (cs.iso2022) {
            cs.enter = "\x0e";
            cs.leave = "\x0f";
            cs.header = std::strstr(engine, "locale=ko") ? "\x1b$)C\x0e" : "\x1b$)A\x0e";
            cs.pub.shift_out = 0x0E;
            cs.pub.shift_in = 0x0F;
        } else {
            cs.enter = cs.header = "\x0e";
            cs.leave = "\x0f";
            cs.pub.shift_out = 0x0E;
            cs.pub.shift_in = 0x0F;
        }
        // Lowest first byte of a two-byte character in the multi-byte state; char_len treats
        // smaller bytes as one-byte characters even there.
        cs.dbcs_min = cs.iso2022 ? 0x21 : 0x40;
        cs.pub.shift_in_seq = cs.leave;
        for (uint32_t b = 0; b < 256; ++b)
            cs.pub.cls[b] = cs.to_u[b] == no_code_point ? 0 : classify(cs.to_u[b]);
        return true;
    }
    case set_type::table:
        break;
    case set_type::other:
        return false; // UTF-32, UTF-7, SCSU and the like have no byte-wise structure we support
    }

    // EBCDIC and the like put other characters on these bytes: byte-wise
    // ASCII shortcuts (case folding above all) are wrong there.
    cs.pub.ascii_based = 1;
    // Any byte below 0x80 that does not decode to the same value clears the flag.
    for (uint32_t b = 0; b < 0x80; ++b)
        if (cs.to_u[b] != b) cs.pub.ascii_based = 0;

    const int max_size = shape.max_size;
    if (max_size == 1) {
        cs.kind = cs_kind::single;
        cs.latin1 = std::strcmp(shape.engine, "ISO-8859-1") == 0;
        cs.pub.flags = NLS_CS_SINGLE_BYTE | NLS_CS_ONE_BYTE_STEP;
        cs.pub.max_width = 1;
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t cp = cs.to_u[b];
            cs.pub.cls[b] = cp == no_code_point ? 0 : classify(cp);
        }
        return true;
    }

    cs.kind = cs_kind::mbcs;
    cs.pub.flags = 0;
    cs.pub.max_width = uint8_t(max_size);
    for (uint32_t b = 0; b < 256; ++b) {
        // lone lets char_len answer 1 without calling the decoder.
        if (cs.to_u[b] != no_code_point) {
            cs.lone[b] = true;
            cs.pub.cls[b] = classify(cs.to_u[b]);
            continue;
        }
        // A lead byte announces the shortest character that it begins.
        uint8_t seq[4] = {uint8_t(b), 0, 0, 0};
        uint16_t trail = 0;
        // The first second byte that completes a valid pair settles the lead as two-byte (class
        // 1).
        for (uint32_t s = 0; s < 256 && !trail; ++s) {
            seq[1] = uint8_t(s);
            if (decode(seq, 2) != no_code_point) trail = 1;
        }
        // A three-byte lead (EUC's single shift 3) may leave whole rows
        // empty: try every second byte, with a third byte from the same row
        // or the first of the common trail range.
        for (uint32_t s = 0x80; s < 256 && !trail && max_size >= 3; ++s) {
            seq[1] = uint8_t(s);
            for (uint8_t third : {uint8_t(s), uint8_t(0xA1)}) {
                seq[2] = third;
                if (decode(seq, 3) != no_code_point) {
                    trail = 2;
                    break;
                }
            }
        }
        // Last probe for sets of up to four bytes: one fixed three-byte tail is tried. A lead
        // whose four-byte characters reject it keeps class 0.
        if (!trail && max_size >= 4) {
            seq[1] = 0x30;
            seq[2] = 0x81;
            seq[3] = 0x30;
            if (decode(seq, 4) != no_code_point) trail = 3;
        }
        // Class 0 means no character was found to start here; char_len then tries every length up
        // to max_width.
        cs.pub.cls[b] = trail;
    }
    return true;
}

namespace {

// Both callers hold the registry lock. Assigns the next id, publishes the record in sets and fast,
// then keeps ownership. When all max_charsets slots are taken it returns -1 and the record is
// destroyed on return.
int register_charset(std::unique_ptr<charset> cs) {
    registry &r = reg();
    uint32_t id = r.tables.count;
    if (id >= max_charsets) return -1;
    cs->pub.id = uint16_t(id);
    r.sets[id] = &cs->pub;
    r.fast[id].store(cs.get(), std::memory_order_release);
    r.owned.push_back(std::move(cs));
    // count is raised only after the slot has been filled.
    r.tables.count = id + 1;
    return int(id);
}

// Registers AL32UTF8 only while the registry is empty, which makes it id 0 as NLS_CS_AL32UTF8
// requires. The caller holds the lock.
void ensure_utf8(registry &r) {
    if (r.tables.count) return;
    auto cs = std::make_unique<charset>();
    build_utf8(*cs);
    register_charset(std::move(cs));
    r.by_icu_name["UTF-8"] = NLS_CS_AL32UTF8;
}

} // namespace

// Returns the shared table record once AL32UTF8 is registered. nls_open and nls_ctx_init reach the
// registry through it.
const nls_tables *tables() {
    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    ensure_utf8(r);
    return &r.tables;
}

// Reads without the lock. An unregistered id gives null, except id 0, which tables() creates on
// demand.
const charset *charset_by_id(uint32_t id) {
    if (id >= max_charsets) return nullptr;
    registry &r = reg();
    const charset *cs = r.fast[id].load(std::memory_order_acquire);
    if (!cs && id == NLS_CS_AL32UTF8) {
        tables();
        cs = r.fast[id].load(std::memory_order_acquire);
    }
    return cs;
}

int charset_lookup(const char *name, size_t len) {
    const char *shown;
    return charset_lookup_named(name, len, &shown);
}

// Resolves len bytes of name to an id, building and registering the set on its first use. An empty
// name, a name over 63 bytes or one with an embedded NUL gives -1, as does any exception.
int charset_lookup_named(const char *name, size_t len, const char **shown) try {
    *shown = nullptr;
    if (!name || len == 0 || len > 63) return -1;
    std::string n(name, len);
    if (n.find('\0') != std::string::npos) return -1;
    if (strcasecmp(n.c_str(), "AL32UTF8") == 0) {
        tables();
        return NLS_CS_AL32UTF8;
    }
    set_shape shape{};
    std::string key = backend_find_set(n.c_str(), &shape);
    // The canonical converter name is the map key, so the aliases of one set share a single id.
    if (key.empty()) return -1;

    registry &r = reg();
    std::lock_guard<std::mutex> g(r.lock);
    ensure_utf8(r);
    // The lookup and the registration sit under one lock, so two threads that ask for the same new
    // set register it once.
    auto it = r.by_icu_name.find(key);
    if (it != r.by_icu_name.end()) return it->second;
    auto cs = std::make_unique<charset>();
    if (!backend_build_set(*cs, key, shape)) return -1;
    int id = register_charset(std::move(cs));
    // A failed registration is not recorded, so later calls try again.
    if (id >= 0) r.by_icu_name[key] = id;
    return id;
} catch (...) {
    return -1;
}

// Falls back to AL32UTF8 when env is null or its charset number is unregistered.
const charset *env_charset(const nls_env *env) {
    const charset *cs = env ? charset_by_id(env->charset) : nullptr;
    return cs ? cs : charset_by_id(NLS_CS_AL32UTF8);
}

namespace {

/* Shift sequences of the ISO-2022 sets: returns the sequence length and the
 * state it leaves, or 0 when p does not begin a complete one. */
int iso2022_escape(const uint8_t *p, size_t n, uint8_t state, uint8_t *next) {
    // ESC followed by '(' or 'J' and one more byte gives 3 and state 0.
    if (n < 3) return 0;
    if (p[1] == '(' || p[1] == 'J') {
        *next = 0;
        return 3;
    }
    if (p[1] != '$') return 0;
    if (p[2] == '@' || p[2] == 'A' || p[2] == 'B') {
        *next = 1;
        return 3;
    }
    // Four-byte forms: '$' then '(' switches to the multi-byte state, while '$' then ')', '*' or
    // '+' leaves the state as it is.
    if (n < 4) return 0;
    if (p[2] == '(') {
        *next = 1;
        return 4;
    }
    if (p[2] == ')' || p[2] == '*' || p[2] == '+') {
        *next = state; // designation only; SO/SI do the switching
        return 4;
    }
    return 0;
}

} // namespace

// Byte length of the character at p, with n bytes left, in the given shift state; next_state
// receives the state after it. Except for UTF-8, which utf8_len decides, the result is at least 1,
// so an invalid byte advances by one.
int char_len(const charset *cs, const uint8_t *p, size_t n, uint8_t state, uint8_t *next_state) {
    *next_state = state;
    switch (cs->kind) {
    case cs_kind::utf8:
        return utf8_len(p, n);
    case cs_kind::single:
        return 1;
    case cs_kind::utf16: {
        if (n < 2) return 1;
        uint16_t u = cs->big_endian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        // A lead surrogate followed by a trail surrogate makes one four-byte character; an
        // unpaired surrogate stays a two-byte unit.
        if (utf16_is_lead(u) && n >= 4) {
            uint16_t v = cs->big_endian ? uint16_t(p[2] << 8 | p[3]) : uint16_t(p[3] << 8 | p[2]);
            if (utf16_is_trail(v)) return 4;
        }
        return 2;
    }
    case cs_kind::mbcs: {
        if (cs->lone[p[0]]) return 1;
        // The class's length is tried first. If it does not decode, each other length up to
        // max_width is tried in order, and a byte that begins no character counts as one. E.g. a
        // class-1 lead is tried at two bytes first.
        size_t guess = 1 + (cs->pub.cls[p[0]] & NLS_CLS_TRAIL_MASK);
        if (guess > 1 && guess <= n && decode_one(cs, p, guess) != no_code_point) return int(guess);
        for (size_t k = 2; k <= cs->pub.max_width && k <= n; ++k)
            if (k != guess && decode_one(cs, p, k) != no_code_point) return int(k);
        return 1;
    }
    case cs_kind::shift:
        // SO and SI switch the state in the stateful EBCDIC sets and in the ISO-2022 sets whose
        // enter sequence is SO.
        if (!cs->iso2022 || cs->enter[0] == 0x0E) {
            if (p[0] == 0x0E) {
                *next_state = 1;
                return 1;
            }
            if (p[0] == 0x0F) {
                *next_state = 0;
                return 1;
            }
        }
        if (cs->iso2022 && p[0] == 0x1B) {
            int k = iso2022_escape(p, n, state, next_state);
            // An incomplete or unknown escape counts as one byte and leaves the state unchanged.
            return k ? k : 1;
        }
        // In the multi-byte state, a byte at or above dbcs_min with another byte after it makes a
        // two-byte character; a final lone byte stays one byte.
        if (state == 0 || p[0] < cs->dbcs_min || n < 2) return 1;
        return 2;
    }
    return 1;
}

// Decodes a character of the length char_len gave in the same state; no_code_point when it is not
// a whole valid character.
uint32_t char_code_point(const charset *cs, const uint8_t *p, int len, uint8_t state) {
    switch (cs->kind) {
    case cs_kind::utf8:
        return utf8_decode(p, len);
    case cs_kind::single:
        return cs->to_u[p[0]];
    case cs_kind::utf16:
        if (len == 2)
            return cs->big_endian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
        if (len == 4) {
            uint16_t a = cs->big_endian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
            uint16_t b = cs->big_endian ? uint16_t(p[2] << 8 | p[3]) : uint16_t(p[3] << 8 | p[2]);
            return utf16_pair(a, b);
        }
        return no_code_point;
    case cs_kind::mbcs:
        return len == 1 ? cs->to_u[p[0]] : decode_one(cs, p, size_t(len));
    case cs_kind::shift: {
        // The shift bytes themselves are not characters.
        if (len == 1) return (p[0] == 0x0E || p[0] == 0x0F) ? no_code_point : cs->to_u[p[0]];
        if (len != 2 || state == 0 || p[0] == 0x1B) return no_code_point;
        // The longest header is five bytes, so the header and a pair fit in eight.
        uint8_t buf[8];
        size_t h = std::strlen(cs->header);
        std::memcpy(buf, cs->header, h);
        buf[h] = p[0];
        buf[h + 1] = p[1];
        return decode_one(cs, buf, h + 2);
    }
    }
    return no_code_point;
}

// For UTF-16 the text ends at an aligned pair of zero bytes and is counted in two-byte steps; e.g.
// little-endian "A\0\0\0" gives 2.
size_t text_len(const charset *cs, const char *s) {
    if (cs->kind != cs_kind::utf16) return std::strlen(s);
    size_t i = 0;
    while (s[i] || s[i + 1])
        i += 2;
    return i;
}

// Bounded by max. For UTF-16 the count advances in whole units only, so an odd final byte under
// the bound is not counted.
size_t text_len_max(const charset *cs, const char *s, size_t max) {
    if (cs->kind != cs_kind::utf16) return strnlen(s, max);
    size_t i = 0;
    while (i + 1 < max && (s[i] || s[i + 1]))
        i += 2;
    return i < max ? i : max;
}

} // namespace nls

using namespace nls;

namespace {
// The single static instance serves as the handle for every caller.
struct nls_handle_impl {
    int32_t magic;
};
nls_handle_impl the_handle{0x4E4C5348};
} // namespace

// a and b are ignored. The only failure is an exception while AL32UTF8 is set up, reported as
// error 1.
extern "C" nls_handle *nls_open(int, int, int32_t *error) {
    try {
        tables();
    } catch (...) {
        if (error) *error = 1;
        return nullptr;
    }
    if (error) *error = 0;
    return reinterpret_cast<nls_handle *>(&the_handle);
}

extern "C" void nls_ctx_init(nls_ctx *ctx, nls_handle *h) {
    if (!ctx) return;
    ctx->error = 0;
    ctx->saved = 0;
    ctx->handle = h;
    ctx->tables = tables();
}

// tables and error are left as they are.
extern "C" void nls_close(nls_ctx *ctx) {
    if (!ctx) return;
    ctx->handle = nullptr;
    ctx->saved = 0;
}

// env_charset falls back to AL32UTF8, so null comes back only when that record cannot be had.
extern "C" const nls_charset *nls_env_charset(const nls_env *env, const nls_ctx *) {
    const charset *cs = env_charset(env);
    return cs ? &cs->pub : nullptr;
}
