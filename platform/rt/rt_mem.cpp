// rt_mem.cpp - the memory manager: heaps handing out malloc blocks that
// carry the caller's tag and line, refuse foreign or repeated frees, and can
// be listed for leak checks.
//
// Every block starts with a small header holding a check word derived from
// its own address and a per-process secret, so a free recognises our blocks
// by reading the header. A header is read only when it lies in the same page
// as the address given and that page holds the header of a block the manager
// still has (a count per page, in a map the manager owns): the allocator
// beneath may give a freed block's pages back to the system, so the header of
// a block already freed cannot be read. Blocks whose header would cross into
// the previous page, and every large block (placed so that it always
// crosses), are recognised through a small locked set instead.
//
// Live blocks are listed in slots. Each thread owns chunks of slots and takes
// and gives back its slots without atomic read-modify-write or locks; a block
// freed by another thread goes back to its owner through a locked list. A
// listing announces itself and waits until every running thread has passed a
// memory barrier (membarrier), after which a thread that frees a block the
// listing may be reading sees the announcement and leaves the block for the
// listing to free.
//
// Small blocks are rounded up to a size class. A thread keeps a few blocks of
// each class that it freed, header, slot and all, and hands them out again,
// so the common allocation and free call neither malloc nor free and take no
// slot. A kept block is off the listing and its check word is void, so a
// repeated free of it is still refused; a free during a listing is never
// kept, and a thread that ends gives its kept blocks back. Under the address
// sanitizer nothing is rounded or kept, so that it sees every block as
// malloc would.
#include "rt_core.h"
#include "rt_fault.h"

#include "rt_os.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

struct rt_heap {
    rt_mem *owner;
};

// The check of a block reads the words before a foreign address, or the
// header of a block already freed, which the sanitizers would report; such
// a function cannot be inlined into checked code.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FOREIGN_READ __attribute__((no_sanitize("address", "thread")))
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FOREIGN_READ __attribute__((no_sanitize("address", "thread")))
#endif
#endif
#ifndef FOREIGN_READ
#define FOREIGN_READ [[gnu::always_inline]] inline
#endif

// Rounding would hide overflows within a class from the address sanitizer,
// and reuse would bypass its quarantine of freed blocks.
#if defined(__SANITIZE_ADDRESS__)
#define EVERY_BLOCK_TO_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EVERY_BLOCK_TO_MALLOC 1
#endif
#endif

namespace {

using Slot = std::atomic<uintptr_t>;

// The smallest page size of the platforms we run on.
constexpr uintptr_t kPage = 4096;
// From this size on a block is placed on its own pages: allocators hand such
// sizes their own mappings and unmap them on free.
constexpr size_t kLarge = 64 * 1024;

struct Cache;

constexpr size_t kChunkBytes = 32 * 1024;
constexpr size_t kChunkSlots = (kChunkBytes - 2 * sizeof(void *)) / sizeof(Slot);

// Slot values: 0 unused, odd a free slot linking to the next free one (its
// address | 1), the header | 2 for a block a thread keeps, anything else the
// header of a live block.
struct Chunk {
    Cache *owner = nullptr;
    Chunk *next = nullptr; // every chunk of the manager
    Slot slots[kChunkSlots];
};
static_assert(sizeof(Chunk) <= kChunkBytes);

struct Header {
    Slot *slot;
    size_t size;
    union {
        const char *tag;   // the caller's source tag, a literal that outlives the block
        Header *next_kept; // while a thread keeps the block
    };
    rt_heap *heap;
    int line;
    uint32_t large;
    uintptr_t check;
};
static_assert(sizeof(Header) == 48);

constexpr size_t kHead = sizeof(Header);

// Blocks up to kKeptMax bytes come in classes of kClassStep bytes; a thread
// keeps up to kKeptDepth freed blocks of each class.
constexpr size_t kClassStep = 16;
constexpr size_t kKeptMax = 512;
constexpr size_t kClasses = kKeptMax / kClassStep + 1;
constexpr uint32_t kKeptDepth = 16;
#ifdef EVERY_BLOCK_TO_MALLOC
constexpr bool kKeeping = false;
#else
constexpr bool kKeeping = true;
#endif

constexpr size_t class_of(size_t size) {
    return (size + kClassStep - 1) / kClassStep;
}

struct Bin {
    Header *head = nullptr;
    uint32_t count = 0;
};

// A set of slots one thread takes from, and the blocks it keeps: the thread
// owning it alone touches free_head, fresh and bins, other threads give slots
// back through remote. Aligned so that two threads' caches share no line.
struct alignas(64) Cache {
    rt_mem *mem = nullptr;
    Slot *free_head = nullptr;
    Chunk *fresh = nullptr;
    size_t fresh_used = 0;
    Bin bins[kClasses];
    alignas(64) std::mutex remote_lock;
    Slot *remote_head = nullptr;
    std::atomic<bool> remote_any{false};
    Cache *next_orphan = nullptr;
    Cache *next_all = nullptr; // every cache of the manager but shared
};

} // namespace

