/* rt_core.h - private links between the core runtime's families. */
#ifndef VDX_RT_CORE_H
#define VDX_RT_CORE_H

#include "rt.h"

/* The process memory manager, created on first use and never torn down so
 * that blocks freed late in process exit still find it. */
rt_mem *rt_mem_process(void);

#endif
