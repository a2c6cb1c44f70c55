/* nls_charset_win.cpp - the Windows back end of the character sets and the
 * Unicode properties. The sets are those of the generated table that this
 * Windows has a code page for, under every name ICU knows them by; UTF-8 and
 * UTF-16 are converted in code. The properties and the case folding come
 * from the tables generated from ICU's data, not from Windows, whose own
 * case mapping differs (final sigma, capital sharp s, dotted capital I). */
#include "nls_internal.h"
#include "nls_tables_read.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <cstring>
#include <string>
#include <vector>

namespace nls {
namespace {

long fail(nls_ctx *ctx, int code) {
    if (ctx) ctx->error = code;
    return code;
}

bool is_utf16(const charset *cs) {
    return cs->kind == cs_kind::utf16;
}

/* Decodes through the code page: exactly len bytes, one character, nothing
 * that the code page does not define (MB_ERR_INVALID_CHARS). */
uint32_t decode_code_page(uint32_t code_page, const uint8_t *p, size_t len) {
    wchar_t w[4];
    int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, reinterpret_cast<const char *>(p),
                                int(len), w, 4);
    if (n == 1 && !utf16_is_surrogate(uint16_t(w[0]))) return uint16_t(w[0]);
    if (n == 2 && utf16_is_lead(uint16_t(w[0])) && utf16_is_trail(uint16_t(w[1])))
        return utf16_pair(uint16_t(w[0]), uint16_t(w[1]));
    return no_code_point;
}

/* Some code pages read a byte alone as a character that the set does not
 * have there: 20127 (US-ASCII) reads 0x80-0xFF as the ASCII character with
 * the high bit taken off, 20949 (EUC-KR) reads 0xC9 as U+0000 and its single
 * shifts 0x8E and 0x8F as C1 controls, 932 (Shift_JIS) reads 0x80 as U+0080.
 * Such a byte would turn into another character, even a terminator, where
 * the ICU back end stops: a byte counts alone only where ICU's converter
 * reads it alone (the generated table's mask). */
struct code_page_decoder final : byte_decoder {
    uint32_t code_page;
    const uint32_t *alone; // ICU's bytes that are a character by themselves
    charset *cs;           // receives the refused bytes
    code_page_decoder(uint32_t cp, const uint32_t *mask, charset *c)
        : code_page(cp), alone(mask), cs(c) {}
    uint32_t operator()(const uint8_t *p, size_t len) const override {
        uint32_t cp = decode_code_page(code_page, p, len);
        if (len == 1 && cp != no_code_point && !(alone[p[0] / 32] & (1u << (p[0] % 32)))) {
            cs->refused[p[0]] = true;
            cs->any_refused = true;
            if (cp >= 0x80 && cp < 0xA0) cs->refused_control[cp - 0x80] = true;
            return no_code_point;
        }
        return cp;
    }
};

/* Whether the text holds a refused byte as a character of its own (it may
 * also be the second byte of a character, which is fine). */
bool has_refused_char(const charset *cs, const uint8_t *p, size_t n) {
    bool any = false;
    for (size_t i = 0; i < n && !any; ++i)
        any = cs->refused[p[i]];
    if (!any || cs->kind == cs_kind::single) return any;
    size_t i = 0;
    uint8_t state = 0;
    while (i < n) {
        int k = char_len(cs, p + i, n - i, state, &state);
        if (k == 1 && cs->refused[p[i]]) return true;
        i += size_t(k);
    }
    return false;
}

/* The source text as UTF-16, strictly: false at the first byte sequence
 * that is no character of the set. */
bool to_utf16(const charset *from, const char *src, size_t n, std::wstring *out) {
    const auto *p = reinterpret_cast<const uint8_t *>(src);
    out->clear();
    if (from->kind == cs_kind::utf8) {
        size_t i = 0;
        while (i < n) {
            int k = utf8_len(p + i, n - i);
            uint32_t cp = utf8_decode(p + i, k);
            if (cp == no_code_point) return false;
            uint16_t u[2];
            int m = utf16_encode(cp, u);
            out->append(reinterpret_cast<const wchar_t *>(u), size_t(m));
            i += size_t(k);
        }
        return true;
    }
    if (is_utf16(from)) {
        if (n % 2) return false;
        for (size_t i = 0; i < n; i += 2) {
            uint16_t u =
                from->big_endian ? uint16_t(p[i] << 8 | p[i + 1]) : uint16_t(p[i + 1] << 8 | p[i]);
            out->push_back(wchar_t(u));
        }
        // Surrogates come in pairs, lead first.
        for (size_t i = 0; i < out->size(); ++i) {
            uint16_t u = uint16_t((*out)[i]);
            if (utf16_is_trail(u)) return false;
            if (utf16_is_lead(u)) {
                if (i + 1 == out->size() || !utf16_is_trail(uint16_t((*out)[i + 1]))) return false;
                ++i;
            }
        }
        return true;
    }
    if (n > size_t(INT_MAX)) return false;
    if (from->any_refused && has_refused_char(from, p, n)) return false;
    int len = MultiByteToWideChar(from->code_page, MB_ERR_INVALID_CHARS, src, int(n), nullptr, 0);
    if (len <= 0) return false;
    out->resize(size_t(len));
    return MultiByteToWideChar(from->code_page, MB_ERR_INVALID_CHARS, src, int(n), out->data(),
                               len) == len;
}

enum class encoded { ok, unmappable, no_room };

encoded from_utf16(const charset *to, const wchar_t *w, size_t n, char *dst, size_t cap,
                   size_t *written, bool leave_out_ignorables = true);

/* The text without the default-ignorable characters that the set lacks,
 * which ICU leaves out instead of failing; false when it has none. */
bool without_ignorables(const charset *to, const wchar_t *w, size_t n, std::wstring *out) {
    bool any = false;
    for (size_t i = 0; i < n && !any; ++i) {
        uint32_t cp = uint16_t(w[i]);
        if (utf16_is_lead(cp) && i + 1 < n && utf16_is_trail(uint16_t(w[i + 1])))
            cp = utf16_pair(cp, uint16_t(w[++i]));
        any = gen::is_ignorable(cp);
    }
    if (!any) return false;
    out->clear();
    for (size_t i = 0; i < n; ++i) {
        size_t k = utf16_is_lead(uint16_t(w[i])) && i + 1 < n && utf16_is_trail(uint16_t(w[i + 1]))
                       ? 2
                       : 1;
        uint32_t cp = k == 2 ? utf16_pair(uint16_t(w[i]), uint16_t(w[i + 1])) : uint16_t(w[i]);
        char buf[16];
        size_t len = 0;
        if (!gen::is_ignorable(cp) ||
            from_utf16(to, w + i, k, buf, sizeof buf, &len, false) == encoded::ok)
            out->append(w + i, k);
        i += k - 1;
    }
    return true;
}

/* Writes UTF-16 text in the target set; unmappable when the code page has
 * no character for one (no best fit, no default character). */
encoded from_utf16(const charset *to, const wchar_t *w, size_t n, char *dst, size_t cap,
                   size_t *written, bool leave_out_ignorables) {
    *written = 0;
    auto *d = reinterpret_cast<uint8_t *>(dst);
    if (to->kind == cs_kind::utf8) {
        size_t o = 0;
        for (size_t i = 0; i < n; ++i) {
            uint32_t cp = uint16_t(w[i]);
            if (utf16_is_lead(cp) && i + 1 < n && utf16_is_trail(uint16_t(w[i + 1])))
                cp = utf16_pair(cp, uint16_t(w[++i]));
            uint8_t buf[4];
            int k = utf8_encode(cp, buf);
            if (o + size_t(k) > cap) return encoded::no_room;
            std::memcpy(d + o, buf, size_t(k));
            o += size_t(k);
        }
        *written = o;
        return encoded::ok;
    }
    if (is_utf16(to)) {
        if (2 * n > cap) return encoded::no_room;
        for (size_t i = 0; i < n; ++i) {
            uint16_t u = uint16_t(w[i]);
            d[2 * i] = uint8_t(to->big_endian ? u >> 8 : u);
            d[2 * i + 1] = uint8_t(to->big_endian ? u : u >> 8);
        }
        *written = 2 * n;
        return encoded::ok;
    }
    if (n > size_t(INT_MAX) / 4) return encoded::no_room;
    std::wstring kept;
    if (leave_out_ignorables && without_ignorables(to, w, n, &kept)) {
        if (kept.empty()) return encoded::ok;
        return from_utf16(to, kept.data(), kept.size(), dst, cap, written, false);
    }
    if (to->any_refused)
        for (size_t i = 0; i < n; ++i)
            if (w[i] >= 0x80 && w[i] < 0xA0 && to->refused_control[w[i] - 0x80])
                return encoded::unmappable;
    BOOL used_default = FALSE;
    int len = WideCharToMultiByte(to->code_page, WC_NO_BEST_FIT_CHARS, w, int(n), nullptr, 0,
                                  nullptr, &used_default);
    if (len <= 0 || used_default) return encoded::unmappable;
    if (size_t(len) > cap) {
        // Whether the characters that fit are mappable decides between the
        // two codes as ICU's step-by-step conversion does; they all are here.
        return encoded::no_room;
    }
    used_default = FALSE;
    std::string bytes(size_t(len), '\0');
    len = WideCharToMultiByte(to->code_page, WC_NO_BEST_FIT_CHARS, w, int(n), bytes.data(), len,
                              nullptr, &used_default);
    if (len <= 0 || used_default) return encoded::unmappable;
    // Windows writes some characters that the set does not have (private-use
    // code points to bytes that it reads as no character, one-way mappings):
    // what does not read back as the same text was not mappable.
    std::wstring back;
    if (!to_utf16(to, bytes.data(), bytes.size(), &back) || back.size() != n ||
        std::wmemcmp(back.data(), w, n) != 0)
        return encoded::unmappable;
    std::memcpy(dst, bytes.data(), bytes.size());
    *written = bytes.size();
    return encoded::ok;
}

} // namespace

