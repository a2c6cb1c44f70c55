// jrvgo_test.cpp - the database password verifier: building each version and
// writing and reading its "<version>:" value text.
#include "crypto.h"
#include "canary_buffer.h"
#include "jrvgo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps a C string as a blob whose length comes from strlen, so the terminator is not included.
jrv_blob blob(const char *s) {
    return jrv_blob{s, std::strlen(s)};
}

// Builds a verifier from fixed user, password, salt, iteration and database texts. Passing an
// iteration text of "0" makes the generator itself refuse.
int build(uint32_t type, jrv_verifier *v, const char *iterations = "10") {
    jrv_blob in[5] = {blob("scott"), blob("tiger"), blob("salt"), blob(iterations), blob("db1")};
    return jrvgzrvn(&in[0], &in[1], &in[2], &in[3], &in[4], type, v);
}

// Builds the expected value text. Any type other than the first two gets the "1.C" prefix. The 16
// body bytes are raw, so they may contain ":".
std::string value(uint32_t type, const uint8_t body[16]) {
    const char *version = type == JRV_DBPWD10 ? "1.0" : type == JRV_DBPWD1E ? "1.E" : "1.C";
    return std::string(version) + ":" + std::string(reinterpret_cast<const char *>(body), 16);
}

// Each version must equal a direct generator call with its mode number: 1, 2 or 3.
TEST(DbVerifier, EachVersionUsesItsOwnGeneratorMode) {
    const std::pair<uint32_t, int> versions[] = {
        {JRV_DBPWD10, 1}, {JRV_DBPWD1E, 2}, {JRV_DBPWD1C, 3}};
    for (const auto &[type, mode] : versions) {
        jrv_verifier v{};
        ASSERT_EQ(build(type, &v), 0);
        EXPECT_EQ(v.type, type);
        crypto_blob in[5] = {{"scott", 5}, {"tiger", 5}, {"salt", 4}, {"10", 2}, {"db1", 3}};
        uint8_t expect[16];
        ASSERT_EQ(crypto_dbverifier_generate(expect, &in[0], &in[1], &in[2], &in[3], &in[4], mode),
                  0);
        EXPECT_EQ(std::memcmp(v.body.db, expect, 16), 0);
    }
}

TEST(DbVerifier, RefusalsLeaveTheRecordAlone) {
    jrv_verifier v{};
    v.type = 0x77;
    EXPECT_EQ(build(JRV_SHA, &v), JRV_EUNSUPPORTED);
    // The generator's own status, CRYPTO_EARG, comes back unchanged, and the record's type is
    // still the marker.
    EXPECT_EQ(build(JRV_DBPWD10, &v, "0"), CRYPTO_EARG); // generator status unchanged
    EXPECT_EQ(v.type, 0x77u);
    // 20 is 4 characters of "1.C:" plus the 16-byte body.
    EXPECT_EQ(jrvgzrvnl(JRV_DBPWD1C), 20u);
}

TEST(DbVerifier, FormatWritesVersionColonAndBody) {
    jrv_verifier v{};
    ASSERT_EQ(build(JRV_DBPWD1E, &v), 0);
    CanaryBuffer out(20);
    size_t n = out.capacity();
    ASSERT_EQ(jrvgzrvnf(&v, out.data(), &n), JRV_OK);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(out.text(20), value(JRV_DBPWD1E, v.body.db));
    EXPECT_TRUE(out.intact());

    // Nineteen bytes: version and ":" go in, then the body does not fit.
    CanaryBuffer small(19);
    n = small.capacity();
    EXPECT_EQ(jrvgzrvnf(&v, small.data(), &n), JRV_ESPACE);
    EXPECT_EQ(n, 19u);
    // The prefix is written before the body fails to fit. Unlike the digest formatters, a refusal
    // here leaves "1.E:" in the buffer, with the fifth byte still at the 0x5A fill.
    EXPECT_EQ(small.text(5), "1.E:\x5A");
    EXPECT_TRUE(small.intact());

    jrv_verifier other{};
    other.type = JRV_SHA;
    // n still holds 19 from the refused call and must be reset to the 20-byte capacity.
    n = out.capacity();
    EXPECT_EQ(jrvgzrvnf(&other, out.data(), &n), JRV_EUNSUPPORTED);
}

TEST(DbVerifier, ParseValues) {
    const std::string body = "0123456789ABCDE:"; // 16 bytes, a ":" among them
    struct Case {
        std::string value;
        int status;
        uint32_t type; // record type afterwards
    } cases[] = {
        {"1.0:" + body, JRV_OK, JRV_DBPWD10},
        {"1.E:" + body, JRV_OK, JRV_DBPWD1E},
        {"1.C:" + body, JRV_OK, JRV_DBPWD1C},
        {"1.e:" + body, JRV_EDBVALUE, JRV_DBPWD10},               // version letter case counts
        {"1.0:" + body.substr(0, 15), JRV_EDBVALUE, JRV_DBPWD10}, // type set, body short
        {"1.C:" + body + "x", JRV_EDBVALUE, JRV_DBPWD1C},
        {"1.:0" + body, JRV_EDBVALUE, JRV_DBPWD10}, // first ":" at position 2
        {"10:" + body, JRV_EDBVALUE, JRV_DBPWD10},
        {"1.00" + body, JRV_EDBVALUE, JRV_DBPWD10}, // ":" only later
        {"2.0:" + body, JRV_EDBVALUE, JRV_DBPWD10},
        {"", JRV_EDBVALUE, JRV_DBPWD10},
    };
    for (const Case &c : cases) {
        jrv_verifier v{};
        // The type is preset so rows can show when parsing sets it. A "1.0" prefix with a short
        // body still changes nothing visible, while "1.C:" followed by 17 bytes sets the type to
        // 1.C and is then refused. The version must be followed by ":" at position 3, and the body
        // must be exactly 16 bytes.
        v.type = JRV_DBPWD10;
        EXPECT_EQ(jrvgzrvnp(c.value.data(), c.value.size(), &v), c.status) << c.value;
        EXPECT_EQ(v.type, c.type) << c.value;
        if (c.status == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.body.db), 16), body);
        }
    }
}

TEST(DbVerifier, BoundedAppend) {
    char buf[8];
    char *cursor = buf;
    size_t left = sizeof buf;
    // Each call copies the bytes and moves the cursor on. A copy longer than what is left is
    // refused, copies nothing, and keeps both cursor and count. An exact fit down to 0 is allowed,
    // and no terminator is written: all 8 bytes hold text.
    ASSERT_EQ(jrvullsafcpy(&cursor, &left, "abcde", 5), JRV_OK);
    EXPECT_EQ(cursor, buf + 5);
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(jrvullsafcpy(&cursor, &left, "wxyz", 4), JRV_ESPACE);
    EXPECT_EQ(cursor, buf + 5);
    EXPECT_EQ(left, 3u);
    ASSERT_EQ(jrvullsafcpy(&cursor, &left, "xyz", 3), JRV_OK);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(std::string(buf, 8), "abcdexyz");
}

} // namespace
