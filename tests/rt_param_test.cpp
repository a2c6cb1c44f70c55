// Parameter manager over a controller-like definition table: accepted and
// refused command lines, defaults, and reading values back.
#include "rt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Default for "sleep": it reads back as 10 when no line sets it, and as the text "10" through
// rt_param_get_string.
const int32_t sleep_default = 10;

// The tests show "connect" taking text, "sleep" a 32-bit integer, and start, stop and remove as
// switches. The table has no length beside it and ends in an all-null row.
const rt_param_def guard_defs[] = {
    {"connect", {0, 0, 0, 0}, nullptr, {0, 0, 0, 0, 0, 0}, "Connect descriptor", 0x0002FFFF},
    {"sleep", {0, 0, 0, 0}, &sleep_default, {0, 0, 0, 0, 0, 0}, "Interval", 0x0003FFFF},
    {"start", {0, 0, 0, 0}, nullptr, {0, 0, 0, 0, 0, 0}, "Start", 0x0001FFFF},
    {"stop", {0, 0, 0, 0}, nullptr, {0, 0, 0, 0, 0, 0}, "Stop", 0x0001FFFF},
    {"remove", {0, 0, 0, 0}, nullptr, {0, 0, 0, 0, 0, 0}, "Remove", 0x0001FFFF},
    {nullptr, {0, 0, 0, 0}, nullptr, {0, 0, 0, 0, 0, 0}, nullptr, 0},
};

// Counts calls of the version callback and keeps the argument of the last one. It is global
// because the callback gets no test object, so SetUp resets it.
struct VersionCalls {
    int count = 0;
    const void *arg = nullptr;
};
VersionCalls version_calls;

// Given to rt_param_parse through guard_beh. It answers "-version", which is not in guard_defs.
int record_version(const void *arg) {
    ++version_calls.count;
    version_calls.arg = arg;
    return 0;
}

const int version_record = 42;
// The third and fourth fields hold the callback and its argument.
// VersionCallsTheCallbackAndParsingGoesOn nulls both to show that "-version" then becomes an
// unknown word.
const rt_param_behaviour guard_beh = {0, 0, record_version, &version_record, 0, 0x92};

class ParamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        p = rt_param_open(nullptr);
        ASSERT_NE(p, nullptr);
        version_calls = VersionCalls{};
    }
    void TearDown() override { rt_param_close(p); }

    // The words are kept in members, so the buffers behind argv last until the next parse replaces
    // them. With no words, argv.data() may be null with a count of 0, and the first case still
    // expects success.
    int parse(std::vector<std::string> args, const rt_param_behaviour *beh = &guard_beh) {
        storage = std::move(args);
        argv.clear();
        for (auto &a : storage)
            argv.push_back(a.data());
        return rt_param_parse(p, beh, guard_defs, argv.data(), static_cast<int>(argv.size()));
    }
    std::string text(const char *name) {
        char buf[64];
        return rt_param_get_string(p, name, buf, sizeof buf) == 0 ? buf : "<none>";
    }

    rt_param *p = nullptr;
    std::vector<std::string> storage;
    std::vector<char *> argv;
};

TEST_F(ParamTest, CommandLines) {
    // The table's rules: a value runs from the first '=' ("connect=a=b" gives "a=b"). Text may be
    // empty but an integer may not. Integers must fit int32, with no sign-space or trailing
    // letters. A bare word is refused. Names match case-sensitively. Each name is allowed once. A
    // switch takes no '=', and a valued name needs one.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string connect; // value read back after a successful parse
        int32_t sleep;
        const char *switch_on; // the one switch expected set, or null
    } cases[] = {
        {{}, 0, "<none>", 10, nullptr},
        {{"-start"}, 0, "<none>", 10, "start"},
        {{"connect=ABC", "-start"}, 0, "ABC", 10, "start"},
        {{"-stop", "sleep=25", "connect=a=b"}, 0, "a=b", 25, "stop"},
        {{"connect=", "-remove"}, 0, "", 10, "remove"},
        {{"sleep=-5"}, 0, "<none>", -5, nullptr},
        {{"sleep=2147483647"}, 0, "<none>", 2147483647, nullptr},
        {{"sleep=-2147483648"}, 0, "<none>", INT32_MIN, nullptr},

        {{"-start", "start"}, RT_PARAM_EWORD, "", 0, nullptr},
        {{"start"}, RT_PARAM_EWORD, "", 0, nullptr},
        {{"sleep=abc"}, RT_PARAM_EINT, "", 0, nullptr},
        {{"sleep=99999999999"}, RT_PARAM_EINT, "", 0, nullptr},
        {{"sleep=2147483648"}, RT_PARAM_EINT, "", 0, nullptr},
        {{"sleep=12x"}, RT_PARAM_EINT, "", 0, nullptr},
        {{"sleep= 5"}, RT_PARAM_EINT, "", 0, nullptr},
        {{"sleep="}, RT_PARAM_EINT, "", 0, nullptr},
        {{"connect=A", "connect=A"}, RT_PARAM_ETWICE, "", 0, nullptr},
        {{"sleep=1", "sleep=2"}, RT_PARAM_ETWICE, "", 0, nullptr},
        {{"-start", "-start"}, RT_PARAM_ETWICE, "", 0, nullptr},
        {{"-connect"}, RT_PARAM_EVALUE, "", 0, nullptr},
        {{"-sleep"}, RT_PARAM_EVALUE, "", 0, nullptr},
        {{"start=1"}, RT_PARAM_ESWITCH, "", 0, nullptr},
        {{"-bogus"}, RT_PARAM_EUNKNOWN, "", 0, nullptr},
        {{"bogus=1"}, RT_PARAM_EUNKNOWN, "", 0, nullptr},
        {{"CONNECT=x"}, RT_PARAM_EUNKNOWN, "", 0, nullptr},
        {{"-"}, RT_PARAM_EUNKNOWN, "", 0, nullptr},
        {{"=x"}, RT_PARAM_EUNKNOWN, "", 0, nullptr},
        {{"-start=1"}, RT_PARAM_EUNKNOWN, "", 0, nullptr},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const auto &a : c.args)
            line += a + " ";
        // Joining the words names the failing line in any failure message.
        SCOPED_TRACE(line);
        // ASSERT stops at the first wrong status, because the reads below would only add noise.
        ASSERT_EQ(parse(c.args), c.status);
        if (c.status != 0) {
            // A refused line leaves no value behind.
            EXPECT_EQ(rt_param_get_switch(p, "start"), 0);
            EXPECT_EQ(text("connect"), "<none>");
            continue;
        }
        EXPECT_EQ(text("connect"), c.connect);
        int32_t sleep = 0;
        // "sleep" reads as success even when unset, since its default supplies 10.
        EXPECT_EQ(rt_param_get_int(p, "sleep", &sleep), 0);
        EXPECT_EQ(sleep, c.sleep);
        // Exactly the listed switch must be on, and every other one must be off.
        for (const char *sw : {"start", "stop", "remove"})
            EXPECT_EQ(rt_param_get_switch(p, sw) != 0,
                      c.switch_on != nullptr && std::strcmp(sw, c.switch_on) == 0)
                << sw;
    }
}

