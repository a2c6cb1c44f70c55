// skvduum.cpp - time limits and the process's and machine's memory figures.
#include <cstdint>
#include <ctime>

#include "kvdum.h"
#include "kvduf.h"
#include "kvdup.h"
#include "rt.h"
#include "win.h"

namespace {

constexpr DWORD kQueryAccess = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
constexpr uint32_t kLevelProcInfo = 0x2000;

// The results are 32-bit words; a 64-bit address space easily holds more, and
// a sum cut to its low bits would be plainly wrong, so it stops at the top.
uint32_t saturate32(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

} // namespace

extern "C" void skvduutSetTimeLimitExp(int64_t *limit, int32_t seconds) {
    if (!limit) return;
    *limit = static_cast<int64_t>(std::time(nullptr)) + static_cast<int64_t>(seconds);
}

extern "C" int skvduuvIsTimeLimitExp(int64_t limit) {
    if (limit == 0) return 0;
    return static_cast<int64_t>(std::time(nullptr)) >= limit ? 1 : 0;
}

extern "C" int skvduugGetProcessMemInfo(kvductx *ctx, uint32_t *result) {
    int pid = 0;
    skvdupgGetProcId(ctx, &pid);
    HANDLE process = OpenProcess(kQueryAccess, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        kvdufpFLog(kLevelProcInfo, "Unable to open process %d\n", RT_FMT_INT, &pid, RT_FMT_END);
        return KVDU_ELOWER;
    }
    uint64_t committed = 0;
    uint64_t reserved = 0;
    uint64_t free_bytes = 0;
    MEMORY_BASIC_INFORMATION info{};
    uintptr_t address = 0;
    while (VirtualQueryEx(process, reinterpret_cast<LPCVOID>(address), &info, sizeof info) ==
           sizeof info) {
        if (info.State == MEM_COMMIT)
            committed += info.RegionSize;
        else if (info.State == MEM_RESERVE)
            reserved += info.RegionSize;
        else if (info.State == MEM_FREE)
            free_bytes += info.RegionSize;
        uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        // Ends at the top of the address space, and on a region that would
        // not move the walk forward.
        if (next <= address) break;
        address = next;
    }
    (void)free_bytes;
    if (result) *result = saturate32(committed + reserved);
    CloseHandle(process);
    return KVDU_OK;
}

extern "C" int skvduugGetSysMemInfo(uint32_t *result) {
    MEMORYSTATUS status{};
    GlobalMemoryStatus(&status);
    if (result) *result = saturate32(status.dwAvailPhys);
    return KVDU_OK;
}

extern "C" int skvduuiIncFileDescLim(void) {
    return KVDU_OK;
}

extern "C" int skvduuoOpenProcInfoFile(void) {
    return KVDU_OK;
}
