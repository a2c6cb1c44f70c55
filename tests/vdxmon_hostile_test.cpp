// vdxmon_hostile_test.cpp - the controller as a black box under hostile
// input: odd instance names, oversized connect values, sleep values that are
// no numbers, homes with blanks, quotes or too many bytes, an unusable
// language setting and service databases it may not use. Each run is either
// served correctly or refused with a message and exit status 1, and nothing
// is written outside the service database and the home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scm_internal.h"
#include "scm_services.h"
#include "vdx_test.h"

namespace {

namespace fs = std::filesystem;

using vdx_test::Outcome;

enum class Expect {
    served,  // exit 0, the service runs with the arguments typed
    refused, // exit 1 with the message given
    either,  // one of the two, decided by the outcome
};

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env; // replaces the defaults; "" unsets
    Expect expect;
    std::string message; // for refused: a piece of the output
    // For served: the start arguments after the service name, as the
    // Guardian lists them; empty when the Guardian itself may refuse to run.
    std::vector<std::string> start_args = {"", "", "10", "D1"};
};

class VdxmonHostile : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(sentinel_);
        home_ = make_home(root_ + "/home");
    }
    void TearDown() override {
        for (const std::string &db : databases_)
            scm_test::stop_all(db);
    }

    // A home with bin/vdxservice.exe, as the controller's services expect.
    static std::string make_home(const std::string &home) {
        fs::create_directories(home + "/bin");
        fs::copy_file(VDXSERVICE_PATH, home + "/bin/vdxservice.exe",
                      fs::copy_options::overwrite_existing);
        fs::permissions(home + "/bin/vdxservice.exe", fs::perms::owner_all);
        return home;
    }

    // Runs vdxmon in the sentinel folder with a controlled environment.
    Outcome vdxmon(const std::vector<std::string> &args, std::map<std::string, std::string> env) {
        std::vector<std::string> argv_text = {"vdxmon"};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text;
        for (const auto &[k, v] : env)
            if (!v.empty() || k == "NLS_LANG") env_text.push_back(k + "=" + v);
        vdx_test::RunOptions options;
        options.env = env_text;
        options.cwd = sentinel_;
        return vdx_test::run_program(VDXMON_PATH, argv_text, options);
    }

    std::map<std::string, std::string> defaults(const std::string &db) const {
        return {{"PATH", "/usr/bin:/bin"},     {"HOME", sentinel_}, {"TMPDIR", sentinel_},
                {"XDG_STATE_HOME", sentinel_}, {"TZ", "UTC"},       {"SCM_DATABASE_DIR", db},
                {"ZORVAN_HOME", home_},        {"ZORVAN_SID", "D1"}};
    }

    // Waits for the Guardian stand-in to list the arguments it received.
    static std::string guardian_args(const std::string &home, const std::string &instance) {
        const std::string path = home + "/ldap/log/vdxservice_" + instance + ".args";
        std::string text;
        vdx_test::eventually([&] { return !(text = vdx_test::read_file(path)).empty(); },
                             std::chrono::seconds(10), std::chrono::milliseconds(20));
        return text;
    }

    // Everything under root except the databases and the homes: nothing may
    // appear there.
    std::set<std::string> stray_files() const {
        std::set<std::string> stray;
        for (const auto &e : fs::recursive_directory_iterator(sentinel_))
            stray.insert(e.path());
        for (const auto &e : fs::directory_iterator(root_)) {
            std::string name = e.path().filename();
            if (name != "sentinel" && !name.starts_with("home") && !name.starts_with("db"))
                stray.insert(e.path());
        }
        return stray;
    }

    void check(const Case &c, int index) {
        SCOPED_TRACE(c.name);
        const std::string db = root_ + "/db" + std::to_string(index);
        databases_.push_back(db);
        auto env = defaults(db);
        for (const auto &[k, v] : c.env)
            env[k] = v;
        if (env["SCM_DATABASE_DIR"] != db) databases_.push_back(env["SCM_DATABASE_DIR"]);

        // A file left by an earlier case in the same home would pass for this one's.
        std::error_code ignored;
        fs::remove(env["ZORVAN_HOME"] + "/ldap/log/vdxservice_" + env["ZORVAN_SID"] + ".args",
                   ignored);
        Outcome r = vdxmon(c.args, env);
        const std::string said = r.out + r.err;
        Expect outcome = c.expect;
        if (outcome == Expect::either) outcome = r.status() == 0 ? Expect::served : Expect::refused;
        if (outcome == Expect::served) {
            EXPECT_EQ(r.status(), 0) << said;
            EXPECT_NE(r.out.find("ZorvanDirectoryService started"), std::string::npos) << said;
            std::string expected = "ZorvanDirectoryService_" + env["ZORVAN_SID"] + "\n";
            for (const std::string &a : c.start_args)
                expected += a + "\n";
            if (!c.start_args.empty()) {
                EXPECT_EQ(guardian_args(env["ZORVAN_HOME"], env["ZORVAN_SID"]), expected);
            }
        } else {
            EXPECT_EQ(r.status(), 1) << said;
            EXPECT_NE(said.find(c.message), std::string::npos)
                << "expected \"" << c.message << "\" in:\n"
                << said;
        }
        EXPECT_TRUE(stray_files().empty()) << *stray_files().begin();
        scm_test::stop_all(env["SCM_DATABASE_DIR"]);
    }

    void check_all(const std::vector<Case> &cases) {
        int index = 0;
        for (const Case &c : cases)
            check(c, index++);
    }

    vdx_test::TempDir dir_{"vdxmon_hostile"};
    std::string root_ = dir_.path(), sentinel_ = root_ + "/sentinel", home_;
    std::vector<std::string> databases_;
};