TEST_F(ParamTest, VersionCallsTheCallbackAndParsingGoesOn) {
    // "-version" calls the callback once with version_record's address, and the words after it are
    // still parsed.
    ASSERT_EQ(parse({"-version", "-stop"}), 0);
    EXPECT_EQ(version_calls.count, 1);
    EXPECT_EQ(version_calls.arg, &version_record);
    EXPECT_NE(rt_param_get_switch(p, "stop"), 0);

    const rt_param_behaviour no_callback = {0, 0, nullptr, nullptr, 0, 0x92};
    EXPECT_EQ(parse({"-version"}, &no_callback), RT_PARAM_EUNKNOWN);
    EXPECT_EQ(parse({"version=1"}), RT_PARAM_EUNKNOWN);
    // Neither refused line reached the callback, so the count is still 1.
    EXPECT_EQ(version_calls.count, 1);
}

TEST_F(ParamTest, GetStringNeverCuts) {
    ASSERT_EQ(parse({"connect=ABCDEFG"}), 0);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // A size of 7 leaves no room for the terminator after "ABCDEFG", so the read fails rather than
    // cutting the text.
    EXPECT_NE(rt_param_get_string(p, "connect", buf, 7), 0) << "7 letters need 8 bytes";
    EXPECT_EQ(buf[0], '#') << "a refused read leaves the buffer alone";
    EXPECT_EQ(rt_param_get_string(p, "connect", buf, 8), 0);
    EXPECT_STREQ(buf, "ABCDEFG");
    // A size of 8 writes exactly eight bytes, so the ninth still holds '#'.
    EXPECT_EQ(buf[8], '#');
    EXPECT_NE(rt_param_get_string(p, "connect", buf, 0), 0);
}

TEST_F(ParamTest, ReadsOfMissingOrMismatchedParameters) {
    ASSERT_EQ(parse({"-start"}), 0);
    char buf[32];
    int32_t n = 77;
    EXPECT_NE(rt_param_get_string(p, "connect", buf, sizeof buf), 0) << "no value, no default";
    EXPECT_NE(rt_param_get_string(p, "nosuch", buf, sizeof buf), 0);
    EXPECT_NE(rt_param_get_string(p, "start", buf, sizeof buf), 0) << "a switch has no text";
    EXPECT_NE(rt_param_get_int(p, "connect", &n), 0) << "text is not an integer";
    EXPECT_NE(rt_param_get_int(p, "nosuch", &n), 0);
    EXPECT_NE(rt_param_get_int(p, "sleep", nullptr), 0);
    // Every failed integer read left n untouched.
    EXPECT_EQ(n, 77);
    EXPECT_EQ(rt_param_get_switch(p, "nosuch"), 0);
    EXPECT_EQ(rt_param_get_switch(p, "connect"), 0);
    // An integer parameter reads as text too, its default included.
    EXPECT_EQ(rt_param_get_string(p, "sleep", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "10");
}

// Values from the earlier parse do not carry into the next one.
TEST_F(ParamTest, EachParseStartsAfresh) {
    ASSERT_EQ(parse({"connect=X", "-start"}), 0);
    ASSERT_EQ(parse({"-stop"}), 0);
    EXPECT_EQ(rt_param_get_switch(p, "start"), 0);
    EXPECT_EQ(text("connect"), "<none>");
}

TEST_F(ParamTest, BadArguments) {
    char *none[] = {nullptr};
    EXPECT_EQ(rt_param_parse(nullptr, &guard_beh, guard_defs, none, 0), RT_PARAM_EARG);
    EXPECT_EQ(rt_param_parse(p, &guard_beh, nullptr, none, 0), RT_PARAM_EARG);
    EXPECT_EQ(rt_param_parse(p, &guard_beh, guard_defs, nullptr, 1), RT_PARAM_EARG);
    // A null word with a count of 1 is refused as a bad word, not as a bad argument.
    EXPECT_EQ(rt_param_parse(p, &guard_beh, guard_defs, none, 1), RT_PARAM_EWORD);
    char buf[8];
    EXPECT_NE(rt_param_get_string(nullptr, "connect", buf, sizeof buf), 0);
}

} // namespace
