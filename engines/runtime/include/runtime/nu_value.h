#pragma once
// NuValue: the plain value that crosses between native code and scripts without holding script
// objects. Any thread may build, copy, move and destroy one; converting to and from script values
// happens on the main thread only (runtime/values.h).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

/// Storage for NuValue's arrays and objects. Small blocks are kept in a capped per-thread cache
/// (trees are often built and freed in bulk); a block may be freed on any thread.
void* nuBlockAlloc(size_t bytes);
void nuBlockFree(void* p, size_t bytes) noexcept;
/// Bytes the calling thread keeps for reuse (at most a few MiB; given back when the thread ends).
size_t nuBlockCachedBytes() noexcept;

template <class T>
struct NuBlockAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;
    NuBlockAllocator() = default;
    template <class U> NuBlockAllocator(const NuBlockAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(nuBlockAlloc(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { nuBlockFree(p, n * sizeof(T)); }
    template <class U> bool operator==(const NuBlockAllocator<U>&) const noexcept { return true; }
};

struct NuNull {
    bool operator==(const NuNull&) const = default;
};

/// An error message; reaches scripts as an Error object.
struct NuError {
    std::string message;
    bool operator==(const NuError&) const = default;
};

/// JSON text handed through unparsed; reaches scripts parsed.
struct NuJson {
    std::string text;
    bool operator==(const NuJson&) const = default;
};

namespace jsb {
struct EngineText;
}

/// A text already made into the script engine's string (jsb::makeText), on whichever thread built
/// the value, so the main thread only hands it over; a null one reaches scripts as "".
struct NuText {
    std::shared_ptr<const jsb::EngineText> text;
    bool operator==(const NuText&) const = default;
};

class NuValue {
public:
    using Array = std::vector<NuValue, NuBlockAllocator<NuValue>>;
    using Object = std::vector<std::pair<std::string, NuValue>,
                               NuBlockAllocator<std::pair<std::string, NuValue>>>;  // insertion order, not a map
    using Bytes = std::vector<uint8_t>;

    /// Alternative indices, in the order of the variant.
    enum Kind : uint8_t {
        kNull, kBool, kInt, kDouble, kString, kPointer, kArray, kObject, kBytes, kError, kJson, kText
    };

    NuValue() = default;
    NuValue(NuNull) {}
    NuValue(bool b) : mV(b) {}
    NuValue(int32_t i) : mV(i) {}
    NuValue(double d) : mV(d) {}
    NuValue(std::string s) : mV(std::move(s)) {}
    NuValue(std::string_view s) : mV(std::string(s)) {}
    NuValue(const char* s) : mV(std::string(s ? s : "")) {}
    /// A pointer is not owned; when it reaches a script it must be a heap cell.
    NuValue(void* p) : mV(p) {}
    NuValue(Array a) : mV(std::move(a)) {}
    NuValue(Object o) : mV(std::move(o)) {}
    NuValue(Bytes b) : mV(std::move(b)) {}
    NuValue(NuError e) : mV(std::move(e)) {}
    NuValue(NuJson j) : mV(std::move(j)) {}
    NuValue(NuText t) : mV(std::move(t)) {}

    static NuValue bytes(const uint8_t* first, const uint8_t* last) { return NuValue(Bytes(first, last)); }

    Kind kind() const { return static_cast<Kind>(mV.index()); }
    size_t index() const { return mV.index(); }
    bool isNull() const { return mV.index() == kNull; }

    template <class T> bool is() const { return std::holds_alternative<T>(mV); }
    template <class T> T& get() { return std::get<T>(mV); }
    template <class T> const T& get() const { return std::get<T>(mV); }
    template <class T> T* getIf() { return std::get_if<T>(&mV); }
    template <class T> const T* getIf() const { return std::get_if<T>(&mV); }

    bool operator==(const NuValue& o) const { return mV == o.mV; }

    using Storage = std::variant<NuNull, bool, int32_t, double, std::string, void*, Array, Object,
                                 Bytes, NuError, NuJson, NuText>;
    Storage& storage() { return mV; }
    const Storage& storage() const { return mV; }

private:
    Storage mV;
};
