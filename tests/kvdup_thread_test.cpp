// Tests of the thread, process and sleep entry points.
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvdu.h"
#include "kvdup.h"
#include "win.h"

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

TEST(Processes, KillRefusesAMissingHandle) {
    EXPECT_EQ(kvdupkKillProcess(nullptr, nullptr, nullptr), KVDU_EBADARG);
    HANDLE none = nullptr;
    EXPECT_EQ(kvdupkKillProcess(nullptr, &none, nullptr), KVDU_EBADARG);
}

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
