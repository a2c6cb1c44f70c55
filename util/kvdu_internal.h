// kvdu_internal.h - pieces shared by the utility layer's modules and never
// installed: how an operation reaches its context, and how a date-layer error
// returns control to the operation that called the date layer.
#ifndef VDX_KVDU_INTERNAL_H
#define VDX_KVDU_INTERNAL_H

#include "kvdu.h"
#include "nls.h"
#include "rt.h"
#include "win.h"

namespace kvdu {

// A null context argument means the calling thread's context.
inline kvductx *context(kvductx *ctx) noexcept {
    return ctx ? ctx : kvduizgcGetContext();
}

// Bytes usable in a block that the memory wrappers handed out; 0 when that
// cannot be known (the embedding program's allocator has it, or the block
// is not a live block of the context's heap).
size_t block_size(kvductx *ctx, const void *block) noexcept;
// True when the context's own heap hands out the blocks, so that a block_size
// of 0 means the pointer is no live block of it.
bool blocks_known(kvductx *ctx) noexcept;

// Thrown by kvduderrf, the date layer's error callback; caught by the
// operation that armed the failure branch. It never crosses the public API.
struct DateAbort {};

// Runs body, a series of date-layer calls on ctx. Returns true when it ran to
// the end, false when the date layer reported an error (the failure branch).
template <typename Body> bool date_guarded(Body &&body) noexcept {
    try {
        body();
        return true;
    } catch (const DateAbort &) {
        return false;
    } catch (...) {
        return false;
    }
}

} // namespace kvdu

#endif
