#pragma once
// Pieces shared by the reader's source files.
#include <gltf/gltf.h>

#include <core/byte_reader.h>

#include <cstdarg>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gltf {

/// Raw JSON text of every `extras` and `extensions` value and of each entry inside an
/// `extensions` object, keyed by its JSON pointer ("/nodes/3/extras"). Keys are the decoded
/// member names; the values are views into the text, exactly as written.
using RawSpans = std::unordered_map<std::string, std::string_view>;

/// Fills spans from JSON text that a full parser has already accepted.
void collectRawSpans(std::string_view json, RawSpans& spans);

/// Decodes standard base64 (padding optional); false on any other character or a bad length.
bool decodeBase64(std::string_view text, std::vector<uint8_t>& out);

/// "/nodes/3/mesh" as "nodes[3].mesh", for error texts.
std::string pointerToField(std::string_view pointer);

/// Bytes of one element with the column padding of 1- and 2-byte matrices.
uint32_t elementSize(AccessorType type, ComponentType component);

/// Decodes every EXT_meshopt_compression view in view order; false with error set.
bool decodeMeshoptViews(Document& doc, std::string& error);

}  // namespace gltf

namespace gltf {

/// Parses the JSON text into doc's records, checking types and references; false with error.
bool parseJson(Document& doc, std::string_view json, std::string& error);

/// Largest total of decoded meshopt bytes one document may hold.
constexpr uint64_t kMaxDecodedBytes = 1ull << 30;

}  // namespace gltf