TEST_F(VdxmonHostile, InstanceNames) {
    const std::string refused = "Error : ZORVAN_SID may not hold blanks, quotes or control";
    const std::string too_long = "Error : ZORVAN_SID is too long";
    check_all({
        // The longest name vdxmon takes, and the Guardian stand-in with it.
        {"232 bytes",
         {"start"},
         {{"ZORVAN_SID", std::string(232, 'i')}},
         Expect::served,
         "",
         {"", "", "10", std::string(232, 'i')}},
        {"slash", {"start"}, {{"ZORVAN_SID", "a/b"}}, Expect::refused, "(0x7b)"},
        {"backslash", {"start"}, {{"ZORVAN_SID", "a\\b"}}, Expect::refused, "(0x7b)"},
        {"slash on stop", {"stop"}, {{"ZORVAN_SID", "../x"}}, Expect::refused, "(0x7b)"},
        // A plain name to the service manager; the Guardian stand-in refuses
        // it and ends, before or after the controller looks.
        {"dots", {"start"}, {{"ZORVAN_SID", ".."}}, Expect::refused, "(0x41d)", {}},
        {"tab", {"start"}, {{"ZORVAN_SID", "a\tb"}}, Expect::refused, refused},
        {"newline", {"start"}, {{"ZORVAN_SID", "a\nb"}}, Expect::refused, refused},
        {"control",
         {"start"},
         {{"ZORVAN_SID", "a\x01"
                         "b"}},
         Expect::refused,
         refused},
        {"blank", {"start"}, {{"ZORVAN_SID", "a b"}}, Expect::refused, refused},
        {"quote", {"start"}, {{"ZORVAN_SID", "a\"b"}}, Expect::refused, refused},
        {"233 bytes",
         {"start"},
         {{"ZORVAN_SID", std::string(233, 'i')}},
         Expect::refused,
         too_long},
        {"300 bytes", {"stop"}, {{"ZORVAN_SID", std::string(300, 'i')}}, Expect::refused, too_long},
    });
}

TEST_F(VdxmonHostile, ConnectAndSleepValues) {
    const std::string c511(511, 'C'), lower511(511, 'c');
    const std::string too_long = "Error : the connect value is too long";
    check_all({
        {"connect 511",
         {"start", "connect=" + c511},
         {},
         Expect::served,
         "",
         {"connect=" + c511, lower511, "10", "D1"}},
        {"connect 512",
         {"start", "connect=" + std::string(512, 'C')},
         {},
         Expect::refused,
         too_long},
        {"connect 5000",
         {"start", "connect=" + std::string(5000, 'C')},
         {},
         Expect::refused,
         too_long},
        {"sleep word", {"start", "sleep=abc"}, {}, Expect::refused, "Usage:"},
        {"sleep empty", {"start", "sleep="}, {}, Expect::refused, "Usage:"},
        {"sleep fraction", {"start", "sleep=1.5"}, {}, Expect::refused, "Usage:"},
        {"sleep 2^31", {"start", "sleep=2147483648"}, {}, Expect::refused, "Usage:"},
        {"sleep 2^32", {"start", "sleep=4294967296"}, {}, Expect::refused, "Usage:"},
        {"sleep below 32 bits", {"start", "sleep=-2147483649"}, {}, Expect::refused, "Usage:"},
        // A negative interval is the Guardian's to judge; it is handed on as typed.
        {"sleep negative", {"start", "sleep=-5"}, {}, Expect::served, "", {"", "", "-5", "D1"}},
    });
}

