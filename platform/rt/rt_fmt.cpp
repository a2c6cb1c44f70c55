// rt_fmt.cpp - formatted print over typed value lists: printf conversions
// whose values arrive as (type code, pointer) pairs ended by the code 0.
//
// It runs on logging and identifier paths, so printing never allocates and
// every conversion is done by hand into the caller's buffer.
#include "rt.h"

#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Keeps only the package pointer; no printing call reads it.
struct rt_fmt {
    rt_pkg *pkg;
};

namespace {

// One value as a conversion sees it.
struct Value {
    bool usable; // false for an integer code whose pointer is null
    bool is_text;
    int32_t number;   // integer codes, widened as their type says
    const char *text; // null text prints as "(null)"
    size_t text_len;  // SIZE_MAX: up to the terminator
};

enum class Next { Value, End, BadCode };

bool integer_code(int code) {
    return code == RT_FMT_BYTE || code == RT_FMT_SHORT || code == RT_FMT_INT ||
           code == RT_FMT_WORD || code == RT_FMT_UINT || code == RT_FMT_UINT2;
}

// A byte is widened unsigned, to 0 through 255, and a short is widened signed. Every other integer
// code is read as 32 bits.
int32_t read_integer(int code, const void *p) {
    switch (code) {
    case RT_FMT_BYTE:
        return *static_cast<const uint8_t *>(p);
    case RT_FMT_SHORT:
        return *static_cast<const int16_t *>(p);
    default:
        return *static_cast<const int32_t *>(p);
    }
}

// Values straight from a variable argument list. Once the 0 is seen nothing
// more is read from it.
struct VaSource {
    va_list *ap;
    bool ended = false;

    // Each value takes two list items: an int type code, then a pointer. Integers are read through
    // the pointer here, and text pointers are kept for later.
    Next next(Value *v) {
        if (ended) return Next::End;
        int code = va_arg(*ap, int);
        if (code == RT_FMT_END) {
            ended = true;
            return Next::End;
        }
        if (code != RT_FMT_TEXT && !integer_code(code)) {
            ended = true;
            return Next::BadCode;
        }
        const void *p = va_arg(*ap, const void *);
        if (code == RT_FMT_TEXT) {
            *v = Value{true, true, 0, static_cast<const char *>(p), SIZE_MAX};
        } else if (p == nullptr) {
            *v = Value{false, false, 0, nullptr, 0};
        } else {
            *v = Value{true, false, read_integer(code, p), nullptr, 0};
        }
        return Next::Value;
    }
};

} // namespace

// Values are copied when added: integers by value and texts into pool. The caller's storage can
// therefore go away before printing.
struct rt_fmt_args {
    struct Entry {
        int code;
        int32_t number;
        bool null_text;
        size_t offset; // into pool; offsets survive the pool growing
        size_t length;
    };
    std::vector<Entry> entries;
    std::string pool;
};

namespace {

struct ArgsSource {
    const rt_fmt_args *list;
    size_t index = 0;

    // Does not consume the list, so one list can be printed any number of times.
    Next next(Value *v) {
        if (index >= list->entries.size()) return Next::End;
        const rt_fmt_args::Entry &e = list->entries[index++];
        if (e.code != RT_FMT_TEXT)
            *v = Value{true, false, e.number, nullptr, 0};
        else if (e.null_text)
            *v = Value{true, true, 0, nullptr, SIZE_MAX};
        else
            *v = Value{true, true, 0, list->pool.data() + e.offset, e.length};
        return Next::Value;
    }
};

// The caller's buffer; bytes past its size are counted but not stored.
struct Out {
    char *buf;
    size_t cap;
    bool unlimited;
    size_t pos = 0;
    bool full = false;

