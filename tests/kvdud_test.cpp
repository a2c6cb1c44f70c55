// Dates through the context's date layer and the system's time texts, with
// the time zone fixed by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "kvdud.h"

namespace {

// One context serves every test of the suite. The time zone is reset to UTC0 around each test
// because TZ is process-wide, and several tests set their own zone with set_tz.
class DateTest : public ::testing::Test {
  protected:
    // Static, so kvduinit runs once for the whole suite and every test shares the same ctx.
    static void SetUpTestSuite() { ASSERT_EQ(kvduinit(&ctx), KVDU_OK); }
    void SetUp() override { set_tz("UTC0"); }
    void TearDown() override { set_tz("UTC0"); }
    // The environment change alone is not enough. tzset must follow it so that the C library
    // rereads TZ before the next local-time conversion.
    static void set_tz(const char *tz) {
#ifdef _WIN32
        _putenv_s("TZ", tz);
        _tzset();
#else
        setenv("TZ", tz, 1);
        tzset();
#endif
    }
    static kvductx *ctx;
};
kvductx *DateTest::ctx = nullptr;

// Value initialization zeroes every field that is not set here. The narrowing casts keep
// out-of-range values such as month 13 or day 40 unchanged, which the invalid-date test relies on.
rt_date make_date(int year, int month, int day, int hour, int minute, int second) {
    rt_date d{};
    d.year = static_cast<int16_t>(year);
    d.month = static_cast<int8_t>(month);
    d.day = static_cast<int8_t>(day);
    d.hour = static_cast<int8_t>(hour);
    d.minute = static_cast<int8_t>(minute);
    d.second = static_cast<int8_t>(second);
    return d;
}

// Compares only the six fields that make_date sets; no other field of rt_date takes part.
bool same(const rt_date &a, const rt_date &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

TEST_F(DateTest, CurrentTimeFillsTheDate) {
    EXPECT_EQ(kvdudctCurrentTime(ctx, nullptr), KVDU_EBADARG);
    rt_date d{};
    ASSERT_EQ(kvdudctCurrentTime(ctx, &d), KVDU_OK);
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // Only the year and the month range are checked, because the call and time() may fall in
    // different seconds or minutes.
    EXPECT_EQ(d.year, local.tm_year + 1900);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
}

TEST_F(DateTest, GMTStringWithAndWithoutFormat) {
    char out[64];
    EXPECT_EQ(kvdudgsGMTString(ctx, nullptr, nullptr, 64), KVDU_EBADARG);

    // The two calls may straddle a second; take the pair from one second.
    for (int attempt = 0; attempt < 5; ++attempt) {
        char system[32] = {};
        // The system text is the reference. The default-format text and the explicitly formatted
        // text must both equal it, and an attempt in which any of the three differs is retried.
        skvdudgsGMTString(system, sizeof system);
        // Filling with 'x' makes a missing terminator show up in strcmp and the regex instead of
        // hiding behind zeroed bytes.
        std::memset(out, 'x', sizeof out);
        ASSERT_EQ(kvdudgsGMTString(ctx, nullptr, out, sizeof out), KVDU_OK);
        char formatted[64] = {};
        // The quoted "Z" is a literal, so this format must reproduce the default stamp byte for
        // byte.
        ASSERT_EQ(kvdudgsGMTString(ctx, "YYYYMMDDHH24MISS\"Z\"", formatted, sizeof formatted),
                  KVDU_OK);
        if (std::strcmp(system, out) != 0 || std::strcmp(out, formatted) != 0) continue;
        EXPECT_TRUE(std::regex_match(out, std::regex("[0-9]{14}Z"))) << out;
        char other[64] = {};
        ASSERT_EQ(kvdudgsGMTString(ctx, "YYYY-MM-DD", other, sizeof other), KVDU_OK);
        // The dashed date is rebuilt from the stamp's first eight digits. For example,
        // 20020612083000Z gives 2002-06-12.
        EXPECT_EQ(std::string(other), std::string(out, 4) + "-" + std::string(out + 4, 2) + "-" +
                                          std::string(out + 6, 2));
        return;
    }
    FAIL() << "the clock never held still for one second";
}

// Without a format the 15-character stamp and its terminator go out whole
// or not at all; the bytes behind the capacity are never touched.
TEST_F(DateTest, GMTStringRespectsTheCapacityWithAndWithoutFormat) {
    // Each row holds a format, the capacity passed, the expected status and, on success, the
    // pattern of the text. The explicit format behaves like the default: 15 bytes is one short of
    // 15 characters plus the terminator. DD.MM.YYYY yields 10 characters, so 10 fails and 11
    // succeeds.
    const struct {
        const char *format;
        int32_t capacity;
        int status;
        const char *pattern;
    } rows[] = {
        {nullptr, 0, KVDU_EBADARG, nullptr},
        {nullptr, 8, KVDU_EBADARG, nullptr},
        {nullptr, 15, KVDU_EBADARG, nullptr},
        {nullptr, 16, KVDU_OK, "[0-9]{14}Z"},
        {nullptr, 17, KVDU_OK, "[0-9]{14}Z"},
        {"YYYYMMDDHH24MISS\"Z\"", 0, KVDU_EBADARG, nullptr},
        {"YYYYMMDDHH24MISS\"Z\"", 8, KVDU_EBADARG, nullptr},
        {"YYYYMMDDHH24MISS\"Z\"", 14, KVDU_EBADARG, nullptr},
        {"YYYYMMDDHH24MISS\"Z\"", 15, KVDU_EBADARG, nullptr},
        {"YYYYMMDDHH24MISS\"Z\"", 16, KVDU_OK, "[0-9]{14}Z"},
        {"YYYYMMDDHH24MISS\"Z\"", 17, KVDU_OK, "[0-9]{14}Z"},
        {"DD.MM.YYYY", 10, KVDU_EBADARG, nullptr},
        {"DD.MM.YYYY", 11, KVDU_OK, "[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.format ? row.format : "(none)") + " " +
                     std::to_string(row.capacity));
        // The 32-byte buffer is larger than every capacity, so the bytes beyond the capacity can
        // be checked to stay 'x'.
        char out[32];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(kvdudgsGMTString(ctx, row.format, out, row.capacity), row.status);
        if (row.status == 0) {
            // The terminator must lie within the capacity before strlen and regex_match read out
            // as a string.
            ASSERT_NE(std::memchr(out, 0, static_cast<size_t>(row.capacity)), nullptr);
            EXPECT_TRUE(std::regex_match(out, std::regex(row.pattern))) << out;
            // Everything after the terminator stays 'x'. With capacity 17 and the 15-character
            // stamp, bytes 16 to 31 are untouched.
            const size_t end = std::strlen(out) + 1;
            EXPECT_EQ(std::string(out + end, sizeof out - end), std::string(sizeof out - end, 'x'));
        } else {
            // A failing call writes nothing, not even a leading terminator.
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x'));
        }
    }
}

TEST_F(DateTest, FormatDate) {
    const rt_date d = make_date(2002, 6, 12, 8, 30, 0);
    struct Row {
        const char *format;
        const char *text;
    };
    const Row rows[] = {
        {nullptr, "20020612083000Z"},
        {"YYYY/MM/DD HH24:MI:SS", "2002/06/12 08:30:00"},
        {"DD.MM.YYYY", "12.06.2002"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.format ? row.format : "null");
        char out[64] = {};
        // A null format gives the compact UTC stamp. In the explicit formats, HH24 is the 24-hour
        // hour and MI the minutes.
        ASSERT_EQ(kvdudfFormatDate(ctx, out, sizeof out, &d, row.format), KVDU_OK);
        EXPECT_STREQ(out, row.text);
    }
    char out[64];
    // A null output buffer or a null date is rejected with EBADARG.
    EXPECT_EQ(kvdudfFormatDate(ctx, nullptr, 64, &d, nullptr), KVDU_EBADARG);
    EXPECT_EQ(kvdudfFormatDate(ctx, out, 64, nullptr, nullptr), KVDU_EBADARG);
}

// The text goes out whole with its terminator or not at all: a caller that
// reads the buffer as a string never runs past it.
TEST_F(DateTest, FormatDateRespectsTheCapacity) {
    const rt_date d = make_date(2002, 6, 12, 8, 30, 0); // 20020612083000Z, 15 bytes
    struct Row {
        int32_t capacity;
        int status;
    };
    // Capacity 16 is the exact fit of 15 characters plus the terminator. A shortfall is reported
    // as ELOWER here, while kvdudgsGMTString reports the same shortfall as EBADARG.
    const Row rows[] = {
        {64, KVDU_OK},     {16, KVDU_OK},    {15, KVDU_ELOWER},
        {14, KVDU_ELOWER}, {1, KVDU_ELOWER}, {0, KVDU_ELOWER},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.capacity);
        char out[64];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(kvdudfFormatDate(ctx, out, row.capacity, &d, nullptr), row.status);
        if (row.status == KVDU_OK) {
            EXPECT_STREQ(out, "20020612083000Z");
            // The bytes from index 16 on stay 'x', so nothing is written past the text and its
            // terminator.
            EXPECT_EQ(std::string(out + 16, sizeof out - 16), std::string(sizeof out - 16, 'x'));
        } else {
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x'));
        }
    }
}

TEST_F(DateTest, DateLayerFailuresTakeTheFailureBranch) {
    const rt_date d = make_date(2002, 6, 12, 8, 30, 0);
    char out[64] = {};
    // A format model the date layer does not know.
    EXPECT_EQ(kvdudfFormatDate(ctx, out, sizeof out, &d, "QQQQ"), KVDU_ELOWER);
    // Both the format call and the GMT text call report the date layer's failure as ELOWER.
    EXPECT_EQ(kvdudgsGMTString(ctx, "QQQQ", out, sizeof out), KVDU_ELOWER);
    // A date that is no date.
    rt_date bad = make_date(2002, 13, 40, 8, 30, 0);
    rt_date moved{};
    EXPECT_EQ(kvdudfFormatDate(ctx, out, sizeof out, &bad, nullptr), KVDU_ELOWER);
    EXPECT_EQ(kvdudsSubFromTime(ctx, &bad, &moved, 60, 0), KVDU_ELOWER);
    // kvdudtdTimeDifference has no status to return, so an invalid date yields 0, the same result
    // as two equal dates.
    EXPECT_EQ(kvdudtdTimeDifference(ctx, &bad, &d), 0);
    // The context still works after an abandoned call.
    ASSERT_EQ(kvdudfFormatDate(ctx, out, sizeof out, &d, nullptr), KVDU_OK);
    EXPECT_STREQ(out, "20020612083000Z");
}

TEST_F(DateTest, TimeDifference) {
    struct Row {
        rt_date a;
        rt_date b;
        int32_t seconds;
    };
    // The result is a minus b in seconds. The rows cover both signs, a year boundary worth 1
    // second, and 2004-02-28 to 2004-03-01 giving two days because February 29 exists.
    const Row rows[] = {
        {make_date(2002, 6, 13, 8, 30, 0), make_date(2002, 6, 12, 8, 30, 0), 86400},
        {make_date(2002, 6, 12, 8, 30, 0), make_date(2002, 6, 13, 8, 30, 0), -86400},
        {make_date(2002, 6, 13, 8, 30, 1), make_date(2002, 6, 12, 8, 30, 0), 86401},
        {make_date(2002, 6, 12, 8, 30, 0), make_date(2002, 6, 12, 8, 30, 0), 0},
        {make_date(2003, 1, 1, 0, 0, 0), make_date(2002, 12, 31, 23, 59, 59), 1},
        {make_date(2004, 3, 1, 0, 0, 0), make_date(2004, 2, 28, 0, 0, 0), 2 * 86400},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(kvdudtdTimeDifference(ctx, &row.a, &row.b), row.seconds);
        // The variant that takes a caller's record must agree row by row when it is given no
        // record at all.
        EXPECT_EQ(kvdudvdxTimeDifference(nullptr, &row.a, &row.b), row.seconds);
    }
    const rt_date d = make_date(2002, 6, 12, 8, 30, 0);
    // A null date on either side also yields 0.
    EXPECT_EQ(kvdudtdTimeDifference(ctx, nullptr, &d), 0);
    EXPECT_EQ(kvdudtdTimeDifference(ctx, &d, nullptr), 0);
    // 100 years do not fit 32 bits of seconds.
    const rt_date far = make_date(2102, 6, 12, 8, 30, 0);
    // 100 years are about 3,155,760,000 seconds, above the int32 maximum of 2,147,483,647, so the
    // call returns 0.
    EXPECT_EQ(kvdudtdTimeDifference(ctx, &far, &d), 0);
}

TEST_F(DateTest, TimeDifferenceReadsTheCallersDateContext) {
    // The caller's record: its second pointer-sized word is the caller's
    // date-layer context; a null word falls back to the utility context.
    void *record[2] = {nullptr, nullptr};
    const rt_date a = make_date(2002, 6, 13, 8, 30, 1);
    const rt_date b = make_date(2002, 6, 12, 8, 30, 0);
    EXPECT_EQ(kvdudvdxTimeDifference(record, &a, &b), 86401);
    // The record now names the date context inside ctx itself, and the result must match the
    // fallback path exactly.
    record[1] = &ctx->date_ctx;
    EXPECT_EQ(kvdudvdxTimeDifference(record, &a, &b), 86401);
}

TEST_F(DateTest, SubFromTimeMovesTheSecondDate) {
    const rt_date start = make_date(2002, 6, 12, 8, 30, 0);
    struct Row {
        int32_t seconds;
        int32_t direction;
        rt_date result;
    };
    // Direction 0 adds the seconds and direction 1 subtracts them, so -3600 with direction 1 moves
    // forward. Direction 7 acts like 0. 90061 = 86400 + 3600 + 60 + 1 gives 09:31:01 on the 13th.
    const Row rows[] = {
        {86400, 0, make_date(2002, 6, 13, 8, 30, 0)}, {86400, 1, make_date(2002, 6, 11, 8, 30, 0)},
        {90061, 0, make_date(2002, 6, 13, 9, 31, 1)}, {-3600, 0, make_date(2002, 6, 12, 7, 30, 0)},
        {-3600, 1, make_date(2002, 6, 12, 9, 30, 0)}, {3600, 7, make_date(2002, 6, 12, 9, 30, 0)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.seconds) + " direction " + std::to_string(row.direction));
        rt_date first = start;
        rt_date second{};
        ASSERT_EQ(kvdudsSubFromTime(ctx, &first, &second, row.seconds, row.direction), KVDU_OK);
        EXPECT_TRUE(same(second, row.result));
        // Only the second date is written; the first is left as it was.
        EXPECT_TRUE(same(first, start));
    }
    rt_date d = start;
    // Either date pointer being null is rejected with EBADARG.
    EXPECT_EQ(kvdudsSubFromTime(ctx, nullptr, &d, 1, 0), KVDU_EBADARG);
    EXPECT_EQ(kvdudsSubFromTime(ctx, &d, nullptr, 1, 0), KVDU_EBADARG);
}

