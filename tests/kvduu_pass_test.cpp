// kvduu_pass_test.cpp - the password hashing front end: verifier texts by
// type name, scheme prefixes of stored values, and salt extraction.
#include "jrv.h"
#include "canary_buffer.h"
#include "jrvgh.h"
#include "jrvgo.h"
#include "kvdu.h"
#include "kvduu.h"
#include "nls.h"
#include "rt.h"
#include "rt_fault.h"

#ifndef _WIN32
#include <crypt.h> // the reference for CRYPT values; Windows has none
#endif
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each test starts from the process context and the number of live blocks on its top heap. The
// same count is checked when the test ends, so a front-end call that keeps a block after it
// returns fails the test that made it, including calls cut short by an armed fault.
class PasswordFrontEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The encrypt helper passes a null context, but the fault tests and the UTF-16 tests use
        // this context directly.
        ctx_ = kvduizgcGetContext();
        ASSERT_NE(ctx_, nullptr);
        // This is the baseline that TearDown compares against. Blocks the test itself still holds
        // here would count against it.
        live_ = rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap);
    }
    void TearDown() override {
        // Faults are disarmed before the count is taken, so a fault that was armed but never hit
        // cannot reach the next test.
        rt_fault_disarm_all();
        // Every block taken for a prefix copy or a widened password is back.
        EXPECT_EQ(rt_mem_live_count(ctx_->mem_ctx, ctx_->top_heap), live_);
    }

    // Runs the front end into a canary buffer of the given capacity.
    int encrypt(const char *type, const char *password, std::string *text, size_t capacity = 64,
                const char *salt = nullptr, const char *realm = nullptr, const char *user = nullptr,
                int32_t *length_out = nullptr) {
        // The buffer's capacity is also what the callee is told through length. intact()
        // afterwards shows that nothing was written past that capacity.
        CanaryBuffer out(capacity);
        // length is in and out: capacity going in, and the written length, without any terminator,
        // coming out.
        int32_t length = static_cast<int32_t>(capacity);
        int status =
            kvduuesEncryptString(nullptr, type, salt, realm, user, password, out.data(), &length);
        EXPECT_TRUE(out.intact());
        if (length_out != nullptr) *length_out = length;
        if (status == 0) {
            // On success every byte from the end of the text up to the capacity must still be
            // zero. The text therefore ends where length says it does, and any terminator falls
            // inside that zero run.
            EXPECT_TRUE(out.zero_from(static_cast<size_t>(length)));
            *text = out.text(static_cast<size_t>(length));
        } else {
            *text = out.text(capacity < 50 ? 0 : 50);
        }
        // On failure the first 50 bytes, or none when the capacity is under 50, are kept. That
        // lets callers check that a refused call wrote nothing.
        return status;
    }

    // The process context from SetUp.
    kvductx *ctx_ = nullptr;
    // Live block count taken in SetUp.
    size_t live_ = 0;
};

// The last rows show that type names match without regard to case. For ZRVNLM the case of the
// password does not change the text either: "PassWord" gives the same value as "password".
// ZRVNWEBDAV and SASL/MD5 with the same inputs differ only in their tag.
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
        // The returned length must equal strlen of the expected text, so the reported length never
        // counts a terminating zero.
        ASSERT_EQ(encrypt(c.type, c.password, &text, 64, c.salt, c.realm, c.user, &length), 0)
            << c.type;
        // Each expected text is compared whole, tag included, so a change to either the prefix or
        // the encoded body fails here.
        EXPECT_EQ(text, c.text) << c.type;
        EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.text)));
    }
}

TEST_F(PasswordFrontEnd, CapacityAndRefusedTypes) {
    std::string text;
    int32_t length = -1;
    // 49 bytes is refused with status 3 even for SHA, whose text ("{SHA}" plus 28 base64
    // characters, 33 bytes) would fit. The length is set to 0.
    EXPECT_EQ(encrypt("SHA", "pw", &text, 49, nullptr, nullptr, nullptr, &length), 3);
    EXPECT_EQ(length, 0);
    // The longest text, 44 characters, fits 50 bytes with zeros after it.
    ASSERT_EQ(encrypt("ZRVNNT", "pw", &text, 50, nullptr, nullptr, nullptr, &length), 0);
    // 44 is the 12-character tag "{X- ZRVNNTV}" plus 32 hex digits. It fits in 50 bytes with six
    // zero bytes after it.
    EXPECT_EQ(length, 44);

    // Starts at 64 so that the zero checked below can only come from the call.
    int32_t null_length = 64;
    // A null output buffer is refused even though the length claims room for 64 bytes.
    EXPECT_EQ(kvduuesEncryptString(nullptr, "SHA", nullptr, nullptr, nullptr, "pw", nullptr,
                                   &null_length),
              KVDU_EBADARG);
    // The length is cleared on this refusal too, just as it is for a short buffer.
    EXPECT_EQ(null_length, 0);

    // No row for these names: refused, nothing written, length 0.
    for (const char *type : {"SSHA", "SMD5", "", "SHA1", "MD"}) {
        // Reset to -1 for each name, so a 0 afterwards proves this call wrote it.
        length = -1;
        // "SHA1" and "MD" are refused, so a name must match a row exactly, not by prefix. The
        // empty name is refused too.
        EXPECT_EQ(encrypt(type, "pw", &text, 64, nullptr, nullptr, nullptr, &length), 3) << type;
        EXPECT_EQ(length, 0) << type;
        // A refused name leaves the first 50 bytes all zero.
        EXPECT_EQ(text, std::string(50, '\0')) << type;
    }
}

