// vdx_test_runner_test.cpp - the program runner on every system, against a
// program of our own: arguments arrive as they were given, whatever quoting
// the system's command line needs; the streams, the folder, the
// environment, the timeout and the exit status come back. Also the latch the
// threaded tests meet at.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vdx_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kChild = VDX_TEST_CHILD_PATH;

vdx_test::Outcome run_child(const std::vector<std::string> &steps,
                            const vdx_test::RunOptions &options = {}) {
    std::vector<std::string> argv{"vdx_test_child"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return vdx_test::run_program(kChild, argv, options);
}

TEST(RunProgram, ArgumentsArriveAsGiven) {
    // Blanks, quotes and backslashes in every position the Windows command
    // line's rules tell apart: backslashes before a quote, before the
    // closing quote, and elsewhere.
    const std::vector<std::string> args = {
        "plain",
        "two words",
        "",
        "tab\there",
        "say \"hi\"",
        "\"",
        "\"\"",
        "C:\\dir\\file",
        "C:\\dir with blank\\",
        "trailing\\",
        "\\\\server\\share\\",
        "back\\\"quote",
        "back\\\\\"quote",
        "  ",
        "a\\\\b c",
        "*.txt",
        "%PATH%",
        "line\nbreak",
    };
    std::vector<std::string> steps{"args"};
    steps.insert(steps.end(), args.begin(), args.end());
    const vdx_test::Outcome o = run_child(steps);
    ASSERT_TRUE(o.started) << o.err;
    std::string expected;
    for (const std::string &a : args)
        expected += "[" + a + "]\n";
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.status(), 0);
}

TEST(RunProgram, GivesTheStreamsFolderAndEnvironment) {
    vdx_test::TempDir dir("runner");
    vdx_test::RunOptions options;
    options.env = std::vector<std::string>{"ONLY=this", "EMPTY="};
    options.cwd = dir.path();
    options.input = std::string("piped\nand \0 more", 16);
    const vdx_test::Outcome o = run_child({"cat", "out", "", "env", "ONLY", "env", "HOME", "env",
                                           "EMPTY", "cwd", "err", "to error", "exit", "7"},
                                          options);
    ASSERT_TRUE(o.started) << o.err;
    const std::string head = std::string("piped\nand \0 more", 16) + "\nthis\n(unset)\n\n";
    ASSERT_EQ(o.out.substr(0, head.size()), head);
    std::string cwd = o.out.substr(head.size());
    ASSERT_FALSE(cwd.empty());
    cwd.pop_back();
    EXPECT_TRUE(fs::equivalent(cwd, dir.path())) << cwd;
    EXPECT_EQ(o.err, "to error\n");
    EXPECT_EQ(o.exit_status, 7);
    EXPECT_EQ(o.status(), 7);

    // Without an environment of its own, the program gets this process's.
    vdx_test::ScopedEnv var("VDX_RUNNER_TEST", "inherited");
    EXPECT_EQ(run_child({"env", "VDX_RUNNER_TEST"}).out, "inherited\n");
    // Standard input from a file, and from the null device without one.
    ASSERT_TRUE(vdx_test::write_file(dir.file("in"), "from a file"));
    vdx_test::RunOptions from_file;
    from_file.stdin_path = dir.file("in");
    EXPECT_EQ(run_child({"cat"}, from_file).out, "from a file");
    EXPECT_EQ(run_child({"cat", "out", "end"}).out, "end\n");
}

