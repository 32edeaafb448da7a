// Turning a shape's source, scale and offset into Bullet shapes, and shapes into triangles.
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>

#include "height_field.h"
#include "module.h"

namespace phys {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kSlices = 16;        // around the Y axis
constexpr int kSphereStacks = 8;   // pole to pole
constexpr int kCapStacks = 4;      // per capsule end
// Hulls of up to this many points know their faces: prisms of up to 32 corners (their contacts search
// every face of the hull each step, hull_contacts.cpp).
constexpr size_t kMaxFacedHullVertices = 64;

btVector3 absScale(const btVector3& s) { return btVector3(std::fabs(s.x()), std::fabs(s.y()), std::fabs(s.z())); }

// Closed surface of revolution about Y from a profile of (radius, y) points running from the top
// pole to the bottom pole; outward winding.
void revolve(const std::vector<std::pair<float, float>>& profile, const btVector3& scale,
             std::vector<btVector3>& out) {
    auto at = [&](size_t k, int j) {
        const float phi = 2.0f * kPi * float(j % kSlices) / kSlices;
        const float r = profile[k].first;
        return btVector3(r * std::cos(phi), profile[k].second, r * std::sin(phi)) * scale;
    };
    for (size_t k = 0; k + 1 < profile.size(); ++k) {
        for (int j = 0; j < kSlices; ++j) {
            const btVector3 a = at(k, j), b = at(k, j + 1), c = at(k + 1, j + 1), d = at(k + 1, j);
            if (profile[k].first > 0.0f) out.insert(out.end(), {a, b, c});
            if (profile[k + 1].first > 0.0f) out.insert(out.end(), {a, c, d});
        }
    }
}

void arc(std::vector<std::pair<float, float>>& profile, float r, float yCentre, float from, float to,
         int steps) {
    for (int i = 0; i <= steps; ++i) {
        const float t = from + (to - from) * float(i) / steps;
        const bool pole = (i == 0 && from == 0.0f) || (i == steps && to == kPi);
        profile.emplace_back(pole ? 0.0f : r * std::sin(t), yCentre + r * std::cos(t));
    }
}

void boxTriangles(const btVector3& h, std::vector<btVector3>& out) {
    auto v = [&](int i) {
        return btVector3(i & 1 ? h.x() : -h.x(), i & 2 ? h.y() : -h.y(), i & 4 ? h.z() : -h.z());
    };
    // Two outward triangles per face, corners indexed by their sign bits (x 1, y 2, z 4).
    static const int kFaces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                     {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& f : kFaces) {
        out.insert(out.end(), {v(f[0]), v(f[1]), v(f[2]), v(f[0]), v(f[2]), v(f[3])});
    }
}

// The solid polyhedron's moments of inertia per kilogram about its centroid along the shape's axes,
// from the tetrahedra between an inner point and its outward triangles. A tetrahedron (0, a, b, c)
// of unit density has the second moment det(a, b, c) / 120 (a a' + b b' + c c' + s s'), s = a + b + c;
// the inertia is trace(M) - M of the total moment M moved to the centroid. The products of inertia
// are left out: a body's frame keeps the shape's axes.
btVector3 polyhedronInertia(const std::vector<btVector3>& triangles, const btVector3& inner, double volume,
                            const btVector3& centroid) {
    double m[3][3] = {};
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const btVector3 a = triangles[i] - inner, b = triangles[i + 1] - inner, c = triangles[i + 2] - inner;
        const double det = a.dot(b.cross(c));
        const btVector3 sum = a + b + c;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                m[r][k] += det / 120.0 *
                           (double(a[r]) * a[k] + double(b[r]) * b[k] + double(c[r]) * c[k] + double(sum[r]) * sum[k]);
            }
        }
    }
    const btVector3 d = centroid - inner;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) m[r][k] = m[r][k] / volume - double(d[r]) * d[k];
    }
    const double trace = m[0][0] + m[1][1] + m[2][2];
    return btVector3(float(trace - m[0][0]), float(trace - m[1][1]), float(trace - m[2][2]));
}