TEST_F(PasswordFrontEnd, RandomCryptSaltAndAllocationFailures) {
    std::string text;
    // No salt is given, so CRYPT picks one. The lower-case name is accepted as elsewhere.
    ASSERT_EQ(encrypt("crypt", "password", &text), 0);
    // 20 is the 7-byte "{CRYPT}" tag plus crypt's 13 characters, whose first two are the salt.
    ASSERT_EQ(text.size(), 20u);
    // The salt is the two characters right after the tag. Only the first is checked against the
    // crypt alphabet below.
    std::string salt = text.substr(7, 2);
    EXPECT_NE(std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./")
                  .find(salt[0]),
              std::string::npos);
#ifdef _WIN32
    // The salt given back gives the same text; given salts are checked
    // against crypt(3)'s values in ValuesOtherToolsAccept.
    std::string again;
    // With no crypt(3) on this platform, encrypting again with the salt that was given back must
    // repeat the text exactly.
    ASSERT_EQ(encrypt("CRYPT", "password", &again, 64, salt.c_str()), 0);
    EXPECT_EQ(again, text);
#else
    // crypt_data is zeroed before its first use, as crypt_r requires.
    struct crypt_data data = {};
    // The text after the tag must be what crypt_r makes from the same password and the salt read
    // back.
    EXPECT_EQ(text.substr(7), crypt_r("password", salt.c_str(), &data));
#endif

    // The converted password's block cannot be had.
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    // The armed allocation fault turns the NT encoding into status 24.
    EXPECT_EQ(encrypt("ZRVNNT", "pw", &text, 64), 24);
    // No partial text reaches the buffer, and TearDown's count confirms that no block from the
    // failed call is still live.
    EXPECT_EQ(text, std::string(50, '\0'));
}

// Values that other tools accept: the NT hash is MD4 of the password in
// UTF-16LE (not of its bytes widened), the empty password has its published
// hashes, and a given crypt salt is two characters of the crypt alphabet.
TEST_F(PasswordFrontEnd, ValuesOtherToolsAccept) {
    // status selects the check: a failure must leave the buffer unwritten, and a success must give
    // text exactly.
    struct Case {
        const char *type, *password, *salt;
        int status;
        const char *text; // for KVDU_OK
    } cases[] = {
        // NT hashes of "päss", "パスワード" and "p😀ss" from passlib's nthash.
        {"ZRVNNT", "p\xC3\xA4ss", nullptr, KVDU_OK, "{X- ZRVNNTV}411B68984D6B19BBB302455798320A06"},
        {"ZRVNNT", "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89", nullptr, KVDU_OK,
         "{X- ZRVNNTV}62D6A9AA1EA010222C5E9FC49563D6A8"},
        {"ZRVNNT", "p\xF0\x9F\x98\x80ss", nullptr, KVDU_OK,
         "{X- ZRVNNTV}B1847A4F90EC6E6793D813F9992E54A5"},
        {"ZRVNNT", "", nullptr, KVDU_OK, "{X- ZRVNNTV}31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"ZRVNLM", "", nullptr, KVDU_OK, "{X- ZRVNLMV}AAD3B435B51404EEAAD3B435B51404EE"},
        // Not valid UTF-8: no UTF-16LE form, so no NT hash.
        {"ZRVNNT", "p\xC3ss", nullptr, KVDU_EBADARG, nullptr},
        {"CRYPT", "password", "", KVDU_EBADARG, nullptr},
        {"CRYPT", "password", "a", KVDU_EBADARG, nullptr},
        {"CRYPT", "password", "$1", KVDU_EBADARG, nullptr},
        {"CRYPT", "password", ":x", KVDU_EBADARG, nullptr},
        {"CRYPT", "password", "a\n", KVDU_EBADARG, nullptr},
        {"CRYPT", "password", "\xC3\xA4", KVDU_EBADARG, nullptr},
        // crypt(3)'s values, made with
        //   python3 -c "import crypt; print(crypt.crypt('password', './'))"
        // (and 'Z9'), Python 3.11's crypt module over glibc's libcrypt.
        {"CRYPT", "password", "./", KVDU_OK, "{CRYPT}./xZjzHv5vzVE"},
        {"CRYPT", "password", "Z9", KVDU_OK, "{CRYPT}Z9x7Z2ipwW3t2"},
    };
    for (const Case &c : cases) {
        std::string text;
        int32_t length = -1;
        // All rows use capacity 64 and no realm or user, so only password and salt vary.
        EXPECT_EQ(encrypt(c.type, c.password, &text, 64, c.salt, nullptr, nullptr, &length),
                  c.status)
            << c.type << " " << c.password;
        // Failures must leave the first 50 bytes zero, both for the invalid UTF-8 password and for
        // each refused salt: empty, one character, a "$" or ":" character, a line feed, or a
        // non-ASCII character.
        if (c.status != 0) {
            EXPECT_EQ(text, std::string(50, '\0')) << c.type << " " << c.password;
        } else if (std::strcmp(c.type, "CRYPT") == 0) {
            // The rest of the text is crypt(3)'s.
#ifndef _WIN32
            struct crypt_data data = {};
            // Off Windows the expected text is also checked against the platform's crypt_r, so the
            // recorded value and the library agree.
            EXPECT_EQ(text, std::string("{CRYPT}") + crypt_r(c.password, c.salt, &data));
#endif
            // On every platform the recorded text is checked, so Windows still tests given crypt
            // salts.
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_EQ(text, c.text);
        }
    }
}

// The results are 7001 to 7007 for the recognised tags and 7000 for anything else. Tags match
// without regard to case and must start the value, since a leading blank gives 7000. "{SHA}" with
// an empty body is still 7003. "{x-" with any rest before "}" gives 7007, while the encoder's own
// "{X- ZRVNNTV}" value gives 7000.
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
    // These calls pass a null context and run before any fault is armed.
    for (const Case &c : cases)
        EXPECT_EQ(kvduupxParseUserPassword(nullptr, c.value), c.scheme) << c.value;
    rt_fault_arm(RT_FAULT_ALLOC, 1, 0);
    // With ctx_ and an armed allocation fault, a value that parsed as 7003 above now gives 24. So
    // parsing with a context takes a block, the prefix copy that TearDown's comment names.
    EXPECT_EQ(kvduupxParseUserPassword(ctx_, "{SHA}abc"), 24);
}