TEST_F(VdxmonHostile, HomesAndLanguage) {
    const std::string blanks = make_home(root_ + "/home with  blanks");
    const std::string quoted = make_home(root_ + "/home\"quoted");
    const std::string both = make_home(root_ + "/home \"both");
    check_all({
        {"home with blanks", {"start"}, {{"ZORVAN_HOME", blanks}}, Expect::served, ""},
        {"home with a quote", {"start"}, {{"ZORVAN_HOME", quoted}}, Expect::served, ""},
        {"home with a blank and a quote",
         {"start"},
         {{"ZORVAN_HOME", both}},
         Expect::refused,
         "Error : ZORVAN_HOME holds both a blank and a quote"},
        {"home of 2000 bytes",
         {"start"},
         {{"ZORVAN_HOME", "/" + std::string(1999, 'h')}},
         Expect::refused,
         "Error : ZORVAN_HOME is too long"},
        {"language unknown",
         {"start"},
         {{"NLS_LANG", "KLINGON_QONOS.AL32UTF8"}},
         Expect::served,
         ""},
        {"character set unknown", {"start"}, {{"NLS_LANG", ".NOSUCHSET"}}, Expect::served, ""},
        {"language empty", {"start"}, {{"NLS_LANG", ""}}, Expect::served, ""},
    });
    // The refused home left no service behind that could never start.
    EXPECT_FALSE(fs::exists(both + "/ldap"));
}

TEST_F(VdxmonHostile, ServiceDatabaseFolders) {
    const std::string file = root_ + "/db-file";
    vdx_test::write_file(file, "not a folder");
    std::vector<Case> cases = {
        {"missing folder",
         {"start"},
         {{"SCM_DATABASE_DIR", root_ + "/db-missing"}},
         Expect::served,
         ""},
        // Parents are not made: a mistyped path fails instead of growing a tree.
        {"missing parents",
         {"start"},
         {{"SCM_DATABASE_DIR", root_ + "/db-deep/a/b"}},
         Expect::refused,
         "ZorvanDirectoryService"},
        {"folder under a file",
         {"start"},
         {{"SCM_DATABASE_DIR", file + "/db"}},
         Expect::refused,
         "ZorvanDirectoryService"},
    };
    // Folders others may write to, as /tmp is: records planted there would
    // run as the caller.
    for (mode_t mode : {0777, 01777, 0770}) {
        const std::string shared = root_ + "/db-shared" + std::to_string(mode);
        fs::create_directories(shared);
        chmod(shared.c_str(), mode);
        cases.push_back({"folder others may write to",
                         {"start"},
                         {{"SCM_DATABASE_DIR", shared}},
                         Expect::refused,
                         "that no one else may write to"});
    }
    // Root writes anywhere; a folder without write permission then serves.
    const std::string locked = root_ + "/db-locked";
    fs::create_directories(locked);
    chmod(locked.c_str(), 0500);
    cases.push_back({"unwritable folder",
                     {"start"},
                     {{"SCM_DATABASE_DIR", locked}},
                     geteuid() == 0 ? Expect::served : Expect::refused,
                     "ZorvanDirectoryService"});
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const std::string foreign = root_ + "/db-foreign";
        fs::create_directories(foreign);
        ASSERT_EQ(chown(foreign.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        cases.push_back({"folder of another user",
                         {"start"},
                         {{"SCM_DATABASE_DIR", foreign}},
                         Expect::refused,
                         "ZorvanDirectoryService"});
        check_all(cases);
        // Nothing was written into someone else's folder.
        EXPECT_TRUE(fs::is_empty(foreign));
    } else {
        check_all(cases);
    }
}

} // namespace
