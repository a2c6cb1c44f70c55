// win_kernel.cpp - Linux stand-ins for the Windows kernel, Windows Sockets
// and runtime-library calls: thread-local slots, sleeping, process handles
// over pidfds, the address space from /proc/<pid>/maps, memory status from
// /proc/meminfo, socket start-up and the host name.
#include "win.h"
#include "win_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// Windows Sockets error codes.
constexpr DWORD kWsaEfault = 10014;
// Each start adds one to the count and a cleanup takes one off. A cleanup with nothing left to
// undo fails instead of letting the count go below zero.
constexpr DWORD kWsaVerNotSupported = 10092;
constexpr DWORD kWsaNotInitialised = 10093;

// Page protections and region types of MEMORY_BASIC_INFORMATION.
constexpr DWORD kPageNoAccess = 0x01;
constexpr DWORD kPageReadOnly = 0x02;
constexpr DWORD kPageReadWrite = 0x04;
constexpr DWORD kPageWriteCopy = 0x08;
constexpr DWORD kPageExecute = 0x10;
constexpr DWORD kPageExecuteRead = 0x20;
constexpr DWORD kPageExecuteReadWrite = 0x40;
constexpr DWORD kPageExecuteWriteCopy = 0x80;
// A mapping with an inode is reported as mapped and one without as private.
constexpr DWORD kMemPrivate = 0x20000;
constexpr DWORD kMemMapped = 0x40000;

// ---- Thread-local storage ----------------------------------------------

// Index 0 is never handed out: callers keep 0 to mean "no slot".
constexpr DWORD kTlsSlots = 128;

// Shared by all threads. `used` and the generations change only under `lock`. Each thread's values
// live apart in `tls_values`.
struct TlsTable {
    std::mutex lock;
    // Slot 0 stays false forever because the search in TlsAlloc starts at 1.
    bool used[kTlsSlots] = {};
    // Bumped on every allocation, so a slot's old per-thread values read as
    // null after it is handed out again, as on Windows.
    std::atomic<uint64_t> generation[kTlsSlots] = {};
};

// The function-local static is built on first use, so the table exists before any TlsAlloc,
// however early that is called.
TlsTable &tls_table() {
    static TlsTable table;
    return table;
}

// One thread's value for a slot, tagged with the generation the slot had when the value was set.
struct TlsValue {
    uint64_t generation;
    void *value;
};
// Starts zeroed, so each generation here is 0. A slot's generation is at least 1 once handed out,
// so a thread that never set a value reads null.
thread_local TlsValue tls_values[kTlsSlots];

// Hands back the slot's current generation taken under the lock. The caller then touches only its
// own thread's array and needs no lock for that.
bool tls_index_valid(DWORD index, uint64_t &generation) {
    if (index == 0 || index >= kTlsSlots) return false;
    TlsTable &t = tls_table();
    std::lock_guard<std::mutex> g(t.lock);
    if (!t.used[index]) return false;
    generation = t.generation[index].load();
    return true;
}

// ---- Process handles ---------------------------------------------------

constexpr uint32_t kProcessMagic = 0x50524F43;

// One line of /proc/<pid>/maps, as the half-open range [start, end) with Windows protection and
// type values.
struct Region {
    uintptr_t start;
    uintptr_t end;
    DWORD protect;
    DWORD type;
    bool reserved; // mapped without any access: address space held, nothing usable
};

// Owned through the set in `handles()`: allocated by OpenProcess and deleted only by CloseHandle.
struct ProcessHandle {
    uint32_t magic = kProcessMagic;
    pid_t pid = 0;
    int pidfd = -1;
    // The rights asked for at open. TerminateProcess and VirtualQueryEx check their bit here,
    // since the pidfd itself carries no such rights.
    DWORD access = 0;
    // The walk of VirtualQueryEx reads the mappings once and serves the
    // following queries from this snapshot; a query below the last one
    // starts a new walk.
    std::vector<Region> regions;
    // The page-rounded address of the previous query. A lower address makes the next query read
    // the maps again.
    uintptr_t last_query = 0;
    bool have_regions = false;
};

// Guards only membership of the set. The handle's own fields are not locked.
std::mutex handle_lock;
std::unordered_set<void *> &handles() {
    static std::unordered_set<void *> set;
    return set;
}

// A pointer not in the set is refused without being dereferenced, so a stray or closed handle
// gives null rather than a crash.
ProcessHandle *lookup(HANDLE h) {
    std::lock_guard<std::mutex> g(handle_lock);
    return handles().count(h) ? static_cast<ProcessHandle *>(h) : nullptr;
}

