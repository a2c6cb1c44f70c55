// vdxsc_test.cpp - vdxsc against a small database made through the service
// calls: its output is compared byte for byte, its exit status too.
#include "scm_internal.h"
#include "scm_services.h"
#include "vdx_test.h"
#include "winsvc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace scm;

using vdx_test::Outcome;

// Each test gets a fresh temporary directory whose db subdirectory is named to the service manager
// through SCM_DATABASE_DIR. The service calls and the vdxsc child process both inherit that
// variable, so they share one small database.
class Vdxsc : public ::testing::Test {
  protected:
    void SetUp() override {
        // The manager is opened here, after the member initialisers have already set
        // SCM_DATABASE_DIR, so it works on this test's database.
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr);
        // The script written here is the binary Gamma is started with in the first test, and Gamma
        // is the one service expected to reach RUNNING.
        runner_ = root_ + "/run.sh";
        ASSERT_TRUE(scm_test::write_runner(runner_));
    }

    void TearDown() override {
        // Services a test left running are stopped before their handles close, so no child process
        // outlives the test. The manager handle is closed last.
        for (SC_HANDLE h : running_) {
            SERVICE_STATUS st{};
            ControlService(h, SERVICE_CONTROL_STOP, &st);
            CloseServiceHandle(h);
        }
        CloseServiceHandle(manager_);
    }

    // Creates an own-process, normal-error-control service. A null account is passed on as null,
    // and the qc output expects such a service to show LocalSystem as its start name.
    SC_HANDLE create(const char *name, const char *display, DWORD start_type,
                     const std::string &binary, const char *account = nullptr) {
        return CreateServiceA(manager_, name, display, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, start_type, SERVICE_ERROR_NORMAL,
                              binary.c_str(), nullptr, nullptr, nullptr, account, nullptr);
    }

    // args is taken by value, so inserting "vdxsc" as argv[0] leaves the caller's case table
    // untouched.
    Outcome vdxsc(std::vector<std::string> args) {
        args.insert(args.begin(), "vdxsc");
        return vdx_test::run_program(VDXSC_PATH, args);
    }

    // Declaration order matters here. dir_ must exist before root_ and db_ are built from its
    // path, and db_env_ must set the variable before SetUp opens the manager.
    vdx_test::TempDir dir_{"vdxsc_test"};
    std::string root_ = dir_.path(), db_ = root_ + "/db", runner_;
    vdx_test::ScopedEnv db_env_{"SCM_DATABASE_DIR", db_};
    SC_HANDLE manager_ = nullptr;
    // Handles of started services, kept open so TearDown can stop them.
    std::vector<SC_HANDLE> running_;
};

