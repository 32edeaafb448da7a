/*
 * Builds glTF assets in memory from raw JSON fragments and one binary blob. Adding a view appends
 * bytes to the blob and records a JSON object; each add returns an array index that later
 * fragments use as a reference, so views come before the accessors over them. The JSON is joined
 * only when the asset is written, either with the blob as a GLB chunk or embedded as base64.
 * Compressed views go through the meshoptimizer encoders and share one declared fallback buffer.
 * Fragments are not checked, which lets callers write malformed assets on purpose.
 */
#include "builder.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace gltftest {

uint32_t Builder::addView(const void* data, size_t size, uint32_t stride) {
    while (blob.size() % 4) blob.push_back('\0');
    // Taken after the padding: a blob of 5 bytes grows to 8 first, and the view starts at 8.
    const size_t offset = blob.size();
    blob.append(static_cast<const char*>(data), size);
    std::string v = "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                    ",\"byteLength\":" + std::to_string(size);
    // A stride of 0 leaves byteStride out, which in glTF means tightly packed elements.
    if (stride) v += ",\"byteStride\":" + std::to_string(stride);
    return add("bufferViews", v + "}");
}

// The text is stored as given. Indices count per array name, so the first mesh and the first node
// are both 0.
uint32_t Builder::add(const std::string& array, const std::string& json) {
    auto& v = mArrays[array];
    v.push_back(json);
    return static_cast<uint32_t>(v.size() - 1);
}

uint32_t Builder::addAccessor(uint32_t view, uint32_t componentType, uint32_t count,
                              const char* type, bool normalized, uint32_t byteOffset,
                              const std::string& more) {
    std::string a = "{\"bufferView\":" + std::to_string(view) +
                    ",\"byteOffset\":" + std::to_string(byteOffset) +
                    ",\"componentType\":" + std::to_string(componentType) +
                    ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"";
    if (normalized) a += ",\"normalized\":true";
    // more is spliced in before the closing brace, so it must be empty or start with a comma.
    return add("accessors", a + more + "}");
}

std::string Builder::json(bool dataUri) const {
    std::string out = "{\"asset\":{\"version\":\"2.0\"}";
    // An empty blob drops the whole buffers array, including anything in moreBuffers.
    if (!blob.empty()) {
        out += ",\"buffers\":[{\"byteLength\":" + std::to_string(blob.size());
        // Without a URI, buffer 0 refers to the binary chunk of the GLB.
        if (dataUri) out += ",\"uri\":\"data:application/octet-stream;base64," + base64(blob) + "\"";
        out += "}";
        for (const std::string& more : moreBuffers) out += "," + more;
        out += "]";
    }
    // The map iterates in name order, so the output does not depend on which array was filled
    // first; the items keep their insertion order because their indices are references.
    for (const auto& [name, items] : mArrays) {
        out += ",\"" + name + "\":[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
        out += "]";
    }
    return out + topLevel + "}";
}

// The JSON states the unpadded blob size while glbOf pads the chunk, so a 5-byte blob has
// byteLength 5 in an 8-byte chunk.
std::vector<uint8_t> Builder::glb() const { return glbOf(json(false), blob); }

std::vector<uint8_t> Builder::text() const {
    const std::string s = json(true);
    return {s.begin(), s.end()};
}

uint32_t addMeshoptView(Builder& b, const MeshoptView& m) {
    std::vector<uint8_t> stream;
    size_t size = 0;
    if (m.mode == "ATTRIBUTES") {
        // Allocates the worst-case size for the encoder, which returns the bytes really used; the
        // stream is cut to that size further down.
        stream.resize(meshopt_encodeVertexBufferBound(m.count, m.stride));
        size = meshopt_encodeVertexBuffer(stream.data(), stream.size(), m.data.data(), m.count,
                                          m.stride);
    } else {
        std::vector<uint32_t> indices(m.count);
        for (uint32_t i = 0; i < m.count; ++i) {
            // Stride 2 means 16-bit indices; any other stride is read as 32-bit. Both are widened
            // because the encoders are given 32-bit indices.
            if (m.stride == 2) {
                uint16_t v;
                memcpy(&v, m.data.data() + i * 2, 2);
                indices[i] = v;
            } else {
                memcpy(&indices[i], m.data.data() + i * 4, 4);
            }
        }
        // The bound needs a vertex count, taken as the largest index plus one. The test on count
        // avoids dereferencing the end of an empty vector.
        const size_t vertices = m.count ? *std::max_element(indices.begin(), indices.end()) + 1 : 0;
        if (m.mode == "TRIANGLES") {
            stream.resize(meshopt_encodeIndexBufferBound(m.count, vertices));
            size = meshopt_encodeIndexBuffer(stream.data(), stream.size(), indices.data(), m.count);
        } else {
            stream.resize(meshopt_encodeIndexSequenceBound(m.count, vertices));
            size = meshopt_encodeIndexSequence(stream.data(), stream.size(), indices.data(),
                                               m.count);
        }
    }
    // The min stops the unsigned subtraction from wrapping when truncate exceeds the stream size.
    stream.resize(size - std::min(size, m.truncate));
    while (b.blob.size() % 4) b.blob.push_back('\0');
    const size_t offset = b.blob.size();
    b.blob.append(reinterpret_cast<const char*>(stream.data()), stream.size());
    const uint64_t length = uint64_t(m.count) * m.stride;
    // The view below names buffer 1, which is the first entry of moreBuffers, so the fallback is
    // added only while that list is empty. It declares 1 GiB but has no bytes of its own.
    if (b.moreBuffers.empty()) {
        b.moreBuffers.push_back(
            "{\"byteLength\":1073741824,\"extensions\":{\"EXT_meshopt_compression\":"
            "{\"fallback\":true}}}");
    }
    // A negative override means the true value is written; 0 counts as an override.
    auto pick = [](int64_t v, uint64_t dflt) { return std::to_string(v >= 0 ? uint64_t(v) : dflt); };
    std::string v = "{\"buffer\":1,\"byteLength\":" + pick(m.viewLength, length);
    if (m.mode == "ATTRIBUTES") v += ",\"byteStride\":" + pick(m.viewStride, m.stride);
    v += ",\"extensions\":{\"EXT_meshopt_compression\":{\"buffer\":0,\"byteOffset\":" +
         pick(m.jsonOffset, offset) + ",\"byteLength\":" + pick(m.jsonLength, stream.size()) +
         ",\"byteStride\":" + pick(m.jsonStride, m.stride) + ",\"count\":" +
         pick(m.jsonCount, m.count) + ",\"mode\":\"" + m.mode + "\"";
    if (!m.filter.empty()) v += ",\"filter\":\"" + m.filter + "\"";
    // Closes the extension object, the extensions object and the view.
    return b.add("bufferViews", v + "}}}");
}

