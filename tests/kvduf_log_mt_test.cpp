// Log writers on several threads share one component log file; the lines of
// one call never mix with another's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvduf.h"
#include "kvduf_capture.h"
#include "rt.h"
#include "vdx_test.h"
#include "vdx_test_os.h"

namespace {

using vdx_test::read_file;
using vdx_test::TempDir;

TEST(LogMt, ConcurrentWritersNeverInterleave) {
    TempDir home;
    std::filesystem::create_directories(home.path() + "/ldap/log");
    // The home holds ldap/log, so the component log file can open under it; the variable is set
    // before kvduinit so the context sees it.
    vdx_test::os_setenv("ZORVAN_HOME", home.path().c_str());
    kvductx *ctx = nullptr;
    ASSERT_EQ(kvduinit(&ctx), KVDU_OK);
    // Kind 5 names vdxmon.log, the file read back below.
    ctx->server_kind = 5;

    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    const std::string payload(200, 'p');
    // All four threads wait here and start together, so their calls overlap.
    vdx_test::Latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) {
                // The log call takes its integers by pointer, so each iteration keeps its own
                // copies.
                const int32_t thread_no = t;
                const int32_t line_no = i;
                // Odd lines go through the trace writer and even lines through the log call, so
                // both writers share the one file.
                if (i % 2)
                    kvdufdDebug(ctx, "thread %d line %d %s\n", t, i, payload.c_str());
                else
                    kvdufpFLog(0xffff, "thread %d line %d %s\n", RT_FMT_INT, &thread_no, RT_FMT_INT,
                               &line_no, RT_FMT_TEXT, payload.c_str(), RT_FMT_END);
            }
        });
    }
    for (std::thread &th : threads)
        th.join();

    // The whole line must match, with the stamp optional and the payload exactly 200 bytes, so any
    // mixing of two calls fails here.
    const std::regex line(
        "(\\d{4}/\\d\\d/\\d\\d:\\d\\d:\\d\\d:\\d\\d)?thread (\\d+) line (\\d+) p{200}");
    std::istringstream in(read_file(home.path() + "/ldap/log/vdxmon.log"));
    std::set<std::pair<int, int>> seen;
    std::string text;
    int unstamped = 0;
    while (std::getline(in, text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        if (!m[1].matched) ++unstamped;
        // A repeated pair fails, and with the size check below, every thread and line pair appears
        // exactly once.
        EXPECT_TRUE(seen.emplace(std::stoi(m[2]), std::stoi(m[3])).second) << text;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    // Only calls that began before the file was open go without a stamp.
    EXPECT_GE(unstamped, 1);
    // The bound allows at most one unstamped line per thread.
    EXPECT_LE(unstamped, kThreads);
}

} // namespace
