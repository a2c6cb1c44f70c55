// rt_date.cpp - the core runtime's date layer: the current date, format models
// compiled into the caller's buffer, text conversion both ways and the day and
// second arithmetic on the proleptic Gregorian calendar.
//
// Every error goes to the context's callback, which may throw: nothing here
// holds a resource that a skipped statement would have to release, and outputs
// are written only once an operation has succeeded.
#include "rt.h"
#include "rt_os.h"

#include <cstring>
#include <ctime>
#include <numeric>
#include <string>

namespace {

// Converts between rt_date records, text and day and second counts on a day of 86400 seconds. Each
// public entry checks its context first: with no context it returns kBadArgument at once, as there
// is nowhere to report; any later failure goes through fail, which records the code and calls the
// callback. The compile step turns a format model into byte code in the caller's buffer (magic,
// flags byte, element codes, length-prefixed literals, kEnd), and rt_date_to_text and
// rt_text_to_date walk that code from byte 2. Date arithmetic goes through days_from_civil and
// civil_from_days, counting days from 1970-01-01.
constexpr int kBadArgument = -1;
constexpr int kInvalidDate = -2;
constexpr int kBadFormat = -3;
constexpr int kMismatch = -4;
constexpr int kTooSmall = -5;
constexpr int kOverflow = -6;
constexpr int kClock = -7;

// Kept as int64_t so that int32 day counts multiplied by it cannot overflow.
constexpr int64_t kDaySeconds = 86400;

// Compiled layout: magic, flags, then element codes; a literal is its code, a
// length byte and the bytes; kEnd closes the list.
constexpr unsigned char kMagic = 0xD7;
// Written into byte 1 of the compiled buffer; both walkers start reading at byte 2.
constexpr unsigned char kFlagTimestamp = 1;
// One byte per code; kEnd also serves as element_at's "no element here" result.
enum Element : unsigned char {
    kEnd = 0,
    kYear = 1,
    kMonth = 2,
    kDay = 3,
    kHour24 = 4,
    kHour12 = 5,
    kMinute = 6,
    kSecond = 7,
    kLiteral = 8,
};

// When the callback throws, the return is never reached; without a callback the caller gets the
// same negative code, also kept in last_error.
int fail(rt_date_ctx *d, int code) {
    d->last_error = code;
    if (d->on_error) d->on_error(d);
    return code;
}

// Gregorian rule: a century year is a leap year only when divisible by 400, so 1900 is not one and
// 2000 is.
bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12 or days[m - 1] reads outside the table.
int month_days(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// The month is range-checked before month_days is called, and && stops there, so month_days never
// sees a bad month. A second of 60 is refused, which is why rt_date_now clamps it.
bool valid(const rt_date &t) {
    return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= month_days(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
           t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
    // Counts the year from March so the leap day falls last; January and February belong to the
    // previous year. Worked case 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Floors the division for negative years, so each era is a full 400 years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t &y, int &m, int &d) {
    // The inverse of days_from_civil: shifts day 0 to the same March-based origin, splits off
    // 146097-day eras, then finds year, day of year and month from the remainder; z 0 gives back
    // 1970-01-01.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) {
    // Rounds toward minus infinity: floor_div(-1, 86400) is -1, where plain division gives 0, so
    // one second before midnight lands on the previous day.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool check_compiled(const void *compiled) {
    const auto *p = static_cast<const unsigned char *>(compiled);
    // Only the magic byte is checked; the rest of the buffer is read as compile wrote it.
    return p && p[0] == kMagic;
}

// Element name at text[i], case-insensitive; its length in len.
Element element_at(const char *text, size_t n, size_t i, size_t &len) {
    // Upper-cases only ASCII letters of the text before comparing; the n - i < l test stops a name
    // from running past the end of the format.
    auto is = [&](const char *name) {
        size_t l = std::strlen(name);
        if (n - i < l) return false;
        for (size_t k = 0; k < l; ++k) {
            char c = text[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != name[k]) return false;
        }
        len = l;
        return true;
    };
    if (is("YYYY")) return kYear;
    // Order matters: HH24 and HH12 are tried before HH, or "HH24" would read as HH followed by an
    // unknown "24".
    if (is("HH24")) return kHour24;
    if (is("HH12") || is("HH")) return kHour12;
    if (is("MM")) return kMonth;
    if (is("MI")) return kMinute;
    if (is("DD")) return kDay;
    if (is("SS")) return kSecond;
    return kEnd;
}

bool punctuation(char c) {
    // The '\0' test is needed because strchr also finds the set's terminator.
    return c != '\0' && std::strchr("/-:.,; ", c) != nullptr;
}

int compile(rt_date_ctx *d, const char *fmt, size_t len, void *out, size_t size, bool ts) {
    if (!d) return kBadArgument;
    if (!fmt || !out) return fail(d, kBadArgument);
    // Callers may count the terminator in the length.
    const void *nul = std::memchr(fmt, '\0', len);
    size_t n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - fmt) : len;
    // An empty format is refused; a trailing blank is accepted only by the time-stamp form.
    if (n == 0 || (!ts && fmt[n - 1] == ' ')) return fail(d, kBadFormat);

    std::string code;
    code += static_cast<char>(kMagic);
    code += static_cast<char>(ts ? kFlagTimestamp : 0);
    // The length is one byte, so a long literal is split: 300 bytes become pieces of 255 and 45.
    auto literal = [&](const char *s, size_t l) {
        while (l > 0) {
            size_t piece = l < 255 ? l : 255;
            code += static_cast<char>(kLiteral);
            code += static_cast<char>(piece);
            code.append(s, piece);
            s += piece;
            l -= piece;
        }
    };
    size_t i = 0;
    while (i < n) {
        char c = fmt[i];
        size_t el_len = 0;
        if (c == '"') {
            // No escape inside quotes: the next quote closes the literal, an empty pair adds
            // nothing, and i skips both quotes.
            const void *close = std::memchr(fmt + i + 1, '"', n - i - 1);
            if (!close) return fail(d, kBadFormat);
            size_t l = static_cast<size_t>(static_cast<const char *>(close) - (fmt + i + 1));
            literal(fmt + i + 1, l);
            i += l + 2;
        } else if (punctuation(c)) {
            literal(fmt + i, 1);
            ++i;
        } else if (Element e = element_at(fmt, n, i, el_len); e != kEnd) {
            code += static_cast<char>(e);
            i += el_len;
        } else {
            return fail(d, kBadFormat);
        }
    }
    code += static_cast<char>(kEnd);
    // The size counts every byte including kEnd; on failure nothing is written to out.
    if (code.size() > size) return fail(d, kTooSmall);
    std::memcpy(out, code.data(), code.size());
    return 0;
}

void put_number(std::string &s, int value, int width) {
    // Writes exactly width digits, zero-padded, keeping only the low ones: 7 at width 2 gives
    // "07". Width must not exceed 8; the valid-date checks keep every value within its width.
    char tmp[8];
    for (int k = width - 1; k >= 0; --k) {
        tmp[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    s.append(tmp, static_cast<size_t>(width));
}

// Reads exactly width digits.
bool take_number(const char *text, size_t n, size_t &i, int width, int &value) {
    // Exactly width digits, no sign or blank; fewer bytes left than width is a mismatch. Assumes i
    // <= n.
    if (n - i < static_cast<size_t>(width)) return false;
    value = 0;
    for (int k = 0; k < width; ++k) {
        char c = text[i + static_cast<size_t>(k)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    i += static_cast<size_t>(width);
    return true;
}

int64_t to_seconds(const rt_date &t) {
    // Seconds since 1970-01-01 00:00:00, negative before it.
    return days_from_civil(t.year, t.month, t.day) * kDaySeconds + t.hour * 3600 + t.minute * 60 +
           t.second;
}

} // namespace

extern "C" int rt_date_begin(rt_date_ctx *d, const struct nls_env *env, rt_date_error_fn on_error,
                             void *arg) {
    if (!d) return kBadArgument;
    d->env = env;
    d->on_error = on_error;
    d->arg = arg;
    d->last_error = 0;
    return 0;
}

// The callback is cleared so a later use of this context reports nothing.
extern "C" void rt_date_end(rt_date_ctx *d) {
    if (!d) return;
    d->on_error = nullptr;
    d->arg = nullptr;
    d->env = nullptr;
}

extern "C" int rt_date_now(rt_date_ctx *d, rt_date *out, uint32_t *fraction) {
    if (!d) return kBadArgument;
    if (!out) return fail(d, kBadArgument);
    struct tm tm;
    uint32_t millis = 0;
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets below; a leap second (tm_sec
    // 60) is clamped to 59 so the result passes valid.
    if (!rt_os_local_now(&tm, &millis)) return fail(d, kClock);
    rt_date now{static_cast<int16_t>(tm.tm_year + 1900),
                static_cast<int8_t>(tm.tm_mon + 1),
                static_cast<int8_t>(tm.tm_mday),
                static_cast<int8_t>(tm.tm_hour),
                static_cast<int8_t>(tm.tm_min),
                static_cast<int8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec)};
    *out = now;
    if (fraction) *fraction = millis;
    return 0;
}

extern "C" int rt_date_fmt_compile(rt_date_ctx *d, const char *fmt, size_t len, void *out,
                                   size_t size) {
    return compile(d, fmt, len, out, size, false);
}

extern "C" int rt_date_fmt_compile_ts(rt_date_ctx *d, const char *fmt, size_t len, void *out,
                                      size_t size) {
    return compile(d, fmt, len, out, size, true);
}

extern "C" int rt_date_to_text(rt_date_ctx *d, const rt_date *date, const void *compiled, char *out,
                               size_t size) {
    if (!d) return kBadArgument;
    if (!date || !out) return fail(d, kBadArgument);
    if (!check_compiled(compiled)) return fail(d, kBadFormat);
    // The date is validated first, so every field fits its fixed width below.
    if (!valid(*date)) return fail(d, kInvalidDate);
    std::string text;
    const auto *p = static_cast<const unsigned char *>(compiled) + 2;
    for (;;) {
        unsigned char e = *p++;
        if (e == kEnd) break;
        switch (e) {
        case kYear:
            put_number(text, date->year, 4);
            break;
        case kMonth:
            put_number(text, date->month, 2);
            break;
        case kDay:
            put_number(text, date->day, 2);
            break;
        case kHour24:
            put_number(text, date->hour, 2);
            break;
        case kHour12:
            // Hour 0 prints as 12 and 13 as 01; no meridian is added.
            put_number(text, date->hour % 12 == 0 ? 12 : date->hour % 12, 2);
            break;
        case kMinute:
            put_number(text, date->minute, 2);
            break;
        case kSecond:
            put_number(text, date->second, 2);
            break;
        case kLiteral: {
            size_t l = *p++;
            text.append(reinterpret_cast<const char *>(p), l);
            p += l;
            break;
        }
        default:
            return fail(d, kBadFormat);
        }
    }
    // The length is returned as int, hence the INT32_MAX cap. The terminator is added only when
    // room remains: 10 characters into size 10 return 10 with none.
    if (text.size() > size || text.size() > static_cast<size_t>(INT32_MAX))
        return fail(d, kTooSmall);
    std::memcpy(out, text.data(), text.size());
    if (text.size() < size) out[text.size()] = '\0';
    return static_cast<int>(text.size());
}

extern "C" int rt_text_to_date(rt_date_ctx *d, rt_date *out, const rt_date *ref, const char *text,
                               size_t len, const void *compiled) {
    if (!d) return kBadArgument;
    if (!out || !ref || (!text && len > 0)) return fail(d, kBadArgument);
    if (!check_compiled(compiled)) return fail(d, kBadFormat);
    // Starting from ref gives fields the format lacks their value from ref; a 12-hour value waits
    // in hour12 until the whole text is read.
    rt_date t = *ref;
    int hour12 = -1;
    size_t i = 0;
    const auto *p = static_cast<const unsigned char *>(compiled) + 2;
    for (;;) {
        unsigned char e = *p++;
        if (e == kEnd) break;
        int v = 0;
        bool ok = true;
        switch (e) {
        case kYear:
            ok = take_number(text, len, i, 4, v);
            t.year = static_cast<int16_t>(v);
            break;
        case kMonth:
        case kDay:
        case kHour24:
        case kHour12:
        case kMinute:
        case kSecond:
            ok = take_number(text, len, i, 2, v);
            // Range is checked on the whole date; keep out-of-range values
            // visible to that check instead of wrapping them into int8.
            if (ok && v > 99) ok = false;
            if (e == kMonth)
                t.month = static_cast<int8_t>(v);
            else if (e == kDay)
                t.day = static_cast<int8_t>(v);
            else if (e == kHour24)
                t.hour = static_cast<int8_t>(v);
            else if (e == kHour12)
                hour12 = v;
            else if (e == kMinute)
                t.minute = static_cast<int8_t>(v);
            else
                t.second = static_cast<int8_t>(v);
            break;
        case kLiteral: {
            size_t l = *p++;
            // Literals match byte for byte, case included.
            ok = len - i >= l && std::memcmp(text + i, p, l) == 0;
            p += l;
            i += l;
            break;
        }
        default:
            return fail(d, kBadFormat);
        }
        if (!ok) return fail(d, kMismatch);
    }
    // Text left over after the last element is a mismatch, as is text running out early.
    if (i != len) return fail(d, kMismatch);
    if (hour12 >= 0) {
        if (hour12 < 1 || hour12 > 12) return fail(d, kInvalidDate);
        // Without a meridian indicator the morning hour is meant.
        t.hour = static_cast<int8_t>(hour12 % 12);
    }
    if (!valid(t)) return fail(d, kInvalidDate);
    *out = t;
    return 0;
}

extern "C" int rt_date_to_interval(rt_date_ctx *d, const rt_date *date, rt_interval *out) {
    if (!d) return kBadArgument;
    if (!date || !out) return fail(d, kBadArgument);
    if (!valid(*date)) return fail(d, kInvalidDate);
    // Years 1 to 9999 keep the day count well inside int32_t.
    out->days = static_cast<int32_t>(days_from_civil(date->year, date->month, date->day));
    out->seconds = date->hour * 3600 + date->minute * 60 + date->second;
    return 0;
}

extern "C" int rt_interval_to_days(rt_date_ctx *d, const rt_interval *iv, rt_num *days) {
    if (!d) return kBadArgument;
    if (!iv || !days) return fail(d, kBadArgument);
    // Reduced by the greatest common divisor: 1 day and 43200 seconds give 129600/86400, that is
    // 3/2. A zero interval gives 0/1, and std::gcd is never negative, so the sign stays in num.
    int64_t num = static_cast<int64_t>(iv->days) * kDaySeconds + iv->seconds;
    int64_t g = std::gcd(num, kDaySeconds);
    days->num = num / g;
    days->den = kDaySeconds / g;
    return 0;
}

extern "C" int rt_days_to_interval(rt_date_ctx *d, const rt_num *days, rt_interval *out) {
    if (!d) return kBadArgument;
    if (!days || !out || days->den == 0) return fail(d, kBadArgument);
    // Whole seconds, cut toward zero, so that an interval and its negation
    // have the same magnitude.
    __int128 total = static_cast<__int128>(days->num) * kDaySeconds / days->den;
    __int128 whole_days = total / kDaySeconds;
    if (whole_days > INT32_MAX || whole_days < INT32_MIN) return fail(d, kOverflow);
    out->days = static_cast<int32_t>(whole_days);
    out->seconds = static_cast<int32_t>(total % kDaySeconds);
    return 0;
}

extern "C" int rt_date_add_interval(rt_date_ctx *d, rt_date *out, const rt_date *in,
                                    const rt_interval *iv) {
    if (!d) return kBadArgument;
    if (!out || !in || !iv) return fail(d, kBadArgument);
    if (!valid(*in)) return fail(d, kInvalidDate);
    // The day is found with floor_div so secs always lands in 0 to 86399: midnight plus an
    // interval of -1 second gives the previous day at 23:59:59.
    int64_t total = to_seconds(*in) + static_cast<int64_t>(iv->days) * kDaySeconds + iv->seconds;
    int64_t day = floor_div(total, kDaySeconds);
    int64_t secs = total - day * kDaySeconds;
    int64_t y;
    int m, dd;
    civil_from_days(day, y, m, dd);
    // Results outside years 1 to 9999 are refused before out is touched.
    if (y < 1 || y > 9999) return fail(d, kInvalidDate);
    rt_date t{static_cast<int16_t>(y),
              static_cast<int8_t>(m),
              static_cast<int8_t>(dd),
              static_cast<int8_t>(secs / 3600),
              static_cast<int8_t>(secs % 3600 / 60),
              static_cast<int8_t>(secs % 60)};
    *out = t;
    return 0;
}
