// kvdup_probe.h - a hook that the lock's tests use to stop a thread at a
// chosen step inside a reader-writer lock operation, so that an interleaving
// that real runs hit only by chance can be replayed on purpose. Never
// installed; null outside tests.
#ifndef VDX_KVDUP_PROBE_H
#define VDX_KVDUP_PROBE_H

#include <atomic>

#include "kvdup.h"

namespace kvdu {

enum class LockStep {
    ShareSawNoWriter,  // reader without the mutex, about to count itself in
    ShareResolving,    // reader counted in, then saw a writer; takes the mutex next
    ShareQueues,       // reader about to take the mutex to wait
    WriterAnnounced,   // writer, mutex held, marked active and about to look at readers
    PromoteAnnounced,  // promoter, mutex held, counted as waiting writer, read hold given up
    LastReaderLeaving, // last reader, mutex held, about to give it back
    WriterReleased,    // writer in Unlock, mutex held, write hold given back
};

using LockProbe = void (*)(kvdurwlock *lock, LockStep step);
extern std::atomic<LockProbe> lock_probe;

} // namespace kvdu

#endif
