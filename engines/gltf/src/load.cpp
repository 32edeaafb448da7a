// The container (GLB chunks or JSON text), buffers, and the validation of every range an
// accessor read relies on.
#include <core/byte_reader.h>
#include <core/guarded.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "internal.h"

namespace gltf {
namespace {

// isGlb compares this with four bytes copied as they lie in memory, so the constant is written for
// a little-endian host.
constexpr uint32_t kGlbMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;
constexpr uint32_t kChunkBin = 0x004E4942;

// Bytes of view-less accessors and of all accessor reads together are bounded, so a small
// hostile file cannot make its readers allocate or loop without end.
constexpr uint64_t kMaxZeroAccessorBytes = 256ull << 20;
// Fixed part of the read budget that validateAccessors checks last: element bytes may reach 16
// times the data plus this. With 1 MiB of views and no view-less accessors the limit is 16 + 64 =
// 80 MiB.
constexpr uint64_t kAccessorBytesSlack = 64ull << 20;

// Returns false on every path, so a bool check can set the message and leave with a single `return
// fail(...)`. The text is cut at 319 characters, which bounds messages that quote names from the
// file. The format attribute makes the compiler check the arguments against the format.
[[gnu::format(printf, 2, 3)]] bool fail(std::string& error, const char* format, ...) {
    char text[320];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    error = text;
    return false;
}

using ull = unsigned long long;

// Splits a GLB into its JSON text and binary chunk.
bool readGlb(std::span<const uint8_t> bytes, std::string_view& json,
             std::span<const uint8_t>& bin, std::string& error) {
    // The magic is read only to move past it: loadInto calls this function after isGlb has already
    // matched it.
    core::ByteReader in(bytes.data(), bytes.size());
    uint32_t magic = 0, version = 0, length = 0;
    if (!in.u32(magic) || !in.u32(version) || !in.u32(length)) {
        return fail(error, "GLB: truncated header (%zu bytes)", bytes.size());
    }
    if (version != 2) return fail(error, "GLB: version %u is not 2", version);
    // A length smaller than the input is accepted. The reader is then rebuilt over just that many
    // bytes, so whatever follows the declared end is ignored.
    if (length > bytes.size()) {
        return fail(error, "GLB: header length %u is past the end of the %zu bytes", length,
                    bytes.size());
    }
    in = core::ByteReader(bytes.data(), length);
    in.skip(12);
    uint32_t chunkLength = 0, chunkType = 0;
    if (!in.u32(chunkLength) || !in.u32(chunkType)) {
        return fail(error, "GLB: truncated JSON chunk header");
    }
    if (chunkType != kChunkJson) return fail(error, "GLB: the first chunk is not JSON");
    std::string_view text;
    // The 20 bytes taken off in the message are the 12-byte file header plus this chunk's 8-byte
    // header: a length of 100 leaves 80 for the JSON.
    if (!in.string(text, chunkLength)) {
        return fail(error, "GLB: JSON chunk length %u is past the end (%u bytes remain)",
                    chunkLength, length - 20);
    }
    // Some writers pad the JSON chunk with NULs instead of spaces.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.remove_suffix(1);
    json = text;
    // Unknown chunks are skipped; the first BIN chunk is the binary buffer.
    while (in.remaining() >= 8) {
        // The loop asks for the 8 bytes of a chunk header, so a tail of 1 to 7 bytes ends it
        // quietly instead of failing the file.
        if (!in.u32(chunkLength) || !in.u32(chunkType)) break;
        // The payload is taken before its type is looked at, so a chunk of unknown type must still
        // fit inside the container.
        std::span<const std::byte> data = in.take(chunkLength);
        if (!in.ok()) {
            return fail(error, "GLB: chunk length %u is past the end (%zu bytes remain)",
                        chunkLength, in.remaining());
        }
        // bin is a view into the caller's bytes, not a copy, and stays empty when the file has no
        // BIN chunk. resolveBuffers decides whether that matters.
        if (chunkType == kChunkBin && bin.empty()) {
            bin = {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
        }
    }
    return true;
}

// Points each buffer's data at the binary chunk or at its decoded data URI. On success, every
// buffer that is not a meshopt fallback has at least byteLength bytes behind it; validateViews
// relies on this when it slices views after checking only byteLength.
bool resolveBuffers(Document& doc, std::span<const uint8_t> bin, bool isGlb, std::string& error) {
    for (size_t i = 0; i < doc.buffers.size(); ++i) {
        Buffer& b = doc.buffers[i];
        // A meshopt fallback buffer is never read: every view on it is decoded from another
        // buffer (checked with the views), so its uri, often a file beside the asset, is unused.
        bool fallback = false;
        for (const Extension& e : b.extensions) {
            if (e.name == "EXT_meshopt_compression") fallback = true;
        }
        if (fallback) continue;
        if (b.uri.empty()) {
            // Only the first buffer of a GLB may take its bytes from the binary chunk. A later
            // buffer without a uri, or one in a plain JSON file, is refused below.
            if (i == 0 && isGlb && !bin.empty()) {
                // The chunk may be longer than the buffer, since GLB pads chunks to 4 bytes: a
                // byteLength of 101 with a chunk of 104 passes.
                if (bin.size() < b.byteLength) {
                    return fail(error,
                                "buffers[0].byteLength: %llu is more than the %zu bytes of the "
                                "binary chunk",
                                (ull)b.byteLength, bin.size());
                }
                b.data = bin;
                continue;
            }
            return fail(error, "buffers[%zu]: no uri and no binary chunk to take data from", i);
        }
        const std::string_view uri = b.uri;
        if (uri.substr(0, 5) != "data:") {
            return fail(error,
                        "buffers[%zu].uri: refers to an external file (only embedded data is "
                        "read)",
                        i);
        }
        std::vector<uint8_t> data;
        if (!decodeDataUri(uri, data)) {
            return fail(error, "buffers[%zu].uri: bad base64 or a data URI that is not base64", i);
        }
        if (data.size() < b.byteLength) {
            return fail(error, "buffers[%zu].byteLength: %llu is more than the %zu bytes of its uri",
                        i, (ull)b.byteLength, data.size());
        }
        // The span must be taken after the move, from the vector the document now owns. It
        // survives later additions to decoded, because moving a vector hands over its heap block
        // without relocating the bytes.
        doc.decoded.push_back(std::move(data));
        b.data = doc.decoded.back();
    }
    return true;
}

// Checks each view's range, gives uncompressed views their bytes, then has decodeMeshoptViews fill
// in the compressed ones. Needs the buffers resolved first and view.buffer already a valid index.
bool validateViews(Document& doc, std::string& error) {
    for (size_t i = 0; i < doc.bufferViews.size(); ++i) {
        BufferView& v = doc.bufferViews[i];
        const Buffer& b = doc.buffers[v.buffer];
        uint64_t end;
        if (v.byteLength == 0) return fail(error, "bufferViews[%zu].byteLength: 0", i);
        // Compressed views go through this check too. Their buffer may be a fallback with no data,
        // so the range is held against the declared byteLength and not the size of data.
        // checkedAdd catches an offset plus length that would wrap around to a small end.
        if (!core::checkedAdd(v.byteOffset, v.byteLength, end) || end > b.byteLength) {
            return fail(error,
                        "bufferViews[%zu]: bytes %llu..%llu are past the end of buffers[%u] "
                        "(%llu bytes)",
                        i, (ull)v.byteOffset, (ull)v.byteOffset + (ull)v.byteLength, v.buffer,
                        (ull)b.byteLength);
        }
        // Fallback buffers were left without data by resolveBuffers, so an uncompressed view on
        // one is caught here.
        if (!v.isCompressed) {
            if (b.data.empty()) {
                return fail(error, "bufferViews[%zu]: buffers[%u] has no data of its own", i,
                            v.buffer);
            }
            v.data = b.data.subspan(v.byteOffset, v.byteLength);
        }
    }
    // Runs last because it reads only from buffers. Once it succeeds, every view has data of
    // exactly byteLength bytes, compressed or not, and validateAccessors can treat them alike.
    return decodeMeshoptViews(doc, error);
}

// Proves that each element an accessor can address lies inside its view, fills in the derived
// elementSize, stride and pointers, and bounds the total work the accessors ask for. Must follow
// validateViews, because the pointers are taken from the views' data.
bool validateAccessors(Document& doc, std::string& error) {
    uint64_t zeroBytes = 0, readBytes = 0, dataBytes = 0;
    for (const BufferView& v : doc.bufferViews) dataBytes += v.byteLength;
    for (size_t i = 0; i < doc.accessors.size(); ++i) {
        Accessor& a = doc.accessors[i];
        a.elementSize = elementSize(a.type, a.componentType);
        uint64_t total;
        if (!core::checkedMul(a.count, a.elementSize, total)) total = ~0ull;
        // Without a view there are no file bytes to limit the count: a few characters of JSON
        // could ask for billions of elements. These accessors share one budget across the
        // document.
        if (a.bufferView == kNone) {
            zeroBytes += total;
            if (zeroBytes > kMaxZeroAccessorBytes) {
                return fail(error,
                            "accessors[%zu].count: accessors without a buffer view exceed %llu "
                            "bytes",
                            i, (ull)kMaxZeroAccessorBytes);
            }
        } else {
            const BufferView& v = doc.bufferViews[a.bufferView];
            if (a.byteOffset > v.byteLength) {
                return fail(error, "accessors[%zu].byteOffset: %llu is past the end of "
                            "bufferViews[%u] (%llu bytes)",
                            i, (ull)a.byteOffset, a.bufferView, (ull)v.byteLength);
            }
            // A view stride of 0 means tightly packed elements, so the element size becomes the
            // stride. Readers can then step by a.stride without a special case.
            a.stride = v.byteStride ? v.byteStride : a.elementSize;
            if (a.stride < a.elementSize) {
                return fail(error,
                            "accessors[%zu]: elements of %u bytes do not fit the stride %u of "
                            "bufferViews[%u]",
                            i, a.elementSize, a.stride, a.bufferView);
            }
            // The last element needs only its own size, not a full stride. With count 3, stride
            // 16, element size 12 and offset 4, last is 32 and end becomes 36, then 48, so a
            // 48-byte view is enough although 4 + 3 × 16 is 52. A count of 0 is skipped because
            // count - 1 would wrap.
            if (a.count > 0) {
                uint64_t last, end;
                if (!core::checkedMul(uint64_t(a.count) - 1, a.stride, last) ||
                    !core::checkedAdd(last, a.byteOffset, end) ||
                    !core::checkedAdd(end, a.elementSize, end) || end > v.byteLength) {
                    return fail(error,
                                "accessors[%zu].count: %u elements are past the end of "
                                "bufferViews[%u] (%llu bytes)",
                                i, a.count, a.bufferView, (ull)v.byteLength);
                }
            }
            // With a count of 0 and an offset equal to the view length this points one past the
            // end, so it must not be read before looking at count.
            a.data = v.data.data() + a.byteOffset;
        }
        // Counts what reading every accessor once would produce. Many accessors can name the same
        // view, so this sum can grow far beyond the bytes in the file.
        readBytes += std::min<uint64_t>(total, 1ull << 40);
        if (!a.isSparse) continue;
        Sparse& s = a.sparse;
        // Sparse entries replace elements of the accessor, so there cannot be more of them than
        // elements, and a sparse block with none is refused.
        if (s.count == 0 || s.count > a.count) {
            return fail(error, "accessors[%zu].sparse.count: %u is not in 1..%u", i, s.count,
                        a.count);
        }
        const uint32_t indexSize = componentSize(s.indicesType);
        const BufferView& iv = doc.bufferViews[s.indicesView];
        const BufferView& vv = doc.bufferViews[s.valuesView];
        uint64_t bytes, end;
        // Sparse indices and values are packed without a stride, so plain count times size gives
        // their extent. For 10 two-byte indices at offset 6 the view needs 26 bytes.
        if (!core::checkedMul(s.count, indexSize, bytes) ||
            !core::checkedAdd(bytes, s.indicesOffset, end) || end > iv.byteLength) {
            return fail(error,
                        "accessors[%zu].sparse.indices: %u indices are past the end of "
                        "bufferViews[%u]",
                        i, s.count, s.indicesView);
        }
        if (!core::checkedMul(s.count, a.elementSize, bytes) ||
            !core::checkedAdd(bytes, s.valuesOffset, end) || end > vv.byteLength) {
            return fail(error,
                        "accessors[%zu].sparse.values: %u values are past the end of "
                        "bufferViews[%u]",
                        i, s.count, s.valuesView);
        }
        a.sparseIndices = iv.data.data() + s.indicesOffset;
        a.sparseValues = vv.data.data() + s.valuesOffset;
        uint32_t previous = 0;
        // Every index is read here once and held below a.count, so code that later patches
        // elements by these indices stays inside the accessor.
        for (uint32_t k = 0; k < s.count; ++k) {
            uint32_t index = 0;
            const uint8_t* p = a.sparseIndices + size_t(k) * indexSize;
            // Indices are copied out with memcpy because indicesOffset is not checked for
            // alignment here, and a direct wider load would need it.
            if (indexSize == 1) index = *p;
            else if (indexSize == 2) { uint16_t x; memcpy(&x, p, 2); index = x; }
            else memcpy(&index, p, 4);
            if (index >= a.count) {
                return fail(error,
                            "accessors[%zu].sparse.indices: index %u at %u is not below the "
                            "count %u",
                            i, index, k, a.count);
            }
            // Order is recorded, not enforced. Only strictly increasing indices keep the flag: 2,
            // 5, 9 does, while 2, 5, 5 and 5, 2 clear it.
            if (k > 0 && index <= previous) a.sparseSorted = false;
            previous = index;
        }
    }
    // The budget scales with the data, so large files may share views freely while a tiny file
    // with thousands of accessors over one view is refused.
    if (readBytes > 16 * (dataBytes + zeroBytes) + kAccessorBytesSlack) {
        return fail(error, "accessors: %llu bytes of elements for %llu bytes of data",
                    (ull)readBytes, (ull)dataBytes);
    }
    return true;
}

// Tests the shape and component type only; the index values themselves are not compared with the
// vertex count here.
bool isUnsignedScalar(const Accessor& a) {
    return a.type == AccessorType::Scalar &&
           (a.componentType == ComponentType::UnsignedByte ||
            a.componentType == ComponentType::UnsignedShort ||
            a.componentType == ComponentType::UnsignedInt);
}

// Checks that accessors suit the role a mesh or skin gives them. It uses accessor indices
// directly, so they must already be in range.
bool validateMeshes(const Document& doc, std::string& error) {
    for (size_t m = 0; m < doc.meshes.size(); ++m) {
        for (size_t p = 0; p < doc.meshes[m].primitives.size(); ++p) {
            const Primitive& prim = doc.meshes[m].primitives[p];
            if (prim.indices != kNone && !isUnsignedScalar(doc.accessors[prim.indices])) {
                return fail(error,
                            "meshes[%zu].primitives[%zu].indices: accessors[%u] is not an "
                            "unsigned integer scalar",
                            m, p, prim.indices);
            }
            const uint32_t position = findAttribute(prim, "POSITION");
            // POSITION sets the vertex count that the other attributes are measured against;
            // without it there is nothing to compare, and the primitive passes.
            if (position == kNone) continue;
            const uint32_t vertices = doc.accessors[position].count;
            // Only too few elements are refused. With 24 positions, a NORMAL accessor of 20 fails
            // and one of 30 passes, its surplus being harmless to a reader that stops at 24.
            auto checkShort = [&](const std::vector<Attribute>& attributes, const char* where) {
                for (const Attribute& at : attributes) {
                    if (doc.accessors[at.accessor].count < vertices) {
                        return fail(error,
                                    "meshes[%zu].primitives[%zu].%s.%s: %u elements, fewer "
                                    "than the %u positions",
                                    m, p, where, at.name.c_str(), doc.accessors[at.accessor].count,
                                    vertices);
                    }
                }
                return true;
            };
            if (!checkShort(prim.attributes, "attributes")) return false;
            // Morph targets are applied vertex by vertex, so they are held to the same count as
            // the base attributes.
            for (const auto& target : prim.targets) {
                if (!checkShort(target, "targets")) return false;
            }
        }
    }
    for (size_t s = 0; s < doc.skins.size(); ++s) {
        const uint32_t ibm = doc.skins[s].inverseBindMatrices;
        if (ibm != kNone && doc.accessors[ibm].type != AccessorType::Mat4) {
            return fail(error, "skins[%zu].inverseBindMatrices: accessors[%u] is not MAT4", s,
                        ibm);
        }
    }
    return true;
}

// Derives parents, refuses shared children and cycles, orders parents first and composes
// every world matrix.
bool resolveNodes(Document& doc, std::string& error) {
    const size_t n = doc.nodes.size();
    for (size_t i = 0; i < n; ++i) {
        for (uint32_t c : doc.nodes[i].children) {
            // The cycle check below would catch this too, but here the message can name the exact
            // mistake.
            if (c == i) return fail(error, "nodes[%zu].children: the node is its own child", i);
            Node& child = doc.nodes[c];
            // parent doubles as the mark that a node has been claimed. It also catches the same
            // child listed twice by one node, in which case both numbers in the message are equal.
            if (child.parent != kNone) {
                return fail(error, "nodes[%u]: a child of both nodes[%u] and nodes[%zu]", c,
                            child.parent, i);
            }
            child.parent = static_cast<uint32_t>(i);
        }
    }
    doc.topologicalOrder.clear();
    doc.topologicalOrder.reserve(n);
    // Roots seed the list. The next loop walks the list while appending to it, which gives a
    // breadth-first order without recursion, so a very deep hierarchy cannot exhaust the stack.
    for (size_t i = 0; i < n; ++i) {
        if (doc.nodes[i].parent == kNone) doc.topologicalOrder.push_back(uint32_t(i));
    }
    // The size is read again on each pass because the body appends. This ends even with cycles in
    // the file: a node has at most one parent, so it is appended at most once.
    for (size_t k = 0; k < doc.topologicalOrder.size(); ++k) {
        for (uint32_t c : doc.nodes[doc.topologicalOrder[k]].children) {
            doc.topologicalOrder.push_back(c);
        }
    }
    // Nodes on a cycle all have parents, so no root leads to them and they are missing from the
    // list. With three nodes where 1 and 2 are each other's child, only node 0 is reached and the
    // error names nodes[1].
    if (doc.topologicalOrder.size() != n) {
        std::vector<bool> reached(n);
        for (uint32_t i : doc.topologicalOrder) reached[i] = true;
        size_t first = 0;
        while (first < n && reached[first]) ++first;
        return fail(error, "nodes[%zu]: part of a cycle of children", first);
    }
    doc.worldMatrices.resize(n);
    // Parents come first in this order, so the parent's world matrix is finished when a child
    // reads it. Going by node index would break that whenever a child has the lower index.
    for (uint32_t i : doc.topologicalOrder) {
        const Node& node = doc.nodes[i];
        const Mat4 local = localMatrix(node);
        doc.worldMatrices[i] =
            node.parent == kNone ? local : multiply(doc.worldMatrices[node.parent], local);
    }
    return true;
}

// The extensions this reader and the layers above it understand. A file that requires any other
// cannot be read correctly without it (Draco geometry would read as zeros): refuse it rather than
// hand out wrong meshes.
constexpr std::string_view kUnderstood[] = {
    "EXT_meshopt_compression",          "KHR_lights_punctual",      "KHR_materials_clearcoat",
    "KHR_materials_emissive_strength",  "KHR_materials_ior",        "KHR_materials_pbrSpecularGlossiness",
    "KHR_materials_sheen",              "KHR_materials_specular",   "KHR_materials_transmission",
    "KHR_materials_unlit",              "KHR_materials_volume",     "KHR_mesh_quantization",
    "KHR_texture_transform",
};

// Looks only at extensionsRequired. An unknown extension that the file merely uses does not stop
// the load.
bool checkRequired(const Document& doc, std::string& error) {
    for (const std::string& name : doc.extensionsRequired) {
        if (std::find(std::begin(kUnderstood), std::end(kUnderstood), name) == std::end(kUnderstood)) {
            return fail(error, "extensionsRequired: %s is not supported", name.c_str());
        }
    }
    return true;
}

bool loadInto(Document& doc, std::string& error) {
    const std::span<const uint8_t> bytes(doc.bytes);
    std::string_view json;
    std::span<const uint8_t> bin;
    const bool glb = isGlb(bytes.data(), bytes.size());
    if (glb) {
        if (!readGlb(bytes, json, bin, error)) return false;
    } else {
        json = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    doc.json = json;
    // The order matters: parsing fills the arrays, unsupported files are turned away before any
    // data is decoded, buffers back the views, and views back the accessors.
    return parseJson(doc, json, error) && checkRequired(doc, error) &&
           resolveBuffers(doc, bin, glb, error) &&
           validateViews(doc, error) && validateAccessors(doc, error) &&
           validateMeshes(doc, error) && resolveNodes(doc, error);
}

// Takes the vector's contents only when it is not empty. Failures come back in result.error with a
// null document, never as a half-built one.
LoadResult loadOwned(std::vector<uint8_t>& bytes) {
    LoadResult result;
    if (bytes.empty()) {
        result.error = "no bytes";
        return result;
    }
    const bool ok = core::guardedWith(
        [&](const char*, const char* what) { result.error = std::string("load: ") + what; },
        "load", false, [&] {
            auto doc = std::make_shared<Document>();
            // The bytes move into the document before parsing, so the views made by loadInto refer
            // to storage that lives as long as the document.
            doc->bytes = std::move(bytes);
            if (!loadInto(*doc, result.error)) return false;
            result.document = std::move(doc);
            return true;
        });
    if (!ok) result.document.reset();
    // Guarantees that a failed load has some text even if no stage set one.
    if (!ok && result.error.empty()) result.error = "refused";
    return result;
}

}  // namespace

// Needs four readable bytes and copies them, so the pointer may have any alignment. A match says
// nothing about the rest of the container, which readGlb checks.
bool isGlb(const void* bytes, size_t size) {
    uint32_t magic = 0;
    if (!bytes || size < 4) return false;
    memcpy(&magic, bytes, 4);
    return magic == kGlbMagic;
}

// Returns the accessor index of the first attribute with exactly this name, or kNone. Morph
// targets are not searched.
uint32_t findAttribute(const Primitive& primitive, std::string_view name) {
    for (const Attribute& a : primitive.attributes) {
        if (a.name == name) return a.accessor;
    }
    return kNone;
}

LoadResult load(const void* bytes, size_t size) {
    std::vector<uint8_t> none;
    // Goes through loadOwned with an empty vector so that both overloads report missing input with
    // the same message.
    if (!bytes || size == 0) return loadOwned(none);
    return core::guardedWith(
        [](const char*, const char*) {}, "load",
        LoadResult{nullptr, "load: out of memory"}, [&] {
            // The caller keeps its memory and may free it after the call. This copy happens before
            // loadOwned sets up its own guard, hence the second guard around it.
            std::vector<uint8_t> copy(static_cast<const uint8_t*>(bytes),
                                      static_cast<const uint8_t*>(bytes) + size);
            return loadOwned(copy);
        });
}

LoadResult load(std::vector<uint8_t>&& bytes) { return loadOwned(bytes); }

}  // namespace gltf
