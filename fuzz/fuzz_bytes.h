#pragma once
// Fuzz bytes read as a sequence of little-endian fields; reads past the end give zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>

struct FuzzBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    size_t left() const { return size - at; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t i32() {
        int32_t v = 0;
        take(&v, sizeof v);
        return v;
    }
    float f32() {
        float v = 0;
        take(&v, sizeof v);
        return v;
    }

private:
    void take(void* out, size_t n) {
        if (left() < n) {
            at = size;
            return;
        }
        std::memcpy(out, data + at, n);
        at += n;
    }
};