// Hashes the 2-byte password "pw" with the given salt and algorithm. It returns only the encoded
// body, without a tag; VerifyErrors puts "{SSHA}" before it.
std::string salted_text(uint32_t alg, const std::string &salt) {
    jrv_verifier v{};
    EXPECT_EQ(
        jrvghashs("pw", 2, reinterpret_cast<const uint8_t *>(salt.data()), salt.size(), alg, &v),
        JRV_OK);
    char out[64];
    // n is in and out: the buffer size going in, the written length coming out.
    size_t n = sizeof out;
    EXPECT_EQ(jrvghashsf(&v, out, &n), JRV_OK);
    return std::string(out, n);
}

// Each salt buffer is 17 bytes filled with 'U': room for a 16-byte salt and its terminator. Salts
// are copied as zero-terminated text, so "ab\0d" comes back as "ab". SHA and NONE succeed but
// leave the buffer untouched, and every failure leaves it untouched too. The bare 28-character
// body decodes to 20 bytes, a SHA-1 digest with no salt bytes left over.
TEST_F(PasswordFrontEnd, SaltExtraction) {
    struct Case {
        std::string text;
        int scheme;
        int status;
        std::string salt; // expected text; "untouched" leaves the fill
    } cases[] = {
        {salted_text(JRV_ALG_SHA1, "abcd"), KVDUU_SCHEME_SSHA, KVDU_OK, "abcd"},
        {salted_text(JRV_ALG_MD5, "0123456789abcdef"), KVDUU_SCHEME_SMD5, KVDU_OK,
         "0123456789abcdef"},
        {salted_text(JRV_ALG_SHA1, std::string("ab\0d", 4)), KVDUU_SCHEME_SSHA, KVDU_OK, "ab"},
        {salted_text(JRV_ALG_SHA1, "abcd"), KVDUU_SCHEME_SHA, KVDU_OK, "untouched"},
        {salted_text(JRV_ALG_SHA1, "abcd"), KVDUU_SCHEME_NONE, KVDU_OK, "untouched"},
        {"W6fj7Bn6Zy0XqzBWpTtzM59bl3z=", KVDUU_SCHEME_SSHA, KVDUU_EBADSALTED,
         "untouched"}, // digest, no salt
        {"not base64!", KVDUU_SCHEME_SSHA, KVDUU_EBADSALTED, "untouched"},
        // Trailing blanks, a line feed and other bytes are not base64.
        {salted_text(JRV_ALG_SHA1, "abcd") + "  \n!!", KVDUU_SCHEME_SSHA, KVDUU_EBADSALTED,
         "untouched"},
        {salted_text(JRV_ALG_MD5, "abcd").insert(4, " "), 7005, 6001, "untouched"},
    };
    for (const Case &c : cases) {
        CanaryBuffer salt(17, 'U');
        // The call takes no length and no context. It writes into the 17-byte buffer only as the
        // scheme allows.
        EXPECT_EQ(kvduuSGetSaltFromHashValue(c.text.c_str(), c.scheme, salt.data()), c.status)
            << c.text;
        EXPECT_TRUE(salt.intact());
        if (c.salt == "untouched") {
            // All 17 'U' bytes must remain, so not even a terminator was written.
            EXPECT_EQ(salt.text(17), std::string(17, 'U')) << c.text;
        } else {
            // Read as a C string: only the bytes up to the first zero count.
            EXPECT_EQ(std::string(salt.data()), c.salt) << c.text;
        }
    }
}

