// kvdu_ctx_support.h - small helpers for tests of the utility layer: the
// blocks the memory manager still holds for the process's context.
#ifndef VDX_TESTS_KVDU_CTX_SUPPORT_H
#define VDX_TESTS_KVDU_CTX_SUPPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "kvdu.h"
#include "rt.h"

namespace kvdutest {

struct LiveBlock {
    const void *block;
    size_t size;
    std::string tag;
    int line;
};

inline std::vector<LiveBlock> live_blocks(kvductx *ctx) {
    std::vector<LiveBlock> out;
    rt_mem_walk(
        ctx->mem_ctx, ctx->top_heap,
        [](void *arg, const void *block, size_t size, const char *tag, int line) {
            static_cast<std::vector<LiveBlock> *>(arg)->push_back(
                {block, size, tag ? tag : "", line});
        },
        &out);
    return out;
}

inline const LiveBlock *find_block(const std::vector<LiveBlock> &blocks, const void *p) {
    for (const LiveBlock &b : blocks)
        if (b.block == p) return &b;
    return nullptr;
}

} // namespace kvdutest

#endif
