#pragma once
// BlockArena: fixed-size blocks carved from chunks that grow with demand. A freed block goes on a
// free list and the next allocation takes the newest one, so warm memory is reused before the
// chunks are touched further. The chunks are freed only whole, with the arena: an owner that drops
// everything at once never frees block by block. An arena that grows large can take its further
// chunks as huge-page blocks (core/page_memory.h), so filling them costs one page fault per 2 MB.
//
// BlockPool<T>: reusable storage for many small records of one type that come and go in bursts
// (UI nodes and their records), one arena per type kept for the process's life: the pool holds
// its peak, never more. Past its first 32 KB of chunks a pool grows by pieces of huge-page blocks
// the pools share, so a burst of thousands of records faults its memory in 2 MB at a time.
//
// A type opts in with class-level operators:
//     static void* operator new(size_t size) { return core::BlockPool<T>::allocate(size); }
//     static void operator delete(void* p, size_t size) { core::BlockPool<T>::release(p, size); }
// A size other than sizeof(T) (a derived type) goes to the general allocator. Thread safe. Under
// AddressSanitizer every block comes from the general allocator, so a use after free is still found;
// an arena used directly keeps its blocks but poisons those it has not handed out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "core/page_memory.h"
#include "core/sanitizer.h"

namespace core {

class BlockArena {
public:
    /// Blocks of at least blockSize bytes, aligned for any fundamental type; chunks start at
    /// firstChunkBlocks blocks and double up to maxChunkBlocks. With hugeAfterBytes, once the
    /// heap chunks hold that many bytes, each further chunk is one huge-page block. With shared,
    /// those chunks are instead kSharedPiece-byte pieces of huge-page blocks the process's pools
    /// share and never give back: only for an arena that lives as long as the process.
    static constexpr size_t kSharedPiece = size_t(256) << 10;
    explicit BlockArena(size_t blockSize, size_t firstChunkBlocks = 64, size_t maxChunkBlocks = 64,
                        size_t hugeAfterBytes = 0, bool shared = false)
        : mBlock(roundUp(blockSize < sizeof(Free) ? sizeof(Free) : blockSize)),
          mChunkBlocks(firstChunkBlocks ? firstChunkBlocks : 1),
          mMaxChunkBlocks(maxChunkBlocks < mChunkBlocks ? mChunkBlocks : maxChunkBlocks),
          mHugeAfter(hugeAfterBytes && mBlock + sizeof(Chunk) <= kHugePageBytes ? hugeAfterBytes : 0),
          mShared(shared && mBlock + sizeof(Chunk) <= kSharedPiece) {}
    ~BlockArena() { releaseAll(); }
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    size_t blockSize() const { return mBlock; }
    /// Blocks the chunks taken so far hold, handed out or not.
    size_t capacity() const { return mCapacity; }

    void* allocate() {
        if (Free* f = mFree) {
            unpoison(f, mBlock);
            mFree = f->next;
            return f;
        }
        if (mNext == mEnd) grow();
        void* p = mNext;
        mNext += mBlock;
        unpoison(p, mBlock);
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
        poison(f, mBlock);
    }

    /// Frees every chunk: every block handed out is gone.
    void releaseAll() noexcept {
        while (Chunk* c = mChunks) {
            mChunks = c->next;
            unpoison(c + 1, c->blocks * mBlock);
            if (c->kind == Chunk::Huge) unmapHugePages(c, kHugePageBytes);
            else if (c->kind == Chunk::Heap) ::operator delete(c);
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
        enum Kind : uint8_t { Heap, Huge, Shared };
        Chunk* next;
        Kind kind;
        uint32_t blocks;
    };

    static size_t roundUp(size_t n) {
        constexpr size_t a = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
        return (n + a - 1) / a * a;
    }

    void grow() {
        size_t blocks = 0;
        mNext = reinterpret_cast<char*>(newChunk(blocks) + 1);
        mEnd = mNext + blocks * mBlock;
        poison(mNext, blocks * mBlock);
    }

    /// A new chunk, listed; its number of blocks in `blocks`.
    Chunk* newChunk(size_t& blocks) {
        Chunk* c = nullptr;
        if (mHugeAfter && mHeapBytes >= mHugeAfter) {
            if (void* piece = mShared ? takeSharedHugePiece(kSharedPiece) : nullptr) {
                blocks = (kSharedPiece - sizeof(Chunk)) / mBlock;
                c = new (piece) Chunk{mChunks, Chunk::Shared, uint32_t(blocks)};
            } else if (void* block = mapHugePages(kHugePageBytes)) {
                blocks = (kHugePageBytes - sizeof(Chunk)) / mBlock;
                c = new (block) Chunk{mChunks, Chunk::Huge, uint32_t(blocks)};
            }
        }
        if (!c) {
            const size_t bytes = sizeof(Chunk) + mChunkBlocks * mBlock;
            blocks = mChunkBlocks;
            c = new (::operator new(bytes)) Chunk{mChunks, Chunk::Heap, uint32_t(blocks)};
            mHeapBytes += bytes;
            if (mChunkBlocks < mMaxChunkBlocks) mChunkBlocks = mChunkBlocks * 2 < mMaxChunkBlocks ? mChunkBlocks * 2 : mMaxChunkBlocks;
        }
        mChunks = c;
        mCapacity += blocks;
        return c;
    }

    size_t mBlock, mChunkBlocks, mMaxChunkBlocks, mHugeAfter;
    bool mShared;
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
        BlockArena arena{sizeof(T), 64, 64, size_t(32) << 10, true};
    };

    static bool pooled(size_t size) { return !kAddressSanitizer && size == sizeof(T); }

    /// Never destroyed: records freed by other statics' destructors still find their pool, and
    /// its chunks are kept for the process's life.
    static State& state() {
        static State* s = new State();
        return *s;
    }
};

/// A standard allocator for small lists that usually stay within N elements: room for exactly N
/// (what a list reserves for its usual few) comes from a block pool, any other size from the
/// general allocator. Thousands of such lists made in a burst share the pool's chunks.
template <class T, size_t N>
struct PoolAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = PoolAllocator<U, N>;
    };

    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U, N>&) noexcept {}

    T* allocate(size_t n) {
        if (n == N) return static_cast<T*>(BlockPool<Room>::allocate(sizeof(Room)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n == N) BlockPool<Room>::release(p, sizeof(Room));
        else std::allocator<T>().deallocate(p, n);
    }

    template <class U>
    bool operator==(const PoolAllocator<U, N>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const PoolAllocator<U, N>&) const noexcept { return false; }

private:
    struct Room {
        alignas(T) unsigned char bytes[sizeof(T) * N];
    };
};

}  // namespace core
