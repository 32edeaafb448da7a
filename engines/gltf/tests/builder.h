#pragma once
// A small glTF writer for tests and benchmarks: objects are raw JSON texts, the binary data one
// blob, written as GLB or as JSON text with a base64 data URI.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gltftest {

class Builder {
public:
    /// Appends bytes to the blob (aligned to 4) and a view over them; returns the view index.
    uint32_t addView(const void* data, size_t size, uint32_t stride = 0);
    /// Appends a raw JSON object to a top-level array ("nodes", "accessors"...); returns its index.
    uint32_t add(const std::string& array, const std::string& json);
    /// Adds an accessor over a view.
    uint32_t addAccessor(uint32_t view, uint32_t componentType, uint32_t count,
                         const char* type, bool normalized = false, uint32_t byteOffset = 0,
                         const std::string& more = "");
    /// Raw members appended to the top-level object (",\"scene\":0").
    std::string topLevel;

    std::string json(bool dataUri) const;
    std::vector<uint8_t> glb() const;
    std::vector<uint8_t> text() const;  ///< JSON with the blob as a data URI

    std::string blob;
    /// Raw JSON objects of further buffers (after buffer 0, the blob).
    std::vector<std::string> moreBuffers;

private:
    std::map<std::string, std::vector<std::string>> mArrays;
};

/// One buffer view compressed with EXT_meshopt_compression. The stream is encoded from
/// `count` elements of `stride` bytes; the `json*` fields, when set, are written in place of the
/// true values so a test can make the extension lie.
struct MeshoptView {
    std::string mode = "ATTRIBUTES";
    std::string filter;          ///< empty: no filter member
    uint32_t stride = 4, count = 0;
    std::string data;            ///< count × stride bytes to encode (indices for index modes)
    int64_t jsonStride = -1, jsonCount = -1, jsonOffset = -1, jsonLength = -1;
    int64_t viewLength = -1;     ///< the view's byteLength (default count × stride)
    int64_t viewStride = -1;     ///< the view's byteStride (default stride, for attributes)
    size_t truncate = 0;         ///< bytes cut off the end of the stream
};

/// Adds the stream to the blob and a view on a fallback buffer (made on first use); returns
/// the view index.
uint32_t addMeshoptView(Builder& b, const MeshoptView& m);

/// A large asset: `nodes` nodes in a tree (node i a child of node (i - 1) / 4), each with a mesh
/// of `primitives` triangle primitives with float positions and normals of `vertices` vertices
/// and 16-bit indices.
Builder bigScene(uint32_t nodes, uint32_t primitives, uint32_t vertices);

/// Base64 of bytes.
std::string base64(const std::string& bytes);

/// A GLB container around JSON text and a binary chunk (both padded to 4 bytes).
std::vector<uint8_t> glbOf(const std::string& json, const std::string& bin);

/// The file's bytes (empty when it cannot be read).
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace gltftest
