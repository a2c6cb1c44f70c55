// Tests of message lookup (catalogue, missing numbers, the fallback without
// a catalogue) and of formatted print into a buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "kvdu.h"
#include "kvdus.h"
#include "kvdus_env.h"
#include "rt.h"

namespace {

// Fixture whose SetUp takes the context from kvdus_test::process_context and stops the test at
// once if it is null, so every test body may dereference ctx.
class KvdusMsgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx = kvdus_test::process_context();
        ASSERT_NE(ctx, nullptr);
    }
    kvductx *ctx = nullptr;
};

// The context without its catalogue for the life of the object.
struct NoCatalogue {
    // Saves the catalogue handle and clears it, so lookups made while the object lives take the
    // path without a catalogue; the destructor puts the saved handle back, even when an assertion
    // ends the test early.
    explicit NoCatalogue(kvductx *c) : ctx(c), saved(c->msg_handle) { ctx->msg_handle = nullptr; }
    ~NoCatalogue() { ctx->msg_handle = saved; }
    kvductx *ctx;
    nls_msg_catalogue *saved;
};

// The lookup is given a null context while the fixture context has no catalogue, and each row must
// still give KVDU_EBADARG and a sentence that prints the number in decimal. The INT32_MIN row
// shows the full negative range is printed, as -2147483648.
TEST_F(KvdusMsgTest, WithoutACatalogueTheFallbackNamesTheNumber) {
    NoCatalogue none(ctx);
    struct Row {
        int32_t number;
        const char *want;
    } rows[] = {
        {42, "Unable To create LDAP error Message for error:42\n"},
        {-7, "Unable To create LDAP error Message for error:-7\n"},
        {0, "Unable To create LDAP error Message for error:0\n"},
        {INT32_MIN, "Unable To create LDAP error Message for error:-2147483648\n"},
    };
    for (const Row &r : rows) {
        const char *text = nullptr;
        // 77 is a sentinel: a failed lookup must leave the status word unwritten.
        int32_t status = 77;
        EXPECT_EQ(kvdusgmGetMessage(nullptr, r.number, &text, &status), KVDU_EBADARG);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, r.want);
        EXPECT_EQ(status, 77);
    }
}

// A context that was shut down has closed its catalogue: a lookup on it still
// gives the fallback sentence, never an empty text.
TEST_F(KvdusMsgTest, AShutContextStillGivesTheFallbackSentence) {
    // Shutting the fixture context down is expected to succeed; the lookup that follows reads the
    // same context.
    ASSERT_EQ(kvdushut(ctx), KVDU_OK);
    const char *text = nullptr;
    int32_t status = 77;
    EXPECT_EQ(kvdusgmGetMessage(ctx, 42, &text, &status), KVDU_EBADARG);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Unable To create LDAP error Message for error:42\n");
    EXPECT_EQ(status, 77);
}

