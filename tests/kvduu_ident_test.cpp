// Decimal identifiers and UUID texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvdum.h"
#include "kvduu.h"
#include "net.h"
#include "rt_fault.h"
#include "rt.h"

namespace kvduu {
// The clock hook that identifier creation calls. Tests swap in failing_date_now, and TearDown puts
// rt_date_now back.
extern int (*ident_date_now)(rt_date_ctx *, rt_date *, uint32_t *);
}

namespace {

// Reports an error the way the date layer does: through the context's
// callback, which does not come back.
int failing_date_now(rt_date_ctx *d, rt_date *, uint32_t *) {
    d->last_error = -7;
    d->on_error(d);
    return -7;
}

// Recomputes the time field from the clock fields with the same weights, in wrapping unsigned
// arithmetic; callers keep only the last nine decimal digits. For example, minute 2 and second 1
// add 60*2 + 1 = 121.
uint32_t time_number(const rt_date &d) {
    auto s = [](int32_t v) { return static_cast<uint32_t>(v); };
    return 378432u * s(d.year) + 1036800u * s(d.month) + 86400u * s(d.day) + 3600u * s(d.hour) +
           60u * s(d.minute) + s(d.second);
}

class IdentTest : public ::testing::Test {
  protected:
    // One context serves the whole suite, so each test's changes must be undone in TearDown. The
    // sequence counter instance_ids[0] is not restored and carries over between tests, which is
    // why tests read it instead of assuming a value.
    static void SetUpTestSuite() { ASSERT_EQ(kvduinit(&ctx), KVDU_OK); }
    void SetUp() override { saved_prefix = ctx->id_prefix; }
    void TearDown() override {
        kvduu::ident_date_now = rt_date_now;
        ctx->id_prefix = saved_prefix;
        ctx->guid_ctx = nullptr;
        rt_fault_disarm_all();
    }

    static std::string new_id(int32_t capacity = 64) {
        char buf[80];
        // Filling with 'Z' makes any byte written past the given capacity show up in the check
        // below.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(kvduunidNewGlobalID(ctx, buf, capacity), KVDU_OK);
        // Nothing past the capacity is touched.
        for (size_t i = static_cast<size_t>(capacity); i < sizeof buf; ++i)
            EXPECT_EQ(buf[i], 'Z') << "byte " << i;
        // The string stops at the first zero byte, so its length is the number of characters
        // written.
        return buf;
    }

    // The full 35-digit text for the given time and fraction, with the
    // sequence and host numbers the context holds now.
    static std::string expected(uint32_t time, uint32_t fraction) {
        char text[64];
        // The fields are a 7-digit prefix, a 9-digit time, a 3-digit fraction, a 4-digit sequence,
        // and host numbers in index order 4, 3, 2, 1. That makes 35 digits; an identifier keeps
        // only the first 31.
        std::snprintf(text, sizeof text, "%07u%09u%03u%04u%03u%03u%03u%03u", ctx->id_prefix,
                      time % 1000000000u, fraction, ctx->instance_ids[0], ctx->instance_ids[4],
                      ctx->instance_ids[3], ctx->instance_ids[2], ctx->instance_ids[1]);
        return text;
    }

    static kvductx *ctx;
    uint32_t saved_prefix = 0;
};

kvductx *IdentTest::ctx = nullptr;

TEST_F(IdentTest, DecimalIdentifierHasThirtyOneDigitsInFieldOrder) {
    rt_date before{}, after{};
    uint32_t f0 = 0, f1 = 0;
    // Reading the clock before and after the call means a second that ticks over during the call
    // still matches one of the two values.
    rt_date_now(&ctx->date_ctx, &before, &f0);
    const std::string id = new_id();
    rt_date_now(&ctx->date_ctx, &after, &f1);

    ASSERT_EQ(id.size(), 31u);
    for (char c : id)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << id;
    EXPECT_EQ(id.substr(0, 7), "0000000");
    // Time field: the mixing value of the clock at the call.
    const std::string time = id.substr(7, 9);
    const auto t0 = std::to_string(time_number(before) % 1000000000u);
    const auto t1 = std::to_string(time_number(after) % 1000000000u);
    // Pads with zeros to nine digits, the same way %09u does.
    EXPECT_TRUE(time == std::string(9 - t0.size(), '0') + t0 ||
                time == std::string(9 - t1.size(), '0') + t1)
        << time;
    // Sequence and host numbers follow the three fraction digits.
    EXPECT_EQ(std::stoul(id.substr(19, 4)), ctx->instance_ids[0]);
    EXPECT_EQ(std::stoul(id.substr(23, 3)), ctx->instance_ids[4]);
    EXPECT_EQ(std::stoul(id.substr(26, 3)), ctx->instance_ids[3]);
    char host2[4];
    std::snprintf(host2, sizeof host2, "%03u", ctx->instance_ids[2]);
    // Only the first two digits of the host field fit inside the 31-digit identifier.
    EXPECT_EQ(id.substr(29, 2), std::string(host2, 2));
}

TEST_F(IdentTest, PrefixFillsTheFirstSevenDigits) {
    ctx->id_prefix = 42;
    EXPECT_EQ(new_id().substr(0, 7), "0000042");
    ctx->id_prefix = 1234567;
    EXPECT_EQ(new_id().substr(0, 7), "1234567");
}

TEST_F(IdentTest, SequenceWrapsFrom9999To0000) {
    // Starting at 9998, the first call prints 9999 and the next wraps to 0000.
    ctx->instance_ids[0] = 9998;
    EXPECT_EQ(new_id().substr(19, 4), "9999");
    EXPECT_EQ(new_id().substr(19, 4), "0000");
    EXPECT_EQ(new_id().substr(19, 4), "0001");
}

TEST_F(IdentTest, TenThousandCallsBringTheSequenceBack) {
    const uint32_t start = ctx->instance_ids[0];
    char buf[32];
    // 10000 calls make one full turn of the counter. A 32-byte buffer holds the 31 digits and the
    // terminator.
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(kvduunidNewGlobalID(ctx, buf, sizeof buf), KVDU_OK);
    EXPECT_EQ(ctx->instance_ids[0], start);
}

TEST_F(IdentTest, CapacityCutsTheText) {
    // The capacity counts the terminator: 10 gives 9 digits, 1 gives an empty text, 32 gives all
    // 31 digits, and 31 gives 30.
    const std::string ten = new_id(10);
    ASSERT_EQ(ten.size(), 9u);
    EXPECT_EQ(ten.substr(0, 7), "0000000");
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ten[8])));
    EXPECT_EQ(new_id(1), "");
    EXPECT_EQ(new_id(32).size(), 31u);
    EXPECT_EQ(new_id(31).size(), 30u);
}