// On failure to open the file, `out` is left as it was. On success it is replaced, keeping the
// file's address order, which the binary search in VirtualQueryEx relies on.
bool read_regions(pid_t pid, std::vector<Region> &out) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    if (!maps) return false;
    out.clear();
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        char perms[8] = {};
        char dev[32] = {};
        // The trailing path is not read. A line with fewer than six fields is skipped.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %31s %llu", &start, &end, perms, &offset,
                        dev, &inode) < 6)
            continue;
        bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
        bool priv = perms[3] == 'p';
        DWORD protect;
        // Examples: "---p" gives no access (a reservation), "r-xp" gives execute-read, and "rw-p"
        // with inode 0 gives read-write. With a nonzero inode, "rw-p" gives write-copy, because a
        // private writable file mapping copies pages on write.
        if (!r && !w && !x)
            protect = kPageNoAccess;
        else if (x)
            protect = w ? (priv ? kPageExecuteWriteCopy : kPageExecuteReadWrite)
                        : (r ? kPageExecuteRead : kPageExecute);
        else
            protect = w ? (priv && inode != 0 ? kPageWriteCopy : kPageReadWrite) : kPageReadOnly;
        // A region with no access is flagged reserved, so VirtualQueryEx reports it as reserved
        // with protection 0 rather than committed.
        Region reg{static_cast<uintptr_t>(start), static_cast<uintptr_t>(end), protect,
                   inode != 0 ? kMemMapped : kMemPrivate, protect == kPageNoAccess};
        out.push_back(reg);
    }
    return true;
}

