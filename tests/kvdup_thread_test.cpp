// Tests of the thread, process and sleep entry points.
#include <atomic>
#include <chrono>
#include <climits>
#include <string>

#include <gtest/gtest.h>
#include <pthread.h>
#ifdef _WIN32
#include <process.h> // getpid; win.h brings the Windows calls
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "kvdu.h"
#include "kvdup.h"
#include "win.h"

// The test program is linked with the three runtime calls below wrapped: each
// forwards to the runtime unless a test has set the status it should report.
extern "C" {
int __real_rt_thread_spawn(rt_thr *t, rt_thread *handle, rt_thread_fn fn, void *arg, uint32_t flags,
                           void *reserved1, void *reserved2);
int __real_rt_thread_close(rt_thr *t, rt_thread *handle);
int __real_rt_thread_kill(rt_thr *t, rt_thread *handle);
}

namespace {

struct Faked {
    bool on = false;
    int status = 0;
    int calls = 0;
};
Faked fake_spawn, fake_close, fake_kill;

} // namespace

extern "C" int __wrap_rt_thread_spawn(rt_thr *t, rt_thread *handle, rt_thread_fn fn, void *arg,
                                      uint32_t flags, void *reserved1, void *reserved2) {
    ++fake_spawn.calls;
    if (fake_spawn.on) return fake_spawn.status;
    return __real_rt_thread_spawn(t, handle, fn, arg, flags, reserved1, reserved2);
}
extern "C" int __wrap_rt_thread_close(rt_thr *t, rt_thread *handle) {
    ++fake_close.calls;
    if (fake_close.on) return fake_close.status;
    return __real_rt_thread_close(t, handle);
}
extern "C" int __wrap_rt_thread_kill(rt_thr *t, rt_thread *handle) {
    ++fake_kill.calls;
    if (fake_kill.on) return fake_kill.status;
    return __real_rt_thread_kill(t, handle);
}

namespace {

void *mark(void *arg) {
    static_cast<std::atomic<int> *>(arg)->fetch_add(1);
    return nullptr;
}

TEST(Threads, SpawnRunsTheFunctionAndCloseWaitsForIt) {
    std::atomic<int> ran{0};
    rt_thread handle{};
    ASSERT_EQ(kvduptsSpawn(nullptr, &handle, mark, &ran, 0, nullptr), KVDU_OK);
    EXPECT_EQ(kvduptlClose(nullptr, &handle), KVDU_OK);
    EXPECT_EQ(ran.load(), 1);
}

TEST(Threads, SelfNamesTheCallingThread) {
    rt_thread handle{};
    EXPECT_EQ(kvduptiSelf(nullptr, &handle), 0);
    EXPECT_TRUE(pthread_equal(handle.id, pthread_self()));
}

TEST(Threads, RuntimeStatusesMapToTheLayersStatuses) {
    // Close and Kill fail only on a positive status; Spawn on any but zero.
    struct Case {
        const char *op;
        Faked *fake;
        int runtime;
        int expected;
    };
    const Case cases[] = {
        {"close", &fake_close, 0, KVDU_OK},       {"close", &fake_close, -1, KVDU_OK},
        {"close", &fake_close, INT_MIN, KVDU_OK}, {"close", &fake_close, 1, KVDU_ELOWER},
        {"close", &fake_close, 22, KVDU_ELOWER},  {"kill", &fake_kill, 0, KVDU_OK},
        {"kill", &fake_kill, -1, KVDU_OK},        {"kill", &fake_kill, INT_MIN, KVDU_OK},
        {"kill", &fake_kill, 3, KVDU_ELOWER},     {"kill", &fake_kill, INT_MAX, KVDU_ELOWER},
        {"spawn", &fake_spawn, 0, KVDU_OK},       {"spawn", &fake_spawn, -1, KVDU_ELOWER},
        {"spawn", &fake_spawn, 11, KVDU_ELOWER},  {"spawn", &fake_spawn, INT_MIN, KVDU_ELOWER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.op) + " with runtime status " + std::to_string(c.runtime));
        *c.fake = Faked{true, c.runtime, 0};
        rt_thread handle{};
        std::atomic<int> ran{0};
        int got = -1;
        if (c.fake == &fake_close) got = kvduptlClose(nullptr, &handle);
        if (c.fake == &fake_kill) got = kvduptkKill(nullptr, &handle);
        if (c.fake == &fake_spawn) got = kvduptsSpawn(nullptr, &handle, mark, &ran, 0, nullptr);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(c.fake->calls, 1);
        *c.fake = Faked{};
    }
}