// Outward triangles of a hull (fan per face), its volume, centroid and, when asked, its moments of
// inertia per kilogram.
bool hullOf(const std::vector<btVector3>& points, std::vector<btVector3>& vertices,
            std::vector<btVector3>& triangles, float& volume, btVector3& centroid,
            btVector3* inertia = nullptr) {
    btConvexHullComputer hc;
    if (points.size() < 4 ||
        hc.compute(&points[0].x(), sizeof(btVector3), int(points.size()), 0.0f, 0.0f) < 0.0f ||
        hc.vertices.size() < 4) {
        return false;
    }
    vertices.assign(&hc.vertices[0], &hc.vertices[0] + hc.vertices.size());
    btVector3 inner(0, 0, 0);
    for (const btVector3& v : vertices) inner += v;
    inner /= float(vertices.size());
    triangles.clear();
    for (int f = 0; f < hc.faces.size(); ++f) {
        const btConvexHullComputer::Edge* first = &hc.edges[hc.faces[f]];
        const btVector3 a = hc.vertices[first->getSourceVertex()];
        const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace();
        for (int guard = 0; e->getTargetVertex() != first->getSourceVertex() && guard < 4096; ++guard) {
            btVector3 b = hc.vertices[e->getSourceVertex()], c = hc.vertices[e->getTargetVertex()];
            if ((b - a).cross(c - a).dot(a - inner) < 0.0f) std::swap(b, c);
            triangles.insert(triangles.end(), {a, b, c});
            e = e->getNextEdgeOfFace();
        }
    }
    double vol = 0.0;
    btVector3 sum(0, 0, 0);
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        const btVector3 a = triangles[i] - inner, b = triangles[i + 1] - inner, c = triangles[i + 2] - inner;
        const float v = a.dot(b.cross(c)) / 6.0f;
        vol += v;
        sum += (a + b + c) * (v / 4.0f);
    }
    if (!(vol > 1e-9)) return false;
    volume = float(vol);
    centroid = inner + sum / float(vol);
    if (inertia) *inertia = polyhedronInertia(triangles, inner, vol, centroid);
    return true;
}

template <class T, class... A>
std::shared_ptr<btCollisionShape> make(A&&... args) {
    return std::make_shared<T>(static_cast<A&&>(args)...);
}

}  // namespace

bool isTriangleMesh(const Shape& shape) { return shape.src.kind == ShapeKind::Mesh; }

btVector3 shapeInertia(const Shape& shape, float mass) {
    btVector3 inertia(0, 0, 0);
    if (shape.src.kind == ShapeKind::Hull) return shape.unitInertia * mass;
    if (shape.src.kind != ShapeKind::Capsule) {
        shape.geometry->calculateLocalInertia(mass, inertia);
        return inertia;
    }
    // A cylinder of half height h and two hemispheres of radius r, mass shared by volume. About
    // the long axis: m r^2 / 2 and 2/5 m r^2. Across it, through the centre: the cylinder's
    // m (r^2/4 + h^2/3), and each hemisphere's 2/5 m r^2 about its flat face moved out to the
    // centre (its centre of mass is 3r/8 beyond the face): m (2/5 r^2 + h^2 + 3/4 h r).
    const auto& capsule = static_cast<const btCapsuleShape&>(*shape.geometry);
    const double r = capsule.getRadius(), h = capsule.getHalfHeight();
    const double cylinder = 2.0 * h, spheres = 4.0 / 3.0 * r;  // volumes over pi r^2
    const double mc = mass * cylinder / (cylinder + spheres), ms = mass - mc;
    const double along = mc * r * r / 2 + ms * 0.4 * r * r;
    const double across = mc * (r * r / 4 + h * h / 3) + ms * (0.4 * r * r + h * h + 0.75 * h * r);
    inertia.setValue(float(across), float(along), float(across));
    return inertia;
}