// A missing or unreadable stat file also counts as ended.
bool process_ended(pid_t pid) {
    // A zombie still takes signals, but it has ended for every caller here.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return true;
    // The command name sits in parentheses and may itself contain ')', so the state letter is
    // taken two characters after the last one.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return true;
    char state = text[close + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

// Counts starts not yet undone. It is atomic because any thread may start or clean up.
std::atomic<int> wsa_starts{0};

// Reads the number after the first occurrence of key, in kB, e.g. "MemTotal:   8000000 kB" gives
// 8000000. A missing key leaves kib unchanged and returns false.
bool meminfo_value(const std::string &text, const char *key, unsigned long long &kib) {
    size_t at = text.find(key);
    if (at == std::string::npos) return false;
    return std::sscanf(text.c_str() + at + std::strlen(key), " %llu", &kib) == 1;
}

} // namespace

// A zero wait gives up the processor instead of sleeping.
extern "C" void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    // E.g. 1500 ms gives 1 s and 500,000,000 ns.
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the time still left into ts, so a wait interrupted by a signal resumes for
    // the remainder instead of starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Takes the lowest free slot from 1 up to 127.
extern "C" DWORD TlsAlloc(void) {
    TlsTable &t = tls_table();
    std::lock_guard<std::mutex> g(t.lock);
    for (DWORD i = 1; i < kTlsSlots; ++i) {
        if (!t.used[i]) {
            t.used[i] = true;
            // Reusing a slot invalidates every thread's old value. E.g. generation 1 set, freed
            // (2), handed out again (3): the stored 1 no longer matches, so the value reads as
            // null.
            t.generation[i].fetch_add(1);
            return i;
        }
    }
    // All 127 usable slots are taken.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

extern "C" LPVOID TlsGetValue(DWORD index) {
    uint64_t gen;
    if (!tls_index_valid(index, gen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Cleared on success, because a null return is also a legal stored value and callers tell the
    // two apart by the error code.
    SetLastError(ERROR_SUCCESS);
    const TlsValue &v = tls_values[index];
    // A value stored under an earlier generation of the slot reads as null.
    return v.generation == gen ? v.value : nullptr;
}

extern "C" BOOL TlsSetValue(DWORD index, LPVOID value) {
    uint64_t gen;
    if (!tls_index_valid(index, gen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the calling thread's copy changes.
    tls_values[index] = TlsValue{gen, value};
    return TRUE;
}

extern "C" BOOL TlsFree(DWORD index) {
    TlsTable &t = tls_table();
    std::lock_guard<std::mutex> g(t.lock);
    if (index == 0 || index >= kTlsSlots || !t.used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Bumping the generation on free as well makes values set before the free read as null even
    // before the slot is reused.
    t.used[index] = false;
    t.generation[index].fetch_add(1);
    return TRUE;
}

extern "C" HANDLE OpenProcess(DWORD access, BOOL, DWORD pid) {
    // pid 0 is refused, and an id above INT_MAX cannot be held in pid_t.
    if (pid == 0 || pid > static_cast<DWORD>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A pidfd keeps naming this process even after its id is reused.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    // A refusal maps to access denied, and every other failure, such as no such process, maps to a
    // bad parameter.
    if (fd < 0) {
        SetLastError(win::errno_to_error(errno, win::HostCall::open_process));
        return nullptr;
    }
    auto *h = new (std::nothrow) ProcessHandle;
    if (!h) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->pid = static_cast<pid_t>(pid);
    h->pidfd = fd;
    h->access = access;
    // The handle becomes visible to `lookup` only once it is fully filled in.
    std::lock_guard<std::mutex> g(handle_lock);
    handles().insert(h);
    return h;
}

extern "C" BOOL CloseHandle(HANDLE h) {
    ProcessHandle *p = nullptr;
    {
        std::lock_guard<std::mutex> g(handle_lock);
        // Erasing under the lock means only one of two racing closes finds the handle; the other
        // gets invalid handle. Only handles from OpenProcess are known here.
        if (h && handles().erase(h)) p = static_cast<ProcessHandle *>(h);
    }
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::close(p->pidfd);
    delete p;
    return TRUE;
}

extern "C" BOOL TerminateProcess(HANDLE h, unsigned) {
    ProcessHandle *p = lookup(h);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Terminating a process that has already ended, a zombie included, is reported as refused
    // rather than succeeding.
    if (!(p->access & PROCESS_TERMINATE) || process_ended(p->pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A signal cannot carry the exit code: the process ends killed.
    if (syscall(SYS_pidfd_send_signal, p->pidfd, SIGKILL, nullptr, 0) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

extern "C" SIZE_T VirtualQueryEx(HANDLE process, LPCVOID address, MEMORY_BASIC_INFORMATION *info,
                                 SIZE_T size) {
    ProcessHandle *p = lookup(process);
    if (!p) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The buffer must hold a whole MEMORY_BASIC_INFORMATION. A short one is refused rather than
    // filled in part.
    if (!info || size < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!(p->access & PROCESS_QUERY_INFORMATION)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Read once for the life of the process.
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds down to the page, e.g. 0x1234 with 4096-byte pages becomes 0x1000.
    uintptr_t addr = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    // Rising addresses, as in a walk through the address space, reuse the snapshot. A query below
    // the last one rereads the maps so the walk can start over.
    if (!p->have_regions || addr < p->last_query) {
        if (!read_regions(p->pid, p->regions)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        p->have_regions = true;
    }
    p->last_query = addr;
    // Finds the first region whose end lies above addr. E.g. with regions [0x1000,0x3000) and
    // [0x5000,0x6000), address 0x4000 finds the second one.
    auto it = std::upper_bound(p->regions.begin(), p->regions.end(), addr,
                               [](uintptr_t a, const Region &r) { return a < r.end; });
    // Above the last mapping nothing more is reported, which ends a caller's walk.
    if (it == p->regions.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    MEMORY_BASIC_INFORMATION m{};
    m.BaseAddress = reinterpret_cast<void *>(addr);
    // Inside a mapping, the size runs from the queried page to the mapping's end, not from the
    // mapping's start.
    if (addr >= it->start) {
        m.AllocationBase = reinterpret_cast<void *>(it->start);
        m.AllocationProtect = it->protect;
        m.RegionSize = it->end - addr;
        m.State = it->reserved ? MEM_RESERVE : MEM_COMMIT;
        m.Protect = it->reserved ? 0 : it->protect;
        m.Type = it->type;
    } else {
        // The gap below the next mapping.
        m.RegionSize = it->start - addr;
        m.State = MEM_FREE;
        m.Protect = kPageNoAccess;
    }
    *info = m;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

// Physical sizes come from /proc/meminfo in bytes. The page file is taken as RAM plus swap, and
// virtual space is computed from this process's own mappings.
extern "C" void GlobalMemoryStatus(MEMORYSTATUS *status) {
    if (!status) return;
    MEMORYSTATUS s{};
    s.dwLength = sizeof(MEMORYSTATUS);
    std::ifstream in("/proc/meminfo");
    // Reads the whole file. An unreadable file leaves the text empty, and every figure then stays
    // 0.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned long long total = 0, avail = 0, swap_total = 0, swap_free = 0;
    meminfo_value(text, "MemTotal:", total);
    // Older kernels have no MemAvailable line, so free memory stands in for it.
    if (!meminfo_value(text, "MemAvailable:", avail)) meminfo_value(text, "MemFree:", avail);
    meminfo_value(text, "SwapTotal:", swap_total);
    meminfo_value(text, "SwapFree:", swap_free);
    s.dwTotalPhys = static_cast<SIZE_T>(total * 1024);
    s.dwAvailPhys = static_cast<SIZE_T>(avail * 1024);
    s.dwTotalPageFile = static_cast<SIZE_T>((total + swap_total) * 1024);
    s.dwAvailPageFile = static_cast<SIZE_T>((avail + swap_free) * 1024);
    // Percentage in use, e.g. total 8,000,000 kB with 2,000,000 available gives 100 - 25 = 75. A
    // zero total gives 0 rather than dividing by zero.
    s.dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;

    // The user half of a 48-bit address space, less what the process maps.
    constexpr unsigned long long kUserSpace = 1ULL << 47;
    unsigned long long used = 0;
    std::vector<Region> regions;
    if (read_regions(getpid(), regions))
        for (const Region &r : regions)
            if (r.end <= kUserSpace) used += r.end - r.start;
    s.dwTotalVirtual = static_cast<SIZE_T>(kUserSpace);
    // Clamped so the subtraction cannot wrap below zero.
    s.dwAvailVirtual = static_cast<SIZE_T>(used < kUserSpace ? kUserSpace - used : 0);
    *status = s;
}

// The low byte of version is the major number and the high byte the minor one, as MAKEWORD packs
// them.
extern "C" int WSAStartup(uint16_t version, WSADATA *data) {
    if (!data) return static_cast<int>(kWsaEfault);
    // A major version of 0 is refused.
    if ((version & 0xFF) < 1) return static_cast<int>(kWsaVerNotSupported);
    constexpr uint16_t kHighest = 0x0202;
    uint16_t major = version & 0xFF, minor = version >> 8;
    bool above = major > 2 || (major == 2 && minor > 2);
    // A request above 2.2 is granted as 2.2. E.g. 0x0303 (major 3) gives wVersion 0x0202, while
    // 0x0101 is granted as asked.
    data->wVersion = above ? kHighest : version;
    data->wHighVersion = kHighest;
    std::snprintf(data->szDescription, sizeof data->szDescription, "%s", "Linux sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "%s", "Running");
    wsa_starts.fetch_add(1);
    return 0;
}

extern "C" int WSACleanup(void) {
    int n = wsa_starts.load();
    // The compare-exchange loop takes one off only while the count is positive. On a lost race n
    // is reloaded and checked again.
    while (n > 0 && !wsa_starts.compare_exchange_weak(n, n - 1)) {
    }
    // n holds the value seen before the decrement, so 0 means there was no start to undo.
    if (n <= 0) {
        SetLastError(kWsaNotInitialised);
        return -1;
    }
    return 0;
}

// Fills name only when the whole name and its terminating zero fit. Otherwise it reports a fault
// and writes nothing.
extern "C" int win_gethostname(char *name, int namelen) {
    // The extra byte keeps room for a terminating zero even for a name of the longest length.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host) != 0) {
        SetLastError(kWsaEfault);
        return -1;
    }
    size_t len = std::strlen(host);
    if (!name || namelen <= 0 || len + 1 > static_cast<size_t>(namelen)) {
        SetLastError(kWsaEfault);
        return -1;
    }
    std::memcpy(name, host, len + 1);
    return 0;
}

extern "C" int _stricmp(const char *a, const char *b) {
    // A null on either side returns INT_MAX, which reads as unequal without touching memory.
    if (!a || !b) return INT_MAX;
    // Folds only ASCII A-Z. Bytes above 127 compare as they are.
    auto lower = [](unsigned char c) -> int { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (;; ++a, ++b) {
        int ca = lower(static_cast<unsigned char>(*a));
        int cb = lower(static_cast<unsigned char>(*b));
        // Stops at the first difference or at the shared terminating zero. The sign follows the
        // lowered byte values, e.g. "abc" against "ABD" gives 'c' - 'd' = -1.
        if (ca != cb || ca == 0) return ca - cb;
    }
}

// The host process id narrowed to int.
extern "C" int _getpid(void) {
    return static_cast<int>(getpid());
}
