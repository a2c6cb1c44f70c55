// kvduu_pass_test.cpp - the password hashing front end: verifier texts by
// type name, scheme prefixes of stored values, and salt extraction.
#include "jrv.h"
#include "jrv_canary.h"
#include "jrvgh.h"
#include "jrvgo.h"
#include "kvdu.h"
#include "kvduu.h"
#include "rt.h"
#include "rt_fault.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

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

    // The converted password's block cannot be had.
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    EXPECT_EQ(encrypt("ZRVNNT", "pw", &text, 64), 24);
    EXPECT_EQ(text, std::string(50, '\0'));
}

// Values that other tools accept: the NT hash is MD4 of the password in
// UTF-16LE (not of its bytes widened), the empty password has its published
// hashes, and a given crypt salt is two characters of the crypt alphabet.
TEST_F(PasswordFrontEnd, ValuesOtherToolsAccept) {
    struct Case {
        const char *type, *password, *salt;
        int status;
        const char *text; // for status 0
    } cases[] = {
        // NT hashes of "päss", "パスワード" and "p😀ss" from passlib's nthash.
        {"ZRVNNT", "p\xC3\xA4ss", nullptr, 0, "{X- ZRVNNTV}411B68984D6B19BBB302455798320A06"},
        {"ZRVNNT", "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89", nullptr, 0,
         "{X- ZRVNNTV}62D6A9AA1EA010222C5E9FC49563D6A8"},
        {"ZRVNNT", "p\xF0\x9F\x98\x80ss", nullptr, 0,
         "{X- ZRVNNTV}B1847A4F90EC6E6793D813F9992E54A5"},
        {"ZRVNNT", "", nullptr, 0, "{X- ZRVNNTV}31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"ZRVNLM", "", nullptr, 0, "{X- ZRVNLMV}AAD3B435B51404EEAAD3B435B51404EE"},
        // Not valid UTF-8: no UTF-16LE form, so no NT hash.
        {"ZRVNNT", "p\xC3ss", nullptr, 3, nullptr},
        {"CRYPT", "password", "", 3, nullptr},
        {"CRYPT", "password", "a", 3, nullptr},
        {"CRYPT", "password", "$1", 3, nullptr},
        {"CRYPT", "password", ":x", 3, nullptr},
        {"CRYPT", "password", "a\n", 3, nullptr},
        {"CRYPT", "password", "\xC3\xA4", 3, nullptr},
        {"CRYPT", "password", "./", 0, "{CRYPT}./"},
        {"CRYPT", "password", "Z9", 0, "{CRYPT}Z9"},
    };
    for (const Case &c : cases) {
        std::string text;
        int32_t length = -1;
        EXPECT_EQ(encrypt(c.type, c.password, &text, 64, c.salt, nullptr, nullptr, &length),
                  c.status)
            << c.type << " " << c.password;
        if (c.status != 0) {
            EXPECT_EQ(text, std::string(50, '\0')) << c.type << " " << c.password;
        } else if (std::strcmp(c.type, "CRYPT") == 0) {
            // The rest of the text is crypt(3)'s.
            struct crypt_data data = {};
            EXPECT_EQ(text, std::string("{CRYPT}") + crypt_r(c.password, c.salt, &data));
            EXPECT_EQ(text.compare(0, std::strlen(c.text), c.text), 0);
        } else {
            EXPECT_EQ(text, c.text);
        }
    }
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
        // Trailing blanks, a line feed and other bytes are not base64.
        {salted_text(JRV_ALG_SHA1, "abcd") + "  \n!!", 7004, 6001, "untouched"},
        {salted_text(JRV_ALG_MD5, "abcd").insert(4, " "), 7005, 6001, "untouched"},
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

TEST_F(PasswordFrontEnd, SaltExtractionWithLength) {
    const std::string salt16("\0ab\0\xff"
                             "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                             "\0",
                             16);
    struct Case {
        std::string text;
        int scheme;
        int status;
        std::string salt; // every byte
    } cases[] = {
        {salted_text(JRV_ALG_SHA1, std::string("ab\0d", 4)), 7004, 0, std::string("ab\0d", 4)},
        {salted_text(JRV_ALG_MD5, salt16), 7005, 0, salt16},
        {salted_text(JRV_ALG_SHA1, std::string(1, '\0')), 7004, 0, std::string(1, '\0')},
        {salted_text(JRV_ALG_SHA1, "abcd"), 7003, 0, "untouched"},
        {"W6ph5Mm5Pz8GgiULbPgzG37mj9g=", 7004, 6001, "untouched"},
    };
    for (const Case &c : cases) {
        CanaryBuffer salt(17, 'U');
        int32_t length = -1;
        EXPECT_EQ(kvduuSGetSaltFromHashValueLength(c.text.c_str(), c.scheme, salt.data(), &length),
                  c.status)
            << c.text;
        EXPECT_TRUE(salt.intact());
        if (c.salt == "untouched") {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(salt.text(17), std::string(17, 'U')) << c.text;
        } else {
            ASSERT_EQ(length, static_cast<int32_t>(c.salt.size()));
            EXPECT_EQ(salt.text(c.salt.size()), c.salt);
            EXPECT_EQ(salt.data()[length], '\0');
        }
    }
    char salt[17];
    EXPECT_EQ(kvduuSGetSaltFromHashValueLength("x", 7004, salt, nullptr), 3);
}

std::string formatted(const jrv_verifier &v) {
    char out[64];
    size_t n = sizeof out;
    EXPECT_EQ(jrvfmt(&v, out, &n), 0);
    return std::string(out, n);
}

// One stored value of every tag for the password "s\xC3\xA9" "cret", user
// "alice", realm "example.com", database salt "NaCl".
std::vector<std::string> stored_of_every_tag() {
    const char *pw = "s\xC3\xA9"
                     "cret";
    std::vector<std::string> out;
    for (const char *type :
         {"MD4", "MD5", "SHA", "CRYPT", "ZRVNNT", "ZRVNLM", "ZRVNWEBDAV", "SASL/MD5"}) {
        char text[64];
        int32_t length = sizeof text;
        EXPECT_EQ(
            kvduuesEncryptString(nullptr, type, nullptr, "example.com", "alice", pw, text, &length),
            0);
        out.emplace_back(text, static_cast<size_t>(length));
    }
    for (uint32_t alg : {JRV_ALG_MD4, JRV_ALG_MD5, JRV_ALG_SHA1}) {
        jrv_verifier v{};
        EXPECT_EQ(jrvghashs(pw, std::strlen(pw),
                            reinterpret_cast<const uint8_t *>("0123456789abcdef"), 16, alg, &v),
                  0);
        out.push_back(formatted(v));
    }
    for (uint32_t type : {JRV_DBPWD10, JRV_DBPWD1E, JRV_DBPWD1C}) {
        jrv_blob in[5] = {
            {"alice", 5}, {pw, std::strlen(pw)}, {"NaCl", 4}, {nullptr, 0}, {"example.com", 11}};
        jrv_verifier v{};
        EXPECT_EQ(jrvgzrvn(&in[0], &in[1], &in[2], &in[3], &in[4], type, &v), 0);
        out.push_back(formatted(v));
    }
    return out;
}

TEST_F(PasswordFrontEnd, VerifyEveryTag) {
    auto stored = stored_of_every_tag();
    ASSERT_EQ(stored.size(), 14u);
    for (const std::string &s : stored) {
        ASSERT_EQ(s.find('\0'), std::string::npos) << "pick other database inputs";
        SCOPED_TRACE(s);
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, s.c_str(), "NaCl", "example.com", "alice",
                                        "s\xC3\xA9"
                                        "cret"),
                  0);
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, s.c_str(), "NaCl", "example.com", "alice",
                                        "s\xC3\xA9"
                                        "crex"),
                  KVDUU_MISMATCH);
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, s.c_str(), "NaCl", "example.com", "alice", ""),
                  KVDUU_MISMATCH);
    }
    // Windows digits in lower case are the same hash.
    std::string nt = stored[4];
    for (size_t i = 12; i < nt.size(); i++)
        nt[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(nt[i])));
    EXPECT_EQ(kvduuvpVerifyPassword(ctx_, nt.c_str(), nullptr, nullptr, nullptr,
                                    "s\xC3\xA9"
                                    "cret"),
              0);
    // User and realm are part of the digest verifiers; the database salt too.
    EXPECT_EQ(kvduuvpVerifyPassword(ctx_, stored[7].c_str(), nullptr, "example.com", "Alice",
                                    "s\xC3\xA9"
                                    "cret"),
              KVDUU_MISMATCH);
    EXPECT_EQ(kvduuvpVerifyPassword(ctx_, stored[11].c_str(), "nacl", "example.com", "alice",
                                    "s\xC3\xA9"
                                    "cret"),
              KVDUU_MISMATCH);
}

