// jrvgc_test.cpp - the crypt verifier and its DES: equality with the
// system's crypt(3), the table-driven DES against the bit-by-bit reference
// and against the crypto library's DES, the bit copies, and the row
// operations.
#include "crypto.h"
#include "crypto_fault.h"
#include "canary_buffer.h"
#include "jrvgc.h"
#include "jrvgcr_internal.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

// jrvgcrc writes the 13-character crypt text. Exactly those 13 are taken, so the result does not
// depend on a terminator.
std::string our_crypt(const std::string &pw, const char *salt) {
    char out[14] = {};
    jrvgcrc(pw.data(), pw.size(), salt, out);
    return std::string(out, 13);
}

std::string system_crypt(const std::string &pw, const char *salt) {
    struct crypt_data data = {};
    // crypt_r keeps its state in the zeroed crypt_data. A null result becomes an empty string,
    // which then fails the 13-character check at the call site.
    const char *r = crypt_r(pw.c_str(), salt, &data);
    return r == nullptr ? std::string() : std::string(r);
}

// The characters are in crypt's value order, so a character's index is its six-bit value. The
// last-character check below relies on this.
const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TEST(Crypt, KnownAnswerSelfTestPasses) {
    EXPECT_EQ(jrvgcrkat(), JRV_OK);
}

TEST(Crypt, EqualsSystemCryptOnRandomPasswordsAndSalts) {
    std::mt19937 rng(20240611);
    int compared = 0;
    for (int i = 0; i < 12000; i++) {
        // Lengths 0 to 13 cover passwords both shorter and longer than the eight characters crypt
        // reads.
        size_t len = rng() % 14;
        std::string pw;
        for (size_t k = 0; k < len; k++) {
            // Any byte but zero, which would end the system's C string.
            pw.push_back(static_cast<char>(1 + rng() % 255));
        }
        char salt[3] = {alphabet[rng() % 64], alphabet[rng() % 64], 0};
        std::string expect = system_crypt(pw, salt);
        ASSERT_EQ(expect.size(), 13u);
        ASSERT_EQ(our_crypt(pw, salt), expect) << "salt " << salt << " length " << len;
        compared++;
    }
    EXPECT_EQ(compared, 12000);
}

TEST(Crypt, OnlyEightCharactersWithoutTopBitsCount) {
    EXPECT_EQ(our_crypt("password", "ab"), "abJnggxhB/yWI");
    EXPECT_EQ(our_crypt("password1", "ab"), our_crypt("password2", "ab"));
    EXPECT_NE(our_crypt("passwor1", "ab"), our_crypt("passwor2", "ab"));
    // Only the low seven bits of each character count: 0xF0 & 0x7F is 0x70 ('p') and 0xE1 & 0x7F
    // is 0x61 ('a').
    EXPECT_EQ(our_crypt("\xF0\xE1", "ab"), our_crypt("pa", "ab"));
}

TEST(Crypt, SaltCharactersAreCopiedAndValuedAsDocumented) {
    // A character below "." counts as 0, like "."; characters above the
    // alphabet wrap into its low six bits or count as 0.
    std::string low = our_crypt("secret", "!a");
    // Salt characters are copied into the output unchanged, even when they lie outside the
    // alphabet.
    EXPECT_EQ(low.substr(0, 2), "!a");
    EXPECT_EQ(low.substr(2), our_crypt("secret", ".a").substr(2));
    std::string high = our_crypt("secret", "\xC3{");
    EXPECT_EQ(high.substr(0, 2), "\xC3{");
    EXPECT_EQ(high.substr(2), our_crypt("secret", "..").substr(2));
    // The last character's crypt value is a multiple of 4.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; i++) {
        char salt[2] = {alphabet[rng() % 64], alphabet[rng() % 64]};
        char last = our_crypt(std::to_string(rng()), salt)[12];
        size_t value = std::string(alphabet).find(last);
        ASSERT_NE(value, std::string::npos);
        EXPECT_EQ(value % 4, 0u);
    }
}

