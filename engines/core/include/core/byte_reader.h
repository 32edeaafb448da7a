#pragma once
// ByteReader: a bounds-checked cursor over bytes from outside (files, network, scripts).
//
// Every read checks the bytes that remain first; a failed read leaves its output untouched and
// makes the reader fail for good (ok() stays false, every later read fails), so a parser can do
// a run of reads and test once. Numbers are little-endian. Counts times sizes are multiplied in
// 64 bits with an overflow check before they are compared with what remains.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace core {

/// a × b, or false when the product does not fit in 64 bits.
inline bool checkedMul(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
/// a + b, or false when the sum does not fit in 64 bits.
inline bool checkedAdd(uint64_t a, uint64_t b, uint64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::byte> bytes) : mData(bytes) {}
    ByteReader(const void* data, size_t size)
        : mData(static_cast<const std::byte*>(data), data ? size : 0) {}

    bool ok() const { return mOk; }
    size_t size() const { return mData.size(); }
    size_t offset() const { return mPos; }
    size_t remaining() const { return mData.size() - mPos; }
    const std::byte* cursor() const { return mData.data() + mPos; }
    std::span<const std::byte> bytes() const { return mData; }

    /// Marks the reader failed (a parser found a value it refuses).
    void fail() { mOk = false; }

    /// True when count elements of size bytes each remain (product checked in 64 bits).
    bool has(uint64_t count, uint64_t size) const {
        uint64_t total;
        return mOk && checkedMul(count, size, total) && total <= remaining();
    }

    /// Reads a trivially copyable value (little-endian on this platform).
    template <class T>
    bool read(T& out) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!mOk || sizeof(T) > remaining()) return failed();
        std::memcpy(&out, cursor(), sizeof(T));
        mPos += sizeof(T);
        return true;
    }

    bool u8(uint8_t& v) { return read(v); }
    bool u16(uint16_t& v) { return read(v); }
    bool u32(uint32_t& v) { return read(v); }
    bool u64(uint64_t& v) { return read(v); }
    bool i32(int32_t& v) { return read(v); }
    bool f32(float& v) { return read(v); }

    /// Copies count elements of T into out (which must hold count); the total is checked first.
    template <class T>
    bool readArray(T* out, uint64_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        uint64_t total;
        if (!mOk || !checkedMul(count, sizeof(T), total) || total > remaining()) return failed();
        if (total) std::memcpy(out, cursor(), static_cast<size_t>(total));
        mPos += static_cast<size_t>(total);
        return true;
    }

    /// Takes a view of count × size bytes and moves past them; empty and failed when short.
    std::span<const std::byte> take(uint64_t count, uint64_t size = 1) {
        uint64_t total;
        if (!mOk || !checkedMul(count, size, total) || total > remaining()) {
            failed();
            return {};
        }
        std::span<const std::byte> out = mData.subspan(mPos, static_cast<size_t>(total));
        mPos += static_cast<size_t>(total);
        return out;
    }

    /// Reads length bytes as text.
    bool string(std::string_view& out, uint64_t length) {
        std::span<const std::byte> s = take(length);
        if (!mOk) return false;
        out = std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
        return true;
    }

    bool skip(uint64_t count) {
        if (!mOk || count > remaining()) return failed();
        mPos += static_cast<size_t>(count);
        return true;
    }

    /// Moves to an absolute offset inside the bytes.
    bool seek(uint64_t offset) {
        if (!mOk || offset > mData.size()) return failed();
        mPos = static_cast<size_t>(offset);
        return true;
    }

    /// Moves to the next multiple of alignment (a power of two) when those bytes exist.
    bool align(size_t alignment) {
        const size_t pad = (alignment - (mPos & (alignment - 1))) & (alignment - 1);
        return skip(pad);
    }

    /// A reader over bytes [offset, offset + length) of this one; failed when outside.
    ByteReader sub(uint64_t offset, uint64_t length) const {
        uint64_t end;
        if (!mOk || !checkedAdd(offset, length, end) || end > mData.size()) {
            ByteReader r;
            r.mOk = false;
            return r;
        }
        return ByteReader(mData.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)));
    }

private:
    bool failed() {
        mOk = false;
        return false;
    }

    std::span<const std::byte> mData;
    size_t mPos = 0;
    bool mOk = true;
};

}  // namespace core
