// The Guardian's service image under the service control manager of the
// build's system: the Linux stand-in, or the real one on Windows (under Wine
// in the test run). The same table runs on both, so each difference between
// them shows here first. Every test uses service names of its own, so that
// runs in parallel do not meet in the machine-wide database.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "winsvc.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in's types have Windows' widths, so records match field for field.
static_assert(sizeof(DWORD) == 4);
static_assert(sizeof(SERVICE_STATUS) == 7 * 4);

// A service's progress can only be polled.
bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int process_id() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// The service image beside the test programs.
fs::path service_image() {
#ifdef _WIN32
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / "vdxservice.exe";
#else
    return VDXSERVICE_PATH;
#endif
}

DWORD state_of(SC_HANDLE service) {
    SERVICE_STATUS st{};
    return QueryServiceStatus(service, &st) ? st.dwCurrentState : 0;
}

// A call on a service, what it returns and the code it leaves when it fails.
struct Step {
    const char *what;
    std::function<BOOL()> call;
    BOOL result;
    DWORD error;
};

void check_steps(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        SetLastError(0);
        EXPECT_EQ(step.call(), step.result);
        if (!step.result) {
            EXPECT_EQ(GetLastError(), step.error);
        }
    }
}

class Service : public ::testing::Test {
  protected:
    static inline std::atomic<int> serial{0};

    void SetUp() override {
        tag_ = std::to_string(process_id()) + "_" + std::to_string(serial++);
        root_ = fs::temp_directory_path() / ("scm_service_test_" + tag_);
        fs::remove_all(root_);
        fs::create_directories(home() / "bin");
        fs::copy_file(service_image(), home() / "bin" / "vdxservice.exe");
#ifndef _WIN32
        // The stand-in's database for this test alone.
        setenv("SCM_DATABASE_DIR", (root_ / "scm").string().c_str(), 1);
#endif
        manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
    }

