// Formatted output to the console and to files, the level filter of the log
// call, the callback table and the trace writer's conversions. The context
// names no component log file, so log output goes to standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kvduf.h"
#include "kvduf_capture.h"
#include "rt_fault.h"
#include "rt.h"

namespace {

using kvduf_test::Capture;
using vdx_test::read_file;
using vdx_test::TempDir;

class LogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(kvduinit(&ctx), KVDU_OK); }
    void SetUp() override { live_before = live(); }
    // The suite shares one static context and global filter, so each test restores the filter
    // values, clears any callback table and disarms faults before the next runs.
    void TearDown() override {
        rt_fault_disarm_all();
        ldap_debug = 0x4000;
        debug_flag = 0;
        ctx->callbacks = nullptr;
        ctx->cb_arg = nullptr;
    }
    // This counts the live blocks of the context's top heap; tests compare it with the count taken
    // in SetUp to catch leaks.
    static size_t live() { return rt_mem_live_count(ctx->mem_ctx, ctx->top_heap); }

    kvdufile *open_write(const std::string &path) {
        kvdufile *f = nullptr;
        EXPECT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_WRITE, &f), KVDU_OK);
        return f;
    }

    static kvductx *ctx;
    size_t live_before = 0;
    TempDir dir;
};
kvductx *LogTest::ctx = nullptr;

