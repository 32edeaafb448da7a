// Accessor reads. Load validated every element's bytes, so reads check only the element index
// and the caller's output size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "internal.h"

namespace gltf {
namespace {

// Copies the bytes out with memcpy because p can sit at any alignment inside a buffer, where a
// cast pointer would be undefined behaviour. The bytes are taken in host order, so little-endian
// glTF data needs a little-endian host.
template <class T>
T load(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// glTF's normalisation: signed values clamp at -1, unsigned map onto 0..1.
template <class T>
float toFloat(const uint8_t* p, bool normalized) {
    const T v = load<T>(p);
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        // An integer that is not normalized keeps its value, but a float has 24 bits of precision,
        // so 32-bit values above 16777216 may be rounded.
        if (!normalized) return static_cast<float>(v);
        // For uint32_t this rounds up to 4294967296, which is why the four-byte branch below
        // divides in double by the exact maximum instead.
        constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
        if constexpr (std::is_signed_v<T>) {
            // Two's complement has one more negative value than positive: int8_t -127 gives
            // exactly -1, while -128 gives about -1.008 and needs the clamp.
            return std::max(static_cast<float>(v) / kMax, -1.0f);
        } else if constexpr (sizeof(T) == 4) {
            return static_cast<float>(static_cast<double>(v) / 4294967295.0);
        } else {
            return static_cast<float>(v) / kMax;
        }
    }
}

// Picks the toFloat instance at run time. This is the per-component path of single reads, sparse
// values and padded matrices; convertFast chooses the type once per accessor instead.
float componentFloat(ComponentType type, const uint8_t* p, bool normalized) {
    switch (type) {
        case ComponentType::Byte: return toFloat<int8_t>(p, normalized);
        case ComponentType::UnsignedByte: return toFloat<uint8_t>(p, normalized);
        case ComponentType::Short: return toFloat<int16_t>(p, normalized);
        case ComponentType::UnsignedShort: return toFloat<uint16_t>(p, normalized);
        case ComponentType::UnsignedInt: return toFloat<uint32_t>(p, normalized);
        case ComponentType::Float: return toFloat<float>(p, normalized);
    }
    return 0;
}

uint32_t componentUint(ComponentType type, const uint8_t* p) {
    switch (type) {
        // Signed values are sign-extended and then wrap, so a byte of -1 reads as 0xFFFFFFFF.
        case ComponentType::Byte: return static_cast<uint32_t>(load<int8_t>(p));
        case ComponentType::UnsignedByte: return load<uint8_t>(p);
        case ComponentType::Short: return static_cast<uint32_t>(load<int16_t>(p));
        case ComponentType::UnsignedShort: return load<uint16_t>(p);
        case ComponentType::UnsignedInt: return load<uint32_t>(p);
        case ComponentType::Float: {
            const float f = load<float>(p);
            // Written as a negated test so that NaN also gives 0; converting NaN or an
            // out-of-range float to an integer is undefined.
            if (!(f > 0)) return 0;
            // The float literal rounds to 4294967296, so every float below it fits in a uint32_t.
            // Larger values and infinity saturate, and fractions are cut off.
            return f >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(f);
        }
    }
    return 0;
}

// Byte offset of component k inside an element (matrix columns start on 4-byte boundaries).
uint32_t componentOffset(const Accessor& a, uint32_t k) {
    const uint32_t size = componentSize(a.componentType);
    const uint32_t rows = a.type == AccessorType::Mat2   ? 2
                          : a.type == AccessorType::Mat3 ? 3
                          : a.type == AccessorType::Mat4 ? 4
                                                         : 0;
    if (rows == 0) return k * size;
    // Rounds the column size up to a multiple of 4. A Mat3 of bytes has 3-byte columns spaced 4
    // apart, so component 4 (column 1, row 1) lies at 1 * 4 + 1 = 5 instead of 4.
    const uint32_t column = (rows * size + 3) & ~3u;
    return (k / rows) * column + (k % rows) * size;
}

// Returns the element number that sparse entry k replaces. The offset is widened to size_t before
// multiplying so that a large k cannot wrap in 32 bits.
uint32_t sparseIndexAt(const Accessor& a, uint32_t k) {
    const uint8_t* p = a.sparseIndices;
    switch (a.sparse.indicesType) {
        case ComponentType::UnsignedByte: return p[k];
        case ComponentType::UnsignedShort: return load<uint16_t>(p + size_t(k) * 2);
        default: return load<uint32_t>(p + size_t(k) * 4);
    }
}

// The element's bytes: a sparse value when one replaces it, its view's bytes, or null (zeros).
const uint8_t* elementBytes(const Accessor& a, uint64_t index) {
    if (a.isSparse) {
        const uint32_t n = a.sparse.count;
        // Finds the first entry not below index, which needs ascending indices. With {2, 5, 9} and
        // index 5, mid 1 sets hi to 1, mid 0 sets lo to 1, and the search ends on slot 1.
        if (a.sparseSorted) {
            uint32_t lo = 0, hi = n;
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo) / 2;
                if (sparseIndexAt(a, mid) < index) lo = mid + 1;
                else hi = mid;
            }
            // lo equals n when every entry is below index, so the bound must be tested before the
            // entry is loaded.
            if (lo < n && sparseIndexAt(a, lo) == index) {
                return a.sparseValues + size_t(lo) * a.elementSize;
            }
        } else {
            for (uint32_t k = n; k-- > 0;) {  // the last entry for an index wins
                if (sparseIndexAt(a, k) == index) return a.sparseValues + size_t(k) * a.elementSize;
            }
        }
    }
    return a.data ? a.data + index * a.stride : nullptr;
}

