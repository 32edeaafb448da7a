// simdjson and meshoptimizer, opened by soname on first use (see libraries.h). The sonames come
// from the libraries' CMake packages at configure time (GLTF_SIMDJSON_SONAME, GLTF_MESHOPT_SONAME).
#include "libraries.h"

#include <core/shared_library.h>

#include <meshoptimizer.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <type_traits>

namespace gltf::lib {
namespace {

// One library and the symbols it is used for, bound together at its first use (slots in the order
// of the names).
template <size_t N>
struct Library {
    const char* soname;
    void* slots[N] = {};
    core::LazyModule module;

    Library(const char* file, const char* const (&names)[N])
        : soname(file), module(file, "[gltf]", names, N, slots) {}
    /// Opens the library on the first call only; true while it is usable.
    bool load() { return module.isLoaded() || module.loadFrom(soname); }
    template <class F>
    F at(size_t i) const { return reinterpret_cast<F>(slots[i]); }
};

// simdjson's own symbols by their C++ names, as its inline code calls them; the table of error
// texts is data.
enum SimdjsonSlot : size_t { kActive, kToChars, kFromChars, kFromCharsEnd, kErrorCodes };
constexpr const char* kSimdjsonNames[] = {
    "_ZN8simdjson25get_active_implementationEv",
    "_ZN8simdjson8internal8to_charsEPcPKcd",
    "_ZN8simdjson8internal10from_charsEPKc",
    "_ZN8simdjson8internal10from_charsEPKcS2_",
    "_ZN8simdjson8internal11error_codesE",
};

enum MeshoptSlot : size_t { kVertex, kIndex, kSequence, kOct, kQuat, kExp };
constexpr const char* kMeshoptNames[] = {
    "meshopt_decodeVertexBuffer", "meshopt_decodeIndexBuffer", "meshopt_decodeIndexSequence",
    "meshopt_decodeFilterOct",    "meshopt_decodeFilterQuat",  "meshopt_decodeFilterExp",
};

Library<std::size(kSimdjsonNames)>& simdjsonLibrary() {
    static Library library(GLTF_SIMDJSON_SONAME, kSimdjsonNames);
    return library;
}

Library<std::size(kMeshoptNames)>& meshoptLibrary() {
    static Library library(GLTF_MESHOPT_SONAME, kMeshoptNames);
    return library;
}

// Stands in for simdjson's kernels when the library cannot be loaded: every parser it would make
// is refused, as the library refuses a processor it has no kernel for.
class Unavailable final : public simdjson::implementation {
public:
    Unavailable() : implementation("unavailable", GLTF_SIMDJSON_SONAME " could not be loaded", 0) {}
    simdjson::error_code create_dom_parser_implementation(
        size_t, size_t, std::unique_ptr<simdjson::internal::dom_parser_implementation>&) const noexcept override {
        return simdjson::UNSUPPORTED_ARCHITECTURE;
    }
    simdjson::error_code minify(const uint8_t*, size_t, uint8_t*, size_t&) const noexcept override {
        return simdjson::UNSUPPORTED_ARCHITECTURE;
    }
    bool validate_utf8(const char*, size_t) const noexcept override { return false; }
};

// The header's C declarations, checked unevaluated so nothing here refers to the library (some
// also have C++ overloads, which the casts pass over).
using Decode = int (*)(void*, size_t, size_t, const unsigned char*, size_t);
using Filter = void (*)(void*, size_t, size_t);
static_assert(std::is_same_v<Decode, decltype(static_cast<Decode>(&meshopt_decodeVertexBuffer))> &&
              std::is_same_v<Decode, decltype(static_cast<Decode>(&meshopt_decodeIndexBuffer))> &&
              std::is_same_v<Decode, decltype(static_cast<Decode>(&meshopt_decodeIndexSequence))> &&
              std::is_same_v<Filter, decltype(static_cast<Filter>(&meshopt_decodeFilterOct))> &&
              std::is_same_v<Filter, decltype(static_cast<Filter>(&meshopt_decodeFilterQuat))> &&
              std::is_same_v<Filter, decltype(static_cast<Filter>(&meshopt_decodeFilterExp))>);

constexpr int kNoLibrary = -100;

int decode(MeshoptSlot slot, void* out, size_t count, size_t size, const unsigned char* buffer,
           size_t bufferSize) {
    auto& library = meshoptLibrary();
    if (!library.load()) return kNoLibrary;
    return library.at<Decode>(slot)(out, count, size, buffer, bufferSize);
}

void filter(MeshoptSlot slot, void* buffer, size_t count, size_t stride) {
    auto& library = meshoptLibrary();
    if (library.load()) library.at<Filter>(slot)(buffer, count, stride);
}

}  // namespace

int decodeVertexBuffer(void* out, size_t count, size_t size, const unsigned char* buffer, size_t bufferSize) {
    return decode(kVertex, out, count, size, buffer, bufferSize);
}
int decodeIndexBuffer(void* out, size_t count, size_t size, const unsigned char* buffer, size_t bufferSize) {
    return decode(kIndex, out, count, size, buffer, bufferSize);
}
int decodeIndexSequence(void* out, size_t count, size_t size, const unsigned char* buffer, size_t bufferSize) {
    return decode(kSequence, out, count, size, buffer, bufferSize);
}
void decodeFilterOct(void* buffer, size_t count, size_t stride) { filter(kOct, buffer, count, stride); }
void decodeFilterQuat(void* buffer, size_t count, size_t stride) { filter(kQuat, buffer, count, stride); }
void decodeFilterExp(void* buffer, size_t count, size_t stride) { filter(kExp, buffer, count, stride); }

std::string jsonErrorMessage(int code) {
    auto& library = simdjsonLibrary();
    if (!library.load()) return std::string(library.soname) + " could not be loaded";
    if (code >= 0 && code < simdjson::NUM_ERROR_CODES) {
        // The library's own table, read from the library itself.
        const auto* table = library.at<const simdjson::internal::error_code_info*>(kErrorCodes);
        if (table[code].code == code && table[code].message) return table[code].message;
    }
    return "simdjson error " + std::to_string(code);
}

}  // namespace gltf::lib

