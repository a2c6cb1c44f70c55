// Black-box tests of vdxmon: the built program runs against the service
// control manager of the build's system (on Linux the stand-in with a
// temporary database, on Windows the system's own) and a temporary home,
// with the Guardian stand-in as the service's image; standard output,
// standard error and the exit status are compared exactly. The same table
// runs on both, with these differences in what the test can do: an image
// that is no service is a shell script or /bin/true on Linux and a small
// program of the build on Windows, the Windows service manager waits for a
// silent image as long as it likes, and the German usage text needs ICU as
// its reference, which only the Linux build has.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvdu.h"
#include "client.h"
#include "kvdus.h"
#include "winsvc.h"
#include "rt.h"
#include "vdx_test.h"

#ifndef _WIN32
#include "icu_substitute.h"
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;
using vdx_test::read_file;

const std::string kUsage = "USAGE";
const std::string kNoSid =
    "Error : ZORVAN_SID is not set \n set ZORVAN_SID and restart\nError : Service not started\n";

// The usage text as the message catalogue gives it for a program name.
std::string usage_text(const std::string &program) {
    std::string out;
    char buf[4096];
    for (int number = 8716; number <= 8724; ++number) {
        const char *text = nullptr;
        int32_t status = 0;
        kvdusgmGetMessage(nullptr, number, &text, &status);
        if (number == 8716)
            kvduspSprintf(nullptr, buf, text, RT_FMT_TEXT, program.c_str(), RT_FMT_END);
        else
            kvduspSprintf(nullptr, buf, text, RT_FMT_END);
        out += buf;
    }
    return out;
}

// Service processes are other programs: their progress can only be polled.
bool eventually(const std::function<bool()> &cond) {
    return vdx_test::eventually(cond, std::chrono::seconds(15), std::chrono::milliseconds(20));
}

// The programs under test. On Windows they lie beside the test program, as
// the build puts them, and their paths are the system's own.
#ifdef _WIN32
fs::path build_dir() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}
const std::string kVdxmon = (build_dir() / "vdxmon.exe").string();
const std::string kVdxservice = (build_dir() / "vdxservice.exe").string();
// Images that are no service: one ends at once, one runs on silent.
const std::string kEndsAtOnce = (build_dir() / "not_a_service.exe").string();
const std::string kNeverReports = (build_dir() / "silent_service.exe").string();
#else
const std::string kVdxmon = VDXMON_PATH;
const std::string kVdxservice = VDXSERVICE_PATH;
const std::string kEndsAtOnce = "/bin/true";
#endif

// The instance name of this test program's services. The Windows service
// manager is one for every test that runs at the same time.
std::string unique_sid() {
#ifdef _WIN32
    return "DIR1_" + std::to_string(GetCurrentProcessId());
#else
    return "DIR1";
#endif
}

// The environment every run starts from. Windows programs need a few
// variables of the system's to start at all.
Env base_env() {
#ifdef _WIN32
    Env env;
    for (const char *keep : {"SystemRoot", "SystemDrive", "windir", "PATH", "TEMP", "TMP",
                             "USERPROFILE", "WINEPREFIX"})
        if (const char *v = std::getenv(keep)) env[keep] = v;
    return env;
#else
    return {{"PATH", "/usr/bin:/bin"}};
#endif
}

struct Result {
    std::string out;
    std::string err;
    int status = -1;
    std::chrono::milliseconds elapsed{0};
};

class Vdxmon : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The catalogue language of this process must match the program's.
#ifdef _WIN32
        _putenv("NLS_LANG=");
#else
        unsetenv("NLS_LANG");
