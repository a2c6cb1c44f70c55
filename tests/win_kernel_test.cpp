// win_kernel_test.cpp - the Windows kernel, sockets and runtime-library
// stand-ins: thread-local slots, process handles on real processes, the
// address-space walk, memory status, socket start-up and the host name.
#include "win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so each child gets this process's environment.
extern char **environ;

namespace {

TEST(WinTls, SlotsHoldValuesAndForgetThemWhenReused) {
    DWORD index = TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    EXPECT_NE(index, 0u); // callers keep 0 for "no slot"
    int value = 0;
    EXPECT_EQ(TlsGetValue(index), nullptr);
    ASSERT_TRUE(TlsSetValue(index, &value));
    EXPECT_EQ(TlsGetValue(index), &value);
    // A successful get leaves ERROR_SUCCESS. That is how a stored null is told apart from a failed
    // lookup, which also returns null but sets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    ASSERT_TRUE(TlsFree(index));
    // A second free of the same index fails.
    EXPECT_FALSE(TlsFree(index));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(index, &value));

    // The same index handed out again starts empty.
    DWORD again = TlsAlloc();
    // The freed index is the next one handed out, and the value stored under it before is gone.
    ASSERT_EQ(again, index);
    EXPECT_EQ(TlsGetValue(again), nullptr);
    EXPECT_TRUE(TlsFree(again));

    // Neither 0 nor TLS_OUT_OF_INDEXES is ever a usable slot.
    EXPECT_FALSE(TlsSetValue(0, &value));
    EXPECT_FALSE(TlsSetValue(TLS_OUT_OF_INDEXES, &value));
}

TEST(WinSleep, ZeroYieldsAndOtherValuesWait) {
    auto start = std::chrono::steady_clock::now();
    Sleep(0);
    Sleep(30);
    // This is a lower bound only. Sleep(0) has no minimum wait, so the 30 ms call alone must cover
    // the elapsed time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// Spawns argv[0] with the argument vector, no shell.
pid_t spawn(const char *const argv[]) {
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ);
    // posix_spawn returns an error number instead of setting errno, so any failure is folded into
    // -1.
    return rc == 0 ? pid : -1;
}

TEST(WinProcess, TerminateARunningChild) {
    const char *const argv[] = {"/bin/sleep", "30", nullptr};
    pid_t pid = spawn(argv);
    ASSERT_GT(pid, 0);
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(TerminateProcess(h, 0));
    int status = 0;
    // The test reaps the child itself, and the status shows TerminateProcess killed it with
    // SIGKILL. The exit code argument is not what the child's status carries.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Ended and reaped: the handle still names it, and it cannot be ended again.
    EXPECT_FALSE(TerminateProcess(h, 0));
    // Closing still succeeds after the process is gone.
    EXPECT_TRUE(CloseHandle(h));
}

TEST(WinProcess, TerminateAnEndedChild) {
    const char *const argv[] = {"/bin/true", nullptr};
    pid_t pid = spawn(argv);
    ASSERT_GT(pid, 0);
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(h, nullptr);
    // Wait for the exit but leave the child unreaped: a zombie has ended too.
    siginfo_t info{};
    // WNOWAIT sees the exit but leaves a zombie. TerminateProcess must then fail with access
    // denied, and the later waitpid finds a normal exit, not a kill.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(TerminateProcess(h, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(CloseHandle(h));
}

TEST(WinProcess, HandlesAndAccessRights) {
    // A handle without the terminate right cannot end the process.
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(getpid()));
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(TerminateProcess(self, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(self));
    // A second close of the same handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(self));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    int not_a_handle = 0;
    EXPECT_FALSE(CloseHandle(nullptr));
    // A pointer to arbitrary memory is rejected as a handle instead of being used.
    EXPECT_FALSE(CloseHandle(&not_a_handle));
    EXPECT_FALSE(TerminateProcess(&not_a_handle, 0));
    // pid 0 and a pid with no process both give a null handle.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0x7FFFFFF0u), nullptr);
}

// Committed plus reserved bytes, walked the way the utility layer walks.
SIZE_T address_space(HANDLE h, size_t *regions) {
    // regions counts every region returned, free ones included, while used sums only committed and
    // reserved sizes. The walk ends when a query returns anything but a full structure, or when
    // the next address would wrap.
    SIZE_T used = 0;
    MEMORY_BASIC_INFORMATION m;
    uintptr_t addr = 0;
    *regions = 0;
    while (VirtualQueryEx(h, reinterpret_cast<const void *>(addr), &m, sizeof m) == sizeof m) {
        ++*regions;
        if (m.State == MEM_COMMIT || m.State == MEM_RESERVE) used += m.RegionSize;
        uintptr_t next = reinterpret_cast<uintptr_t>(m.BaseAddress) + m.RegionSize;
        if (next <= addr) // wrapped
            break;
        addr = next;
    }
    return used;
}

