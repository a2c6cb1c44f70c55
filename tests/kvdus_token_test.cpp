// Tests of the tokenizer, quote doubling and the whole-number test, in UTF-8
// and in other working character sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kvdu.h"
#include "kvdum.h"
#include "kvdus.h"
#include "kvdus_env.h"
#include "rt_fault.h"
#include "nls.h"
#include "rt.h"

using kvdus_test::live_blocks;
using kvdus_test::WorkingSet;

namespace {

// The working character sets handed to WorkingSet, which switches the context's working set for
// the rest of a test; one is single-byte, the other uses two-byte units.
constexpr char kLatin1[] = ".ISO-8859-1";
constexpr char kTwoByte[] = ".UTF-16LE";

// Each test runs on the shared process context, and TearDown disarms any fault injection so that
// an armed allocation failure cannot reach the next test.
class KvdusTokenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = kvdus_test::process_context();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { rt_fault_disarm_all(); }

    // The tokens of a list, freed through the memory wrappers.
    std::vector<std::string> take(kvdutoken *head) {
        std::vector<std::string> out;
        // Walks the list to its end, reading next before the node is freed; a node whose copy
        // failed has a null token, recorded as "<null>" so tables can expect it.
        while (head) {
            kvdutoken *next = head->next;
            out.push_back(head->token ? head->token : "<null>");
            if (head->token) {
                EXPECT_EQ(kvdumfFree(ctx, head->token), KVDU_OK);
            }
            EXPECT_EQ(kvdumfFree(ctx, head), KVDU_OK);
            head = next;
        }
        return out;
    }
    kvductx *ctx = nullptr;
};

using Tokens = std::vector<std::string>;

