/* rt_core.h - private links between the core runtime's families. */
#ifndef VDX_RT_CORE_H
#define VDX_RT_CORE_H

#include "rt.h"
#include "rt_fault.h"

/* The process memory manager, created on first use and never torn down so
 * that blocks freed late in process exit still find it. */
rt_mem *rt_mem_process(void);

#ifdef __cplusplus
#include <atomic>

/* Bit 1 << kind is set while that kind is armed, and rt_fault_death_bit
 * while the death seam is, so that a hot path asks the seam only then. */
extern std::atomic<unsigned> rt_fault_armed_bits;
constexpr unsigned rt_fault_death_bit = 1u << RT_FAULT_KIND_COUNT;

/* True when a call of that kind must ask the seam: its own kind is armed, or
 * the death seam, which counts calls of every kind. */
inline bool rt_fault_armed(enum rt_fault_kind kind) {
    return (rt_fault_armed_bits.load(std::memory_order_relaxed) &
            ((1u << kind) | rt_fault_death_bit)) != 0;
}
#endif

#endif