// This builds n bytes cycling through the lowercase letters, so where pieces are cut stays
// visible.
std::string text_of(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(LogTest, LevelFilter) {
    // Kind 0 names no component log file, so output reaches the captured standard error.
    ASSERT_EQ(ctx->server_kind, 0);
    struct Row {
        uint32_t mask;
        uint32_t flag;
        uint32_t level;
        bool logged;
    };
    // Each row sets the mask and flag globals, then logs at one level. For example, mask 0x2000
    // with flag 1 passes level 0x2000, but with flag 0 it drops it. Mask 0 drops every level, even
    // 0xffff.
    const Row rows[] = {
        {0x4000, 0, 0xffff, true}, {0x4000, 0, 0x4000, true},  {0x4000, 0, 0x2000, false},
        {0x4000, 1, 0x4000, true}, {0, 0, 0xffff, false},      {0, 1, 0x4000, false},
        {0, 1, 0x2000, false},     {0x2000, 1, 0x2000, true},  {0x2000, 1, 0x1000, false},
        {0x2000, 1, 0xffff, true}, {0x2000, 0, 0x2000, false}, {0x3000, 1, 0x1001, true},
        {0x2000, 1, 0x4000, true}, {0x4000, 1, 0x6000, true},
    };
    for (const Row &row : rows) {
        char trace[64];
        std::snprintf(trace, sizeof trace, "mask %#x flag %u level %#x", row.mask, row.flag,
                      row.level);
        SCOPED_TRACE(trace);
        ldap_debug = row.mask;
        debug_flag = row.flag;
        Capture err(2);
        // The log call returns 0 whether the line was written or filtered out.
        EXPECT_EQ(kvdufpFLog(row.level, "level %s\n", RT_FMT_TEXT, "row", RT_FMT_END), 0);
        EXPECT_EQ(err.finish(), row.logged ? "level row\n" : "");
    }
}

struct Recorded {
    std::vector<uint32_t> levels;
    std::vector<std::string> texts;
};

int record_log(kvductx *, void *arg, uint32_t level, const char *text) {
    auto *r = static_cast<Recorded *>(arg);
    r->levels.push_back(level);
    r->texts.push_back(text);
    // The log call hands this value back to its caller, which the test checks.
    return 42;
}

TEST_F(LogTest, CallbackTableTakesEveryLevelAndNoFile) {
    Recorded recorded;
    // Only the fifth entry, the log callback, is set.
    const kvducallbacks table{nullptr, nullptr, nullptr, nullptr, record_log};
    ctx->callbacks = &table;
    ctx->cb_arg = &recorded;
    // Mask 0 would drop every level on standard error, yet the callback still gets each one.
    ldap_debug = 0;
    const uint32_t levels[] = {0, 1, 0x1000, 0x2000, 0x4000, 0xffff, 0x80000000u};
    Capture err(2);
    for (uint32_t level : levels)
        EXPECT_EQ(kvdufpFLog(level, "at %d\n", RT_FMT_WORD, &level, RT_FMT_END), 42);
    EXPECT_EQ(kvdufdDebug(ctx, "debug %s\n", "text"), 42);
    EXPECT_EQ(err.finish(), "");

    ASSERT_EQ(recorded.levels.size(), std::size(levels) + 1);
    for (size_t i = 0; i < std::size(levels); ++i) {
        EXPECT_EQ(recorded.levels[i], levels[i]);
        // RT_FMT_WORD prints through %d as signed, so 0x80000000 is expected as -2147483648.
        EXPECT_EQ(recorded.texts[i],
                  "at " + std::to_string(static_cast<int32_t>(levels[i])) + "\n");
    }
    EXPECT_EQ(recorded.levels.back(), 0u); // the trace writer has no level
    EXPECT_EQ(recorded.texts.back(), "debug text\n");
}

TEST_F(LogTest, TraceWriterConversions) {
    struct Row {
        const char *name;
        std::function<int()> call;
        std::string written;
    };
    // A null text for %s is written as "<null arg>" rather than read.
    const char *none = nullptr;
    const Row rows[] = {
        {"null text", [&] { return kvdufdDebug(ctx, "%s\n", none); }, "<null arg>\n"},
        {"double percent", [] { return kvdufdDebug(ctx, "100%%\n"); }, "100%\n"},
        {"percent before d", [] { return kvdufdDebug(ctx, "%%d %s\n", "t"); }, "%d t\n"},
        {"numbers", [] { return kvdufdDebug(ctx, "%d-%x-%c\n", -42, 255, 'A'); }, "-42-ff-A\n"},
        {"two texts", [] { return kvdufdDebug(ctx, "%s and %s\n", "a", "b"); }, "a and b\n"},
        {"multi-byte format",
         [] { return kvdufdDebug(ctx, "\xc3\xa9t\xc3\xa9 %s\n", "\xe2\x82\xac"); },
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n"},
        {"no conversion", [] { return kvdufdDebug(ctx, "plain\n"); }, "plain\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Capture err(2);
        EXPECT_EQ(row.call(), 0);
        EXPECT_EQ(err.finish(), row.written);
    }
}

TEST_F(LogTest, LogTextIsNotInterpretedTwice) {
    Capture err(2);
    // The text argument holds conversions of its own; it is written verbatim, not formatted a
    // second time.
    EXPECT_EQ(kvdufpFLog(0xffff, "%s", RT_FMT_TEXT, "50%d done %s %%\n", RT_FMT_END), 0);
    EXPECT_EQ(err.finish(), "50%d done %s %%\n");
}

// The longest prefix of a UTF-8 text that holds whole characters only and
// leaves room for a line end within area bytes, with that line end.
std::string cut_with_line_end(const std::string &text, size_t area) {
    // The text must be longer than area - 1 bytes, or the scan runs off its end; callers pass at
    // least area + 8. One byte of the area is kept for the line end.
    size_t keep = 0;
    for (;;) {
        const unsigned char lead = static_cast<unsigned char>(text[keep]);
        // The width comes from the lead byte. For example, 0xc3 gives 2, 0xe2 gives 3 and 0xf0
        // gives 4.
        const size_t width = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // With area 1024, 1020 'a' bytes and then euro signs, keep reaches 1023, and the next sign
        // would need 1026, so the result is 1023 bytes plus a newline.
        if (keep + width > area - 1) break;
        keep += width;
    }
    return text.substr(0, keep) + "\n";
}

// A message longer than its area is cut at a whole character and keeps its
// line end, so the next message starts a line of its own.
TEST_F(LogTest, MessagesAreCutAtAWholeCharacterAndKeepTheirLineEnd) {
    struct Writer {
        const char *name;
        size_t area;
        std::function<void(const std::string &)> log;
    };
    // The log call cuts within 1024 bytes and the trace writer within 4096.
    const Writer writers[] = {
        {"log call", 1024,
         [](const std::string &t) {
             kvdufpFLog(0x4000, "%s", RT_FMT_TEXT, t.c_str(), RT_FMT_END);
         }},
        {"trace writer", 4096, [](const std::string &t) { kvdufdDebug(ctx, "%s", t.c_str()); }},
    };
    const std::string characters[] = {"x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    for (const Writer &w : writers) {
        for (const std::string &c : characters) {
            // The character straddles the area's end at every one of its bytes.
            for (size_t lead = w.area - 6; lead <= w.area; ++lead) {
                std::string message(lead, 'a');
                // Padding past area + 8 ensures every message overflows its area.
                while (message.size() < w.area + 8)
                    message += c;
                message += "\n";
                SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(c.size()) +
                             "-byte characters after " + std::to_string(lead));
                Capture err(2);
                w.log(message);
                // This second message shows the cut one kept its line end.
                w.log("next line\n");
                EXPECT_EQ(err.finish(), cut_with_line_end(message, w.area) + "next line\n");
            }
        }
    }
}

TEST_F(LogTest, FprintfToTheConsole) {
    struct Row {
        kvdufile *handle;
        size_t length;
        std::vector<size_t> pieces; // empty: written in one, unchanged
    };
    // Up to 5000 bytes reach the console unchanged. Longer texts go out in pieces of up to 1019
    // bytes, each followed by a newline. For example, 5001 is 4 × 1019 + 925, and 6000 is 5 × 1019
    // + 905.
    const Row rows[] = {
        {KVDUF_STDOUT, 10, {}},
        {KVDUF_STDOUT, 3000, {}},
        {KVDUF_STDOUT, 5000, {}},
        {KVDUF_STDOUT, 5001, {1019, 1019, 1019, 1019, 925}},
        {KVDUF_STDOUT, 6000, {1019, 1019, 1019, 1019, 1019, 905}},
        {KVDUF_STDERR, 6000, {1019, 1019, 1019, 1019, 1019, 905}},
    };
    for (const Row &row : rows) {
        const int fd = row.handle == KVDUF_STDOUT ? 1 : 2;
        SCOPED_TRACE(std::to_string(row.length) + " bytes to " + std::to_string(fd));
        const std::string text = text_of(row.length);
        std::string expected;
        if (row.pieces.empty()) {
            expected = text;
        } else {
            size_t at = 0;
            for (size_t piece : row.pieces) {
                expected += text.substr(at, piece) + "\n";
                at += piece;
            }
            // The pieces must add up to the whole text.
            EXPECT_EQ(at, text.size());
        }
        Capture out(fd);
        EXPECT_EQ(kvdufpFprintf(ctx, row.handle, "%s", RT_FMT_TEXT, text.c_str(), RT_FMT_END),
                  KVDU_OK);
        EXPECT_EQ(out.finish(), expected);
        // No heap block from the call stays live.
        EXPECT_EQ(live(), live_before);
    }
}

// The library's console output must fall in order between plain printf calls, and its percent
// signs must come out as written.
TEST_F(LogTest, FprintfKeepsConsoleOrderAndPercentSigns) {
    const std::string long_text = text_of(6000);
    const int32_t fifty = 50;
    Capture out(1);
    std::printf("a ");
    EXPECT_EQ(kvdufpFprintf(ctx, KVDUF_STDOUT, "%d%% of %s ", RT_FMT_INT, &fifty, RT_FMT_TEXT,
                            "100%d", RT_FMT_END),
              KVDU_OK);
    std::printf("b ");
    EXPECT_EQ(kvdufpFprintf(ctx, KVDUF_STDOUT, "%s", RT_FMT_TEXT, long_text.c_str(), RT_FMT_END),
              KVDU_OK);
    std::printf("c");
    const std::string written = out.finish();
    // The 19 bytes are "a ", then "50% of 100%d " (the %d inside the text argument is kept), then
    // "b " and the first two letters of the long text.
    EXPECT_EQ(written.substr(0, 19), "a 50% of 100%d b ab");
    EXPECT_EQ(written.back(), 'c');
    // 17 bytes of short text, then 6000 letters with the 6 newlines of their 6 pieces, then 'c'.
    EXPECT_EQ(written.size(), 17 + 6000 + 6 + 1);
}

TEST_F(LogTest, FprintfGrowsIntoTheHeapAndFreesIt) {
    // The lengths fall below, at and above the 2,048-byte buffer that the call first allocates.
    for (size_t length : {1500u, 2047u, 2048u, 10000u}) {
        SCOPED_TRACE(length);
        const std::string path = dir.file("grow" + std::to_string(length));
        kvdufile *f = open_write(path);
        ASSERT_NE(f, nullptr);
        const std::string text = text_of(length);
        EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, text.c_str(), RT_FMT_END), KVDU_OK);
        EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
        // One piece, no newlines added: the file is not the console.
        EXPECT_EQ(read_file(path), text);
        // Any grown buffer is freed before the call returns.
        EXPECT_EQ(live(), live_before);
    }
}