TEST_F(IdentTest, DateFailureTakesTimeAndFractionFromTheGenerator) {
    kvduu::ident_date_now = failing_date_now;
    ctx->instance_ids[0] = 1234;
    // The seeding steps the identifier goes through, replayed here.
    uint32_t seed = 1234;
    // The first draw is discarded. Between draws the seed becomes seed*3+3, and the fraction keeps
    // three digits through the modulo 1000.
    rt_random(&seed);
    seed = seed * 3u + 3u;
    const uint32_t time = rt_random(&seed);
    seed = seed * 3u + 3u;
    const uint32_t fraction = rt_random(&seed) % 1000u;

    const std::string id = new_id();
    EXPECT_EQ(ctx->instance_ids[0], 1235u);
    // expected() reads the context after the call, so its sequence field is 1235.
    EXPECT_EQ(id, expected(time, fraction).substr(0, 31));
}

TEST_F(IdentTest, UuidTextIsThirtyTwoUpperCaseHexDigits) {
    char a[33], b[33];
    ASSERT_EQ(kvduudidDCECompliantGuid(ctx, a, 33), KVDU_OK);
    // A null context also yields a valid text; the two texts must still differ.
    ASSERT_EQ(kvduudidDCECompliantGuid(nullptr, b, 33), KVDU_OK);
    for (const char *s : {a, b}) {
        ASSERT_EQ(std::strlen(s), 32u);
        for (const char *p = s; *p; ++p)
            EXPECT_TRUE(std::strchr("0123456789ABCDEF", *p)) << s;
    }
    EXPECT_STRNE(a, b);
}

TEST_F(IdentTest, UuidNeedsACapacityOfExactly33) {
    for (int32_t capacity : {0, 32, 34, 64}) {
        char buf[64];
        std::memset(buf, 'Z', sizeof buf);
        // Any capacity other than 33 is refused, and the buffer stays entirely 'Z'.
        EXPECT_EQ(kvduudidDCECompliantGuid(ctx, buf, capacity), KVDU_EBADARG) << capacity;
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'Z')) << capacity;
    }
}

TEST_F(IdentTest, UuidUsesAStoredLibraryContext) {
    uint32_t params[NET_PARAM_WORDS] = {};
    params[0] = 1;
    params[NET_PARAM_WORDS - 1] = 1;
    net_ctx *handle = nullptr;
    char errors[1024];
    uint32_t aux = 0;
    ASSERT_EQ(net_global_ctx(&handle, params, errors, sizeof errors, &aux), 0);
    // With guid_ctx set, the UUID is made through this stored context; TearDown clears the pointer
    // again.
    ctx->guid_ctx = handle;
    char buf[33];
    ASSERT_EQ(kvduudidDCECompliantGuid(ctx, buf, 33), KVDU_OK);
    EXPECT_EQ(std::strlen(buf), 32u);
}

TEST_F(IdentTest, GlobalIdAllocatesTheUuidText) {
    char *id = kvduugidGlobalID(ctx);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::strlen(id), 32u);
    EXPECT_EQ(std::strspn(id, "0123456789ABCDEF"), 32u);
    EXPECT_EQ(kvdumfFree(ctx, id), KVDU_OK);

    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    // With the allocation fault armed, the call returns null instead of the text.
    EXPECT_EQ(kvduugidGlobalID(ctx), nullptr);
}

} // namespace
