// jrvgc.cpp - the traditional Unix crypt verifier on the library's own DES.
#include "jrvgc.h"

#include "crypto.h"
#include "jrvgcr_internal.h"

#include <cstdlib>
#include <cstring>

// jrvgcrypt only takes a random index into these characters, so their order, which differs from
// crypt_char's, does not change which salts can occur.
extern "C" const char *const jrvgc_salt_data =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";

namespace {

// Maps a 6-bit value onto "./", the digits, then upper and lower case: 0 -> '.', 11 -> '9', 12 ->
// 'A', 38 -> 'a', 63 -> 'z'.
char crypt_char(unsigned v) {
    if (v < 12) return static_cast<char>(v + 46);
    if (v < 38) return static_cast<char>(v + 53);
    return static_cast<char>(v + 59);
}

// Inverts crypt_char for its alphabet ('.' -> 0, 'A' -> 12, 'a' -> 38); a character below '.',
// such as the '\0' of an empty salt, wraps past 64 as a uint8_t and reads as 0.
unsigned salt_value(char ch) {
    auto c = static_cast<uint8_t>(ch);
    uint8_t v;
    if (c >= 'a')
        v = static_cast<uint8_t>(c - 59);
    else if (c >= 'A')
        v = static_cast<uint8_t>(c - 53);
    else
        v = static_cast<uint8_t>(c - 46);
    return v > 64 ? 0 : v;
}

// Reads count bits from bit first on (bit 0 is the top bit of block[0]) as one number, first bit
// most significant.
unsigned block_bits(const uint8_t block[8], unsigned first, unsigned count) {
    unsigned v = 0;
    for (unsigned i = first; i < first + count; i++)
        v = v << 1 | ((block[i / 8] & jrvgcrbt1[i % 8]) != 0);
    return v;
}

} // namespace

extern "C" char *jrvgcrc(const char *password, size_t length, const char salt[2],
                         char out[13]) noexcept {
    out[0] = salt[0];
    out[1] = salt[1];

    uint8_t key[8] = {};
    // Each of the first 8 bytes moves up one bit, so its low 7 bits fill the key bits DES uses and
    // its top bit is dropped; a shorter password leaves zero bytes.
    for (size_t i = 0; i < length && i < 8; i++)
        key[i] = static_cast<uint8_t>(static_cast<uint8_t>(password[i]) << 1);
    jrvgcr_schedule ks;
    jrvgcrks(key, ks);

    uint8_t expansion[48];
    jrvgcr_standard_expansion(expansion);
    // Bit k of salt character i exchanges expansion entries 6i + k and 6i + k + 24; e.g. 'b'
    // (value 39, binary 100111) as the first character exchanges entries 0, 1, 2 and 5 with 24,
    // 25, 26 and 29, a form salt_mask_of accepts.
    for (unsigned i = 0; i < 2; i++) {
        unsigned v = salt_value(salt[i]);
        for (unsigned k = 0; k < 6; k++)
            if (v >> k & 1) {
                unsigned j = 6 * i + k;
                uint8_t t = expansion[j];
                expansion[j] = expansion[j + 24];
                expansion[j + 24] = t;
            }
    }

    // An all-zero block is encrypted 25 times in a row; words carries it and block receives its
    // bytes.
    uint8_t block[8] = {};
    uint32_t words[2] = {0, 0};
    jrvgcr_repeat_df(words, ks, expansion, 25);
    jrvgcr41(block, words);

    // Ten 6-bit groups cover bits 0 to 59; the last 4 bits, shifted up 2, make the eleventh
    // character, one of only 16.
    for (unsigned k = 0; k < 10; k++)
        out[2 + k] = crypt_char(block_bits(block, 6 * k, 6));
    out[12] = crypt_char(block_bits(block, 60, 4) << 2);

    crypto_wipe(key, sizeof key);
    crypto_wipe(ks, sizeof ks);
    crypto_wipe(block, sizeof block);
    return out;
}

extern "C" int jrvgcrkat(void) noexcept {
    // The textbook DES example, then crypt texts whose salts exercise both
    // salt characters' exchanges and whose password has top bits set.
    static const uint8_t key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    static const uint8_t plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    static const uint8_t cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    static const struct {
        const char *password, *salt, *text;
    } crypts[] = {
        {"password", "ab", "abJnggxhB/yWI"},
        {"", "..", "..X8NBuQ4l6uQ"},
        {"\xff\xfe longer than eight", "zZ", "zZ5SI.ynlfh1Y"},
    };
    jrvgcr_schedule ks;
    uint8_t e[48], out[8];
    jrvgcrks(key, ks);
    jrvgcr_standard_expansion(e);
    jrvgcrds(ks, plain, out, e);
    // All 13 characters are compared, since jrvgcrc writes no terminator.
    if (std::memcmp(out, cipher, 8) != 0) return -1;
    for (const auto &c : crypts) {
        char text[13];
        jrvgcrc(c.password, std::strlen(c.password), c.salt, text);
        if (std::memcmp(text, c.text, 13) != 0) return -1;
    }
    return 0;
}

extern "C" int jrvgcrypt(const char *password, size_t length, const char *salt,
                         jrv_verifier *v) noexcept {
    // A miscompiled table would turn every stored password into garbage that
    // still looks like crypt text; refuse to run rather than store it.
    static const bool tables_ok = jrvgcrkat() == 0;
    // tables_ok is computed once, on the first call; a failed check aborts that call and every
    // later one.
    if (!tables_ok) std::abort();
    char chosen[2];
    if (salt == nullptr) {
        crypto_random state = {{0, 0}};
        int status = crypto_random_seed(password, length, 0, &state);
        if (status != 0) return status;
        uint32_t n = 0;
        status = crypto_random_number(&state, &n);
        crypto_random_finish(&state);
        if (status != 0) return status;
        // The low 6 bits of n's two low bytes pick the characters; a failing seed or draw returns
        // before v is written.
        chosen[0] = jrvgc_salt_data[n & 63];
        chosen[1] = jrvgc_salt_data[(n >> 8) & 63];
    } else {
        // Only read the second character of a salt that has one.
        chosen[0] = salt[0];
        // An empty salt gives two '\0' characters: salt_value reads them as 0, but they are copied
        // into the result's first two characters.
        chosen[1] = salt[0] != '\0' ? salt[1] : '\0';
    }
    jrvgcrc(password, length, chosen, v->body.crypt);
    v->type = JRV_CRYPT;
    return 0;
}

extern "C" size_t jrvgcryptl(uint32_t) noexcept {
    return 13;
}

extern "C" int jrvgcryptf(const jrv_verifier *v, char *out, size_t *length) noexcept {
    // With too little space neither out nor *length changes.
    if (*length < 13) return JRV_ESPACE;
    std::memcpy(out, v->body.crypt, 13);
    *length = 13;
    return 0;
}

extern "C" int jrvgcryptp(const char *value, size_t length, jrv_verifier *v) noexcept {
    // Only the length is checked; the characters are copied without checking them against the
    // alphabet.
    if (length != 13) return JRV_EUNSUPPORTED;
    std::memcpy(v->body.crypt, value, 13);
    return 0;
}
