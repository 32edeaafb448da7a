// `_vuvoziNav`: the generated rows of rows/nav.rows and the operations they call that the C
// interface does not offer as such.
#include <nav/nav.h>

#include <nav/cnav.h>
#include <runtime/gen_rows.h>
#include <runtime/jsb.h>

#include <gen_nav_rows.h>

#include <exception>
#include <vector>

#include "nav_rows.h"

namespace {

/// The script's typed array behind a row's view; the rows only view arrays they may write.
float* writable(const float* view) { return const_cast<float*>(view); }

}  // namespace

// Connects script calls to the id-keyed cnav functions. Most functions here pack loose coordinates
// into arrays of three floats, forward them with the mesh or crowd id and hand the result straight
// back, leaving unknown ids to cnav's neutral results. The triangle export instead takes the raw
// script arguments and builds a new typed array. The handler installs the generated entry table on
// a script object, and the shutdown call empties cnav of crowds and meshes.
int32_t navRowFindPath(uint32_t mesh, float sx, float sy, float sz, float ex, float ey, float ez, float hx, float hy,
                       float hz, uint16_t include, uint16_t exclude, const float* out, uint32_t count) {
    // The half extents are passed even when the script has none to give: an hx of 0 or less
    // selects the default search box.
    const float start[3] = {sx, sy, sz}, end[3] = {ex, ey, ez}, ext[3] = {hx, hy, hz};
    return cnavPath(mesh, start, end, ext, include, exclude, writable(out), count);
}

bool navRowNearest(uint32_t mesh, float x, float y, float z, float hx, float hy, float hz, uint16_t include,
                   uint16_t exclude, float* out) {
    const float point[3] = {x, y, z}, ext[3] = {hx, hy, hz};
    return cnavNearestPoint(mesh, point, ext, include, exclude, out);
}

// out must have room for 6 floats, hit point then normal. An unknown mesh reports true and leaves
// out untouched.
bool navRowRaycast(uint32_t mesh, float sx, float sy, float sz, float ex, float ey, float ez, uint16_t include,
                   uint16_t exclude, float* out) {
    const float start[3] = {sx, sy, sz}, end[3] = {ex, ey, ez};
    return cnavRay(mesh, start, end, include, exclude, out);
}

// Without a finite radius above 0 the centre is ignored and the point is drawn from the whole
// mesh.
bool navRowRandomPoint(uint32_t mesh, float cx, float cy, float cz, float radius, uint32_t seed, uint16_t include,
                       uint16_t exclude, float* out) {
    const float centre[3] = {cx, cy, cz};
    return cnavRandom(mesh, centre, radius, seed, include, exclude, out);
}

// A block of fewer than 13 floats is not read in part; the agent gets the defaults.
int32_t navRowCrowdAdd(uint32_t crowd, float x, float y, float z, const float* block, uint32_t count) {
    const float pos[3] = {x, y, z};
    return cnavAgentAdd(crowd, pos, block, count);
}

bool navRowSetTarget(uint32_t crowd, int32_t agent, float x, float y, float z) {
    const float target[3] = {x, y, z};
    return cnavAgentSetTarget(crowd, agent, target);
}

void navRowSetVelocity(uint32_t crowd, int32_t agent, float x, float y, float z) {
    const float velocity[3] = {x, y, z};
    cnavAgentSetVelocity(crowd, agent, velocity);
}

bool navRowWarp(uint32_t crowd, int32_t agent, float x, float y, float z) {
    const float pos[3] = {x, y, z};
    return cnavAgentWarp(crowd, agent, pos);
}

// count is in floats and must cover the full capacity: a crowd of 100 needs 1300, and a shorter
// array gets nothing and returns 0.
int32_t navRowCrowdRead(uint32_t crowd, const float* out, uint32_t count) {
    return cnavCrowdReadAll(crowd, writable(out), count);
}

JSValueRef navRowDebugTriangles(const jsb::Args& args) {
    const uint32_t mesh = vzrows::u32(args.ctx, args[0]);
    // The first pass only counts. An unknown mesh counts 0 and ends as an empty array.
    const int32_t count = cnavTriangles(mesh, nullptr, 0);
    std::vector<float> verts;
    if (count >= 1) {
        try {
            // The count is in vertices, so two triangles give 6 vertices and 18 floats. A failed
            // allocation is caught here and answered with an empty array, so the exception does
            // not leave through the script call.
            verts.assign(size_t(count) * 3, 0.0f);
        } catch (const std::exception&) {
            return jsb::typedArrayCopy("Float32Array", nullptr, 0);
        }
        cnavTriangles(mesh, verts.data(), count);
    }
    // The length is in bytes, hence the factor: 18 floats are 72 bytes.
    return jsb::typedArrayCopy("Float32Array", verts.data(), verts.size() * sizeof(float));
}

JSValueRef vuvoziNavHandler() {
    JSValueRef object = jsb::newObject();
    jsb::install(object, _gen_nav_entries, _gen_nav_entries_count);
    return object;
}

void navShutdownWorld() { cnavUnloadAll(); }
