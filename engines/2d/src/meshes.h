#pragma once
// Mesh payloads: an indexed triangle list with uvs, optional per-vertex colours and a skin bound
// to bone entities, its bounds, cached world vertices and edge tables.
#include "engine.h"

namespace c2d {

/// minX, maxX, minY, maxY; empty while maxX < minX.
struct Box {
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    bool empty() const { return maxX < minX; }
    void add(float x, float y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    void add(const Box& b, const Mat23& m) {
        if (b.empty()) return;
        const float xs[4] = {b.minX, b.maxX, b.maxX, b.minX}, ys[4] = {b.minY, b.minY, b.maxY, b.maxY};
        for (int i = 0; i < 4; ++i) {
            float x, y;
            m.apply(xs[i], ys[i], x, y);
            add(x, y);
        }
    }
};

/// M x N: N applied first.
Mat23 mul(const Mat23& m, const Mat23& n);

struct Mesh2D {
    int32_t texture = 0;
    std::array<float, 4> frame{0, 0, 1, 1};
    std::vector<float> positions;
    std::vector<float> uvs;
    std::vector<uint16_t> indices;
    std::vector<uint8_t> colours;
    std::vector<int32_t> bones;
    std::vector<uint32_t> boneSerials;
    std::vector<Mat23> binds;
    std::vector<Mat23> inverseBinds;
    std::vector<uint8_t> joints;
    std::vector<float> weights;
    bool boundsDirty = true;
    Box localBounds;
    Box unweightedBounds;
    std::vector<Box> boneBounds;
    std::vector<float> worldVerts;
    int32_t version = 1;
    int32_t cachedVersion = 0;
    uint32_t cachedWorldVersion = 0;
    std::vector<uint32_t> cachedBoneVersions;
    bool edgesDirty = true;
    std::vector<int32_t> boundaryEdges;  // (from, to, opposite) triples
    std::vector<int32_t> rimVerts;
    std::vector<int32_t> vertToRim;
    std::vector<uint32_t> allEdges;  // (smaller, larger) pairs
    uint8_t antialias = 0;
    uint32_t debugFlags = 0;
    int32_t debugBone = -1;
    uint8_t warned = 0;
    uint32_t worldComputes = 0;  // skinned world-vertex computations made

    size_t vertexCount() const { return positions.size() / 2; }
};

/// Whether bone i is alive: a recorded serial still carried by a live entity of that id.
bool boneLive(const Mesh2D& m, size_t i);
/// World positions of every vertex (x, y pairs), cached for skinned meshes.
const std::vector<float>& worldVertices(Mesh2D& m, int32_t entity, const Mat23& w);
void rebuildBounds(Mesh2D& m);
void rebuildEdges(Mesh2D& m);

}  // namespace c2d
