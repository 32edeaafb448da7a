#pragma once
// BlockPool<T>: reusable storage for many small records of one type that come and go in bursts
// (UI nodes and their records). Freed blocks go on a free list and the next allocation takes the
// newest one, so a rebuilt tree reuses warm memory instead of walking the general allocator's bins
// and faulting in pages it gave back. Blocks come from chunks that are kept for the process's life:
// the pool holds its peak, never more.
//
// A type opts in with class-level operators:
//     static void* operator new(size_t size) { return core::BlockPool<T>::allocate(size); }
//     static void operator delete(void* p, size_t size) { core::BlockPool<T>::release(p, size); }
// A size other than sizeof(T) (a derived type) goes to the general allocator. Thread safe. Under
// AddressSanitizer every block comes from the general allocator, so a use after free is still found.
#include <cstddef>
#include <mutex>
#include <new>

namespace core {

template <class T>
class BlockPool {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types are not pooled");

public:
    static void* allocate(size_t size) {
        if (!pooled(size)) return ::operator new(size);
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.free) grow(s);
        Block* b = s.free;
        s.free = b->next;
        return b;
    }

    static void release(void* p, size_t size) noexcept {
        if (!p) return;
        if (!pooled(size)) {
            ::operator delete(p);
            return;
        }
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto* b = static_cast<Block*>(p);
        b->next = s.free;
        s.free = b;
    }

private:
    union Block {
        Block* next;
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    static constexpr size_t kChunkBlocks = 64;
    struct Chunk {
        Chunk* next;
        Block blocks[kChunkBlocks];
    };
    struct State {
        std::mutex mutex;
        Block* free = nullptr;
        Chunk* chunks = nullptr;  // kept for the process's life: blocks may be freed during exit
    };

    static bool pooled(size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        (void)size;
        return false;
#else
        return size == sizeof(T);
#endif
    }

    /// Never destroyed: records freed by other statics' destructors still find their pool.
    static State& state() {
        static State* s = new State();
        return *s;
    }

    static void grow(State& s) {
        auto* c = static_cast<Chunk*>(::operator new(sizeof(Chunk)));
        c->next = s.chunks;
        s.chunks = c;
        // Linked so that the chunk's first block is handed out first.
        for (size_t i = kChunkBlocks; i-- > 0;) {
            c->blocks[i].next = s.free;
            s.free = &c->blocks[i];
        }
    }
};

}  // namespace core