bool buildShape(Shape& shape, const char*& why) {
    const ShapeSource& src = shape.src;
    const btVector3 s = shape.scale, as = absScale(s);
    const float volumeScale = as.x() * as.y() * as.z();
    shape.geometryCom.setZero();
    shape.volume = 0.0f;
    switch (src.kind) {
        case ShapeKind::Box: {
            const btVector3 h = src.dims * as;
            auto box = std::make_shared<btBoxShape>(h);
            box->setMargin(std::min(kConvexRadius, 0.5f * h[h.minAxis()]));
            box->initializePolyhedralFeatures();  // hulls meet it face to face (hull_contacts.cpp)
            shape.geometry = box;
            shape.volume = 8.0f * h.x() * h.y() * h.z();
            break;
        }
        case ShapeKind::Sphere: {
            const float r = src.dims.x();
            if (as.x() == as.y() && as.y() == as.z()) {
                shape.geometry = make<btSphereShape>(r * as.x());
            } else {
                const btVector3 centre(0, 0, 0);
                auto ellipsoid = std::make_shared<btMultiSphereShape>(&centre, &r, 1);
                ellipsoid->setLocalScaling(as);
                shape.geometry = ellipsoid;
            }
            shape.volume = 4.0f / 3.0f * kPi * r * r * r * volumeScale;
            break;
        }
        case ShapeKind::Cylinder: {
            // Bullet's Y cylinder is round: a different X and Z scale takes the larger.
            const float r = src.dims.y() * std::max(as.x(), as.z()), h = src.dims.x() * as.y();
            auto cylinder = std::make_shared<btCylinderShape>(btVector3(r, h, r));
            cylinder->setMargin(std::min(kConvexRadius, 0.5f * std::min(r, h)));
            shape.geometry = cylinder;
            shape.volume = kPi * r * r * 2.0f * h;
            break;
        }
        case ShapeKind::Capsule: {
            const float r = src.dims.y() * std::max(as.x(), as.z()), h = src.dims.x() * as.y();
            shape.geometry = make<btCapsuleShape>(r, 2.0f * h);
            shape.volume = kPi * r * r * 2.0f * h + 4.0f / 3.0f * kPi * r * r * r;
            break;
        }
        case ShapeKind::Hull: {
            std::vector<btVector3> points;
            points.reserve(src.hull->vertices.size());
            for (const btVector3& v : src.hull->vertices) points.push_back(v * s);
            std::vector<btVector3> vertices, triangles;
            btVector3 centroid;
            if (!hullOf(points, vertices, triangles, shape.volume, centroid, &shape.unitInertia)) {
                why = "the points span no volume";
                return false;
            }
            // Bullet adds its margin outside the points: shrink the hull by it first, so the
            // surface stays where the points are.
            btConvexHullComputer shrunk;
            const float margin = shrunk.compute(&points[0].x(), sizeof(btVector3), int(points.size()),
                                                kConvexRadius, 0.25f);
            if (margin < 0.0f || shrunk.vertices.size() < 4) {
                why = "the points span no volume";
                return false;
            }
            auto hull = std::make_shared<btConvexHullShape>(&shrunk.vertices[0].x(),
                                                            shrunk.vertices.size(), sizeof(btVector3));
            hull->setMargin(margin);
            // The faces a box or another hull meets (hull_contacts.cpp): those of the points' own
            // polyhedron, not of the shrunk one.
            if (vertices.size() <= kMaxFacedHullVertices) {
                btConvexHullShape faces(&vertices[0].x(), int(vertices.size()), sizeof(btVector3));
                faces.setMargin(0);
                if (faces.initializePolyhedralFeatures()) {
                    btConvexPolyhedron polyhedron = *faces.getConvexPolyhedron();
                    hull->setPolyhedralFeatures(polyhedron);
                }
            }
            shape.geometry = hull;
            shape.geometryCom = centroid;
            break;
        }
        case ShapeKind::Mesh:
            if (s == btVector3(1, 1, 1)) {
                shape.geometry = std::shared_ptr<btCollisionShape>(src.mesh, src.mesh->bvh.get());
            } else {
                shape.geometry = make<btScaledBvhTriangleMeshShape>(src.mesh->bvh.get(), s);
            }
            break;
        case ShapeKind::HeightField:
            shape.geometry = make<HeightFieldShape>(src.height, s);
            break;
    }
    if (shape.geometryCom.fuzzyZero()) {
        shape.centred = shape.geometry;
    } else {
        auto compound = std::make_shared<btCompoundShape>(false, 1);
        compound->addChildShape(btTransform(btQuaternion::getIdentity(), -shape.geometryCom),
                                shape.geometry.get());
        shape.centred = compound;
    }
    return true;
}

void shapeTriangles(const Shape& shape, std::vector<float>& out) {
    const ShapeSource& src = shape.src;
    const btVector3 s = shape.scale, as = absScale(s);
    std::vector<btVector3> tris;
    switch (src.kind) {
        case ShapeKind::Box:
            boxTriangles(src.dims * as, tris);
            break;
        case ShapeKind::Sphere: {
            std::vector<std::pair<float, float>> profile;
            arc(profile, src.dims.x(), 0.0f, 0.0f, kPi, kSphereStacks);
            revolve(profile, as, tris);
            break;
        }
        case ShapeKind::Cylinder: {
            const float r = src.dims.y() * std::max(as.x(), as.z()), h = src.dims.x() * as.y();
            revolve({{0.0f, h}, {r, h}, {r, -h}, {0.0f, -h}}, btVector3(1, 1, 1), tris);
            break;
        }
        case ShapeKind::Capsule: {
            const float r = src.dims.y() * std::max(as.x(), as.z()), h = src.dims.x() * as.y();
            std::vector<std::pair<float, float>> profile;
            arc(profile, r, h, 0.0f, 0.5f * kPi, kCapStacks);
            arc(profile, r, -h, 0.5f * kPi, kPi, kCapStacks);
            revolve(profile, btVector3(1, 1, 1), tris);
            break;
        }
        case ShapeKind::Hull: {
            std::vector<btVector3> points, vertices;
            for (const btVector3& v : src.hull->vertices) points.push_back(v * s);
            float volume;
            btVector3 centroid;
            hullOf(points, vertices, tris, volume, centroid);
            break;
        }
        case ShapeKind::Mesh: {
            const MeshData& m = *src.mesh;
            for (int i : m.indices) {
                tris.push_back(btVector3(m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]) * s);
            }
            break;
        }
        case ShapeKind::HeightField: {
            const float big = 1e30f;
            static_cast<const HeightFieldShape&>(*shape.geometry)
                .forEachTriangle(btVector3(-big, -big, -big), btVector3(big, big, big),
                                 [&](const btVector3& a, const btVector3& b, const btVector3& c, int) {
                                     tris.insert(tris.end(), {a, b, c});
                                 });
            break;
        }
    }
    out.reserve(out.size() + tris.size() * 3);
    for (const btVector3& v : tris) {
        const btVector3 p = v - shape.geometryCom;
        out.insert(out.end(), {p.x(), p.y(), p.z()});
    }
}

}  // namespace phys