TEST(Crypt, VerifierWithGivenAndRandomSalt) {
    jrv_verifier v{};
    // Only the first two characters of "abXX" are used as the salt.
    ASSERT_EQ(jrvgcrypt("password", 8, "abXX", &v), JRV_OK);
    EXPECT_EQ(v.type, JRV_CRYPT);
    EXPECT_EQ(std::string(v.body.crypt, 13), "abJnggxhB/yWI");

    // An empty salt text is read as far as its terminator only.
    jrv_verifier e{};
    ASSERT_EQ(jrvgcrypt("password", 8, "", &e), JRV_OK);
    // Both salt characters are then zero bytes.
    EXPECT_EQ(std::string(e.body.crypt, 2), std::string("\0\0", 2));

    // A null salt draws both characters from this table, which is in a different order from the
    // crypt alphabet.
    std::string salt_data(jrvgc_salt_data, 64);
    EXPECT_EQ(salt_data, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./");
    std::set<std::string> salts;
    for (int i = 0; i < 64; i++) {
        jrv_verifier r{};
        ASSERT_EQ(jrvgcrypt("password", 8, nullptr, &r), JRV_OK);
        std::string text(r.body.crypt, 13);
        ASSERT_NE(salt_data.find(text[0]), std::string::npos);
        ASSERT_NE(salt_data.find(text[1]), std::string::npos);
        // Each drawn salt must give the same text as the system crypt for that salt.
        EXPECT_EQ(text, system_crypt("password", text.substr(0, 2).c_str()));
        salts.insert(text.substr(0, 2));
    }
    // The same password must not keep drawing the same salt.
    EXPECT_GT(salts.size(), 40u);
}

TEST(Crypt, RandomSourceFailureLeavesTheRecordAlone) {
    jrv_verifier v{};
    // The fault is turned off again at once, so later tests get a working random source. The
    // record must keep type 0.
    crypto_fault_random(1);
    int status = jrvgcrypt("password", 8, nullptr, &v);
    crypto_fault_random(0);
    EXPECT_EQ(status, CRYPTO_ERANDOM);
    EXPECT_EQ(v.type, 0u);
}

TEST(CryptDes, TableDrivenEqualsReferenceAndLibraryDes) {
    std::mt19937 rng(99);
    uint8_t standard[48];
    jrvgcr_standard_expansion(standard);
    for (int i = 0; i < 500; i++) {
        uint8_t key[8], in[8];
        for (auto &b : key)
            b = static_cast<uint8_t>(rng());
        for (auto &b : in)
            b = static_cast<uint8_t>(rng());
        jrvgcr_schedule fast, ref;
        jrvgcrks(key, fast);
        jrvgcr_ref_ks(key, ref);
        // The table-driven key schedule must match the reference byte for byte.
        ASSERT_EQ(std::memcmp(fast, ref, sizeof fast), 0);

        // Salt-exchanged expansions (fast path) against the reference.
        uint8_t e[48];
        std::memcpy(e, standard, 48);
        // The 12-bit salt swaps expansion entries j and j+24 for each set bit j, which is crypt's
        // salt exchange of E.
        uint32_t salt = rng() & 0xFFF;
        for (unsigned j = 0; j < 12; j++)
            if (salt >> j & 1) std::swap(e[j], e[j + 24]);
        uint32_t a[2], b[2];
        jrvgcr14(a, in);
        jrvgcr14(b, in);
        jrvgcrdf(a, fast, e);
        jrvgcr_ref_df(b, ref, e);
        ASSERT_EQ(a[0], b[0]);
        ASSERT_EQ(a[1], b[1]);
        // Several encryptions in a row, as crypt runs them.
        const unsigned count = i % 4 == 0 ? 25 : static_cast<unsigned>(i % 4);
        jrvgcr14(a, in);
        jrvgcr14(b, in);
        jrvgcr_repeat_df(a, fast, e, count);
        for (unsigned n = 0; n < count; n++)
            jrvgcr_ref_df(b, ref, e);
        ASSERT_EQ(a[0], b[0]) << count;
        ASSERT_EQ(a[1], b[1]) << count;

        // Plain DES against the crypto library's.
        uint8_t ours[8], theirs[8];
        jrvgcrds(fast, in, ours, standard);
        crypto_key k = {8, key};
        size_t n;
        // Under the standard table, jrvgcrds must match one block of the crypto library's DES with
        // the same 8-byte key.
        ASSERT_EQ(crypto_encrypt(CRYPTO_DES_BLOCK, &k, 0, in, 8, theirs, &n), 0);
        ASSERT_EQ(std::memcmp(ours, theirs, 8), 0);
    }
}

TEST(CryptDes, AnyOtherExpansionTableIsHonoured) {
    // A table that is no salt exchange of E takes the reference path.
    uint8_t e[48];
    jrvgcr_standard_expansion(e);
    // Entries 30 and 40 are 10 apart rather than 24, so this table is not a salt exchange. The
    // fast call must still match the reference, and it must differ from the standard table's
    // result.
    std::swap(e[30], e[40]);
    uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    jrvgcr_schedule ks;
    jrvgcrks(key, ks);
    uint32_t a[2] = {0x01234567, 0x89ABCDEF}, b[2] = {0x01234567, 0x89ABCDEF};
    jrvgcrdf(a, ks, e);
    jrvgcr_ref_df(b, ks, e);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    uint32_t c[2] = {0x01234567, 0x89ABCDEF};
    uint8_t standard[48];
    jrvgcr_standard_expansion(standard);
    jrvgcrdf(c, ks, standard);
    EXPECT_FALSE(a[0] == c[0] && a[1] == c[1]);
}

TEST(CryptDes, BitCopiesSetAndClearAcrossElementKinds) {
    uint8_t bytes[2] = {0x00, 0xFF};
    uint32_t words[2] = {0x80000000u, 0xFFFFFFFEu};
    // Bits are numbered from the most significant bit of the first element, with the destination
    // first. Source bit 15 is the low bit of 0xFF and is set, so destination bit 0 sets 0x80 in
    // bytes[0]. Source bit 1 is 0x40 of 0x80 and is clear, so bytes[1] loses its 0x80 and becomes
    // 0x7F.
    jrvgcrsp11(bytes, 0, bytes, 15); // set byte bit from byte bit
    jrvgcrsp11(bytes, 8, bytes, 1);  // clear
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x7F);
    jrvgcrsp14(bytes, 7, words, 0);   // set from word bit 0
    jrvgcrsp14(bytes, 15, words, 63); // clear from the last word bit
    EXPECT_EQ(bytes[0], 0x81);
    EXPECT_EQ(bytes[1], 0x7E);
    jrvgcrsp41(words, 63, bytes, 0); // set
    jrvgcrsp41(words, 0, bytes, 8);  // clear
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    jrvgcrsp44(words, 31, words, 32); // set
    // Bit 33 is 0x40000000 of words[1]. Source bit 0, the top bit of words[0] (now 1), is clear,
    // so the result is 0xBFFFFFFF.
    jrvgcrsp44(words, 33, words, 0);  // clear
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0xBFFFFFFFu);

    uint8_t packed[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    uint32_t unpacked[2];
    // jrvgcr14 packs 8 bytes into two big-endian words; jrvgcr41 undoes it.
    jrvgcr14(unpacked, packed);
    EXPECT_EQ(unpacked[0], 0x01234567u);
    EXPECT_EQ(unpacked[1], 0x89ABCDEFu);
    uint8_t back[8];
    jrvgcr41(back, unpacked);
    EXPECT_EQ(std::memcmp(back, packed, 8), 0);
}

