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

private:
    std::map<std::string, std::vector<std::string>> mArrays;
};

/// Base64 of bytes.
std::string base64(const std::string& bytes);

/// A GLB container around JSON text and a binary chunk (both padded to 4 bytes).
std::vector<uint8_t> glbOf(const std::string& json, const std::string& bin);

/// The file's bytes (empty when it cannot be read).
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace gltftest
