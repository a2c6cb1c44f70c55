// jrv_test.cpp - the tag table and the generic rendering and reading of
// verifier texts, over every verifier kind.
#include "crypto.h"
#include "jrv.h"
#include "canary_buffer.h"
#include "jrvgc.h"
#include "jrvgh.h"
#include "jrvgo.h"
#include "jrvgs.h"
#include "jrvgw.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// jrvfmtl gives the buffer size for the longest text of each verifier type. The render tests below
// use it as the capacity and expect a shorter text, so each figure leaves room past the text.
// Untagged, zero and all-ones types have no row and still get 1.
TEST(TagTable, LongestTextFigures) {
    struct Case {
        uint32_t type;
        size_t length;
    } cases[] = {
        {JRV_SHA, 36},     {JRV_MD5, 36},     {JRV_WEBDAV, 46}, {JRV_SSHA, 55},  {JRV_SMD4, 53},
        {JRV_SASLMD5, 41}, {JRV_CRYPT, 21},   {JRV_NTV, 45},    {JRV_LMV, 45},   {JRV_DBPWD1C, 35},
        {JRV_DBPWD10, 35}, {JRV_UNTAGGED, 1}, {0, 1},           {0xFFFFFFFF, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jrvfmtl(c.type), c.length) << std::hex << c.type;
}

// Every row of jrv_known_tags must be found again by its own type, and its stored tag_length must
// agree with strlen. Untagged and unlisted ids have no row.
TEST(TagTable, LookupByIdAndByText) {
    for (const jrv_tag_entry &e : jrv_known_tags) {
        EXPECT_EQ(jrvGetTagStruct(e.type), &e) << e.tag;
        EXPECT_EQ(std::strlen(e.tag), e.tag_length) << e.tag;
    }
    EXPECT_EQ(jrvGetTagStruct(JRV_UNTAGGED), nullptr);
    EXPECT_EQ(jrvGetTagStruct(0x1234), nullptr);

    struct Case {
        const char *tag;
        size_t length;
        uint32_t type; // 0: no row
    } cases[] = {
        {"SSHA", 4, JRV_SSHA},
        {"ssha", 4, JRV_SSHA},
        {"sAsL/md5", 8, JRV_SASLMD5},
        {"x- zrvndbpwd", 12, JRV_DBPWD10}, // the first of the three database rows
        {"X- ZRVNLMV", 10, JRV_LMV},
        {"SHAX", 3, JRV_SHA}, // only the given length counts
        {"SHA1", 4, 0},
        {"X-ZRVNNTV", 9, 0}, // the blank belongs to the tag
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        // A null result is mapped to type 0, so the "no row" cases can be compared like the
        // others.
        const jrv_tag_entry *e = jrvGetTagByString(c.tag, c.length);
        EXPECT_EQ(e == nullptr ? 0u : e->type, c.type) << c.tag;
    }
}

// One built record of every kind.
std::vector<jrv_verifier> every_kind() {
    // Builds 14 records: plain and salted digests for MD5, MD4 and SHA1, two SASL records, three
    // database types, crypt, NT and LM. The test below asserts that count.
    std::vector<jrv_verifier> all;
    jrv_verifier v{};
    for (uint32_t alg : {JRV_ALG_MD5, JRV_ALG_MD4, JRV_ALG_SHA1}) {
        // Each record is cleared before its builder runs, so no field of the previous kind is
        // carried into the next one.
        v = {};
        jrvghash("password", 8, alg, &v);
        all.push_back(v);
        v = {};
        jrvghashs("password", 8, reinterpret_cast<const uint8_t *>("salt"), 4, alg, &v);
        all.push_back(v);
    }
    v = {};
    jrvgsaslmd5("u", 1, "p", 1, "r", 1, &v);
    all.push_back(v);
    v = {};
    jrvgsasldav("u", 1, "p", 1, "r", 1, &v);
    all.push_back(v);
    for (uint32_t type : {JRV_DBPWD10, JRV_DBPWD1E, JRV_DBPWD1C}) {
        jrv_blob pw = {"p", 1}, iter = {"2", 1};
        v = {};
        EXPECT_EQ(jrvgzrvn(nullptr, &pw, nullptr, &iter, nullptr, type, &v), JRV_OK);
        all.push_back(v);
    }
    v = {};
    jrvgcrypt("password", 8, "ab", &v);
    all.push_back(v);
    uint8_t wide[16];
    v = {};
    // jrvgntvc fills the 16-byte wide buffer, and its return value is passed to jrvgntv as the
    // length to hash.
    jrvgntv(wide, jrvgntvc("password", 8, wide), &v);
    all.push_back(v);
    v = {};
    jrvglmv("password", 8, &v);
    all.push_back(v);
    return all;
}

// For each kind, the text must fit below jrvfmtl's figure with the rest zeroed and the canaries
// intact, and it must start with the tag in braces. Parsing it back must give the same type and
// the same text on a second render.
TEST(VerifierText, EveryKindRendersIntoItsSizeAndParsesBack) {
    auto all = every_kind();
    ASSERT_EQ(all.size(), 14u);
    for (const jrv_verifier &v : all) {
        SCOPED_TRACE(std::to_string(v.type));
        CanaryBuffer out(jrvfmtl(v.type));
        size_t n = out.capacity();
        ASSERT_EQ(jrvfmt(&v, out.data(), &n), JRV_OK);
        EXPECT_LT(n, out.capacity());
        EXPECT_TRUE(out.zero_from(n));
        EXPECT_TRUE(out.intact());
        // The expected prefix is built from the table row, so a tag and its rendering cannot drift
        // apart.
        std::string tag = std::string("{") + jrvGetTagStruct(v.type)->tag + "}";
        EXPECT_EQ(out.text(tag.size()), tag);

        jrv_verifier back{};
        ASSERT_EQ(jrvparse(out.data(), n, &back), JRV_OK);
        EXPECT_EQ(back.type, v.type);
        // Equal texts from the first and second render show that render, parse and render again is
        // stable for every kind.
        CanaryBuffer again(64);
        size_t m = again.capacity();
        ASSERT_EQ(jrvfmt(&back, again.data(), &m), JRV_OK);
        EXPECT_EQ(again.text(m), out.text(n));
    }
}

TEST(VerifierText, RenderZeroFillsAndKeepsLengthOnFailure) {
    jrv_verifier v{};
    ASSERT_EQ(jrvghash("password", 8, JRV_ALG_SHA1, &v), JRV_OK);
    CanaryBuffer out(64);
    size_t n = out.capacity();
    ASSERT_EQ(jrvfmt(&v, out.data(), &n), JRV_OK);
    // The text is 33 characters: 5 for "{SHA}" and 28 of base64 for the 20-byte digest. A 64-byte
    // buffer is zeroed after it.
    EXPECT_EQ(out.text(n), "{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=");
    EXPECT_TRUE(out.zero_from(n));

    // Exactly the text's length: no room for a terminator, none written.
    CanaryBuffer exact(33);
    n = exact.capacity();
    ASSERT_EQ(jrvfmt(&v, exact.data(), &n), JRV_OK);
    EXPECT_EQ(n, 33u);
    EXPECT_TRUE(exact.intact());

    struct Case {
        size_t capacity;
        int status;
    } cases[] = {{32, JRV_ESPACE}, {5, JRV_ESPACE}, {4, CRYPTO_ESPACE}, {0, CRYPTO_ESPACE}};
    for (const Case &c : cases) {
        CanaryBuffer small(c.capacity);
        n = c.capacity;
        EXPECT_EQ(jrvfmt(&v, small.data(), &n), c.status) << c.capacity;
        EXPECT_EQ(n, c.capacity);
        EXPECT_TRUE(small.intact());
    }

    // An untagged record has no table row, so it cannot be rendered.
    jrv_verifier unknown{};
    unknown.type = JRV_UNTAGGED;
    n = out.capacity();
    EXPECT_EQ(jrvfmt(&unknown, out.data(), &n), JRV_EUNSUPPORTED);
}

TEST(VerifierText, TheLongestSaltFitsTheSizeOfItsType) {
    // A salt of 14 to 16 bytes is common in stored values made elsewhere.
    const uint8_t *salt = reinterpret_cast<const uint8_t *>("0123456789abcdef");
    const uint32_t algs[] = {JRV_ALG_SHA1, JRV_ALG_MD5, JRV_ALG_MD4};
    for (uint32_t alg : algs)
        for (size_t salt_length = 1; salt_length <= 16; salt_length++) {
            jrv_verifier v{};
            // Each of the three digests is tried with every salt length from 1 to 16.
            ASSERT_EQ(jrvghashs("password", 8, salt, salt_length, alg, &v), JRV_OK);
            CanaryBuffer sized(jrvfmtl(v.type));
            size_t n = sized.capacity();
            ASSERT_EQ(jrvfmt(&v, sized.data(), &n), JRV_OK) << alg << " " << salt_length;
            EXPECT_LT(n, sized.capacity());
            EXPECT_TRUE(sized.intact());
            jrv_verifier back{};
            ASSERT_EQ(jrvparse(sized.data(), n, &back), JRV_OK);
            // The whole record is compared byte for byte. This works only because both records
            // start fully zeroed, so unused body bytes agree.
            EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0);
        }
}

