// kvdus_env.h - test helpers for the text operations: the process context,
// a scoped change of its working character set, and a scoped table of memory
// callbacks that records the sizes asked for.
#ifndef VDX_TESTS_KVDUS_ENV_H
#define VDX_TESTS_KVDUS_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvdu.h"
#include "kvdum.h"
#include "nls.h"
#include "rt.h"

namespace kvdus_test {

inline kvductx *process_context() {
    kvductx *ctx = nullptr;
    if (kvduinit(&ctx) != KVDU_OK) return nullptr;
    return ctx;
}

// Points the context's working environment at one built from a setting such
// as ".ISO-8859-1" for the life of the object.
class WorkingSet {
  public:
    WorkingSet(kvductx *ctx, const char *setting) : ctx_(ctx), saved_(ctx->nls_env) {
        env_ = nls_env_from_name(setting, static_cast<long>(std::strlen(setting)), buf_, 2,
                                 &ctx->nls_ctx);
        if (env_) ctx_->nls_env = env_;
    }
    ~WorkingSet() { ctx_->nls_env = saved_; }
    WorkingSet(const WorkingSet &) = delete;
    WorkingSet &operator=(const WorkingSet &) = delete;
    bool ok() const { return env_ != nullptr; }
    const nls_env *env() const { return env_; }

  private:
    kvductx *ctx_;
    nls_env *saved_;
    nls_env *env_ = nullptr;
    alignas(8) unsigned char buf_[NLS_ENV_SIZE] = {};
};

// Memory callbacks that pass through to malloc and note each size asked for.
class SizeRecorder {
  public:
    explicit SizeRecorder(kvductx *ctx)
        : ctx_(ctx), saved_(ctx->callbacks), saved_arg_(ctx->cb_arg) {
        table_.alloc = [](kvductx *, void *arg, size_t size) -> void * {
            static_cast<SizeRecorder *>(arg)->sizes.push_back(size);
            return std::malloc(size);
        };
        table_.calloc = [](kvductx *, void *arg, size_t n, size_t size) -> void * {
            static_cast<SizeRecorder *>(arg)->sizes.push_back(n * size);
            return std::calloc(n, size);
        };
        table_.realloc = [](kvductx *, void *, size_t size, void *block, size_t) -> void * {
            return std::realloc(block, size);
        };
        table_.free = [](kvductx *, void *, void *block) -> int {
            std::free(block);
            return 0;
        };
        ctx_->cb_arg = this;
        ctx_->callbacks = &table_;
    }
    ~SizeRecorder() {
        ctx_->callbacks = saved_;
        ctx_->cb_arg = saved_arg_;
    }
    SizeRecorder(const SizeRecorder &) = delete;
    SizeRecorder &operator=(const SizeRecorder &) = delete;
    std::vector<size_t> sizes;

  private:
    kvductx *ctx_;
    const kvducallbacks *saved_;
    void *saved_arg_;
    kvducallbacks table_ = {};
};

inline size_t live_blocks(kvductx *ctx) {
    return rt_mem_live_count(ctx->mem_ctx, ctx->top_heap);
}

} // namespace kvdus_test

#endif
