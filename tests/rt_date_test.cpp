// rt_date_test.cpp - the core runtime's date and number layers: format models,
// text conversion both ways, errors through the callback, and the exact day
// and second arithmetic.
#include "rt.h"
#include "vdx_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// Comparison and printing for gtest, found through rt_date's namespace.
static bool operator==(const rt_date &a, const rt_date &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

static std::ostream &operator<<(std::ostream &os, const rt_date &d) {
    return os << d.year << '-' << int(d.month) << '-' << int(d.day) << ' ' << int(d.hour) << ':'
              << int(d.minute) << ':' << int(d.second);
}

namespace {

struct DateError {
    int32_t code;
};

void throwing_callback(rt_date_ctx *d) {
    throw DateError{d->last_error};
}

int returning_calls = 0;
void returning_callback(rt_date_ctx *) {
    ++returning_calls;
}

class RtDate : public ::testing::Test {
  protected:
    void SetUp() override {
        tzset();
        ASSERT_EQ(rt_date_begin(&d_, nullptr, throwing_callback, this), 0);
    }
    void TearDown() override { rt_date_end(&d_); }

    // Compiles fmt (with the time-stamp variant when ts) or fails the test.
    void compile(const char *fmt, bool ts = false) {
        int rc = ts ? rt_date_fmt_compile_ts(&d_, fmt, std::strlen(fmt), fmt_, sizeof fmt_)
                    : rt_date_fmt_compile(&d_, fmt, std::strlen(fmt), fmt_, sizeof fmt_);
        ASSERT_EQ(rc, 0);
    }

    // Local time is five hours behind UTC, without summer time.
    vdx_test::ScopedEnv tz_{"TZ", "EST5"};
    rt_date_ctx d_{};
    unsigned char fmt_[RT_DATE_FMT_SIZE] = {};
};

constexpr const char *kDefault = "YYYYMMDDHH24MISS\"Z\"";

struct FormatCase {
    const char *format;
    bool ts;
    rt_date date;
    const char *text;
};

TEST_F(RtDate, FormatRoundTrips) {
    const FormatCase cases[] = {
        {kDefault, false, {2002, 6, 12, 8, 30, 0}, "20020612083000Z"},
        {"YYYY/MM/DD:HH24:MI:SS ", true, {2024, 1, 31, 12, 0, 5}, "2024/01/31:12:00:05 "},
        {"yyyy-mm-dd hh24.mi.ss", false, {1999, 12, 31, 23, 59, 59}, "1999-12-31 23.59.59"},
        {"DD;MM,YYYY", false, {2000, 2, 29, 0, 0, 0}, "29;02,2000"},
        {"\"at \"HH24\"h\"MI", false, {2001, 1, 1, 7, 5, 0}, "at 07h05"},
        {"YYYY", false, {1, 1, 1, 0, 0, 0}, "0001"},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.format);
        compile(c.format, c.ts);
        char out[64];
        std::memset(out, '#', sizeof out);
        int n = rt_date_to_text(&d_, &c.date, fmt_, out, sizeof out);
        ASSERT_EQ(n, static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);

        // Fields the format lacks come from the reference date.
        rt_date ref = {2001, 1, 1, 0, 0, 0};
        rt_date back{};
        ASSERT_EQ(rt_text_to_date(&d_, &back, &ref, c.text, std::strlen(c.text), fmt_), 0);
        EXPECT_EQ(back, c.date);
    }
}

TEST_F(RtDate, TwelveHourClock) {
    compile("HH:MI");
    const rt_date afternoon = {2020, 5, 5, 15, 4, 0};
    const rt_date midnight = {2020, 5, 5, 0, 0, 0};
    char out[16];
    ASSERT_EQ(rt_date_to_text(&d_, &afternoon, fmt_, out, sizeof out), 5);
    EXPECT_STREQ(out, "03:04");
    ASSERT_EQ(rt_date_to_text(&d_, &midnight, fmt_, out, sizeof out), 5);
    EXPECT_STREQ(out, "12:00");
    rt_date back{};
    ASSERT_EQ(rt_text_to_date(&d_, &back, &afternoon, "12:30", 5, fmt_), 0);
    EXPECT_EQ(back.hour, 0);
    EXPECT_THROW(rt_text_to_date(&d_, &back, &afternoon, "13:30", 5, fmt_), DateError);
}

TEST_F(RtDate, TerminatorCountedInTheLength) {
    // Callers pass the stamp format's size, terminator included.
    const char stamp[] = "YYYY/MM/DD:HH24:MI:SS ";
    ASSERT_EQ(sizeof stamp, 23u);
    EXPECT_EQ(rt_date_fmt_compile_ts(&d_, stamp, sizeof stamp, fmt_, sizeof fmt_), 0);
}

TEST_F(RtDate, BadFormatsReachTheCallback) {
    struct Bad {
        const char *format;
        bool ts;
    };
    const Bad cases[] = {
        {"YYYYX", false}, {"\"Z", false}, {"", false},        {"YYYY ", false}, {"YY", false},
        {"HH25", false},  {"M", false},   {"YYYY#MM", false}, {"\"open", true}, {"Q", true},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.format);
        int rc = 0;
        try {
            rc = c.ts
                     ? rt_date_fmt_compile_ts(&d_, c.format, std::strlen(c.format), fmt_,
                                              sizeof fmt_)
                     : rt_date_fmt_compile(&d_, c.format, std::strlen(c.format), fmt_, sizeof fmt_);
            ADD_FAILURE() << "compiled, status " << rc;
        } catch (const DateError &e) {
            EXPECT_LT(e.code, 0);
        }
    }
    // A trailing blank is a time-stamp format's privilege.
    EXPECT_EQ(rt_date_fmt_compile_ts(&d_, "YYYY ", 5, fmt_, sizeof fmt_), 0);
    // A compiled format that does not fit its buffer.
    EXPECT_THROW(rt_date_fmt_compile(&d_, kDefault, std::strlen(kDefault), fmt_, 4), DateError);
    // An area that was never compiled.
    unsigned char junk[RT_DATE_FMT_SIZE] = {};
    rt_date date = {2002, 6, 12, 8, 30, 0};
    char out[32];
    EXPECT_THROW(rt_date_to_text(&d_, &date, junk, out, sizeof out), DateError);
}

