// Environment, random numbers, ASCII case helpers and temporary buffers.
#include "rt.h"
#include "rt_fault.h"
#include "vdx_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

// The table fixes rt_env_get's contract: it returns the value's length on success and 0 otherwise,
// sets err.code to OK, TOOLONG or UNSET, and reads only name_len bytes of the name. A limit of 7
// holds "abcdef" plus its terminator, but 6 yields TOOLONG rather than a cut value. Empty names
// and names containing '=' read as unset.
TEST(EnvTest, GetReadsWholeValuesOnly) {
    vdx_test::ScopedEnv value("RT_ENV_TEST_VALUE", "abcdef");
    vdx_test::ScopedEnv unset("RT_ENV_TEST_UNSET", nullptr);
    vdx_test::ScopedEnv empty("RT_ENV_TEST_EMPTY", "");
    struct Case {
        const char *name;
        size_t name_len;
        size_t limit;
        size_t result;
        int32_t code;
        const char *text;
    } cases[] = {
        {"RT_ENV_TEST_VALUE", 17, 64, 6, RT_ENV_OK, "abcdef"},
        {"RT_ENV_TEST_VALUE", 17, 7, 6, RT_ENV_OK, "abcdef"}, // exactly fits
        {"RT_ENV_TEST_VALUE", 17, 6, 0, RT_ENV_TOOLONG, ""},  // never cut
        {"RT_ENV_TEST_VALUE", 17, 0, 0, RT_ENV_TOOLONG, nullptr},
        {"RT_ENV_TEST_VALUEXYZ", 17, 64, 6, RT_ENV_OK, "abcdef"}, // counted name
        {"RT_ENV_TEST_UNSET", 17, 64, 0, RT_ENV_UNSET, ""},
        {"RT_ENV_TEST_EMPTY", 17, 64, 0, RT_ENV_OK, ""},
        {"A=B", 3, 64, 0, RT_ENV_UNSET, ""},
        {"", 0, 64, 0, RT_ENV_UNSET, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name_len) + " limit " + std::to_string(c.limit));
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        // Every field starts at -1, so a code the call failed to set cannot match the expected
        // one.
        rt_env_err err{-1, -1, -1};
        EXPECT_EQ(rt_env_get(&err, c.name, c.name_len, buf, c.limit, 0), c.result);
        EXPECT_EQ(err.code, c.code);
        if (c.text != nullptr) {
            EXPECT_STREQ(buf, c.text);
            EXPECT_EQ(buf[std::strlen(c.text) + 1], '#');
        } else {
            EXPECT_EQ(buf[0], '#') << "a zero limit writes nothing";
        }
    }
    rt_env_err err{};
    char buf[4];
    rt_env_get(&err, "RT_ENV_TEST_VALUE", 17, buf, sizeof buf, 1);
    EXPECT_EQ(err.length, 6) << "the length of the value that did not fit";
}