    void TearDown() override {
        for (const std::string &name : created_) {
            SC_HANDLE s = OpenServiceA(manager_, name.c_str(), SERVICE_ALL_ACCESS);
            if (!s) continue;
            SERVICE_STATUS st{};
            ControlService(s, SERVICE_CONTROL_STOP, &st);
            eventually([&] { return state_of(s) == SERVICE_STOPPED; });
            DeleteService(s);
            CloseServiceHandle(s);
        }
        if (manager_) CloseServiceHandle(manager_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path home() const {
        return root_ / "home";
    }
    std::string name(const char *what) const {
        return std::string("VdxScmTest_") + what + tag_;
    }
    std::string instance() const {
        return "I" + tag_;
    }

    // The binary path as vdxmon builds it: the home, the image with
    // Windows' separators, the instance as the command tail.
    std::string binary_path(const std::string &image_tail = "\\bin\\vdxservice.exe") const {
        return home().string() + image_tail + " " + instance();
    }

    SC_HANDLE create(const std::string &service, const std::string &path) {
        SC_HANDLE s =
            CreateServiceA(manager_, service.c_str(), service.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (s) created_.push_back(service);
        return s;
    }

    std::string received_args() const {
        return read_file(home() / "ldap" / "log" / ("vdxservice_" + instance() + ".args"));
    }

    std::string tag_;
    fs::path root_;
    SC_HANDLE manager_ = nullptr;
    std::vector<std::string> created_;
};

// What the calls return, and the code they leave, at each step of a
// service's life with the Guardian's image.
TEST_F(Service, LifeOfTheGuardianServiceWithItsFourArguments) {
    const std::string svc = name("Life");
    SC_HANDLE s = create(svc, binary_path());
    ASSERT_NE(s, nullptr) << GetLastError();
    EXPECT_EQ(state_of(s), SERVICE_STOPPED);

    const std::string interval = "10";
    const char *args[4] = {"connect=ABC", "abc", interval.c_str(), nullptr};
    const std::string inst = instance();
    args[3] = inst.c_str();
    ASSERT_TRUE(StartServiceA(s, 4, args)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return state_of(s) == SERVICE_RUNNING; }));
    // The service manager puts the service's name before the caller's four.
    EXPECT_EQ(received_args(), svc + "\nconnect=ABC\nabc\n10\n" + inst + "\n");

    SERVICE_STATUS st{};
    const std::vector<Step> running = {
        {"start while running", [&] { return StartServiceA(s, 0, nullptr); }, FALSE,
         ERROR_SERVICE_ALREADY_RUNNING},
        {"stop", [&] { return ControlService(s, SERVICE_CONTROL_STOP, &st); }, TRUE, 0},
    };
    check_steps(running);
    ASSERT_TRUE(eventually([&] { return state_of(s) == SERVICE_STOPPED; }));
    const std::string log = read_file(home() / "ldap" / "log" / ("vdxservice_" + inst + ".log"));
    EXPECT_NE(log.find("vdxservice " + inst + " stopped\n"), std::string::npos) << log;

    const std::vector<Step> stopped = {
        {"stop while stopped", [&] { return ControlService(s, SERVICE_CONTROL_STOP, &st); }, FALSE,
         ERROR_SERVICE_NOT_ACTIVE},
        {"delete", [&] { return DeleteService(s); }, TRUE, 0},
        {"delete again", [&] { return DeleteService(s); }, FALSE, ERROR_SERVICE_MARKED_FOR_DELETE},
#ifdef _WIN32
        // Wine's service manager starts a service marked for deletion; the
        // README lists it among the differences.
        {"start once marked", [&] { return StartServiceA(s, 0, nullptr); }, TRUE, 0},
#else
        {"start once marked", [&] { return StartServiceA(s, 0, nullptr); }, FALSE,
         ERROR_SERVICE_MARKED_FOR_DELETE},
#endif
    };
    check_steps(stopped);
#ifdef _WIN32
    ASSERT_TRUE(eventually([&] { return state_of(s) == SERVICE_RUNNING; }));
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return state_of(s) == SERVICE_STOPPED; }));
#endif
    EXPECT_TRUE(CloseServiceHandle(s));
    // Gone once its last handle is closed.
    EXPECT_TRUE(eventually([&] {
        SC_HANDLE again = OpenServiceA(manager_, svc.c_str(), SERVICE_QUERY_STATUS);
        if (again) CloseServiceHandle(again);
        return !again && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }));
}

// vdxmon passes an empty connect argument when none is given. Windows
// passes empty start arguments on; Wine's service manager ends the vector at
// the first empty one (the README lists it among the differences).
TEST_F(Service, EmptyStartArguments) {
    const std::string svc = name("Empty");
    SC_HANDLE s = create(svc, binary_path());
    ASSERT_NE(s, nullptr) << GetLastError();
    const std::string inst = instance();
    const char *args[4] = {"connect=ABC", "", "5", inst.c_str()};
    ASSERT_TRUE(StartServiceA(s, 4, args)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return !received_args().empty(); }));
#ifdef _WIN32
    EXPECT_EQ(received_args(), svc + "\nconnect=ABC\n");
#else
    EXPECT_EQ(received_args(), svc + "\nconnect=ABC\n\n5\n" + inst + "\n");
#endif
    SERVICE_STATUS st{};
    ASSERT_TRUE(eventually([&] { return state_of(s) == SERVICE_RUNNING; }));
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    CloseServiceHandle(s);
}

