// What Detour trusts in a tile, checked before the tile reaches it: the sections its header's
// counts imply must fit the data, and every index must stay inside the array it names.
#include "nav_internal.h"

#include <recastnavigation/DetourStatus.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace cnav {
namespace {

constexpr uint32_t kBad = DT_FAILURE | DT_INVALID_PARAM;
// The boundary flag of each of a detail triangle's three edges (2 bits per edge).
constexpr uint8_t kAnyBoundaryEdge = DT_DETAIL_EDGE_BOUNDARY | DT_DETAIL_EDGE_BOUNDARY << 2 | DT_DETAIL_EDGE_BOUNDARY << 4;

uint64_t align4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

bool usableAll(const float* v, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (!usable(v[i])) return false;
    return true;
}

/// Copies element i of a section (tile data carries no alignment promise for our reads).
template <class T>
T at(const uint8_t* section, uint64_t i) {
    T v;
    std::memcpy(&v, section + i * sizeof(T), sizeof(T));
    return v;
}

struct Vec2 {
    float x, z;
};

Vec2 vertexXz(const uint8_t* verts, uint16_t i) {
    float v[3];
    std::memcpy(v, verts + uint64_t(i) * 12, 12);
    return {v[0], v[2]};
}

/// Detour walks rays and corridors from polygon to polygon assuming convex polygons of one winding
/// (clockwise seen from above) that meet their neighbours along shared edges; a tile breaking that
/// can send its raycast round a cycle for ever.
bool convexClockwise(const dtPoly& p, const uint8_t* verts) {
    const int n = p.vertCount;
    float area = 0;
    for (int j = 0; j < n; ++j) {
        const Vec2 a = vertexXz(verts, p.verts[j]), b = vertexXz(verts, p.verts[(j + 1) % n]),
                   c = vertexXz(verts, p.verts[(j + 2) % n]);
        area += a.x * b.z - b.x * a.z;
        const float ux = b.x - a.x, uz = b.z - a.z, vx = c.x - b.x, vz = c.z - b.z;
        const float turn = ux * vz - uz * vx;
        if (turn > 1e-4f * std::sqrt((ux * ux + uz * uz) * (vx * vx + vz * vz))) return false;
    }
    return area < 0;
}

/// True when polygon k has the edge b-a (the reverse of a-b) with neighbour `back`.
bool sharesEdge(const dtPoly& k, uint16_t a, uint16_t b, uint16_t back) {
    for (int j = 0; j < k.vertCount; ++j)
        if (k.verts[j] == b && k.verts[(j + 1) % k.vertCount] == a) return k.neis[j] == back;
    return false;
}

/// An edge leading out of the tile lies on the tile's bound of its side (x+ 0, z+ 2, x- 4, z- 6).
bool onTileBound(const dtMeshHeader& h, uint16_t link, const uint8_t* verts, uint16_t a, uint16_t b) {
    const int side = link & 0xff;
    if (side != 0 && side != 2 && side != 4 && side != 6) return false;
    const int axis = side == 0 || side == 4 ? 0 : 2;
    const float bound = side == 0 ? h.bmax[0] : side == 2 ? h.bmax[2] : side == 4 ? h.bmin[0] : h.bmin[2];
    const float tolerance = 0.01f + 1e-6f * std::fabs(bound);
    float va[3], vb[3];
    std::memcpy(va, verts + uint64_t(a) * 12, 12);
    std::memcpy(vb, verts + uint64_t(b) * 12, 12);
    return std::fabs(va[axis] - bound) <= tolerance && std::fabs(vb[axis] - bound) <= tolerance;
}

}  // namespace

bool paramsUsable(const dtNavMeshParams& p) {
    if (!usable3(p.orig) || !std::isfinite(p.tileWidth) || !std::isfinite(p.tileHeight)) return false;
    if (!(p.tileWidth > 0) || !(p.tileHeight > 0)) return false;
    if (p.maxTiles < 1 || p.maxTiles > 65536 || p.maxPolys < 1) return false;
    // Detour packs salt, tile and polygon into a 32-bit reference and needs 10 bits of salt.
    auto bits = [](uint32_t n) {
        int b = 0;
        while ((uint64_t(1) << b) < n) ++b;
        return b;
    };
    return bits(uint32_t(p.maxTiles)) + bits(uint32_t(p.maxPolys)) <= 22;
}