    // Example: with cap 10 and pos 8, a 5-byte put stores 2 bytes and marks the output full.
    size_t room(size_t n) {
        if (unlimited) return n;
        size_t left = cap - pos;
        if (n > left) {
            full = true;
            return left;
        }
        return n;
    }
    void put(const char *s, size_t n) {
        size_t k = room(n);
        std::memcpy(buf + pos, s, k);
        pos += k;
    }
    void fill(char c, size_t n) {
        size_t k = room(n);
        std::memset(buf + pos, c, k);
        pos += k;
    }
};

struct Spec {
    bool left = false, plus = false, space = false, zero = false, alt = false;
    size_t width = 0;
    long precision = -1;
};

// len is the visible width used for padding. right_side puts the body first, which gives left
// justification.
void pad_field(Out &out, const Spec &s, size_t len, const char *body, size_t body_len,
               bool right_side) {
    size_t pad = s.width > len ? s.width - len : 0;
    if (!right_side) {
        out.fill(' ', pad);
        out.put(body, body_len);
    } else {
        out.put(body, body_len);
        out.fill(' ', pad);
    }
}

// Example: -42 with "%6d" gives "   -42" and with "%06d" gives "-00042". 255 with "%#x" gives
// "0xff". Conversion 'u' of -1 gives 4294967295.
void put_integer(Out &out, const Spec &s, char conv, int32_t value) {
    bool is_signed = conv == 'd' || conv == 'i';
    bool negative = is_signed && value < 0;
    uint32_t mag = static_cast<uint32_t>(value);
    // Negating in unsigned arithmetic gives INT32_MIN its magnitude, 2147483648, without signed
    // overflow.
    if (negative) mag = 0u - mag;
    unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
    const char *digit_set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    // Ten decimal digits are the most a 32-bit value needs, so 16 is ample.
    char digits[16];
    size_t nd = 0;
    // Zero with precision 0 prints no digits at all, as in standard printf.
    if (!(s.precision == 0 && mag == 0)) {
        do {
            digits[nd++] = digit_set[mag % base];
            mag /= base;
        } while (mag != 0);
    }
    char prefix[2];
    size_t np = 0;
    if (is_signed) {
        if (negative)
            prefix[np++] = '-';
        else if (s.plus)
            prefix[np++] = '+';
        else if (s.space)
            prefix[np++] = ' ';
    } else if (s.alt && base == 16 && static_cast<uint32_t>(value) != 0) {
        prefix[np++] = '0';
        prefix[np++] = conv;
    }
    size_t zeros = s.precision > static_cast<long>(nd) ? static_cast<size_t>(s.precision) - nd : 0;
    size_t len = np + zeros + nd;
    // The zero flag is ignored when a precision is given or the field is left-justified, so
    // "%-06d" pads with spaces.
    if (s.zero && !s.left && s.precision < 0 && s.width > len) {
        zeros += s.width - len;
        len = s.width;
    }
    size_t pad = s.width > len ? s.width - len : 0;
    if (!s.left) out.fill(' ', pad);
    out.put(prefix, np);
    out.fill('0', zeros);
    char ordered[16];
    for (size_t i = 0; i < nd; ++i)
        ordered[i] = digits[nd - 1 - i];
    out.put(ordered, nd);
    if (s.left) out.fill(' ', pad);
}

// A counted length from an argument list takes priority over scanning. Precision then caps the
// length, so "%.3s" of "hello" prints "hel".
void put_text(Out &out, const Spec &s, const Value &v) {
    const char *text = v.text != nullptr ? v.text : "(null)";
    size_t len;
    if (v.text != nullptr && v.text_len != SIZE_MAX)
        len = v.text_len; // counted texts of an argument list
    else if (s.precision >= 0)
        len = strnlen(text, static_cast<size_t>(s.precision)); // may be unterminated
    else
        len = std::strlen(text);
    if (s.precision >= 0 && static_cast<size_t>(s.precision) < len)
        len = static_cast<size_t>(s.precision);
    pad_field(out, s, len, text, len, s.left);
}

// Reads digits into *out; false on overflow.
bool read_number(const char *&p, size_t *out) {
    size_t n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + static_cast<size_t>(*p - '0');
        if (n > INT_MAX) return false;
        ++p;
    }
    *out = n;
    return true;
}