TEST_F(RtDate, TextsThatDoNotMatch) {
    compile(kDefault);
    const char *cases[] = {
        "2002061208300Z",   // a digit short
        "20020612083000X",  // wrong literal
        "20020612083000Z ", // trailing text
        "2002061208300aZ",  // not a digit
        "20021312083000Z",  // month 13
        "20020230083000Z",  // 30 February
        "20010229083000Z",  // 29 February outside a leap year
        "20020612243000Z",  // hour 24
        "20020612086000Z",  // minute 60
        "00000612083000Z",  // year 0
        "",
    };
    const rt_date ref = {2001, 1, 1, 0, 0, 0};
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        rt_date out = {1234, 5, 6, 7, 8, 9};
        const rt_date before = out;
        EXPECT_THROW(rt_text_to_date(&d_, &out, &ref, text, std::strlen(text), fmt_), DateError);
        EXPECT_EQ(out, before); // a failed call leaves the output alone
    }
}

TEST_F(RtDate, InvalidDatesAndShortOutputs) {
    compile(kDefault);
    char out[32];
    const rt_date bad[] = {
        {2002, 13, 1, 0, 0, 0}, {2002, 0, 1, 0, 0, 0},  {2002, 4, 31, 0, 0, 0},
        {2002, 1, 1, 24, 0, 0}, {2002, 1, 1, 0, 0, 60}, {10000, 1, 1, 0, 0, 0},
    };
    for (const rt_date &date : bad) {
        SCOPED_TRACE(date.month);
        EXPECT_THROW(rt_date_to_text(&d_, &date, fmt_, out, sizeof out), DateError);
        rt_interval iv;
        EXPECT_THROW(rt_date_to_interval(&d_, &date, &iv), DateError);
    }
    const rt_date good = {2002, 6, 12, 8, 30, 0};
    EXPECT_THROW(rt_date_to_text(&d_, &good, fmt_, out, 14), DateError);
    // Exactly the text's length: written without a terminator.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(rt_date_to_text(&d_, &good, fmt_, out, 15), 15);
    EXPECT_EQ(std::string(out, 16), "20020612083000Z#");
}

