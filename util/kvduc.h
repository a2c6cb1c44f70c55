/* kvduc.h - command-line processing through the parameter manager. */
#ifndef VDX_KVDUC_H
#define VDX_KVDUC_H

#include "kvdu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Hands argv without its first entry to the parameter manager. 0 for a valid
 * command line, 2 when it is refused, 3 for a null behaviour record or
 * definition table. */
KVDU_API int kvducpcProcessCmdArgs(kvductx *ctx, const rt_param_behaviour *beh,
                                   const rt_param_def *defs, int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
