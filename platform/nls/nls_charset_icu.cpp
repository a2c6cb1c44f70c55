/* nls_charset_icu.cpp - the Linux back end of the character sets and the
 * Unicode properties: ICU's converters, each set under any name ICU knows,
 * and ICU's character properties and case folding. */
#include "nls_icu.h"

#include <unicode/uchar.h>
#include <unicode/ucnv_err.h>

#include <cstring>
#include <vector>

namespace nls {
namespace {

// Returns null when ucnv_open fails or either callback cannot be set; the caller closes the
// converter.
UConverter *open_converter(const char *icu_name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter *cv = ucnv_open(icu_name, &err);
    if (U_FAILURE(err)) return nullptr;
    // Stop at the first invalid or unmappable character instead of
    // substituting, so that callers see the failure.
    ucnv_setToUCallBack(cv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(cv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) {
        ucnv_close(cv);
        return nullptr;
    }
    return cv;
}

// Decodes exactly one character. Every byte must be consumed and yield either one non-surrogate
// unit or one surrogate pair; otherwise the result is no_code_point. E.g. bytes that decode to two
// BMP characters give n 2 without a surrogate pair and fail.
uint32_t decode_with(UConverter *cv, const uint8_t *p, size_t len) {
    if (!cv) return no_code_point;
    // Resets before and after, so that state left from an earlier call neither affects this decode
    // nor outlives it.
    ucnv_resetToUnicode(cv);
    UChar buf[16];
    UChar *t = buf;
    const char *s = reinterpret_cast<const char *>(p);
    UErrorCode err = U_ZERO_ERROR;
    // flush true ends the input, so a cut sequence is an error instead of being held back for more
    // bytes.
    ucnv_toUnicode(cv, &t, buf + 16, &s, s + len, nullptr, true, &err);
    ucnv_resetToUnicode(cv);
    if (U_FAILURE(err) || s != reinterpret_cast<const char *>(p) + len) return no_code_point;
    size_t n = size_t(t - buf);
    if (n == 1 && !U16_IS_SURROGATE(buf[0])) return buf[0];
    if (n == 2 && U16_IS_LEAD(buf[0]) && U16_IS_TRAIL(buf[1]))
        return U16_GET_SUPPLEMENTARY(buf[0], buf[1]);
    return no_code_point;
}

// The first standard name under 32 bytes, tried in the listed order, otherwise ICU's own name.
// null when none is short enough, which makes backend_find_set refuse the set. A name under 32
// bytes fits nls_env's charset_name with its terminator.
const char *display_name(const char *icu_name) {
    static const char *const standards[] = {"MIME", "IANA", "WINDOWS", "JAVA"};
    for (const char *std : standards) {
        UErrorCode err = U_ZERO_ERROR;
        const char *n = ucnv_getStandardName(icu_name, std, &err);
        if (U_SUCCESS(err) && n && std::strlen(n) < 32) return n;
    }
    return std::strlen(icu_name) < 32 ? icu_name : nullptr;
}

// Per-thread converters indexed by charset id, closed when the thread ends.
struct converter_cache {
    std::vector<UConverter *> cv;
    ~converter_cache() {
        for (UConverter *c : cv)
            if (c) ucnv_close(c);
    }
};

struct icu_decoder final : byte_decoder {
    UConverter *cv;
    explicit icu_decoder(UConverter *c) : cv(c) {}
    uint32_t operator()(const uint8_t *p, size_t len) const override {
        return decode_with(cv, p, len);
    }
};

} // namespace

// ASCII uses ascii_class. Other characters get digit, space and alpha bits from ICU, and the punct
// bit only when graphic with none of those.
uint16_t classify(uint32_t cp) {
    if (cp < 0x80) return ascii_class(cp);
    if (cp == no_code_point) return 0;
    UChar32 c = UChar32(cp);
    uint16_t v = 0;
    if (u_isdigit(c)) v |= NLS_CLS_DIGIT;
    if (u_isUWhiteSpace(c)) v |= NLS_CLS_SPACE;
    if (u_isalpha(c)) v |= NLS_CLS_ALPHA;
    if (!v && u_isgraph(c)) v |= NLS_CLS_PUNCT;
    return v;
}

uint32_t fold_case(uint32_t cp) {
    return uint32_t(u_foldCase(UChar32(cp), U_FOLD_CASE_DEFAULT));
}

int digit_value(uint32_t cp) {
    return u_isdigit(UChar32(cp)) ? u_charDigitValue(UChar32(cp)) : -1;
}

// Alias index 0 is ICU's canonical name. The result is empty when ICU does not know the name or
// has no display name for it.
std::string backend_find_set(const char *name, set_shape *shape) {
    UErrorCode err = U_ZERO_ERROR;
    const char *canonical = ucnv_getAlias(name, 0, &err);
    if (U_FAILURE(err) || !canonical) return {};
    shape->engine = canonical;
    shape->name = display_name(canonical);
    return shape->name ? canonical : std::string();
}

bool backend_build_set(charset &cs, const std::string &key, const set_shape &given) {
    UConverter *cv = open_converter(key.c_str());
    if (!cv) return false;
    struct closer {
        UConverter *c;
        ~closer() { ucnv_close(c); }
    } close_cv{cv};
    set_shape shape = given;
    // The widest character in bytes decides between single-byte and multi-byte tables in
    // build_charset.
    shape.max_size = ucnv_getMaxCharSize(cv);
    switch (ucnv_getType(cv)) {
    case UCNV_UTF16_BigEndian:
    // UTF-16 without a byte order is built as big-endian.
    case UCNV_UTF16:
        shape.type = set_type::utf16_be;
        break;
    case UCNV_UTF16_LittleEndian:
        shape.type = set_type::utf16_le;
        break;
    case UCNV_ISO_2022:
        shape.type = set_type::iso2022;
        break;
    case UCNV_EBCDIC_STATEFUL:
        shape.type = set_type::ebcdic_stateful;
        break;
    case UCNV_SBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_DBCS:
    case UCNV_MBCS:
        shape.type = set_type::table;
        break;
    default:
        shape.type = set_type::other;
        break;
    }
    return build_charset(cs, shape, icu_decoder(cv));
}

const void *find_bytes(const void *hay, size_t n, const void *needle, size_t m) {
    return memmem(hay, n, needle, m);
}

// Opens this thread's converter for the set on first use and resets it on every call, so each
// caller starts in the initial state. Null when the open fails or an exception is thrown.
UConverter *thread_converter(const charset *cs) try {
    thread_local converter_cache cache;
    uint16_t id = cs->pub.id;
    if (cache.cv.size() <= id) cache.cv.resize(size_t(id) + 1, nullptr);
    UConverter *&cv = cache.cv[id];
    if (!cv) cv = open_converter(cs->pub.icu_name);
    if (cv) ucnv_reset(cv);
    return cv;
} catch (...) {
    return nullptr;
}

uint32_t decode_one(const charset *cs, const uint8_t *p, size_t len) {
    return decode_with(thread_converter(cs), p, len);
}

// Returns the bytes written, or 0 when the code point cannot be encoded or does not fit in cap.
int encode_one(const charset *cs, uint32_t cp, uint8_t *out, size_t cap) {
    UConverter *cv = thread_converter(cs);
    if (!cv) return 0;
    UChar u[2];
    int n = 0;
    U16_APPEND_UNSAFE(u, n, UChar32(cp));
    char *o = reinterpret_cast<char *>(out);
    const UChar *src = u;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_fromUnicode(cv, &o, reinterpret_cast<char *>(out) + cap, &src, u + n, nullptr, true, &err);
    ucnv_resetFromUnicode(cv);
    if (U_FAILURE(err) || src != u + n) return 0;
    return int(o - reinterpret_cast<char *>(out));
}

long backend_convert(char *dst, size_t cap, const charset *to, const char *src, size_t n,
                     const charset *from, nls_ctx *ctx) {
    auto fail = [ctx](int code) {
        if (ctx) ctx->error = code;
        return long(code);
    };
    UConverter *in = thread_converter(from);
    UConverter *out = thread_converter(to);
    if (!in || !out) return fail(NLS_CONVERT_EINVALID);
    std::vector<UChar> pivot(2 * n + 16);
    UChar *t = pivot.data();
    const char *s = src;
    UErrorCode err = U_ZERO_ERROR;
    // The whole source is decoded with flush true; an invalid or cut sequence fails as
    // NLS_CONVERT_EINVALID before anything is written to dst.
    ucnv_toUnicode(in, &t, pivot.data() + pivot.size(), &s, src + n, nullptr, true, &err);
    ucnv_resetToUnicode(in);
    if (U_FAILURE(err)) return fail(NLS_CONVERT_EINVALID);
    const UChar *u = pivot.data();
    char *o = dst;
    err = U_ZERO_ERROR;
    // A destination that is too small and an unmappable character both stop here and come back as
    // NLS_CONVERT_ESPACE.
    ucnv_fromUnicode(out, &o, dst + cap, &u, t, nullptr, true, &err);
    ucnv_resetFromUnicode(out);
    if (U_FAILURE(err)) return fail(NLS_CONVERT_ESPACE);
    return long(o - dst);
}

} // namespace nls