TEST_F(DateTest, SystemTimeTexts) {
    char gmt[32] = {};
    skvdudgsGMTString(gmt, sizeof gmt);
    EXPECT_TRUE(std::regex_match(gmt, std::regex("[0-9]{14}Z"))) << gmt;
    char local[32] = {};
    skvdudvdxLocalTimeString(local, sizeof local);
    // The local text separates the date from the time, and the time's fields, with colons.
    EXPECT_TRUE(std::regex_match(
        local, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << local;
    const time_t before = time(nullptr);
    // The call is bracketed by two time() readings, so its result must lie between them.
    const time_t now = skvdusgGetCurrTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));
}

TEST_F(DateTest, TimeFromString) {
    struct Row {
        const char *tz;
        const char *text;
        time_t seconds;
    };
    // EST5 is five hours behind UTC, so local midnight is 05:00 UTC, which is 18000. EET-2 is two
    // hours ahead, so local 03:00 is 01:00 UTC, which is 3600.
    const Row rows[] = {
        {"UTC0", "19700101000000", 0},          {"UTC0", "20020612083000", 1023870600},
        {"EET-2", "19700101000000", 0}, // before 1970 in UTC: not representable
        {"EET-2", "19700101030000", 3600},      {"EST5", "19700101000000", 18000},
        {"UTC0", "20011301000000", 1009843200}, // month 13: January of the next year
        {"UTC0", "2002O612083000", 1008145800}, // a field that is no number counts as 0
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.tz) + " " + row.text);
        // The parse reads the text as local time in the process zone, so the zone is set before
        // each row. TearDown puts it back.
        set_tz(row.tz);
        EXPECT_EQ(skvdusgGetTimeFromStr(row.text), row.seconds);
    }
}

TEST_F(DateTest, TimeTextRoundTrips) {
    // The zone has summer time from the last Sunday of March to the last Sunday of October. Each
    // time goes to text and back, and the reprinted text must equal the first.
    set_tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const time_t times[] = {1, 86399, 1023870600, 1048381200, 1067140800, 1700000000, 2000000000};
    for (time_t t : times) {
        SCOPED_TRACE(t);
        char text[32] = {};
        // The return value is the length of the 14-digit text.
        ASSERT_EQ(skvdusgGetStrFromTime(&t, text), 14);
        EXPECT_EQ(skvdusgGetTimeFromStr(text), t);
        char again[32] = {};
        const time_t back = skvdusgGetTimeFromStr(text);
        ASSERT_EQ(skvdusgGetStrFromTime(&back, again), 14);
        EXPECT_STREQ(again, text);
    }
    const time_t t = 1023870600; // 2002-06-12 08:30:00 UTC, summer time in CET
    char text[32] = {};
    skvdusgGetStrFromTime(&t, text);
    // 08:30 UTC plus the two-hour summer offset gives 10:30 local time.
    EXPECT_STREQ(text, "20020612103000");
}

} // namespace
