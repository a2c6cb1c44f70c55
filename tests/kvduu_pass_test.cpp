// kvduu_pass_test.cpp - the password hashing front end: verifier texts by
// type name, scheme prefixes of stored values, and salt extraction.
#include "jrv_canary.h"
#include "jrvgh.h"
#include "kvdu.h"
#include "kvduu.h"
#include "rt.h"
#include "rt_fault.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <string>

namespace {

class PasswordFrontEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = kvduizgcGetContext();
        ASSERT_NE(ctx_, nullptr);
        live_ = rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap);
    }
    void TearDown() override {
        rt_fault_disarm_all();
        // Every block taken for a prefix copy or a widened password is back.
        EXPECT_EQ(rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap), live_);
    }

    // Runs the front end into a canary buffer of the given capacity.
    int encrypt(const char *type, const char *password, std::string *text, size_t capacity = 64,
                const char *salt = nullptr, const char *realm = nullptr, const char *user = nullptr,
                int32_t *length_out = nullptr) {
        CanaryBuffer out(capacity);
        int32_t length = static_cast<int32_t>(capacity);
        int status =
            kvduuesEncryptString(nullptr, type, salt, realm, user, password, out.data(), &length);
        EXPECT_TRUE(out.intact());
        if (length_out != nullptr) *length_out = length;
        if (status == 0) {
            EXPECT_TRUE(out.zero_from(static_cast<size_t>(length)));
            *text = out.text(static_cast<size_t>(length));
        } else {
            *text = out.text(capacity < 50 ? 0 : 50);
        }
        return status;
    }

    kvductx *ctx_ = nullptr;
    size_t live_ = 0;
};

TEST_F(PasswordFrontEnd, EveryTypeName) {
    struct Case {
        const char *type, *password, *salt, *realm, *user, *text;
    } cases[] = {
        {"MD4", "abc", nullptr, nullptr, nullptr, "{MD4}pEgBeq8h2FJfwQroeqZynQ=="},
        {"MD5", "password", nullptr, nullptr, nullptr, "{MD5}X03MO1qnZdYdgyfeuILPmQ=="},
        {"SHA", "", nullptr, nullptr, nullptr, "{SHA}2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
        {"CRYPT", "password", "abcd", nullptr, nullptr, "{CRYPT}abJnggxhB/yWI"},
        {"ZRVNNT", "password", nullptr, nullptr, nullptr,
         "{X- ZRVNNTV}8846F7EAEE8FB117AD06BDD830B7586C"},
        {"ZRVNLM", "password", nullptr, nullptr, nullptr,
         "{X- ZRVNLMV}E52CAC67419A9A224A3B108F3FA6CB6D"},
        {"ZRVNWEBDAV", "pw", nullptr, "example.com", "alice",
         "{X- ZRVNWEBDAV}mBpO9AlVt1Yz9zej7ORCMA=="},
        {"SASL/MD5", "pw", nullptr, "example.com", "alice", "{SASL/MD5}mBpO9AlVt1Yz9zej7ORCMA=="},
        // A null realm hashes "alice", two ":" and the password.
        {"SASL/MD5", "pw", nullptr, nullptr, "alice", "{SASL/MD5}IIvaDJTDnIagsWRStw/lfA=="},
        {"md5", "password", nullptr, nullptr, nullptr, "{MD5}X03MO1qnZdYdgyfeuILPmQ=="},
        {"Md5", "password", nullptr, nullptr, nullptr, "{MD5}X03MO1qnZdYdgyfeuILPmQ=="},
        {"zrvnLm", "PassWord", nullptr, nullptr, nullptr,
         "{X- ZRVNLMV}E52CAC67419A9A224A3B108F3FA6CB6D"},
    };
    for (const Case &c : cases) {
        std::string text;
        int32_t length = 0;
        ASSERT_EQ(encrypt(c.type, c.password, &text, 64, c.salt, c.realm, c.user, &length), 0)
            << c.type;
        EXPECT_EQ(text, c.text) << c.type;
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text)));
    }
}

