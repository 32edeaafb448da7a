#pragma once
// FirstUse<T>: a module's state made on first use, as a function-local static would be (and
// destroyed at exit as one is, unless Kept), read afterwards through one atomic pointer. The common
// path is a load and a test, small enough to inline at every call; the static's guard and the
// constructor stay out of line.
#include <atomic>

namespace core {

/// Kept: the value is never destroyed, so it outlives every static destructor that may still use it.
template <class T, bool Kept = false>
class FirstUse {
public:
    static T& get() {
        T* p = sMade.load(std::memory_order_acquire);
        return p ? *p : make();
    }

private:
    [[gnu::noinline, gnu::cold]] static T& make() {
        if constexpr (Kept) {
            static T* const value = new T();
            sMade.store(value, std::memory_order_release);
            return *value;
        } else {
            static T value;
            sMade.store(&value, std::memory_order_release);
            return value;
        }
    }

    static inline std::atomic<T*> sMade{nullptr};
};

}  // namespace core