TEST_F(PasswordFrontEnd, SaltExtractionWithLength) {
    // The literal is split so that "\xff" and later escapes do not run on into the following hex
    // characters. It holds 16 bytes with zeros at positions 0, 3 and 15.
    const std::string salt16("\0ab\0\xff"
                             "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                             "\0",
                             16);
    struct Case {
        std::string text;
        int scheme;
        int status;
        // Unlike SaltExtraction, the expected salt here keeps every byte, zeros included.
        std::string salt; // every byte
    } cases[] = {
        {salted_text(JRV_ALG_SHA1, std::string("ab\0d", 4)), KVDUU_SCHEME_SSHA, KVDU_OK,
         std::string("ab\0d", 4)},
        {salted_text(JRV_ALG_MD5, salt16), KVDUU_SCHEME_SMD5, KVDU_OK, salt16},
        {salted_text(JRV_ALG_SHA1, std::string(1, '\0')), KVDUU_SCHEME_SSHA, KVDU_OK,
         std::string(1, '\0')},
        {salted_text(JRV_ALG_SHA1, "abcd"), KVDUU_SCHEME_SHA, KVDU_OK, "untouched"},
        {"W6fj7Bn6Zy0XqzBWpTtzM59bl3z=", KVDUU_SCHEME_SSHA, KVDUU_EBADSALTED, "untouched"},
    };
    for (const Case &c : cases) {
        CanaryBuffer salt(17, 'U');
        // -1 going in, so the 0 checked for untouched cases must come from the call.
        int32_t length = -1;
        EXPECT_EQ(kvduuSGetSaltFromHashValueLength(c.text.c_str(), c.scheme, salt.data(), &length),
                  c.status)
            << c.text;
        EXPECT_TRUE(salt.intact());
        if (c.salt == "untouched") {
            // Cases that copy nothing, SHA as well as the failures, report length 0.
            EXPECT_EQ(length, 0);
            EXPECT_EQ(salt.text(17), std::string(17, 'U')) << c.text;
        } else {
            // The length counts every salt byte. A 16-byte salt reports 16 and gets its terminator
            // in the 17th byte.
            ASSERT_EQ(length, static_cast<int32_t>(c.salt.size()));
            EXPECT_EQ(salt.text(c.salt.size()), c.salt);
            // A zero is written right after the salt even when the salt ends in a zero.
            EXPECT_EQ(salt.data()[length], '\0');
        }
    }
    char salt[17];
    // A null length pointer is refused before the value is looked at, even for a value that could
    // not be decoded.
    EXPECT_EQ(kvduuSGetSaltFromHashValueLength("x", 7004, salt, nullptr), KVDU_EBADARG);
}

int32_t length_of(const std::string &s) {
    // Sizes as the int32_t lengths that the verify and encrypt calls take.
    return static_cast<int32_t>(s.size());
}

std::string formatted(const jrv_verifier &v) {
    char out[64];
    size_t n = sizeof out;
    // Unlike jrvghashsf, this writes the whole tagged stored value. VerifyEveryTag verifies its
    // output, and an untagged value is refused there.
    EXPECT_EQ(jrvfmt(&v, out, &n), JRV_OK);
    return std::string(out, n);
}

// One stored value of every tag for the password "s\xC3\xA9" "cret", user
// "alice", realm "example.com", database salt "NaCl".
std::vector<std::string> stored_of_every_tag() {
    // The literal is split because "c" is a hex digit and "\xA9cret" would be read as one longer
    // escape.
    const char *pw = "s\xC3\xA9"
                     "cret";
    std::vector<std::string> out;
    // Every type name gets the realm and user, and the front end chooses its own salt where one is
    // needed. These are stored indices 0 to 7: index 4 is ZRVNNT and index 7 is SASL/MD5.
    for (const char *type :
         {"MD4", "MD5", "SHA", "CRYPT", "ZRVNNT", "ZRVNLM", "ZRVNWEBDAV", "SASL/MD5"}) {
        char text[64];
        int32_t length = sizeof text;
        EXPECT_EQ(
            kvduuesEncryptString(nullptr, type, nullptr, "example.com", "alice", pw, text, &length),
            KVDU_OK);
        out.emplace_back(text, static_cast<size_t>(length));
    }
    // Indices 8 to 10: salted digests with a 16-byte salt, formatted with their tags.
    for (uint32_t alg : {JRV_ALG_MD4, JRV_ALG_MD5, JRV_ALG_SHA1}) {
        jrv_verifier v{};
        EXPECT_EQ(jrvghashs(pw, std::strlen(pw),
                            reinterpret_cast<const uint8_t *>("0123456789abcdef"), 16, alg, &v),
                  JRV_OK);
        out.push_back(formatted(v));
    }
    for (uint32_t type : {JRV_DBPWD10, JRV_DBPWD1E, JRV_DBPWD1C}) {
        // Indices 11 to 13: the three database versions. They are built from user, password, salt
        // "NaCl", an empty fourth blob and the realm; index 11 is JRV_DBPWD10.
        jrv_blob in[5] = {
            {"alice", 5}, {pw, std::strlen(pw)}, {"NaCl", 4}, {nullptr, 0}, {"example.com", 11}};
        jrv_verifier v{};
        EXPECT_EQ(jrvgzrvn(&in[0], &in[1], &in[2], &in[3], &in[4], type, &v), JRV_OK);
        out.push_back(formatted(v));
    }
    return out;
}

