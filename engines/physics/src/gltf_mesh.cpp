// Collision triangles of glTF models: mesh nodes without skins, in world space.
#include <gltf/gltf.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "module.h"

namespace phys {

namespace {

// A node name ending in "_LOD<n>" with n > 0 marks a lower level of detail.
bool hasLodSuffix(const std::string& name) {
    const size_t at = name.rfind("_LOD");
    if (at == std::string::npos || at + 4 == name.size()) return false;
    bool positive = false;
    for (size_t i = at + 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        positive |= name[i] != '0';
    }
    return positive;
}

bool takesPart(const gltf::Node& n) { return n.mesh != gltf::kNone && n.skin == gltf::kNone; }

// Stands for an index that names no vertex: above every vertex a mesh can have.
constexpr uint32_t kNoVertex = UINT32_MAX;

}  // namespace

namespace {

/// Calls fn(node index, node, primitive index, primitive, POSITION accessor) for every triangle
/// list that takes part, and stops at the first call that answers false (then false).
template <class Fn>
bool forEachTriangleList(const gltf::Document& doc, Fn&& fn) {
    // Lower levels of detail are left out unless every mesh node is one.
    bool skipLods = false;
    for (const gltf::Node& n : doc.nodes) {
        if (takesPart(n) && !hasLodSuffix(n.name)) skipLods = true;
    }
    for (size_t ni = 0; ni < doc.nodes.size(); ++ni) {
        const gltf::Node& node = doc.nodes[ni];
        if (!takesPart(node) || (skipLods && hasLodSuffix(node.name))) continue;
        const gltf::Mesh& mesh = doc.meshes[node.mesh];
        for (size_t pi = 0; pi < mesh.primitives.size(); ++pi) {
            const gltf::Primitive& prim = mesh.primitives[pi];
            if (prim.mode != 4) continue;
            const uint32_t pos = gltf::findAttribute(prim, "POSITION");
            if (pos == gltf::kNone || doc.accessors[pos].count == 0) continue;
            if (!fn(ni, node, pi, prim, doc.accessors[pos])) return false;
        }
    }
    return true;
}

/// The triangle corners collectGltfTriangles would hand over, counted without reading them.
uint64_t countGltfCorners(const gltf::Document& doc) {
    uint64_t corners = 0;
    forEachTriangleList(doc, [&](size_t, const gltf::Node&, size_t, const gltf::Primitive& prim, const gltf::Accessor& acc) {
        corners += prim.indices == gltf::kNone ? acc.count : doc.accessors[prim.indices].count;
        return true;
    });
    return corners;
}

}  // namespace

bool collectGltfTriangles(const gltf::Document& doc, std::vector<float>& positions,
                          std::vector<uint32_t>& indices, std::string& why, uint32_t& unnamed,
                          std::string& firstUnnamed) {
    unnamed = 0;
    return forEachTriangleList(doc, [&](size_t ni, const gltf::Node& node, size_t pi, const gltf::Primitive& prim,
                                    const gltf::Accessor& acc) {
        const gltf::Mat4& m = doc.worldMatrices[ni];
        if (acc.type != gltf::AccessorType::Vec3) {
            why = "meshes[" + std::to_string(node.mesh) + "]: POSITION is not a 3-vector";
            return false;
        }
        const uint64_t base = positions.size() / 3;
        if (base + acc.count > UINT32_MAX) {
            why = "more than 2^32 vertices";
            return false;
        }
        for (uint32_t i = 0; i < acc.count; ++i) {
            float p[3];
            if (!gltf::readFloats(acc, i, p)) continue;
            positions.insert(positions.end(),
                             {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                              m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                              m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]});
        }
        if (prim.indices == gltf::kNone) {
            for (uint32_t i = 0; i < acc.count; ++i) indices.push_back(uint32_t(base) + i);
            return true;
        }
        const gltf::Accessor& ia = doc.accessors[prim.indices];
        for (uint32_t i = 0; i < ia.count; ++i) {
            uint32_t v = 0;
            if (!gltf::readIndex(ia, i, v) || v >= acc.count) {
                // Names no vertex of its primitive: a corner at the origin in triangle soups,
                // a skipped triangle in mesh shapes.
                if (unnamed++ == 0) {
                    firstUnnamed = "meshes[" + std::to_string(node.mesh) + "].primitives[" +
                                   std::to_string(pi) + "] index " + std::to_string(i);
                }
                indices.push_back(kNoVertex);
                continue;
            }
            indices.push_back(uint32_t(base) + v);
        }
        return true;
    });
}

namespace {

std::shared_ptr<const gltf::Document> loadModel(const char* fn, const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) {
        logError("%s: no bytes", fn);
        return nullptr;
    }
    gltf::LoadResult r = gltf::load(bytes, length);
    if (!r) logError("%s: %s", fn, r.error.c_str());
    return r.document;
}