TEST(EnvTest, SetThenGet) {
    // A nonzero return means the set succeeded; the counted lengths store name "RT_ENV_TEST_SET"
    // with value "hello".
    EXPECT_NE(rt_env_set("RT_ENV_TEST_SETXX", 15, "hello world", 5), 0);
    char buf[32];
    rt_env_err err{};
    EXPECT_EQ(rt_env_get(&err, "RT_ENV_TEST_SET", 15, buf, sizeof buf, 0), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_NE(rt_env_set("RT_ENV_TEST_SET", 15, "", 0), 0);
    EXPECT_EQ(rt_env_get(&err, "RT_ENV_TEST_SET", 15, buf, sizeof buf, 0), 0u);
    EXPECT_EQ(err.code, RT_ENV_OK);

    // Empty names, names with '=', and values holding an embedded NUL are refused with 0; the
    // refused set leaves the earlier empty value, so the read returns 0.
    EXPECT_EQ(rt_env_set("", 0, "x", 1), 0);
    EXPECT_EQ(rt_env_set("A=B", 3, "x", 1), 0);
    EXPECT_EQ(rt_env_set("RT_ENV_TEST_SET", 15, "a\0b", 3), 0) << "a value is never cut";
    EXPECT_EQ(rt_env_get(&err, "RT_ENV_TEST_SET", 15, buf, sizeof buf, 0), 0u);
}

// Windows holds at most 32767 characters per variable; a set it cannot keep
// is refused, and one reported as done reads back whole.
TEST(EnvTest, LongValuesAreKeptWholeOrRefused) {
    vdx_test::ScopedEnv restore("RT_ENV_TEST_LONG", nullptr);
    struct Case {
        size_t len;
        bool fits_everywhere;
    };
    const Case cases[] = {{1000, true}, {32000, true}, {32767, false}, {40000, false}};
    for (const Case &c : cases) {
        std::string value(c.len, 'v');
        value.back() = 'z';
        int ok = rt_env_set("RT_ENV_TEST_LONG", 16, value.data(), value.size());
#ifdef _WIN32
        EXPECT_EQ(ok != 0, c.fits_everywhere) << c.len;
#else
        // Outside Windows every length in the table is expected to be stored.
        EXPECT_NE(ok, 0) << c.len;
#endif
        if (ok == 0) continue;
        // The buffer has room for the value and its terminator; c_str() stops at the first NUL, so
        // the comparison also checks the length that was written.
        std::string buf(c.len + 16, '\0');
        rt_env_err err{};
        EXPECT_EQ(rt_env_get(&err, "RT_ENV_TEST_LONG", 16, buf.data(), buf.size(), 0), c.len);
        EXPECT_EQ(buf.c_str(), value) << c.len;
    }
}

TEST(RandomTest, DeterministicAndWellSpread) {
    // Equal seeds must give equal sequences, since rt_random advances the seed it is given in
    // place.
    uint32_t a = 12345, b = 12345;
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(rt_random(&a), rt_random(&b));
    EXPECT_EQ(a, b);
    uint32_t before = a;
    rt_random(&a);
    EXPECT_NE(a, before) << "the seed moves on";

    // Callers take small residues (mod 1000, mod 10000), so the low bits
    // must be as good as the high ones.
    uint32_t seed = 0;
    // Over 10000 draws each last digit should appear about 1000 times; the bounds allow 150 either
    // way, and at least 991 of the 1000 residues mod 1000 must appear.
    int counts[10] = {};
    std::set<uint32_t> seen;
    for (int i = 0; i < 10000; ++i) {
        uint32_t r = rt_random(&seed);
        ASSERT_LE(r, 0x7FFFFFFFu);
        ++counts[r % 10];
        seen.insert(r % 1000);
    }
    for (int c : counts) {
        EXPECT_GT(c, 850);
        EXPECT_LT(c, 1150);
    }
    EXPECT_GT(seen.size(), 990u);
}

TEST(ClockTest, MovesWithWork) {
    uint32_t t0 = rt_clock();
    // volatile keeps the busy loop from being optimised away; rt_clock is read every 100000
    // iterations, and the 2e9 cap bounds the run if the clock never moves.
    volatile uint64_t sink = 0;
    uint32_t t1 = t0;
    for (uint64_t i = 0; t1 == t0 && i < 2000000000u; ++i) {
        sink = sink + i;
        if (i % 100000 == 0) t1 = rt_clock();
    }
    EXPECT_NE(t1, t0);
}

TEST(StrTest, UpperCopiesAsciiOnly) {
    // The 9 bytes cover a byte above ASCII and an embedded NUL, so the copy must not stop at the
    // NUL and must change only a-z.
    const char src[] = "aZ09-\xE9x\0y";
    char dst[sizeof src];
    std::memset(dst, '#', sizeof dst);
    rt_str_upper(dst, src, 9);
    EXPECT_EQ(std::string(dst, 9), std::string("AZ09-\xE9X\0Y", 9));
    EXPECT_EQ(dst[9], '#') << "exactly len bytes";
    char in_place[] = "mixed Case";
    // Source and destination may be the same buffer; only the first 5 bytes change.
    rt_str_upper(in_place, in_place, 5);
    EXPECT_STREQ(in_place, "MIXED Case");
}

TEST(StrTest, NcasecmpTable) {
    struct Case {
        const char *a, *b;
        size_t len;
        int sign;
    } cases[] = {
        {"X- ZRVNNTV", "x- zrvnntv", 10, 0},
        {"abc", "ABD", 2, 0},
        {"abc", "ABD", 3, -1},
        {"abd", "ABC", 3, 1},
        {"ab", "ab", 10, 0}, // stops at the shared terminator
        {"ab", "abc", 3, -1},
        {"\xE9", "\xC9", 1, 1}, // no case folding outside ASCII
        {"", "x", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        int rc = rt_str_ncasecmp(c.a, c.b, c.len);
        EXPECT_EQ((rc > 0) - (rc < 0), c.sign);
    }
}

struct Probe {
    size_t size;
    int calls;
};

// Writing the first and last byte shows the whole buffer is usable, and returning size % 1000 lets
// the caller check that rt_stack_buffer_call passes the callback's result through.
int touch(void *arg, void *buffer) {
    auto *p = static_cast<Probe *>(arg);
    ++p->calls;
    if (p->size > 0) {
        auto *b = static_cast<unsigned char *>(buffer);
        b[0] = 1;
        b[p->size - 1] = 2;
    }
    return static_cast<int>(p->size % 1000);
}

TEST(StackBufferTest, SmallAndLargeSizes) {
    // 16384 and 16385 sit on either side of one size step, and 64 MiB is far beyond it.
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{100}, size_t{16384}, size_t{16385}, size_t{64} << 20}) {
        SCOPED_TRACE(size);
        Probe probe{size, 0};
        EXPECT_EQ(rt_stack_buffer_call(size, touch, &probe), static_cast<int>(size % 1000));
        EXPECT_EQ(probe.calls, 1);
    }
    // A null callback gives -1.
    EXPECT_EQ(rt_stack_buffer_call(10, nullptr, nullptr), -1);
}

TEST(StackBufferTest, HeapBufferFailureSkipsTheCall) {
    Probe probe{size_t{1} << 20, 0};
    // With allocation armed to fail, a 1 MiB request gives -1 without calling touch; disarming
    // before the checks keeps the fault from reaching later tests.
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(rt_stack_buffer_call(probe.size, touch, &probe), -1);
    rt_fault_disarm_all();
    EXPECT_EQ(probe.calls, 0);
}

} // namespace