// Returns the length of the output without its terminator, or a negative RT_FMT code. Literal text
// between conversions is copied in whole runs.
template <class Source> int run(char *buf, long size, const char *format, Source &src) {
    if (buf == nullptr || format == nullptr || size < -1) return RT_FMT_EARG;
    Out out{buf, size == -1 ? 0 : static_cast<size_t>(size), size == -1};
    const char *p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char *q = p;
            while (*q != '\0' && *q != '%')
                ++q;
            out.put(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        ++p;
        Spec s;
        // Flags may appear in any order and may repeat.
        for (;; ++p) {
            if (*p == '-')
                s.left = true;
            else if (*p == '+')
                s.plus = true;
            else if (*p == ' ')
                s.space = true;
            else if (*p == '0')
                s.zero = true;
            else if (*p == '#')
                s.alt = true;
            else
                break;
        }
        if (!read_number(p, &s.width)) return RT_FMT_EFORMAT;
        if (*p == '.') {
            ++p;
            size_t prec = 0;
            if (!read_number(p, &prec)) return RT_FMT_EFORMAT;
            s.precision = static_cast<long>(prec);
        }
        // Length letters are accepted and ignored: the type code says how
        // wide the value is.
        while (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't')
            ++p;
        // An unknown conversion letter, or a '%' at the end of the format (conv is then '\0'),
        // gives RT_FMT_EFORMAT.
        char conv = *p;
        switch (conv) {
        case '%':
            out.put("%", 1);
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
        case 's': {
            Value v;
            Next n = src.next(&v);
            if (n == Next::BadCode) return RT_FMT_ECODE;
            // A value is still consumed when its type does not match the conversion. For example,
            // %s given an integer prints nothing, and the next conversion takes the next value.
            if (n == Next::End || !v.usable) break; // no value: the conversion prints nothing
            if (conv == 's') {
                if (v.is_text) put_text(out, s, v);
            } else if (!v.is_text) {
                if (conv == 'c') {
                    char c = static_cast<char>(v.number);
                    pad_field(out, s, 1, &c, 1, s.left);
                } else {
                    put_integer(out, s, conv, v.number);
                }
            }
            break;
        }
        default:
            return RT_FMT_EFORMAT;
        }
        ++p;
    }
    // Overflow reports RT_FMT_ESMALL even though the buffer holds the truncated output.
    if (out.full) return RT_FMT_ESMALL;
    if (out.unlimited || out.pos < out.cap) buf[out.pos] = '\0';
    // A count above INT_MAX can only arise in unlimited mode and is reported as RT_FMT_ESMALL.
    return out.pos > INT_MAX ? RT_FMT_ESMALL : static_cast<int>(out.pos);
}

} // namespace

// The environment argument is not read.
extern "C" rt_fmt *rt_fmt_open(rt_pkg *pkg, const struct nls_env * /*env*/) {
    if (pkg == nullptr) return nullptr;
    return new (std::nothrow) rt_fmt{pkg};
}

extern "C" void rt_fmt_close(rt_fmt *f) {
    delete f;
}

extern "C" int rt_fmt_vprint(rt_fmt * /*f*/, char *buf, long size, const char *format,
                             va_list values) {
    va_list ap;
    // Copying the list leaves the caller's va_list unconsumed, so they can still use it after this
    // call.
    va_copy(ap, values);
    VaSource src{&ap};
    int rc = run(buf, size, format, src);
    va_end(ap);
    return rc;
}

extern "C" int rt_fmt_print(rt_fmt *f, char *buf, long size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = rt_fmt_vprint(f, buf, size, format, ap);
    va_end(ap);
    return rc;
}

extern "C" rt_fmt_args *rt_fmt_args_new(rt_fmt * /*f*/, int /*flags*/) {
    return new (std::nothrow) rt_fmt_args;
}

// A len of -1 measures text up to its terminator; len is not used for integer codes. An integer
// with a null pointer is refused here, whereas a variable list prints nothing for it.
extern "C" int rt_fmt_args_add(rt_fmt * /*f*/, rt_fmt_args *list, long len, int code,
                               const void *value, int /*flags*/) {
    if (list == nullptr || len < -1) return RT_FMT_EARG;
    rt_fmt_args::Entry e{code, 0, false, 0, 0};
    try {
        if (code == RT_FMT_TEXT) {
            if (value == nullptr) {
                e.null_text = true;
            } else {
                const char *text = static_cast<const char *>(value);
                e.length = len == -1 ? std::strlen(text) : static_cast<size_t>(len);
                e.offset = list->pool.size();
                list->pool.append(text, e.length);
            }
        } else if (integer_code(code)) {
            if (value == nullptr) return RT_FMT_EARG;
            e.number = read_integer(code, value);
        } else {
            return RT_FMT_ECODE;
        }
        list->entries.push_back(e);
        return 0;
    } catch (...) {
        return RT_FMT_ENOMEM;
    }
}

extern "C" int rt_fmt_print_args(rt_fmt * /*f*/, char *buf, long size, const char *format,
                                 rt_fmt_args *list) {
    if (list == nullptr) return RT_FMT_EARG;
    ArgsSource src{list};
    return run(buf, size, format, src);
}

extern "C" void rt_fmt_args_free(rt_fmt * /*f*/, rt_fmt_args *list) {
    delete list;
}
