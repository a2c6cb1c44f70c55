// rt_reg.cpp - the process registry: named pointers, process-lifetime
// memory and the loadable packages.
#include "rt_core.h"
#include "rt_fault.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

struct rt_pkg {
    const char *name;
};

struct rt_registry {
    std::mutex lock;
    std::unordered_map<std::string, void *> entries;
    std::vector<void *> blocks; // rt_reg_alloc memory, kept reachable for leak checkers
    long lsf_loads = 0;
};

namespace {

rt_pkg lsf_package{"lsf"};

rt_registry *process_registry() {
    // Never destroyed: components may still look themselves up during exit.
    static rt_registry *reg = new rt_registry;
    return reg;
}

bool is_registry(const rt_registry *reg) {
    return reg != nullptr && reg == process_registry();
}

// The file system is process-wide and keeps no state behind its handle, so
// the handle only has to be a stable, non-null token.
struct FsToken {
    int unused;
} fs_token;

} // namespace

extern "C" rt_registry *rt_reg_open(int which) {
    if (which != 1) return nullptr;
    try {
        return process_registry();
    } catch (...) {
        return nullptr;
    }
}

extern "C" rt_mem *rt_reg_mem(rt_registry *reg) {
    if (!is_registry(reg)) return nullptr;
    return rt_mem_process();
}

extern "C" rt_fs *rt_reg_fs(rt_registry *reg) {
    if (!is_registry(reg)) return nullptr;
    return reinterpret_cast<rt_fs *>(&fs_token);
}

extern "C" void *rt_reg_get(rt_registry *reg, const char *key) {
    if (!is_registry(reg) || key == nullptr) return nullptr;
    try {
        std::lock_guard<std::mutex> g(reg->lock);
        auto it = reg->entries.find(key);
        return it == reg->entries.end() ? nullptr : it->second;
    } catch (...) {
        return nullptr;
    }
}

extern "C" int rt_reg_put(rt_registry *reg, const char *key, void *value, int flags) {
    if (!is_registry(reg) || key == nullptr) return -1;
    try {
        std::lock_guard<std::mutex> g(reg->lock);
        if (value == nullptr && flags == 1)
            reg->entries.erase(key);
        else
            reg->entries[key] = value;
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" void *rt_reg_alloc(rt_registry *reg, size_t size) {
    if (!is_registry(reg)) return nullptr;
    // Goes through the allocation seam so that callers' out-of-memory paths
    // can be exercised.
    if (rt_fault_hit(RT_FAULT_ALLOC)) return nullptr;
    void *block = std::calloc(1, size != 0 ? size : 1);
    if (block == nullptr) return nullptr;
    try {
        std::lock_guard<std::mutex> g(reg->lock);
        reg->blocks.push_back(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

extern "C" rt_pkg *rt_pkg_load(rt_registry *reg, const char *name) {
    if (!is_registry(reg) || name == nullptr || std::strcmp(name, lsf_package.name) != 0)
        return nullptr;
    std::lock_guard<std::mutex> g(reg->lock);
    ++reg->lsf_loads;
    return &lsf_package;
}

extern "C" int rt_pkg_unload(rt_registry *reg, const char *name) {
    if (!is_registry(reg) || name == nullptr || std::strcmp(name, lsf_package.name) != 0) return -1;
    std::lock_guard<std::mutex> g(reg->lock);
    if (reg->lsf_loads == 0) return -1;
    --reg->lsf_loads;
    return 0;
}