TEST_F(PasswordFrontEnd, VerifyEveryTag) {
    auto stored = stored_of_every_tag();
    // 8 front-end values plus 3 salted digests plus 3 database values.
    ASSERT_EQ(stored.size(), 14u);
    for (const std::string &s : stored) {
        SCOPED_TRACE(s);
        // Explicit lengths are passed, so no value is read as zero-terminated text. The same salt,
        // realm and user go to every tag.
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, s.data(), length_of(s), "NaCl", 4, "example.com",
                                        "alice",
                                        "s\xC3\xA9"
                                        "cret"),
                  KVDU_OK);
        // Only the last character of the password differs.
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, s.data(), length_of(s), "NaCl", 4, "example.com",
                                        "alice",
                                        "s\xC3\xA9"
                                        "crex"),
                  KVDUU_MISMATCH);
        EXPECT_EQ(kvduuvpVerifyPassword(nullptr, s.data(), length_of(s), "NaCl", 4, "example.com",
                                        "alice", ""),
                  KVDUU_MISMATCH);
    }
    // Windows digits in lower case are the same hash.
    std::string nt = stored[4];
    // Index 12 skips the 12-character tag, so only the hex digits are lowered and the tag keeps
    // its case.
    for (size_t i = 12; i < nt.size(); i++)
        nt[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(nt[i])));
    // -1 reads the value as zero-terminated text. This check also runs through ctx_ rather than a
    // null context.
    EXPECT_EQ(kvduuvpVerifyPassword(ctx_, nt.c_str(), -1, nullptr, 0, nullptr, nullptr,
                                    "s\xC3\xA9"
                                    "cret"),
              KVDU_OK);
    // User and realm are part of the digest verifiers; the database salt too.
    EXPECT_EQ(kvduuvpVerifyPassword(ctx_, stored[7].c_str(), -1, nullptr, 0, "example.com", "Alice",
                                    "s\xC3\xA9"
                                    "cret"),
              KVDUU_MISMATCH);
    // Index 11 is the first database value. The salt "nacl" differs from "NaCl" only in case, yet
    // it must give a mismatch.
    EXPECT_EQ(kvduuvpVerifyPassword(ctx_, stored[11].data(), length_of(stored[11]), "nacl", 4,
                                    "example.com", "alice",
                                    "s\xC3\xA9"
                                    "cret"),
              KVDUU_MISMATCH);
}

TEST_F(PasswordFrontEnd, VerifyErrors) {
    // A valid SSHA value: a 4-byte salt with the 20-byte digest is 24 bytes, which is 32 base64
    // characters with no padding.
    const std::string ssha = "{SSHA}" + salted_text(JRV_ALG_SHA1, "abcd");
    struct Case {
        const char *stored, *password;
        int status;
    } cases[] = {
        {nullptr, "pw", KVDU_EBADARG},
        {"{SHA}W6fj7Bn6Zy0XqzBWpTtzM59bl3z=", nullptr, KVDU_EBADARG},
        {"W6fj7Bn6Zy0XqzBWpTtzM59bl3z=", "password", KVDU_EBADARG}, // no tag
        {"{SHA256}abc", "pw", JRV_EUNSUPPORTED},
        {"{SHA}short", "pw", JRV_EUNSUPPORTED},
        {"{SHA", "pw", KVDU_EBADARG}, // "{" without "}" is no tag
        {"{SSHA}not base64!", "pw", KVDUU_EBADSALTED},
        {"{SMD5}", "pw", KVDUU_EBADSALTED},
        {"{X- ZRVNNTV}zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", "pw", KVDU_EBADARG},
        {"{CRYPT}$1bcdefghijkl", "pw", KVDU_EBADARG},
        {"{CRYPT}a", "pw", JRV_EUNSUPPORTED},
        {"{X- ZRVNDBPWD}1.e:0123456789abcdef", "pw", JRV_EDBVALUE},
        {"{X- ZRVNNTV}8846F7EAEE8FB117AD06BDD830B7586C", "p\xC3ss", KVDU_EBADARG}, // not UTF-8
        // The same bytes to a lenient decoder: not the encoder's text.
        {"{MD5}X03MO1qnZdYdgyfeuILPmR==", "password", JRV_EUNSUPPORTED},
        {"{SASL/MD5}IIvaDJTDnIagsWRStw/lfB==", "pw", JRV_EUNSUPPORTED},
    };
    // Every row is read as zero-terminated text, with no salt, realm or user.
    for (const Case &c : cases)
        EXPECT_EQ(
            kvduuvpVerifyPassword(nullptr, c.stored, -1, nullptr, 0, nullptr, nullptr, c.password),
            c.status)
            << (c.stored ? c.stored : "(null)");
    // Each extra spoils a valid 32-character body. "A" makes 33 characters and "AAA" 35, neither a
    // multiple of 4. "==" is padding where none is due, and the blanks, line feed and "!!" are not
    // base64.
    for (const char *extra : {"  \n!!", "A", "AAA", "=="}) {
        std::string lenient = ssha + extra;
        EXPECT_EQ(
            kvduuvpVerifyPassword(nullptr, lenient.c_str(), -1, nullptr, 0, nullptr, nullptr, "pw"),
            KVDUU_EBADSALTED)
            << lenient;
    }
    std::string lenient = ssha + "  \n!!";
    // The unspoiled value verifies, so the refusals above come from the extras alone.
    EXPECT_EQ(kvduuvpVerifyPassword(nullptr, ssha.c_str(), -1, nullptr, 0, nullptr, nullptr, "pw"),
              KVDU_OK);
    EXPECT_EQ(
        kvduuvpVerifyPassword(nullptr, lenient.c_str(), -1, nullptr, 0, nullptr, nullptr, "pw"),
        KVDUU_EBADSALTED);
}