// Each delimiter occurrence ends a token, so empty tokens appear between and around adjacent
// delimiters: ",a," gives three tokens, "" then "a" then "". An empty delimiter set leaves the
// text whole, and delimiters match only whole characters.
TEST_F(KvdusTokenTest, SplitsAtEveryDelimiterCharacter) {
    struct Row {
        const char *text, *delims;
        Tokens want;
    } rows[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a,", ",", {"", "a", ""}},
        {"a b\tc", " \t", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
        {"abc", ",", {"abc"}},
        {",", ",", {"", ""}},
        {"\xE6\x97\xA5\xE3\x80\x81\xE6\x9C\xAC,\xE8\xAA\x9E",
         "\xE3\x80\x81,",
         {"\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE8\xAA\x9E"}},
        // A multi-byte delimiter never matches a single byte of another
        // character.
        {"\xC3\xA9"
         "a\xC3\xA8",
         "\xC3\xA8",
         {"\xC3\xA9"
          "a",
          ""}},
        {"\xC3"
         ",\xA9",
         ",",
         {"\xC3", "\xA9"}},
        {"x\xC3\xA9y", "\xA9", {"x\xC3\xA9y"}},
    };
    // Every node and token that take frees must bring the live block count back to this value.
    size_t before = live_blocks(ctx);
    for (const Row &r : rows) {
        // Starting at -1 shows that the count is always written.
        int32_t count = -1;
        kvdutoken *head = kvdusistokenize(ctx, r.text, r.delims, &count);
        EXPECT_EQ(count, static_cast<int32_t>(r.want.size())) << r.text;
        EXPECT_EQ(take(head), r.want) << r.text;
    }
    EXPECT_EQ(live_blocks(ctx), before);
}

// Empty text, and a null context with null text, both give no list and still set the count to
// zero, replacing the 7 placed there.
TEST_F(KvdusTokenTest, EmptyTextGivesNoList) {
    int32_t count = 7;
    EXPECT_EQ(kvdusistokenize(ctx, "", ",", &count), nullptr);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(kvdusistokenize(nullptr, nullptr, ",", &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(KvdusTokenTest, SplitsInASingleByteSet) {
    WorkingSet latin1(ctx, kLatin1);
    ASSERT_TRUE(latin1.ok());
    int32_t count = 0;
    // In ISO-8859-1 every byte is a character, so a high byte can be a delimiter here, while the
    // same kind of byte inside a UTF-8 character never splits.
    kvdutoken *head = kvdusistokenize(ctx, "caf\xE9\xA7th\xE9", "\xA7", &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(take(head), (Tokens{"caf\xE9", "th\xE9"}));
}

TEST_F(KvdusTokenTest, AllocationFailuresLeaveNothingBehind) {
    // Allocations for "a,b,c": the work buffer, then a node and its copy per
    // token. A failed copy leaves a node with a null token; a failed node
    // gives no list at all.
    size_t before = live_blocks(ctx);
    // nth is the allocation that fails. For "a,b,c" there are seven: one work buffer, then a node
    // and a copy for each token. So nth 5 is the second token's copy, giving {"a", "<null>", "c"},
    // and nth 8 is never reached.
    struct Row {
        long nth;
        bool list;
        Tokens want;
    } rows[] = {
        {1, false, {}},
        {2, false, {}},
        {3, true, {"<null>", "b", "c"}},
        {4, false, {}},
        {5, true, {"a", "<null>", "c"}},
        {6, false, {}},
        {7, true, {"a", "b", "<null>"}},
        {8, true, {"a", "b", "c"}},
    };
    for (const Row &r : rows) {
        rt_fault_arm(RT_FAULT_ALLOC, r.nth, 0);
        int32_t count = -1;
        kvdutoken *head = kvdusistokenize(ctx, "a,b,c", ",", &count);
        // Disarmed at once, so the frees in take and later allocations run normally.
        rt_fault_disarm_all();
        EXPECT_EQ(head != nullptr, r.list) << r.nth;
        EXPECT_EQ(count, static_cast<int32_t>(r.want.size())) << r.nth;
        EXPECT_EQ(take(head), r.want) << r.nth;
        // A failed run must free whatever it allocated before the failure.
        EXPECT_EQ(live_blocks(ctx), before) << r.nth;
    }
}

// ---- Quote doubling ------------------------------------------------------

struct QuoteBuffer {
    // Only the first 256 bytes belong to the output; bytes 256 onward stay 0xA5 as canaries and
    // show any write past that limit.
    unsigned char bytes[300];
    QuoteBuffer() { std::memset(bytes, 0xA5, sizeof bytes); }
    char *data() { return reinterpret_cast<char *>(bytes); }
    bool canaries_intact() const {
        for (size_t i = 256; i < sizeof bytes; ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
};

TEST_F(KvdusTokenTest, DoublesEverySingleQuote) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"O'Brien", "O''Brien"},
        {"plain", "plain"},
        {"", ""},
        {"''", "''''"},
        {"l'\xC3\xA9t\xC3\xA9'", "l''\xC3\xA9t\xC3\xA9''"},
        {"\xC3'", "\xC3''"},
    };
    for (const Row &r : rows) {
        QuoteBuffer b;
        EXPECT_EQ(kvdusnIsSingleQuoted(ctx, r.in.c_str(), b.data()), KVDU_OK);
        EXPECT_EQ(std::string(b.data()), r.out) << r.in;
        EXPECT_TRUE(b.canaries_intact()) << r.in;
    }
    // Null input writes nothing, so byte 0 keeps its fill; a null output only returns KVDU_OK.
    QuoteBuffer b;
    EXPECT_EQ(kvdusnIsSingleQuoted(ctx, nullptr, b.data()), KVDU_OK);
    EXPECT_EQ(b.bytes[0], 0xA5);
    EXPECT_EQ(kvdusnIsSingleQuoted(ctx, "x", nullptr), KVDU_OK);
}

// With 256 bytes, at most 255 characters fit before the terminator, and neither a doubled quote
// nor a multi-byte character is ever split. 300 quotes give 127 pairs, or 254 bytes. After 254 'a'
// the pair would need bytes 254 and 255 and leave no room for the terminator, but after 253 'a'
// the pair ends at 254.
TEST_F(KvdusTokenTest, LongQuotedTextStopsInsideItsBuffer) {
    struct Row {
        std::string in;
        std::string out; // the longest whole prefix that fits with its terminator
    } rows[] = {
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(300, 'a'), std::string(255, 'a')},
        {std::string(300, '\''), std::string(254, '\'')},
        {std::string(254, 'a') + "'b", std::string(254, 'a')},
        {std::string(253, 'a') + "'b", std::string(253, 'a') + "''"},
        {std::string(254, 'a') + "\xE6\x97\xA5", std::string(254, 'a')},
    };
    for (const Row &r : rows) {
        QuoteBuffer b;
        EXPECT_EQ(kvdusnIsSingleQuoted(ctx, r.in.c_str(), b.data()), KVDU_OK);
        EXPECT_EQ(std::string(b.data()), r.out) << r.in.size();
        EXPECT_TRUE(b.canaries_intact()) << r.in.size();
    }
    // 100 three-byte characters: 255 bytes are exactly 85 whole characters, so the cut falls on a
    // character boundary.
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "\xE6\x97\xA5";
    QuoteBuffer b;
    kvdusnIsSingleQuoted(ctx, cjk.c_str(), b.data());
    EXPECT_EQ(std::string(b.data()), cjk.substr(0, 255));
    EXPECT_TRUE(b.canaries_intact());
}

// ---- Numbers -------------------------------------------------------------

TEST_F(KvdusTokenTest, WholeNumbersAreRecognisedAndConverted) {
    // A sentinel that shows the value is written only on success.
    constexpr int32_t kUntouched = 0x5a5a5a5a;
    struct Row {
        const char *text;
        int status;
        int32_t value;
    } rows[] = {
        {"123", KVDU_OK, 123},
        {"-5", KVDU_OK, -5},
        {"+7", KVDU_OK, 7},
        {"0", KVDU_OK, 0},
        {"2147483647", KVDU_OK, 2147483647},
        {" 12", KVDU_ELOWER, kUntouched},
        {"12 ", KVDU_ELOWER, kUntouched},
        {"1-2", KVDU_ELOWER, kUntouched},
        {"12a", KVDU_ELOWER, kUntouched},
        {"--1", KVDU_ELOWER, kUntouched},
        {"\xC3\xA9", KVDU_ELOWER, kUntouched},
        {"\xD9\xA3\xD9\xA4", KVDU_OK, 34}, // Arabic-Indic digits
        {"1\xC3", KVDU_ELOWER, kUntouched},
    };
    for (const Row &r : rows) {
        int32_t v = kUntouched;
        EXPECT_EQ(kvdussiIsStrNum(ctx, r.text, &v), r.status) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
    // Null text is rejected, while empty text and a lone "-" report KVDU_OK; the value after these
    // two calls is not checked.
    int32_t v = kUntouched;
    EXPECT_EQ(kvdussiIsStrNum(ctx, nullptr, &v), KVDU_ELOWER);
    EXPECT_EQ(kvdussiIsStrNum(ctx, "", &v), KVDU_OK);
    EXPECT_EQ(kvdussiIsStrNum(ctx, "-", &v), KVDU_OK);
}

// Leading blanks are skipped and conversion stops at the first non-digit, so "7x" gives 7 and
// trailing blanks are ignored; no context is needed.
TEST_F(KvdusTokenTest, AtoiSkipsLeadingBlanks) {
    struct Row {
        const char *text;
        int32_t value;
    } rows[] = {{"  42", 42}, {"-17", -17}, {"7x", 7}, {"+3", 3}, {"   -8 ", -8}};
    for (const Row &r : rows)
        EXPECT_EQ(kvdusicIsatoi(nullptr, r.text), r.value) << r.text;
}

TEST_F(KvdusTokenTest, TwoByteSetAllowsNoSign) {
    WorkingSet wide(ctx, kTwoByte);
    ASSERT_TRUE(wide.ok());
    // Converts UTF-8 into the working set, at most 60 bytes, and adds two zero bytes as a two-byte
    // terminator; a failed conversion gives only the terminator.
    auto convert = [&](const char *utf8) {
        std::vector<char> out(64, 0);
        long n = nls_convert(out.data(), ctx->nls_env->charset, 60, utf8, NLS_CS_AL32UTF8,
                             static_cast<long>(std::strlen(utf8)), &ctx->nls_ctx);
        return std::string(out.data(), static_cast<size_t>(n < 0 ? 0 : n)) + std::string(2, '\0');
    };
    int32_t v = -1;
    // A rejected sign leaves the output untouched.
    EXPECT_EQ(kvdussiIsStrNum(ctx, convert("-5").data(), &v), KVDU_ELOWER);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(kvdussiIsStrNum(ctx, convert("12x").data(), &v), KVDU_ELOWER);
    EXPECT_EQ(kvdussiIsStrNum(ctx, convert("407").data(), &v), KVDU_OK);
    EXPECT_EQ(v, 407);

    std::string text = convert("a,b");
    int32_t count = 0;
    kvdutoken *head = kvdusistokenize(ctx, text.data(), convert(",").data(), &count);
    ASSERT_EQ(count, 2);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->next, nullptr);
    std::string a = convert("a"), b = convert("b");
    // Four bytes are one two-byte character plus its two-byte terminator.
    EXPECT_EQ(std::memcmp(head->token, a.data(), 4), 0);
    EXPECT_EQ(std::memcmp(head->next->token, b.data(), 4), 0);
    take(head);

    std::string quoted = convert("O'B");
    // 260 bytes filled with 0xA5; byte 256 must keep its fill, so the two-byte output also stays
    // within 256 bytes.
    unsigned char out[260];
    std::memset(out, 0xA5, sizeof out);
    kvdusnIsSingleQuoted(ctx, quoted.data(), reinterpret_cast<char *>(out));
    std::string want = convert("O''B");
    EXPECT_EQ(std::memcmp(out, want.data(), want.size()), 0);
    EXPECT_EQ(out[256], 0xA5);
}

} // namespace
