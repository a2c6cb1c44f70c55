// kvdud_errf.cpp - the date layer's error callback.
#include "kvdu_internal.h"
#include "kvdud.h"

// The date layer calls this from inside one of its operations; unwinding to
// the caller's date_guarded() abandons that call with every destructor run,
// which a jump buffer could not promise in C++.
extern "C" void kvduderrf(rt_date_ctx *) {
    throw kvdu::DateAbort{};
}
