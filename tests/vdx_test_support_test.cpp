// vdx_test_support_test.cpp - the helpers every other test stands on: the
// temporary folder, the scoped environment, the program runner and the
// canary buffer, each where a fault would make other tests pass wrongly or
// hang.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "canary_buffer.h"
#include "vdx_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TempDir, LivesInTmpdirAndGoesWithEverythingInIt) {
    vdx_test::TempDir outer("support_outer");
    std::string inner_path;
    {
        vdx_test::ScopedEnv tmpdir("TMPDIR", outer.path());
        vdx_test::TempDir inner("support_inner");
        inner_path = inner.path();
        EXPECT_EQ(fs::path(inner_path).parent_path(), fs::path(outer.path()));
        // A folder the test took its own rights from is removed as well.
        fs::create_directories(inner.file("locked/deeper"));
        ASSERT_TRUE(vdx_test::write_file(inner.file("locked/deeper/f"), "x"));
        // Mode 0 takes away reading, writing and entering, so the folder's contents cannot be
        // listed or removed under normal rights until that changes.
        ASSERT_EQ(chmod(inner.file("locked").c_str(), 0), 0);
    }
    // This check runs after the inner scope has closed, so the inner TempDir and the TMPDIR
    // override are both gone; the outer folder still exists here.
    EXPECT_FALSE(fs::exists(inner_path));
}

// The folder's path is absolute whatever TMPDIR says, so that programs run
// in another folder and a change of directory still find it.
TEST(TempDir, RelativeOrEmptyTmpdirGivesAnAbsoluteFolder) {
    vdx_test::TempDir outer("support_base");
    const fs::path here = fs::current_path();
    // With the outer folder as the working directory, the relative TMPDIR "rel" names outer/rel,
    // the folder made just below.
    fs::current_path(outer.path());
    struct Row {
        const char *tmpdir;
        fs::path parent;
    };
    // A relative TMPDIR is expected to resolve against the working directory at creation time, and
    // an empty one to fall back to /tmp.
    const Row rows[] = {
        {"rel", fs::path(outer.path()) / "rel"},
        {"", fs::path("/tmp")},
    };
    fs::create_directory("rel");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tmpdir);
        std::string made;
        {
            vdx_test::ScopedEnv tmpdir("TMPDIR", row.tmpdir);
            vdx_test::TempDir dir("support_rel");
            made = dir.path();
            EXPECT_TRUE(fs::path(made).is_absolute());
            EXPECT_EQ(fs::path(made).parent_path(), row.parent);
            // The test moves back to the first directory before the TempDir dies, so removing it
            // must work from its stored absolute path.
            fs::current_path(here);
        }
        EXPECT_FALSE(fs::exists(made));
        // Outer becomes the working directory again, so the next row resolves "rel" against it
        // once more.
        fs::current_path(outer.path());
    }
    fs::current_path(here);
}

TEST(ScopedEnv, RestoresTheOldValueOrItsAbsence) {
    const char *name = "VDX_SUPPORT_TEST_VARIABLE";
    // The variable starts absent, so the last check proves that its absence is restored, not an
    // empty value.
    unsetenv(name);
    {
        vdx_test::ScopedEnv set(name, "first");
        EXPECT_STREQ(std::getenv(name), "first");
        {
            // A null value unsets the variable for this scope; "first" returns when the scope
            // closes.
            vdx_test::ScopedEnv unset(name, nullptr);
            EXPECT_EQ(std::getenv(name), nullptr);
        }
        EXPECT_STREQ(std::getenv(name), "first");
        // set() changes the value inside the scope, but the outer ScopedEnv still restores what
        // came before it, the absence checked at the end.
        set.set("second");
        EXPECT_STREQ(std::getenv(name), "second");
    }
    EXPECT_EQ(std::getenv(name), nullptr);
}

