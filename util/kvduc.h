/* kvduc.h - command-line processing through the parameter manager. */
#ifndef VDX_KVDUC_H
#define VDX_KVDUC_H

#include "kvdu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hands argv without its first entry to the context's parameter manager:
 * KVDU_OK for a valid command line; KVDU_ELOWER when it is refused or there is
 * no context or parameter manager; KVDU_EBADARG for a null beh or defs. */
KVDU_API int kvducpcProcessCmdArgs(kvductx *ctx, const rt_param_behaviour *beh,
                                   const rt_param_def *defs, int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
