#pragma once
// Whether this build runs under AddressSanitizer, for both compilers: g++ defines
// __SANITIZE_ADDRESS__, clang answers __has_feature(address_sanitizer). Pools and caches use it to
// leave their blocks to the general allocator, where the sanitizer watches them, and poison the
// blocks they keep but have not handed out.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VZ_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VZ_ADDRESS_SANITIZER
#define VZ_ADDRESS_SANITIZER 0
#endif

#if VZ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace core {

inline constexpr bool kAddressSanitizer = VZ_ADDRESS_SANITIZER;

/// Marks bytes a pool holds but has not handed out: any access to them is reported.
inline void poison(const volatile void* p, size_t bytes) noexcept {
#if VZ_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(p, bytes);
#else
    (void)p, (void)bytes;
#endif
}

/// Makes poisoned bytes usable again, as they are handed out or given back whole.
inline void unpoison(const volatile void* p, size_t bytes) noexcept {
#if VZ_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p, (void)bytes;
#endif
}

}  // namespace core
