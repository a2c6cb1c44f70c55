// jrvb64_test.cpp - the base64 codec: RFC 4648 vectors, line feeds, the
// decoder's skipping and padded-group rules, the line validator and the size
// estimate.
#include "canary_buffer.h"
#include "jrvb64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string encode(const std::string &in, int kind = 0) {
    CanaryBuffer out(jrvb64gol(in.size(), 1) + 8);
    auto p = reinterpret_cast<const uint8_t *>(in.data());
    size_t n = kind == 0 ? jrvb64e(p, in.size(), out.data()) : jrvb64en(p, in.size(), out.data());
    EXPECT_TRUE(out.intact());
    return out.text(n);
}

std::string decode(const std::string &text) {
    CanaryBuffer out(3 * (text.size() / 4) + 3);
    size_t n = jrvb64d(text.data(), text.size(), out.bytes());
    EXPECT_LE(n, 3 * (text.size() / 4));
    EXPECT_TRUE(out.intact());
    return out.text(n);
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    for (const auto &[plain, coded] : cases) {
        EXPECT_EQ(encode(plain), coded) << plain;
        EXPECT_EQ(decode(coded), plain) << coded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAndRandomInputs) {
    std::string all;
    for (int i = 0; i < 256; i++)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(decode(encode(all)), all);
    std::mt19937 rng(4648);
    for (int i = 0; i < 2000; i++) {
        std::string in(rng() % 100, '\0');
        for (char &c : in)
            c = static_cast<char>(rng());
        std::string coded = encode(in);
        ASSERT_EQ(coded.size(), (in.size() + 2) / 3 * 4);
        ASSERT_EQ(decode(coded), in);
    }
}

TEST(Base64, LineFeeds) {
    // jrvb64e never breaks lines.
    EXPECT_EQ(encode(std::string(300, 'x')).find('\n'), std::string::npos);

    std::string b48 = encode(std::string(48, 'x'), 1);
    EXPECT_EQ(b48.size(), 65u);
    EXPECT_EQ(b48.substr(64), "\n");
    EXPECT_EQ(b48.substr(0, 64), encode(std::string(48, 'x')));

    std::string b49 = encode(std::string(49, 'x'), 1);
    EXPECT_EQ(b49.size(), 71u);
    EXPECT_EQ(b49.substr(64, 1), "\n");
    EXPECT_EQ(b49.substr(67, 4), "==\n\n");

    // A line feed follows every full line, also the last one, and a final
    // partial group on its own line is followed by two.
    uint8_t in[96] = {};
    std::vector<char> out(200);
    EXPECT_EQ(jrvb64ecr(in, 96, out.data(), 16), 130u);
    EXPECT_EQ(std::string(out.data() + 64, 1), "\n");
    EXPECT_EQ(std::string(out.data() + 129, 1), "\n");
    EXPECT_EQ(jrvb64ecr(in, 9, out.data(), 1), 15u);
    EXPECT_EQ(std::string(out.data(), 15), "AAAA\nAAAA\nAAAA\n");
    EXPECT_EQ(encode(std::string(3, 'x'), 1), "eHh4");
}

TEST(Base64, DecoderSkipsAndPaddedGroupRules) {
    struct Case {
        std::string text;
        std::string plain;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"Y!==", ""},                 // second character of the padded group outside
        {"YW!=", ""},                 // third character outside
        {"YWJj\nYWJj", "abcabc"},     // line feed between groups is skipped
        {"YWJj\nYQ==", ""},           // look-ahead lands on the line feed
        {"YW\nJjYWJj", "abcabc"},     // also inside a group
        {"YWJjYQ==trailing", "abca"}, // characters after the final group
        {"", ""},
        {"YWJjYQ", "abc"}, // remainder without padding is dropped
        {"YW!J", ""},      // group runs out of text while skipping
        {"YWJjYW!J", "abc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.text), c.plain) << c.text;
}

TEST(Base64, GetValue) {
    struct Case {
        char c;
        int status;
        uint8_t value;
    } cases[] = {{'A', 0, 0},  {'Z', 0, 25}, {'a', 0, 26},   {'z', 0, 51}, {'0', 0, 52},
                 {'9', 0, 61}, {'+', 0, 62}, {'/', 0, 63},   {'=', -1, 0}, {'\n', -1, 0},
                 {'-', -1, 0}, {'_', -1, 0}, {'\x80', -1, 0}};
    for (const Case &c : cases) {
        uint8_t v = 99;
        EXPECT_EQ(jrvb64_getval(c.c, &v), c.status) << int(c.c);
        EXPECT_EQ(v, c.value) << int(c.c);
    }
    EXPECT_EQ(std::string(jrvb64_enctable, 65),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
}

TEST(Base64, ScannerPositions) {
    std::string line76(76, 'A');
    struct Case {
        std::string text;
        size_t result;
    } cases[] = {
        {"YWJj", 0},
        {"YQ==", 0},
        {line76 + "\n" + line76, 0},
        {line76 + "AAAA", 76}, // 77th character on a line
        {"YWJj\n", 4},         // trailing line feed after the last group
        {"YWJj\nYWJj", 0},
        {"YW=jYWJj", 2}, // "=" with more than three characters left
        {"YWJjY===", 0}, // "=" among the last three
        {"YWJ!YWJj", 3},
        {"!WJj", 0},   // reported as position 0, like a pass
        {"YWJjYW", 5}, // leftover characters: last position
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jrvb64scn(c.text.data(), c.text.size()), c.result) << c.text;
}

TEST(Base64, SizeEstimate) {
    EXPECT_EQ(jrvb64gol(48, 1), 68u);
    EXPECT_EQ(jrvb64gol(48, 2), 36u);
    EXPECT_EQ(jrvb64gol(0, 1), 4u);
    EXPECT_EQ(jrvb64gol(10, 2), 7u);
    EXPECT_EQ(jrvb64gol(48, 3), 0u);
    EXPECT_EQ(jrvb64gol(48, 0), 0u);
}

} // namespace
