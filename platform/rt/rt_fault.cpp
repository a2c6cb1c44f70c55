// rt_fault.cpp - counters behind the failure seam.
#include "rt_core.h"
#include "rt_fault.h"
#include "rt_os.h"

#include <atomic>

namespace {

// Holds one failure kind's counters. target is the hit number that fails, and a value of 0 or less
// disarms the seam. calls counts hits since the last arming. sticky makes every hit after the
// target fail as well.
struct Seam {
    std::atomic<long> target{0};
    std::atomic<long> calls{0};
    std::atomic<int> sticky{0};
};

Seam seams[RT_FAULT_KIND_COUNT];
std::atomic<long> death_target{0};
std::atomic<long> death_calls{0};

} // namespace

// Holds one bit per fault kind, plus rt_fault_death_bit. A bit is set while that seam's target is
// positive and cleared when the seam is disarmed.
std::atomic<unsigned> rt_fault_armed_bits{0};

// The count is reset before the new target is stored, so nth counts hits from this arming. For
// example, with nth 3 and no sticky, hits 1 and 2 pass, hit 3 fails, and hit 4 passes again.
extern "C" void rt_fault_arm(enum rt_fault_kind kind, long nth, int sticky) {
    Seam &s = seams[kind];
    s.calls.store(0);
    s.sticky.store(sticky != 0);
    s.target.store(nth);
    if (nth > 0)
        rt_fault_armed_bits.fetch_or(1u << kind);
    else
        rt_fault_armed_bits.fetch_and(~(1u << kind));
}

extern "C" void rt_fault_disarm_all(void) {
    death_target.store(0);
    for (auto &s : seams) {
        s.target.store(0);
        s.sticky.store(0);
        s.calls.store(0);
    }
    rt_fault_armed_bits.store(0);
}

extern "C" void rt_fault_arm_death(long nth) {
    death_calls.store(0);
    death_target.store(nth);
    if (nth > 0)
        rt_fault_armed_bits.fetch_or(rt_fault_death_bit);
    else
        rt_fault_armed_bits.fetch_and(~rt_fault_death_bit);
}

extern "C" int rt_fault_hit(enum rt_fault_kind kind) {
    long death = death_target.load(std::memory_order_relaxed);
    // The death counter advances on hits of every kind, and the process is killed on exactly the
    // nth of them.
    if (death > 0 && death_calls.fetch_add(1) + 1 == death) rt_os_kill_self();
    Seam &s = seams[kind];
    // Disarmed, the seam costs one plain load: it sits on every allocation,
    // and a shared counter would make threads contend for it.
    long target = s.target.load(std::memory_order_relaxed);
    if (target <= 0) return 0;
    long n = s.calls.fetch_add(1) + 1;
    // With target 2 and sticky set, hit 1 returns 0 and hits 2, 3 and so on all return 1.
    return n == target || (s.sticky.load() && n > target);
}

extern "C" long rt_fault_calls(enum rt_fault_kind kind) {
    return seams[kind].calls.load();
}
