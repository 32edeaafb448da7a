#pragma once
// prefetch: cache hints for passes bound by memory latency (many small records, one after another).
#include <cstddef>
#include <vector>

namespace core {

/// Starts fetching the cache lines of [p, p + bytes) for writing. A hint only: it never faults,
/// also not for an address that is no longer valid, and changes no result.
inline void prefetchLines(const void* p, size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o, 1);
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