TEST(RunProgram, ReportsAMissingProgramAndATimeout) {
    struct Case {
        const char *what;
        std::string path;
        std::vector<std::string> argv;
        bool started, timed_out;
        int status;
    } cases[] = {
        {"no such program", "/nonexistent/program", {"program"}, false, false, -1},
        {"over its time", kChild, {"vdx_test_child", "sleep", "30000"}, true, true, 128 + 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdx_test::RunOptions options;
        options.timeout = 300ms;
        const vdx_test::Outcome o = vdx_test::run_program(c.path, c.argv, options);
        EXPECT_EQ(o.started, c.started) << o.err;
        EXPECT_EQ(o.timed_out, c.timed_out);
        EXPECT_EQ(o.status(), c.status);
        EXPECT_LT(o.elapsed, 10s);
        if (!c.started) {
            EXPECT_NE(o.err.find(c.path), std::string::npos) << o.err;
        }
    }
}

// Exit statuses read as on Linux: the low byte of an exit, a crash as the
// signal it would have been; a timeout past 2^32 ms is not cut short.
TEST(RunProgram, ReportsExitsAndCrashesAsLinuxWould) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::chrono::milliseconds timeout;
        bool started;
        int exit_status, signal;
    } cases[] = {
        {"exit 3", {"vdx_test_child", "exit", "3"}, 0ms, true, 3, 0},
        {"exit -1", {"vdx_test_child", "exit", "-1"}, 0ms, true, 255, 0},
        {"exit 256", {"vdx_test_child", "exit", "256"}, 0ms, true, 0, 0},
        {"long timeout",
         {"vdx_test_child", "sleep", "400", "exit", "4"},
         std::chrono::milliseconds((int64_t{1} << 32) + 50),
         true,
         4,
         0},
#ifdef _WIN32
        // Under a sanitizer a crash is the sanitizer's exit, so only here.
        {"null write", {"vdx_test_child", "crash", "0"}, 0ms, true, -1, 11},
        {"quote in the name", {"vdx\"child", "args", "a b"}, 0ms, false, -1, 0},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdx_test::RunOptions options;
        options.timeout = c.timeout;
        const vdx_test::Outcome o = vdx_test::run_program(kChild, c.argv, options);
        EXPECT_EQ(o.started, c.started) << o.err;
        EXPECT_FALSE(o.timed_out);
        EXPECT_EQ(o.exit_status, c.exit_status);
        EXPECT_EQ(o.signal, c.signal);
    }
}

// A process the program leaves behind with its streams (as vdxmon may leave
// the services it starts) does not hold the run.
TEST(RunProgram, EndsWithTheProgramNotWithWhatItLeftBehind) {
    vdx_test::TempDir dir("runner_left");
    const std::string release = dir.file("release");
    const vdx_test::Outcome o =
        run_child({"out", "first", "spawn", "await", release, "out", "late"});
    // Whatever the outcome, the process left behind ends now.
    ASSERT_TRUE(vdx_test::write_file(release, ""));
    ASSERT_TRUE(o.started) << o.err;
    EXPECT_EQ(o.status(), 0);
    EXPECT_EQ(o.out, "first\n");
    EXPECT_LT(o.elapsed, 5s);
}

// Two threads meet at a new latch round after round. A count_down that comes
// between a waiter's look at the count and its sleep must still wake it, or
// that round never ends (as happens to std::latch in the Windows build).
TEST(Latch, TwoThreadsMeetRoundAfterRound) {
    constexpr int kRounds = 200000;
    struct Shared {
        std::array<std::optional<vdx_test::Latch>, 3> slots;
        std::atomic<int> finished{0};
    };
    // Left to threads that may never end when the test fails.
    auto shared = std::make_shared<Shared>();
    for (auto &slot : shared->slots)
        slot.emplace(2);
    auto meet = [shared](bool renews) {
        for (int round = 0; round < kRounds; ++round) {
            shared->slots[round % 3]->arrive_and_wait();
            // Both have left the last round's latch once both reached this
            // one, and the other cannot reach the renewed one before this
            // thread reaches the next.
            if (renews && round > 0) shared->slots[(round - 1) % 3].emplace(2);
        }
        shared->finished.fetch_add(1);
    };
    std::thread a(meet, true), b(meet, false);
    if (vdx_test::eventually([&] { return shared->finished.load() == 2; }, 60s, 5ms)) {
        a.join();
        b.join();
        return;
    }
    a.detach();
    b.detach();
    ADD_FAILURE() << "a round never ended: a waiter missed its wake-up";
}

} // namespace