TEST_F(KvdusMsgTest, CatalogueGivesMessagesAndMessage9999ForMissingOnes) {
    ASSERT_NE(ctx->msg_handle, nullptr);
    const char *text = nullptr;
    int32_t status = 77;
    // A found message reports, through the status pointer, the detail value kept in the context's
    // catalogue record.
    ASSERT_EQ(kvdusgmGetMessage(ctx, 8716, &text, &status), KVDU_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_EQ(status, ctx->msg_catalogue.detail);

    // The same number twice gives the same text.
    std::string first(text);
    ASSERT_EQ(kvdusgmGetMessage(ctx, 8716, &text, &status), KVDU_OK);
    EXPECT_EQ(first, text);

    // Message 9999 is looked up directly and succeeds; its text is the one that later stands in
    // for absent numbers.
    ASSERT_EQ(kvdusgmGetMessage(ctx, 9999, &text, &status), KVDU_OK);
    std::string missing(text);
    EXPECT_FALSE(missing.empty());

    // A number far past the catalogue and a negative one both give KVDU_EBADARG, the text of
    // message 9999 and an untouched status; status and text are reset on each pass, so an earlier
    // row cannot make a later one pass.
    for (int32_t absent : {123456789, -1}) {
        status = 77;
        text = nullptr;
        EXPECT_EQ(kvdusgmGetMessage(ctx, absent, &text, &status), KVDU_EBADARG) << absent;
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(missing, text) << absent;
        EXPECT_EQ(status, 77) << absent;
    }
}

// The English usage texts compiled into the layer: one line each, and only
// the first takes an argument (the program name).
TEST_F(KvdusMsgTest, EnglishUsageTextsAreOneLineEach) {
    ASSERT_STREQ(ctx->msg_catalogue.language, "en");
    // The nine usage messages 8716 through 8724, inclusive.
    for (int32_t n = 8716; n <= 8724; ++n) {
        SCOPED_TRACE(n);
        const char *text = nullptr;
        int32_t status = 77;
        ASSERT_EQ(kvdusgmGetMessage(ctx, n, &text, &status), 0);
        const std::string s(text);
        if (n == 8716) {
            // rfind with position 0 can only match at the start, so this is a starts-with check.
            EXPECT_EQ(s.rfind("Usage: %s ", 0), 0u);
            // The only conversion allowed is the %s at index 7; the search from index 8 finds any
            // second one.
            EXPECT_EQ(s.find('%', 8), std::string::npos); // past "Usage: %"
        } else {
            EXPECT_GT(s.size(), 1u);
            EXPECT_EQ(s.find('%'), std::string::npos);
        }
        // The first newline must be the last byte: exactly one line, ended by a newline.
        EXPECT_EQ(s.find('\n'), s.size() - 1);
    }
    const char *text = nullptr;
    int32_t status = 0;
    ASSERT_EQ(kvdusgmGetMessage(ctx, 9999, &text, &status), 0);
    EXPECT_STREQ(text, "Message not found in the catalogue\n");
}

// kvduspSprintf takes a list of type tags each followed by its value, a pointer for numbers and
// bytes but the string itself for text, and ended by RT_FMT_END.
TEST_F(KvdusMsgTest, SprintfFormatsTypedValues) {
    unsigned char byte = 10;
    int32_t num = -42;
    char buf[64];
    // Filling with 0x5A makes any byte written past the terminator visible.
    std::memset(buf, 0x5A, sizeof buf);
    // The call is allowed with a null context. The byte 10 under %02X gives "0A", and buf[3] still
    // holding the fill shows that only three bytes, two digits and the terminator, were written.
    ASSERT_EQ(kvduspSprintf(nullptr, buf, "%02X", RT_FMT_BYTE, &byte, RT_FMT_END), KVDU_OK);
    EXPECT_STREQ(buf, "0A");
    EXPECT_EQ(buf[3], 0x5A);

    ASSERT_EQ(kvduspSprintf(ctx, buf, "%s=%d;", RT_FMT_TEXT, "n", RT_FMT_INT, &num, RT_FMT_END),
              KVDU_OK);
    EXPECT_STREQ(buf, "n=-42;");

    std::memset(buf, 0x5A, sizeof buf);
    // An empty format writes the terminator alone and nothing after it.
    ASSERT_EQ(kvduspSprintf(ctx, buf, "", RT_FMT_END), KVDU_OK);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0x5A);
}

TEST_F(KvdusMsgTest, SprintfRefusesNullBufferOrFormat) {
    // "keep" must survive both refused calls, so a refusal must not write to the buffer.
    char buf[8] = "keep";
    int32_t num = 1;
    EXPECT_EQ(kvduspSprintf(ctx, nullptr, "%d", RT_FMT_INT, &num, RT_FMT_END), KVDU_EBADARG);
    EXPECT_EQ(kvduspSprintf(ctx, buf, nullptr, RT_FMT_INT, &num, RT_FMT_END), KVDU_EBADARG);
    EXPECT_STREQ(buf, "keep");
}

} // namespace
