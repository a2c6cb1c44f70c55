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

// The registry key under which the process's context is found by every
// thread that has none of its own.
inline constexpr char registry_key[] = "KVDUCTX";

// The value of skvduzTlsFlag that selects one process-wide current context
// in place of a thread-local slot.
inline constexpr int32_t process_wide = 1234;

// ZORVAN_HOME, the folder the product is installed in (log files and message
// files lie below it), into home: size bytes with the terminator, an empty
// text when it is unset. False when the value does not fit; a shortened home
// would name another folder, so the caller uses none.
inline bool home_folder(char *home, size_t size) noexcept {
    static constexpr char name[] = "ZORVAN_HOME";
    rt_env_err err{};
    // Flag 1: the value is a path.
    rt_env_get(&err, name, sizeof name - 1, home, size, 1);
    return err.code != RT_ENV_TOOLONG;
}

// A null context argument means the calling thread's context.
inline kvductx *context(kvductx *ctx) noexcept {
    return ctx ? ctx : kvduizgcGetContext();
}

// Opens the product's message catalogue into ctx->msg_catalogue for the
// context's working language (kvdus_msg.cpp). Null when it cannot be opened.
nls_msg_catalogue *open_catalogue(kvductx *ctx) noexcept;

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