TEST_F(LogTest, FprintfFailures) {
    const std::string path = dir.file("fail");
    kvdufile *f = open_write(path);
    ASSERT_NE(f, nullptr);
    const std::string text = text_of(1500);

    rt_fault_arm(RT_FAULT_ALLOC, 1, 0); // the 2,048-byte buffer
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, text.c_str(), RT_FMT_END), KVDU_ENOMEM);
    // A 3000-byte text outgrows the first buffer, so the second allocation, the doubling, is the
    // one that fails.
    const std::string longer = text_of(3000);
    rt_fault_arm(RT_FAULT_ALLOC, 2, 0); // its doubling
    EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, longer.c_str(), RT_FMT_END), KVDU_ENOMEM);
    EXPECT_EQ(live(), live_before + 1); // only the open file's record

    // A write fault makes the call return KVDU_EFILE.
    rt_fault_arm(RT_FAULT_WRITE, 1, 1);
    EXPECT_EQ(kvdufpFprintf(ctx, f, "short\n", RT_FMT_END), KVDU_EFILE);
    rt_fault_disarm_all();
    // A null handle is refused with the same error.
    EXPECT_EQ(kvdufpFprintf(ctx, nullptr, "nowhere\n", RT_FMT_END), KVDU_EFILE);
    EXPECT_EQ(kvdufcClose(ctx, f), KVDU_OK);
    // None of the failed calls left bytes in the file.
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(live(), live_before);
}

} // namespace
