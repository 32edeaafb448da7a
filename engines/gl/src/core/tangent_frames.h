#pragma once
// Tangent frames as quaternions (four signed 16-bit values per vertex) from normals, tangents or
// texture coordinates, built on glm.
#include <cstddef>
#include <cstdint>

namespace gl {

struct TangentInput {
    size_t vertexCount = 0;
    const float* positions = nullptr;  // three per vertex
    const float* normals = nullptr;    // three per vertex, or null (face normals are used)
    const float* tangents = nullptr;   // four per vertex (w the bitangent sign), or null
    const float* uv0 = nullptr;        // two per vertex, or null
    const uint32_t* triangles = nullptr;
    size_t triangleCount = 0;
};

/// Writes four signed 16-bit values per vertex: the frame rotating +X to the tangent and +Z to the
/// normal, w negative when the bitangent is flipped. False for non-finite input or an index past
/// the vertices.
bool buildTangentFrames(const TangentInput& in, int16_t* out);

}  // namespace gl