// A salt of 17 bytes is refused. So is a non-null salt with length 0, and a negative length. 54
// bytes is an exact fit: "{SSHA}" is 6 characters, and 20 digest bytes plus 16 salt bytes make 36
// bytes, or 48 base64 characters, leaving no byte for a terminator. 53 gives JRV_ESPACE. CRYPT
// needs exactly two crypt-alphabet characters, and an untagged or unknown type is refused.
TEST_F(PasswordFrontEnd, EncryptByType) {
    struct Case {
        uint32_t type;
        const char *salt;
        int32_t salt_length, capacity;
        int status;
    } cases[] = {
        {JRV_SSHA, "0123456789abcdef", 16, 64, KVDU_OK},
        {JRV_SSHA, "0123456789abcdefg", 17, 64, KVDU_EBADARG},
        {JRV_SMD4, "x", 0, 64, KVDU_EBADARG},
        {JRV_SSHA, "0123456789abcdef", 16, 54, KVDU_OK}, // 6 + 48 characters
        {JRV_SSHA, "0123456789abcdef", 16, 53, JRV_ESPACE},
        {JRV_CRYPT, "ab", 2, 64, KVDU_OK},
        {JRV_CRYPT, "ab", 1, 64, KVDU_EBADARG},
        {JRV_CRYPT, "a$", 2, 64, KVDU_EBADARG},
        {JRV_DBPWD1C, "NaCl", 4, 64, KVDU_OK},
        {JRV_UNTAGGED, nullptr, 0, 64, KVDU_EBADARG},
        {0x1234, nullptr, 0, 64, KVDU_EBADARG},
        {JRV_SHA, nullptr, -1, 64, KVDU_EBADARG},
    };
    for (const Case &c : cases) {
        CanaryBuffer out(static_cast<size_t>(c.capacity));
        // length is in and out, the same as for the front end.
        int32_t length = c.capacity;
        EXPECT_EQ(kvduuetEncryptByType(nullptr, c.type, c.salt, c.salt_length, nullptr, "scott",
                                       "tiger", out.data(), &length),
                  c.status)
            << std::hex << c.type << std::dec << " " << c.capacity;
        EXPECT_TRUE(out.intact());
        // Each value made is verified with the same salt, its length and the same user. That ties
        // encrypt-by-type to the verifier.
        if (c.status == KVDU_OK) {
            std::string stored = out.text(static_cast<size_t>(length));
            EXPECT_EQ(kvduuvpVerifyPassword(nullptr, stored.data(), length_of(stored), c.salt,
                                            c.salt_length, nullptr, "scott", "tiger"),
                      KVDU_OK)
                << stored;
        }
    }
    // Random salts: 8 bytes for the salted digests, two crypt characters.
    for (uint32_t type : {JRV_SSHA, JRV_SMD5, JRV_SMD4, JRV_CRYPT}) {
        char out[64];
        int32_t length = sizeof out;
        // No salt is given here, so the call must pick one itself. These calls pass ctx_.
        ASSERT_EQ(
            kvduuetEncryptByType(ctx_, type, nullptr, 0, nullptr, nullptr, "pw", out, &length),
            KVDU_OK);
        std::string stored(out, static_cast<size_t>(length));
        jrv_verifier v{};
        // The stored text is parsed back to read its salt length. For crypt the salt is not a
        // digest salt, so it is not checked.
        ASSERT_EQ(jrvparse(stored.data(), stored.size(), &v), JRV_OK);
        if (type != JRV_CRYPT) {
            EXPECT_EQ(v.body.digest.salt_length, 8u) << stored;
        }
        EXPECT_EQ(
            kvduuvpVerifyPassword(ctx_, stored.c_str(), -1, nullptr, 0, nullptr, nullptr, "pw"),
            KVDU_OK);
    }
    int32_t length = 64;
    // A null output buffer is refused, as it is for the front end.
    EXPECT_EQ(kvduuetEncryptByType(nullptr, JRV_SHA, nullptr, 0, nullptr, nullptr, "pw", nullptr,
                                   &length),
              KVDU_EBADARG);
    // Cleared despite starting at 64.
    EXPECT_EQ(length, 0);
}