TEST_F(Vdxsc, QueryAndConfigOfASmallDatabase) {
    // Alpha never ran; Brief ended before reporting in; Gamma runs and is
    // marked for deletion; Gone was deleted and is not shown.
    SC_HANDLE h = create("Alpha", "Alpha Shown", SERVICE_DEMAND_START, "/bin/true DIR1");
    ASSERT_NE(h, nullptr);
    CloseServiceHandle(h);
    h = create("brief", nullptr, SERVICE_DEMAND_START, "/bin/true");
    ASSERT_NE(h, nullptr);
    // /bin/true exits without reporting in, so the start fails. Query later shows brief STOPPED
    // with exit code 1053 (0x41d).
    EXPECT_FALSE(StartServiceA(h, 0, nullptr));
    CloseServiceHandle(h);
    h = create("Gamma", nullptr, SERVICE_DEMAND_START, runner_);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(StartServiceA(h, 0, nullptr)) << GetLastError();
    // Deleting a running service only marks it. Gamma stays listed with MARKED_FOR_DELETE TRUE,
    // and its handle goes to running_ for TearDown.
    ASSERT_TRUE(DeleteService(h));
    running_.push_back(h);
    h = create("Gone", nullptr, SERVICE_DISABLED, "/bin/true");
    ASSERT_NE(h, nullptr);
    // Gone never ran, so deleting it removes it outright, and both query and qc on it report no
    // such service.
    ASSERT_TRUE(DeleteService(h));
    CloseServiceHandle(h);
    // The quoted path with a space and the trailing argument are shown verbatim by qc, and svcuser
    // becomes SERVICE_START_NAME.
    h = create("Off", nullptr, SERVICE_DISABLED, "\"/opt/a b/x\" y", "svcuser");
    ASSERT_NE(h, nullptr);
    CloseServiceHandle(h);

    Record gamma;
    DWORD err = 0;
    // The pid is read from Gamma's record file because the expected query text must contain it.
    // The file name is the lower-case gamma.svc, although the service was created as Gamma.
    ASSERT_EQ(load_record(db_, "gamma.svc", &gamma, &err), LoadResult::ok);
    const std::string gamma_pid = std::to_string(gamma.process.pid);
    // Shared by the full listing and by the lookup of BRIEF, which shows that names are matched
    // without regard to case.
    const std::string brief = "SERVICE_NAME: brief\n"
                              "        DISPLAY_NAME       : brief\n"
                              "        TYPE               : 10  WIN32_OWN_PROCESS\n"
                              "        STATE              : 1  STOPPED\n"
                              "        WIN32_EXIT_CODE    : 1053  (0x41d)\n"
                              "        PID                : 0\n"
                              "        MARKED_FOR_DELETE  : FALSE\n";

    // The cases show several rules. The listing is ordered ignoring case (Alpha, brief, Gamma,
    // Off). An unknown name gives 0x424 and status 1. A name with a slash, a backslash, no
    // characters or 300 characters gives 0x7b. A missing name or an unknown command prints the
    // usage.
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"query"},
         "SERVICE_NAME: Alpha\n"
         "        DISPLAY_NAME       : Alpha Shown\n"
         "        TYPE               : 10  WIN32_OWN_PROCESS\n"
         "        STATE              : 1  STOPPED\n"
         "        WIN32_EXIT_CODE    : 0  (0x0)\n"
         "        PID                : 0\n"
         "        MARKED_FOR_DELETE  : FALSE\n"
         "\n" +
             brief +
             "\n"
             "SERVICE_NAME: Gamma\n"
             "        DISPLAY_NAME       : Gamma\n"
             "        TYPE               : 10  WIN32_OWN_PROCESS\n"
             "        STATE              : 4  RUNNING\n"
             "        WIN32_EXIT_CODE    : 0  (0x0)\n"
             "        PID                : " +
             gamma_pid +
             "\n"
             "        MARKED_FOR_DELETE  : TRUE\n"
             "\n"
             "SERVICE_NAME: Off\n"
             "        DISPLAY_NAME       : Off\n"
             "        TYPE               : 10  WIN32_OWN_PROCESS\n"
             "        STATE              : 1  STOPPED\n"
             "        WIN32_EXIT_CODE    : 0  (0x0)\n"
             "        PID                : 0\n"
             "        MARKED_FOR_DELETE  : FALSE\n",
         "",
         0},
        {{"query", "BRIEF"}, brief, "", 0},
        {{"qc", "alpha"},
         "SERVICE_NAME: Alpha\n"
         "        TYPE               : 10  WIN32_OWN_PROCESS\n"
         "        START_TYPE         : 3   DEMAND_START\n"
         "        ERROR_CONTROL      : 1   NORMAL\n"
         "        BINARY_PATH_NAME   : /bin/true DIR1\n"
         "        DISPLAY_NAME       : Alpha Shown\n"
         "        SERVICE_START_NAME : LocalSystem\n",
         "",
         0},
        {{"qc", "Off"},
         "SERVICE_NAME: Off\n"
         "        TYPE               : 10  WIN32_OWN_PROCESS\n"
         "        START_TYPE         : 4   DISABLED\n"
         "        ERROR_CONTROL      : 1   NORMAL\n"
         "        BINARY_PATH_NAME   : \"/opt/a b/x\" y\n"
         "        DISPLAY_NAME       : Off\n"
         "        SERVICE_START_NAME : svcuser\n",
         "",
         0},
        {{"query", "Gone"}, "", "vdxsc: no service named Gone (0x424)\n", 1},
        {{"qc", "Nobody"}, "", "vdxsc: no service named Nobody (0x424)\n", 1},
        {{"qc", "a/b"}, "", "vdxsc: invalid service name a/b (0x7b)\n", 1},
        {{"query", "a\\b"}, "", "vdxsc: invalid service name a\\b (0x7b)\n", 1},
        {{"qc", ""}, "", "vdxsc: invalid service name  (0x7b)\n", 1},
        {{"query", std::string(300, 'n')},
         "",
         "vdxsc: invalid service name " + std::string(300, 'n') + " (0x7b)\n",
         1},
        {{"qc"}, "", "usage: vdxsc query [NAME]\n       vdxsc qc NAME\n", 1},
        {{"status"}, "", "usage: vdxsc query [NAME]\n       vdxsc qc NAME\n", 1},
    };
    // Taken before any vdxsc run, so the final comparison shows that none of the queries touched
    // Gamma's record.
    const std::string before = vdx_test::read_file(db_ + "/gamma.svc");
    for (const Case &c : cases) {
        // The trace label is the command and its first argument, for example "query BRIEF", or
        // just the command when there is no argument.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
        Outcome r = vdxsc(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status(), c.status);
    }
    // Reading wrote nothing.
    EXPECT_EQ(vdx_test::read_file(db_ + "/gamma.svc"), before);
}