struct rt_mem {
    // Read on every request; written once, or only by a listing.
    rt_heap top{this};
    uintptr_t secret = 0;
    bool expedited = false; // membarrier available
    std::atomic<bool> walking{false};

    alignas(64) std::mutex lock; // guards everything below
    Chunk *chunks = nullptr;
    Cache *orphans = nullptr;   // caches of threads that ended, for reuse
    Cache *caches = nullptr;    // every cache made, linked through next_all
    Header *deferred = nullptr; // freed while a listing ran, linked through slot
    std::unordered_set<uintptr_t> band;

    std::mutex walk_lock;   // one listing at a time
    std::mutex shared_lock; // guards the owner side of shared
    Cache shared;           // for threads that are past their own cache

    rt_mem() {
        uintptr_t r = 0;
        if (!rt_os_random(&r, sizeof r))
            r = static_cast<uintptr_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u ^
                reinterpret_cast<uintptr_t>(this);
        secret = r | 1; // odd, so that no header's check word is ever 0
        shared.mem = this;
        expedited = rt_os_barrier_register();
    }
};

namespace {

uintptr_t check_of(const rt_mem *mem, const Header *h) {
    return reinterpret_cast<uintptr_t>(h) ^ mem->secret;
}

void *user_of(Header *h) {
    return reinterpret_cast<char *>(h) + kHead;
}

bool in_band(uintptr_t user) {
    return (user & (kPage - 1)) < kHead;
}

bool fault_hit() {
    return rt_fault_armed(RT_FAULT_ALLOC) && rt_fault_hit(RT_FAULT_ALLOC);
}

bool valid_heap(rt_mem *mem, rt_heap *heap) {
    return mem != nullptr && heap != nullptr && heap->owner == mem;
}

// ---- raw blocks ----

Header *raw_alloc(size_t size, bool zero) {
    if (size > SIZE_MAX - kPage) return nullptr;
    if (kKeeping && size <= kKeptMax) size = class_of(size) * kClassStep;
    if (size + kHead < kLarge) {
        auto take = [&] { return zero ? std::calloc(1, kHead + size) : std::malloc(kHead + size); };
        void *p = take();
        if (p == nullptr) return nullptr;
        if (in_band(reinterpret_cast<uintptr_t>(p) + kHead)) [[unlikely]] {
            // A header across a page boundary costs every free of the block a
            // locked look-up, and the allocator hands a block just freed
            // straight back, so the same placement would come back on every
            // request: take another while holding this one.
            void *other = take();
            if (other != nullptr && !in_band(reinterpret_cast<uintptr_t>(other) + kHead)) {
                std::free(p);
                p = other;
            } else {
                std::free(other);
            }
        }
        auto *h = static_cast<Header *>(p);
        h->large = 0;
        return h;
    }
    // The user address starts a page, so the header always sits in the band.
    void *p = nullptr;
    p = rt_os_aligned_alloc(kPage, kPage + size);
    if (p == nullptr) return nullptr;
    auto *h = reinterpret_cast<Header *>(static_cast<char *>(p) + kPage - kHead);
    if (zero) std::memset(user_of(h), 0, size);
    h->large = 1;
    return h;
}

inline void raw_free(Header *h) {
    if (h->large != 0)
        rt_os_aligned_free(reinterpret_cast<char *>(h) + kHead - kPage);
    else
        std::free(h);
}

// ---- slots ----

thread_local Cache *tl_cache = nullptr;
thread_local bool tl_exiting = false;

void give_back_kept(Cache *c);

struct CacheRelease {
    ~CacheRelease() {
        Cache *c = tl_cache;
        tl_cache = nullptr;
        tl_exiting = true;
        if (c == nullptr) return;
        give_back_kept(c);
        std::lock_guard<std::mutex> g(c->mem->lock);
        c->next_orphan = c->mem->orphans;
        c->mem->orphans = c;
    }
};
thread_local CacheRelease tl_release;

[[gnu::noinline]] Cache *attach(rt_mem *mem) {
    Cache *c = nullptr;
    {
        std::lock_guard<std::mutex> g(mem->lock);
        c = mem->orphans;
        if (c != nullptr) mem->orphans = c->next_orphan;
    }
    if (c == nullptr) {
        c = new (std::nothrow) Cache;
        if (c == nullptr) return nullptr;
        c->mem = mem;
        std::lock_guard<std::mutex> g(mem->lock);
        c->next_all = mem->caches;
        mem->caches = c;
    }
    (void)&tl_release; // registers the release at thread exit
    tl_cache = c;
    return c;
}

// The calling thread's cache, or null when it must use the shared one.
[[gnu::always_inline]] inline Cache *own_cache(rt_mem *mem) {
    Cache *c = tl_cache;
    if (c != nullptr && c->mem == mem) [[likely]]
        return c;
    if (c != nullptr || tl_exiting) return nullptr;
    return attach(mem);
}

Chunk *chunk_of(Slot *s) {
    return reinterpret_cast<Chunk *>(reinterpret_cast<uintptr_t>(s) & ~(kChunkBytes - 1));
}

[[gnu::noinline]] Slot *take_slot_slow(Cache *c) {
    if (c->remote_any.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> g(c->remote_lock);
        c->free_head = c->remote_head;
        c->remote_head = nullptr;
        c->remote_any.store(false, std::memory_order_relaxed);
    }
    if (Slot *s = c->free_head) {
        c->free_head = reinterpret_cast<Slot *>(s->load(std::memory_order_relaxed) & ~uintptr_t{1});
        return s;
    }
    if (c->fresh == nullptr || c->fresh_used == kChunkSlots) {
        void *p = rt_os_aligned_alloc(kChunkBytes, kChunkBytes);
        if (p == nullptr) return nullptr;
        auto *chunk = new (p) Chunk;
        chunk->owner = c;
        std::lock_guard<std::mutex> g(c->mem->lock);
        chunk->next = c->mem->chunks;
        c->mem->chunks = chunk;
        c->fresh = chunk;
        c->fresh_used = 0;
    }
    return &c->fresh->slots[c->fresh_used++];
}

[[gnu::always_inline]] inline Slot *take_slot(Cache *c) {
    if (Slot *s = c->free_head) [[likely]] {
        c->free_head = reinterpret_cast<Slot *>(s->load(std::memory_order_relaxed) & ~uintptr_t{1});
        return s;
    }
    return take_slot_slow(c);
}

[[gnu::noinline]] void give_slot_remote(Cache *owner, Slot *s) {
    std::lock_guard<std::mutex> g(owner->remote_lock);
    s->store(reinterpret_cast<uintptr_t>(owner->remote_head) | 1, std::memory_order_relaxed);
    owner->remote_head = s;
    owner->remote_any.store(true, std::memory_order_relaxed);
}

// Gives a slot back; the store also takes the block off the listing.
[[gnu::always_inline]] inline void give_slot(Cache *mine, Slot *s) {
    Cache *owner = chunk_of(s)->owner;
    if (owner != mine) [[unlikely]]
        return give_slot_remote(owner, s);
    s->store(reinterpret_cast<uintptr_t>(mine->free_head) | 1, std::memory_order_relaxed);
    mine->free_head = s;
}

[[gnu::noinline]] Slot *take_slot_shared(rt_mem *mem) {
    std::lock_guard<std::mutex> g(mem->shared_lock);
    return take_slot(&mem->shared);
}

[[gnu::always_inline]] inline Slot *take_slot_for(rt_mem *mem) {
    Cache *c = own_cache(mem);
    if (c == nullptr) [[unlikely]]
        return take_slot_shared(mem);
    return take_slot(c);
}

[[gnu::noinline]] void give_slot_shared(rt_mem *mem, Slot *s) {
    std::lock_guard<std::mutex> g(mem->shared_lock);
    give_slot(&mem->shared, s);
}

[[gnu::always_inline]] inline void give_slot_for(rt_mem *mem, Slot *s) {
    Cache *c = own_cache(mem);
    if (c == nullptr) [[unlikely]]
        return give_slot_shared(mem, s);
    give_slot(c, s);
}

// ---- the band ----

[[gnu::noinline]] bool band_insert(rt_mem *mem, uintptr_t user) {
    try {
        std::lock_guard<std::mutex> g(mem->lock);
        mem->band.insert(user);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- pages holding headers ----

// Per page of the address space, how many blocks the manager has (live,
// kept, or waiting for a listing to end) whose header lies in it. Two levels,
// the leaves made on first use and never freed, so that a look-up is two
// loads and takes no lock.
constexpr unsigned kPageShift = 12;
constexpr unsigned kLeafBits = 18;
constexpr unsigned kRootBits = 18;
constexpr unsigned kMappedBits = kPageShift + kLeafBits + kRootBits;

std::atomic<uint16_t *> page_root[size_t{1} << kRootBits];

// Addresses beyond the map are recognised through the band set.
bool beyond_map(uintptr_t user) {
    return (user >> kMappedBits) != 0;
}

[[gnu::always_inline]] inline uint16_t *page_counter(uintptr_t user) {
    uintptr_t page = user >> kPageShift;
    uint16_t *leaf = page_root[page >> kLeafBits].load(std::memory_order_acquire);
    return leaf != nullptr ? &leaf[page & ((uintptr_t{1} << kLeafBits) - 1)] : nullptr;
}

// True when the page of the address holds the header of a block the manager
// still has, so that the page is mapped and a header in it may be read.
[[gnu::always_inline]] inline bool page_vouched(uintptr_t user) {
    uint16_t *n = page_counter(user);
    return n != nullptr && std::atomic_ref<uint16_t>(*n).load(std::memory_order_relaxed) != 0;
}

[[gnu::noinline]] bool page_enrol(uintptr_t user) {
    uint16_t *n = page_counter(user);
    if (n == nullptr) {
        std::atomic<uint16_t *> &root = page_root[(user >> kPageShift) >> kLeafBits];
        auto *fresh =
            static_cast<uint16_t *>(std::calloc(size_t{1} << kLeafBits, sizeof(uint16_t)));
        if (fresh == nullptr) return false;
        uint16_t *seen = nullptr;
        if (!root.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
            std::free(fresh);
        n = page_counter(user);
    }
    std::atomic_ref<uint16_t>(*n).fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Enrols a fresh block: in the band set, or counted in its page.
[[gnu::always_inline]] inline bool enrol(rt_mem *mem, Header *h) {
    auto user = reinterpret_cast<uintptr_t>(user_of(h));
    if (in_band(user) || beyond_map(user)) [[unlikely]]
        return band_insert(mem, user);
    return page_enrol(user);
}

[[gnu::noinline]] void band_erase(rt_mem *mem, uintptr_t user) {
    std::lock_guard<std::mutex> g(mem->lock);
    mem->band.erase(user);
}

// Takes a block off what enrol put it in, before its memory may go back to
// the allocator beneath.
[[gnu::always_inline]] inline void withdraw(rt_mem *mem, Header *h) {
    auto user = reinterpret_cast<uintptr_t>(user_of(h));
    if (in_band(user) || beyond_map(user)) [[unlikely]]
        return band_erase(mem, user);
    std::atomic_ref<uint16_t>(*page_counter(user)).fetch_sub(1, std::memory_order_relaxed);
}

[[gnu::noinline]] bool band_has(rt_mem *mem, uintptr_t user) {
    std::lock_guard<std::mutex> g(mem->lock);
    return mem->band.count(user) != 0;
}

// The header of a live block the heap handed out, or null; the caller has
// made sure that the header lies in a page that a block of ours vouches for,
// or that the band set holds the address.
FOREIGN_READ Header *checked_header(rt_mem *mem, rt_heap *heap, uintptr_t user) {
    auto *h = reinterpret_cast<Header *>(user - kHead);
    if (h->check != check_of(mem, h) || h->heap != heap) return nullptr;
    return h;
}

[[gnu::always_inline]] inline bool plausible(uintptr_t user) {
    return user % alignof(Header) == 0 && user >= kPage;
}

// The header of a live block the heap handed out, or null.
Header *header_of(rt_mem *mem, rt_heap *heap, const void *block) {
    auto user = reinterpret_cast<uintptr_t>(block);
    if (!plausible(user)) return nullptr;
    if (in_band(user) || beyond_map(user)) [[unlikely]] {
        if (!band_has(mem, user)) return nullptr;
    } else if (!page_vouched(user)) {
        return nullptr;
    }
    return checked_header(mem, heap, user);
}

// Slow side of release: a listing may be running, or without membarrier
// the lock is what orders a free against a listing.
[[gnu::noinline]] void release_locked(rt_mem *mem, Header *h) {
    {
        std::lock_guard<std::mutex> g(mem->lock);
        if (mem->walking.load(std::memory_order_relaxed)) {
            h->slot = reinterpret_cast<Slot *>(mem->deferred);
            mem->deferred = h;
            return;
        }
    }
    raw_free(h);
}

// Hands a block that is off the listing back to the system, or to the
// listing running now, which frees it when done.
[[gnu::always_inline]] inline void release(rt_mem *mem, Header *h) {
    h->check = 0;
    // Only the compiler is kept from reordering here: a listing's membarrier
    // makes the slot store before this visible before it reads the slots.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!mem->expedited || mem->walking.load(std::memory_order_acquire)) [[unlikely]]
        return release_locked(mem, h);
    raw_free(h);
}

// Fills in a fresh block's header; false (the block then freed) when the
// band has no room for it.
[[gnu::always_inline]] inline bool fill_header(rt_mem *mem, Header *h, Slot *slot, size_t size,
                                               rt_heap *heap, const char *tag, int line) {
    h->slot = slot;
    h->size = size;
    h->tag = tag;
    h->heap = heap;
    h->line = line;
    h->check = check_of(mem, h);
    if (enrol(mem, h)) return true;
    raw_free(h);
    return false;
}

// ---- kept blocks ----

// Keeps a freed block of the calling thread's for reuse; false, with the
// block off the listing but otherwise as it was, when a listing is running
// (or may run unseen), so that the caller releases it.
[[gnu::always_inline]] inline bool keep(rt_mem *mem, Bin *bin, Header *h) {
    h->check = 0;
    h->slot->store(reinterpret_cast<uintptr_t>(h) | 2, std::memory_order_relaxed);
    // As in release: a listing's membarrier orders the slot store before its
    // reads; a free that still sees no listing may keep the block, since the
    // listing will not read its header.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!mem->expedited || mem->walking.load(std::memory_order_acquire)) [[unlikely]]
        return false;
    h->next_kept = bin->head;
    bin->head = h;
    ++bin->count;
    return true;
}

// A kept block of the size's class made live again, or null.
[[gnu::always_inline]] inline void *take_kept(rt_mem *mem, Cache *c, rt_heap *heap, size_t size,
                                              bool zero, const char *tag, int line) {
    Bin &bin = c->bins[class_of(size)];
    Header *h = bin.head;
    if (h == nullptr) return nullptr;
    bin.head = h->next_kept;
    --bin.count;
    if (zero) std::memset(user_of(h), 0, size);
    h->size = size;
    h->tag = tag;
    h->heap = heap;
    h->line = line;
    h->check = check_of(mem, h);
    h->slot->store(reinterpret_cast<uintptr_t>(h), std::memory_order_release);
    return user_of(h);
}

void give_back_kept(Cache *c) {
    for (Bin &bin : c->bins) {
        while (Header *h = bin.head) {
            bin.head = h->next_kept;
            withdraw(c->mem, h);
            give_slot(c, h->slot);
            release(c->mem, h);
        }
        bin.count = 0;
    }
}

[[gnu::noinline]] void *new_block_slow(rt_mem *mem, rt_heap *heap, size_t size, bool zero,
                                       const char *tag, int line) {
    Slot *slot = take_slot_for(mem);
    if (slot == nullptr) return nullptr;
    Header *h = raw_alloc(size, zero);
    if (h == nullptr) {
        give_slot_for(mem, slot);
        return nullptr;
    }
    if (!fill_header(mem, h, slot, size, heap, tag, line)) {
        give_slot_for(mem, slot);
        return nullptr;
    }
    slot->store(reinterpret_cast<uintptr_t>(h), std::memory_order_release);
    return user_of(h);
}

// The common case, a kept block, needs no call and no saved register.
[[gnu::always_inline]] inline void *new_block(rt_mem *mem, rt_heap *heap, size_t size, bool zero,
                                              const char *tag, int line) {
    // While a listing runs, a block is made live in the slot that the last
    // free gave back, as without kept blocks, so that a listing never shows
    // a thread holding more blocks than it ever held at once.
    if (kKeeping && size <= kKeptMax && !mem->walking.load(std::memory_order_relaxed)) [[likely]] {
        Cache *c = tl_cache;
        if (c != nullptr && c->mem == mem) [[likely]] {
            if (void *p = take_kept(mem, c, heap, size, zero, tag, line)) return p;
        }
    }
    return new_block_slow(mem, heap, size, zero, tag, line);
}

// Frees a block whose header was checked.
[[gnu::noinline]] void free_checked(rt_mem *mem, Header *h) {
    withdraw(mem, h);
    give_slot_for(mem, h->slot);
    release(mem, h);
}

[[gnu::noinline]] int free_in_band(rt_mem *mem, rt_heap *heap, uintptr_t user) {
    if (!band_has(mem, user)) return 2;
    Header *h = checked_header(mem, heap, user);
    if (h == nullptr) return 2;
    free_checked(mem, h);
    return 0;
}

// ---- listing ----

struct Live {
    const void *block;
    size_t size;
    const char *tag;
    int line;
};

// The live blocks of a heap (every heap for null). False when the snapshot
// could not be had.
bool snapshot(rt_mem *mem, rt_heap *heap, std::vector<Live> *out) {
    std::lock_guard<std::mutex> walk(mem->walk_lock);
    Chunk *chunks = nullptr;
    {
        std::lock_guard<std::mutex> g(mem->lock);
        mem->walking.store(true, std::memory_order_seq_cst);
        chunks = mem->chunks;
    }
    if (mem->expedited) rt_os_barrier_all();
    bool ok = true;
    try {
        for (Chunk *c = chunks; c != nullptr; c = c->next)
            for (Slot &s : c->slots) {
                uintptr_t v = s.load(std::memory_order_acquire);
                if (v == 0 || (v & 3) != 0) continue;
                const auto *h = reinterpret_cast<const Header *>(v);
                if (heap == nullptr || h->heap == heap)
                    out->push_back(
                        Live{reinterpret_cast<const char *>(h) + kHead, h->size, h->tag, h->line});
            }
    } catch (...) {
        ok = false;
    }
    Header *deferred = nullptr;
    {
        std::lock_guard<std::mutex> g(mem->lock);
        mem->walking.store(false, std::memory_order_release);
        deferred = mem->deferred;
        mem->deferred = nullptr;
    }
    while (deferred != nullptr) {
        Header *next = reinterpret_cast<Header *>(deferred->slot);
        raw_free(deferred);
        deferred = next;
    }
    return ok;
}

// ---- fork ----

// A child process has only the thread that forked: a lock another thread
// held, or a listing's flag, would stay so in the child for good. The forking
// thread takes every lock (a listing running ends first), so the child starts
// with none held and no listing running.
std::atomic<rt_mem *> forking_mem{nullptr};

void fork_prepare() {
    rt_mem *mem = forking_mem.load(std::memory_order_acquire);
    mem->walk_lock.lock();
    mem->shared_lock.lock();
    mem->lock.lock();
    for (Cache *c = mem->caches; c != nullptr; c = c->next_all)
        c->remote_lock.lock();
    mem->shared.remote_lock.lock();
}

void fork_unlock(rt_mem *mem) {
    mem->shared.remote_lock.unlock();
    for (Cache *c = mem->caches; c != nullptr; c = c->next_all)
        c->remote_lock.unlock();
    mem->lock.unlock();
    mem->shared_lock.unlock();
    mem->walk_lock.unlock();
}

void fork_parent() {
    fork_unlock(forking_mem.load(std::memory_order_acquire));
}

void fork_child() {
    rt_mem *mem = forking_mem.load(std::memory_order_acquire);
    fork_unlock(mem);
    // The child is a new address space: register it for the barrier again
    // (harmless where the registration was inherited).
    if (mem->expedited) mem->expedited = rt_os_barrier_register();
}

} // namespace

rt_mem *rt_mem_process(void) {
    static rt_mem *mem = [] {
        auto *m = new rt_mem;
        forking_mem.store(m, std::memory_order_release);
        rt_os_at_fork(fork_prepare, fork_parent, fork_child);
        return m;
    }();
    return mem;
}

extern "C" rt_heap *rt_mem_top_heap(rt_mem *mem) {
    return mem != nullptr ? &mem->top : nullptr;
}

namespace {

[[gnu::noinline]] void *alloc_asking_seam(rt_mem *mem, rt_heap *heap, size_t size, const char *tag,
                                          int line) {
    if (fault_hit() || !valid_heap(mem, heap)) return nullptr;
    return new_block(mem, heap, size, false, tag, line);
}

} // namespace

// The flags words are accepted for every request; this manager gives them
// no meaning.

extern "C" void *rt_mem_alloc(rt_mem *mem, rt_heap *heap, size_t size, uint32_t /*flags*/,
                              const char *tag, int line) {
    // Split so that the common request stays free of calls.
    if (rt_fault_armed(RT_FAULT_ALLOC) || !valid_heap(mem, heap)) [[unlikely]]
        return alloc_asking_seam(mem, heap, size, tag, line);
    return new_block(mem, heap, size, false, tag, line);
}

extern "C" void *rt_mem_calloc(rt_mem *mem, rt_heap *heap, size_t count, size_t size,
                               uint32_t /*flags*/, const char *tag, int line) {
    if (fault_hit() || !valid_heap(mem, heap)) return nullptr;
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return new_block(mem, heap, count * size, true, tag, line);
}

extern "C" void *rt_mem_realloc(rt_mem *mem, rt_heap *heap, void *block, size_t new_size,
                                size_t /*old_size*/, uint32_t /*flags*/, const char *tag,
                                int line) {
    if (fault_hit() || !valid_heap(mem, heap)) return nullptr;
    if (block == nullptr) return new_block(mem, heap, new_size, false, tag, line);
    Header *old = header_of(mem, heap, block);
    if (old == nullptr) return nullptr;
    // A fresh block rather than realloc(3): the old one may be under a
    // listing's eyes, and a failure must leave it untouched.
    Header *h = raw_alloc(new_size, false);
    if (h == nullptr) return nullptr;
    std::memcpy(user_of(h), block, old->size < new_size ? old->size : new_size);
    if (!fill_header(mem, h, old->slot, new_size, heap, tag, line)) return nullptr;
    withdraw(mem, old);
    h->slot->store(reinterpret_cast<uintptr_t>(h), std::memory_order_release);
    release(mem, old);
    return user_of(h);
}

extern "C" int rt_mem_free(rt_mem *mem, rt_heap *heap, void *block, uint32_t /*flags*/) {
    if (block == nullptr || !valid_heap(mem, heap)) return 1;
    auto user = reinterpret_cast<uintptr_t>(block);
    if (!plausible(user)) return 2;
    if (in_band(user) || beyond_map(user)) [[unlikely]]
        return free_in_band(mem, heap, user);
    if (!page_vouched(user)) return 2;
    Header *h = checked_header(mem, heap, user);
    if (h == nullptr) return 2;
    if (kKeeping && h->size <= kKeptMax) [[likely]] {
        Cache *c = tl_cache;
        if (c != nullptr && c->mem == mem) [[likely]] {
            Bin &bin = c->bins[class_of(h->size)];
            if (bin.count < kKeptDepth && keep(mem, &bin, h)) return 0;
        }
    }
    free_checked(mem, h);
    return 0;
}

extern "C" size_t rt_mem_block_size(rt_mem *mem, rt_heap *heap, const void *block) {
    if (block == nullptr || !valid_heap(mem, heap)) return 0;
    Header *h = header_of(mem, heap, block);
    return h != nullptr ? h->size : 0;
}

extern "C" size_t rt_mem_live_count(rt_mem *mem, rt_heap *heap) {
    if (mem == nullptr) return 0;
    std::vector<Live> live;
    return snapshot(mem, heap, &live) ? live.size() : 0;
}

extern "C" size_t rt_mem_walk(rt_mem *mem, rt_heap *heap, rt_mem_visit_fn visit, void *arg) {
    if (mem == nullptr) return 0;
    // Visit the snapshot after the listing ended, so the visitor may itself
    // use the manager.
    std::vector<Live> live;
    if (!snapshot(mem, heap, &live)) return 0;
    if (visit != nullptr)
        for (const Live &l : live)
            visit(arg, l.block, l.size, l.tag, l.line);
    return live.size();
}
