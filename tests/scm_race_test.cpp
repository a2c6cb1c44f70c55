// scm_race_test.cpp - several processes changing one service database at
// once, and writers killed mid-change: the database must stay whole.
#include "scm_internal.h"
#include "scm_services.h"
#include "vdx_test.h"
#include "winsvc.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace scm;

constexpr int kProcesses = 8;
constexpr int kRounds = 40;
const char *const kShared[] = {"Race0", "Race1", "Race2"};
// The display name the shared services take in turn, so that claims are
// made, refused and dropped while the others race.
const char *const kShown = "Shown";
// The service image: set up once per test, it reports in and runs.
std::string runner;

std::vector<std::string> temp_files(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (strncmp(e->d_name, ".tmp-", 5) == 0) out.emplace_back(e->d_name);
        closedir(d);
    }
    return out;
}

bool one_of(DWORD code, const std::vector<DWORD> &allowed) {
    for (DWORD a : allowed)
        if (code == a) return true;
    return false;
}

SC_HANDLE create(SC_HANDLE m, const std::string &name, const char *binary,
                 const std::string &display = {}) {
    return CreateServiceA(m, name.c_str(), display.empty() ? name.c_str() : display.c_str(),
                          SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, binary, nullptr, nullptr, nullptr, nullptr,
                          nullptr);
}

// How many services not gone hold the display name, counted under the lock.
int holders_of(const char *display) {
    std::string dir;
    if (database_dir(&dir) != 0) return -1;
    DatabaseLock lock;
    std::vector<ScanEntry> entries;
    if (lock.acquire(dir) != 0 || scan_database(dir, &entries, false) != 0) return -1;
    int n = 0;
    for (ScanEntry &e : entries) {
        settle_view(&e.record);
        if (!(e.record.state == RunState::stopped && e.record.marked_for_delete) &&
            same_name(e.record.display_name, display))
            ++n;
    }
    return n;
}

// One racing process. Returns 0 when every call gave an answer the real
// manager could give for some interleaving; prints the first one that did not.
int race(int index) {
    std::mt19937 rng(static_cast<unsigned>(index) * 7919u + 1u);
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (m == nullptr) return 2;
    const std::string own = "Own" + std::to_string(index);
    SC_HANDLE h = create(m, own, runner.c_str());
    if (h == nullptr) return 3;
    CloseServiceHandle(h);
    auto bad = [&](const char *what, const std::string &name) {
        fprintf(stderr, "racer %d: %s %s -> 0x%x\n", index, what, name.c_str(), GetLastError());
        return 4;
    };
    for (int round = 0; round < kRounds; ++round) {
        // The same names in changing letter case: still one service each.
        std::string name = kShared[rng() % 3];
        for (char &c : name)
            if (rng() % 2) c = static_cast<char>(toupper(c));
        int op = static_cast<int>(rng() % 5);
        if (op == 0) {
            std::string display;
            if (rng() % 3 != 0) {
                display = kShown;
                for (char &c : display)
                    if (rng() % 2) c = static_cast<char>(toupper(c));
            }
            h = create(m, name, runner.c_str(), display);
            if (h == nullptr &&
                !one_of(GetLastError(), {ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE,
                                         ERROR_DUPLICATE_SERVICE_NAME}))
                return bad("create", name);
            if (h != nullptr && !display.empty() && holders_of(kShown) > 1)
                return bad("display name shared by", name);
            if (h != nullptr) CloseServiceHandle(h);
            continue;
        }
        h = OpenServiceA(m, name.c_str(), SERVICE_ALL_ACCESS);
        if (h == nullptr) {
            if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) return bad("open", name);
            continue;
        }
        SERVICE_STATUS st{};
        BOOL ok = TRUE;
        std::vector<DWORD> allowed;
        const char *what = "";
        switch (op) {
        case 1:
            what = "start";
            ok = StartServiceA(h, 0, nullptr);
            // 1053: another racer stopped it before it reported in.
            allowed = {ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_MARKED_FOR_DELETE,
                       kErrorRequestTimeout};
            break;
        case 2:
            what = "stop";
            ok = ControlService(h, SERVICE_CONTROL_STOP, &st);
            allowed = {ERROR_SERVICE_NOT_ACTIVE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL};
            break;
        case 3:
            what = "delete";
            ok = DeleteService(h);
            allowed = {ERROR_SERVICE_MARKED_FOR_DELETE};
            break;
        default:
            what = "query";
            ok = QueryServiceStatus(h, &st);
            break;
        }
        DWORD err = GetLastError();
        CloseServiceHandle(h);
        if (!ok && !one_of(err, allowed)) return bad(what, name);
        h = OpenServiceA(m, own.c_str(), SERVICE_QUERY_STATUS);
        if (h == nullptr) return bad("open own", own);
        CloseServiceHandle(h);
    }
    CloseServiceHandle(m);
    // Collect the services this process started and others stopped.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return 0;
}

