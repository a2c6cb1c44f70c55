/* rt_fault.h - the failure seam. The few platform calls that can fail for
 * outside reasons (allocation, opening, writing, fsync, rename, process
 * start) ask this seam first, so that tests can make the Nth call fail and
 * every documented error status is produced for real. */
#ifndef VDX_RT_FAULT_H
#define VDX_RT_FAULT_H

#ifdef __cplusplus
extern "C" {
#endif

enum rt_fault_kind {
    RT_FAULT_ALLOC,  /* memory manager requests */
    RT_FAULT_OPEN,   /* opening or creating a file */
    RT_FAULT_WRITE,  /* writing to a file or flushing it */
    RT_FAULT_FSYNC,  /* fsync */
    RT_FAULT_RENAME, /* rename */
    RT_FAULT_SPAWN,  /* starting a process */
    RT_FAULT_KIND_COUNT
};

/* From now on the nth call of that kind fails (1: the next one); with sticky
 * non-zero every later call fails too. nth 0 disarms. */
void rt_fault_arm(enum rt_fault_kind kind, long nth, int sticky);
void rt_fault_disarm_all(void);
/* From now on the nth seam call of any kind ends the process with SIGKILL
 * instead of returning, so that tests can stop a tool at every step of a
 * change as a kill from outside would. nth 0 disarms. */
void rt_fault_arm_death(long nth);
/* Asked by a seam before the real call: non-zero when this call must fail. */
int rt_fault_hit(enum rt_fault_kind kind);
/* Calls of that kind seen since the last arm, while armed (for tests that
 * count). */
long rt_fault_calls(enum rt_fault_kind kind);

#ifdef __cplusplus
}
#endif

#endif
