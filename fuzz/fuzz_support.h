// fuzz_support.h - small pieces shared by the fuzz targets: a hard check that
// aborts (so libFuzzer keeps the input), guarded output buffers (the tests'
// own) and the process's utility context.
#ifndef VDX_FUZZ_SUPPORT_H
#define VDX_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvdu.h"
#include "rt.h"

// By their path from here: the fuzz build knows no include folder of the tests.
#include "../tests/support/canary_buffer.h"

// A broken property is a finding: report where and abort, so the fuzzer
// saves the input and the replay test fails on it.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// Splits the input at zero bytes into texts (the last piece included).
inline std::vector<std::string> split_zero(const uint8_t *data, size_t size) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            out.emplace_back();
        else
            out.back().push_back(static_cast<char>(data[i]));
    }
    return out;
}

// The process's context, created once.
inline kvductx *context() {
    static kvductx *ctx = [] {
        kvductx *c = nullptr;
        if (kvduinit(&c) != KVDU_OK) {
            std::fprintf(stderr, "kvduinit failed\n");
            std::abort();
        }
        return c;
    }();
    return ctx;
}

// Blocks the memory manager holds for the context; a fuzz target compares
// the count before and after one input to find leaks of the utility layer.
inline size_t live_blocks() {
    kvductx *c = context();
    return rt_mem_live_count(c->mem_ctx, c->top_heap);
}

// Code points of strict UTF-8 (shortest forms, no surrogates, nothing above
// U+10FFFF), or false for anything else.
inline bool utf8_decode(const std::string &s, std::vector<uint32_t> *out) {
    out->clear();
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (b < 0x80) {
            n = 0, cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3, cp = b & 0x07;
        } else {
            return false;
        }
        if (n > 0 && i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out->push_back(cp);
        i += n + 1;
    }
    return true;
}

} // namespace fuzz

#endif
