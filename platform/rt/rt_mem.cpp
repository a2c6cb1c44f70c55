// rt_mem.cpp - the memory manager: heaps handing out malloc blocks and
// remembering every live block with the caller's tag and line, so that
// foreign or repeated frees are refused and leaks can be listed.
#include "rt_core.h"
#include "rt_fault.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

struct rt_heap {
    rt_mem *owner;
};

namespace {

struct BlockInfo {
    size_t size;
    const char *tag; // the caller's source tag, a literal that outlives the block
    int line;
    rt_heap *heap;
};

// The table is split by address so that threads allocating at once rarely
// wait for each other.
constexpr size_t kShards = 16;

struct alignas(64) Shard {
    std::mutex lock;
    std::unordered_map<const void *, BlockInfo> blocks;
};

} // namespace

struct rt_mem {
    rt_heap top{this};
    Shard shards[kShards];

    rt_mem() {
        // Room for a typical working set up front spares early rehashing.
        for (Shard &s : shards)
            s.blocks.reserve(256);
    }
};

namespace {

Shard &shard_of(rt_mem *mem, const void *block) {
    auto a = reinterpret_cast<uintptr_t>(block);
    // malloc blocks are 16-byte aligned; mix the higher bits in too.
    size_t h = (a >> 4) ^ (a >> 12);
    return mem->shards[h % kShards];
}

bool valid_heap(rt_mem *mem, rt_heap *heap) {
    return mem != nullptr && heap != nullptr && heap->owner == mem;
}

bool remember(rt_mem *mem, void *block, const BlockInfo &info) {
    Shard &s = shard_of(mem, block);
    try {
        std::lock_guard<std::mutex> g(s.lock);
        s.blocks[block] = info;
        return true;
    } catch (...) {
        return false;
    }
}

using Node = std::unordered_map<const void *, BlockInfo>::node_type;

// Takes the block's entry out of the table when the heap handed it out; an
// empty node otherwise (the block is then left alone).
Node forget(rt_mem *mem, rt_heap *heap, const void *block) {
    Shard &s = shard_of(mem, block);
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.blocks.find(block);
    if (it == s.blocks.end() || it->second.heap != heap) return Node{};
    return s.blocks.extract(it);
}

// Puts an extracted entry back under a (possibly new) address. Reusing the
// node needs no allocation, so a resized block is never lost from the table.
void put_back(rt_mem *mem, Node node, const void *block) {
    node.key() = block;
    Shard &s = shard_of(mem, block);
    try {
        std::lock_guard<std::mutex> g(s.lock);
        s.blocks.insert(std::move(node));
    } catch (...) {
        // Only a bucket rehash can fail here; the block then stays usable
        // but untracked, which leaks at worst.
    }
}

void *new_block(rt_mem *mem, rt_heap *heap, size_t size, bool zero, const char *tag, int line) {
    // malloc(0) may give null; a live zero-size block still needs an address.
    size_t real = size != 0 ? size : 1;
    void *block = zero ? std::calloc(1, real) : std::malloc(real);
    if (block == nullptr) return nullptr;
    if (!remember(mem, block, BlockInfo{size, tag, line, heap})) {
        std::free(block);
        return nullptr;
    }
    return block;
}

} // namespace

rt_mem *rt_mem_process(void) {
    static rt_mem *mem = new rt_mem;
    return mem;
}

extern "C" rt_heap *rt_mem_top_heap(rt_mem *mem) {
    return mem != nullptr ? &mem->top : nullptr;
}

// The flags words are accepted for every request; this manager gives them
// no meaning.
extern "C" void *rt_mem_alloc(rt_mem *mem, rt_heap *heap, size_t size, uint32_t /*flags*/,
                              const char *tag, int line) {
    if (rt_fault_hit(RT_FAULT_ALLOC) || !valid_heap(mem, heap)) return nullptr;
    return new_block(mem, heap, size, false, tag, line);
}

extern "C" void *rt_mem_calloc(rt_mem *mem, rt_heap *heap, size_t count, size_t size,
                               uint32_t /*flags*/, const char *tag, int line) {
    if (rt_fault_hit(RT_FAULT_ALLOC) || !valid_heap(mem, heap)) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return new_block(mem, heap, count * size, true, tag, line);
}

extern "C" void *rt_mem_realloc(rt_mem *mem, rt_heap *heap, void *block, size_t new_size,
                                size_t /*old_size*/, uint32_t /*flags*/, const char *tag,
                                int line) {
    if (rt_fault_hit(RT_FAULT_ALLOC) || !valid_heap(mem, heap)) return nullptr;
    if (block == nullptr) return new_block(mem, heap, new_size, false, tag, line);
    // The entry leaves the table before realloc may release the address, so
    // that a concurrent allocation reusing it cannot collide with it.
    Node node = forget(mem, heap, block);
    if (node.empty()) return nullptr;
    void *moved = std::realloc(block, new_size != 0 ? new_size : 1);
    if (moved == nullptr) {
        put_back(mem, std::move(node), block);
        return nullptr;
    }
    node.mapped() = BlockInfo{new_size, tag, line, heap};
    put_back(mem, std::move(node), moved);
    return moved;
}

extern "C" int rt_mem_free(rt_mem *mem, rt_heap *heap, void *block, uint32_t /*flags*/) {
    if (block == nullptr || !valid_heap(mem, heap)) return 1;
    if (forget(mem, heap, block).empty()) return 2;
    std::free(block);
    return 0;
}

extern "C" size_t rt_mem_block_size(rt_mem *mem, rt_heap *heap, const void *block) {
    if (block == nullptr || !valid_heap(mem, heap)) return 0;
    Shard &s = shard_of(mem, block);
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.blocks.find(block);
    return it == s.blocks.end() || it->second.heap != heap ? 0 : it->second.size;
}

namespace {

struct Live {
    const void *block;
    BlockInfo info;
};

// A null heap stands for every heap of the manager.
bool in_heap(const BlockInfo &info, rt_heap *heap) {
    return heap == nullptr || info.heap == heap;
}

} // namespace

extern "C" size_t rt_mem_live_count(rt_mem *mem, rt_heap *heap) {
    if (mem == nullptr) return 0;
    size_t n = 0;
    for (Shard &s : mem->shards) {
        std::lock_guard<std::mutex> g(s.lock);
        for (const auto &kv : s.blocks)
            n += in_heap(kv.second, heap);
    }
    return n;
}

extern "C" size_t rt_mem_walk(rt_mem *mem, rt_heap *heap, rt_mem_visit_fn visit, void *arg) {
    if (mem == nullptr) return 0;
    // Visit a snapshot, outside the locks, so the visitor may itself use the
    // manager.
    std::vector<Live> live;
    try {
        for (Shard &s : mem->shards) {
            std::lock_guard<std::mutex> g(s.lock);
            for (const auto &kv : s.blocks)
                if (in_heap(kv.second, heap)) live.push_back(Live{kv.first, kv.second});
        }
    } catch (...) {
        return 0;
    }
    if (visit != nullptr)
        for (const Live &l : live)
            visit(arg, l.block, l.info.size, l.info.tag, l.info.line);
    return live.size();
}