#endif
    }

    void SetUp() override {
        fs::create_directories(scm_);
        install_image(home_, kVdxservice);
    }

    void TearDown() override {
        remove_all_services();
    }

    static void install_image(const fs::path &home, const fs::path &image) {
        fs::create_directories(home / "bin");
        fs::copy_file(image, home / "bin" / "vdxservice.exe", fs::copy_options::overwrite_existing);
        fs::permissions(home / "bin" / "vdxservice.exe", fs::perms::owner_all,
                        fs::perm_options::add);
    }

    Result run(const std::vector<std::string> &args, const Env &overrides = {}) {
        Env env = base_env();
        env["SCM_DATABASE_DIR"] = scm_.string();
        env["ZORVAN_HOME"] = home_.string();
        env["ZORVAN_SID"] = sid_;
        for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char *v = std::getenv(keep)) env[keep] = v;
        for (const auto &[name, value] : overrides)
            env[name] = value;
        if (env["ZORVAN_SID"]) sids_.insert(*env["ZORVAN_SID"]);
        std::vector<std::string> env_text;
        for (const auto &[name, value] : env)
            if (value) env_text.push_back(name + "=" + *value);

        std::vector<std::string> argv{"vdxmon"};
        argv.insert(argv.end(), args.begin(), args.end());
        vdx_test::RunOptions options;
        options.env = env_text;
        options.cwd = cwd_.string();
        const vdx_test::Outcome o = vdx_test::run_program(kVdxmon, argv, options);
        Result r;
        EXPECT_TRUE(o.started) << o.err;
        if (!o.started) return r;
        EXPECT_EQ(o.signal, 0) << "vdxmon ended by a signal";
        r.status = o.exit_status;
        r.elapsed = o.elapsed;
        r.out = o.out;
        r.err = o.err;
#ifdef _WIN32
        // A console program's lines end in CR LF on Windows; the table holds
        // them as on Linux.
        for (std::string *text : {&r.out, &r.err})
            for (size_t at = 0; (at = text->find("\r\n", at)) != std::string::npos;)
                text->erase(at, 1);
#endif
        return r;
    }

    void expect(const Result &r, const std::string &out, const std::string &err, int status) {
        const std::string usage = usage_text("vdxmon");
        // A lookup that failed here would make an empty usage text match.
        ASSERT_NE(usage.find("vdxmon"), std::string::npos) << usage;
        EXPECT_EQ(r.out, out == kUsage ? usage : out);
        EXPECT_EQ(r.err, err == kUsage ? usage : err);
        EXPECT_EQ(r.status, status);
    }

    static std::string service_name(const std::string &sid) {
        return "ZorvanDirectoryService_" + sid;
    }

#ifdef _WIN32
    // The services this test's runs could have made, one for each instance
    // name it gave vdxmon: name and stored executable path.
    std::map<std::string, std::string> services() {
        std::map<std::string, std::string> out;
        SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (!m) return out;
        for (const std::string &sid : sids_) {
            const std::string name = service_name(sid);
            SC_HANDLE s = OpenServiceA(m, name.c_str(), SERVICE_QUERY_CONFIG);
            if (!s) continue;
            DWORD need = 0;
            QueryServiceConfigA(s, nullptr, 0, &need);
            std::vector<char> buf(need);
            auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGA *>(buf.data());
            if (need && QueryServiceConfigA(s, config, need, &need))
                out[name] = config->lpBinaryPathName;
            CloseServiceHandle(s);
        }
        CloseServiceHandle(m);
        return out;
    }
#else
    // Service records of the database: name and stored executable path.
    std::map<std::string, std::string> services() {
        std::map<std::string, std::string> out;
        for (const auto &entry : fs::directory_iterator(scm_)) {
            if (entry.path().extension() != ".svc") continue;
            std::istringstream in(read_file(entry.path()));
            std::string name, path;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("name=", 0) == 0)
                    name = line.substr(5);
                else if (line.rfind("binary_path=", 0) == 0)
                    path = line.substr(12);
            }
            if (!name.empty()) out[name] = path;
        }
        return out;
    }
