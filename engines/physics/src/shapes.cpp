// The shape registry and the shape-making functions.
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "module.h"

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>

namespace phys {

namespace {

constexpr uint32_t kHeightBlock = 4;  // height-field rewrites cover whole blocks of samples

// Zero is the failure value of the functions that hand out ids, so the counter must not yield it.
// The registry keeps one reference to the shape, and a caller holding another from findShape is
// independent of it.
uint32_t registerShape(ShapeRef shape) {
    Module& m = module();
    const uint32_t id = m.nextShapeId++;
    m.shapes.emplace(id, std::move(shape));
    return id;
}

// How far along an axis the built shape reaches from its origin, its origin offset included.
float reachOf(const Shape& shape, const btVector3& offset) {
    btVector3 lo, hi;
    shape.geometry->getAabb(btTransform::getIdentity(), lo, hi);
    // Both corners are shifted and made absolute, then the largest component wins: bounds of -1 to
    // 1 with an offset of (3, 0, 0) give corners at 2 and 4 along x, so a reach of 4. It is the
    // largest distance along one axis, not the straight-line distance to a corner.
    btVector3 far = (lo + offset).absolute();
    far.setMax((hi + offset).absolute());
    return far[far.maxAxis()];
}

// Written as a negated comparison so that a NaN reach counts as too far. The slack of two convex
// radii lets bounds that come out a little over kMaxCoordinate pass.
bool reachesTooFar(float reach) { return !(reach <= kMaxCoordinate + 2 * kConvexRadius); }

// Builds the shape; false with one error line when Bullet cannot have it or it reaches farther
// than kMaxCoordinate from its origin.
bool buildWithin(const char* fn, Shape& shape) {
    const char* why = "";
    if (!buildShape(shape, why)) {
        logError("%s: %s", fn, why);
        return false;
    }
    btVector3 lo, hi;
    shape.geometry->getAabb(btTransform::getIdentity(), lo, hi);
    const btVector3 size = hi - lo;
    // A mesh or height field is a surface and may be perfectly flat, so only the solid kinds must
    // have some thickness.
    const bool solid = shape.src.kind != ShapeKind::Mesh && shape.src.kind != ShapeKind::HeightField;
    // The thinnest side of the bounds decides, and the negated test refuses a NaN size too.
    if (solid && !(size[size.minAxis()] >= 2 * kMinLength)) {
        logError("%s: the shape is %g m across, thinner than %g m", fn, double(size[size.minAxis()]),
                 double(2 * kMinLength));
        return false;
    }
    // The offset counts here, so a shape whose geometry fits can still be refused for lying too
    // far from its origin. A scaled copy comes through this check again with its offset scaled.
    const float reach = reachOf(shape, shape.offset);
    if (reachesTooFar(reach)) {
        logError("%s: the shape reaches %g m from its origin, beyond %g m", fn, double(reach),
                 double(kMaxCoordinate));
        return false;
    }
    return true;
}

// Builds and registers a shape; 0 with one error line when Bullet cannot have it.
uint32_t buildAndRegister(const char* fn, Shape shape) {
    // A refused shape uses up no id and leaves the registry as it was.
    if (!buildWithin(fn, shape)) return 0;
    return registerShape(std::make_shared<Shape>(std::move(shape)));
}

bool validScale(const char* fn, float sx, float sy, float sz) {
    if (!finite3(sx, sy, sz)) {
        logError("%s: scale (%g, %g, %g) is not finite", fn, sx, sy, sz);
        return false;
    }
    // The finite test has to come first, as a NaN factor would pass these comparisons. Signs are
    // ignored, so negative factors, which mirror the shape, are accepted, while zero is refused
    // with the tiny ones.
    if (std::fabs(sx) < 1e-6f || std::fabs(sy) < 1e-6f || std::fabs(sz) < 1e-6f) {
        logError("%s: scale (%g, %g, %g) has a factor below 1e-6", fn, sx, sy, sz);
        return false;
    }
    return true;
}

// Registers base scaled by s: the same shape under a new id when s is (about) one.
uint32_t registerScaled(const char* fn, const Shape& base, float sx, float sy, float sz) {
    if (!validScale(fn, sx, sy, sz)) return 0;
    const float d = (1 - sx) * (1 - sx) + (1 - sy) * (1 - sy) + (1 - sz) * (1 - sz);
    // d is the squared distance of the scale from (1, 1, 1), so about 1e-4 off in total still
    // counts as one: (1.00005, 1, 1) gives 2.5e-9 and copies the shape, while (1.001, 1, 1) gives
    // 1e-6 and builds a new one. The copy is not built again, so base must have been built
    // already.
    if (d <= 1e-8f) return registerShape(std::make_shared<Shape>(base));
    Shape scaled = base;
    const btVector3 s(sx, sy, sz);
    // Scales multiply onto what the base already carries: a shape scaled by 2 and then by 3 ends
    // at 6. The offset is scaled along with it, so the origin keeps its place relative to the
    // shape.
    scaled.scale *= s;
    scaled.offset *= s;
    return buildAndRegister(fn, std::move(scaled));
}

// What dims holds depends on the kind: the three half extents for a box, the radius in x for a
// sphere, and half height then radius for a cylinder or capsule. Unused components are zero.
uint32_t primitive(const char* fn, ShapeKind kind, const btVector3& dims) {
    Shape shape;
    shape.src.kind = kind;
    shape.src.dims = dims;
    return buildAndRegister(fn, std::move(shape));
}

bool finiteArray(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

uint32_t meshShape(const float* positions, uint32_t vertexCount, const uint32_t* indices,
                   uint32_t indexCount, bool convex, float sx, float sy, float sz) {
    const char* fn = "cphysShapeMesh";
    if (!positions || vertexCount == 0) {
        logError("%s: no positions", fn);
        return 0;
    }
    // The count is widened before it is multiplied, as three floats a vertex could overflow 32
    // bits.
    if (!finiteArray(positions, size_t(vertexCount) * 3)) {
        logError("%s: a position is not finite", fn);
        return 0;
    }
    if (!validScale(fn, sx, sy, sz)) return 0;
    Shape shape;
    // A hull is made from the points alone, so the indices are neither checked nor read on this
    // path and may be null.
    if (convex) {
        auto hull = std::make_shared<HullData>();
        hull->vertices.reserve(vertexCount);
        for (uint32_t i = 0; i < vertexCount; ++i) {
            hull->vertices.emplace_back(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
        }
        shape.src.kind = ShapeKind::Hull;
        shape.src.hull = std::move(hull);
    } else {
        if (!indices || indexCount < 3) {
            logError("%s: a triangle mesh needs at least 3 indices", fn);
            return 0;
        }
        if (indexCount % 3 != 0) {
            logError("%s: %u indices are no whole number of triangles (3 a triangle)", fn, indexCount);
            return 0;
        }
        // Bullet follows the indices into the vertex array without checking them, so each one must
        // be proven in range before the mesh is built.
        for (uint32_t i = 0; i < indexCount; ++i) {
            if (indices[i] >= vertexCount) {
                logError("%s: index %u is %u, past the %u vertices given", fn, i, indices[i], vertexCount);
                return 0;
            }
        }
        auto mesh = std::make_shared<MeshData>();
        // Bullet's vertex array stores pointers to this data and copies nothing. These two vectors
        // must therefore not be resized or freed while the array and the tree over it are in use,
        // which is why MeshData owns them all together. The caller's buffers are free to go once
        // this returns.
        mesh->positions.assign(positions, positions + size_t(vertexCount) * 3);
        mesh->indices.assign(indices, indices + indexCount);
        btIndexedMesh part;
        part.m_numTriangles = int(mesh->indices.size() / 3);
        part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(mesh->indices.data());
        // Strides are in bytes: one step of the index stride covers a whole triangle, one step of
        // the vertex stride a whole position.
        part.m_triangleIndexStride = 3 * sizeof(int);
        part.m_numVertices = int(vertexCount);
        part.m_vertexBase = reinterpret_cast<const unsigned char*>(mesh->positions.data());
        part.m_vertexStride = 3 * sizeof(float);
        part.m_indexType = PHY_INTEGER;
        // Named outright because the positions are plain floats whatever precision Bullet's own
        // scalars have.
        part.m_vertexType = PHY_FLOAT;
        mesh->array = std::make_unique<btTriangleIndexVertexArray>();
        mesh->array->addIndexedMesh(part, PHY_INTEGER);
        // The flags ask for quantized bounds in the tree and for the tree to be built at once. It
        // is built over the positions as given; the scale comes in later, through registerScaled.
        mesh->bvh = std::make_unique<btBvhTriangleMeshShape>(mesh->array.get(), true, true);
        // Angles between neighbouring triangles, so contacts on edges inside a surface push
        // along the surface's normal instead of the edge's.
        mesh->edges = std::make_unique<btTriangleInfoMap>();
        // This reads the triangles through the finished tree and attaches the map to the shape, so
        // it has to follow the tree's construction, and the map must live as long as the shape
        // does.
        btGenerateInternalEdgeInfo(mesh->bvh.get(), mesh->edges.get());
        shape.src.kind = ShapeKind::Mesh;
        shape.src.mesh = std::move(mesh);
    }
    // Built once at the size given, because registerScaled only copies a shape when the scale is
    // about one and needs its geometry ready. The size limits therefore apply to the unscaled mesh
    // as well as to the scaled one.
    if (!buildWithin(fn, shape)) return 0;
    return registerScaled(fn, shape, sx, sy, sz);
}

// Checks a height or hole array against columns × rows; false after one error line.
bool coversGrid(const char* fn, const char* what, uint32_t count, uint32_t columns, uint32_t rows) {
    // An array larger than the grid passes, and its extra entries are never read.
    if (uint64_t(count) < uint64_t(columns) * rows) {
        logError("%s: %s array has %u entries, the grid needs %u x %u", fn, what, count, columns, rows);
        return false;
    }
    return true;
}

bool validGrid(const char* fn, const float* heights, uint32_t heightCount, uint32_t columns,
               uint32_t rows, const uint8_t* holes, uint32_t holeCount) {
    if (!heights) {
        logError("%s: no heights", fn);
        return false;
    }
    if (columns < 2 || rows < 2 || columns > CPHYS_MAX_HEIGHT_FIELD_SIDE ||
        rows > CPHYS_MAX_HEIGHT_FIELD_SIDE) {
        logError("%s: grid %u x %u is outside 2..%d per side", fn, columns, rows,
                 CPHYS_MAX_HEIGHT_FIELD_SIDE);
        return false;
    }
    // The array sizes are checked before the loop below reads up to columns times rows entries.
    // Null holes mean that nothing is masked, and holeCount is then ignored.
    if (!coversGrid(fn, "height", heightCount, columns, rows)) return false;
    if (holes && !coversGrid(fn, "hole", holeCount, columns, rows)) return false;
    const size_t n = size_t(columns) * rows;
    for (size_t i = 0; i < n; ++i) {
        // A masked sample may hold anything, even NaN, since copySamples stores the hole height in
        // its place.
        if (holes && holes[i]) continue;
        if (!std::isfinite(heights[i])) {
            logError("%s: height %zu is not finite", fn, i);
            return false;
        }
        // The hole height marks a hole without a mask, so it is exempt from the range limit.
        if (std::fabs(heights[i]) > kMaxCoordinate && heights[i] != CPHYS_HOLE_HEIGHT) {
            logError("%s: height %zu (%g) is beyond %g m", fn, i, heights[i], double(kMaxCoordinate));
            return false;
        }
    }
    return true;
}

// Copies input samples (x, z) of [xs, xe) × [zs, ze) into the grid; samples outside the input or
// masked become holes. Widens the grid's height range by what it stored; false when nothing was.
bool copySamples(HeightData& d, const float* heights, uint32_t columns, uint32_t rows,
                 const uint8_t* holes, uint32_t xs, uint32_t xe, uint32_t zs, uint32_t ze, bool& any) {
    // Counted up on each call, even when the samples written equal the old ones.
    ++d.revision;
    for (uint32_t z = zs; z < ze; ++z) {
        for (uint32_t x = xs; x < xe; ++x) {
            float h = CPHYS_HOLE_HEIGHT;
            // The region can run past the input when an update is rounded out to whole blocks.
            if (x < columns && z < rows) {
                const size_t i = size_t(z) * columns + x;
                if (!(holes && holes[i])) h = heights[i];
            }
            // The two grids have different row lengths: with 5 input columns in a field of side 8,
            // sample (1, 2) is read from index 11 and written to index 17.
            d.samples[size_t(z) * d.n + x] = h;
            if (h == CPHYS_HOLE_HEIGHT) continue;
            // The first solid sample starts the range, which holds nothing meaningful before it. A
            // caller that passes any as true skips this and keeps the range it had.
            if (!any) d.minHeight = d.maxHeight = h;
            d.minHeight = std::min(d.minHeight, h);
            d.maxHeight = std::max(d.maxHeight, h);
            any = true;
        }
    }
    return any;
}

}  // namespace

ShapeRef findShape(uint32_t id) {
    auto& shapes = module().shapes;
    auto it = shapes.find(id);
    // The returned reference keeps the shape alive even if its id is destroyed or given a
    // replacement meanwhile.
    return it == shapes.end() ? nullptr : it->second;
}

}  // namespace phys

using namespace phys;

extern "C" {

uint32_t cphysShapeBox(float hx, float hy, float hz) {
    // The negated comparison refuses NaN and finite3 refuses infinity. There is no upper limit
    // here; buildWithin refuses a box that reaches too far.
    if (!(hx >= kConvexRadius && hy >= kConvexRadius && hz >= kConvexRadius) || !finite3(hx, hy, hz)) {
        logError("cphysShapeBox: half extents (%g, %g, %g) must be finite and at least %g", hx, hy,
                 hz, kConvexRadius);
        return 0;
    }
    return guarded("cphysShapeBox", 0u, [&] { return primitive("cphysShapeBox", ShapeKind::Box, btVector3(hx, hy, hz)); });
}

uint32_t cphysShapeSphere(float radius) {
    if (!within(radius, kMinLength, kMaxCoordinate)) {
        logError("cphysShapeSphere: radius %g is outside %g to %g m", radius, double(kMinLength),
                 double(kMaxCoordinate));
        return 0;
    }
    return guarded("cphysShapeSphere", 0u, [&] {
        return primitive("cphysShapeSphere", ShapeKind::Sphere, btVector3(radius, 0, 0));
    });
}

uint32_t cphysShapeCylinder(float halfHeight, float radius) {
    if (!(halfHeight >= kConvexRadius && radius >= kConvexRadius) || !finite3(halfHeight, radius, 0)) {
        logError("cphysShapeCylinder: half height %g and radius %g must be finite and at least %g",
                 halfHeight, radius, kConvexRadius);
        return 0;
    }
    return guarded("cphysShapeCylinder", 0u, [&] {
        return primitive("cphysShapeCylinder", ShapeKind::Cylinder, btVector3(halfHeight, radius, 0));
    });
}

uint32_t cphysShapeCapsule(float halfHeightOfCylinder, float radius) {
    // The half height leaves out the round caps: 0.5 with a radius of 0.3 makes a capsule 1.6 m
    // long. Each value may be in range and their sum still too long, which buildWithin then
    // refuses.
    if (!within(radius, kMinLength, kMaxCoordinate) || !within(halfHeightOfCylinder, 0, kMaxCoordinate)) {
        logError("cphysShapeCapsule: half height %g and radius %g are out of range (radius %g to %g m, half "
                 "height 0 to %g m)",
                 halfHeightOfCylinder, radius, double(kMinLength), double(kMaxCoordinate), double(kMaxCoordinate));
        return 0;
    }
    return guarded("cphysShapeCapsule", 0u, [&] {
        // With no cylinder between its caps a capsule is a ball, so it is registered as a sphere.
        if (halfHeightOfCylinder == 0.0f) {
            return primitive("cphysShapeCapsule", ShapeKind::Sphere, btVector3(radius, 0, 0));
        }
        return primitive("cphysShapeCapsule", ShapeKind::Capsule,
                         btVector3(halfHeightOfCylinder, radius, 0));
    });
}

uint32_t cphysShapeMesh(const float* positions, uint32_t vertexCount, const uint32_t* indices,
                        uint32_t indexCount, int convex, float sx, float sy, float sz) {
    return guarded("cphysShapeMesh", 0u, [&] {
        return meshShape(positions, vertexCount, indices, indexCount, convex != 0, sx, sy, sz);
    });
}

uint32_t cphysShapeScaled(uint32_t shapeId, float sx, float sy, float sz) {
    const ShapeRef base = findShape(shapeId);
    if (!base) {
        logError("cphysShapeScaled: no shape %u", shapeId);
        return 0;
    }
    // The new shape builds on what the base already carries, its scale and offset included. For a
    // height field both ids go on sharing the same samples, so an update through either one
    // changes both.
    return guarded("cphysShapeScaled", 0u,
                   [&] { return registerScaled("cphysShapeScaled", *base, sx, sy, sz); });
}

uint32_t cphysShapeHeightField(const float* heights, uint32_t heightCount, uint32_t columns,
                               uint32_t rows, const uint8_t* holes, uint32_t holeCount,
                               float cellSize, float sx, float sy, float sz) {
    const char* fn = "cphysShapeHeightField";
    if (!validGrid(fn, heights, heightCount, columns, rows, holes, holeCount)) return 0;
    if (!within(cellSize, kMinLength, kMaxCoordinate)) {
        logError("%s: cell size %g is outside %g to %g m", fn, cellSize, double(kMinLength), double(kMaxCoordinate));
        return 0;
    }
    if (!validScale(fn, sx, sy, sz)) return 0;
    return guarded(fn, 0u, [&]() -> uint32_t {
        auto data = std::make_shared<HeightData>();
        // The field is a square whose side is a power of two, at least 8: a grid of 33 x 20 is
        // stored as 64 x 64. Samples past the input stay holes.
        uint32_t n = 8;
        while (n < std::max(columns, rows)) n *= 2;
        data->n = n;
        data->cellSize = cellSize;
        data->samples.assign(size_t(n) * n, CPHYS_HOLE_HEIGHT);
        bool any = false;
        // This returns 0 without an error line, unlike the other refusals here.
        if (!copySamples(*data, heights, columns, rows, holes, 0, columns, 0, rows, any)) {
            return 0;  // every sample is a hole: nothing to collide with
        }
        Shape shape;
        shape.src.kind = ShapeKind::HeightField;
        shape.src.height = std::move(data);
        if (!buildWithin(fn, shape)) return 0;
        return registerScaled(fn, shape, sx, sy, sz);
    });
}

void cphysShapeUpdateHeightField(uint32_t shapeId, const float* heights, uint32_t heightCount,
                                 uint32_t columns, uint32_t rows, uint32_t x0, uint32_t z0,
                                 uint32_t width, uint32_t depth, const uint8_t* holes,
                                 uint32_t holeCount) {
    const char* fn = "cphysShapeUpdateHeightField";
    // An empty region is no error, and returns before the id or the arrays are looked at.
    if (width == 0 || depth == 0) return;
    const ShapeRef shape = findShape(shapeId);
    if (!shape || shape->src.kind != ShapeKind::HeightField) {
        logError("%s: shape %u is not a height field", fn, shapeId);
        return;
    }
    // The heights are the whole grid, indexed from its own corner, not just the region's samples.
    // All of it is checked, so one bad height far from the region refuses the update.
    if (!validGrid(fn, heights, heightCount, columns, rows, holes, holeCount)) return;
    HeightData& d = *shape->src.height;
    // Summed in 64 bits so that a large start plus a large size cannot wrap around and pass the
    // checks below.
    const uint64_t xEnd = uint64_t(x0) + width, zEnd = uint64_t(z0) + depth;
    if (xEnd > d.n || zEnd > d.n) {
        logError("%s: region from (%u, %u), %u x %u samples, leaves the field's %u x %u", fn, x0, z0,
                 width, depth, d.n, d.n);
        return;
    }
    if (xEnd > columns || zEnd > rows) {
        logError("%s: region from (%u, %u), %u x %u samples, leaves the given grid of %u x %u", fn, x0,
                 z0, width, depth, columns, rows);
        return;
    }
    guardedVoid(fn, [&] {
        // The region grows outward to block edges: x0 = 5 with width 2 rewrites samples 4 to 7.
        // The neighbours taken in are also read from the given grid, so they must be current
        // there, and any that lie past its edge become holes. The field's side is a multiple of
        // the block, so rounding up cannot leave the field.
        auto alignDown = [](uint64_t v) { return v / kHeightBlock * kHeightBlock; };
        auto alignUp = [](uint64_t v) { return (v + kHeightBlock - 1) / kHeightBlock * kHeightBlock; };
        const uint32_t xs = uint32_t(std::min<uint64_t>(alignDown(x0), d.n));
        const uint32_t xe = uint32_t(std::min<uint64_t>(alignUp(uint64_t(x0) + width), d.n));
        const uint32_t zs = uint32_t(std::min<uint64_t>(alignDown(z0), d.n));
        const uint32_t ze = uint32_t(std::min<uint64_t>(alignUp(uint64_t(z0) + depth), d.n));
        if (xs >= xe || zs >= ze) return;
        bool any = true;  // the range only widens
        copySamples(d, heights, columns, rows, holes, xs, xe, zs, ze, any);
        World* w = world();
        // Without a world the samples are already stored, and there are no bodies to refresh.
        if (!w) return;
        // The rewritten cells, from the lowest sample the field ever held to the highest: what
        // rests there wakes.
        const float cell = d.cellSize;
        // A sample shapes the cells on both sides of it, so the box starts one sample before the
        // region and ends one after its last: samples 4 to 7 cover positions 3 to 8, cut to 7 when
        // the field's side is 8.
        const btVector3 cornerA(float(xs == 0 ? 0 : xs - 1) * cell, d.minHeight, float(zs == 0 ? 0 : zs - 1) * cell);
        const btVector3 cornerB(float(std::min(xe, d.n - 1)) * cell, d.maxHeight, float(std::min(ze, d.n - 1)) * cell);
        w->bodies.forEach([&](uint32_t, std::unique_ptr<Body>& b) {
            // Compared by the shared samples and not by shape, so bodies made from scaled or moved
            // copies of this field are refreshed too.
            if (b->shape->src.height != shape->src.height) return;
            w->world.updateSingleAabb(b->rb.get());
            // Drops the cached contacts of the body's pairs, which were found against the old
            // surface. The pairs themselves stay, and collision detection finds their contacts
            // afresh.
            w->world.getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(
                b->rb->getBroadphaseHandle(), &w->dispatcher);
            btVector3 lo = cornerA * b->shape->scale, hi = cornerB * b->shape->scale;
            // A negative scale swaps the corners, so they are sorted again: x from 3 to 8 scaled
            // by -1 gives -3 and -8, put back as -8 to -3. The copy is needed because setMin
            // overwrites lo before hi is compared with it.
            const btVector3 a = lo;
            lo.setMin(hi);
            hi.setMax(a);
            // The body's transform sits at its centre of mass, so this steps back to the
            // geometry's own origin, from which the sample positions are measured.
            const btTransform geometry = b->rb->getWorldTransform() *
                                         btTransform(btQuaternion::getIdentity(), -b->shape->geometryCom);
            btVector3 worldLo, worldHi;
            btTransformAabb(lo, hi, 0.0f, geometry, worldLo, worldHi);
            wakeWithin(*w, worldLo, worldHi);
        });
    });
}

void cphysShapeSetOrigin(uint32_t shapeId, float x, float y, float z) {
    auto& shapes = module().shapes;
    auto it = shapes.find(shapeId);
    if (it == shapes.end()) return;
    if (!finite3(x, y, z)) {
        logError("cphysShapeSetOrigin: offset (%g, %g, %g) is not finite", x, y, z);
        return;
    }
    const btVector3 offset(x, y, z);
    // Tested before anything changes, so a refused offset leaves the old one in force.
    if (const float reach = reachOf(*it->second, offset); reachesTooFar(reach)) {
        logError("cphysShapeSetOrigin: offset (%g, %g, %g) puts the shape %g m from its origin, beyond %g m", x, y, z,
                 double(reach), double(kMaxCoordinate));
        return;
    }
    guardedVoid("cphysShapeSetOrigin", [&] {
        // The entry is replaced by a changed copy and the shape itself is never edited, so whoever
        // already holds the old reference keeps the old offset. The new offset replaces the former
        // one and is not added to it.
        auto moved = std::make_shared<Shape>(*it->second);
        // An offset no longer than about 1e-6 m is stored as exactly zero.
        moved->offset = offset.length2() <= 1e-12f ? btVector3(0, 0, 0) : offset;
        it->second = std::move(moved);
    });
}

// Only the registry's reference goes: a body still holding the shape keeps it alive. An unknown id
// does nothing.
void cphysShapeDestroy(uint32_t shapeId) { module().shapes.erase(shapeId); }

float* cphysShapeTriangles(uint32_t shapeId, int* floatCount) {
    // Cleared first, so each return without triangles leaves a count of zero.
    if (floatCount) *floatCount = 0;
    const ShapeRef shape = findShape(shapeId);
    if (!shape) return nullptr;
    return guarded("cphysShapeTriangles", static_cast<float*>(nullptr), [&]() -> float* {
        std::vector<float> tris;
        shapeTriangles(*shape, tris);
        // The count is handed back as an int, so a longer list is refused instead of being cut
        // short.
        if (tris.empty() || tris.size() > size_t(INT32_MAX)) return nullptr;
        // Taken from malloc because the buffer outlives this call and passes to the caller, who
        // must release it.
        auto* out = static_cast<float*>(std::malloc(tris.size() * sizeof(float)));
        if (!out) return nullptr;
        std::memcpy(out, tris.data(), tris.size() * sizeof(float));
        if (floatCount) *floatCount = int(tris.size());
        return out;
    });
}

}  // extern "C"