// The database verifier's 16 raw bytes hold a zero byte for about one value
// in 30, and its salt may hold one too: both go to the verify call with
// their lengths.
TEST_F(PasswordFrontEnd, DatabaseValuesAndSaltsWithZeroBytes) {
    struct Case {
        uint32_t type;
        std::string salt, user, realm, password;
        // Set only for the row whose value is known to hold a zero byte.
        bool zero_in_value; // the value made holds a zero byte
    } cases[] = {
        {JRV_DBPWD1C, "NaCl", "alice", "realm", "p\xC3\xA4ss", true},
        {JRV_DBPWD1E, std::string("a\0b", 3), "scott", "orcl", "tiger", false},
        {JRV_DBPWD10, std::string("\0", 1), "scott", "orcl", "tiger", false},
        {JRV_DBPWD1C, std::string("\0salt\xFF", 6), "scott", "", "tiger", false},
    };
    // The salt goes in by data and size, so embedded zeros reach the call. The last row passes an
    // empty realm.
    auto make = [](const Case &c, const std::string &password) {
        char out[64];
        int32_t length = sizeof out;
        EXPECT_EQ(kvduuetEncryptByType(nullptr, c.type, c.salt.data(),
                                       static_cast<int32_t>(c.salt.size()), c.realm.c_str(),
                                       c.user.c_str(), password.c_str(), out, &length),
                  KVDU_OK);
        return std::string(out, static_cast<size_t>(length));
    };
    auto verify = [](const Case &c, const std::string &stored, const std::string &password) {
        // Both the stored value and the salt go in with explicit lengths, so neither is cut at a
        // zero byte.
        return kvduuvpVerifyPassword(nullptr, stored.data(), length_of(stored), c.salt.data(),
                                     length_of(c.salt), c.realm.c_str(), c.user.c_str(),
                                     password.c_str());
    };
    for (const Case &c : cases) {
        // The same make and verify helpers serve every row, so a row differs only in its inputs.
        std::string stored = make(c, c.password);
        SCOPED_TRACE(c.password + " " + std::to_string(c.salt.size()));
        if (c.zero_in_value) {
            // The zero byte must survive into the returned string, since the length comes from the
            // call, not from strlen.
            EXPECT_NE(stored.find('\0'), std::string::npos);
        }
        EXPECT_EQ(verify(c, stored, c.password), 0);
        // Adding one character to the password must give a mismatch, even when the value holds a
        // zero byte.
        EXPECT_EQ(verify(c, stored, c.password + "x"), KVDUU_MISMATCH);
        // Cut at the zero byte, the salt is another one.
        if (c.salt.find('\0') != std::string::npos) {
            // c_str with its strlen cuts the salt at its first zero: "a\0b" becomes "a" with
            // length 1, and "\0" becomes empty with length 0. The digest then differs.
            EXPECT_EQ(kvduuvpVerifyPassword(nullptr, stored.data(), length_of(stored),
                                            c.salt.c_str(), length_of(c.salt.c_str()),
                                            c.realm.c_str(), c.user.c_str(), c.password.c_str()),
                      KVDUU_MISMATCH);
        }
    }
    // Of every version, the first of a run of passwords whose value holds a
    // zero byte.
    for (uint32_t type : {JRV_DBPWD10, JRV_DBPWD1E, JRV_DBPWD1C}) {
        // The password is replaced in the loop below.
        Case c{type, "NaCl", "scott", "orcl", "", true};
        std::string stored;
        // Tries "pw0", "pw1" and so on until a value holds a zero byte, up to a thousand tries.
        for (int i = 0; i < 1000 && stored.find('\0') == std::string::npos; i++) {
            c.password = "pw" + std::to_string(i);
            stored = make(c, c.password);
        }
        SCOPED_TRACE(c.password);
        // Fails if no try out of the thousand gave a value with a zero byte.
        ASSERT_NE(stored.find('\0'), std::string::npos);
        EXPECT_EQ(verify(c, stored, c.password), 0);
        // "pw" is a prefix of the password found, not the password itself.
        EXPECT_EQ(verify(c, stored, "pw"), KVDUU_MISMATCH);
    }
    // Lengths that cannot be.
    EXPECT_EQ(kvduuvpVerifyPassword(nullptr, "{SHA}x", -2, nullptr, 0, nullptr, nullptr, "pw"),
              KVDU_EBADARG);
    // -1 means zero-terminated only for the stored value; -2 there, -1 for a salt, and a null salt
    // with length 1 are all refused.
    EXPECT_EQ(kvduuvpVerifyPassword(nullptr, "{SHA}x", -1, "a", -1, nullptr, nullptr, "pw"),
              KVDU_EBADARG);
    EXPECT_EQ(kvduuvpVerifyPassword(nullptr, "{SHA}x", -1, nullptr, 1, nullptr, nullptr, "pw"),
              KVDU_EBADARG);
}

