// robust_io_test.cpp - full disks, failing renames and failing opens under
// the component log files and the service database: each operation reports
// its failure, the log falls back or loses just the one message, and the
// database keeps its last good state whichever write fails.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kvduf.h"
#include "kvduf_capture.h"
#include "kvdum.h"
#include "rt_fault.h"
#include "scm_internal.h"
#include "scm_services.h"
#include "winsvc.h"

namespace {

using kvduf_test::Capture;
using vdx_test::read_file;
using vdx_test::TempDir;

// ---- Component log files ------------------------------------------------

class RobustLog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(kvduinit(&ctx), KVDU_OK); }
    void SetUp() override {
        std::filesystem::create_directories(home.path() + "/ldap/log");
        forget_log();
        ctx->server_kind = 5; // the monitor's own log, vdxmon.log
    }
    void TearDown() override {
        rt_fault_disarm_all();
        forget_log();
        ctx->server_kind = 0;
    }
    static void forget_log() { kvduf_test::forget_log(ctx); }
    std::string log_path() const { return home.path() + "/ldap/log/vdxmon.log"; }

    static kvductx *ctx;
    TempDir home;
    vdx_test::ScopedEnv home_env{"ZORVAN_HOME", home.path()};
};
kvductx *RobustLog::ctx = nullptr;

TEST_F(RobustLog, FullDiskLosesOnlyTheMessagesWrittenMeanwhile) {
    EXPECT_EQ(kvdufdDebug(ctx, "before\n"), KVDU_OK);
    rt_fault_arm(RT_FAULT_WRITE, 1, 1);
    // The trace writer does not examine its writes: the call itself goes on.
    kvdufdDebug(ctx, "lost while full\n");
    kvdufpFLog(0xffff, "lost too %s\n", RT_FMT_TEXT, "x", RT_FMT_END);
    rt_fault_disarm_all();
    EXPECT_EQ(kvdufdDebug(ctx, "after\n"), KVDU_OK);

    const std::string text = read_file(log_path());
    const std::regex layout("before\n"
                            "\\d{4}/\\d\\d/\\d\\d:\\d\\d:\\d\\d:\\d\\dafter\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST_F(RobustLog, LogFileThatCannotBeOpenedFallsBackToStandardError) {
    rt_fault_arm(RT_FAULT_OPEN, 1, 1);
    Capture err(2);
    EXPECT_EQ(kvdufdDebug(ctx, "first\n"), KVDU_OK);
    rt_fault_disarm_all();
    // The choice is made once: later messages follow it, without stamps.
    EXPECT_EQ(kvdufpFLog(0xffff, "second %s\n", RT_FMT_TEXT, "x", RT_FMT_END), 0);
    EXPECT_EQ(err.finish(), "first\nsecond x\n");
    EXPECT_EQ(ctx->log_file, rt_file_std(ctx->file_ctx, 2));
    EXPECT_EQ(ctx->log_stamp, nullptr);
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST_F(RobustLog, LogFileWithoutMemoryForItsStampFallsBackToStandardError) {
    size_t live = rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);
    rt_fault_arm(RT_FAULT_ALLOC, 1, 1);
    kvdufgGetLogfile(ctx);
    rt_fault_disarm_all();
    EXPECT_EQ(ctx->log_file, rt_file_std(ctx->file_ctx, 2));
    EXPECT_EQ(ctx->log_name, nullptr);
    EXPECT_EQ(ctx->log_stamp, nullptr);
    EXPECT_EQ(rt_mem_live_count(ctx->mem_ctx, ctx->top_heap), live);
    Capture err(2);
    EXPECT_EQ(kvdufdDebug(ctx, "to the console\n"), KVDU_OK);
    EXPECT_EQ(err.finish(), "to the console\n");
}

TEST_F(RobustLog, FormattedPrintReportsAFullDisk) {
    const std::string path = home.path() + "/out.txt";
    // Short text and text long enough to take the heap path.
    for (size_t length : {10u, 9000u}) {
        SCOPED_TRACE(length);
        kvdufile *f = nullptr;
        ASSERT_EQ(kvdufoOpen(ctx, path.c_str(), KVDUF_WRITE, &f), KVDU_OK);
        size_t live = rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);
        const std::string text(length, 'y');
        rt_fault_arm(RT_FAULT_WRITE, 1, 1);
        EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, text.c_str(), RT_FMT_END), KVDU_EFILE);
        EXPECT_EQ(kvdufwWrite(ctx, f, text.data(), static_cast<int32_t>(text.size()), 0),
                  KVDU_EFILE);
        rt_fault_disarm_all();
        EXPECT_EQ(rt_mem_live_count(ctx->mem_ctx, ctx->top_heap), live);
        EXPECT_EQ(kvdufpFprintf(ctx, f, "%s", RT_FMT_TEXT, "ok", RT_FMT_END), KVDU_OK);
        kvdufcClose(ctx, f);
        EXPECT_EQ(read_file(path), "ok");
    }
}

// ---- Service database ---------------------------------------------------

// Every file of the database folder with its content.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file())
            // The lock file holds only the stamp of the folder, which a
            // temporary file made and removed moves on as any change does.
            files[e.path().filename()] =
                e.path().filename() == "scm.lock" ? "" : read_file(e.path());
    return files;
}