uint32_t checkTile(const uint8_t* data, size_t size, int maxPolys) {
    int32_t word = 0;
    if (size >= 4 && (std::memcpy(&word, data, 4), word != DT_NAVMESH_MAGIC))
        return DT_FAILURE | DT_WRONG_MAGIC;
    if (size >= 8 && (std::memcpy(&word, data + 4, 4), word != DT_NAVMESH_VERSION))
        return DT_FAILURE | DT_WRONG_VERSION;
    dtMeshHeader h;
    if (size < sizeof h || size > size_t(INT_MAX)) return kBad;
    std::memcpy(&h, data, sizeof h);

    const int32_t counts[] = {h.polyCount,       h.vertCount,      h.maxLinkCount,
                              h.detailMeshCount, h.detailVertCount, h.detailTriCount,
                              h.bvNodeCount,     h.offMeshConCount, h.offMeshBase};
    for (int32_t c : counts)
        if (c < 0) return kBad;
    // Detour writes links[maxLinkCount - 1] while it sets up the free list.
    if (h.polyCount > maxPolys || h.maxLinkCount < 1) return kBad;
    if (!usable3(h.bmin) || !usable3(h.bmax) || !std::isfinite(h.bvQuantFactor) || h.bvQuantFactor < 0
        || !usable(h.walkableHeight) || !usable(h.walkableRadius) || !usable(h.walkableClimb))
        return kBad;
    for (int i = 0; i < 3; ++i) {
        // Bounding-volume queries quantize into 16 bits over the tile's bounds.
        if (h.bmin[i] > h.bmax[i] || (h.bmax[i] - h.bmin[i]) * h.bvQuantFactor > 65535.0f) return kBad;
    }

    // Sections in Detour's order, each 4-aligned.
    const uint64_t sizes[] = {
        align4(sizeof(dtMeshHeader)),
        align4(uint64_t(12) * uint64_t(h.vertCount)),
        align4(sizeof(dtPoly) * uint64_t(h.polyCount)),
        align4(sizeof(dtLink) * uint64_t(h.maxLinkCount)),
        align4(sizeof(dtPolyDetail) * uint64_t(h.detailMeshCount)),
        align4(uint64_t(12) * uint64_t(h.detailVertCount)),
        align4(uint64_t(4) * uint64_t(h.detailTriCount)),
        align4(sizeof(dtBVNode) * uint64_t(h.bvNodeCount)),
        align4(sizeof(dtOffMeshConnection) * uint64_t(h.offMeshConCount)),
    };
    const uint8_t* section[9];
    uint64_t offset = 0;
    for (int i = 0; i < 9; ++i) {
        section[i] = data + offset;
        offset += sizes[i];  // each term is below 2^38: no overflow
    }
    if (offset > size) return kBad;
    const uint8_t* verts = section[1];
    const uint8_t* polys = section[2];
    const uint8_t* details = section[4];
    const uint8_t* detailVerts = section[5];
    const uint8_t* detailTris = section[6];
    const uint8_t* nodes = section[7];
    const uint8_t* cons = section[8];

    for (int32_t i = 0; i < h.vertCount; ++i) {
        float v[3];
        std::memcpy(v, verts + uint64_t(i) * 12, 12);
        if (!usable3(v)) return kBad;
    }
    for (int32_t i = 0; i < h.detailVertCount; ++i) {
        float v[3];
        std::memcpy(v, detailVerts + uint64_t(i) * 12, 12);
        if (!usable3(v)) return kBad;
    }

    const int64_t offMeshEnd = int64_t(h.offMeshBase) + h.offMeshConCount;
    if (h.offMeshConCount > 0 && offMeshEnd > h.polyCount) return kBad;
    for (int32_t i = 0; i < h.polyCount; ++i) {
        const dtPoly p = at<dtPoly>(polys, uint64_t(i));
        const bool offMesh = p.getType() == DT_POLYTYPE_OFFMESH_CONNECTION;
        if (offMesh) {
            // Detour finds a connection's record from offMeshBase.
            if (p.vertCount != 2 || i < h.offMeshBase || i >= offMeshEnd) return kBad;
        } else if (p.vertCount < 3 || p.vertCount > DT_VERTS_PER_POLYGON || i >= h.detailMeshCount) {
            return kBad;
        }
        for (int j = 0; j < p.vertCount; ++j)
            if (p.verts[j] >= h.vertCount) return kBad;
        if (offMesh) continue;
        if (!convexClockwise(p, verts)) return kBad;
        for (int j = 0; j < p.vertCount; ++j) {
            // Internal neighbours are 1-based polygon indices; external ones carry DT_EXT_LINK.
            const uint16_t n = p.neis[j];
            const uint16_t a = p.verts[j], b = p.verts[(j + 1) % p.vertCount];
            if (n == 0) continue;
            if (n & DT_EXT_LINK) {
                if (!onTileBound(h, n, verts, a, b)) return kBad;
                continue;
            }
            if (n - 1 >= h.polyCount || n - 1 == i) return kBad;
            const dtPoly k = at<dtPoly>(polys, uint64_t(n - 1));
            if (k.getType() == DT_POLYTYPE_OFFMESH_CONNECTION || k.vertCount > DT_VERTS_PER_POLYGON
                || !sharesEdge(k, a, b, uint16_t(i + 1)))
                return kBad;
        }
        const dtPolyDetail d = at<dtPolyDetail>(details, uint64_t(i));
        if (uint64_t(d.vertBase) + d.vertCount > uint64_t(h.detailVertCount)
            || uint64_t(d.triBase) + d.triCount > uint64_t(h.detailTriCount))
            return kBad;
        // Detour's closest point on a polygon's detail edges assumes at least one triangle with an
        // edge on the polygon's boundary.
        const unsigned corners = unsigned(p.vertCount) + d.vertCount;
        bool hasBoundary = false;
        for (unsigned t = 0; t < d.triCount; ++t) {
            const uint8_t* tri = detailTris + (uint64_t(d.triBase) + t) * 4;
            if (tri[0] >= corners || tri[1] >= corners || tri[2] >= corners) return kBad;
            hasBoundary |= (tri[3] & kAnyBoundaryEdge) != 0;
        }
        if (!hasBoundary) return kBad;
    }
    for (int32_t i = 0; i < h.bvNodeCount; ++i) {
        const dtBVNode n = at<dtBVNode>(nodes, uint64_t(i));
        if (n.i >= 0 ? n.i >= h.polyCount
                     : (n.i == INT_MIN || int64_t(i) - int64_t(n.i) > h.bvNodeCount))
            return kBad;
    }
    for (int32_t i = 0; i < h.offMeshConCount; ++i) {
        const dtOffMeshConnection c = at<dtOffMeshConnection>(cons, uint64_t(i));
        if (!usableAll(c.pos, 6) || !usable(c.rad) || c.rad < 0 || c.poly < h.offMeshBase
            || c.poly >= offMeshEnd)
            return kBad;
    }
    return 0;
}

}  // namespace cnav