Builder bigScene(uint32_t nodes, uint32_t primitives, uint32_t vertices) {
    Builder b;
    std::vector<float> positions(size_t(vertices) * 3), normals(size_t(vertices) * 3);
    // Dividing before multiplying keeps the number of indices a multiple of 3: 5 vertices give 2 *
    // 3 = 6.
    std::vector<uint16_t> indices(size_t(vertices / 2) * 3);
    for (size_t i = 0; i < positions.size(); ++i) {
        positions[i] = float(i % 97) * 0.25f;
        normals[i] = (i % 3) == 1 ? 1.0f : 0.0f;
    }
    // The modulo keeps indices inside the vertex range, and the 16-bit cast preserves them for up
    // to 65536 vertices. With fewer than 2 vertices the array is empty, so there is no division by
    // zero.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t((i * 7) % vertices);
    for (uint32_t n = 0; n < nodes; ++n) {
        std::string prims;
        for (uint32_t p = 0; p < primitives; ++p) {
            // Every primitive appends its own copy of the arrays, so the blob grows with nodes *
            // primitives.
            const uint32_t pos = b.addAccessor(b.addView(positions.data(), positions.size() * 4),
                                               5126, vertices, "VEC3");
            const uint32_t nrm = b.addAccessor(b.addView(normals.data(), normals.size() * 4),
                                               5126, vertices, "VEC3");
            const uint32_t idx = b.addAccessor(b.addView(indices.data(), indices.size() * 2),
                                               5123, uint32_t(indices.size()), "SCALAR");
            prims += std::string(p ? "," : "") + "{\"attributes\":{\"POSITION\":" +
                     std::to_string(pos) + ",\"NORMAL\":" + std::to_string(nrm) +
                     "},\"indices\":" + std::to_string(idx) + "}";
        }
        // One mesh and one node are added per pass, so mesh n belongs to node n.
        b.add("meshes", "{\"primitives\":[" + prims + "]}");
        std::string children;
        // Node 0 gets children 1 to 4 and node 1 gets 5 to 8; with 6 nodes in all, node 1 gets
        // only 5.
        for (uint32_t c = 4 * n + 1; c <= 4 * n + 4 && c < nodes; ++c) {
            if (!children.empty()) children += ',';
            children += std::to_string(c);
        }
        b.add("nodes", "{\"name\":\"node" + std::to_string(n) + "\",\"mesh\":" + std::to_string(n) +
                           ",\"translation\":[1,0,0],\"children\":[" + children + "]}");
    }
    return b;
}

std::string base64(const std::string& bytes) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts stop a negative char from being sign-extended over the other bytes.
        const uint32_t v = uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]);
        // Emits the 24 bits as four 6-bit digits, highest first: "Man" is 0x4D616E, digits 19, 22,
        // 5 and 46, which gives "TWFu".
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One leftover byte gives two digits and "==", two give three digits and "=". A lone "M"
    // becomes "TQ==".
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> glbOf(const std::string& json, const std::string& bin) {
    // JSON is padded with spaces so that it still parses, binary data with zeros.
    std::string j = json, b = bin;
    while (j.size() % 4) j += ' ';
    while (b.size() % 4) b += '\0';
    std::vector<uint8_t> out;
    // Writes the lowest byte first on any host, as GLB requires.
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
    };
    // Counts the 12-byte file header plus an 8-byte header per chunk, after padding. JSON of 30
    // bytes and 5 binary bytes give 12 + 8 + 32 + 8 + 8 = 68; an empty binary part has no chunk at
    // all.
    const uint32_t total = 12 + 8 + uint32_t(j.size()) + (b.empty() ? 0 : 8 + uint32_t(b.size()));
    u32(0x46546C67);
    u32(2);
    u32(total);
    u32(uint32_t(j.size()));
    u32(0x4E4F534A);
    out.insert(out.end(), j.begin(), j.end());
    if (!b.empty()) {
        u32(uint32_t(b.size()));
        u32(0x004E4942);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<uint8_t> readFile(const std::string& path) {
    // Binary mode prevents newline translation from altering the bytes.
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace gltftest