#endif

    static DWORD state_of(const char *name) {
        SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE s = m ? OpenServiceA(m, name, SERVICE_ALL_ACCESS) : nullptr;
        SERVICE_STATUS st{};
        DWORD state = 0;
        if (s && QueryServiceStatus(s, &st)) state = st.dwCurrentState;
        if (s) CloseServiceHandle(s);
        if (m) CloseServiceHandle(m);
        return state;
    }

    void remove_all_services() {
        SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!m) return;
        for (const auto &entry : services()) {
            const std::string &name = entry.first;
            SC_HANDLE s = OpenServiceA(m, name.c_str(), SERVICE_ALL_ACCESS);
            if (!s) continue;
            SERVICE_STATUS st{};
            ControlService(s, SERVICE_CONTROL_STOP, &st);
            eventually([&] { return state_of(name.c_str()) == SERVICE_STOPPED; });
            DeleteService(s);
            CloseServiceHandle(s);
        }
        CloseServiceHandle(m);
    }

    std::string received_args(const std::string &instance) {
        return read_file((home_ / "ldap" / "log" / ("vdxservice_" + instance + ".args")).string());
    }

    vdx_test::TempDir dir_{"vdxmon_test"};
    fs::path root_ = dir_.path(), scm_ = root_ / "scm", home_ = root_ / "home", cwd_;
    const std::string sid_ = unique_sid();
    const std::string service_ = service_name(sid_);
    std::set<std::string> sids_;
    // The test talks to the same database when it inspects or cleans up.
    vdx_test::ScopedEnv db_env_{"SCM_DATABASE_DIR", scm_.string()};
};

struct Case {
    const char *name;
    std::vector<std::string> args;
    Env env;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// Command lines that end before any service exists: nothing may be created.
class CommandLine : public Vdxmon, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLine, OutputAndStatus) {
    const Case &c = GetParam();
    Result r = run(c.args, c.env);
    expect(r, c.out, c.err, c.status);
    EXPECT_TRUE(services().empty());
}

const std::string kMissingOnStop = "Failed to access ZorvanDirectoryService: (0x424)\n";

INSTANTIATE_TEST_SUITE_P(
    Vdxmon, CommandLine,
    ::testing::Values(
        Case{"ProgramNameAlone", {}, {}, "", kUsage, 1},
        Case{"StartStop", {"start", "stop"}, {}, "", kUsage, 1},
        Case{"StopRemove", {"stop", "remove"}, {}, "", kUsage, 1},
        Case{"NoCommandWord", {"connect=ABC"}, {}, "", kUsage, 1},
        Case{"StartStartIsRefusedByTheParameterManager", {"start", "start"}, {}, "", kUsage, 1},
        Case{"UnknownParameter", {"stop", "colour=red"}, {}, "", kUsage, 1},
        Case{"MalformedSleep", {"stop", "sleep=soon"}, {}, "", kUsage, 1},
        Case{"MoreThanFiveArguments",
             {"stop", "connect=A", "sleep=5", "x=1", "y=2", "z=3"},
             {},
             "",
             kUsage,
             1},
        Case{"StopWithoutSid", {"stop"}, {{"ZORVAN_SID", std::nullopt}}, "", kNoSid, 1},
        Case{"RemoveWithoutSid", {"remove"}, {{"ZORVAN_SID", std::nullopt}}, "", kNoSid, 1},
        Case{"StartWithEmptySid", {"start"}, {{"ZORVAN_SID", ""}}, "", kNoSid, 1},
        Case{"SidTooLong",
             {"stop"},
             {{"ZORVAN_SID", repeat('s', 233)}},
             "",
             "Error : ZORVAN_SID is too long: an instance name has at most 232 bytes\n",
             1},
        Case{"SidAtTheLimit", {"stop"}, {{"ZORVAN_SID", repeat('s', 232)}}, kMissingOnStop, "", 1},
        Case{"ConnectTooLong",
             {"connect=" + repeat('c', 512), "stop"},
             {},
             "",
             "Error : the connect value is too long: at most 511 bytes\n",
             1},
        Case{"ConnectAtTheLimit",
             {"connect=" + repeat('c', 511), "stop"},
             {},
             kMissingOnStop,
             "",
             1},
        Case{"StopOfAMissingService", {"stop"}, {}, kMissingOnStop, "", 1},
        // The case-blind search folds the long s to "s": the word it found
        // is the one that runs, never a silent end with nothing done.
        Case{"CommandWordWithALongS", {"\u017Ftop"}, {}, kMissingOnStop, "", 1},
        Case{"RemoveWithALongS", {"remove", "\u017Ftop"}, {}, "", kUsage, 1},
        Case{"RemoveOfAMissingService",
             {"REMOVE"},
             {},
             "Failed to Open ZorvanDirectoryService: (0x424)\n",
             "",
             1},
        Case{"RefusedCreationShowsThePrefixTwice",
             {"start"},
             {{"ZORVAN_SID", "a\\b"}},
             "",
             "failed to install ZorvanDirectoryServiceZorvanDirectoryService_a\\b: (0x7b)\n",
             1},
        Case{"HomeTooLong",
             {"start"},
             {{"ZORVAN_HOME", "/" + repeat('h', 999)}},
             "",
             "Error : ZORVAN_HOME is too long: the service's executable path must fit in 1023 "
             "bytes\n",
             1}),
    [](const auto &info) { return std::string(info.param.name); });

