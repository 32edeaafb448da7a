// LNAV navigation meshes: what loads must survive the queries and a short crowd walk, which read
// every part of a tile that Detour trusts.
#include <nav/cnav.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cnavMesh* mesh = cnavMeshLoad(data, size);
    if (!mesh) return 0;
    // Called with no buffer first, just to learn the count that sizes the array for the second
    // call.
    const int32_t verts = cnavDebugTriangles(mesh, nullptr, 0);
    // A count that is negative, or 1 << 20 and above, becomes 0, which bounds the allocation; each
    // vertex takes 3 floats.
    std::vector<float> tris(size_t(verts > 0 && verts < (1 << 20) ? verts : 0) * 3);
    cnavDebugTriangles(mesh, tris.data(), int32_t(tris.size() / 3));

    float a[3], b[3], hit[3], normal[3], corners[3 * 64];
    bool partial = false;
    // The path, ray and crowd need two points on the mesh, so a mesh that yields fewer skips them
    // all.
    if (cnavRandomPoint(mesh, nullptr, 0, 1, 0xFFFF, 0, a) && cnavRandomPoint(mesh, nullptr, 0, 2, 0xFFFF, 0, b)) {
        cnavFindPath(mesh, a, b, nullptr, 0xFFFF, 0, corners, 64, &partial);
        cnavRaycast(mesh, a, b, 0xFFFF, 0, hit, normal);
        cnavNearest(mesh, b, nullptr, 0xFFFF, 0, hit);
        cnavRandomPoint(mesh, a, 3, 3, 0xFFFF, 0, hit);
        cnavCrowd* crowd = cnavCrowdCreate(mesh, 2, 0);
        if (crowd) {
            const int32_t agent = cnavCrowdAdd(crowd, a, nullptr);
            cnavCrowdSetTarget(crowd, agent, b);
            // Sized for the 2 agents the crowd was created with, though one is added.
            float records[2 * CNAV_AGENT_RECORD];
            for (int i = 0; i < 10; ++i) cnavCrowdUpdate(crowd, 0.1f);
            cnavCrowdRead(crowd, records);
            cnavCrowdDestroy(crowd);
        }
    }
    cnavMeshDestroy(mesh);
    return 0;
}
