#pragma once
// prefetch: cache hints for passes bound by memory latency (many small records, one after another).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

namespace core {

/// Starts fetching the cache lines of [p, p + bytes) for writing. A hint only: it never faults,
/// also not for an address that is no longer valid, and changes no result.
inline void prefetchLines(const void* p, size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o, 1);
}

/// The same for a vector's elements.
template <class T>
void prefetchLines(const std::vector<T>& v) {
    prefetchLines(v.data(), v.size() * sizeof(T));
}

/// Writes 16 floats to dst past the caches when dst is 16-byte aligned (a plain copy otherwise):
/// for lines written in full and not read again soon, which then cost no fetch of their old
/// contents and evict nothing. Later reads on this thread see the values; call storeFence()
/// before other threads may read them.
inline void streamFloats16(float* dst, const float* src) {
    if ((reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        std::memcpy(dst, src, 16 * sizeof(float));
        return;
    }
    for (int i = 0; i < 16; i += 4) _mm_stream_ps(dst + i, _mm_loadu_ps(src + i));
}

/// Orders the streamed writes before any later write.
inline void storeFence() { _mm_sfence(); }

}  // namespace core
