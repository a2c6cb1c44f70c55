// kvdum.cpp - the memory wrappers: every block of the utility layer comes from
// the embedding program's callbacks or from the memory manager's top heap.
#include <cstdint>

#include "kvdum.h"
#include "kvdu_internal.h"

namespace {

constexpr const char kTag[] = "kvdum";
constexpr int kLineAlloc = 72;
constexpr int kLineCalloc = 112;
constexpr int kLineDummyCalloc = 137;
constexpr int kLineRealloc = 173;

// The memory manager is asked for whole 4-byte words; a size that would wrap
// while rounding cannot be served at all.
bool round4(size_t size, size_t *rounded) {
    if (size > SIZE_MAX - 3) return false;
    *rounded = (size + 3) & ~static_cast<size_t>(3);
    return true;
}

// A table that lacks any of the four memory entries is not used at all, so
// that a block never goes out through one allocator and back through another.
bool use_callbacks(const kvductx *ctx) {
    const kvducallbacks *cb = ctx->callbacks;
    return cb && cb->alloc && cb->calloc && cb->realloc && cb->free;
}

} // namespace

extern "C" void *kvdummMalloc(kvductx *ctx, size_t size) {
    if (size == 0) return nullptr;
    ctx = kvdu::context(ctx);
    if (!ctx) return nullptr;
    if (use_callbacks(ctx)) return ctx->callbacks->alloc(ctx, ctx->cb_arg, size);
    size_t rounded = 0;
    if (!round4(size, &rounded)) return nullptr;
    return rt_mem_alloc(ctx->mem_ctx, ctx->top_heap, rounded, 0, kTag, kLineAlloc);
}

extern "C" void *kvdumcCalloc(kvductx *ctx, size_t count, size_t size) {
    if (count == 0 || size == 0) return nullptr;
    ctx = kvdu::context(ctx);
    if (!ctx) return nullptr;
    if (use_callbacks(ctx)) return ctx->callbacks->calloc(ctx, ctx->cb_arg, count, size);
    size_t rounded = 0;
    if (!round4(size, &rounded)) return nullptr;
    return rt_mem_calloc(ctx->mem_ctx, ctx->top_heap, count, rounded, 0, kTag, kLineCalloc);
}

extern "C" void *kvdumdDummyCalloc(kvductx *ctx, size_t count, size_t size) {
    ctx = kvdu::context(ctx);
    size_t rounded = 0;
    if (!ctx || !round4(size, &rounded)) return nullptr;
    return rt_mem_calloc(ctx->mem_ctx, ctx->top_heap, count, rounded, 0, kTag, kLineDummyCalloc);
}

extern "C" void *kvdumrRealloc(kvductx *ctx, size_t new_size, void *block, size_t old_size) {
    ctx = kvdu::context(ctx);
    if (!ctx) return nullptr;
    if (use_callbacks(ctx))
        return ctx->callbacks->realloc(ctx, ctx->cb_arg, new_size, block, old_size);
    size_t rounded = 0;
    if (!round4(new_size, &rounded)) return nullptr;
    return rt_mem_realloc(ctx->mem_ctx, ctx->top_heap, block, rounded, old_size, 1, kTag,
                          kLineRealloc);
}

extern "C" int kvdumfFree(kvductx *ctx, void *block) {
    if (!block) return KVDU_EBADARG;
    ctx = kvdu::context(ctx);
    if (!ctx) return KVDU_EBADARG;
    if (use_callbacks(ctx)) return ctx->callbacks->free(ctx, ctx->cb_arg, block);
    return rt_mem_free(ctx->mem_ctx, ctx->top_heap, block, 0) == 0 ? KVDU_OK : KVDU_EBADARG;
}

size_t kvdu::block_size(kvductx *ctx, const void *block) noexcept {
    ctx = kvdu::context(ctx);
    if (!ctx || !block || use_callbacks(ctx)) return 0;
    return rt_mem_block_size(ctx->mem_ctx, ctx->top_heap, block);
}

bool kvdu::blocks_known(kvductx *ctx) noexcept {
    ctx = kvdu::context(ctx);
    return ctx && !use_callbacks(ctx);
}