TEST_F(RtDate, CallbackThatReturnsGivesANegativeStatus) {
    rt_date_ctx d{};
    ASSERT_EQ(rt_date_begin(&d, nullptr, returning_callback, nullptr), 0);
    returning_calls = 0;
    unsigned char fmt[RT_DATE_FMT_SIZE];
    EXPECT_LT(rt_date_fmt_compile(&d, "XX", 2, fmt, sizeof fmt), 0);
    ASSERT_EQ(rt_date_fmt_compile(&d, kDefault, std::strlen(kDefault), fmt, sizeof fmt), 0);
    rt_date out{}, ref = {2001, 1, 1, 0, 0, 0};
    EXPECT_LT(rt_text_to_date(&d, &out, &ref, "x", 1, fmt), 0);
    EXPECT_EQ(returning_calls, 2);
    EXPECT_LT(d.last_error, 0);
    rt_date_end(&d);
}

TEST_F(RtDate, NowIsTheLocalTime) {
    rt_date now{};
    uint32_t fraction = 12345;
    time_t before = time(nullptr);
    ASSERT_EQ(rt_date_now(&d_, &now, &fraction), 0);
    // time() reads a coarse clock that may lag the precise one by a tick.
    time_t after = time(nullptr) + 1;
    EXPECT_LT(fraction, 1000u);
    // EST5 is five hours behind Universal Time all year.
    bool matched = false;
    for (time_t t = before; t <= after; ++t) {
        time_t local = t - 5 * 3600;
        // One thread only here, so gmtime's shared result is safe to read.
        const struct tm *utc = std::gmtime(&local);
        ASSERT_NE(utc, nullptr);
        const struct tm tm = *utc;
        rt_date want = {static_cast<int16_t>(tm.tm_year + 1900), static_cast<int8_t>(tm.tm_mon + 1),
                        static_cast<int8_t>(tm.tm_mday),         static_cast<int8_t>(tm.tm_hour),
                        static_cast<int8_t>(tm.tm_min),          static_cast<int8_t>(tm.tm_sec)};
        matched = matched || want == now;
    }
    EXPECT_TRUE(matched) << now;
}

// The seconds from b to a through the interval and number layers, the way
// the utility layer computes a time difference.
int32_t difference(rt_date_ctx *d, const rt_date &a, const rt_date &b) {
    rt_interval ia, ib;
    EXPECT_EQ(rt_date_to_interval(d, &a, &ia), 0);
    EXPECT_EQ(rt_date_to_interval(d, &b, &ib), 0);
    rt_interval diff = {ia.days - ib.days, ia.seconds - ib.seconds};
    rt_num days, secs, product;
    EXPECT_EQ(rt_interval_to_days(d, &diff, &days), 0);
    rt_num_from_int(&secs, 86400, 0);
    EXPECT_EQ(rt_num_mul(&product, &days, &secs), 0);
    int32_t out = 0;
    EXPECT_EQ(rt_num_to_int(&product, &out), 0);
    return out;
}

// TZ forms the local clock must honour, and (on Windows) forms the C
// library cannot read, which give the system's zone instead of a wrong one.
TEST_F(RtDate, NowFollowsTheZoneOrTheSystemZone) {
    constexpr int kSystem = 99999;
    struct Case {
        const char *tz;
        int offset; // seconds east of UTC, or kSystem
    } cases[] = {
        {"EST5", -5 * 3600},
        {"UTC0", 0},
        {"XYZ-5:30", 5 * 3600 + 1800},
        {"abc+3", -3 * 3600},
#ifdef _WIN32
        {"<+0530>-5:30", kSystem},
        {"Europe/Paris", kSystem},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", kSystem},
        {"EST5EDT,M3.2.0,M11.1.0", kSystem},
        {"ES5", kSystem},
#else
        {"<+0530>-5:30", 5 * 3600 + 1800},
#endif
    };
    rt_date system{};
    uint32_t fraction = 0;
    {
        vdx_test::ScopedEnv unset("TZ", nullptr);
        tzset();
        ASSERT_EQ(rt_date_now(&d_, &system, &fraction), 0);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tz);
        vdx_test::ScopedEnv tz("TZ", c.tz);
        tzset();
        rt_date now{};
        ASSERT_EQ(rt_date_now(&d_, &now, &fraction), 0);
        if (c.offset == kSystem) {
            EXPECT_LE(std::abs(difference(&d_, now, system)), 60) << now << " vs " << system;
            continue;
        }
        time_t t = time(nullptr) + c.offset;
        const struct tm tm = *std::gmtime(&t);
        rt_date want = {static_cast<int16_t>(tm.tm_year + 1900), static_cast<int8_t>(tm.tm_mon + 1),
                        static_cast<int8_t>(tm.tm_mday),         static_cast<int8_t>(tm.tm_hour),
                        static_cast<int8_t>(tm.tm_min),          static_cast<int8_t>(tm.tm_sec)};
        EXPECT_LE(std::abs(difference(&d_, now, want)), 60) << now << " vs " << want;
    }
    tzset();
}