#ifndef _WIN32
// The German usage text as its catalogue holds it, in UTF-8, for a program
// name: the lines 8716 to 8724 with their escapes read.
std::string german_usage(const std::string &program) {
    std::ifstream in(std::string(VDX_SOURCE_DIR) + "/data/mesg/ldap_de.msg", std::ios::binary);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        const int number = std::atoi(line.c_str());
        if (number < 8716 || number > 8724) continue;
        std::string text;
        for (size_t i = line.find(' ') + 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                const char e = line[++i];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                text += line[i];
            }
        }
        if (number == 8716) text.replace(text.find("%s"), 2, program);
        out += text;
    }
    return out;
}

TEST_F(Vdxmon, UsageTextKeepsEveryLineInASetThatLacksSomeCharacters) {
    fs::create_directories(home_ / "ldap" / "mesg");
    fs::copy_file(fs::path(VDX_SOURCE_DIR) / "data" / "mesg" / "ldap_de.msg",
                  home_ / "ldap" / "mesg" / "ldap_de.msg");
    const std::string usage = german_usage("vdxmon");
    // "l\xc3\xb6scht" and "Pr\xc3\xbcfungen" have no US-ASCII form.
    ASSERT_NE(usage.find("\xc3\xb6"), std::string::npos);
    const std::string want = icu_test::substituted(usage, "US-ASCII");
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 9);

    Result r = run({}, {{"NLS_LANG", "GERMAN_GERMANY.US-ASCII"}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.status, 1);
}
#endif

TEST_F(Vdxmon, VersionBannerGoesToStandardErrorAndTheCommandRunsOn) {
    char banner[512] = {};
    const int len = client_version_banner("vdxldapd", 0x09200100u, 0, banner, sizeof banner);
    ASSERT_GT(len, 0);
    expect(run({"-version", "stop"}), kMissingOnStop, std::string(banner, static_cast<size_t>(len)),
           1);
}