// A stored value is ASCII bytes whatever the working set is. In a UTF-16
// working set a text ends at two zero bytes; the readers must still stop
// at the first one and copy no further than the salt's 17 bytes.
TEST_F(PasswordFrontEnd, StoredValuesAreBytesInAUtf16WorkingSet) {
    const std::string salt = "0123456789abcdef";
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "UTF-16BE" : "UTF-16LE");
        // The environment is built in this local area. It is set on ctx_ only around the calls
        // under test.
        alignas(nls_env) unsigned char area[NLS_ENV_SIZE];
        nls_ctx local{};
        nls_env *env =
            nls_env_from_name(big_endian ? ".UTF-16BE" : ".UTF-16LE", -1, area, 2, &local);
        ASSERT_NE(env, nullptr);
        // Widens each ASCII character to two bytes, with the zero byte first for big-endian, and
        // ends with two zero bytes. "ab" in little-endian becomes a, 0, b, 0, 0, 0.
        auto utf16 = [big_endian](const std::string &ascii) {
            std::string out;
            for (char ch : ascii) {
                out += big_endian ? std::string(1, '\0') + ch : std::string(1, ch) + '\0';
            }
            return out + std::string(2, '\0');
        };
        std::string password = utf16("secret");
        jrv_verifier v{};
        // The two terminating zero bytes are left out, so the digest covers exactly the twelve
        // bytes of "secret" in UTF-16.
        ASSERT_EQ(jrvghashs(password.data(), password.size() - 2,
                            reinterpret_cast<const uint8_t *>(salt.data()), salt.size(),
                            JRV_ALG_SHA1, &v),
                  JRV_OK);
        // The whole tagged value. Its bytes are ASCII whichever set is current.
        std::string stored = formatted(v);
        // One zero byte ends the text: bytes follow that a UTF-16 reader
        // would take for more text, or the second zero byte that lets it
        // read the value and then copy the salt in UTF-16 terms.
        const std::string tails[] = {std::string(1, '\0') + "ZZZZZZ" + std::string(2, '\0'),
                                     std::string(2, '\0')};
        for (const std::string &tail : tails) {
            // substr(6) drops "{SSHA}", since the salt readers take the body alone. whole keeps
            // the tag for verifying.
            std::string value = stored.substr(6) + tail;
            std::string whole = stored + tail;

            // Every call is made between the swap and the restore. ctx_ has its own set back
            // before any check runs.
            nls_env *saved = ctx_->nls_env;
            ctx_->nls_env = env;
            CanaryBuffer text_salt(17, 'U');
            int status =
                kvduuSGetSaltFromHashValue(value.data(), KVDUU_SCHEME_SSHA, text_salt.data());
            CanaryBuffer all(17, 'U');
            int32_t all_length = -1;
            int status_length = kvduuSGetSaltFromHashValueLength(value.data(), KVDUU_SCHEME_SSHA,
                                                                 all.data(), &all_length);
            // The password is passed as UTF-16 text ending in two zero bytes.
            int verdict = kvduuvpVerifyPassword(ctx_, whole.data(), -1, nullptr, 0, nullptr,
                                                nullptr, password.data());
            // One character differs, so a match here would show the password is ignored.
            std::string other = utf16("secreT");
            int other_verdict = kvduuvpVerifyPassword(ctx_, whole.data(), -1, nullptr, 0, nullptr,
                                                      nullptr, other.data());
            ctx_->nls_env = saved;

            EXPECT_EQ(status, KVDU_OK);
            EXPECT_TRUE(text_salt.intact());
            // The 17 bytes must be the 16 salt bytes and one zero, with nothing from the tail.
            EXPECT_EQ(text_salt.text(17), salt + std::string(1, '\0'));
            EXPECT_EQ(status_length, KVDU_OK);
            EXPECT_TRUE(all.intact());
            // The length stops at the salt's 16 bytes, whichever tail follows the value.
            EXPECT_EQ(all_length, 16);
            EXPECT_EQ(all.text(17), salt + std::string(1, '\0'));
            EXPECT_EQ(verdict, KVDU_OK);
            EXPECT_EQ(other_verdict, KVDUU_MISMATCH);
        }
    }
}

// The NT hash takes UTF-16LE; a working set of UTF-16LE is passed through
// as it is, but only when it is valid text, as it must be in any other set.
TEST_F(PasswordFrontEnd, NtHashOfAUtf16WorkingSetIsValidatedToo) {
    // Each row pairs a working set with a password in that set.
    struct Case {
        const char *set;
        std::string password; // ends with two zero bytes
        int status;
    } cases[] = {
        {".UTF-16LE", std::string("p\0w\0\0\0", 6), KVDU_OK},
        {".UTF-16BE", std::string("\0p\0w\0\0", 6), KVDU_OK},
        {".UTF-16LE",
         std::string("a\0\x00\xD8"
                     "b\0\0\0",
                     8),
         KVDU_EBADARG}, // lone high surrogate
        {".UTF-16BE", std::string("\0a\xD8\x00\0b\0\0", 8), KVDU_EBADARG},
        {".UTF-16LE", std::string("\x00\xDC\0\0", 4), KVDU_EBADARG}, // lone low surrogate
        {".UTF-16LE", std::string("a\0\x00\xD8", 4) + std::string(2, '\0'),
         KVDU_EBADARG},                                                 // at the end
        {".UTF-16LE", std::string("\x3D\xD8\x00\xDE\0\0", 6), KVDU_OK}, // a pair: U+1F600
    };
    // The NT value of "pw" made in the process's own set. The first two rows must reproduce it.
    std::string pw_hash;
    {
        char out[64];
        int32_t length = sizeof out;
        ASSERT_EQ(kvduuetEncryptByType(nullptr, JRV_NTV, nullptr, 0, nullptr, nullptr, "pw", out,
                                       &length),
                  KVDU_OK);
        pw_hash = std::string(out, static_cast<size_t>(length));
    }
    for (const Case &c : cases) {
        // The row index comes from the pointer difference, since the set name alone repeats across
        // rows.
        SCOPED_TRACE(std::string(c.set) + " " + std::to_string(&c - cases));
        alignas(nls_env) unsigned char area[NLS_ENV_SIZE];
        nls_ctx local{};
        // A fresh environment for each row, built in a local area.
        nls_env *env = nls_env_from_name(c.set, -1, area, 2, &local);
        ASSERT_NE(env, nullptr);
        nls_env *saved = ctx_->nls_env;
        ctx_->nls_env = env;
        char out[64];
        int32_t length = sizeof out;
        // The password is read up to its two zero bytes in the swapped set. The set is restored
        // right after.
        int status = kvduuetEncryptByType(ctx_, JRV_NTV, nullptr, 0, nullptr, nullptr,
                                          c.password.data(), out, &length);
        ctx_->nls_env = saved;
        EXPECT_EQ(status, c.status);
        // Only rows one and two are compared with the reference, because the surrogate pair row is
        // valid but a different text. Equal results show the NT value depends on the characters,
        // not on the set's byte order.
        if (status == 0 && &c - cases < 2) {
            EXPECT_EQ(std::string(out, static_cast<size_t>(length)), pw_hash);
        }
    }
}

} // namespace
