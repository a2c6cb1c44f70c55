// crypto_test.cpp - the crypto stand-in: digests against published vectors,
// DES, hexadecimal conversion, the random generator, verifier framing and
// the database-verifier generator.
#include "crypto.h"
#include "crypto_fault.h"
#include "canary_buffer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Prefilled with '?', so any character the converter fails to write shows up in the compared text.
std::string hex(const uint8_t *b, size_t n) {
    std::string s(2 * n, '?');
    crypto_bytes_to_hex(b, n, s.data());
    return s;
}

// Digest by the one-shot call, as hexadecimal text.
std::string digest_hex(uint32_t selector, const std::string &data) {
    crypto_digest d{};
    EXPECT_EQ(crypto_hash(&d, selector, data.data(), data.size()), 0);
    return hex(d.bytes, d.length);
}

struct Vector {
    uint32_t selector;
    std::string input;
    const char *digest;
};

const std::string digits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

const Vector vectors[] = {
    // RFC 1320
    {CRYPTO_MD4, "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
    {CRYPTO_MD4, "a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
    {CRYPTO_MD4, "abc", "A448017AAF21D8525FC10AE87AA6729D"},
    {CRYPTO_MD4, "message digest", "D9130A8164549FE818874806E1C7014B"},
    {CRYPTO_MD4, "abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
    {CRYPTO_MD4, alnum, "043F8582F241DB351CE627E153E7F0E4"},
    {CRYPTO_MD4, digits80, "E33B4DDC9C38F2199C3E7B164FCC0536"},
    // RFC 1321
    {CRYPTO_MD5, "", "D41D8CD98F00B204E9800998ECF8427E"},
    {CRYPTO_MD5, "a", "0CC175B9C0F1B6A831C399E269772661"},
    {CRYPTO_MD5, "abc", "900150983CD24FB0D6963F7D28E17F72"},
    {CRYPTO_MD5, "message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {CRYPTO_MD5, "abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {CRYPTO_MD5, alnum, "D174AB98D277D9F5A5611C2C9F419D9F"},
    {CRYPTO_MD5, digits80, "57EDF4A22BE3C955AC49DA2E2107B67A"},
    // FIPS 180-1
    {CRYPTO_SHA1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {CRYPTO_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {CRYPTO_SHA1, std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    {CRYPTO_SHA1, "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
};

TEST(CryptoHash, PublishedVectorsOneShotAndInPieces) {
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.input.substr(0, 20));
        EXPECT_EQ(digest_hex(v.selector, v.input), v.digest);
        // Uneven pieces cross the 64-byte block boundary at odd places.
        crypto_hash_ctx ctx;
        ASSERT_EQ(crypto_hash_init(&ctx, v.selector), 0);
        size_t step = 1;
        // Piece sizes follow 1, 4, 13, 40, 24, 73, ... and stay between 1 and 97 bytes, so updates
        // are both shorter and longer than a block.
        for (size_t pos = 0; pos < v.input.size(); step = step * 3 % 97 + 1) {
            size_t n = std::min(step, v.input.size() - pos);
            ASSERT_EQ(crypto_hash_update(&ctx, v.input.data() + pos, n), 0);
            pos += n;
        }
        crypto_digest d{};
        ASSERT_EQ(crypto_hash_final(&ctx, &d), 0);
        EXPECT_EQ(hex(d.bytes, d.length), v.digest);
    }
}

TEST(CryptoHash, RefusesUnknownSelectorsAndMissingArguments) {
    crypto_digest d{};
    crypto_hash_ctx ctx;
    EXPECT_EQ(crypto_hash(&d, 0x1234, "x", 1), CRYPTO_EALG);
    EXPECT_EQ(crypto_hash_init(&ctx, 0xBEEF), CRYPTO_EALG);
    EXPECT_EQ(crypto_hash(nullptr, CRYPTO_MD5, "x", 1), CRYPTO_EARG);
    EXPECT_EQ(crypto_hash(&d, CRYPTO_MD5, nullptr, 1), CRYPTO_EARG);
    // Null data is accepted when the length is 0, and still yields a full digest of 16 bytes.
    EXPECT_EQ(crypto_hash(&d, CRYPTO_MD5, nullptr, 0), 0);
    EXPECT_EQ(d.length, 16u);
    // A finished context is wiped and cannot be finished again.
    ASSERT_EQ(crypto_hash_init(&ctx, CRYPTO_SHA1), 0);
    ASSERT_EQ(crypto_hash_final(&ctx, &d), 0);
    EXPECT_EQ(crypto_hash_final(&ctx, &d), CRYPTO_EALG);
}

// The output buffer has canaries around it, so a write past the 8 characters shows up in
// `intact()`.
TEST(CryptoHex, ConvertsBothWaysAndStopsAtTheFirstBadPair) {
    const uint8_t bytes[] = {0x00, 0x9A, 0xFF, 0x10};
    CanaryBuffer out(8);
    crypto_bytes_to_hex(bytes, sizeof bytes, out.data());
    EXPECT_EQ(out.text(8), "009AFF10");
    EXPECT_TRUE(out.intact());

    struct Case {
        const char *text;
        size_t count;
    } cases[] = {
        {"009aff10", 4}, {"009AFF10", 4}, {"009AFG10", 2}, {"0", 0}, {"009", 1}, {"", 0}, {"x0", 0},
    };
    for (const Case &c : cases) {
        uint8_t got[4] = {};
        EXPECT_EQ(crypto_hex_to_bytes(c.text, std::strlen(c.text), got), c.count) << c.text;
        // The bytes written must match the start of the source bytes.
        EXPECT_EQ(hex(got, c.count), hex(bytes, c.count)) << c.text;
    }
}

TEST(CryptoEncrypt, SingleDesBlock) {
    // The textbook DES example; the all-zero key is weak but still a key.
    const uint8_t key1[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const uint8_t plain1[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t zero[8] = {};
    const uint8_t lm_plain[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    struct Case {
        const uint8_t *key, *plain;
        const char *cipher;
    } cases[] = {
        {key1, plain1, "85E813540F0AB405"},
        {zero, lm_plain, "AAD3B435B51404EE"},
    };
    for (const Case &c : cases) {
        crypto_key k = {8, c.key};
        CanaryBuffer out(8);
        size_t n = 0;
        // An argument of 0 is accepted; the same call with 1 is refused further down.
        ASSERT_EQ(crypto_encrypt(CRYPTO_DES_BLOCK, &k, 0, c.plain, 8, out.bytes(), &n), 0);
        EXPECT_EQ(n, 8u);
        EXPECT_EQ(hex(out.bytes(), 8), c.cipher);
        EXPECT_TRUE(out.intact());
    }
    crypto_key k = {8, key1};
    crypto_key short_key = {7, key1};
    uint8_t out[8];
    size_t n;
    // An unknown selector is refused before the key is looked at.
    EXPECT_EQ(crypto_encrypt(0x81001005u, &k, 0, plain1, 8, out, &n), CRYPTO_EALG);
    EXPECT_EQ(crypto_encrypt(CRYPTO_DES_BLOCK, &short_key, 0, plain1, 8, out, &n), CRYPTO_EARG);
    // Only a single 8-byte block is taken: a 16-byte input is refused.
    EXPECT_EQ(crypto_encrypt(CRYPTO_DES_BLOCK, &k, 0, plain1, 16, out, &n), CRYPTO_EARG);
    EXPECT_EQ(crypto_encrypt(CRYPTO_DES_BLOCK, &k, 1, plain1, 8, out, &n), CRYPTO_EARG);
    EXPECT_EQ(crypto_encrypt(CRYPTO_DES_BLOCK, nullptr, 0, plain1, 8, out, &n), CRYPTO_EARG);
}

TEST(CryptoRandom, SameSeedGivesUnrelatedStreams) {
    // Seeded twice with the same bytes, the generator must not repeat itself:
    // a crypt salt drawn with the password as seed must not follow from it.
    std::set<uint32_t> firsts;
    for (int i = 0; i < 32; i++) {
        // A fresh zeroed state on each pass. 32 draws from the same seed must give more than 30
        // different first numbers.
        crypto_random state = {{0, 0}};
        ASSERT_EQ(crypto_random_seed("secret", 6, 0, &state), 0);
        uint32_t n = 0;
        ASSERT_EQ(crypto_random_number(&state, &n), 0);
        firsts.insert(n);
        // Finishing must zero both state words.
        crypto_random_finish(&state);
        EXPECT_EQ(state.words[0], 0u);
        EXPECT_EQ(state.words[1], 0u);
    }
    EXPECT_GT(firsts.size(), 30u);
}

TEST(CryptoRandom, StreamMovesOnAndErrorsAreReported) {
    crypto_random state = {{0, 0}};
    uint32_t n;
    // A zeroed state counts as never seeded and cannot give numbers.
    EXPECT_EQ(crypto_random_number(&state, &n), CRYPTO_ERANDOM); // never seeded
    // No seed bytes with length 0 is allowed. Null with length 3 is refused below.
    ASSERT_EQ(crypto_random_seed(nullptr, 0, 0, &state), 0);
    std::set<uint32_t> seen;
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(crypto_random_number(&state, &n), 0);
        seen.insert(n);
    }
    EXPECT_GT(seen.size(), 95u);
    EXPECT_EQ(crypto_random_seed("x", 1, 1, &state), CRYPTO_EARG);
    EXPECT_EQ(crypto_random_seed(nullptr, 3, 0, &state), CRYPTO_EARG);

    // Forces seeding to fail. It is switched back off before the end, since a fault left on would
    // make later seeding fail.
    crypto_fault_random(1);
    crypto_random fresh = {{0, 0}};
    EXPECT_EQ(crypto_random_seed("x", 1, 0, &fresh), CRYPTO_ERANDOM);
    crypto_fault_random(0);
    EXPECT_EQ(crypto_random_seed("x", 1, 0, &fresh), 0);
}

TEST(CryptoVerifier, ComposeWritesTheBracedTagWithinCapacity) {
    // Composes "{" + tag + "}" + value: 1 + 4 + 1 + 3 = 9 bytes, with no terminating zero.
    crypto_verifier_parts parts = {"SSHA", 4, "abc", 3};
    CanaryBuffer out(9);
    size_t n = out.capacity();
    ASSERT_EQ(crypto_verifier_compose(&parts, out.data(), &n), 0);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(out.text(9), "{SSHA}abc");
    EXPECT_TRUE(out.intact());

    CanaryBuffer small(8);
    n = small.capacity();
    // One byte short is refused. n stays at the capacity and no byte around the buffer is touched.
    EXPECT_EQ(crypto_verifier_compose(&parts, small.data(), &n), CRYPTO_ESPACE);
    EXPECT_EQ(n, 8u);
    EXPECT_TRUE(small.intact());

    // A null value with length 0 gives the braced tag alone, 5 bytes.
    crypto_verifier_parts no_value = {"MD5", 3, nullptr, 0};
    n = out.capacity();
    ASSERT_EQ(crypto_verifier_compose(&no_value, out.data(), &n), 0);
    EXPECT_EQ(out.text(n), "{MD5}");
}

TEST(CryptoVerifier, SplitFindsTagAndValue) {
    struct Case {
        const char *text;
        int status;
        const char *tag, *value;
    } cases[] = {
        {"{SHA}abc", 0, "SHA", "abc"},
        {"{SHA}", 0, "SHA", ""},
        {"{}x", 0, "", "x"},
        {"{a}b}c", 0, "a", "b}c"},
        {"abc", CRYPTO_ENOTAG, nullptr, nullptr},
        {" {SHA}abc", CRYPTO_ENOTAG, nullptr, nullptr},
        {"", CRYPTO_ENOTAG, nullptr, nullptr},
        {"{SHA", CRYPTO_EARG, nullptr, nullptr},
        {"{", CRYPTO_EARG, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        crypto_verifier_parts p{};
        ASSERT_EQ(crypto_verifier_split(c.text, std::strlen(c.text), &p), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(std::string(p.tag, p.tag_length), c.tag);
        EXPECT_EQ(std::string(p.value, p.value_length), c.value);
    }
    // The given length bounds the search for "}".
    crypto_verifier_parts p{};
    // Within the first 4 bytes there is no "}", so the text counts as an unclosed tag.
    EXPECT_EQ(crypto_verifier_split("{SHA}x", 4, &p), CRYPTO_EARG);
}

crypto_blob blob(const char *s) {
    return crypto_blob{s, std::strlen(s)};
}

// Runs the generator into a 16-byte canary buffer. With status given, the code is handed back
// instead of being required to be 0. Returns 32 hex characters, or an empty string on failure.
std::string dbv(const char *user, const char *pw, const char *salt, const char *iter,
                const char *label, int mode, int *status = nullptr) {
    crypto_blob b[5] = {blob(user), blob(pw), blob(salt), blob(iter), blob(label)};
    CanaryBuffer out(16);
    int s = crypto_dbverifier_generate(out.bytes(), &b[0], &b[1], &b[2], &b[3], &b[4], mode);
    EXPECT_TRUE(out.intact());
    if (status != nullptr)
        *status = s;
    else
        EXPECT_EQ(s, 0);
    return s == 0 ? hex(out.bytes(), 16) : std::string();
}

TEST(CryptoDbVerifier, DeterministicAndBoundToEveryInputAndMode) {
    std::string base = dbv("scott", "tiger", "salt", "100", "db1", 1);
    EXPECT_EQ(base.size(), 32u);
    EXPECT_EQ(base, dbv("scott", "tiger", "salt", "100", "db1", 1));
    // All nine results must differ: three modes and a change of one character in each of the five
    // inputs.
    std::set<std::string> all = {
        base,
        dbv("scott", "tiger", "salt", "100", "db1", 2),
        dbv("scott", "tiger", "salt", "100", "db1", 3),
        dbv("Scott", "tiger", "salt", "100", "db1", 1),
        dbv("scott", "tigeR", "salt", "100", "db1", 1),
        dbv("scott", "tiger", "salT", "100", "db1", 1),
        dbv("scott", "tiger", "salt", "101", "db1", 1),
        dbv("scott", "tiger", "salt", "100", "db2", 1),
        // Bytes moved across a field boundary make another input.
        dbv("scot", "tiger", "tsalt", "100", "db1", 1),
    };
    EXPECT_EQ(all.size(), 9u);
    // An empty iteration count means the default, which is not 100.
    EXPECT_NE(dbv("scott", "tiger", "salt", "", "db1", 1), base);
}

// Made with Python's hashlib over the salt block the generator builds:
//   salt = label + b"\0" + be32(len(user)) + user + be32(len(salt)) + salt
//          + be32(len(extra)) + extra
//   hashlib.pbkdf2_hmac("sha256", password, salt, iterations, 16).hex().upper()
// so that every back end (Nettle, BCrypt) is held to the same answers.
TEST(CryptoDbVerifier, KnownAnswersFromAnIndependentPbkdf2) {
    struct Case {
        int mode;
        const char *expected;
    } cases[] = {
        {1, "8606E336B541720F1FA63B64C17F100A"}, // label "vdx dbverifier 1.0"
        {2, "9B704BC06D68B96EF65556AD45AB48C6"}, // label "vdx dbverifier 1.E"
        {3, "04DD1710D9C664FFF14E84999260532F"}, // label "vdx dbverifier 1.C"
    };
    // One set of inputs with three modes must give three fixed answers, one per mode.
    for (const Case &c : cases)
        EXPECT_EQ(dbv("scott", "tiger", "NaCl", "1000", "x", c.mode), c.expected) << c.mode;
}

TEST(CryptoDbVerifier, RefusesBadModesAndIterationCounts) {
    struct Case {
        const char *iter;
        int mode;
        int status;
    } cases[] = {
        {"100", 0, CRYPTO_EALG},       {"100", 4, CRYPTO_EALG},
        {"0", 1, CRYPTO_EARG},         {"10000001", 1, CRYPTO_EARG},
        {"123456789", 1, CRYPTO_EARG}, {"1x", 1, CRYPTO_EARG},
        {"-5", 1, CRYPTO_EARG},        {"1", 3, 0},
    };
    for (const Case &c : cases) {
        int status = 1;
        dbv("u", "p", "s", c.iter, "l", c.mode, &status);
        EXPECT_EQ(status, c.status) << c.iter << " mode " << c.mode;
    }
    uint8_t out[16];
    crypto_blob empty = {nullptr, 0};
    // A null password is refused even when every other input is given.
    EXPECT_EQ(crypto_dbverifier_generate(out, &empty, nullptr, &empty, &empty, &empty, 1),
              CRYPTO_EARG);
    crypto_blob bad = {nullptr, 3};
    crypto_blob pw = blob("p");
    // A user blob with a null pointer but length 3 is refused.
    EXPECT_EQ(crypto_dbverifier_generate(out, &bad, &pw, nullptr, nullptr, nullptr, 1),
              CRYPTO_EARG);
}

TEST(CryptoMemory, ConstantTimeCompareAndWipe) {
    EXPECT_TRUE(crypto_memeql("abcd", "abcd", 4));
    EXPECT_FALSE(crypto_memeql("abcd", "abce", 4));
    // Length 0 compares nothing and counts as equal, even for different bytes.
    EXPECT_TRUE(crypto_memeql("a", "b", 0));
    char buf[5] = "pass";
    crypto_wipe(buf, 4);
    // Four bytes are wiped; the fifth was already the zero terminator.
    EXPECT_EQ(std::memcmp(buf, "\0\0\0\0", 5), 0);
}

} // namespace