TEST(WinMemory, AddressSpaceWalkSeesRealMappings) {
    // Query rights are needed for VirtualQueryEx. The terminate-only handle at the end of this
    // test gets 0 from the same call.
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                           static_cast<DWORD>(_getpid()));
    ASSERT_NE(h, nullptr);
    size_t regions = 0;
    SIZE_T before = address_space(h, &regions);
    EXPECT_GT(before, 0u);
    EXPECT_GT(regions, 2u);

    const size_t big = 256u << 20;
    void *reserved = mmap(nullptr, big, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    SIZE_T after = address_space(h, &regions);
    // The walk must grow by at least 128 MiB, half of the 256 MiB reservation.
    EXPECT_GE(after, before + big / 2);

    MEMORY_BASIC_INFORMATION m;
    // A PROT_NONE mapping is reported as reserved, starting exactly at the mapping and spanning at
    // least its size.
    ASSERT_EQ(VirtualQueryEx(h, reserved, &m, sizeof m), sizeof m);
    EXPECT_EQ(m.State, MEM_RESERVE);
    EXPECT_EQ(m.BaseAddress, reserved);
    EXPECT_GE(m.RegionSize, big);
    int on_stack = 0;
    // A stack variable lies in committed memory.
    ASSERT_EQ(VirtualQueryEx(h, &on_stack, &m, sizeof m), sizeof m);
    EXPECT_EQ(m.State, MEM_COMMIT);
    ASSERT_EQ(munmap(reserved, big), 0);
    // The hole is reported as free (the walk restarts below the last query).
    ASSERT_EQ(VirtualQueryEx(h, reserved, &m, sizeof m), sizeof m);
    EXPECT_EQ(m.State, MEM_FREE);

    // A buffer one byte short of the structure, or an address at the very top, gives 0.
    EXPECT_EQ(VirtualQueryEx(h, nullptr, &m, sizeof m - 1), 0u);
    EXPECT_EQ(VirtualQueryEx(h, reinterpret_cast<const void *>(UINTPTR_MAX), &m, sizeof m), 0u);
    EXPECT_TRUE(CloseHandle(h));

    HANDLE no_query = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(getpid()));
    ASSERT_NE(no_query, nullptr);
    EXPECT_EQ(VirtualQueryEx(no_query, nullptr, &m, sizeof m), 0u);
    EXPECT_TRUE(CloseHandle(no_query));
}

TEST(WinMemory, GlobalStatusReportsPhysicalMemory) {
    MEMORYSTATUS s{};
    GlobalMemoryStatus(&s);
    // s starts zeroed, so dwLength must have been filled in by the call itself.
    EXPECT_EQ(s.dwLength, sizeof s);
    // Computed the same way as the expected value. For example, 4194304 pages of 4096 bytes give
    // 17179869184 bytes.
    const SIZE_T total =
        static_cast<SIZE_T>(sysconf(_SC_PHYS_PAGES)) * static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(s.dwTotalPhys, total);
    EXPECT_GT(s.dwAvailPhys, 0u);
    EXPECT_LE(s.dwAvailPhys, s.dwTotalPhys);
    EXPECT_LE(s.dwMemoryLoad, 100u);
    // The page-file total is never below physical memory.
    EXPECT_GE(s.dwTotalPageFile, s.dwTotalPhys);
    EXPECT_GT(s.dwAvailVirtual, 0u);
    EXPECT_LT(s.dwAvailVirtual, s.dwTotalVirtual);
}

TEST(WinSockets, StartupAndCleanup) {
    WSADATA data;
    // The 0xAA fill makes an unterminated description fail the strlen bound below.
    std::memset(&data, 0xAA, sizeof data);
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_LT(std::strlen(data.szDescription), sizeof data.szDescription);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), -1); // more cleanups than start-ups

    // Null data and version 0 are both rejected.
    EXPECT_NE(WSAStartup(0x0202, nullptr), 0);
    EXPECT_NE(WSAStartup(0x0000, &data), 0);
    ASSERT_EQ(WSAStartup(0x0303, &data), 0); // above what is offered: the highest
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(WinSockets, HostNameMustFitWithItsTerminator) {
    char real[256] = {};
    // Passing one byte less than the zeroed array keeps real NUL-terminated.
    ASSERT_EQ(gethostname(real, sizeof real - 1), 0);
    const int len = static_cast<int>(std::strlen(real));
    ASSERT_GT(len, 0);

    char buf[260];
    std::memset(buf, '#', sizeof buf);
    // A buffer exactly as long as the name has no room for the terminator. The call fails without
    // writing anything.
    EXPECT_EQ(win_gethostname(buf, len), -1);
    EXPECT_EQ(buf[0], '#'); // nothing filled
    EXPECT_EQ(win_gethostname(buf, 0), -1);
    EXPECT_EQ(win_gethostname(nullptr, 100), -1);
    ASSERT_EQ(win_gethostname(buf, len + 1), 0);
    EXPECT_STREQ(buf, real);
    // Success writes exactly len + 1 bytes, so the byte after the terminator keeps its fill.
    EXPECT_EQ(buf[len + 1], '#');
}

TEST(WinRuntime, CaseInsensitiveCompareAndProcessId) {
    struct Case {
        const char *a, *b;
        int sign;
    };
    // The "[" case pins lower-case folding. '[' (0x5B) sorts below 'a' (0x61), giving -1, whereas
    // folding to upper case would put 'A' (0x41) below '['.
    const Case cases[] = {
        {"START", "start", 0}, {"Stop", "stoP", 0}, {"abc", "abd", -1}, {"abd", "ABC", 1},
        {"ab", "abc", -1},     {"", "", 0},         {"Z", "a", 1}, // compared as lower case
        {"[", "a", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        int r = _stricmp(c.a, c.b);
        // Only the sign of the result is specified, so r is reduced to -1, 0 or 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    EXPECT_EQ(_getpid(), static_cast<int>(getpid()));
}

} // namespace
