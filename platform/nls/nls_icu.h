/* nls_icu.h - the ICU back end's private helper shared by its sources. */
#ifndef VDX_NLS_ICU_H
#define VDX_NLS_ICU_H

#include "nls_internal.h"

#include <unicode/ucnv.h>

namespace nls {

/* A converter of the calling thread for the set, reset; null when ICU fails. */
UConverter *thread_converter(const charset *cs);

} // namespace nls

#endif