// simdjson's out-of-line functions, which its inline code calls. Hidden: only this executable's
// objects bind to them, so the library's calls to its own functions stay inside it.
namespace simdjson {

[[gnu::visibility("hidden")]] internal::atomic_ptr<const implementation>& get_active_implementation() {
    using Active = internal::atomic_ptr<const implementation>& (*)();
    auto& library = gltf::lib::simdjsonLibrary();
    if (library.load()) return library.at<Active>(gltf::lib::kActive)();
    static const gltf::lib::Unavailable unavailable;
    static internal::atomic_ptr<const implementation> none(&unavailable);
    return none;
}

namespace internal {

// Only called on numbers of a document the library parsed, so the library is loaded; the
// fallbacks keep the functions total.
[[gnu::visibility("hidden")]] char* to_chars(char* first, const char* last, double value) {
    using ToChars = char* (*)(char*, const char*, double);
    auto& library = gltf::lib::simdjsonLibrary();
    if (library.load()) return library.at<ToChars>(gltf::lib::kToChars)(first, last, value);
    const int n = std::snprintf(first, size_t(last - first), "%.17g", value);
    return n < 0 ? first : first + std::min<ptrdiff_t>(n, last - first - 1);
}

[[gnu::visibility("hidden")]] double from_chars(const char* first) noexcept {
    using FromChars = double (*)(const char*) noexcept;
    auto& library = gltf::lib::simdjsonLibrary();
    if (library.load()) return library.at<FromChars>(gltf::lib::kFromChars)(first);
    return std::strtod(first, nullptr);
}

[[gnu::visibility("hidden")]] double from_chars(const char* first, const char* end) noexcept {
    using FromChars = double (*)(const char*, const char*) noexcept;
    auto& library = gltf::lib::simdjsonLibrary();
    if (library.load()) return library.at<FromChars>(gltf::lib::kFromCharsEnd)(first, end);
    return std::strtod(std::string(first, end).c_str(), nullptr);
}

}  // namespace internal
}  // namespace simdjson
