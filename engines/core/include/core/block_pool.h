#pragma once
// BlockArena: fixed-size blocks carved from chunks that grow with demand. A freed block goes on a
// free list and the next allocation takes the newest one, so warm memory is reused before the
// chunks are touched further. The chunks are freed only whole, with the arena: an owner that drops
// everything at once never frees block by block. An arena that grows large can take its further
// chunks as huge-page blocks (core/page_memory.h), so filling them costs one page fault per 2 MB.
//
// BlockPool<T>: reusable storage for many small records of one type that come and go in bursts
// (UI nodes and their records), one arena per type kept for the process's life: the pool holds
// its peak, never more.
//
// A type opts in with class-level operators:
//     static void* operator new(size_t size) { return core::BlockPool<T>::allocate(size); }
//     static void operator delete(void* p, size_t size) { core::BlockPool<T>::release(p, size); }
// A size other than sizeof(T) (a derived type) goes to the general allocator. Thread safe. Under
// AddressSanitizer every block comes from the general allocator, so a use after free is still found.
#include <cstddef>
#include <mutex>
#include <new>

#include "core/page_memory.h"

namespace core {

class BlockArena {
public:
    /// Blocks of at least blockSize bytes, aligned for any fundamental type; chunks start at
    /// firstChunkBlocks blocks and double up to maxChunkBlocks. With hugeAfterBytes, once the
    /// heap chunks hold that many bytes, each further chunk is one huge-page block.
    explicit BlockArena(size_t blockSize, size_t firstChunkBlocks = 64, size_t maxChunkBlocks = 64,
                        size_t hugeAfterBytes = 0)
        : mBlock(roundUp(blockSize < sizeof(Free) ? sizeof(Free) : blockSize)),
          mChunkBlocks(firstChunkBlocks ? firstChunkBlocks : 1),
          mMaxChunkBlocks(maxChunkBlocks < mChunkBlocks ? mChunkBlocks : maxChunkBlocks),
          mHugeAfter(hugeAfterBytes && mBlock + sizeof(Chunk) <= kHugePageBytes ? hugeAfterBytes : 0) {}
    ~BlockArena() { releaseAll(); }
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    size_t blockSize() const { return mBlock; }
    /// Blocks the chunks taken so far hold, handed out or not.
    size_t capacity() const { return mCapacity; }

    void* allocate() {
        if (Free* f = mFree) {
            mFree = f->next;
            return f;
        }
        if (mNext == mEnd) grow();
        void* p = mNext;
        mNext += mBlock;
        return p;
    }

    /// Makes room for `blocks` blocks in all (room is only ever added). New chunks are touched now,
    /// their blocks queued lowest address first, so handing them out later faults nothing in.
    void reserve(size_t blocks) {
        while (mCapacity < blocks) {
            size_t n = 0;
            char* first = reinterpret_cast<char*>(newChunk(n) + 1);
            for (size_t i = n; i-- > 0;) release(first + i * mBlock);
        }
    }

    /// Takes back a block of this arena.
    void release(void* p) noexcept {
        if (!p) return;
        auto* f = static_cast<Free*>(p);
        f->next = mFree;
        mFree = f;
    }

    /// Frees every chunk: every block handed out is gone.
    void releaseAll() noexcept {
        while (Chunk* c = mChunks) {
            mChunks = c->next;
            if (c->huge) {
                unmapHugePages(c, kHugePageBytes);
            } else {
                ::operator delete(c);
            }
        }
        mFree = nullptr;
        mNext = mEnd = nullptr;
        mHeapBytes = mCapacity = 0;
    }

private:
    struct Free {
        Free* next;
    };
    struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Chunk {
        Chunk* next;
        bool huge;
    };

    static size_t roundUp(size_t n) {
        constexpr size_t a = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
        return (n + a - 1) / a * a;
    }

    void grow() {
        size_t blocks = 0;
        mNext = reinterpret_cast<char*>(newChunk(blocks) + 1);
        mEnd = mNext + blocks * mBlock;
    }

    /// A new chunk, listed; its number of blocks in `blocks`.
    Chunk* newChunk(size_t& blocks) {
        Chunk* c = nullptr;
        if (mHugeAfter && mHeapBytes >= mHugeAfter) {
            if (void* block = mapHugePages(kHugePageBytes)) {
                c = new (block) Chunk{mChunks, true};
                blocks = (kHugePageBytes - sizeof(Chunk)) / mBlock;
            }
        }
        if (!c) {
            const size_t bytes = sizeof(Chunk) + mChunkBlocks * mBlock;
            c = new (::operator new(bytes)) Chunk{mChunks, false};
            blocks = mChunkBlocks;
            mHeapBytes += bytes;
            if (mChunkBlocks < mMaxChunkBlocks) mChunkBlocks = mChunkBlocks * 2 < mMaxChunkBlocks ? mChunkBlocks * 2 : mMaxChunkBlocks;
        }
        mChunks = c;
        mCapacity += blocks;
        return c;
    }

    size_t mBlock, mChunkBlocks, mMaxChunkBlocks, mHugeAfter;
    size_t mHeapBytes = 0;  // in heap chunks
    size_t mCapacity = 0;
    Free* mFree = nullptr;
    Chunk* mChunks = nullptr;
    char* mNext = nullptr;
    char* mEnd = nullptr;
};

template <class T>
class BlockPool {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned types are not pooled");

public:
    static void* allocate(size_t size) {
        if (!pooled(size)) return ::operator new(size);
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.arena.allocate();
    }

    static void release(void* p, size_t size) noexcept {
        if (!p) return;
        if (!pooled(size)) {
            ::operator delete(p);
            return;
        }
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.arena.release(p);
    }

private:
    struct State {
        std::mutex mutex;
        BlockArena arena{sizeof(T)};
    };

    static bool pooled(size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        (void)size;
        return false;
#else
        return size == sizeof(T);
#endif
    }

    /// Never destroyed: records freed by other statics' destructors still find their pool, and
    /// its chunks are kept for the process's life.
    static State& state() {
        static State* s = new State();
        return *s;
    }
};

}  // namespace core