#ifndef _WIN32
// Zones that share their names and offsets but not the summer time they
// switch to: a change of zone within one second must still show at once, as
// the C library's own conversion does, also when TZ changed before tzset()
// took it up. (A reuse of the second's conversion cannot tell such zones
// apart: the C library publishes nothing that names the zone it loaded.)
TEST_F(RtDate, NowFollowsAZoneChangeWithinTheSameSecond) {
    // Summer time all year, an hour apart; and north and south of the
    // equator, an hour apart outside March and October (within them the
    // case shows nothing, and still cannot fail wrongly).
    constexpr const char *kAllYear4 = "XST5XDT4,J1/0,J365/25";
    constexpr const char *kAllYear3 = "XST5XDT3,J1/0,J365/25";
    constexpr const char *kNorth = "AAA0BBB,M3.5.0,M10.5.0";
    constexpr const char *kSouth = "AAA0BBB,M10.1.0,M3.1.0";
    struct Step {
        const char *zone;
        bool take_it_up; // tzset() after setting TZ
    };
    const std::vector<std::vector<Step>> sequences = {
        {{kAllYear4, true}, {kAllYear3, true}, {kAllYear4, true}},
        {{kNorth, true}, {kSouth, false}, {kSouth, true}},
        {{kNorth, true}, {kSouth, true}, {kNorth, false}},
    };
    for (const auto &steps : sequences) {
        SCOPED_TRACE(steps.front().zone);
        bool checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            const time_t before = time(nullptr);
            std::string seen, want;
            {
                vdx_test::ScopedEnv tz("TZ", steps.front().zone);
                for (const Step &step : steps) {
                    tz.set(step.zone);
                    if (step.take_it_up) tzset();
                    rt_date now{};
                    uint32_t fraction = 0;
                    ASSERT_EQ(rt_date_now(&d_, &now, &fraction), 0);
                    const time_t t = time(nullptr);
                    struct tm local {};
                    ASSERT_NE(localtime_r(&t, &local), nullptr);
                    seen += std::to_string(now.hour) + ":" + std::to_string(now.minute) + " ";
                    want +=
                        std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + " ";
                }
            }
            tzset();
            // A minute that turned meanwhile proves nothing either way.
            if (time(nullptr) / 60 != before / 60) continue;
            EXPECT_EQ(seen, want);
            checked = true;
        }
        EXPECT_TRUE(checked) << "the minute kept turning";
    }
}
#endif