// Names the service manager refuses, and the names it takes as the same.
TEST_F(Service, NamesRefusedOrTakenAlready) {
    const std::string taken = name("Taken");
    SC_HANDLE s = create(taken, binary_path());
    ASSERT_NE(s, nullptr) << GetLastError();
    CloseServiceHandle(s);
    std::string shouted = taken;
    for (char &c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Row {
        const char *what;
        std::string name;
        DWORD error;
    };
    const Row rows[] = {
        {"backslash", name("Back") + "a\\b", ERROR_INVALID_NAME},
        {"slash", name("Slash") + "a/b", ERROR_INVALID_NAME},
        {"same name", taken, ERROR_SERVICE_EXISTS},
        {"same name in capitals", shouted, ERROR_SERVICE_EXISTS},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetLastError(0);
        SC_HANDLE refused = create(row.name, binary_path());
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(GetLastError(), row.error);
        if (refused) CloseServiceHandle(refused);
    }
    SetLastError(0);
    EXPECT_EQ(OpenServiceA(manager_, name("Missing").c_str(), SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // Opened by its name in any case.
    SC_HANDLE again = OpenServiceA(manager_, shouted.c_str(), SERVICE_QUERY_STATUS);
    EXPECT_NE(again, nullptr) << GetLastError();
    if (again) CloseServiceHandle(again);
}

// Names and start arguments are UTF-8 in our sources on both systems and
// reach the service manager and the service whole: two names that differ
// only in a character that a code page lacks are two services.
TEST_F(Service, NamesAndArgumentsOutsideTheCodePage) {
    const std::string zhe = name("Cp") + "\xd0\xb6", shcha = name("Cp") + "\xd1\x89";
    SC_HANDLE s = create(zhe, binary_path());
    ASSERT_NE(s, nullptr) << GetLastError();
    SC_HANDLE other = create(shcha, binary_path());
    EXPECT_NE(other, nullptr) << GetLastError();
    if (other) CloseServiceHandle(other);
#ifdef _WIN32
    // The service manager holds the name itself, not its bytes read in the
    // code page.
    const std::wstring wide = L"VdxScmTest_Cp" + std::wstring(tag_.begin(), tag_.end()) + L"\u0436";
    SC_HANDLE by_wide = OpenServiceW(manager_, wide.c_str(), SERVICE_QUERY_STATUS);
    EXPECT_NE(by_wide, nullptr) << GetLastError();
    if (by_wide) CloseServiceHandle(by_wide);
#endif

    const std::string inst = instance();
    const char *args[4] = {"connect=\xd0\x96", "\xd0\xb6", "10", inst.c_str()};
    ASSERT_TRUE(StartServiceA(s, 4, args)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return !received_args().empty(); }));
    EXPECT_EQ(received_args(), zhe + "\nconnect=\xd0\x96\n\xd0\xb6\n10\n" + inst + "\n");
    ASSERT_TRUE(eventually([&] { return state_of(s) == SERVICE_RUNNING; }));
    CloseServiceHandle(s);

#ifdef _WIN32
    // A name that is not UTF-8 is refused, not passed on with '?' in it.
    struct Row {
        const char *what;
        std::function<bool()> call;
    };
    const std::string bad = name("Bad") + "\xff";
    const char *bad_args[1] = {"\xc3"};
    const Row rows[] = {
        {"create", [&] { return create(bad, binary_path()) != nullptr; }},
        {"open",
         [&] { return OpenServiceA(manager_, bad.c_str(), SERVICE_ALL_ACCESS) != nullptr; }},
        {"start",
         [&] {
             SC_HANDLE h = OpenServiceA(manager_, zhe.c_str(), SERVICE_ALL_ACCESS);
             const bool started = h && StartServiceA(h, 1, bad_args);
             if (h) CloseServiceHandle(h);
             return started;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SetLastError(0);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
#endif
}

// A start whose image is missing fails with the file's code and leaves the
// service stopped.
TEST_F(Service, StartOfAMissingImage) {
    const std::string svc = name("NoImage");
    SC_HANDLE s = create(svc, binary_path("\\bin\\missing.exe"));
    ASSERT_NE(s, nullptr) << GetLastError();
    SetLastError(0);
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(state_of(s), SERVICE_STOPPED);
    CloseServiceHandle(s);
}

// An image that ends at once without ever connecting to the service
// manager: the start fails as one that timed out, and the service stays
// stopped.
TEST_F(Service, StartOfAnImageThatIsNoService) {
#ifdef _WIN32
    const std::string image = "C:\\windows\\system32\\cmd.exe /c exit";
#else
    const std::string image = "/bin/true";
#endif
    SC_HANDLE s = create(name("NoService"), image);
    ASSERT_NE(s, nullptr) << GetLastError();
    SetLastError(0);
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(state_of(s), SERVICE_STOPPED);
    CloseServiceHandle(s);
}

} // namespace
