// kvduc.cpp - command-line processing through the parameter manager.
#include "kvduc.h"
#include "kvdu_internal.h"

extern "C" int kvducpcProcessCmdArgs(kvductx *ctx, const rt_param_behaviour *beh,
                                     const rt_param_def *defs, int argc, char **argv) {
    if (!beh || !defs) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    if (!ctx || !ctx->param_ctx) return KVDU_ELOWER;
    // The program name is not the parameter manager's business.
    char **rest = argc > 0 && argv ? argv + 1 : argv;
    int count = argc > 0 ? argc - 1 : 0;
    return rt_param_parse(ctx->param_ctx, beh, defs, rest, count) == 0 ? KVDU_OK : KVDU_ELOWER;
}