TEST_F(RtDate, DifferencesAreExact) {
    struct Case {
        rt_date a, b;
        int32_t seconds;
    };
    const Case cases[] = {
        {{2024, 3, 1, 0, 0, 1}, {2024, 2, 29, 0, 0, 0}, 86401},
        {{2024, 2, 29, 0, 0, 0}, {2024, 3, 1, 0, 0, 1}, -86401},
        {{2002, 6, 13, 8, 30, 0}, {2002, 6, 12, 8, 30, 0}, 86400},
        {{2002, 6, 12, 8, 30, 0}, {2002, 6, 12, 8, 30, 0}, 0},
        {{2000, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 59}, 1},
        {{2001, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}, 366 * 86400},
        {{2038, 1, 19, 3, 14, 7}, {1970, 1, 1, 0, 0, 0}, INT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(difference(&d_, c.a, c.b), c.seconds);
    }
    // Dates more than 68 years apart do not fit 32-bit seconds.
    rt_interval iv = {40000, 0};
    rt_num days, secs, product;
    ASSERT_EQ(rt_interval_to_days(&d_, &iv, &days), 0);
    rt_num_from_int(&secs, 86400, 0);
    ASSERT_EQ(rt_num_mul(&product, &days, &secs), 0);
    int32_t out = 7;
    EXPECT_NE(rt_num_to_int(&product, &out), 0);
    EXPECT_EQ(out, 7);
}

TEST_F(RtDate, IntervalsAgainstAFixedEpoch) {
    rt_interval iv;
    const rt_date epoch = {1970, 1, 1, 0, 0, 0};
    ASSERT_EQ(rt_date_to_interval(&d_, &epoch, &iv), 0);
    const rt_date y2k = {2000, 1, 1, 13, 2, 3};
    rt_interval iv2;
    ASSERT_EQ(rt_date_to_interval(&d_, &y2k, &iv2), 0);
    EXPECT_EQ(iv2.days - iv.days, 10957);
    EXPECT_EQ(iv2.seconds, 13 * 3600 + 2 * 60 + 3);
}

TEST_F(RtDate, AddingIntervals) {
    struct Case {
        rt_date in;
        int32_t seconds; // through days_to_interval, as the utility layer does
        rt_date out;
    };
    const Case cases[] = {
        {{2024, 2, 28, 23, 59, 59}, 1, {2024, 2, 29, 0, 0, 0}},
        {{2023, 2, 28, 23, 59, 59}, 1, {2023, 3, 1, 0, 0, 0}},
        {{2000, 1, 1, 0, 0, 0}, -1, {1999, 12, 31, 23, 59, 59}},
        {{2000, 1, 1, 0, 0, 0}, -86401, {1999, 12, 30, 23, 59, 59}},
        {{1999, 12, 31, 12, 0, 0}, 86400 * 366, {2000, 12, 31, 12, 0, 0}},
        {{2002, 6, 12, 8, 30, 0}, 0, {2002, 6, 12, 8, 30, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        rt_num secs, per_day, days;
        rt_num_from_int(&secs, c.seconds, 1);
        rt_num_from_int(&per_day, 86400, 0);
        ASSERT_EQ(rt_num_div(&days, &secs, &per_day), 0);
        rt_interval iv;
        ASSERT_EQ(rt_days_to_interval(&d_, &days, &iv), 0);
        EXPECT_EQ(static_cast<int64_t>(iv.days) * 86400 + iv.seconds, c.seconds);
        rt_date out = c.in; // the output may be the input
        ASSERT_EQ(rt_date_add_interval(&d_, &out, &out, &iv), 0);
        EXPECT_EQ(out, c.out);
    }
    const rt_date last = {9999, 12, 31, 23, 59, 59};
    rt_interval one = {0, 1};
    rt_date out{};
    EXPECT_THROW(rt_date_add_interval(&d_, &out, &last, &one), DateError);
}

TEST(RtNum, ExactRationals) {
    rt_num a, b, out;
    rt_num_from_int(&a, -1, 0); // an unsigned 32-bit value widened with its sign
    EXPECT_EQ(a.num, 4294967295LL);
    rt_num_from_int(&a, -1, 1);
    EXPECT_EQ(a.num, -1);

    // Reduced to lowest terms with a positive denominator.
    a = {6, -4};
    b = {1, 1};
    ASSERT_EQ(rt_num_mul(&out, &a, &b), 0);
    EXPECT_EQ(out.num, -3);
    EXPECT_EQ(out.den, 2);
    a = {3, 4};
    b = {-9, 8};
    ASSERT_EQ(rt_num_div(&out, &a, &b), 0);
    EXPECT_EQ(out.num, -2);
    EXPECT_EQ(out.den, 3);

    // Intermediate products beyond 64 bits are fine when the result fits.
    a = {INT64_MAX, 3};
    b = {3, INT64_MAX};
    ASSERT_EQ(rt_num_mul(&out, &a, &b), 0);
    EXPECT_EQ(out.num, 1);
    EXPECT_EQ(out.den, 1);

    // Overflow and division by zero are reported, the output left alone.
    out = {42, 1};
    a = {INT64_MAX, 1};
    b = {2, 1};
    EXPECT_NE(rt_num_mul(&out, &a, &b), 0);
    b = {0, 1};
    EXPECT_NE(rt_num_div(&out, &a, &b), 0);
    EXPECT_EQ(out.num, 42);

    struct ToInt {
        rt_num n;
        bool fits;
        int32_t value;
    };
    const ToInt cases[] = {
        {{INT32_MAX, 1}, true, INT32_MAX},
        {{INT32_MIN, 1}, true, INT32_MIN},
        {{int64_t(INT32_MAX) + 1, 1}, false, 0},
        {{int64_t(INT32_MIN) - 1, 1}, false, 0},
        {{-7, 2}, true, -3}, // toward zero
        {{7, 2}, true, 3},
        {{1, 0}, false, 0},
    };
    for (const ToInt &c : cases) {
        SCOPED_TRACE(c.n.num);
        int32_t v = 0;
        EXPECT_EQ(rt_num_to_int(&c.n, &v) == 0, c.fits);
        if (c.fits) {
            EXPECT_EQ(v, c.value);
        }
    }
}

} // namespace