// Shared by the float and integer reads, which differ only in convert. On false nothing has been
// written; on success just the first n outputs are set and the rest of a larger span keeps its
// contents.
template <class Out, class F>
bool readElement(const Accessor& a, uint64_t index, std::span<Out> out, F convert) {
    const uint32_t n = componentCount(a.type);
    // This must come before elementBytes, which does not check index itself.
    if (index >= a.count || out.size() < n) return false;
    const uint8_t* p = elementBytes(a, index);
    for (uint32_t k = 0; k < n; ++k) {
        out[k] = p ? convert(p + componentOffset(a, k)) : Out{};
    }
    return true;
}

// Writes the sparse values over an unpacked array.
template <class Out, class F>
void applySparse(const Accessor& a, Out* out, F convert) {
    if (!a.isSparse) return;
    const uint32_t n = componentCount(a.type);
    // Entries are applied in ascending order, so a later duplicate overwrites an earlier one, in
    // agreement with the backward scan in elementBytes.
    for (uint32_t k = 0; k < a.sparse.count; ++k) {
        const uint8_t* p = a.sparseValues + size_t(k) * a.elementSize;
        // The index is used unchecked as a write position, so it must be below a.count.
        Out* dst = out + size_t(sparseIndexAt(a, k)) * n;
        for (uint32_t c = 0; c < n; ++c) dst[c] = convert(p + componentOffset(a, c));
    }
}

// Reads elements that are stride bytes apart and writes them packed. N is a compile-time count so
// the inner loop has a fixed length; components must be adjacent, which rules out padded matrix
// columns.
template <class T, uint32_t N>
void convertRun(const uint8_t* src, uint32_t stride, uint32_t count, bool normalized, float* out) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = src + size_t(i) * stride;
        for (uint32_t c = 0; c < N; ++c) out[c] = toFloat<T>(p + c * sizeof(T), normalized);
        out += N;
    }
}

// Tightly packed components convert as one flat run, which the compiler vectorises.
template <class T>
void convertFlat(const uint8_t* __restrict src, size_t count, bool normalized,
                 float* __restrict out) {
    if (normalized) {
        for (size_t i = 0; i < count; ++i) out[i] = toFloat<T>(src + i * sizeof(T), true);
    } else {
        for (size_t i = 0; i < count; ++i) out[i] = toFloat<T>(src + i * sizeof(T), false);
    }
}

template <class T>
bool convertTyped(const Accessor& a, float* out) {
    const uint32_t n = componentCount(a.type);
    // A Mat3 of bytes, for example, occupies 12 bytes but has only 9 one-byte components.
    const bool padded = a.elementSize != n * sizeof(T);  // matrix columns with padding
    // With neither padding nor gaps between elements, count * n components form one contiguous
    // array.
    if (!padded && a.stride == a.elementSize) {
        convertFlat<T>(a.data, size_t(a.count) * n, a.normalized, out);
        return true;
    }
    switch (n) {
        case 1: convertRun<T, 1>(a.data, a.stride, a.count, a.normalized, out); return true;
        case 2: convertRun<T, 2>(a.data, a.stride, a.count, a.normalized, out); return true;
        case 3: convertRun<T, 3>(a.data, a.stride, a.count, a.normalized, out); return true;
        case 4:
            // A Mat2 of bytes keeps its second column at offset 4, but convertRun would read
            // offsets 2 and 3, which are padding.
            if (a.type == AccessorType::Mat2 && sizeof(T) == 1) return false;
            convertRun<T, 4>(a.data, a.stride, a.count, a.normalized, out);
            return true;
        // Mat4 columns are 4, 8 or 16 bytes long, so they never carry padding.
        case 16: convertRun<T, 16>(a.data, a.stride, a.count, a.normalized, out); return true;
        default: return false;  // MAT3 may carry column padding: the generic path handles it
    }
}