uint16_t classify(uint32_t cp) {
    if (cp < 0x80) return ascii_class(cp);
    if (cp == no_code_point) return 0;
    return gen::classes(cp);
}

uint32_t fold_case(uint32_t cp) {
    return gen::fold(cp);
}

int digit_value(uint32_t cp) {
    return gen::digit(cp);
}

std::string backend_find_set(const char *name, set_shape *shape) {
    const int set = gen::find_set(name);
    if (set < 0) return {};
    const gen::code_page_set &s = gen::sets[set];
    // A set whose code page this Windows lacks is no set at all. Nor is
    // EUC-JP: code page 20932 writes JIS X 0212 as two bytes where the set
    // has three (0x8F ...), and maps hundreds of two-byte codes to other
    // characters than ICU, so text written by one build would not read back
    // as the same text on the other.
    if (s.code_page && !IsValidCodePage(s.code_page)) return {};
    if (s.code_page == 20932) return {};
    shape->engine = s.icu_name;
    shape->name = s.name;
    return s.icu_name;
}

bool backend_build_set(charset &cs, const std::string &key, const set_shape &given) {
    const int set = gen::find_set(key.c_str());
    if (set < 0) return false;
    const gen::code_page_set &s = gen::sets[set];
    set_shape shape = given;
    cs.code_page = s.code_page;
    cs.set_index = uint8_t(set);
    if (s.code_page == 0) {
        shape.type = std::strstr(s.icu_name, "BE") ? set_type::utf16_be : set_type::utf16_le;
        shape.max_size = 4;
        struct none final : byte_decoder {
            uint32_t operator()(const uint8_t *, size_t) const override { return no_code_point; }
        };
        return build_charset(cs, shape, none());
    }
    CPINFO info;
    if (!GetCPInfo(s.code_page, &info)) return false;
    shape.type = set_type::table;
    shape.max_size = int(info.MaxCharSize);
    return build_charset(cs, shape, code_page_decoder(s.code_page, s.alone, &cs));
}