class ScmRace : public ::testing::Test {
  protected:
    void SetUp() override {
        SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m, nullptr);
        CloseServiceHandle(m);
        runner = root_ + "/run.sh";
        ASSERT_TRUE(scm_test::write_runner(runner));
    }

    void TearDown() override {
        scm_test::stop_all(db_);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // Every record readable, one per name, none of them a leftover; no
    // display name twice among the services not gone, and exactly the
    // claims of the records there are.
    std::vector<Record> check_whole() {
        std::vector<ScanEntry> entries;
        std::vector<std::string> claims;
        DatabaseLock lock;
        EXPECT_EQ(lock.acquire(db_), 0u);
        EXPECT_EQ(scan_database(db_, &entries, true, &claims), 0u);
        std::vector<Record> records;
        std::set<std::string> folded, shown, claimed;
        for (const ScanEntry &e : entries) {
            EXPECT_TRUE(e.readable) << e.file;
            EXPECT_TRUE(folded.insert(fold_case(e.record.name)).second) << e.record.name;
            records.push_back(e.record);
            if (needs_claim(e.record)) {
                const std::string claim = claim_file_name(e.record.display_name);
                claimed.insert(claim);
                std::string owner;
                DWORD err = 0;
                EXPECT_EQ(load_claim(db_, claim, &owner, &err), LoadResult::ok) << e.file;
                EXPECT_EQ(owner, e.file);
            }
            Record now = e.record;
            settle_view(&now);
            if (!(now.state == RunState::stopped && now.marked_for_delete)) {
                EXPECT_TRUE(shown.insert(fold_case(now.display_name)).second) << now.display_name;
            }
        }
        lock.release();
        EXPECT_EQ(std::set<std::string>(claims.begin(), claims.end()), claimed);
        EXPECT_TRUE(temp_files(db_).empty());
        return records;
    }

    vdx_test::TempDir dir_{"scm_race"};
    std::string root_ = dir_.path(), db_ = root_ + "/db";
    vdx_test::ScopedEnv db_env_{"SCM_DATABASE_DIR", db_};
};

TEST_F(ScmRace, EightProcessesKeepTheDatabaseWhole) {
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(race(i));
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "racer status " << status;
    }
    std::vector<Record> records = check_whole();
    std::set<std::string> own;
    for (const Record &r : records)
        if (r.name.rfind("Own", 0) == 0) own.insert(r.name);
    EXPECT_EQ(own.size(), static_cast<size_t>(kProcesses)) << "a service was lost";
    EXPECT_LE(records.size(), own.size() + 3);

    // The survivors are still served by the calls themselves.
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m, nullptr);
    for (Record r : records) {
        // A stopped service marked for deletion is gone, though its file
        // waits for the next change: reads do not write.
        settle_view(&r);
        SC_HANDLE h = OpenServiceA(m, r.name.c_str(), SERVICE_ALL_ACCESS);
        if (r.state == RunState::stopped && r.marked_for_delete) {
            EXPECT_EQ(h, nullptr) << r.name;
            EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
            continue;
        }
        ASSERT_NE(h, nullptr) << r.name;
        SERVICE_STATUS st{};
        EXPECT_TRUE(QueryServiceStatus(h, &st));
        CloseServiceHandle(h);
    }
    CloseServiceHandle(m);
}

// Writers die at whatever point of a change the signal finds them.
TEST_F(ScmRace, WriterKilledMidChangeLeavesItReadable) {
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            for (int i = 0;; ++i) {
                SC_HANDLE h = create(m, "Victim", "/bin/true");
                if (h == nullptr) h = OpenServiceA(m, "Victim", SERVICE_ALL_ACCESS);
                StartServiceA(h, 0, nullptr);
                DeleteService(h);
                CloseServiceHandle(h);
                if (i == 0 && write(ready[1], "r", 1) != 1) _exit(2);
            }
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m, nullptr) << "the dead writer's lock was left behind";
        SC_HANDLE h = OpenServiceA(m, "VICTIM", SERVICE_ALL_ACCESS);
        if (h == nullptr) {
            EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
        }
        CloseServiceHandle(h);
        CloseServiceHandle(m);
        check_whole();
    }
}

TEST_F(ScmRace, LeftoverOfAKilledWriterIsCleared) {
    SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m, nullptr);
    SC_HANDLE h = create(m, "Victim", "/bin/true");
    ASSERT_NE(h, nullptr);
    CloseServiceHandle(h);
    const std::string good = db_ + "/victim.svc";
    const std::string before = vdx_test::read_file(good);
    // What a writer leaves when it dies between creating its temporary file
    // and the rename: a half-written temporary beside the intact record.
    const std::string leftover = db_ + "/.tmp-victim.svc";
    vdx_test::write_file(leftover, before.substr(0, before.size() / 2));

    h = create(m, "Bystander", "/bin/true"); // others change meanwhile
    ASSERT_NE(h, nullptr);
    CloseServiceHandle(h);
    std::vector<Record> records = check_whole();
    EXPECT_EQ(records.size(), 2u);
    h = OpenServiceA(m, "victim", SERVICE_ALL_ACCESS);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vdx_test::read_file(good), before);
    // The next change of the record takes the leftover with it.
    EXPECT_TRUE(DeleteService(h)) << GetLastError();
    CloseServiceHandle(h);
    EXPECT_TRUE(temp_files(db_).empty());
    // Leftovers of older versions' writers go with a scan under the lock.
    vdx_test::write_file(db_ + "/.tmp-bystander.svc-99999-1", "partial");
    std::vector<ScanEntry> entries;
    {
        DatabaseLock lock;
        ASSERT_EQ(lock.acquire(db_), 0u);
        ASSERT_EQ(scan_database(db_, &entries, true), 0u);
    }
    EXPECT_TRUE(temp_files(db_).empty());
    CloseServiceHandle(m);
}

} // namespace