TEST(CryptDes, TablesHoldTheDocumentedContents) {
    // The shifts add up to 28, with four 1s and twelve 2s, so after 16 rounds each 28-bit key half
    // returns to its start.
    const uint8_t shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
    EXPECT_EQ(std::memcmp(jrvgcrrt, shifts, 16), 0);
    for (unsigned i = 0; i < 8; i++)
        EXPECT_EQ(jrvgcrbt1[i], 0x80u >> i);
    for (unsigned i = 0; i < 32; i++)
        EXPECT_EQ(jrvgcrbt4[i], 0x80000000u >> i);
    // FP undoes IP.
    for (unsigned i = 0; i < 64; i++)
        EXPECT_EQ(jrvgcrip[jrvgcrfp[i]], i);
}

TEST(CryptRow, FormatAndParse) {
    jrv_verifier v{};
    ASSERT_EQ(jrvgcrypt("password", 8, "ab", &v), JRV_OK);
    EXPECT_EQ(jrvgcryptl(JRV_CRYPT), 13u);
    CanaryBuffer out(13);
    size_t n = 13;
    // A 13-byte buffer takes the text exactly, with no terminator. At 12 bytes the call fails, n
    // is kept and nothing is written.
    ASSERT_EQ(jrvgcryptf(&v, out.data(), &n), JRV_OK);
    EXPECT_EQ(n, 13u);
    EXPECT_EQ(out.text(13), "abJnggxhB/yWI");
    EXPECT_TRUE(out.intact());
    CanaryBuffer small(12);
    n = 12;
    EXPECT_EQ(jrvgcryptf(&v, small.data(), &n), JRV_ESPACE);
    EXPECT_EQ(n, 12u);
    EXPECT_TRUE(small.intact());

    jrv_verifier p{};
    p.type = JRV_CRYPT;
    // Parsing accepts only 13 characters, but any 13, and copies them into the record without
    // checking them.
    EXPECT_EQ(jrvgcryptp("abJnggxhB/yW", 12, &p), JRV_EUNSUPPORTED);
    EXPECT_EQ(jrvgcryptp("abJnggxhB/yWIx", 14, &p), JRV_EUNSUPPORTED);
    ASSERT_EQ(jrvgcryptp("~~ not crypt!", 13, &p), JRV_OK);
    EXPECT_EQ(std::string(p.body.crypt, 13), "~~ not crypt!");
}

} // namespace
