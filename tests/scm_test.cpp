// scm_test.cpp - the service control manager calls against a temporary
// database, with real service processes and the vdxservice stand-in.
#include "rt_fault.h"
#include "scm_internal.h"
#include "scm_services.h"
#include "scm_user.h"
#include "vdx_test.h"
#include "winsvc.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace scm;

using vdx_test::read_file;
using vdx_test::write_file;

// Splits text at each '\n' with getline. A final newline adds no empty last element, a last line
// without one is still kept, and empty text gives no lines: "a\nb\n" and "a\nb" both give {"a",
// "b"}.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Names every entry except "." and "..", in readdir order, which is not sorted. The tests compare
// whole vectors only where at most one entry is expected. A folder that cannot be opened, a
// missing one included, gives an empty list, so an emptiness check also passes where the folder
// was never made.
std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.emplace_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Service processes are other programs: their progress can only be polled.
using vdx_test::eventually;

// The pids listed in a file under the test folder that still run.
std::vector<long> live_listed(const std::string &path) {
    // Each line of the file is taken as a pid. It counts as live while its /proc stat text has a
    // state other than 'Z', so an ended child that nobody has reaped yet counts as gone.
    std::vector<long> out;
    for (const std::string &line : lines_of(read_file(path))) {
        std::string stat = read_file("/proc/" + line + "/stat");
        // The command name in stat is in parentheses and may itself hold ')', so the last ')' is
        // searched and the state letter is two bytes past it. For "1234 (sleep) S 1 ..." the ')'
        // is at index 11 and index 13 holds 'S'. Text with no ')' is skipped.
        size_t paren = stat.rfind(')');
        if (paren != std::string::npos && stat[paren + 2] != 'Z') out.push_back(std::stol(line));
    }
    return out;
}

// Returns 0 when the query itself fails, so it can sit inside eventually() predicates and
// EXPECT_EQs without a separate check of the call.
DWORD state_of(SC_HANDLE h) {
    SERVICE_STATUS st{};
    return QueryServiceStatus(h, &st) ? st.dwCurrentState : 0;
}

class ScmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = make_home(root_ + "/home");
        // The member initializers have already set SCM_DATABASE_DIR and the timeouts when SetUp
        // runs, so this handle works on this test's db folder. A failed ASSERT here returns from
        // SetUp and gtest skips the body, but TearDown still runs, which is why it checks manager_
        // for null.
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
        // A service that notes its pid, reports in and runs until stopped,
        // even when no one is left to hear its reports.
        run_ = script("run.sh", "trap '' PIPE\necho $$ >> " + root_ +
                                    "/pids\necho START_PENDING >&3\necho RUNNING >&3\n"
                                    "exec sleep 30\n");
    }

    // A shell script as a service image.
    std::string script(const std::string &name, const std::string &body) {
        const std::string path = root_ + "/" + name;
        // The body gets a shebang line and mode 0755 so the controller can execute the file
        // directly; tests that pass the same name get the same path.
        write_file(path, "#!/bin/sh\n" + body, 0755);
        return path;
    }

    // The pids run.sh wrote that still belong to a live process.
    std::vector<long> live_pids() { return live_listed(root_ + "/pids"); }

    void TearDown() override {
        // Faults are disarmed before stop_all, so a fault a test left armed cannot make the
        // cleanup's own database calls fail.
        rt_fault_disarm_all();
        // Leave no service process behind, whatever the test did.
        scm_test::stop_all(db_);
        // manager_ stays null when OpenSCManagerA failed in SetUp.
        if (manager_ != nullptr) CloseServiceHandle(manager_);
    }

    // A home with bin/vdxservice.exe, as the controller's services expect.
    static std::string make_home(const std::string &home) {
        mkdir(home.c_str(), 0755);
        mkdir((home + "/bin").c_str(), 0755);
        mkdir((home + "/ldap").c_str(), 0755);
        mkdir((home + "/ldap/log").c_str(), 0755);
        write_file(home + "/bin/vdxservice.exe", read_file(VDXSERVICE_PATH), 0755);
        return home;
    }

    SC_HANDLE create(const char *name, const std::string &binary, const char *display = nullptr) {
        // Every service made here is own-process, demand-start and normal-error. The display name
        // defaults to the service name, and group, tag, dependencies, account and password are all
        // null. On failure it returns null and leaves the reason in GetLastError, which the tests
        // read right after.
        return CreateServiceA(manager_, name, display ? display : name, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    std::string guardian_path(const std::string &home, const char *instance) {
        // Joins with backslashes, as a Windows home would. The split of the binary path turns the
        // image's backslashes into slashes, so home "/t/home" with "DIR1" gives
        // "/t/home\bin\vdxservice.exe DIR1". That runs "/t/home/bin/vdxservice.exe" with the
        // single argument "DIR1".
        return home + "\\bin\\vdxservice.exe " + instance;
    }

    vdx_test::TempDir dir_{"scm_test"};
    std::string root_ = dir_.path(), db_ = root_ + "/db", home_, run_;
    // Whatever a test sets these to, they are back as they were after it.
    vdx_test::ScopedEnv db_env_{"SCM_DATABASE_DIR", db_};
    // Ten seconds bound a start's wait for the service to report in.
    // StartWaitsForTheServiceToReportIn lowers this to 400 ms so its timeout cases end quickly.
    vdx_test::ScopedEnv start_env_{"SCM_START_TIMEOUT_MS", "10000"};
    // StopThatIsNotObeyedEscalates sets this to 300 ms, so a main process that ignores SIGTERM is
    // killed soon.
    vdx_test::ScopedEnv stop_env_{"SCM_STOP_TIMEOUT_MS", nullptr};
    SC_HANDLE manager_ = nullptr;
};

// Names match without regard to letter case and share one namespace with display names. Only the
// name, never the display name, opens a service, and a name must not contain '/' or '\\'. Alpha is
// made before the table, so every row meets it.
TEST_F(ScmTest, CreateAndOpenFollowNameRules) {
    SC_HANDLE svc = create("Alpha", "/bin/true", "Alpha Display");
    ASSERT_NE(svc, nullptr) << GetLastError();
    CloseServiceHandle(svc);
    // 256 characters are accepted and 257 refused, so the bound is exactly 256. The "open long
    // name" row opens the 256-'n' service with 256 'N', which relies on letter case being folded.
    const std::string long_name(256, 'n');
    const std::string too_long(257, 'n');
    struct Case {
        const char *what;
        bool create;
        std::string name;
        const char *display;
        DWORD error; // 0: succeeds
    } cases[] = {
        {"existing name in other case", true, "ALPHA", nullptr, ERROR_SERVICE_EXISTS},
        {"display name equals a name", true, "Beta", "alpha", ERROR_DUPLICATE_SERVICE_NAME},
        {"display name equals a display name", true, "Beta", "ALPHA display",
         ERROR_DUPLICATE_SERVICE_NAME},
        {"name equals a display name", true, "alpha DISPLAY", nullptr,
         ERROR_DUPLICATE_SERVICE_NAME},
        {"empty name", true, "", nullptr, ERROR_INVALID_NAME},
        {"257 characters", true, too_long, nullptr, ERROR_INVALID_NAME},
        {"slash", true, "a/b", nullptr, ERROR_INVALID_NAME},
        {"backslash", true, "a\\b", nullptr, ERROR_INVALID_NAME},
        {"parent folder", true, "../../x", nullptr, ERROR_INVALID_NAME},
        {"256 characters", true, long_name, nullptr, 0},
        {"blanks and odd characters", true, "My Service, v2%", nullptr, 0},
        {"open in other case", false, "aLPHA", nullptr, 0},
        {"open long name", false, std::string(256, 'N'), nullptr, 0},
        {"open missing", false, "Gamma", nullptr, ERROR_SERVICE_DOES_NOT_EXIST},
        {"open by display name", false, "Alpha Display", nullptr, ERROR_SERVICE_DOES_NOT_EXIST},
        {"open empty", false, "", nullptr, ERROR_INVALID_NAME},
        {"open backslash", false, "x\\y", nullptr, ERROR_INVALID_NAME},
        {"open 257 characters", false, too_long, nullptr, ERROR_INVALID_NAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The preset 0xdead catches a failure that sets no error: the stale value would then fail
        // the comparison with c.error instead of matching an earlier row's code.
        SetLastError(0xdead);
        // Rows with create true go through the fixture's create, the others through OpenServiceA.
        // Each successful row closes its handle at once, so nothing stays open into the next row.
        SC_HANDLE h = c.create ? create(c.name.c_str(), "/bin/true", c.display)
                               : OpenServiceA(manager_, c.name.c_str(), SERVICE_ALL_ACCESS);
        if (c.error == 0) {
            EXPECT_NE(h, nullptr) << GetLastError();
            CloseServiceHandle(h);
        } else {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Refused names never reached the file system: the lock, three services
    // and the claim of the one display name that is not its service's name.
    for (const std::string &f : list_dir(db_))
        EXPECT_TRUE(f == "scm.lock" || f.ends_with(".svc") || f == claim_file_name("Alpha Display"))
            << f;
    // Of the three services only Alpha got a display name that differs from its name; the other
    // two were created without one, so they need no claim.
    EXPECT_EQ(list_dir(db_).size(), 5u);
}

// A creation reads only the records its own names lead to: another
// service's record, even one that cannot be read, is none of its business.
TEST_F(ScmTest, CreationLeavesOtherRecordsUnread) {
    // First gets a display name and thereby a claim; Torn keeps its name as its display name.
    for (const char *name : {"First", "Torn"}) {
        SC_HANDLE svc = create(name, "/bin/true", name[0] == 'F' ? "First Display" : nullptr);
        ASSERT_NE(svc, nullptr);
        CloseServiceHandle(svc);
    }
    // Torn in place: the folder itself is as the last call left it, so its
    // claims are still trusted.
    write_file(db_ + "/" + record_file_name("Torn"), "vdx-scm-record 1\nname=Torn\n", 0600);
    // Stderr is captured so that a complaint about Torn's record, such as the "cannot be read" of
    // the scan in the next test, would show up in said. An empty said means Newcomer's creation
    // never read that record.
    testing::internal::CaptureStderr();
    SC_HANDLE svc = create("Newcomer", "/bin/true", "Newcomer Display");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(svc, nullptr) << GetLastError();
    CloseServiceHandle(svc);
    EXPECT_EQ(said, "");
    // The names of the services it meets still count.
    struct {
        const char *name, *display;
        DWORD error;
    } clashes[] = {{"first", nullptr, ERROR_SERVICE_EXISTS},
                   {"First Display", nullptr, ERROR_DUPLICATE_SERVICE_NAME},
                   {"Other", "first display", ERROR_DUPLICATE_SERVICE_NAME},
                   {"Other", "FIRST", ERROR_DUPLICATE_SERVICE_NAME},
                   {"Torn", nullptr, kErrorInvalidData}};
    // Creating Torn itself has to read Torn's own record, so it fails with kErrorInvalidData, as
    // in UnreadableRecordIsReportedNotDropped. The other rows meet First without regard to letter
    // case: "first" matches its name, "First Display" used as a name matches its display name, and
    // the Other rows offer First's display name or its name as their display name.
    for (const auto &c : clashes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create(c.name, "/bin/true", c.display), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// On a file system with coarse time stamps a change of the folder made in
// the same clock tick as a call's last change cannot be told from it; the
// hand changes below come after that tick.
void let_the_tick_pass(const std::string &dir) {
    // The folder's ctime is read once, after the caller's last change. ASSERT_EQ in this void
    // helper returns only from the helper, so a failed stat lets the calling test go on.
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Polls the coarse real-time clock every millisecond until it is strictly past that ctime.
    // With a ctime of 100.004 s and the clock still at 100.004 s the loop sleeps; once the clock
    // reads 100.008 s it returns.
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Display names stay unique whatever state their claims are in: missing
// (a database of an older version, or removed by hand), garbled, or naming
// a record that is not the display name's holder.
TEST_F(ScmTest, DisplayNamesStayUniqueWhateverTheClaims) {
    // The "older database" case empties this lock file as well as removing the claim.
    const std::string lock = db_ + "/scm.lock";
    // A well-formed claim text that points at Bystander's record. It is used to make a claim name
    // a live service other than its holder.
    const std::string naming_bystander = "vdx-scm-name 1\n" + record_file_name("Bystander") + "\n";
    struct Case {
        const char *what;
        std::function<void(const std::string &claim)> damage;
    } cases[] = {
        {"claims intact", [](const std::string &) {}},
        {"older database without claims",
         [&](const std::string &claim) {
             unlink(claim.c_str());
             write_file(lock, "");
         }},
        {"claim removed by hand", [](const std::string &claim) { unlink(claim.c_str()); }},
        {"claim garbled",
         [](const std::string &claim) { write_file(claim, "vdx-scm-name 1\n../x\n", 0600); }},
        {"claim rewritten to name another live service",
         [&](const std::string &claim) { write_file(claim, naming_bystander, 0600); }},
        {"claim rewritten to name a missing record",
         [](const std::string &claim) { write_file(claim, "vdx-scm-name 1\nghost.svc\n", 0600); }},
        {"claim replaced by one naming another live service",
         [&](const std::string &claim) {
             // Written beside the claim and renamed over it, so the claim path ends up at a new
             // file, while the row before rewrites the claim through write_file.
             write_file(claim + ".new", naming_bystander, 0600);
             rename((claim + ".new").c_str(), claim.c_str());
         }},
    };
    // Bystander is made once for all rows. Its display name differs from its name, so it has a
    // real record that the rewritten claims can point at.
    SC_HANDLE bystander = create("Bystander", "/bin/true", "Bystander Shown");
    ASSERT_NE(bystander, nullptr);
    CloseServiceHandle(bystander);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Names of its own for each case: a duplicate one case lets through
        // must not decide the next.
        const std::string tag = std::to_string(n++), shown = "Shown Name " + tag;
        const std::string owner_name = "Owner" + tag, taker_name = "Taker" + tag;
        std::string upper = shown, lower = shown;
        // Tries the case folding from both sides. For row 0, "SHOWN NAME 0" is offered as Taker0's
        // display name and "shown name 0" as a service name, and both must meet the owner's
        // display name "Shown Name 0".
        std::transform(shown.begin(), shown.end(), upper.begin(), ::toupper);
        std::transform(shown.begin(), shown.end(), lower.begin(), ::tolower);
        SC_HANDLE owner = create(owner_name.c_str(), "/bin/true", shown.c_str());
        ASSERT_NE(owner, nullptr) << GetLastError();
        // Waits for the tick, so the damage below changes the folder at a time that a later call
        // can tell apart from the owner's creation.
        let_the_tick_pass(db_);
        c.damage(db_ + "/" + claim_file_name(shown));
        // Calls that change nothing do not take the damage for their own.
        SC_HANDLE look = OpenServiceA(manager_, "Bystander", SERVICE_ALL_ACCESS);
        EXPECT_NE(look, nullptr);
        CloseServiceHandle(look);
        EXPECT_EQ(create(taker_name.c_str(), "/bin/true", upper.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
        EXPECT_EQ(create(lower.c_str(), "/bin/true"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
        // Once the owner is gone the display name is free again.
        ASSERT_TRUE(DeleteService(owner)) << GetLastError();
        CloseServiceHandle(owner);
        // Taker uses the upper-case form, so its success shows the display name is free after the
        // owner's delete, whatever damage its claim took.
        SC_HANDLE taker = create(taker_name.c_str(), "/bin/true", upper.c_str());
        EXPECT_NE(taker, nullptr) << GetLastError();
        EXPECT_TRUE(DeleteService(taker));
        CloseServiceHandle(taker);
    }
}

// A scan that could not read every record cannot know that every display
// name has its claim: the claims stay untrusted until one can, whatever the
// creations meanwhile change.
TEST_F(ScmTest, ScanThatSkipsARecordLeavesTheClaimsUntrusted) {
    const std::string lock = db_ + "/scm.lock";
    // Overwrites a record with text that does not parse, leaving its file in place.
    auto tear = [&](const char *name) {
        write_file(db_ + "/" + record_file_name(name), "garbage\n");
    };
    // EXPECT rather than ASSERT is used because an ASSERT in a lambda returns only from the
    // lambda. A failed creation is recorded with its name and error while the case goes on.
    auto creates = [&](const char *name, const char *display) {
        SC_HANDLE h = create(name, "/bin/true", display);
        EXPECT_NE(h, nullptr) << name << " " << GetLastError();
        CloseServiceHandle(h);
    };
    struct Case {
        const char *what;
        // Damage made while the holder's record is torn in place.
        std::function<void(const std::string &tag)> meanwhile;
    } cases[] = {
        {"older database without claims",
         [&](const std::string &tag) {
             // Holder's claim is removed and the lock emptied, as in a database without claims,
             // and then Holder's record is torn. Bystander's creation therefore scans and meets a
             // record it cannot read, and the scan's complaint must reach stderr.
             unlink((db_ + "/" + claim_file_name("Held Name " + tag)).c_str());
             write_file(lock, "");
             tear(("Holder" + tag).c_str());
             testing::internal::CaptureStderr();
             creates(("Bystander" + tag).c_str(), ("Bystander Shown " + tag).c_str());
             EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read"),
                       std::string::npos);
         }},
        {"claims trusted, a creation meets a torn record's claim",
         [&](const std::string &tag) {
             // Trigger takes a display name and thereby a claim, and then both Holder and Trigger
             // are torn. Scanner asks for Trigger's display name and is expected to succeed; Later
             // is one more creation after it. Stderr is captured only to keep their complaints out
             // of the log.
             creates(("Trigger" + tag).c_str(), ("Trigger Shown " + tag).c_str());
             tear(("Holder" + tag).c_str());
             tear(("Trigger" + tag).c_str());
             testing::internal::CaptureStderr();
             creates(("Scanner" + tag).c_str(), ("Trigger Shown " + tag).c_str());
             creates(("Later" + tag).c_str(), ("Later Shown " + tag).c_str());
             testing::internal::GetCapturedStderr();
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++), held = "Held Name " + tag;
        const std::string holder = "Holder" + tag, record = db_ + "/" + record_file_name(holder);
        creates(holder.c_str(), held.c_str());
        // Holder's record text is kept so that it can be written back unchanged after the case's
        // damage.
        const std::string text = read_file(record);
        c.meanwhile(tag);
        // Mended in place: its display name may have no claim.
        write_file(record, text);
        std::string upper = held, lower = held;
        std::transform(held.begin(), held.end(), upper.begin(), ::toupper);
        std::transform(held.begin(), held.end(), lower.begin(), ::tolower);
        // Captured only to keep complaints out of the log. Both creations must still be refused as
        // duplicates of "Held Name n", although Holder's claim may be missing or date from before
        // the tear.
        testing::internal::CaptureStderr();
        EXPECT_EQ(create(("Taker" + tag).c_str(), "/bin/true", upper.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
        EXPECT_EQ(create(lower.c_str(), "/bin/true"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
        testing::internal::GetCapturedStderr();
    }
}

// A claim goes with its record, whichever call removes the record.
TEST_F(ScmTest, ClaimGoesWithItsRecord) {
    // Claims are the entries ending in ".name"; the comparisons below with claim_file_name rely on
    // that function's names ending so.
    auto claims = [&] {
        std::vector<std::string> out;
        for (const std::string &f : list_dir(db_))
            if (f.ends_with(".name")) out.push_back(f);
        return out;
    };
    // Deleted when stopped.
    for (int i = 0; i < 3; ++i) {
        // The same service name is used three times, each time with a new display name. After each
        // delete no claim is left and the name is free for the next round.
        const std::string shown = "Shown " + std::to_string(i);
        SC_HANDLE svc = create("Passing", "/bin/true", shown.c_str());
        ASSERT_NE(svc, nullptr) << GetLastError();
        EXPECT_EQ(claims(), std::vector<std::string>{claim_file_name(shown)});
        ASSERT_TRUE(DeleteService(svc)) << GetLastError();
        CloseServiceHandle(svc);
        EXPECT_EQ(claims(), std::vector<std::string>{});
    }
    // Deleted while running: the record, and its claim, go with the stop.
    SC_HANDLE svc = create("Runner", run_, "Runner Shown");
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(DeleteService(svc));
    // Deleting a running service keeps its record, so the claim stays until the stop ends the
    // process.
    EXPECT_EQ(claims(), std::vector<std::string>{claim_file_name("Runner Shown")});
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    CloseServiceHandle(svc);
    EXPECT_EQ(claims(), std::vector<std::string>{});
    // Only the lock is left after the stop, so the record, the claim and the stop file all went
    // with it.
    EXPECT_EQ(list_dir(db_), std::vector<std::string>{"scm.lock"});
}

// A service deleted while it ran is gone once its process has ended: any
// call that finds it so removes its record, its claim and its stop record,
// and ends what the process left in its session.
TEST_F(ScmTest, DeletedServiceGoesWithTheCallThatFindsItEnded) {
    // Runs one second, then ends on its own, leaving a child behind.
    const std::string brief =
        script("brief.sh", "echo $$ >> " + root_ + "/brief\nsleep 30 &\necho $! >> " + root_ +
                               "/left\necho RUNNING >&3\nexec sleep 1\n");
    // Each case makes one call on a service that was deleted while running and whose process has
    // since ended. It returns whether the call answered as it would for a service that is gone.
    struct Case {
        const char *what;
        std::function<bool(SC_HANDLE svc, const char *name)> call; // what it reports
    } cases[] = {
        {"stop",
         [](SC_HANDLE svc, const char *) {
             SERVICE_STATUS st{};
             return ControlService(svc, SERVICE_CONTROL_STOP, &st) == 0 &&
                    GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
         }},
        {"delete",
         [](SC_HANDLE svc, const char *) {
             return DeleteService(svc) == 0 && GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
         }},
        {"start",
         [](SC_HANDLE svc, const char *) {
             return StartServiceA(svc, 0, nullptr) == 0 &&
                    GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
         }},
        {"query", [](SC_HANDLE svc, const char *) { return state_of(svc) == SERVICE_STOPPED; }},
        {"open",
         [&](SC_HANDLE, const char *name) {
             return OpenServiceA(manager_, name, SERVICE_ALL_ACCESS) == nullptr &&
                    GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
         }},
        {"create of its display name",
         [&](SC_HANDLE, const char *name) {
             // The display name is offered in another letter case, "BriefN SHOWN", so the creation
             // only succeeds if the cleanup freed the claim of "BriefN Shown". The newcomer is
             // deleted at once, so the next case starts with only the lock.
             SC_HANDLE h = create("Newcomer", "/bin/true", (std::string(name) + " SHOWN").c_str());
             // DeleteService runs only on a non-null handle; CloseServiceHandle on a null one
             // merely returns FALSE.
             const bool made = h != nullptr && DeleteService(h);
             CloseServiceHandle(h);
             return made;
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own name, Brief0 to Brief5, so nothing one case leaves can decide the
        // next.
        const std::string name = "Brief" + std::to_string(n++), shown = name + " Shown";
        SC_HANDLE svc = create(name.c_str(), brief, shown.c_str());
        ASSERT_NE(svc, nullptr);
        ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(DeleteService(svc)) << GetLastError();
        // Before the call, the deleted service still has its record, a ".stop-" file named after
        // that record, and its claim.
        const std::string file = record_file_name(name);
        for (const std::string &f : {file, ".stop-" + file, claim_file_name(shown)})
            EXPECT_EQ(access((db_ + "/" + f).c_str(), F_OK), 0) << f;
        // The main process lives about a second; live_listed counts an unreaped zombie as ended.
        ASSERT_TRUE(eventually([&] { return live_listed(root_ + "/brief").empty(); }));
        // The background sleep still runs here, so its absence after the call shows that the call
        // ended it.
        EXPECT_FALSE(live_listed(root_ + "/left").empty());
        EXPECT_TRUE(c.call(svc, name.c_str())) << GetLastError();
        CloseServiceHandle(svc);
        // Checked once, not polled: by the time the call returns, only the lock may be left and
        // the left child must be gone.
        EXPECT_EQ(list_dir(db_), std::vector<std::string>{"scm.lock"});
        EXPECT_EQ(live_listed(root_ + "/left"), std::vector<long>{});
    }
}

// Something that is not a regular file of the owner at a claim's path is
// passed over as at a record's path: a creation that would have to replace
// it is refused with 13, as for its own unreadable record; every other
// creation goes on.
TEST_F(ScmTest, PlantedEntryAtAClaimsPathIsNotReplaced) {
    // Three kinds of entry that are not regular files: a folder, a symlink to a path that does not
    // exist, and a fifo. type holds the S_IFMT bits that lstat must still report afterwards.
    struct Plant {
        const char *what;
        std::function<int(const std::string &)> plant;
        mode_t type;
    } plants[] = {
        {"folder", [](const std::string &p) { return mkdir(p.c_str(), 0700); }, S_IFDIR},
        {"symlink",
         [&](const std::string &p) { return symlink((root_ + "/elsewhere").c_str(), p.c_str()); },
         S_IFLNK},
        {"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600); }, S_IFIFO},
    };
    int n = 0;
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        const std::string tag = std::to_string(n++), shown = "Blocked Name " + tag;
        const std::string claim = db_ + "/" + claim_file_name(shown);
        // Planted before any service claims the display name "Blocked Name n".
        ASSERT_EQ(p.plant(claim), 0);
        // Each blocked creation is tried twice. The first try, per its label, is met by a scan;
        // then Other is created, and the second try meets the entry through the claims.
        struct {
            const char *what;
            bool between; // a creation in between takes the stamp again
        } ways[] = {{"found by a scan", true}, {"found through the claims", false}};
        for (const auto &w : ways) {
            SCOPED_TRACE(w.what);
            testing::internal::CaptureStderr();
            SetLastError(0);
            EXPECT_EQ(create(("Blocked" + tag).c_str(), "/bin/true", shown.c_str()), nullptr);
            EXPECT_EQ(GetLastError(), kErrorInvalidData);
            // The refusal names the planted path on stderr.
            EXPECT_NE(testing::internal::GetCapturedStderr().find(claim + " is not a regular file"),
                      std::string::npos);
            if (w.between) {
                SC_HANDLE other = create(("Other" + tag).c_str(), "/bin/true", "Other Shown");
                EXPECT_NE(other, nullptr) << GetLastError();
                EXPECT_TRUE(DeleteService(other));
                CloseServiceHandle(other);
            }
        }
        // A service so named needs no claim; the planted entry stays.
        SC_HANDLE named = create(shown.c_str(), "/bin/true");
        EXPECT_NE(named, nullptr) << GetLastError();
        CloseServiceHandle(named);
        struct stat st {};
        // lstat, not stat, so a symlink is judged as itself and not by where it leads.
        EXPECT_TRUE(lstat(claim.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == p.type);
    }
    // Planted in place of a live service's claim: a scan that has to give
    // that display name its claim again leaves it too, and the name stays
    // taken.
    for (const Plant &p : plants) {
        // n keeps counting from the first loop, so these rows use "Held Plant 3" to "Held Plant 5"
        // and never meet the "Blocked Name" entries.
        SCOPED_TRACE(std::string(p.what) + " in place of a claim");
        const std::string tag = std::to_string(n++), shown = "Held Plant " + tag;
        const std::string claim = db_ + "/" + claim_file_name(shown);
        SC_HANDLE holder = create(("Holder" + tag).c_str(), "/bin/true", shown.c_str());
        ASSERT_NE(holder, nullptr) << GetLastError();
        CloseServiceHandle(holder);
        // Holder's real claim is removed and the planted entry put in its place.
        ASSERT_EQ(unlink(claim.c_str()), 0);
        ASSERT_EQ(p.plant(claim), 0);
        testing::internal::CaptureStderr();
        // Other's creation is the scan that has to give Holder's display name its claim again. It
        // must succeed and still leave the planted entry where it is.
        SC_HANDLE other = create(("Other" + tag).c_str(), "/bin/true", "Other Shown");
        EXPECT_NE(other, nullptr) << GetLastError();
        EXPECT_TRUE(DeleteService(other));
        CloseServiceHandle(other);
        EXPECT_EQ(create(("Taker" + tag).c_str(), "/bin/true", shown.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_DUPLICATE_SERVICE_NAME);
        testing::internal::GetCapturedStderr();
        struct stat st {};
        EXPECT_TRUE(lstat(claim.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == p.type);
    }
    struct stat st {};
    // The symlink's target must not exist, so no claim was written through the link.
    EXPECT_NE(lstat((root_ + "/elsewhere").c_str(), &st), 0) << "a claim went through the link";
}

TEST_F(ScmTest, BadHandlesAreRefused) {
    SC_HANDLE svc = create("Handles", "/bin/true");
    ASSERT_NE(svc, nullptr);
    SC_HANDLE closed = create("Closed", "/bin/true");
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(CloseServiceHandle(closed));
    SERVICE_STATUS st{};
    const char *args[] = {"a"};
    // Three kinds of bad service handle: null, one already closed, and the manager handle passed
    // where a service handle is expected.
    for (SC_HANDLE bad : {static_cast<SC_HANDLE>(nullptr), closed, manager_}) {
        SCOPED_TRACE(bad == nullptr ? "null" : bad == closed ? "closed" : "manager as service");
        // The calls run in order while the array is initialized, so each result is kept even
        // though later calls overwrite the last error. Only DeleteService's error is checked,
        // separately below.
        struct {
            const char *call;
            BOOL ok;
        } calls[] = {
            {"StartServiceA", StartServiceA(bad, 1, args)},
            {"QueryServiceStatus", QueryServiceStatus(bad, &st)},
            {"ControlService", ControlService(bad, SERVICE_CONTROL_STOP, &st)},
            {"DeleteService", DeleteService(bad)},
        };
        for (const auto &c : calls) {
            EXPECT_FALSE(c.ok) << c.call;
        }
        SetLastError(0);
        EXPECT_FALSE(DeleteService(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Manager-only calls are given null, and a service handle in place of the manager.
    for (SC_HANDLE bad : {static_cast<SC_HANDLE>(nullptr), svc}) {
        SetLastError(0);
        EXPECT_EQ(OpenServiceA(bad, "Handles", SERVICE_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_EQ(CreateServiceA(bad, "New", "New", SERVICE_ALL_ACCESS, 16, 3, 1, "/bin/true",
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    SetLastError(0);
    // A second close fails, so a handle is invalid after its first close.
    EXPECT_FALSE(CloseServiceHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Closing null fails too; its error is not checked.
    EXPECT_FALSE(CloseServiceHandle(nullptr));
    EXPECT_TRUE(CloseServiceHandle(svc));
}

TEST_F(ScmTest, RightsOfTheHandleAreEnforced) {
    // This image never runs: both starts below are refused.
    SC_HANDLE svc = create("Rights", "/bin/sleep 30");
    ASSERT_NE(svc, nullptr);
    CloseServiceHandle(svc);
    // A handle opened with SERVICE_QUERY_STATUS alone may query, but may neither start nor delete.
    SC_HANDLE query_only = OpenServiceA(manager_, "Rights", SERVICE_QUERY_STATUS);
    ASSERT_NE(query_only, nullptr);
    SERVICE_STATUS st{};
    EXPECT_TRUE(QueryServiceStatus(query_only, &st));
    EXPECT_FALSE(StartServiceA(query_only, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteService(query_only));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(query_only);

    // A manager opened with SC_MANAGER_CONNECT alone may open existing services but not create new
    // ones.
    SC_HANDLE connect_only = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(connect_only, nullptr);
    EXPECT_EQ(CreateServiceA(connect_only, "X", "X", SERVICE_ALL_ACCESS, 16, 3, 1, "/bin/true",
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SC_HANDLE opened = OpenServiceA(connect_only, "Rights", SERVICE_ALL_ACCESS);
    EXPECT_NE(opened, nullptr);
    CloseServiceHandle(opened);
    CloseServiceHandle(connect_only);
}

// The Guardian's start: four start arguments, the instance as command tail.
TEST_F(ScmTest, GuardianReceivesItsArgumentsAndStops) {
    // A home whose path holds a blank, so the image has to be quoted in the binary path of the
    // second case.
    const std::string spaced_home = make_home(root_ + "/my home");
    struct Case {
        const char *name;
        std::string home;
        std::string binary;
        const char *instance;
    } cases[] = {
        {"ZorvanDirectoryService_DIR1", home_, guardian_path(home_, "DIR1"), "DIR1"},
        {"ZorvanDirectoryService_DIR2", spaced_home,
         "\"" + spaced_home + "/bin/vdxservice.exe\" DIR2", "DIR2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.binary);
        SC_HANDLE svc = create(c.name, c.binary);
        ASSERT_NE(svc, nullptr) << GetLastError();
        // Four start arguments, the last of them the instance.
        const char *args[] = {"connect=ABC Def", "abc def", "1", c.instance};
        ASSERT_TRUE(StartServiceA(svc, 4, args)) << GetLastError();
        // The state is already RUNNING when the start returns.
        EXPECT_EQ(state_of(svc), SERVICE_RUNNING);

        SetLastError(0);
        // A second start of a running service is refused while the first one's process goes on.
        EXPECT_FALSE(StartServiceA(svc, 4, args));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

        const std::string log = c.home + "/ldap/log/vdxservice_" + c.instance;
        // The .args file lists the service name and then the four start arguments, five lines in
        // all. It is polled because the service process writes it on its own schedule.
        ASSERT_TRUE(eventually([&] { return lines_of(read_file(log + ".args")).size() == 5; }));
        EXPECT_EQ(
            lines_of(read_file(log + ".args")),
            (std::vector<std::string>{c.name, "connect=ABC Def", "abc def", "1", c.instance}));
        // A one-second interval: a second heartbeat arrives while it runs.
        ASSERT_TRUE(eventually([&] {
            auto lines = lines_of(read_file(log + ".log"));
            // Counts log lines ending in " heartbeat"; two of them show the service kept running
            // past its first interval.
            return std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
                       return l.ends_with(" heartbeat");
                   }) >= 2;
        }));

        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st)) << GetLastError();
        // The stop may return while the service is still stopping, so either state passes here,
        // and the final state is polled next.
        EXPECT_TRUE(st.dwCurrentState == SERVICE_STOPPED ||
                    st.dwCurrentState == SERVICE_STOP_PENDING);
        ASSERT_TRUE(eventually([&] { return state_of(svc) == SERVICE_STOPPED; }));
        ASSERT_TRUE(QueryServiceStatus(svc, &st));
        // A requested stop leaves exit code 0.
        EXPECT_EQ(st.dwWin32ExitCode, 0u);
        EXPECT_TRUE(lines_of(read_file(log + ".log")).back().ends_with(" stopped"));

        SetLastError(0);
        // A stop of a stopped service fails but still fills st, with SERVICE_STOPPED.
        EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);

        // Deleting a stopped service removes it at once, so the open below already fails.
        EXPECT_TRUE(DeleteService(svc));
        EXPECT_EQ(OpenServiceA(manager_, c.name, SERVICE_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
        CloseServiceHandle(svc);
    }
}

TEST_F(ScmTest, StandInRefusesUnsafeInstanceNames) {
    for (const char *instance : {"../x", "a/b", "..", "\"\""}) {
        SCOPED_TRACE(instance);
        SC_HANDLE svc = create("Unsafe", guardian_path(home_, instance));
        ASSERT_NE(svc, nullptr);
        // It ends before reporting in: it never connected, so the start
        // timed out.
        EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
        EXPECT_EQ(GetLastError(), kErrorRequestTimeout);
        SERVICE_STATUS st{};
        QueryServiceStatus(svc, &st);
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
        EXPECT_EQ(st.dwWin32ExitCode, kErrorRequestTimeout);
        ASSERT_TRUE(DeleteService(svc));
        CloseServiceHandle(svc);
    }
    // None of the refused instances left any file in the log folder.
    EXPECT_TRUE(list_dir(home_ + "/ldap/log").empty());
}

TEST_F(ScmTest, ServiceThatEndsAtOnceReadsStopped) {
    // /bin/true ends without ever reporting in, so each start ends with kErrorRequestTimeout.
    SC_HANDLE svc = create("Brief", "/bin/true");
    ASSERT_NE(svc, nullptr);
    // Two rounds: a start that timed out leaves the service stopped and startable, and the second
    // start fails in the same way.
    for (int round = 0; round < 2; ++round) {
        SetLastError(0);
        EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
        EXPECT_EQ(GetLastError(), kErrorRequestTimeout);
        SERVICE_STATUS st{};
        ASSERT_TRUE(QueryServiceStatus(svc, &st));
        EXPECT_EQ(st.dwWin32ExitCode, kErrorRequestTimeout);
        // A stopped service accepts no controls.
        EXPECT_EQ(st.dwControlsAccepted, 0u);
        SetLastError(0);
        EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    }
    CloseServiceHandle(svc);
}

// The start returns once the service has reported in; the state is
// START_PENDING until it reports RUNNING.
TEST_F(ScmTest, StartWaitsForTheServiceToReportIn) {
    // Only this test uses the 400 ms bound; start_env_ restores the fixture's value afterwards.
    setenv("SCM_START_TIMEOUT_MS", "400", 1);
    // A script that reports START_PENDING alone still counts as started and stays START_PENDING.
    // One that prints only an unknown word, closes descriptor 3, or never writes counts as never
    // having reported.
    struct Case {
        const char *what;
        const char *body;
        DWORD error; // 0: the start succeeds
        // The state a query reads right after the start returns.
        DWORD state;
        // kErrorProcessAborted when the service ended after reporting in, kErrorRequestTimeout
        // when it never reported, and 0 otherwise.
        DWORD exit_code;
    } cases[] = {
        {"reports both", "echo START_PENDING >&3\necho RUNNING >&3\nexec sleep 30\n", 0,
         SERVICE_RUNNING, 0},
        {"reports RUNNING alone", "echo RUNNING >&3\nexec sleep 30\n", 0, SERVICE_RUNNING, 0},
        {"ends at once", "exit 3\n", kErrorRequestTimeout, SERVICE_STOPPED, kErrorRequestTimeout},
        {"never reports", "exec sleep 30\n", kErrorRequestTimeout, SERVICE_STOPPED,
         kErrorRequestTimeout},
        {"closes the channel and runs on", "exec 3>&-\nexec sleep 30\n", kErrorRequestTimeout,
         SERVICE_STOPPED, kErrorRequestTimeout},
        {"reports no state", "echo HELLO >&3\nexec sleep 30\n", kErrorRequestTimeout,
         SERVICE_STOPPED, kErrorRequestTimeout},
        {"reports in, never RUNNING", "echo START_PENDING >&3\nexec sleep 30\n", 0,
         SERVICE_START_PENDING, 0},
        {"reports in, then ends", "echo START_PENDING >&3\nexit 1\n", 0, SERVICE_STOPPED,
         kErrorProcessAborted},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Report" + std::to_string(n++);
        // Each script notes its pid in the shared pids file before its body runs, so live_pids
        // covers every case's process.
        SC_HANDLE svc =
            create(name.c_str(), script(name, "echo $$ >> " + root_ + "/pids\n" + c.body));
        ASSERT_NE(svc, nullptr);
        // With 0xdead preset, a successful start has to set the last error to 0 itself, and a
        // failed one has to set its own code.
        SetLastError(0xdead);
        BOOL ok = StartServiceA(svc, 0, nullptr);
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(GetLastError(), c.error == 0 ? 0u : c.error);
        SERVICE_STATUS st{};
        ASSERT_TRUE(QueryServiceStatus(svc, &st));
        EXPECT_EQ(st.dwCurrentState, c.state);
        EXPECT_EQ(st.dwWin32ExitCode, c.exit_code);
        // Whatever still runs is stopped through the controller and must end with exit code 0.
        if (c.state != SERVICE_STOPPED) {
            ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st)) << GetLastError();
            ASSERT_TRUE(eventually([&] { return state_of(svc) == SERVICE_STOPPED; }));
            ASSERT_TRUE(QueryServiceStatus(svc, &st));
            EXPECT_EQ(st.dwWin32ExitCode, 0u);
        }
        // Whatever never reported in was ended, not left behind.
        EXPECT_TRUE(eventually([&] { return live_pids().empty(); }));
        CloseServiceHandle(svc);
    }
}

TEST_F(ScmTest, OthersSeeStartPendingUntilTheServiceRuns) {
    const std::string go = root_ + "/go";
    // The script reports START_PENDING, then checks every 10 ms for the go file before it reports
    // RUNNING.
    SC_HANDLE svc = create("Slow", script("slow", "echo START_PENDING >&3\nwhile [ ! -e " + go +
                                                      " ]; do sleep 0.01; done\n"
                                                      "echo RUNNING >&3\nexec sleep 30\n"));
    ASSERT_NE(svc, nullptr);
    BOOL started = FALSE;
    // The start runs on its own thread, so this thread can query the service meanwhile. started is
    // read only after join, which orders the thread's write before that read.
    std::thread starter([&] { started = StartServiceA(svc, 0, nullptr); });
    // While the script waits, other callers see START_PENDING with no controls accepted, and a
    // second start is refused as already running.
    EXPECT_TRUE(eventually([&] { return state_of(svc) == SERVICE_START_PENDING; }));
    SERVICE_STATUS st{};
    ASSERT_TRUE(QueryServiceStatus(svc, &st));
    EXPECT_EQ(st.dwControlsAccepted, 0u);
    SetLastError(0);
    EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    // Creating go lets the script report RUNNING; after the join, the start must have succeeded
    // and the state must read RUNNING.
    write_file(go, "");
    starter.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(state_of(svc), SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    CloseServiceHandle(svc);
}

// The Guardian stand-in reports in at once and RUNNING once its log is
// open; it takes instance names as long as vdxmon gives.
TEST_F(ScmTest, VdxserviceReportsBothStates) {
    // 232 characters of instance are accepted and 233 refused, in which case nothing is reported
    // and the exit status is 1.
    struct Case {
        std::string instance;
        std::string reports;
    } cases[] = {
        {std::string(232, 'i'), "START_PENDING\nRUNNING\n"},
        {std::string(233, 'i'), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.instance.size());
        int raw[2], channel[2];
        ASSERT_EQ(pipe(raw), 0);
        // Clear of descriptor 3, which the child's end is moved to.
        for (int i = 0; i < 2; ++i) {
            // F_DUPFD with 10 gives each end the lowest free descriptor from 10 up. If the write
            // end were already 3, the dup2 to 3 would do nothing, and the addclose of channel[1]
            // that follows would close descriptor 3 in the child.
            channel[i] = fcntl(raw[i], F_DUPFD, 10);
            close(raw[i]);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
        posix_spawn_file_actions_addclose(&actions, channel[0]);
        posix_spawn_file_actions_addclose(&actions, channel[1]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string image = home_ + "/bin/vdxservice.exe";
        char *argv[] = {const_cast<char *>(image.c_str()), const_cast<char *>(c.instance.c_str()),
                        nullptr};
        char env[] = "VDX_SERVICE_CHANNEL=3";
        char *envp[] = {env, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, image.c_str(), &actions, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(channel[1]);
        std::string got;
        char buf[64];
        for (ssize_t n; (n = read(channel[0], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        close(channel[0]);
        EXPECT_EQ(got, c.reports);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.reports.empty() ? 1 : 0);
    }
}

// Whenever a start dies, the database names every process that may run the
// service's code: a stop reaches it and a second start makes no second one.
TEST_F(ScmTest, StartKilledAtEveryStepLeavesNothingUntracked) {
    // Orphans of the killed starters come back to this process to be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    SC_HANDLE svc = create("Killed", run_);
    ASSERT_NE(svc, nullptr);
    // step is the fault point at which the forked starter dies. The loop goes on while the child
    // dies by SIGKILL and stops at the first step where the start completes.
    long step = 1;
    for (bool killed = true; killed; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        // The bound keeps a start that never completes from looping forever.
        ASSERT_LT(step, 60) << "the start never got through";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rt_fault_arm_death(step);
            // _exit, not exit, so the forked copy runs none of the parent's exit handlers or stdio
            // flushes; its status tells whether the start succeeded.
            _exit(StartServiceA(svc, 0, nullptr) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Only SIGKILL counts as the armed death. Any other ending means the start got through,
        // and then it must have succeeded.
        killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        // A process held at the gate ends once its starter is gone; until
        // then the record names it, and it has not run the image.
        std::vector<long> live;
        Record rec;
        ASSERT_TRUE(eventually([&] {
            // Reaps the orphans that the subreaper setting brought back to this process.
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            live = live_pids();
            DWORD err = 0;
            // killed.svc is the record of "Killed"; while it cannot be loaded, the poll goes on.
            if (load_record(db_, "killed.svc", &rec, &err) != LoadResult::ok) return false;
            settle_view(&rec);
            // Either nothing runs and the record says stopped, or exactly one process runs and the
            // record names its pid.
            return live.empty() ? rec.state == RunState::stopped
                                : live.size() == 1 && rec.process.pid == live[0];
        })) << live.size()
            << " running, the record names " << rec.process.pid;
        SetLastError(0);
        // A second start succeeds exactly when nothing ran; otherwise it must see the survivor and
        // refuse. Either way exactly one process runs afterwards.
        BOOL again = StartServiceA(svc, 0, nullptr);
        EXPECT_EQ(again, live.empty()) << GetLastError();
        if (!live.empty()) {
            EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
        }
        EXPECT_EQ(live_pids().size(), 1u);
        SERVICE_STATUS st{};
        // The stop must reach that one process, whichever start made it.
        ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st)) << GetLastError();
        EXPECT_TRUE(eventually([&] { return live_pids().empty(); }));
        EXPECT_EQ(state_of(svc), SERVICE_STOPPED);
    }
    // step is one past the step at which the start got through, so step > 5 means at least four
    // starters died at earlier steps.
    EXPECT_GT(step, 5);
    // Turns the subreaper setting off again, so it does not carry into later tests.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    CloseServiceHandle(svc);
}

// A stop ends the service's whole session, children that ignore SIGTERM
// included, and a restart therefore adds none.
TEST_F(ScmTest, StopEndsTheWholeSession) {
    // The main shell starts a background sleep and a subshell that ignores SIGTERM and then execs
    // sleep. It notes both pids in children, reports RUNNING and waits. A signal ignored before
    // exec stays ignored after it, so SIGTERM alone does not end the second child.
    const std::string body = "sleep 30 &\necho $! >> " + root_ +
                             "/children\n(trap '' TERM; exec sleep 30) &\necho $! >> " + root_ +
                             "/children\necho $$ >> " + root_ + "/pids\necho RUNNING >&3\nwait\n";
    SC_HANDLE svc = create("Family", script("family", body));
    ASSERT_NE(svc, nullptr);
    auto live_children = [&] { return live_listed(root_ + "/children").size(); };
    // The children file gains two pids each round. In the second round only the two new ones may
    // be live, which shows the first stop left none.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
        // Both children were noted before RUNNING was reported, so both are live once the start
        // returns.
        EXPECT_EQ(live_children(), 2u);
        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
        EXPECT_TRUE(eventually([&] { return live_children() == 0u && live_pids().empty(); }));
    }
    CloseServiceHandle(svc);
}

// Only what provably belongs to the start goes with a stop: a member of the
// session number that runs as another user, or that lacks the start's
// token, is left alone. A recycled pid makes exactly such a session.
TEST_F(ScmTest, StopSparesProcessesThatAreNotTheStarts) {
    // own lists a child that stays the start's. foreign lists one child that runs sleep as uid
    // 65534 through setpriv and one that runs it under env -i, with an empty environment.
    const std::string foreign = root_ + "/foreign", own = root_ + "/own";
    const std::string body = "sleep 30 &\necho $! >> " + own +
                             "\nsetpriv --reuid=65534 --regid=65534 --clear-groups sleep 30 &\n"
                             "echo $! >> " +
                             foreign + "\nenv -i sleep 30 &\necho $! >> " + foreign +
                             "\necho $$ >> " + root_ + "/pids\necho RUNNING >&3\nwait\n";
    // The skip comes before any service is created.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a member as another user";
    SC_HANDLE svc = create("Mixed", script("mixed", body));
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
    // Until they run sleep they are still the start's own.
    auto foreign_running = [&] {
        std::vector<long> pids = live_listed(foreign);
        for (long pid : pids)
            if (read_file("/proc/" + std::to_string(pid) + "/comm") != "sleep\n") return false;
        return pids.size() == 2;
    };
    ASSERT_TRUE(eventually(foreign_running));
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_TRUE(eventually([&] { return live_listed(own).empty() && live_pids().empty(); }));
    // Both foreign children outlive the stop and are killed here so they do not outlast the test.
    EXPECT_EQ(live_listed(foreign).size(), 2u);
    for (long pid : live_listed(foreign))
        kill(static_cast<pid_t>(pid), SIGKILL);
    CloseServiceHandle(svc);
}

// When the main process is gone, whatever it started in its session goes
// too: at once when the start fails, and at the next stop or delete when it
// crashed while running.
TEST_F(ScmTest, EndedMainProcessTakesItsSessionAlong) {
    const std::string children = root_ + "/children";
    const std::string crashes = "sleep 30 &\necho $! >> " + children + "\necho $$ >> " + root_ +
                                "/pids\necho RUNNING >&3\nexec sleep 30\n";
    enum class Then { nothing, stop, remove };
    // EndsBeforeReporting starts a child and exits without reporting. The two crash cases report
    // RUNNING and are then killed from outside, as a crash would end them.
    struct Case {
        const char *name;
        std::string body;
        Then then;
    } cases[] = {
        {"EndsBeforeReporting", "sleep 30 &\necho $! >> " + children + "\nexit 0\n", Then::nothing},
        {"CrashesThenStopped", crashes, Then::stop},
        {"CrashesThenDeleted", crashes, Then::remove},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both pid files are emptied, so each case sees only its own processes.
        unlink(children.c_str());
        unlink((root_ + "/pids").c_str());
        SC_HANDLE svc = create(c.name, script(c.name, c.body));
        ASSERT_NE(svc, nullptr);
        SERVICE_STATUS st{};
        switch (c.then) {
        case Then::nothing:
            for (int round = 0; round < 2; ++round) {
                // Each failed start must take its child with it; the second round shows a repeated
                // start cleans up the same way.
                EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
                EXPECT_EQ(GetLastError(), kErrorRequestTimeout);
                EXPECT_TRUE(eventually([&] { return live_listed(children).empty(); }));
            }
            break;
        case Then::stop:
        case Then::remove:
            ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
            ASSERT_EQ(live_pids().size(), 1u);
            ASSERT_EQ(live_listed(children).size(), 1u);
            // The only pid is the main shell, which exec'ed sleep and so kept its pid.
            kill(static_cast<pid_t>(live_pids()[0]), SIGKILL);
            // The controller notices the dead process itself: a query soon reads STOPPED.
            ASSERT_TRUE(eventually([&] { return state_of(svc) == SERVICE_STOPPED; }));
            if (c.then == Then::stop) {
                // The stop finds nothing active, yet the crashed service's child must still be
                // ended.
                EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
                EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
            } else {
                EXPECT_TRUE(DeleteService(svc)) << GetLastError();
            }
            EXPECT_TRUE(eventually([&] { return live_listed(children).empty(); }));
            break;
        }
        // Kills whatever a failed case left running.
        for (long pid : live_listed(children))
            kill(static_cast<pid_t>(pid), SIGKILL);
        // The remove case has already deleted its service.
        if (c.then != Then::remove) DeleteService(svc);
        CloseServiceHandle(svc);
    }
}

// A main process that ignores SIGTERM is killed with its session once the
// stop's bound has passed; a stop pending from a caller that gave up is
// carried through by the next stop.
TEST_F(ScmTest, StopThatIsNotObeyedEscalates) {
    // Only this test uses the 300 ms bound; stop_env_ restores the fixture's value afterwards.
    setenv("SCM_STOP_TIMEOUT_MS", "300", 1);
    const std::string children = root_ + "/children";
    // The main shell ignores SIGTERM and keeps that across exec sleep; its background sleep is
    // noted in children.
    const std::string body = "trap '' TERM\nsleep 30 &\necho $! >> " + children + "\necho $$ >> " +
                             root_ + "/pids\necho RUNNING >&3\nexec sleep 30\n";
    for (bool left_pending : {false, true}) {
        SCOPED_TRACE(left_pending ? "left pending" : "stubborn");
        unlink(children.c_str());
        SC_HANDLE svc = create(left_pending ? "Pending" : "Stubborn", script("stubborn", body));
        ASSERT_NE(svc, nullptr);
        ASSERT_TRUE(StartServiceA(svc, 0, nullptr)) << GetLastError();
        // The record is rewritten to stop_pending, as if an earlier stop's caller had given up,
        // and the stop below has to finish that stop.
        if (left_pending) {
            Record rec;
            DWORD err = 0;
            const std::string file = record_file_name("Pending");
            ASSERT_EQ(load_record(db_, file, &rec, &err), LoadResult::ok);
            rec.state = RunState::stop_pending;
            ASSERT_EQ(store_record(db_, file, rec), 0u);
        }
        SERVICE_STATUS st{};
        // The stop must report success although SIGTERM does nothing. The main process and its
        // child must then be gone within 3 seconds, well past the 300 ms bound.
        EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st)) << GetLastError();
        EXPECT_TRUE(
            eventually([&] { return live_pids().empty(); }, std::chrono::milliseconds(3000)));
        EXPECT_TRUE(eventually([&] { return live_listed(children).empty(); },
                               std::chrono::milliseconds(3000)));
        ASSERT_TRUE(QueryServiceStatus(svc, &st));
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
        // The exit code is 0 although the process had to be killed, because the stop was asked
        // for.
        EXPECT_EQ(st.dwWin32ExitCode, 0u);
        EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
        DeleteService(svc);
        CloseServiceHandle(svc);
    }
    unsetenv("SCM_STOP_TIMEOUT_MS");
}

// On a full disk a stop still stops and says so, reads still answer, and
// the stop that was asked for is recorded with exit code 0.
TEST_F(ScmTest, FullDiskStopsAndReadsTruthfully) {
    // Both services run run.sh. Asked will be stopped through the controller, while Crashed is
    // killed from outside.
    SC_HANDLE asked = create("Asked", run_);
    SC_HANDLE crashed = create("Crashed", run_);
    ASSERT_NE(asked, nullptr);
    ASSERT_NE(crashed, nullptr);
    ASSERT_TRUE(StartServiceA(asked, 0, nullptr));
    ASSERT_TRUE(StartServiceA(crashed, 0, nullptr));
    Record rec;
    DWORD err = 0;
    // Crashed's record supplies the process identity that kill_now ends directly, without the
    // controller.
    ASSERT_EQ(load_record(db_, "crashed.svc", &rec, &err), LoadResult::ok);

    // Armed before the crash, so every call below runs while writes and fsyncs fail.
    for (rt_fault_kind kind : {RT_FAULT_WRITE, RT_FAULT_FSYNC})
        rt_fault_arm(kind, 1, 1);
    kill_now(rec.process);
    SERVICE_STATUS st{};
    // The stop succeeds, and Asked reaches STOPPED even though its record cannot be written.
    EXPECT_TRUE(ControlService(asked, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return state_of(asked) == SERVICE_STOPPED; }));
    struct {
        SC_HANDLE h;
        DWORD exit_code;
    } reads[] = {{asked, 0}, {crashed, kErrorProcessAborted}};
    // Asked reads exit code 0 and Crashed reads kErrorProcessAborted, both while nothing can be
    // written.
    for (const auto &r : reads) {
        SetLastError(0xdead);
        ASSERT_TRUE(QueryServiceStatus(r.h, &st)) << GetLastError();
        EXPECT_EQ(st.dwCurrentState, SERVICE_STOPPED);
        EXPECT_EQ(st.dwWin32ExitCode, r.exit_code);
    }
    SC_HANDLE again = OpenServiceA(manager_, "Asked", SERVICE_ALL_ACCESS);
    EXPECT_NE(again, nullptr) << GetLastError();
    CloseServiceHandle(again);
    // A change that must write still fails, and says why.
    EXPECT_EQ(create("Newcomer", "/bin/true"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorDiskFull);
    rt_fault_disarm_all();
    // Once the faults are gone, the asked stop still reads exit code 0.
    ASSERT_TRUE(QueryServiceStatus(asked, &st));
    EXPECT_EQ(st.dwWin32ExitCode, 0u);
    CloseServiceHandle(asked);
    CloseServiceHandle(crashed);
}

TEST_F(ScmTest, ImageThatCannotRunFailsTheStart) {
    // A file without execute permission.
    write_file(root_ + "/plain.txt", "not a program\n", 0644);
    // An executable file that has neither a binary format nor a "#!" line.
    write_file(root_ + "/noformat", "neither a program nor a script\n", 0755);
    // Creation accepts every one of these, since it refuses only a null or empty binary path (see
    // RecordKeepsWhatCreateReceived). Each fails at start with ERROR_FILE_NOT_FOUND and leaves the
    // service stopped, the blank path and the unclosed quote included, although the split itself
    // refuses those two.
    const std::string cases[] = {
        "/nonexistent/vdxservice.exe DIR1",
        "\\nonexistent\\bin\\vdxservice.exe DIR1", // an unset home
        root_ + "/plain.txt",
        root_ + "/noformat",
        root_,
        "\"" + home_ + "/bin/vdxservice.exe DIR1", // quote never closed
        "   ",
    };
    int n = 0;
    for (const std::string &binary : cases) {
        SCOPED_TRACE(binary);
        std::string name = "Broken" + std::to_string(n++);
        SC_HANDLE svc = create(name.c_str(), binary);
        ASSERT_NE(svc, nullptr);
        SetLastError(0);
        EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(state_of(svc), SERVICE_STOPPED);
        CloseServiceHandle(svc);
    }
}

TEST_F(ScmTest, DeleteOfRunningServiceWaitsForItsEnd) {
    SC_HANDLE svc = create("Doomed", guardian_path(home_, "DOOM"));
    ASSERT_NE(svc, nullptr);
    ASSERT_TRUE(StartServiceA(svc, 0, nullptr));
    ASSERT_TRUE(DeleteService(svc));

    // Opened under another letter case: a service marked for delete can still be opened while its
    // process runs.
    SC_HANDLE again = OpenServiceA(manager_, "DOOMED", SERVICE_ALL_ACCESS);
    ASSERT_NE(again, nullptr) << "a marked service can still be opened";
    // The results are taken in order as the array is built: a second delete, then a start, both
    // refused.
    struct {
        const char *what;
        BOOL ok;
    } refused[] = {
        {"delete again", DeleteService(again)},
        {"start", StartServiceA(again, 0, nullptr)},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(r.ok);
    }
    SetLastError(0);
    EXPECT_FALSE(DeleteService(again));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // Creating the same name, in another letter case, is refused with the mark's error.
    EXPECT_EQ(create("doomed", "/bin/true"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // The mark alone leaves the service running.
    EXPECT_EQ(state_of(svc), SERVICE_RUNNING);
    CloseServiceHandle(again);

    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return state_of(svc) == SERVICE_STOPPED; }));
    // Once the stop ends the process, the service is gone.
    EXPECT_EQ(OpenServiceA(manager_, "Doomed", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The old handle names the deleted service, not a newcomer of that name.
    SC_HANDLE fresh = create("Doomed", "/bin/sleep 30");
    ASSERT_NE(fresh, nullptr) << GetLastError();
    // The old handle still reports the mark, and fresh stays stopped, so the start did not reach
    // the new service of the same name.
    EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(state_of(fresh), SERVICE_STOPPED);
    CloseServiceHandle(fresh);
    CloseServiceHandle(svc);
}

// Writes a record that claims the test process itself runs the service, with the right boot id but
// a start time that is not this process's. The service must read as stopped, and the stop must not
// reach the test process.
TEST_F(ScmTest, RecycledPidNeverCountsAsTheService) {
    SC_HANDLE svc = create("Ghost", "/bin/true");
    ASSERT_NE(svc, nullptr);
    Record rec;
    DWORD err = 0;
    const std::string file = record_file_name("Ghost");
    ASSERT_EQ(load_record(db_, file, &rec, &err), LoadResult::ok);
    // Claim this test process is the service, started at another time.
    ProcessId self;
    self.pid = getpid();
    // A start time that cannot be this test process's own.
    self.start_ticks = 1;
    self.boot_id = read_file("/proc/sys/kernel/random/boot_id");
    self.boot_id.pop_back(); // the newline
    rec.state = RunState::running;
    rec.process = self;
    ASSERT_EQ(store_record(db_, file, rec), 0u);

    EXPECT_EQ(state_of(svc), SERVICE_STOPPED);
    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    CloseServiceHandle(svc);
}

TEST_F(ScmTest, DatabaseFolderIsPrivate) {
    struct stat st {};
    ASSERT_EQ(stat(db_.c_str(), &st), 0);
    // The folder is made owner-only, with no special bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::string foreign = root_ + "/foreign";
    mkdir(foreign.c_str(), 0700);
    // As root, the foreign folder is handed to uid 65534; for any other user, "/" plays the part
    // of a folder owned by someone else.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    // A folder named through SCM_DATABASE_DIR is made only if its parent exists, so "missing/db"
    // fails as not found, as does a path that names a file.
    struct Case {
        const char *what;
        std::string dir;
        DWORD error;
    } cases[] = {
        {"owned by someone else", geteuid() == 0 ? foreign : std::string("/"), ERROR_ACCESS_DENIED},
        {"parent missing", root_ + "/missing/db", ERROR_PATH_NOT_FOUND},
        {"a file, not a folder", root_ + "/db/scm.lock", ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row points the variable elsewhere; the setenv after the loop, and db_env_ at the
        // end, restore it.
        setenv("SCM_DATABASE_DIR", c.dir.c_str(), 1);
        SetLastError(0);
        EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    setenv("SCM_DATABASE_DIR", db_.c_str(), 1);
    // The second argument must be null; a database name is refused as missing.
    EXPECT_EQ(OpenSCManagerA(nullptr, "OtherDatabase", SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
}

// Per-user folders for everyone but root; root shares the machine's folder.
TEST_F(ScmTest, DefaultFolderIsPerUserOrTheMachines) {
    if (geteuid() == 0) {
        unsetenv("SCM_DATABASE_DIR");
        // As root, with SCM_DATABASE_DIR unset, the default is the machine-wide folder.
        EXPECT_EQ(default_database_path(), "/var/lib/vdx-scm");
    }
    std::string why;
    const passwd *other = scm_test::other_user(&why);
    // Root without a second user cannot run the per-user half, while a user other than root runs
    // it as itself, with other null.
    if (geteuid() == 0 && other == nullptr) GTEST_SKIP() << why;
    // The other user must be able to reach it: TMPDIR must be open to all.
    const vdx_test::TempDir user_dir("scm_user");
    const std::string base = user_dir.path();
    if (other != nullptr) {
        // The other user has to own base to make its folders there.
        ASSERT_EQ(chown(base.c_str(), other->pw_uid, other->pw_gid), 0);
    }
    // Checked in the child: 0, or the number of the check that failed.
    int result = scm_test::run_as(other, [&] {
        unsetenv("SCM_DATABASE_DIR");
        // With XDG_STATE_HOME set, the folder is vdx-scm under it; without it,
        // .local/state/vdx-scm under HOME. Neither base/xdg nor base/user exists beforehand, so
        // the whole path has to be made.
        struct Case {
            const char *xdg;
            std::string expect;
        } cases[] = {
            {"xdg", base + "/xdg/vdx-scm"},
            {nullptr, base + "/user/.local/state/vdx-scm"},
        };
        setenv("HOME", (base + "/user").c_str(), 1);
        int check = 0;
        for (const Case &c : cases) {
            if (c.xdg)
                setenv("XDG_STATE_HOME", (base + "/" + c.xdg).c_str(), 1);
            else
                unsetenv("XDG_STATE_HOME");
            if (default_database_path() != c.expect) return check + 1;
            SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (m == nullptr) return check + 2;
            SC_HANDLE svc =
                CreateServiceA(m, "Where", "Where", SERVICE_ALL_ACCESS, 16, 3, 1, "/bin/true",
                               nullptr, nullptr, nullptr, nullptr, nullptr);
            if (svc == nullptr) return check + 3;
            struct stat st {};
            // The record of "Where" is where.svc in the expected folder, and that folder must be
            // 0700.
            if (stat((c.expect + "/where.svc").c_str(), &st) != 0) return check + 4;
            if (stat(c.expect.c_str(), &st) != 0 || (st.st_mode & 07777) != 0700) return check + 5;
            CloseServiceHandle(svc);
            CloseServiceHandle(m);
            check += 10;
        }
        return 0;
    });
    EXPECT_EQ(result, 0) << "failed check " << result;
}

// A folder that anyone but its owner may write to is refused, for root and
// for an ordinary user alike: others could plant records whose binary the
// owner then runs.
TEST_F(ScmTest, FolderOthersMayWriteToIsRefused) {
    std::string why;
    const passwd *other = scm_test::other_user(&why);
    // Modes with only the owner's write bit pass, the sticky 01700 included. Any group or other
    // write bit is refused, and the sticky bit does not save a folder that others may write to.
    struct Mode {
        mode_t mode;
        DWORD error;
    } modes[] = {
        {0700, 0},
        {0750, 0},
        {0755, 0},
        {01700, 0},
        {0770, ERROR_ACCESS_DENIED},
        {0720, ERROR_ACCESS_DENIED},
        {0702, ERROR_ACCESS_DENIED},
        {0777, ERROR_ACCESS_DENIED},
        {01777, ERROR_ACCESS_DENIED},
    };
    // 0, or 1 + the index of the mode that was judged wrongly.
    auto check_modes = [&](const std::string &base) {
        for (size_t i = 0; i < std::size(modes); ++i) {
            const std::string dir = base + "/m" + std::to_string(i);
            // mkdir then chmod, because mkdir's mode is cut by the umask while chmod sets the
            // exact bits, sticky included.
            if (mkdir(dir.c_str(), 0700) != 0 || chmod(dir.c_str(), modes[i].mode) != 0)
                return static_cast<int>(i) + 1;
            setenv("SCM_DATABASE_DIR", dir.c_str(), 1);
            SetLastError(0);
            SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            // A mode expected to pass must give a handle; one expected to fail must give null with
            // exactly that error.
            bool right = modes[i].error == 0 ? m != nullptr
                                             : m == nullptr && GetLastError() == modes[i].error;
            if (m != nullptr) CloseServiceHandle(m);
            // Nothing was created in a refused folder, not even the lock.
            if (modes[i].error != 0 && !list_dir(dir).empty()) right = false;
            if (!right) return static_cast<int>(i) + 1;
        }
        return 0;
    };
    {
        SCOPED_TRACE("as this user");
        int bad = check_modes(root_);
        // bad is 1 + the failing mode's index, and that mode is printed in octal.
        EXPECT_EQ(bad, 0) << "mode " << std::oct << (bad ? modes[bad - 1].mode : 0);
    }
    // A symlink to a shared folder is judged where it leads.
    const std::string shared = root_ + "/shared";
    mkdir(shared.c_str(), 0700);
    chmod(shared.c_str(), 01777);
    // The link is this user's own; its target is 01777, and the target is what gets judged.
    symlink(shared.c_str(), (root_ + "/link").c_str());
    setenv("SCM_DATABASE_DIR", (root_ + "/link").c_str(), 1);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    setenv("SCM_DATABASE_DIR", db_.c_str(), 1);
    // Without a second user the rest cannot run, so root skips the test and any other user simply
    // ends it here.
    if (other == nullptr) {
        if (geteuid() == 0) GTEST_SKIP() << why;
        return;
    }
    SCOPED_TRACE("as an unprivileged user");
    const vdx_test::TempDir user_dir("scm_user");
    const std::string base = user_dir.path();
    ASSERT_EQ(chown(base.c_str(), other->pw_uid, other->pw_gid), 0);
    int bad = scm_test::run_as(other, [&] { return check_modes(base); });
    // The bound keeps a result outside check_modes' range of 0 to 9 from indexing modes.
    EXPECT_EQ(bad, 0) << "mode " << std::oct << (bad > 0 && bad <= 9 ? modes[bad - 1].mode : 0);
    // What the other user plants in a shared folder of root's, as /tmp is,
    // never reaches root.
    const vdx_test::TempDir shared_dir("scm_shared");
    const std::string planted_in = shared_dir.path();
    ASSERT_EQ(chmod(planted_in.c_str(), 01777), 0);
    // Runs as the other user and plants three things in a sticky folder that root made and
    // everyone may write to. They are an executable, a record naming it as a service image, and a
    // scm.lock symlink into that user's folder.
    ASSERT_EQ(scm_test::run_as(other,
                               [&] {
                                   write_file(base + "/evil", "#!/bin/sh\ntouch " + base + "/ran\n",
                                              0755);
                                   Record rec;
                                   rec.id = "1";
                                   rec.name = "Planted";
                                   rec.display_name = "Planted";
                                   rec.binary_path = base + "/evil";
                                   write_file(planted_in + "/planted.svc", format_record(rec));
                                   return symlink((base + "/chosen").c_str(),
                                                  (planted_in + "/scm.lock").c_str());
                               }),
              0);
    setenv("SCM_DATABASE_DIR", planted_in.c_str(), 1);
    // Root refuses the folder outright, so neither the planted record nor the planted lock is
    // used.
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    setenv("SCM_DATABASE_DIR", db_.c_str(), 1);
    struct stat st {};
    // chosen must not exist, so root's open did not create the file that the lock points to.
    EXPECT_NE(lstat((base + "/chosen").c_str(), &st), 0) << "root created the planted lock";
}

// Stderr of fn, captured through a file.
template <typename Fn> std::string captured_stderr(const std::string &file, Fn fn) {
    // Flushes stderr so earlier output goes to the old target. It then points descriptor 2 at the
    // file while fn runs and restores the saved descriptor afterwards.
    fflush(stderr);
    int saved = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_file(file);
}

// Whoever may rename entries of a folder above the database could swap it
// for another folder between the check and the use: such a place is refused,
// and the refusal names the database folder.
TEST_F(ScmTest, DatabaseInsideFoldersOthersMayChangeIsRefused) {
    std::string why;
    const passwd *other = scm_test::other_user(&why);
    // The case table hands folders to a real second uid, so without one the test is skipped.
    if (other == nullptr) GTEST_SKIP() << "needs root and a second user: " << why;
    // Each row builds grand/p/db under root_. A parent that root owns and only root may write
    // passes, the sticky-shared one included. A parent or grandparent of another user, or a group-
    // or world-writable parent, is refused.
    struct Case {
        const char *name;
        uid_t grandparent_owner, parent_owner;
        mode_t parent_mode;
        DWORD error;
    } cases[] = {
        {"PlainParent", 0, 0, 0755, 0},
        {"StickySharedParent", 0, 0, 01777, 0},
        {"ParentOfAnotherUser", 0, other->pw_uid, 0755, ERROR_ACCESS_DENIED},
        {"ParentOthersMayWrite", 0, 0, 0777, ERROR_ACCESS_DENIED},
        {"ParentGroupMayWrite", 0, 0, 0770, ERROR_ACCESS_DENIED},
        {"GrandparentOfAnotherUser", other->pw_uid, 0, 0755, ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string grand = root_ + "/" + c.name, parent = grand + "/p", db = parent + "/db";
        ASSERT_EQ(mkdir(grand.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
        // The mode is set first, then the owners, all with group 0.
        ASSERT_EQ(chmod(parent.c_str(), c.parent_mode), 0);
        ASSERT_EQ(chown(parent.c_str(), c.parent_owner, 0), 0);
        ASSERT_EQ(chown(grand.c_str(), c.grandparent_owner, 0), 0);
        setenv("SCM_DATABASE_DIR", db.c_str(), 1);
        SC_HANDLE m = nullptr;
        DWORD err = 0;
        const std::string said = captured_stderr(root_ + "/stderr", [&] {
            m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            err = GetLastError();
        });
        // err counts only when the open failed.
        EXPECT_EQ(m == nullptr ? err : 0u, c.error);
        if (c.error != 0) {
            EXPECT_NE(said.find(db), std::string::npos) << said;
            // A refused db must be empty or absent; list_dir gives an empty list for a missing
            // folder too.
            EXPECT_TRUE(list_dir(db).empty()) << "something was written into " << db;
        }
        if (m != nullptr) CloseServiceHandle(m);
    }
    setenv("SCM_DATABASE_DIR", db_.c_str(), 1);
}

// Entries of the folder that are not regular files of its owner are named
// and passed over; none is followed, and none makes a call wait.
TEST_F(ScmTest, PlantedEntriesAreNotFollowed) {
    SC_HANDLE good = create("Good", "/bin/true");
    ASSERT_NE(good, nullptr);
    CloseServiceHandle(good);
    // Good's record text is kept so that each case can show nothing was written to it, not even
    // through the symlink.
    const std::string good_text = read_file(db_ + "/good.svc");
    std::string why;
    const passwd *other = scm_test::other_user(&why);
    struct Case {
        const char *what;
        const char *name;
        std::function<int(const std::string &)> plant;
    } cases[] = {
        {"fifo", "Fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0600); }},
        {"folder", "Folder", [](const std::string &p) { return mkdir(p.c_str(), 0700); }},
        {"symlink to a record", "Link",
         [&](const std::string &p) { return symlink((db_ + "/good.svc").c_str(), p.c_str()); }},
        {"record of another user", "Foreign",
         [&](const std::string &p) {
             Record rec;
             rec.id = "2";
             rec.name = "Foreign";
             rec.display_name = "Foreign";
             rec.binary_path = "/bin/true";
             write_file(p, format_record(rec), 0600);
             // A record that parses but belongs to another user. Without a second user the chown
             // is skipped, and -1 tells the loop to pass over this row.
             return other != nullptr ? chown(p.c_str(), other->pw_uid, other->pw_gid) : -1;
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = db_ + "/" + record_file_name(c.name);
        // Only the foreign row may fail to plant, and only when there is no second user.
        if (c.plant(path) != 0) {
            ASSERT_EQ(other, nullptr) << "cannot plant";
            continue; // no second user to own a record
        }
        // In a child with a time limit: a call that waits on the planted
        // entry must not hang the test run.
        const std::string newcomer = "Newcomer" + std::to_string(n++);
        // With null, run_as runs the lambda as this user. alarm(10) ends a child that hangs on the
        // planted entry, so the result is nonzero instead of the run hanging.
        int result = scm_test::run_as(nullptr, [&] {
            alarm(10);
            SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (m == nullptr) return 1;
            // An entry that is not a regular file of the owner, placed at a record's path, fails
            // the open with kErrorInvalidData, as an unreadable record does.
            if (OpenServiceA(m, c.name, SERVICE_ALL_ACCESS) != nullptr) return 2;
            if (GetLastError() != kErrorInvalidData) return 3;
            // The creation goes through the fixture's manager_ as copied into the child, and must
            // not stop at the planted entry; Good must still open.
            SC_HANDLE h = create(newcomer.c_str(), "/bin/true");
            if (h == nullptr) return 4;
            if (OpenServiceA(m, "Good", SERVICE_ALL_ACCESS) == nullptr) return 5;
            return 0;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read_file(db_ + "/good.svc"), good_text);
    }
    // A lock that is a symlink is never followed: the file it names is not
    // created.
    unlink((db_ + "/scm.lock").c_str());
    // The lock is replaced by a symlink to a path that does not exist.
    ASSERT_EQ(symlink((root_ + "/chosen").c_str(), (db_ + "/scm.lock").c_str()), 0);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    struct stat st {};
    // The link's target must still be missing.
    EXPECT_NE(stat((root_ + "/chosen").c_str(), &st), 0);
    // Removed, so the folder holds no planted lock afterwards.
    unlink((db_ + "/scm.lock").c_str());
}

TEST_F(ScmTest, RecordKeepsWhatCreateReceived) {
    // A quoted image with a blank and "%41", followed by a tab and a newline; the record must keep
    // these bytes exactly as given.
    const std::string binary = "\"" + home_ + "/odd %41 path\"\ttail\nline";
    // A disabled start type, error control 0, empty dependencies, account "svcuser" and a
    // password.
    SC_HANDLE svc =
        CreateServiceA(manager_, "Keeper", "Keeper Shown", SERVICE_ALL_ACCESS, 16, SERVICE_DISABLED,
                       0, binary.c_str(), nullptr, nullptr, "", "svcuser", "secret");
    ASSERT_NE(svc, nullptr) << GetLastError();
    Record rec;
    DWORD err = 0;
    ASSERT_EQ(load_record(db_, "keeper.svc", &rec, &err), LoadResult::ok);
    EXPECT_EQ(rec.name, "Keeper");
    EXPECT_EQ(rec.display_name, "Keeper Shown");
    EXPECT_EQ(rec.type, 16u);
    EXPECT_EQ(rec.start_type, SERVICE_DISABLED);
    EXPECT_EQ(rec.error_control, 0u);
    EXPECT_EQ(rec.binary_path, binary);
    EXPECT_EQ(rec.account, "svcuser");
    EXPECT_EQ(rec.state, RunState::stopped);
    EXPECT_FALSE(rec.marked_for_delete);
    // The password does not appear in the record file.
    EXPECT_EQ(read_file(db_ + "/keeper.svc").find("secret"), std::string::npos);
    EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
    // A disabled service refuses to start.
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
    CloseServiceHandle(svc);

    struct Bad {
        const char *what;
        DWORD type, start, errctl;
        const char *binary;
    } bad[] = {
        {"driver type", 1, 3, 1, "/bin/true"},    {"boot start", 16, 0, 1, "/bin/true"},
        {"error control", 16, 3, 4, "/bin/true"}, {"no binary", 16, 3, 1, nullptr},
        {"empty binary", 16, 3, 1, ""},
    };
    // Each row spoils one parameter: a driver type, boot start, an error control of 4, or a null
    // or empty binary path. Every row is refused with ERROR_INVALID_PARAMETER, so the same name,
    // Param, serves for all of them.
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(CreateServiceA(manager_, "Param", nullptr, SERVICE_ALL_ACCESS, b.type, b.start,
                                 b.errctl, b.binary, nullptr, nullptr, nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

// No fixture is needed: only the record's text form is tested.
TEST(ScmRecord, TextRoundTripsAndDamageIsDetected) {
    Record rec;
    // The fields hold a '%', a newline, a DEL byte, backslashes and a tab, which the text form has
    // to escape and restore.
    rec.id = "0123456789abcdef";
    rec.name = "Name With %25 Percent";
    rec.display_name = "line\nbreak\x7f";
    rec.binary_path = "C:\\x\\y.exe a\tb";
    rec.account = "LocalSystem";
    rec.state = RunState::stop_pending;
    // pid, start ticks, boot id, token and uid, in the order the later checks read them.
    rec.process = {4242, 987654321ULL, "boot-id", "0123abcd", 0};
    rec.exit_code = 1067;
    rec.marked_for_delete = true;
    const std::string text = format_record(rec);
    Record back;
    ASSERT_TRUE(parse_record(text, &back));
    // Formatting what was parsed gives the same text, byte for byte.
    EXPECT_EQ(format_record(back), text);
    EXPECT_EQ(back.display_name, rec.display_name);
    EXPECT_EQ(back.process.start_ticks, rec.process.start_ticks);
    EXPECT_EQ(back.process.token, rec.process.token);
    EXPECT_EQ(back.process.uid, 0);
    // Records from before start tokens still read, as owning no session.
    std::string old_text = text;
    // Removes the token and uid lines in one cut, which relies on format_record writing them next
    // to each other, token first.
    old_text.erase(old_text.find("token="), std::string("token=0123abcd\nuid=0\n").size());
    Record old;
    ASSERT_TRUE(parse_record(old_text, &old));
    EXPECT_EQ(old.process.token, "");
    EXPECT_EQ(old.process.uid, -1);

    // std::string::replace throws std::out_of_range when from is not found, so every row below
    // depends on the exact text that format_record writes.
    auto replace = [&](const std::string &from, const std::string &to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // Every text must be refused whole. The name's '%' is written as "%25", so it appears as
    // "%2525" in the text, and "%2 " leaves an escape with one hex digit. The DEL at the display
    // name's end is written as "%7f" just before the line end.
    const std::string damaged[] = {
        "",
        text.substr(0, text.size() - 1),     // last newline lost
        text.substr(0, text.find("state=")), // cut short
        text + "x",                          // trailing bytes
        replace("vdx-scm-record 1", "vdx-scm-record 2"),
        replace("pid=4242", "pid=42x2"),
        replace("pid=4242", "pid=-1"),
        replace("state=stop_pending", "state=paused"),
        replace("marked_for_delete=1", "marked_for_delete=yes"),
        replace("exit_code=1067\n", ""), // missing field
        replace("exit_code=1067\n", "exit_code=1067\nexit_code=1\n"),
        replace("exit_code=1067\n", "exit_code=1067\ncolour=blue\n"),
        replace("%2525 ", "%2 "), // broken escape
        replace("%7f\n", "%7\n"), // escape cut by the line end
        replace("name=Name", "name=a/b"),
    };
    for (const std::string &t : damaged) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(parse_record(t, &back));
    }
}

TEST_F(ScmTest, UnreadableRecordIsReportedNotDropped) {
    // A header and a name, then a field name cut off with no newline.
    const std::string garbage = "vdx-scm-record 1\nname=Torn\nstat";
    write_file(db_ + "/torn.svc", garbage, 0600);
    SetLastError(0);
    // Opening under another letter case still reaches torn.svc and reports it unreadable rather
    // than absent.
    EXPECT_EQ(OpenServiceA(manager_, "TORN", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidData);
    // Creating that name also fails, instead of replacing the record.
    EXPECT_EQ(create("Torn", "/bin/true"), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidData);
    SC_HANDLE other = create("Sound", "/bin/true");
    EXPECT_NE(other, nullptr);
    CloseServiceHandle(other);
    // The torn file stays byte for byte as written.
    EXPECT_EQ(read_file(db_ + "/torn.svc"), garbage);
}

TEST(ScmBinaryPath, SplitsTheSafeWay) {
    // Backslashes in the image become slashes, while arguments keep theirs. Double quotes group
    // blanks and are dropped, and an unquoted blank splits even inside a path, so "/a b/c.exe"
    // runs "/a". Tabs separate like blanks. "" gives an empty argument but is refused as the
    // image. An unclosed quote, or a path of blanks only, fails.
    struct Case {
        const char *path;
        bool ok;
        const char *image;
        std::vector<std::string> args;
    } cases[] = {
        {"C:\\home\\bin\\vdxservice.exe DIR1", true, "C:/home/bin/vdxservice.exe", {"DIR1"}},
        {"\\bin\\vdxservice.exe DIR1", true, "/bin/vdxservice.exe", {"DIR1"}},
        {"\"/a b/c.exe\" x \"y z\"", true, "/a b/c.exe", {"x", "y z"}},
        {"/a b/c.exe", true, "/a", {"b/c.exe"}},
        {"  /bin/x   a\tb  ", true, "/bin/x", {"a", "b"}},
        {"/bin/x \"\" a\\b", true, "/bin/x", {"", "a\\b"}},
        {"/bin/x a\"b c\"d", true, "/bin/x", {"ab cd"}},
        {"/bin/x", true, "/bin/x", {}},
        {"", false, "", {}},
        {"   ", false, "", {}},
        {"\"\" x", false, "", {}},
        {"\"/bin/x", false, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        CommandLine cmd;
        // cmd is checked only when the split succeeds.
        ASSERT_EQ(split_binary_path(c.path, &cmd), c.ok);
        if (c.ok) {
            EXPECT_EQ(cmd.image, c.image);
            EXPECT_EQ(cmd.args, c.args);
        }
    }
}

// An fsync can fail at any of a change's steps, that of the folder after
// the rename included: what the call reports is what the database holds
// afterwards, and a display name never loses its claim while its record is
// there.
TEST_F(ScmTest, CallFailingOnAnFsyncReportsWhatTheDatabaseHolds) {
    // True when the name opens; a service marked for delete still opens, so it counts as present.
    auto exists = [&](const std::string &name) {
        SC_HANDLE h = OpenServiceA(manager_, name.c_str(), SERVICE_ALL_ACCESS);
        CloseServiceHandle(h);
        return h != nullptr;
    };
    // True when the record loads and carries the delete mark.
    auto marked = [&](const std::string &name) {
        Record rec;
        DWORD err = 0;
        return load_record(db_, record_file_name(name), &rec, &err) == LoadResult::ok &&
               rec.marked_for_delete;
    };
    auto make = [&](const std::string &name, const std::string &binary) {
        SC_HANDLE h = create(name.c_str(), binary, (name + " Shown").c_str());
        EXPECT_NE(h, nullptr) << GetLastError();
        return h;
    };
    // Each case runs once per fsync it makes, with that one fsync failing: four runs for the
    // creation, one for the stopped delete and two for the running delete. That makes seven runs,
    // named Subject0 to Subject6.
    struct Case {
        const char *what;
        int fsyncs; // those the call makes when none fails
        std::function<SC_HANDLE(const std::string &name)> prepare;
        std::function<bool(SC_HANDLE svc, const std::string &name)> call;
        std::function<bool(const std::string &name)> done; // what the database holds
    } cases[] = {
        {"create with a display name", 4, [](const std::string &) { return SC_HANDLE{}; },
         [&](SC_HANDLE, const std::string &name) {
             SC_HANDLE h = create(name.c_str(), "/bin/true", (name + " Shown").c_str());
             // The error is kept across CloseServiceHandle, which fails on the null handle of a
             // failed creation and may set an error of its own.
             const DWORD said = GetLastError();
             CloseServiceHandle(h);
             SetLastError(said);
             return h != nullptr;
         },
         exists},
        {"delete a stopped service", 1,
         [&](const std::string &name) { return make(name, "/bin/true"); },
         [](SC_HANDLE svc, const std::string &) { return DeleteService(svc) != 0; },
         [&](const std::string &name) { return !exists(name); }},
        {"delete a running service", 2,
         [&](const std::string &name) {
             SC_HANDLE h = make(name, run_);
             EXPECT_TRUE(StartServiceA(h, 0, nullptr)) << GetLastError();
             return h;
         },
         [](SC_HANDLE svc, const std::string &) { return DeleteService(svc) != 0; }, marked},
    };
    int n = 0;
    for (const Case &c : cases) {
        for (int nth = 1; nth <= c.fsyncs; ++nth) {
            SCOPED_TRACE(std::string(c.what) + ", fsync " + std::to_string(nth));
            const std::string name = "Subject" + std::to_string(n++);
            SC_HANDLE svc = c.prepare(name);
            // Arms a failure at the nth fsync.
            rt_fault_arm(RT_FAULT_FSYNC, nth, 0);
            SetLastError(0);
            const bool reported = c.call(svc, name);
            // A call that reports failure must give kErrorWriteFault.
            if (!reported) {
                EXPECT_EQ(GetLastError(), kErrorWriteFault);
            }
            rt_fault_disarm_all();
            // What the call reported must match what the database holds once the faults are gone.
            EXPECT_EQ(reported, c.done(name));
            // The display name is taken exactly while the service is there.
            SC_HANDLE other =
                create(("Other" + name).c_str(), "/bin/true", (name + " SHOWN").c_str());
            // The display name in another letter case must be refused exactly while the subject is
            // present, marked subjects included. When the creation does succeed, the new service
            // is deleted again.
            EXPECT_EQ(other == nullptr, exists(name));
            if (other != nullptr) {
                EXPECT_TRUE(DeleteService(other));
            }
            CloseServiceHandle(other);
            // svc is null in the creation case, whose call closed its own handle.
            CloseServiceHandle(svc);
        }
    }
}

// Each step of a change can fail; the previous records must survive intact.
TEST_F(ScmTest, FailedWriteKeepsLastGoodState) {
    // Steady stays stopped, and the faults hit its start. Runner runs, so that DeleteService has
    // to write its mark.
    SC_HANDLE steady = create("Steady", run_);
    SC_HANDLE runner = create("Runner", run_);
    ASSERT_NE(steady, nullptr);
    ASSERT_NE(runner, nullptr);
    ASSERT_TRUE(StartServiceA(runner, 0, nullptr));
    const std::string steady_path = db_ + "/steady.svc", runner_path = db_ + "/runner.svc";
    const std::string steady_before = read_file(steady_path);
    const std::string runner_before = read_file(runner_path);
    // Each kind of failing step maps to the error that every call reports: a write to
    // kErrorDiskFull, an fsync or rename to kErrorWriteFault, and an open to ERROR_ACCESS_DENIED.
    struct Case {
        rt_fault_kind kind;
        DWORD error;
    } cases[] = {
        {RT_FAULT_WRITE, kErrorDiskFull},
        {RT_FAULT_FSYNC, kErrorWriteFault},
        {RT_FAULT_RENAME, kErrorWriteFault},
        {RT_FAULT_OPEN, ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        rt_fault_arm(c.kind, 1, 1);
        SetLastError(0);
        EXPECT_FALSE(StartServiceA(steady, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(create("Newcomer", "/bin/true"), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(DeleteService(runner)); // marking a running service is a write
        EXPECT_EQ(GetLastError(), c.error);
        rt_fault_disarm_all();

        // Both records must be byte for byte as before, both states unchanged, and Newcomer
        // absent.
        EXPECT_EQ(read_file(steady_path), steady_before);
        EXPECT_EQ(read_file(runner_path), runner_before);
        EXPECT_EQ(state_of(steady), SERVICE_STOPPED);
        EXPECT_EQ(state_of(runner), SERVICE_RUNNING);
        EXPECT_EQ(OpenServiceA(manager_, "Newcomer", SERVICE_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
        // No file starting with ".tmp-" may be left by a failed change.
        for (const std::string &f : list_dir(db_))
            EXPECT_FALSE(f.starts_with(".tmp-")) << f;
    }
    // A failed spawn reports ERROR_NOT_ENOUGH_MEMORY and leaves Steady's record untouched. It is
    // not disarmed before the next start, which must still succeed.
    rt_fault_arm(RT_FAULT_SPAWN, 1, 0);
    EXPECT_FALSE(StartServiceA(steady, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(read_file(steady_path), steady_before);
    // Once the faults are gone everything works again.
    ASSERT_TRUE(StartServiceA(steady, 0, nullptr)) << GetLastError();
    EXPECT_EQ(state_of(steady), SERVICE_RUNNING);
    for (SC_HANDLE h : {steady, runner}) {
        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st));
        ASSERT_TRUE(eventually([&] { return state_of(h) == SERVICE_STOPPED; }));
        CloseServiceHandle(h);
    }
}

TEST_F(ScmTest, StartArgumentsAreChecked) {
    SC_HANDLE svc = create("Args", "/bin/true");
    ASSERT_NE(svc, nullptr);
    // 1024 characters are too long for a start argument.
    const std::string huge(1024, 'a');
    const char *with_null[] = {"a", nullptr};
    const char *with_huge[] = {huge.c_str()};
    struct {
        const char *what;
        DWORD argc;
        const char **argv;
    } cases[] = {
        {"count without vector", 2, nullptr},
        {"null argument", 2, with_null},
        {"argument too long", 1, with_huge},
    };
    // Each row must be refused with ERROR_INVALID_PARAMETER: a count without a vector, a null
    // among the arguments, and an argument that is too long.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(StartServiceA(svc, c.argc, c.argv));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SERVICE_STATUS st{};
    // An unsupported control code is refused as an invalid parameter.
    EXPECT_FALSE(ControlService(svc, 99, &st));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseServiceHandle(svc);
}

} // namespace