TEST_F(PasswordFrontEnd, CapacityAndRefusedTypes) {
    std::string text;
    int32_t length = -1;
    EXPECT_EQ(encrypt("SHA", "pw", &text, 49, nullptr, nullptr, nullptr, &length), 3);
    EXPECT_EQ(length, 0);
    // The longest text, 44 characters, fits 50 bytes with zeros after it.
    ASSERT_EQ(encrypt("ZRVNNT", "pw", &text, 50, nullptr, nullptr, nullptr, &length), 0);
    EXPECT_EQ(length, 44);

    int32_t null_length = 64;
    EXPECT_EQ(kvduuesEncryptString(nullptr, "SHA", nullptr, nullptr, nullptr, "pw", nullptr,
                                   &null_length),
              3);
    EXPECT_EQ(null_length, 0);

    // No row for these names: refused, nothing written, length 0.
    for (const char *type : {"SSHA", "SMD5", "", "SHA1", "MD"}) {
        length = -1;
        EXPECT_EQ(encrypt(type, "pw", &text, 64, nullptr, nullptr, nullptr, &length), 3) << type;
        EXPECT_EQ(length, 0) << type;
        EXPECT_EQ(text, std::string(50, '\0')) << type;
    }
}

TEST_F(PasswordFrontEnd, RandomCryptSaltAndAllocationFailures) {
    std::string text;
    ASSERT_EQ(encrypt("crypt", "password", &text), 0);
    ASSERT_EQ(text.size(), 20u);
    std::string salt = text.substr(7, 2);
    EXPECT_NE(std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./")
                  .find(salt[0]),
              std::string::npos);
    struct crypt_data data = {};
    EXPECT_EQ(text.substr(7), crypt_r("password", salt.c_str(), &data));

    // The widened password's block cannot be had: for an empty password the
    // memory wrappers give none, and when the memory manager fails.
    int32_t length = -1;
    EXPECT_EQ(encrypt("ZRVNNT", "", &text, 64, nullptr, nullptr, nullptr, &length), 24);
    EXPECT_EQ(text, std::string(50, '\0'));
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(encrypt("ZRVNNT", "pw", &text, 64), 24);
}

TEST_F(PasswordFrontEnd, SchemePrefixes) {
    struct Case {
        const char *value;
        int scheme;
    } cases[] = {
        {"{MD4}abc", 7001},
        {"{md5}abc", 7002},
        {"{sha}abc", 7003},
        {"{SHA}", 7003},
        {"{SSHA}abc", 7004},
        {"{sMd5}abc", 7005},
        {"{Crypt}abJnggxhB/yWI", 7006},
        {"{x-}", 7007},
        {"{x-site scheme}value", 7007},
        {"{x}abc", 7000},
        {"{X- ZRVNNTV}8846F7EAEE8FB117AD06BDD830B7586C", 7000},
        {"{SHA1}abc", 7000},
        {"SHA}abc", 7000},
        {" {SHA}abc", 7000},
        {"{SHA", 7000},
        {"{}", 7000},
        {"", 7000},
        {"{\xC3\xA9}abc", 7000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kvduupxParseUserPassword(nullptr, c.value), c.scheme) << c.value;
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(kvduupxParseUserPassword(ctx_, "{SHA}abc"), 24);
}

std::string salted_text(uint32_t alg, const std::string &salt) {
    jrv_verifier v{};
    EXPECT_EQ(
        jrvghashs("pw", 2, reinterpret_cast<const uint8_t *>(salt.data()), salt.size(), alg, &v),
        0);
    char out[64];
    size_t n = sizeof out;
    EXPECT_EQ(jrvghashsf(&v, out, &n), 0);
    return std::string(out, n);
}

TEST_F(PasswordFrontEnd, SaltExtraction) {
    struct Case {
        std::string text;
        int scheme;
        int status;
        std::string salt; // expected text; "untouched" leaves the fill
    } cases[] = {
        {salted_text(JRV_ALG_SHA1, "abcd"), 7004, 0, "abcd"},
        {salted_text(JRV_ALG_MD5, "0123456789abcdef"), 7005, 0, "0123456789abcdef"},
        {salted_text(JRV_ALG_SHA1, std::string("ab\0d", 4)), 7004, 0, "ab"},
        {salted_text(JRV_ALG_SHA1, "abcd"), 7003, 0, "untouched"},
        {salted_text(JRV_ALG_SHA1, "abcd"), 7000, 0, "untouched"},
        {"W6ph5Mm5Pz8GgiULbPgzG37mj9g=", 7004, 6001, "untouched"}, // digest, no salt
        {"not base64!", 7004, 6001, "untouched"},
    };
    for (const Case &c : cases) {
        CanaryBuffer salt(17, 'U');
        EXPECT_EQ(kvduuSGetSaltFromHashValue(c.text.c_str(), c.scheme, salt.data()), c.status)
            << c.text;
        EXPECT_TRUE(salt.intact());
        if (c.salt == "untouched") {
            EXPECT_EQ(salt.text(17), std::string(17, 'U')) << c.text;
        } else {
            EXPECT_EQ(std::string(salt.data()), c.salt) << c.text;
        }
    }
}

} // namespace