TEST(VerifierText, ParseCases) {
    struct Case {
        std::string text;
        int status;
        uint32_t type;
    } cases[] = {
        {"{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", JRV_OK, JRV_SHA},
        {"{sha}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", JRV_OK, JRV_SHA},
        {"{ssha}W6ph5Mm5Pz8GgiULbPgzG37mj9hzYWx0", JRV_OK, JRV_SSHA},
        {"{X- ZRVNDBPWD}1.E:0123456789abcdef", JRV_OK, JRV_DBPWD1E},
        {"{x- zrvndbpwd}1.c:0123456789abcdef", JRV_EDBVALUE, JRV_DBPWD10},
        {"{crypt}abJnggxhB/yWI", JRV_OK, JRV_CRYPT},
        {"{X- ZRVNNTV}8846F7EAEE8FB117AD06BDD830B7586C", JRV_OK, JRV_NTV},
        {"{SHA}short", JRV_EUNSUPPORTED, JRV_SHA},
        {"{SHA256}abc", JRV_EUNSUPPORTED, 0x99},
        {"{}abc", JRV_EUNSUPPORTED, 0x99},
        {"W6ph5Mm5Pz8GgiULbPgzG37mj9g=", JRV_OK, JRV_UNTAGGED},
        {" {SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", JRV_OK, JRV_UNTAGGED},
        {"", JRV_OK, JRV_UNTAGGED},
        {"{SHA", CRYPTO_EARG, 0x99},
    };
    for (const Case &c : cases) {
        jrv_verifier v{};
        // The type and the digest length are preset to sentinels. A case whose expected type is
        // 0x99 shows that the failure left the type alone. An untagged case must leave the digest
        // length as it was.
        v.type = 0x99;
        v.body.digest.digest_length = 0xABCD;
        EXPECT_EQ(jrvparse(c.text.data(), c.text.size(), &v), c.status) << c.text;
        // A known tag sets the type even when the body is then rejected: "{SHA}short" keeps
        // JRV_SHA, and the lower-case 1.c value keeps JRV_DBPWD10 with JRV_EDBVALUE. Text that
        // does not start with "{" is untagged, including a leading blank and empty text.
        EXPECT_EQ(v.type, c.type) << c.text;
        if (c.type == JRV_UNTAGGED) {
            EXPECT_EQ(v.body.digest.digest_length, 0xABCDu) << "body touched: " << c.text;
        }
    }
}

} // namespace