// Collects the document's triangles; false after one error line. Indices that name no vertex
// are reported in one warning line.
bool collect(const char* fn, const gltf::Document& doc, std::vector<float>& positions,
             std::vector<uint32_t>& indices, const char* outcome) {
    std::string why, first;
    uint32_t unnamed = 0;
    if (!collectGltfTriangles(doc, positions, indices, why, unnamed, first)) {
        logError("%s: %s", fn, why.c_str());
        return false;
    }
    if (unnamed) {
        pkgLogf(2, "[physics] %s: %u indices name no vertex (the first: %s); %s", fn, unnamed,
                first.c_str(), outcome);
    }
    return true;
}

float* trianglesOf(const char* fn, const gltf::Document& doc, uint32_t* floatCount) {
    // Counted before anything is built: a model that shows one large mesh at many nodes can ask
    // for far more than one list holds.
    const uint64_t floats = countGltfCorners(doc) / 3 * 9;
    if (floats > CPHYS_MAX_TRIANGLE_FLOATS) {
        logError("%s: the model's %llu triangles make %llu floats, more than one list holds (%llu)", fn,
                 static_cast<unsigned long long>(floats / 9), static_cast<unsigned long long>(floats),
                 static_cast<unsigned long long>(CPHYS_MAX_TRIANGLE_FLOATS));
        return nullptr;
    }
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    if (!collect(fn, doc, positions, indices, "their corners are (0, 0, 0)")) return nullptr;
    const size_t triangles = indices.size() / 3;
    if (triangles == 0) return nullptr;
    auto* out = static_cast<float*>(std::malloc(triangles * 9 * sizeof(float)));
    if (!out) return nullptr;
    const size_t vertices = positions.size() / 3;
    for (size_t i = 0; i < triangles * 3; ++i) {
        if (indices[i] < vertices) {
            std::memcpy(out + 3 * i, &positions[3 * size_t(indices[i])], 12);
        } else {
            std::memset(out + 3 * i, 0, 12);
        }
    }
    if (floatCount) *floatCount = uint32_t(triangles * 9);
    return out;
}

uint32_t meshFrom(const char* fn, const gltf::Document& doc, int convex) {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    if (!collect(fn, doc, positions, indices, "their triangles are left out")) return 0;
    if (positions.empty()) {
        logError("%s: the model has no triangles", fn);
        return 0;
    }
    // The mesh takes whole triangles that name their three vertices (the others were reported).
    size_t kept = 0;
    for (size_t t = 0; !convex && t + 2 < indices.size(); t += 3) {
        if (indices[t] == kNoVertex || indices[t + 1] == kNoVertex || indices[t + 2] == kNoVertex) continue;
        for (size_t k = 0; k < 3; ++k) indices[kept++] = indices[t + k];
    }
    if (!convex) indices.resize(kept);
    return cphysShapeMesh(positions.data(), uint32_t(positions.size() / 3), indices.data(),
                          uint32_t(indices.size()), convex, 1, 1, 1);
}

}  // namespace

}  // namespace phys

using namespace phys;

extern "C" {

uint32_t cphysShapeMeshFromGltf(const void* document, int convex) {
    if (!document) return 0;
    return guarded("cphysShapeMeshFromGltf", 0u, [&] {
        return meshFrom("cphysShapeMeshFromGltf", *static_cast<const gltf::Document*>(document), convex);
    });
}

uint32_t cphysShapeMeshFromGlb(const uint8_t* bytes, size_t length, int convex) {
    return guarded("cphysShapeMeshFromGlb", 0u, [&]() -> uint32_t {
        const auto doc = loadModel("cphysShapeMeshFromGlb", bytes, length);
        return doc ? meshFrom("cphysShapeMeshFromGlb", *doc, convex) : 0;
    });
}

float* cphysGltfTriangles(const void* document, uint32_t* floatCount) {
    if (floatCount) *floatCount = 0;
    if (!document) return nullptr;
    return guarded("cphysGltfTriangles", static_cast<float*>(nullptr), [&] {
        return trianglesOf("cphysGltfTriangles", *static_cast<const gltf::Document*>(document), floatCount);
    });
}

float* cphysGlbTriangles(const uint8_t* bytes, size_t length, uint32_t* floatCount) {
    if (floatCount) *floatCount = 0;
    return guarded("cphysGlbTriangles", static_cast<float*>(nullptr), [&]() -> float* {
        const auto doc = loadModel("cphysGlbTriangles", bytes, length);
        return doc ? trianglesOf("cphysGlbTriangles", *doc, floatCount) : nullptr;
    });
}

}  // extern "C"
