// Writes the test world as an LNAV file and prints, as one JSON line, what raw Detour answers to
// the end-to-end script's questions (end_to_end_test.py compares the two).
//   nav_fixture OUT.lnav          the test world, and the answers on standard output
//   nav_fixture OUT.lnav tiled    the test world in 2 x 2 tiles only (a fuzzing seed)
#include "oracle.h"
#include "scenes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes a JSON array. Nine significant digits are enough for a float to survive the trip through
// text, and n = 0 gives "[]", which is how an empty path prints.
std::string list(const float* v, size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "%s%.9g", i ? "," : "", double(v[i]));
        s += num;
    }
    return s + "]";
}

}  // namespace

int main(int argc, char** argv) {
    const bool tiled = argc == 3 && std::string(argv[2]) == "tiled";
    if (argc != 2 && !tiled) {
        std::fprintf(stderr, "usage: nav_fixture OUT.lnav [tiled]\n");
        return 2;
    }
    const navtest::NavScene scene = navtest::build(tiled ? navtest::testWorldTiled() : navtest::testWorld());
    const std::vector<uint8_t> file = scene.lnav("end-to-end world");
    FILE* f = std::fopen(argv[1], "wb");
    // The order matters: a failed open must skip the write, and fclose is checked because buffered
    // bytes may fail only when they are flushed.
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "nav_fixture: cannot write %s\n", argv[1]);
        return 1;
    }
    // A seed run needs only the file, so nothing goes to standard output.
    if (tiled) return 0;
    const navtest::Oracle oracle(scene);
    const dtQueryFilter all = navtest::rawFilter(0xFFFF, 0);

    int polys = 0, triangles = 0;
    for (const std::vector<uint8_t>& tile : scene.tiles) {
        // A tile's bytes begin with its Detour header. Each detail triangle later counts as 9
        // floats, 3 corners of 3 coordinates.
        const auto* h = reinterpret_cast<const dtMeshHeader*>(tile.data());
        polys += h->polyCount;
        triangles += h->detailTriCount;
    }
    const float start[3] = {5, 0, 4}, end[3] = {15, 0, 4}, island[3] = {31, 0, 25};
    bool partial = false;
    const std::vector<float> path = oracle.path(start, end, all, 32, partial);
    // Reuses the flag of the call above, so the printed "partial" belongs to the island path and
    // not to the first one.
    const std::vector<float> toIsland = oracle.path(start, island, all, 32, partial);

    const float above[3] = {15, 1, 15}, ext[3] = {2, 4, 2};
    float nearest[3] = {0, 0, 0};
    dtPolyRef ref = 0;
    oracle.query()->findNearestPoly(above, ext, &all, &ref, nearest);

    const float rayStart[3] = {8, 0, 6}, rayEnd[3] = {12, 0, 6};
    // The hit point fills the first three floats and the normal the last three.
    float ray[6];
    oracle.raycast(rayStart, rayEnd, all, ray, ray + 3);

    const float centre[3] = {15, 0, 15};
    float anywhere[3], near[3];
    // Both calls reseed with 7, so neither result depends on the other or on their order.
    oracle.randomPoint(7, nullptr, 0, all, anywhere);
    oracle.randomPoint(7, centre, 2, all, near);

    auto crowd = oracle.crowd(8, 0.6f);
    const dtCrowdAgentParams params = navtest::defaultAgentParams();
    const float walker[3] = {5, 0, 16};
    crowd->addAgent(walker, &params);
    float target[3];
    // The target is snapped with the crowd's own box and filter, since requestMoveTarget needs a
    // polygon as well as a position. Index 0 is the first agent added to an empty crowd.
    crowd->getNavMeshQuery()->findNearestPoly(end, crowd->getQueryHalfExtents(), crowd->getFilter(0), &ref, target);
    crowd->requestMoveTarget(0, ref, target);
    // 120 fixed steps of 1/60 make 2 seconds. At a top speed of 3 the agent covers about 6 of the
    // more than 15 units to its target, so it is read in mid-walk.
    for (int i = 0; i < 120; ++i) crowd->update(1.0f / 60.0f, nullptr);

    std::printf("{\"polyCount\":%d,\"triangleFloats\":%d,\"path\":%s,\"partial\":%s,\"nearest\":%s,\"ray\":%s,"
                "\"random\":%s,\"randomNear\":%s,\"agent\":%s}\n",
                polys, triangles * 9, list(path.data(), path.size()).c_str(),
                list(toIsland.data(), toIsland.size()).c_str(), list(nearest, 3).c_str(), list(ray, 6).c_str(),
                list(anywhere, 3).c_str(), list(near, 3).c_str(), list(crowd->getAgent(0)->npos, 3).c_str());
    return 0;
}