TEST_F(PasswordFrontEnd, VerifyErrors) {
    const std::string ssha = "{SSHA}" + salted_text(JRV_ALG_SHA1, "abcd");
    struct Case {
        const char *stored, *password;
        int status;
    } cases[] = {
        {nullptr, "pw", 3},
        {"{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=", nullptr, 3},
        {"W6ph5Mm5Pz8GgiULbPgzG37mj9g=", "password", 3}, // no tag
        {"{SHA256}abc", "pw", JRV_EUNSUPPORTED},
        {"{SHA}short", "pw", JRV_EUNSUPPORTED},
        {"{SHA", "pw", -2002}, // the split operation's status
        {"{SSHA}not base64!", "pw", 6001},
        {"{SMD5}", "pw", 6001},
        {"{X- ZRVNNTV}zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "pw", 3},
        {"{CRYPT}$1bcdefghijkl", "pw", 3},
        {"{CRYPT}a", "pw", JRV_EUNSUPPORTED},
        {"{X- ZRVNDBPWD}1.e:0123456789abcdef", "pw", JRV_EDBVALUE},
        {"{X- ZRVNNTV}8846F7EAEE8FB117AD06BDD830B7586C", "p\xC3ss", 3}, // not UTF-8
    };
    for (const Case &c : cases)
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, c.stored, nullptr, nullptr, nullptr, c.password),
                  c.status)
            << (c.stored ? c.stored : "(null)");
    std::string lenient = ssha + "  \n!!";
    EXPECT_EQ(kvduuvpVerifyPassword(nullptr, ssha.c_str(), nullptr, nullptr, nullptr, "pw"), 0);
    EXPECT_EQ(kvduuvpVerifyPassword(nullptr, lenient.c_str(), nullptr, nullptr, nullptr, "pw"),
              6001);
}