uint32_t decode_one(const charset *cs, const uint8_t *p, size_t len) {
    if (cs->kind == cs_kind::utf8) {
        int k = utf8_len(p, len);
        return size_t(k) == len ? utf8_decode(p, k) : no_code_point;
    }
    if (is_utf16(cs)) {
        std::wstring w;
        if (!to_utf16(cs, reinterpret_cast<const char *>(p), len, &w)) return no_code_point;
        if (w.size() == 1) return uint16_t(w[0]);
        if (w.size() == 2) return utf16_pair(uint16_t(w[0]), uint16_t(w[1]));
        return no_code_point;
    }
    if (len == 1 && cs->refused[p[0]]) return no_code_point;
    return decode_code_page(cs->code_page, p, len);
}

int encode_one(const charset *cs, uint32_t cp, uint8_t *out, size_t cap) {
    if (cp >= 0x110000 || is_surrogate_code_point(cp)) return 0;
    uint16_t u[2];
    int n = utf16_encode(cp, u);
    size_t written = 0;
    if (from_utf16(cs, reinterpret_cast<const wchar_t *>(u), size_t(n),
                   reinterpret_cast<char *>(out), cap, &written) != encoded::ok)
        return 0;
    return int(written);
}

long backend_convert(char *dst, size_t cap, const charset *to, const char *src, size_t n,
                     const charset *from, nls_ctx *ctx) try {
    std::wstring w;
    if (!to_utf16(from, src, n, &w)) return fail(ctx, NLS_CONVERT_EINVALID);
    size_t written = 0;
    if (from_utf16(to, w.data(), w.size(), dst, cap, &written) != encoded::ok)
        return fail(ctx, NLS_CONVERT_ESPACE);
    return long(written);
} catch (...) {
    return fail(ctx, NLS_CONVERT_ESPACE);
}

const void *find_bytes(const void *hay, size_t n, const void *needle, size_t m) {
    const auto *h = static_cast<const char *>(hay);
    const auto *k = static_cast<const char *>(needle);
    const char *f = std::search(h, h + n, k, k + m);
    return f == h + n && m ? nullptr : f;
}

} // namespace nls
