// Wildcard matching: the asterisk takes any run of characters, everything
// else one equal character, and multi-byte characters are never split.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvduu.h"
#include "nls.h"

namespace {

class MatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(kvduinit(&ctx), KVDU_OK); }

    // A context that differs from the process's only in its working set.
    static std::unique_ptr<kvductx> context_in(const char *setting) {
        auto other = std::make_unique<kvductx>(*ctx);
        other->nls_env = nls_env_from_name(setting, static_cast<long>(std::strlen(setting)),
                                           env_storage(setting), 2, &ctx->nls_ctx);
        EXPECT_NE(other->nls_env, nullptr) << setting;
        return other;
    }
    static void *env_storage(const char *setting) {
        alignas(8) static unsigned char latin1[NLS_ENV_SIZE], sjis[NLS_ENV_SIZE];
        return std::strstr(setting, "Shift") ? sjis : latin1;
    }

    static kvductx *ctx;
};

kvductx *MatchTest::ctx = nullptr;

struct Case {
    const char *pattern;
    const char *text;
    int expected;
};

TEST_F(MatchTest, PatternTable) {
    const Case cases[] = {
        {"", "", 1},
        {"", "a", 0},
        {"*", "", 1},
        {"*", "anything at all", 1},
        {"**", "", 1},
        {"**", "abc", 1},
        {"a*", "a", 1},
        {"a*", "abc", 1},
        {"a*", "ba", 0},
        {"*a", "aa", 1},
        {"*a", "ba", 1},
        {"*a", "ab", 0},
        {"*a", "b", 0},
        {"a*b*c", "abc", 1},
        {"a*b*c", "aXbYc", 1},
        {"a*b*c", "abbc", 1},
        {"a*b*c", "acb", 0},
        {"a**b", "ab", 1},
        {"abc", "abc", 1},
        {"abc", "ab", 0},
        {"ab", "abc", 0},
        {"ABC", "abc", 0},
        {"*abc", "ababc", 1},
        {"*ab*ab", "abab", 1},
        {"*ab*ab", "aba", 0},
        // An asterisk in the text is an ordinary character.
        {"a*", "a*", 1},
        {"a*b", "a*b", 1},
        {"*\xc3\xa9", "caf\xc3\xa9", 1},
        {"caf\xc3\xa9", "cafe", 0},
        {"*\xc3\xa9*", "\xc3\xa9t\xc3\xa9", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kvduurmExpressionMatch(ctx, c.text, c.pattern), c.expected)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
        EXPECT_EQ(kvduurmExpressionMatch(nullptr, c.text, c.pattern), c.expected);
    }
}

TEST_F(MatchTest, MissingTextOrPatternNeverMatches) {
    EXPECT_EQ(kvduurmExpressionMatch(ctx, nullptr, "*"), 0);
    EXPECT_EQ(kvduurmExpressionMatch(ctx, "a", nullptr), 0);
    EXPECT_EQ(kvduurmExpressionMatch(nullptr, nullptr, nullptr), 0);
}

TEST_F(MatchTest, MultiByteCharactersAreNeverSplit) {
    // In UTF-8 a lone lead byte in the pattern is a character of its own and
    // never takes part of a longer one.
    EXPECT_EQ(kvduurmExpressionMatch(ctx, "\xc3\xa9", "\xc3*"), 0);
    EXPECT_EQ(kvduurmExpressionMatch(ctx, "x\xc3\xa9", "*\xa9"), 0);
    EXPECT_EQ(kvduurmExpressionMatch(ctx, "\xc3\xa9\xff", "\xc3\xa9*"), 1);

    // In Shift_JIS a trailing byte can be an ASCII letter: 0x82 0x61 is one
    // character whose second byte equals 'a'.
    auto sjis = context_in("JAPANESE_JAPAN.Shift_JIS");
    const Case cases[] = {
        {"*a", "\x82\x61", 0},
        {"*\x82\x61", "\x82\x61", 1},
        {"*a",
         "\x82\x61"
         "a",
         1},
        {"\x82\x61*",
         "\x82\x61"
         "bc",
         1},
        {"a", "a", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kvduurmExpressionMatch(sjis.get(), c.text, c.pattern), c.expected)
            << "pattern '" << c.pattern << "'";
}

TEST_F(MatchTest, SingleByteSetMatchesEveryByteAsACharacter) {
    auto latin1 = context_in("GERMAN_GERMANY.ISO-8859-1");
    EXPECT_EQ(kvduurmExpressionMatch(latin1.get(), "caf\xe9", "caf*"), 1);
    EXPECT_EQ(kvduurmExpressionMatch(latin1.get(), "caf\xe9", "*\xe9"), 1);
    EXPECT_EQ(kvduurmExpressionMatch(latin1.get(), "caf\xe9", "*\xc9"), 0);
}

// The plain meaning of a pattern, by dynamic programming over characters.
bool reference(const std::vector<std::string> &t, const std::vector<std::string> &p) {
    const size_t n = t.size(), m = p.size();
    std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0));
    ok[0][0] = 1;
    for (size_t j = 1; j <= m; ++j)
        ok[0][j] = ok[0][j - 1] && p[j - 1] == "*";
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            ok[i][j] = p[j - 1] == "*" ? (ok[i][j - 1] || ok[i - 1][j])
                                       : (ok[i - 1][j - 1] && p[j - 1] == t[i - 1]);
    return ok[n][m];
}

void differential(kvductx *c, const std::vector<std::string> &alphabet, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 9);
    int matches = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> t(static_cast<size_t>(length(gen)));
        std::vector<std::string> p(static_cast<size_t>(length(gen)));
        for (auto &ch : t)
            ch = alphabet[pick(gen)];
        for (auto &ch : p)
            ch = alphabet[pick(gen)];
        // Build matching texts often enough: every other round the text is
        // the pattern with each asterisk replaced by a random run.
        if (round % 2) {
            t.clear();
            for (const auto &ch : p) {
                if (ch != "*") {
                    t.push_back(ch);
                    continue;
                }
                for (int k = length(gen) % 3; k > 0; --k)
                    t.push_back(alphabet[pick(gen)]);
            }
        }
        std::string text, pattern;
        for (const auto &ch : t)
            text += ch;
        for (const auto &ch : p)
            pattern += ch;
        const int want = reference(t, p) ? 1 : 0;
        matches += want;
        ASSERT_EQ(kvduurmExpressionMatch(c, text.c_str(), pattern.c_str()), want)
            << "pattern '" << pattern << "' text '" << text << "'";
    }
    // Both answers occur often, so neither side of the walk goes untested.
    EXPECT_GT(matches, 2000);
    EXPECT_LT(matches, 18000);
}

TEST_F(MatchTest, AgreesWithAReferenceMatcherOnRandomInputs) {
    // Well-formed UTF-8 and, with the invalid byte 0xFF, the character walk.
    differential(ctx, {"a", "b", "*", "\xc3\xa9"}, 1);
    differential(ctx, {"a", "b", "*", "\xc3\xa9", "\xff"}, 2);
    auto sjis = context_in("JAPANESE_JAPAN.Shift_JIS");
    differential(sjis.get(), {"a", "b", "*", "\x82\x61"}, 3);
}

} // namespace
