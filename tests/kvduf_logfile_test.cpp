// Component log files under ZORVAN_HOME: their names, the line layout with
// its time stamps, and the fallback to standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "kvdud.h"
#include "kvduf.h"
#include "kvduf_capture.h"
#include "kvdum.h"
#include "rt.h"
#include "vdx_test_os.h"

namespace {

using kvduf_test::Capture;
using vdx_test::read_file;
using vdx_test::TempDir;
using vdx_test::write_file;

class LogFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(kvduinit(&ctx), KVDU_OK); }
    void SetUp() override {
        std::filesystem::create_directories(log_dir());
        // Each test has its own temporary home, so the variable is set again per test.
        vdx_test::os_setenv("ZORVAN_HOME", home.path().c_str());
    }
    void TearDown() override {
        // The log opened by a test is dropped, so the next lookup starts fresh and does not reuse
        // the stream, name or stamp.
        forget_log();
        ctx->server_kind = 0;
        ctx->instance_no = 0;
    }
    std::string log_dir() const { return home.path() + "/ldap/log"; }

    static void forget_log() { kvduf_test::forget_log(ctx); }
    // A fallback leaves the log on standard error, with no name, path or stamp kept.
    static bool fell_back() {
        return ctx->log_file == rt_file_std(ctx->file_ctx, 2) && !ctx->log_name && !ctx->log_path &&
               !ctx->log_stamp;
    }

    static kvductx *ctx;
    TempDir home;
};
kvductx *LogFileTest::ctx = nullptr;

TEST_F(LogFileTest, FileNamesByServerKind) {
    const std::string pid = std::to_string(getpid());
    struct Row {
        uint8_t kind;
        uint16_t instance;
        std::string name; // empty: standard error
    };
    // The instance number takes at least two digits (3 gives 03, 0 gives 00, 123 stays 123). Kinds
    // 2 and 8 add "s" and the process id. Kinds 0, 6, 9 and 255 fall back.
    const Row rows[] = {
        {0, 3, ""},
        {1, 3, "vdxldapd03.log"},
        {2, 3, "vdxldapd03s" + pid + ".log"},
        {3, 12, "vdxrepld12.log"},
        {4, 7, "vdxctl07.log"},
        {5, 3, "vdxmon.log"},
        {6, 3, ""},
        {7, 123, "xsysrv123.log"},
        {8, 0, "xsysrv00s" + pid + ".log"},
        {9, 3, ""},
        {255, 3, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE("server_kind " + std::to_string(row.kind));
        ctx->server_kind = row.kind;
        ctx->instance_no = row.instance;
        kvdufgGetLogfile(ctx);
        if (row.name.empty()) {
            EXPECT_TRUE(fell_back());
        } else {
            ASSERT_NE(ctx->log_name, nullptr);
            EXPECT_NE(ctx->log_stamp, nullptr);
            EXPECT_EQ(std::string(rt_file_name_text(ctx->file_ctx, ctx->log_name)),
                      log_dir() + "/" + row.name);
            // The lookup creates the file, not just its name.
            EXPECT_TRUE(std::filesystem::exists(log_dir() + "/" + row.name));
        }
        forget_log();
    }
}

TEST_F(LogFileTest, UnusableFolderFallsBackToStandardError) {
    ctx->server_kind = 5;
    // No log folder under the home.
    TempDir bare;
    vdx_test::os_setenv("ZORVAN_HOME", bare.path().c_str());
    kvdufgGetLogfile(ctx);
    EXPECT_TRUE(fell_back());
    forget_log();

    // A home too long for its area. The working folder holds ldap/log, where
    // a cut or emptied home would lead.
    std::string deep = home.path();
    // Segments are added until the home exceeds 300 bytes.
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep + "/ldap/log");
    vdx_test::os_setenv("ZORVAN_HOME", deep.c_str());
    const std::filesystem::path cwd = std::filesystem::current_path();
    // From this folder, a home that is cut or emptied would resolve to a relative ldap/log that
    // exists, so the checks below show neither path was used.
    std::filesystem::current_path(home.path());
    kvdufgGetLogfile(ctx);
    // The working folder is restored before any expectation can report.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(fell_back());
    EXPECT_FALSE(std::filesystem::exists(log_dir() + "/vdxmon.log"));
    EXPECT_FALSE(std::filesystem::exists(deep + "/ldap/log/vdxmon.log"));
    forget_log();

    // Messages then go to standard error without a time stamp.
    Capture err(2);
    EXPECT_EQ(kvdufdDebug(ctx, "one\n"), KVDU_OK);
    // After a fallback, both the trace writer and the log call write unstamped.
    EXPECT_EQ(kvdufpFLog(0xffff, "two %s\n", RT_FMT_TEXT, "x", RT_FMT_END), 0);
    EXPECT_EQ(err.finish(), "one\ntwo x\n");
}

TEST_F(LogFileTest, VdxmonLogLines) {
    ctx->server_kind = 5;
    const std::string path = log_dir() + "/vdxmon.log";
    // Earlier contents stay first, so the file is appended to, not replaced.
    write_file(path, "earlier run\n");

    char before[32] = {};
    // Stamps have a fixed-width, year-first layout, so comparing them as strings orders them in
    // time between these two readings.
    skvdudvdxLocalTimeString(before, sizeof before);
    EXPECT_EQ(kvdufpFLog(0xffff, "first %s\n", RT_FMT_TEXT, "message", RT_FMT_END), 0);
    EXPECT_EQ(kvdufpFLog(0x4000, "second %s\n", RT_FMT_TEXT, "100%", RT_FMT_END), 0);
    EXPECT_EQ(kvdufdDebug(ctx, "third %d\n", 3), KVDU_OK);
    EXPECT_EQ(kvdufpFLog(0x2000, "suppressed\n", RT_FMT_END), 0);
    char after[32] = {};
    skvdudvdxLocalTimeString(after, sizeof after);

    const std::string text = read_file(path);
    // The first message, written by the call that opens the file, has no stamp, and later ones are
    // stamped. The level 0x2000 line does not appear, so it was filtered out.
    const std::regex layout("earlier run\n"
                            "first message\n"
                            "(\\d{4}/\\d\\d/\\d\\d:\\d\\d:\\d\\d:\\d\\d)second 100%\n"
                            "(\\d{4}/\\d\\d/\\d\\d:\\d\\d:\\d\\d:\\d\\d)third 3\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, layout)) << text;
    for (size_t i = 1; i <= 2; ++i) {
        EXPECT_GE(m[i].str(), std::string(before));
        EXPECT_LE(m[i].str(), std::string(after));
    }
}

} // namespace