TEST(RunProgram, CapturesBothStreamsAndTheEnding) {
    vdx_test::TempDir dir("support_run");
    vdx_test::RunOptions options;
    // Only ONLY is given, so the shell has no HOME and ${HOME-unset} expands to the word unset.
    options.env = std::vector<std::string>{"ONLY=this"};
    options.cwd = dir.path();
    options.input = "piped\n";
    const vdx_test::Outcome o = vdx_test::run_program(
        "/bin/sh",
        {"sh", "-c",
         "read line; echo \"$line $ONLY ${HOME-unset} $(pwd -P)\"; echo err >&2; exit 7"},
        options);
    ASSERT_TRUE(o.started) << o.err;
    // pwd -P prints the path with links resolved, so the expected text uses fs::canonical rather
    // than the folder's path as made.
    EXPECT_EQ(o.out, "piped this unset " + fs::canonical(dir.path()).string() + "\n");
    EXPECT_EQ(o.err, "err\n");
    EXPECT_EQ(o.exit_status, 7);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status(), 7);
}

TEST(RunProgram, ReportsWhatKeepsItFromAnEndingOfItsOwn) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        bool started, timed_out;
        int status;
    } cases[] = {
        {"no such program", {"/nonexistent/program"}, false, false, -1},
        {"killed by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, true, false, 128 + SIGTERM},
        {"over its time", {"/bin/sh", "-c", "exec sleep 30"}, true, true, 128 + SIGKILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vdx_test::RunOptions options;
        options.timeout = 300ms;
        // argv[0] also serves as the path; for the missing program nothing starts and status() is
        // expected to read -1.
        const vdx_test::Outcome o = vdx_test::run_program(c.argv[0], c.argv, options);
        EXPECT_EQ(o.started, c.started) << o.err;
        EXPECT_EQ(o.timed_out, c.timed_out);
        EXPECT_EQ(o.status(), c.status);
        EXPECT_LT(o.elapsed, 10s);
    }
}

// A program that leaves a process behind with its standard output still
// open (as vdxmon does with the services it starts) must not hold the run.
TEST(RunProgram, EndsWithTheProgramNotWithWhatItLeftBehind) {
    const auto t0 = std::chrono::steady_clock::now();
    const vdx_test::Outcome o =
        vdx_test::run_program("/bin/sh", {"sh", "-c", "sleep 5 & echo $!; echo done"});
    // This stays under 4 s while the sleep lasts 5 s, so the run ended with sh and not when the
    // sleep's copy of the output closed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    ASSERT_TRUE(o.started) << o.err;
    EXPECT_EQ(o.exit_status, 0);
    const std::string pid = o.out.substr(0, o.out.find('\n'));
    EXPECT_EQ(o.out, pid + "\ndone\n");
    // The leftover sleep is killed by the printed pid, and only when one was printed, since
    // std::stoi throws on an empty string.
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
}

TEST(Eventually, HoldsOnceTheConditionDoesAndGivesUpAtTheDeadline) {
    int calls = 0;
    // The condition holds on its third call; calls equal to 3 shows the polling stops as soon as
    // it does.
    EXPECT_TRUE(vdx_test::eventually([&] { return ++calls == 3; }, 5s, 1ms));
    EXPECT_EQ(calls, 3);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(vdx_test::eventually([] { return false; }, 50ms, 5ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST(CanaryBuffer, SeesWritesPastTheCapacityAndWhereNoneWasDue) {
    // The test checks untouched_from(n) against bytes from n on, guard bytes included: the write
    // at 3 fails it from 3 but not from 4, and the write at 8 fails it from 4 as well.
    CanaryBuffer b(8, 'U');
    EXPECT_TRUE(b.intact());
    EXPECT_TRUE(b.untouched_from(0));
    b.data()[3] = 'x';
    EXPECT_FALSE(b.untouched_from(3));
    EXPECT_TRUE(b.untouched_from(4));
    b.data()[8] = 'x'; // the first guard byte
    EXPECT_FALSE(b.intact());
    EXPECT_FALSE(b.untouched_from(4));
}

} // namespace