TEST_F(Vdxmon, StartCreatesWaitsStartsAndTheServiceRunsItsCourse) {
    Result r = run({"connect=ABC", "start"});
    expect(r, "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
    EXPECT_GE(r.elapsed, std::chrono::milliseconds(2000));
    EXPECT_EQ(services()[service_], home_.string() + "\\bin\\vdxservice.exe " + sid_);
    ASSERT_TRUE(eventually([&] { return !received_args(sid_).empty(); }));
    EXPECT_EQ(received_args(sid_), service_ + "\nconnect=ABC\nabc\n10\n" + sid_ + "\n");

    expect(run({"start"}), "ZorvanDirectoryService Already Running\n", "", 0);
    expect(run({"stop"}), "Stopped ZorvanDirectoryService\n", "", 0);
    ASSERT_TRUE(eventually([&] { return state_of(service_.c_str()) == SERVICE_STOPPED; }));
    expect(run({"stop"}), "failed to stop ZorvanDirectoryService: (0x426)\n", "", 1);
    expect(run({"remove"}), "ZorvanDirectoryService removed \n", "", 0);
    EXPECT_TRUE(services().empty());
}

TEST_F(Vdxmon, CommandWordInCapitalsWithDefaultsAndSleep) {
    Result r = run({"sleep=5", "START"});
    expect(r, "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
    ASSERT_TRUE(eventually([&] { return !received_args(sid_).empty(); }));
#ifdef _WIN32
    // Wine's service manager ends the start arguments at the first empty
    // one (README: the stand-in and Windows' service control manager).
    EXPECT_EQ(received_args(sid_), service_ + "\n");
#else
    EXPECT_EQ(received_args(sid_), service_ + "\n\n\n5\n" + sid_ + "\n");
#endif
    // An existing service is started unchanged, without the wait.
    expect(run({"Stop"}), "Stopped ZorvanDirectoryService\n", "", 0);
    ASSERT_TRUE(eventually([&] { return state_of(service_.c_str()) == SERVICE_STOPPED; }));
    r = run({"connect=Other", "start"});
    expect(r, "ZorvanDirectoryService started \n", "", 0);
    EXPECT_LT(r.elapsed, std::chrono::milliseconds(2000));
}

// The start waits for the image to report in: an image that ends first, or
// never reports, fails the start with the service manager's code.
TEST_F(Vdxmon, ImageThatNeverReportsIn) {
#ifdef _WIN32
    const fs::path silent = kNeverReports;
#else
    const fs::path silent = root_ / "silent";
    vdx_test::write_file(silent.string(), "#!/bin/sh\nexec sleep 30\n", 0700);
#endif
    struct Row {
        const char *what;
        fs::path image;
        std::string code;
    } rows[] = {
        {"ends at once", kEndsAtOnce, "0x41d"},
        {"never reports", silent, "0x41d"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        install_image(home_, row.image);
        Result r = run({"start"}, {{"SCM_START_TIMEOUT_MS", "300"}});
        expect(r,
               "ZorvanDirectoryService Created \nFailed to start ZorvanDirectoryService: (" +
                   row.code + ")\n",
               "", 1);
        EXPECT_EQ(state_of(service_.c_str()), SERVICE_STOPPED);
        expect(run({"remove"}), "ZorvanDirectoryService removed \n", "", 0);
    }
}

// A relative home is stored as seen from where vdxmon ran, so the service
// starts from any other folder.
TEST_F(Vdxmon, RelativeHomeIsStoredAbsolute) {
    cwd_ = root_;
    Result r = run({"start"}, {{"ZORVAN_HOME", "home"}, {"SCM_START_TIMEOUT_MS", "5000"}});
    expect(r, "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
    EXPECT_EQ(services()[service_], (root_ / "home").string() + "\\bin\\vdxservice.exe " + sid_);
    ASSERT_TRUE(eventually([&] { return !received_args(sid_).empty(); }));
    expect(run({"stop"}), "Stopped ZorvanDirectoryService\n", "", 0);
    cwd_ = root_.root_path();
    expect(run({"start"}, {{"ZORVAN_HOME", "home"}}), "ZorvanDirectoryService started \n", "", 0);
}

TEST_F(Vdxmon, HomeWithABlankIsQuotedInTheExecutablePath) {
    home_ = root_ / "my home";
    install_image(home_, kVdxservice);
    Result r = run({"start"}, {{"ZORVAN_HOME", home_.string()}});
    expect(r, "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
    EXPECT_EQ(services()[service_], "\"" + home_.string() + "\\bin\\vdxservice.exe\" " + sid_);
    EXPECT_TRUE(eventually([&] { return !received_args(sid_).empty(); }));
}

// A file of the service's, by its UTF-8 name, under the home.
std::string service_file(const fs::path &home, const std::string &name) {
    const std::u8string utf8(reinterpret_cast<const char8_t *>(name.data()), name.size());
    // By the path itself: its narrow form would pass through the code page.
    std::ifstream in(home / "ldap" / "log" / fs::path(utf8), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Instance names and connect values go to the service manager and the
// Guardian whole, whatever the system's code page: two instances whose names
// differ only in a character that the code page lacks are two services, and
// stopping one leaves the other running.
TEST_F(Vdxmon, InstancesThatDifferOutsideTheCodePageAreTwoServices) {
    struct Row {
        std::string sid, connect, args;
    };
    const std::string zhe = sid_ + "_\xd0\xb6", shcha = sid_ + "_\xd1\x89";
    const Row rows[] = {
        {zhe, "\xd0\x96x", service_name(zhe) + "\nconnect=\xd0\x96x\n\xd0\x96x\n10\n" + zhe + "\n"},
        {shcha, "y", service_name(shcha) + "\nconnect=y\ny\n10\n" + shcha + "\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sid);
        expect(run({"connect=" + row.connect, "start"}, {{"ZORVAN_SID", row.sid}}),
               "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
        const std::string args = "vdxservice_" + row.sid + ".args";
        ASSERT_TRUE(eventually([&] { return !service_file(home_, args).empty(); }));
        EXPECT_EQ(service_file(home_, args), row.args);
    }
    expect(run({"stop"}, {{"ZORVAN_SID", zhe}}), "Stopped ZorvanDirectoryService\n", "", 0);
    ASSERT_TRUE(eventually([&] { return state_of(service_name(zhe).c_str()) == SERVICE_STOPPED; }));
    EXPECT_EQ(state_of(service_name(shcha).c_str()), SERVICE_RUNNING);
}

// The longest home whose image the service manager still starts (259
// characters of image path on Windows) with a long instance name: the
// service's own files then lie past 260 characters.
TEST_F(Vdxmon, LongestHomeWithALongInstanceName) {
    const std::string sid = sid_ + "_" + repeat('i', 100);
    const size_t tail = std::strlen("\\bin\\vdxservice.exe");
    const std::string root = root_.string();
    ASSERT_LT(root.size() + 1 + tail, 259u);
    home_ = root_ / repeat('h', 259 - tail - root.size() - 1);
    install_image(home_, kVdxservice);
    Result r =
        run({"connect=ABC", "start"}, {{"ZORVAN_HOME", home_.string()}, {"ZORVAN_SID", sid}});
    expect(r, "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
    EXPECT_EQ(services()[service_name(sid)], home_.string() + "\\bin\\vdxservice.exe " + sid);
    ASSERT_TRUE(eventually([&] { return !received_args(sid).empty(); }));
    EXPECT_EQ(received_args(sid), service_name(sid) + "\nconnect=ABC\nabc\n10\n" + sid + "\n");
    expect(run({"stop"}, {{"ZORVAN_SID", sid}}), "Stopped ZorvanDirectoryService\n", "", 0);
    ASSERT_TRUE(eventually([&] {
        const std::string log =
            read_file((home_ / "ldap" / "log" / ("vdxservice_" + sid + ".log")).string());
        return log.find("vdxservice " + sid + " stopped\n") != std::string::npos;
    }));
#ifdef _WIN32
    // One character more and the service manager could not start the image:
    // no service is made.
    const std::string longer = home_.string() + "h";
    expect(run({"start"}, {{"ZORVAN_HOME", longer}}), "",
           "Error : ZORVAN_HOME is too long: the service's executable path must be shorter than "
           "260 characters\n",
           1);
    EXPECT_EQ(services().count(service_), 0u);
#endif
}

#ifdef _WIN32
// A home relative to a drive is read as Windows reads it: from that drive's
// current folder, here the one vdxmon runs in.
TEST_F(Vdxmon, HomeRelativeToADriveIsStoredAbsolute) {
    cwd_ = root_;
    const std::string home = root_.root_name().string() + "home";
    ASSERT_EQ(home.size(), 6u) << home; // "C:home"
    Result r = run({"start"}, {{"ZORVAN_HOME", home}});
    expect(r, "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
    EXPECT_EQ(services()[service_], (root_ / "home").string() + "\\bin\\vdxservice.exe " + sid_);
    EXPECT_TRUE(eventually([&] { return !received_args(sid_).empty(); }));
}

// One separator alone names the root of the current drive: stored with the
// drive, or the service, started from another folder, would miss its image.
TEST_F(Vdxmon, HomeFromTheCurrentDrivesRootIsStoredWithTheDrive) {
    cwd_ = root_;
    const std::string home = root_.relative_path().string() + "\\home";
    Result r = run({"start"}, {{"ZORVAN_HOME", "\\" + home}});
    expect(r, "ZorvanDirectoryService Created \nZorvanDirectoryService started \n", "", 0);
    EXPECT_EQ(services()[service_], (root_ / "home").string() + "\\bin\\vdxservice.exe " + sid_);
    EXPECT_TRUE(eventually([&] { return !received_args(sid_).empty(); }));
}

// The service manager expands %NAME% in the command it runs: a home or an
// instance with a % would start another image or name other files.
TEST_F(Vdxmon, PercentSignsAreRefusedBeforeAServiceIsMade) {
    expect(run({"start"}, {{"ZORVAN_HOME", home_.string() + "%OS%"}}), "",
           "Error : ZORVAN_HOME holds a %: the service manager would read a name between two of "
           "them as a variable\n",
           1);
    expect(run({"start"}, {{"ZORVAN_SID", "A%OS%"}}), "",
           "Error : ZORVAN_SID may not hold blanks, quotes, percent signs or control "
           "characters\n",
           1);
    EXPECT_TRUE(services().empty());
}
#endif

TEST_F(Vdxmon, ExecutablePathAtItsLimitAndWithoutAHome) {
    struct Row {
        const char *what;
        std::optional<std::string> home;
        std::string path; // empty: no service is made
    };
    // The home, 19 bytes of image, a blank and the instance: 1023 bytes in all.
#ifdef _WIN32
    const std::string from_root = root_.root_name().string() + "/"; // "C:/"
#else
    const std::string from_root = "/";
#endif
    const std::string long_home =
        from_root + repeat('h', 1023 - 19 - 1 - sid_.size() - from_root.size());
    const Row rows[] = {
#ifdef _WIN32
        // Refused first on Windows: the image path has 260 characters or more.
        {"longest home", long_home, ""},
#else
        {"longest home", long_home, long_home + "\\bin\\vdxservice.exe " + sid_},
#endif
        {"no home", std::nullopt, "\\bin\\vdxservice.exe " + sid_},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Result r = run({"start"}, {{"ZORVAN_HOME", row.home}});
        if (row.path.empty()) {
            expect(r, "",
                   "Error : ZORVAN_HOME is too long: the service's executable path must be "
                   "shorter than 260 characters\n",
                   1);
            EXPECT_TRUE(services().empty());
            continue;
        }
        expect(r,
               "ZorvanDirectoryService Created \nFailed to start ZorvanDirectoryService: "
               "(0x02)\n",
               "", 1);
        EXPECT_EQ(services()[service_], row.path);
        expect(run({"remove"}), "ZorvanDirectoryService removed \n", "", 0);
    }
}

} // namespace
