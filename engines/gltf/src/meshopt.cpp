// EXT_meshopt_compression: every precondition the decoders assert is checked here first
// (Debian's meshoptimizer keeps its asserts), then each view is decoded into memory the
// document owns.
#include <cstdio>
#include <memory>

#include "internal.h"
#include "libraries.h"

namespace gltf {
namespace {

using ull = unsigned long long;

// Puts the view's path in front of the text, so each format starts with its own separator:
// ".count: ..." for a field, ": ..." for the extension as a whole.
[[gnu::format(printf, 3, 4)]] bool fail(std::string& error, size_t view, const char* format,
                                        ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error = "bufferViews[" + std::to_string(view) + "].extensions.EXT_meshopt_compression" + text;
    return false;
}

// Checks one compressed view before anything is allocated or decoded. decodedTotal carries over
// from view to view, so the size limit applies to the whole document.
bool checkStream(const Document& doc, size_t i, uint64_t& decodedTotal, std::string& error) {
    const BufferView& v = doc.bufferViews[i];
    const Meshopt& m = v.meshopt;
    const Buffer& source = doc.buffers[m.buffer];
    uint64_t end, total;
    // The source is the extension's own buffer, not the view's. A fallback buffer has no data and
    // so cannot serve as a source.
    if (source.data.empty()) return fail(error, i, ".buffer: buffers[%u] has no data", m.buffer);
    if (!core::checkedAdd(m.byteOffset, m.byteLength, end) || end > source.data.size()) {
        return fail(error, i, ".byteOffset: bytes %llu..%llu are past the end of buffers[%u] (%zu)",
                    (ull)m.byteOffset, (ull)m.byteOffset + (ull)m.byteLength, m.buffer,
                    source.data.size());
    }
    // The decoders write count × stride bytes, while the output slot is sized from the view's
    // byteLength, so the two must be equal: 100 elements of stride 12 need a view of exactly 1200
    // bytes.
    if (!core::checkedMul(m.count, m.byteStride, total) || total != v.byteLength) {
        return fail(error, i, ".count: %u × stride %u is not the view length %llu", m.count,
                    m.byteStride, (ull)v.byteLength);
    }
    if (v.byteStride && v.byteStride != m.byteStride) {
        return fail(error, i, ".byteStride: %u is not the view's stride %u", m.byteStride,
                    v.byteStride);
    }
    decodedTotal += total;
    if (decodedTotal > kMaxDecodedBytes) {
        return fail(error, i, ".count: decoded views exceed %llu bytes", (ull)kMaxDecodedBytes);
    }
    using Mode = Meshopt::Mode;
    using Filter = Meshopt::Filter;
    switch (m.mode) {
        case Mode::Attributes:
            // 0 needs its own test because it passes the multiple-of-4 one.
            if (m.byteStride == 0 || m.byteStride % 4 || m.byteStride > 256) {
                return fail(error, i, ".byteStride: %u is not a multiple of 4 in 4..256",
                            m.byteStride);
            }
            break;
        case Mode::Triangles:
            if (m.count % 3) {
                return fail(error, i, ".count: %u triangle indices are not a multiple of 3",
                            m.count);
            }
            // Triangle lists also need the 2- or 4-byte index size checked below.
            [[fallthrough]];
        case Mode::Indices:
            if (m.byteStride != 2 && m.byteStride != 4) {
                return fail(error, i, ".byteStride: %u is not 2 or 4 for indices", m.byteStride);
            }
            break;
    }
    if (m.filter != Filter::None && m.mode != Mode::Attributes) {
        return fail(error, i, ".filter: only attributes take a filter");
    }
    // Octahedral data is four components of 1 or 2 bytes, hence 4 or 8; quaternions are four
    // 2-byte components, hence 8.
    if ((m.filter == Filter::Octahedral && m.byteStride != 4 && m.byteStride != 8) ||
        (m.filter == Filter::Quaternion && m.byteStride != 8) ||
        (m.filter == Filter::Exponential && m.byteStride % 4)) {
        return fail(error, i, ".filter: stride %u does not suit the filter", m.byteStride);
    }
    return true;
}

}  // namespace

// Works in three passes: check every stream, lay out one block, then decode into it. A bad
// description anywhere is therefore refused before memory is spent. Needs buffers resolved and
// view lengths checked.
bool decodeMeshoptViews(Document& doc, std::string& error) {
    uint64_t decodedTotal = 0;
    for (size_t i = 0; i < doc.bufferViews.size(); ++i) {
        if (doc.bufferViews[i].isCompressed && !checkStream(doc, i, decodedTotal, error)) {
            return false;
        }
    }
    // One block for every view, without zero-filling: the decoders write every byte.
    std::vector<size_t> offsets(doc.bufferViews.size());
    size_t total = 0;
    for (size_t i = 0; i < doc.bufferViews.size(); ++i) {
        if (!doc.bufferViews[i].isCompressed) continue;
        offsets[i] = total;
        // Each slot is rounded up to 16 bytes so that every view starts at a multiple of 16 within
        // the block: a 20-byte view takes 32.
        total += (size_t(doc.bufferViews[i].byteLength) + 15) & ~size_t(15);
    }
    // Without compressed views nothing is allocated and meshoptimizer is never opened.
    if (total == 0) return true;
    doc.meshoptViews = std::make_unique_for_overwrite<uint8_t[]>(total);
    for (size_t i = 0; i < doc.bufferViews.size(); ++i) {
        BufferView& v = doc.bufferViews[i];
        if (!v.isCompressed) continue;
        const Meshopt& m = v.meshopt;
        const uint8_t* src = doc.buffers[m.buffer].data.data() + m.byteOffset;
        uint8_t* out = doc.meshoptViews.get() + offsets[i];
        int rc = 0;
        switch (m.mode) {
            case Meshopt::Mode::Attributes:
                rc = lib::decodeVertexBuffer(out, m.count, m.byteStride, src, m.byteLength);
                break;
            case Meshopt::Mode::Triangles:
                rc = lib::decodeIndexBuffer(out, m.count, m.byteStride, src, m.byteLength);
                break;
            case Meshopt::Mode::Indices:
                rc = lib::decodeIndexSequence(out, m.count, m.byteStride, src, m.byteLength);
                break;
        }
        // This must come before the filters. They report no errors and do nothing without the
        // library, whereas a decoder then returns -100 and the load stops here.
        if (rc != 0) return fail(error, i, ": the stream does not decode (error %d)", rc);
        // Filters rewrite the decoded elements in place at the same count and stride, so the slot
        // size still holds.
        switch (m.filter) {
            case Meshopt::Filter::None: break;
            case Meshopt::Filter::Octahedral: lib::decodeFilterOct(out, m.count, m.byteStride); break;
            case Meshopt::Filter::Quaternion: lib::decodeFilterQuat(out, m.count, m.byteStride); break;
            case Meshopt::Filter::Exponential: lib::decodeFilterExp(out, m.count, m.byteStride); break;
        }
        // Covers the view's real length without the rounding. The span points into meshoptViews,
        // so that block must live as long as the views are used.
        v.data = {out, size_t(v.byteLength)};
    }
    return true;
}

}  // namespace gltf
