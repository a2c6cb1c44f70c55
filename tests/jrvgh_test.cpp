// jrvgh_test.cpp - plain and salted digest verifiers, their value texts, and
// the SASL/MD5 and WebDAV digests built on them.
#include "crypto.h"
#include "canary_buffer.h"
#include "jrvgh.h"
#include "jrvgs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Formats the verifier with the salted or plain formatter into a 64-byte canary buffer. n goes in
// as the capacity and comes back as the number of characters written, and only that many are
// returned. Each call also checks the status and that the buffer still reports itself intact.
std::string value_text(const jrv_verifier &v, bool salted) {
    CanaryBuffer out(64);
    size_t n = out.capacity();
    int status = salted ? jrvghashsf(&v, out.data(), &n) : jrvghashf(&v, out.data(), &n);
    EXPECT_EQ(status, JRV_OK);
    EXPECT_TRUE(out.intact());
    return out.text(n);
}

// Gives a zeroed record with only the type set. Tests preset a type such as 0x77 so that an
// unchanged type afterwards shows a refused call left the record alone.
jrv_verifier typed(uint32_t type) {
    jrv_verifier v{};
    v.type = type;
    return v;
}

// Each row hashes a password with one selector and checks two things: the record's type, and the
// Base64 text the plain formatter writes. The empty password is hashed like any other, with length
// 0.
TEST(DigestVerifier, PlainDigestsGiveTheirBase64Text) {
    struct Case {
        uint32_t selector, type;
        const char *password, *text;
    } cases[] = {
        {JRV_ALG_MD5, JRV_MD5, "", "1B2M2Y8AsgTpgAmY7PhCfg=="},
        {JRV_ALG_MD5, JRV_MD5, "password", "X04CY1muQyGdumbhnZBRoM=="},
        {JRV_ALG_SHA1, JRV_SHA, "", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
        {JRV_ALG_SHA1, JRV_SHA, "password", "W6fj7Bn6Zy0XqzBWpTtzM59bl3z="},
        {JRV_ALG_MD4, JRV_MD4, "abc", "pEgBeq8h2FJfwQroeqZynQ=="},
    };
    for (const Case &c : cases) {
        jrv_verifier v{};
        ASSERT_EQ(jrvghash(c.password, std::strlen(c.password), c.selector, &v), JRV_OK);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(value_text(v, false), c.text);
    }
    // An unknown selector returns JRV_EUNSUPPORTED and leaves the preset type 0x77, so the record
    // is written only on success.
    jrv_verifier v = typed(0x77);
    EXPECT_EQ(jrvghash("x", 1, 0x1234, &v), JRV_EUNSUPPORTED);
    EXPECT_EQ(v.type, 0x77u);
    EXPECT_EQ(jrvghashl(JRV_MD5), 30u);
    // Room for the longest salt the parser accepts: 20 + 16 bytes are 48
    // characters; 16 + 16 bytes fit the row's 46.
    EXPECT_EQ(jrvghashsl(JRV_SSHA), 48u);
    EXPECT_EQ(jrvghashsl(JRV_SMD5), 46u);
    EXPECT_EQ(jrvghashsl(JRV_SMD4), 46u);
}

// A 20-byte SHA-1 digest needs ceil(20/3) = 7 Base64 groups of 4, which is 28 characters. A
// 27-byte buffer is one short, so the call must refuse, leave n at 27, and leave every byte at the
// 0x5A fill.
TEST(DigestVerifier, FormatRefusesTooLittleSpaceWithoutWriting) {
    jrv_verifier v{};
    ASSERT_EQ(jrvghash("password", 8, JRV_ALG_SHA1, &v), JRV_OK);
    CanaryBuffer out(27);
    size_t n = out.capacity();
    EXPECT_EQ(jrvghashf(&v, out.data(), &n), JRV_ESPACE);
    EXPECT_EQ(n, 27u);
    EXPECT_EQ(out.text(27), std::string(27, '\x5A'));
    EXPECT_TRUE(out.intact());
}

// The record's type is set before parsing and chooses the expected digest size. Rows accept Base64
// or hex of either letter case. They refuse a length that is not a whole number of groups, a
// non-hex digit, a broken pad, the wrong size for the type, a salted type, empty input, and Base64
// whose unused low bits are set.
TEST(DigestVerifier, PlainParseAcceptsBase64AndHex) {
    struct Case {
        uint32_t type;
        std::string value;
        int status;
    } cases[] = {
        {JRV_MD5, "X04CY1muQyGdumbhnZBRoM==", JRV_OK},
        {JRV_MD5, "5f4dcc3b5aa765d61d8327deb882cf99", JRV_OK},
        {JRV_MD5, "5F4DCC3B5AA765D61D8327DEB882CF99", JRV_OK},
        {JRV_SASLMD5, "5f4dcc3b5aa765d61d8327deb882cf99", JRV_OK},
        {JRV_WEBDAV, "X04CY1muQyGdumbhnZBRoM==", JRV_OK},
        {JRV_MD5, "X04CY1muQyGdumbhnZBRoM==A", JRV_EUNSUPPORTED}, // 25 characters
        {JRV_MD5, "5f4dcc3b5aa765d61d8327deb882cfzz", JRV_EUNSUPPORTED},
        {JRV_MD5, "X03MO1qnZdYdgyfeuILPmQ!=", JRV_EUNSUPPORTED}, // padded group broken
        {JRV_SHA, "W6fj7Bn6Zy0XqzBWpTtzM59bl3z=", JRV_OK},
        {JRV_SHA, "W6ph5Mm5Pz8GgiULbPgzG37mj9gA", JRV_EUNSUPPORTED},  // 21 bytes
        {JRV_SHA, "X04CY1muQyGdumbhnZBRoM==", JRV_EUNSUPPORTED},      // MD5 size
        {JRV_SSHA, "W6fj7Bn6Zy0XqzBWpTtzM59bl3z=", JRV_EUNSUPPORTED}, // not a plain row
        {JRV_MD5, "", JRV_EUNSUPPORTED},
        // The same bytes to a lenient decoder; unused low bits set.
        {JRV_MD5, "X03MO1qnZdYdgyfeuILPmR==", JRV_EUNSUPPORTED},
        {JRV_SASLMD5, "X03MO1qnZdYdgyfeuILPmf==", JRV_EUNSUPPORTED},
        {JRV_SHA, "W6ph5Mm5Pz8GgiULbPgzG37mj9h=", JRV_EUNSUPPORTED},
    };
    for (const Case &c : cases) {
        jrv_verifier v = typed(c.type);
        EXPECT_EQ(jrvghashp(c.value.data(), c.value.size(), &v), c.status) << c.value;
        // Every accepted row must decode to the same digest as "password" hashed again here. The
        // SASL and WebDAV types are compared with the MD5 selector, because only the SHA type
        // picks SHA-1.
        if (c.status == 0) {
            jrv_verifier expect{};
            jrvghash("password", 8, c.type == JRV_SHA ? JRV_ALG_SHA1 : JRV_ALG_MD5, &expect);
            EXPECT_EQ(v.body.digest.digest_length, expect.body.digest.digest_length);
            EXPECT_EQ(std::memcmp(v.body.digest.digest, expect.body.digest.digest,
                                  expect.body.digest.digest_length),
                      0);
        }
    }
}

// The salt array holds 17 bytes so that the refusal at 17 can reuse it. The salted text of a
// 20-byte digest with 16 salt bytes is 36 bytes, which Base64 turns into 48 characters, the row
// length checked above.
TEST(SaltedDigest, BuildsDigestOfPasswordThenSalt) {
    const uint8_t salt[17] = {'0', '1', '2', '3', '4', '5', '6', '7', '8',
                              '9', 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    jrv_verifier v{};
    ASSERT_EQ(jrvghashs("secret", 6, salt, 16, JRV_ALG_SHA1, &v), JRV_OK);
    EXPECT_EQ(v.type, JRV_SSHA);
    EXPECT_EQ(v.body.digest.salt_length, 16u);
    EXPECT_EQ(value_text(v, true), "FTtLy4UHGF6CE6rK0obse+lIYuYwMTIzNDU2Nzg5YWJjZGVm");

    jrv_verifier refused = typed(0x77);
    // A 17-byte salt and an unknown selector are both refused before the record is touched, so the
    // marker type survives.
    EXPECT_EQ(jrvghashs("secret", 6, salt, 17, JRV_ALG_SHA1, &refused), JRV_EUNSUPPORTED);
    EXPECT_EQ(jrvghashs("secret", 6, salt, 4, 0x1234, &refused), JRV_EUNSUPPORTED);
    EXPECT_EQ(refused.type, 0x77u);

    // No salt: its text would be a plain digest that no reader of salted
    // values (this library's parser included) accepts.
    for (uint32_t alg : {JRV_ALG_MD4, JRV_ALG_MD5, JRV_ALG_SHA1}) {
        jrv_verifier unsalted = typed(0x77);
        EXPECT_EQ(jrvghashs("secret", 6, salt, 0, alg, &unsalted), JRV_EUNSUPPORTED);
        EXPECT_EQ(unsalted.type, 0x77u);
    }

    // The shortest salts also work: a 2-byte salt with the MD4 selector gives the JRV_SMD4 type.
    jrv_verifier md4{};
    ASSERT_EQ(jrvghashs("secret", 6, salt, 2, JRV_ALG_MD4, &md4), JRV_OK);
    EXPECT_EQ(md4.type, JRV_SMD4);
}

TEST(SaltedDigest, FormatLimits) {
    jrv_verifier v{};
    ASSERT_EQ(jrvghashs("secret", 6, reinterpret_cast<const uint8_t *>("0123456789abcdef"), 16,
                        JRV_ALG_SHA1, &v),
              JRV_OK);
    // 47 characters is one short of the 48 this verifier's text needs, so the call refuses, keeps
    // n, and writes past nothing.
    CanaryBuffer small(47);
    size_t n = small.capacity();
    EXPECT_EQ(jrvghashsf(&v, small.data(), &n), JRV_ESPACE);
    EXPECT_EQ(n, 47u);
    EXPECT_TRUE(small.intact());

    jrv_verifier big = v;
    big.body.digest.digest_length = 31; // 31 + 16 > 46
    // n still holds 47 from the refused call and has to be reset to match the new 64-byte buffer.
    n = 64;
    CanaryBuffer out(64);
    EXPECT_EQ(jrvghashsf(&big, out.data(), &n), JRV_ETOOLONG);
    big.body.digest.digest_length = 30; // within 46, but beyond the holder
    big.body.digest.salt_length = 0;
    EXPECT_EQ(jrvghashsf(&big, out.data(), &n), JRV_EUNSUPPORTED);
    EXPECT_TRUE(out.intact());
}

// The input bytes start at 1 rather than 0, so a parsed record shows where the digest ends and the
// salt begins. Each 3 bytes become 4 characters. A final group with 1 or 2 bytes gets two or one
// "=". For example, 22 bytes are 7 full groups plus 1 byte, which gives two pads.
std::string b64_of(size_t bytes) {
    // Base64 of bytes 1, 2, 3, ... up to the given count.
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in;
    for (size_t i = 0; i < bytes; i++)
        in.push_back(static_cast<char>(i + 1));
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Up to three bytes are packed big-endian into 24 bits. Missing bytes stay zero, so the
        // unused low bits of the last data character are zero, which is the only form the parser
        // accepts.
        uint32_t n = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
        if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
        out += t[n >> 18 & 63];
        out += t[n >> 12 & 63];
        out += i + 1 < in.size() ? t[n >> 6 & 63] : '=';
        out += i + 2 < in.size() ? t[n & 63] : '=';
    }
    return out;
}

// The text with its last data character one step on in the alphabet: the
// same bytes to the decoder, since that character's low bits are unused.
std::string with_unused_bits_set(std::string text) {
    static const std::string t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // This only makes sense on padded text. There the last data character has zero low bits, so
    // the next alphabet character exists (it is never "/") and differs only in unused bits. On
    // unpadded text it would change a real byte.
    size_t last = text.find_last_not_of('=');
    text[last] = t[t.find(text[last]) + 1];
    return text;
}

// The value length decides the salt length, given the type's digest size. For SSHA, 36 bytes are a
// 20-byte digest plus 16 salt bytes. 21 bytes leave 1 salt byte, 37 leave 17 (refused), 20 leave
// none (refused), and 19 cannot even hold the digest (JRV_ESPACE). Ninety "A"s fail as Base64
// because 90 is not a multiple of 4, while 91 hit the length limit first.
TEST(SaltedDigest, ParseLimits) {
    struct Case {
        uint32_t type;
        std::string value;
        int status;
        uint32_t salt_length;
    } cases[] = {
        {JRV_SSHA, b64_of(36), JRV_OK, 16},
        {JRV_SSHA, b64_of(21), JRV_OK, 1},
        {JRV_SSHA, b64_of(37), JRV_EUNSUPPORTED, 0}, // 17 salt bytes
        {JRV_SSHA, b64_of(20), JRV_EUNSUPPORTED, 0}, // no salt
        {JRV_SSHA, b64_of(19), JRV_ESPACE, 0},
        {JRV_SMD5, b64_of(32), JRV_OK, 16},
        {JRV_SMD4, b64_of(17), JRV_OK, 1},
        {JRV_SMD5, b64_of(16), JRV_EUNSUPPORTED, 0},
        {JRV_SHA, b64_of(36), JRV_EUNSUPPORTED, 0},
        {JRV_SSHA, std::string(90, 'A'), JRV_EUNSUPPORTED, 0}, // 90 pass the length check
        {JRV_SSHA, std::string(91, 'A'), JRV_ETOOLONG, 0},
        // Only alphabet characters, then "=" padding at the end.
        {JRV_SSHA, b64_of(24) + "  \n!!", JRV_EUNSUPPORTED, 0},
        {JRV_SSHA, b64_of(24) + "\n", JRV_EUNSUPPORTED, 0},
        {JRV_SSHA, " " + b64_of(24), JRV_EUNSUPPORTED, 0},
        {JRV_SSHA, b64_of(12) + "\n" + b64_of(12), JRV_EUNSUPPORTED, 0},
        {JRV_SMD5, b64_of(22).replace(4, 1, "*"), JRV_EUNSUPPORTED, 0},
        {JRV_SMD5, b64_of(22) + "=", JRV_EUNSUPPORTED, 0}, // a third pad
        {JRV_SMD5, "=" + b64_of(22).substr(1), JRV_EUNSUPPORTED, 0},
        {JRV_SMD5, b64_of(22), 0, 6}, // two pads
        {JRV_SMD5, b64_of(23), 0, 7}, // one pad
        {JRV_SSHA, b64_of(24), 0, 4}, // none
        // Only the encoder's own text of the bytes: no characters past the
        // last group, no needless padding, no unused bits set.
        {JRV_SSHA, b64_of(24) + "A", JRV_EUNSUPPORTED, 0},
        {JRV_SSHA, b64_of(24) + "AAA", JRV_EUNSUPPORTED, 0},
        {JRV_SSHA, b64_of(24) + "==", JRV_EUNSUPPORTED, 0},
        {JRV_SMD4, b64_of(23) + "=", JRV_EUNSUPPORTED, 0},
        {JRV_SMD5, b64_of(23).substr(0, b64_of(23).size() - 1), JRV_EUNSUPPORTED, 0},
        {JRV_SMD5, with_unused_bits_set(b64_of(22)), JRV_EUNSUPPORTED, 0},
        {JRV_SSHA, with_unused_bits_set(b64_of(23)), JRV_EUNSUPPORTED, 0},
    };
    for (const Case &c : cases) {
        jrv_verifier v = typed(c.type);
        EXPECT_EQ(jrvghashsp(c.value.data(), c.value.size(), &v), c.status) << c.value;
        if (c.status != 0) continue;
        // The digest size follows the type: 20 bytes for SSHA, 16 for SMD5 and SMD4.
        size_t dn = c.type == JRV_SSHA ? 20 : 16;
        EXPECT_EQ(v.body.digest.digest_length, dn);
        EXPECT_EQ(v.body.digest.salt_length, c.salt_length);
        // b64_of numbers its bytes from 1. So the digest must start with byte 1 and the salt with
        // byte dn + 1, which shows the value splits as digest first, then salt.
        EXPECT_EQ(v.body.digest.digest[0], 1);
        EXPECT_EQ(v.body.digest.salt[0], dn + 1);
    }
}

// The SASL and WebDAV builders give the same digest for the same inputs and differ only in record
// type. A null realm of length 0 is accepted. User names are hashed with their letter case as
// given.
TEST(SaslDigest, HashesUserRealmAndPasswordAsGiven) {
    jrv_verifier sasl{}, dav{};
    ASSERT_EQ(jrvgsaslmd5("alice", 5, "pw", 2, "example.com", 11, &sasl), JRV_OK);
    ASSERT_EQ(jrvgsasldav("alice", 5, "pw", 2, "example.com", 11, &dav), JRV_OK);
    EXPECT_EQ(sasl.type, JRV_SASLMD5);
    EXPECT_EQ(dav.type, JRV_WEBDAV);
    EXPECT_EQ(value_text(sasl, false), "mBpO9AlVt1Yz9zej7ORCMA==");
    EXPECT_EQ(value_text(dav, false), "mBpO9AlVt1Yz9zej7ORCMA==");

    jrv_verifier empty_realm{};
    ASSERT_EQ(jrvgsaslmd5("alice", 5, "pw", 2, nullptr, 0, &empty_realm), JRV_OK);
    EXPECT_EQ(value_text(empty_realm, false), "IIvaDJTDnIagsWRStw/lfA==");

    jrv_verifier upper{};
    ASSERT_EQ(jrvgsaslmd5("Alice", 5, "pw", 2, "example.com", 11, &upper), JRV_OK);
    EXPECT_NE(value_text(upper, false), value_text(sasl, false));
    // "alice:example" + "com" and "alice" + "example:com" join to one text.
    jrv_verifier a{}, b{};
    ASSERT_EQ(jrvgsaslmd5("alice:example", 13, "pw", 2, "com", 3, &a), JRV_OK);
    ASSERT_EQ(jrvgsaslmd5("alice", 5, "pw", 2, "example:com", 11, &b), JRV_OK);
    EXPECT_EQ(value_text(a, false), value_text(b, false));
    // The joining character is the first byte of jrvgsc. The fields are joined with it without
    // escaping, which is why the two splits above collide.
    EXPECT_EQ(jrvgsc[0], ':');
}

} // namespace
