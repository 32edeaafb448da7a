#include <runtime/nu_value.h>

#include <core/sanitizer.h>

#include <cstdlib>
#include <new>

// Blocks up to 1 KiB, in 16-byte classes, are kept on a per-thread list when freed and handed out
// again before malloc is asked. Every block is a plain malloc block of its class's size, so a
// block built on one thread may be cached or freed on any other. Each thread keeps at most
// kMaxCachedBytes; past that, and after the thread's cache is gone, blocks go back to free().
// AddressSanitizer builds skip the cache so that use-after-free stays visible.
namespace {

constexpr bool kCacheBlocks = !core::kAddressSanitizer;

constexpr size_t kGrain = 16;
constexpr size_t kClasses = 64;
constexpr size_t kMaxCachedBytes = size_t{8} << 20;

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so it stays usable while other thread-local objects are destroyed.
struct Cache {
    FreeBlock* heads[kClasses];
    size_t bytes;
    bool releaseArmed;
    bool closed;
};
thread_local Cache tCache{};

void releaseAll(Cache& c) noexcept {
    for (FreeBlock*& head : c.heads) {
        while (FreeBlock* b = head) {
            head = b->next;
            std::free(b);
        }
    }
    c.bytes = 0;
}

// Gives the thread's cached blocks back when the thread ends; later frees go to free().
struct Release {
    Release() noexcept {}
    ~Release() {
        releaseAll(tCache);
        tCache.closed = true;
    }
};
thread_local Release tRelease;

size_t classOf(size_t bytes) { return (bytes - 1) / kGrain; }  // 0 bytes maps past the classes

}  // namespace

void* nuBlockAlloc(size_t bytes) {
    const size_t c = classOf(bytes);
    if (kCacheBlocks && c < kClasses) {
        Cache& t = tCache;
        if (FreeBlock* b = t.heads[c]) {
            t.heads[c] = b->next;
            t.bytes -= (c + 1) * kGrain;
            return b;
        }
        bytes = (c + 1) * kGrain;
    }
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void nuBlockFree(void* p, size_t bytes) noexcept {
    const size_t c = classOf(bytes);
    if (kCacheBlocks && p && c < kClasses) {
        Cache& t = tCache;
        const size_t size = (c + 1) * kGrain;
        if (!t.closed && t.bytes + size <= kMaxCachedBytes) {
            if (!t.releaseArmed) {
                t.releaseArmed = true;
                (void)&tRelease;  // constructs it, so its destructor runs at thread exit
            }
            auto* b = static_cast<FreeBlock*>(p);
            b->next = t.heads[c];
            t.heads[c] = b;
            t.bytes += size;
            return;
        }
    }
    std::free(p);
}

size_t nuBlockCachedBytes() noexcept { return tCache.bytes; }