TEST_F(PasswordFrontEnd, EncryptByType) {
    struct Case {
        uint32_t type;
        const char *salt;
        int32_t salt_length, capacity;
        int status;
    } cases[] = {
        {JRV_SSHA, "0123456789abcdef", 16, 64, 0},
        {JRV_SSHA, "0123456789abcdefg", 17, 64, JRV_EUNSUPPORTED},
        {JRV_SMD4, "x", 0, 64, JRV_EUNSUPPORTED},
        {JRV_SSHA, "0123456789abcdef", 16, 54, 0}, // 6 + 48 characters
        {JRV_SSHA, "0123456789abcdef", 16, 53, JRV_ESPACE},
        {JRV_CRYPT, "ab", 2, 64, 0},
        {JRV_CRYPT, "ab", 1, 64, 3},
        {JRV_CRYPT, "a$", 2, 64, 3},
        {JRV_DBPWD1C, "NaCl", 4, 64, 0},
        {JRV_UNTAGGED, nullptr, 0, 64, 3},
        {0x1234, nullptr, 0, 64, 3},
        {JRV_SHA, nullptr, -1, 64, 3},
    };
    for (const Case &c : cases) {
        CanaryBuffer out(static_cast<size_t>(c.capacity));
        int32_t length = c.capacity;
        EXPECT_EQ(kvduuetEncryptByType(nullptr, c.type, c.salt, c.salt_length, nullptr, "scott",
                                       "tiger", out.data(), &length),
                  c.status)
            << std::hex << c.type << std::dec << " " << c.capacity;
        EXPECT_TRUE(out.intact());
        if (c.status == 0) {
            std::string stored = out.text(static_cast<size_t>(length));
            EXPECT_EQ(
                kvduuvpVerifyPassword(nullptr, stored.c_str(), c.salt, nullptr, "scott", "tiger"),
                0)
                << stored;
        }
    }
    // Random salts: 8 bytes for the salted digests, two crypt characters.
    for (uint32_t type : {JRV_SSHA, JRV_SMD5, JRV_SMD4, JRV_CRYPT}) {
        char out[64];
        int32_t length = sizeof out;
        ASSERT_EQ(
            kvduuetEncryptByType(ctx_, type, nullptr, 0, nullptr, nullptr, "pw", out, &length), 0);
        std::string stored(out, static_cast<size_t>(length));
        jrv_verifier v{};
        ASSERT_EQ(jrvparse(stored.data(), stored.size(), &v), 0);
        if (type != JRV_CRYPT) {
            EXPECT_EQ(v.body.digest.salt_length, 8u) << stored;
        }
        EXPECT_EQ(kvduuvpVerifyPassword(ctx_, stored.c_str(), nullptr, nullptr, nullptr, "pw"), 0);
    }
    int32_t length = 64;
    EXPECT_EQ(kvduuetEncryptByType(nullptr, JRV_SHA, nullptr, 0, nullptr, nullptr, "pw", nullptr,
                                   &length),
              3);
    EXPECT_EQ(length, 0);
}

} // namespace