TEST(Threads, SpawnFailureIsReported) {
    // The runtime refuses a thread without a function.
    rt_thread handle{};
    EXPECT_EQ(kvduptsSpawn(nullptr, &handle, nullptr, nullptr, 0, nullptr), KVDU_ELOWER);
    EXPECT_EQ(handle.valid, 0);
}

#ifndef _WIN32
// A thread blocked in read() ends by cancellation because POSIX makes read()
// a cancellation point; the Windows build's thread library promises no such
// thing, so the case stays POSIX.
void *block_on_pipe(void *arg) {
    auto *fds = static_cast<int *>(arg);
    char c;
    // A cancellation point that never returns on its own: nothing is written.
    (void)read(fds[0], &c, 1);
    fds[2] = 1;
    return nullptr;
}

TEST(Threads, KillEndsABlockedThread) {
    int fds[3] = {-1, -1, 0};
    ASSERT_EQ(pipe(fds), 0);
    rt_thread handle{};
    ASSERT_EQ(kvduptsSpawn(nullptr, &handle, block_on_pipe, fds, 0, nullptr), KVDU_OK);
    EXPECT_EQ(kvduptkKill(nullptr, &handle), KVDU_OK);
    // Close waits for the thread, which can end only by being cancelled.
    EXPECT_EQ(kvduptlClose(nullptr, &handle), KVDU_OK);
    EXPECT_EQ(fds[2], 0);
    close(fds[0]);
    close(fds[1]);
    // The handle is spent: killing it again is refused by the runtime.
    EXPECT_EQ(kvduptkKill(nullptr, &handle), KVDU_ELOWER);
}
#endif

TEST(Processes, KillRefusesAMissingHandle) {
    EXPECT_EQ(kvdupkKillProcess(nullptr, nullptr, nullptr), KVDU_EBADARG);
    HANDLE none = nullptr;
    EXPECT_EQ(kvdupkKillProcess(nullptr, &none, nullptr), KVDU_EBADARG);
}

#ifdef _WIN32
// The child that the next case kills: this program, running only this case.
TEST(Processes, DISABLED_ChildWaitsUntilKilled) {
    Sleep(INFINITE);
}

bool under_wine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(Processes, KillEndsARunningChildAndIsRefusedOnceItHasEnded) {
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    std::string command = std::string("\"") + self +
                          "\" --gtest_also_run_disabled_tests"
                          " --gtest_filter=Processes.DISABLED_ChildWaitsUntilKilled";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(kvdupkKillProcess(nullptr, &process, nullptr), KVDU_OK);
    // It never ends on its own.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    // Windows refuses to end a process that has ended (access denied); Wine
    // 8.0 reports success (README).
    EXPECT_EQ(kvdupkKillProcess(nullptr, &process, nullptr), under_wine() ? KVDU_OK : KVDU_ELOWER);
    CloseHandle(process);
}
#else
TEST(Processes, KillEndsARunningChildAndIsRefusedOnceItHasEnded) {
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(gate[1]);
        char c;
        // Blocks until killed: the write end is never written.
        while (read(gate[0], &c, 1) != 0) {
        }
        _exit(3);
    }
    close(gate[0]);
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(kvdupkKillProcess(nullptr, &process, nullptr), KVDU_OK);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    close(gate[1]);
    EXPECT_EQ(kvdupkKillProcess(nullptr, &process, nullptr), KVDU_ELOWER);
    CloseHandle(process);
}
#endif

TEST(Sleep, ZeroYieldsAndATimeIsWaited) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    EXPECT_EQ(kvdupslSleep(nullptr, 0), KVDU_OK);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    t0 = Clock::now();
    EXPECT_EQ(kvdupslSleep(nullptr, 1500), KVDU_OK);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
}

TEST(ProcessId, StoredOnlyWhenAnAddressIsGiven) {
    skvdupgGetProcId(nullptr, nullptr);
    int pid = -1;
    skvdupgGetProcId(nullptr, &pid);
    EXPECT_EQ(pid, getpid());
}

} // namespace
