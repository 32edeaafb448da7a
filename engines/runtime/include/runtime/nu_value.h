#pragma once
// NuValue: the plain value that crosses between native code and scripts without holding script
// objects. Any thread may build, copy, move and destroy one; converting to and from script values
// happens on the main thread only (runtime/values.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

class NuValue {
public:
    using Array = std::vector<NuValue>;
    using Object = std::vector<std::pair<std::string, NuValue>>;  // insertion order, not a map
    using Bytes = std::vector<uint8_t>;

    /// Alternative indices, in the order of the variant.
    enum Kind : uint8_t {
        kNull, kBool, kInt, kDouble, kString, kPointer, kArray, kObject, kBytes, kError, kJson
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
                                 Bytes, NuError, NuJson>;
    Storage& storage() { return mV; }
    const Storage& storage() const { return mV; }

private:
    Storage mV;
};