std::string describe(const std::map<std::string, std::string> &files) {
    std::string out;
    for (const auto &[name, text] : files)
        out += "--- " + name + "\n" + text;
    return out;
}

struct Step {
    const char *name;
    std::function<bool()> run;
    // What the database must hold once the step has reported success.
    std::function<bool()> holds;
};

// The stored record of a service, read straight from its file.
scm::LoadResult stored(const std::string &db, const char *name, scm::Record *rec) {
    DWORD err = 0;
    return scm::load_record(db, scm::record_file_name(name), rec, &err);
}

class RobustDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        // A service that reports in to the manager and runs until stopped.
        runner_ = root_ + "/run.sh";
        ASSERT_TRUE(scm_test::write_runner(runner_));
    }
    void TearDown() override { rt_fault_disarm_all(); }
    TempDir dir_{"robust_db"};
    std::string root_ = dir_.path(), runner_;
    // Each round names its own database.
    vdx_test::ScopedEnv db_env_{"SCM_DATABASE_DIR", nullptr};
};

// The whole life of two services, with the Nth database write (or rename,
// or fsync) failing, for every N that the life reaches. The step that meets
// the failure reports it, and the folder is as the step found it: nothing
// half-written, no temporary file, no record changed.
TEST_F(RobustDatabase, EveryFailingWriteKeepsTheLastGoodState) {
    // A failing fsync of the folder comes after the rename: the change is
    // taken back all the same, so that the step's failure is the truth.
    struct Kind {
        rt_fault_kind kind;
        const char *name;
    } kinds[] = {{RT_FAULT_WRITE, "write"}, {RT_FAULT_RENAME, "rename"}, {RT_FAULT_FSYNC, "fsync"}};
    for (const Kind &k : kinds) {
        bool finished = false, any_failed = false;
        for (long n = 1; n <= 40 && !finished; ++n) {
            SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(n));
            const std::string db = root_ + "/" + k.name + std::to_string(n);
            db_env_.set(db);
            SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            ASSERT_NE(manager, nullptr);
            SC_HANDLE alpha = nullptr, beta = nullptr;
            auto create = [&](const char *name, const char *path, SC_HANDLE *out) {
                *out = CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                      SERVICE_ERROR_NORMAL, path, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
                return *out != nullptr;
            };
            SERVICE_STATUS st{};
            scm::Record rec;
            auto state_is = [&](const char *name, std::initializer_list<scm::RunState> states) {
                if (stored(db, name, &rec) != scm::LoadResult::ok) return false;
                for (scm::RunState s : states)
                    if (rec.state == s) return true;
                return false;
            };
            // A stop whose final bookkeeping failed stays pending until the
            // next call settles it; a deletion of a pending service waits.
            const Step steps[] = {
                {"create alpha", [&] { return create("Alpha", runner_.c_str(), &alpha); },
                 [&] { return state_is("Alpha", {scm::RunState::stopped}); }},
                {"create beta", [&] { return create("Beta", "/bin/true", &beta); },
                 [&] { return state_is("Beta", {scm::RunState::stopped}); }},
                {"start alpha", [&] { return StartServiceA(alpha, 0, nullptr) != 0; },
                 [&] { return state_is("Alpha", {scm::RunState::running}); }},
                {"delete beta", [&] { return DeleteService(beta) != 0; },
                 [&] { return stored(db, "Beta", &rec) == scm::LoadResult::missing; }},
                {"stop alpha",
                 [&] { return ControlService(alpha, SERVICE_CONTROL_STOP, &st) != 0; },
                 [&] {
                     return state_is("Alpha",
                                     {scm::RunState::stop_pending, scm::RunState::stopped});
                 }},
                {"delete alpha", [&] { return DeleteService(alpha) != 0; },
                 [&] {
                     return stored(db, "Alpha", &rec) == scm::LoadResult::missing ||
                            (state_is("Alpha", {scm::RunState::stop_pending}) &&
                             rec.marked_for_delete);
                 }},
            };
            rt_fault_arm(k.kind, n, 0);
            bool failed = false;
            for (const Step &s : steps) {
                auto before = snapshot(db);
                SetLastError(0);
                if (s.run()) {
                    // Reported done: the change is there.
                    EXPECT_TRUE(s.holds()) << s.name << "\n" << describe(snapshot(db));
                    continue;
                }
                SCOPED_TRACE(s.name);
                failed = true;
                EXPECT_NE(GetLastError(), 0u);
                auto after = snapshot(db);
                EXPECT_EQ(describe(after), describe(before));
                for (const auto &[name, text] : after) {
                    EXPECT_FALSE(name.starts_with(".tmp-")) << name;
                    if (name.ends_with(".svc")) {
                        scm::Record rec;
                        EXPECT_TRUE(scm::parse_record(text, &rec)) << name;
                    }
                }
                break;
            }
            long calls = rt_fault_calls(k.kind);
            rt_fault_disarm_all();
            // A run that never reached the failure is the last one.
            if (!failed && calls < n) finished = true;
            any_failed = any_failed || failed;
            scm_test::stop_all(db);
            for (SC_HANDLE h : {alpha, beta})
                if (h) CloseServiceHandle(h);
            CloseServiceHandle(manager);
        }
        EXPECT_TRUE(finished) << k.name;
        EXPECT_TRUE(any_failed) << k.name << " never failed a step";
    }
}

} // namespace