TEST_F(Vdxsc, EmptyAndUnusableDatabases) {
    // What a writer killed mid-write left is not the reader's to remove.
    const std::string left = db_ + "/.tmp-x.svc-1-1";
    // The file name follows the pattern of a writer's temporary file. The query must skip it
    // (empty output, status 0) and leave it in place.
    vdx_test::write_file(left, "partial");
    Outcome r = vdxsc({"query"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(access(left.c_str(), F_OK), 0) << "the reader removed " << left;
    // A world-writable database directory is refused with access denied (0x5) rather than read.
    chmod(db_.c_str(), 0777);
    r = vdxsc({"query"});
    EXPECT_EQ(r.status(), 1);
    EXPECT_NE(r.err.find("vdxsc: cannot open the service database " + db_ + ": (0x5)"),
              std::string::npos)
        << r.err;
    // Back to owner-only, the mode under which the first query succeeded.
    chmod(db_.c_str(), 0700);
}

// Names, display names and paths are shown so that they can neither forge
// lines of the listing nor reach the terminal as control sequences.
TEST_F(Vdxsc, ControlCharactersAreShownEscaped) {
    // If printed raw, this name would start a second line that reads like a STATE field. The
    // expected output shows it with the newline written as \n.
    const std::string name = "evil\n        STATE              : 4  RUNNING";
    SC_HANDLE h = create(name.c_str(), "shown \x1b[2J\x9b\xc2\x9b caf\xc3\xa9 \xe2\x82\xac",
                         SERVICE_DEMAND_START, "/bin/true \t\r\x7f\xff\xc3");
    ASSERT_NE(h, nullptr) << GetLastError();
    CloseServiceHandle(h);
    const std::string shown_name = "evil\\n        STATE              : 4  RUNNING";
    Outcome r = vdxsc({"qc", name});
    EXPECT_EQ(r.status(), 0) << r.err;
    // Tab and carriage return appear as \t and \r, and other escaped bytes as \x with two
    // upper-case hex digits. The two multi-byte sequences after "caf" and before the line end come
    // through unchanged.
    EXPECT_EQ(r.out, "SERVICE_NAME: " + shown_name +
                         "\n"
                         "        TYPE               : 10  WIN32_OWN_PROCESS\n"
                         "        START_TYPE         : 3   DEMAND_START\n"
                         "        ERROR_CONTROL      : 1   NORMAL\n"
                         "        BINARY_PATH_NAME   : /bin/true \\t\\r\\x7F\\xFF\\xC3\n"
                         "        DISPLAY_NAME       : shown \\x1B[2J\\x9B\\xC2\\x9B "
                         "caf\xc3\xa9 \xe2\x82\xac\n"
                         "        SERVICE_START_NAME : LocalSystem\n");
    r = vdxsc({"query"});
    EXPECT_EQ(r.status(), 0) << r.err;
    EXPECT_NE(r.out.find("SERVICE_NAME: " + shown_name + "\n"), std::string::npos) << r.out;
    // The full listing must not carry the raw escape byte anywhere.
    EXPECT_EQ(r.out.find("\x1b"), std::string::npos) << r.out;
    r = vdxsc({"query", "no\x1bthere"});
    // The name in a not-found message is escaped the same way.
    EXPECT_EQ(r.err, "vdxsc: no service named no\\x1Bthere (0x424)\n");
}

} // namespace
