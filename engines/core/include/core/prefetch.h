#pragma once
// prefetch: cache hints for passes bound by memory latency (many small records, one after another).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

/// Starts fetching the cache lines of [p, p + bytes) for writing. A hint only: it never faults,
/// also not for an address that is no longer valid, and changes no result.
inline void prefetchLines(const void* p, size_t bytes) {
    if (bytes == 0) return;
    // From the line holding the first byte to the one holding the last, whatever the alignment.
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(63);
    const uintptr_t last = reinterpret_cast<uintptr_t>(p) + bytes - 1;
    for (uintptr_t a = first; a <= last; a += 64) __builtin_prefetch(reinterpret_cast<const void*>(a), 1);
    // The compiler counts a prefetch as no effect, so it drops every call of a function that
    // does nothing but prefetch; this marks the helper as having one.
    asm volatile("");
}

/// The same for a vector's elements.
template <class T>
void prefetchLines(const std::vector<T>& v) {
    prefetchLines(v.data(), v.size() * sizeof(T));
}

}  // namespace core