// Converts the base data only: a.data must not be null, and the caller still has to apply sparse
// values. False is returned before anything is written, so the caller can start over with unpack.
bool convertFast(const Accessor& a, float* out) {
    switch (a.componentType) {
        case ComponentType::Byte: return convertTyped<int8_t>(a, out);
        case ComponentType::UnsignedByte: return convertTyped<uint8_t>(a, out);
        case ComponentType::Short: return convertTyped<int16_t>(a, out);
        case ComponentType::UnsignedShort: return convertTyped<uint16_t>(a, out);
        case ComponentType::UnsignedInt: return convertTyped<uint32_t>(a, out);
        case ComponentType::Float: return convertTyped<float>(a, out);
    }
    return false;
}

template <class Out, class F>
bool unpack(const Accessor& a, std::span<Out> out, F convert) {
    const uint32_t n = componentCount(a.type);
    // Dividing avoids overflow in count * n. Four Vec3 elements need 12 floats, and a span of 11
    // gives 11 / 3 = 3, which is refused.
    if (out.size() / n < a.count) return false;
    Out* dst = out.data();
    // Without base data the elements start as zeros, and sparse entries may then replace some of
    // them.
    if (!a.data) {
        std::fill(dst, dst + size_t(a.count) * n, Out{});
    } else {
        for (uint32_t i = 0; i < a.count; ++i) {
            const uint8_t* p = a.data + size_t(i) * a.stride;
            for (uint32_t c = 0; c < n; ++c) *dst++ = convert(p + componentOffset(a, c));
        }
    }
    // Must follow the base pass, which would otherwise overwrite the replacements.
    applySparse(a, out.data(), convert);
    return true;
}

// Gate for both index readers: signed, float and non-scalar accessors are refused there instead of
// being converted by componentUint.
bool isUnsignedScalar(const Accessor& a) {
    return a.type == AccessorType::Scalar &&
           (a.componentType == ComponentType::UnsignedByte ||
            a.componentType == ComponentType::UnsignedShort ||
            a.componentType == ComponentType::UnsignedInt);
}

}  // namespace

bool readFloats(const Accessor& a, uint64_t index, std::span<float> out) {
    return readElement(a, index, out, [&](const uint8_t* p) {
        return componentFloat(a.componentType, p, a.normalized);
    });
}

bool readUints(const Accessor& a, uint64_t index, std::span<uint32_t> out) {
    return readElement(a, index, out,
                       [&](const uint8_t* p) { return componentUint(a.componentType, p); });
}

bool readIndex(const Accessor& a, uint64_t index, uint32_t& out) {
    if (!isUnsignedScalar(a)) return false;
    // Views the single output as a one-element span, which is enough because the accessor is known
    // to be scalar. out keeps its value on failure.
    return readUints(a, index, std::span<uint32_t>(&out, 1));
}

bool unpackFloats(const Accessor& a, std::span<float> out) {
    const uint32_t n = componentCount(a.type);
    // Checked here as well as in unpack, because convertFast writes without knowing the size of
    // out.
    if (out.size() / n < a.count) return false;
    auto convert = [&](const uint8_t* p) {
        return componentFloat(a.componentType, p, a.normalized);
    };
    if (a.data && convertFast(a, out.data())) {
        applySparse(a, out.data(), convert);
        return true;
    }
    return unpack(a, out, convert);
}

bool unpackUints(const Accessor& a, std::span<uint32_t> out) {
    return unpack(a, out, [&](const uint8_t* p) { return componentUint(a.componentType, p); });
}

bool unpackIndices(const Accessor& a, std::span<uint32_t> out) {
    return isUnsignedScalar(a) && unpackUints(a, out);
}

std::vector<float> floats(const Accessor& a) {
    // Sized to exactly count * n, so the capacity check in unpackFloats passes. An accessor with
    // no elements also gives an empty vector, so empty alone does not mean failure.
    std::vector<float> out(size_t(a.count) * componentCount(a.type));
    if (!unpackFloats(a, out)) out.clear();
    return out;
}

}  // namespace gltf
