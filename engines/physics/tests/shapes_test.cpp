// Shape making, refusals, triangles, height fields and their rewrites.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "module.h"
#include "physics_fixture.h"
#include "seeds.h"

using namespace phys_test;

namespace {

// Triangles without an index: nine floats each, three corners of x, y and z, so shared corners are
// repeated.
struct Soup {
    std::vector<float> v;
    size_t triangles() const { return v.size() / 9; }
};

Soup trianglesOf(uint32_t shape) {
    // The call sets the number of floats, not of triangles. A null result leaves the soup empty,
    // which the tests read as 0 triangles for a released id.
    int count = -1;
    float* data = cphysShapeTriangles(shape, &count);
    Soup s;
    if (data) s.v.assign(data, data + count);
    // The array belongs to the caller and comes from malloc, so it is copied first and then freed;
    // free accepts null.
    std::free(data);
    return s;
}

// A closed, consistently wound surface: every directed edge appears once and its reverse once.
void expectClosed(const Soup& s) {
    using Key = std::tuple<long, long, long>;
    // Rounds to a ten-thousandth, so that a corner worked out separately for two triangles gets
    // the same key despite float noise.
    auto key = [](const float* p) {
        return Key{std::lround(p[0] * 1e4f), std::lround(p[1] * 1e4f), std::lround(p[2] * 1e4f)};
    };
    std::map<std::pair<Key, Key>, int> edges;
    for (size_t t = 0; t < s.triangles(); ++t) {
        const float* p = &s.v[9 * t];
        // Adds the edges 0 to 1, 1 to 2 and 2 to 0. Two neighbours wound the same way run along
        // their common edge in opposite directions.
        for (int k = 0; k < 3; ++k) ++edges[{key(p + 3 * k), key(p + 3 * ((k + 1) % 3))}];
    }
    for (const auto& [e, n] : edges) {
        // A count of 2 means that a neighbour is wound the wrong way or a triangle is doubled.
        // ASSERT leaves only this helper, and the test that called it goes on.
        ASSERT_EQ(n, 1) << "edge used twice in one direction";
        ASSERT_EQ(edges.count({e.second, e.first}), 1u) << "open edge";
    }
}

// Outward winding around a convex shape centred on the origin.
void expectOutward(const Soup& s) {
    for (size_t t = 0; t < s.triangles(); ++t) {
        const float* p = &s.v[9 * t];
        const float a[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
        const float b[3] = {p[6] - p[0], p[7] - p[1], p[8] - p[2]};
        // The cross product of two edges, which points out of the side from which the corners run
        // anticlockwise.
        const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        // Three times the centroid. Only the sign of the product below matters, so it is not
        // divided.
        const float c[3] = {p[0] + p[3] + p[6], p[1] + p[4] + p[7], p[2] + p[5] + p[8]};
        // Strictly above 0, so a triangle without area fails too.
        ASSERT_GT(n[0] * c[0] + n[1] * c[1] + n[2] * c[2], 0.0f) << "triangle " << t;
    }
}

float rayDownY(float x, float z, float top = 100.0f) {
    float hit[CPHYS_HIT_FLOATS];
    // The ray runs from `top` down to -top and hit[1] is the height it met. A miss gives NaN,
    // which also fails any EXPECT_NEAR, so a missing surface cannot pass for one at height 0.
    return cphysRaycast(hit, x, top, z, 0, -1, 0, 2 * top) ? hit[1] : NAN;
}

}  // namespace

TEST_F(PhysicsTest, PrimitivesRefuseWhatBulletCannotHave) {
    const float nan = std::nanf("");
    struct Case {
        const char* what;
        // One signature for every shape: the cylinder and capsule functions fit as they are, and
        // the box and sphere go through lambdas that capture nothing.
        uint32_t (*make)(float, float);
        float a, b;
        bool ok;
    };
    // The limits differ by shape: a half side of 0.02 is too thin for a box and a half height of
    // 0.01 for a cylinder, while a sphere of 1 mm is allowed. A capsule may have a half height of
    // 0, which makes it a sphere, but not a radius of 0.
    const Case cases[] = {
        {"box", [](float a, float b) { return cphysShapeBox(a, b, b); }, 0.5f, 1, true},
        {"thin box", [](float a, float b) { return cphysShapeBox(a, b, b); }, 0.02f, 1, false},
        {"NaN box", [](float a, float b) { return cphysShapeBox(a, b, b); }, nan, 1, false},
        {"sphere of radius 0", [](float a, float) { return cphysShapeSphere(a); }, 0, 0, false},
        {"sphere of radius 1 mm", [](float a, float) { return cphysShapeSphere(a); }, 1e-3f, 0, true},
        {"negative sphere", [](float a, float) { return cphysShapeSphere(a); }, -1, 0, false},
        {"infinite sphere", [](float a, float) { return cphysShapeSphere(a); }, INFINITY, 0, false},
        {"cylinder", cphysShapeCylinder, 1, 0.5f, true},
        {"flat cylinder", cphysShapeCylinder, 0.01f, 0.5f, false},
        {"capsule", cphysShapeCapsule, 1, 0.5f, true},
        {"capsule without cylinder", cphysShapeCapsule, 0, 0.5f, true},
        {"capsule without radius", cphysShapeCapsule, 1, 0, false},
        {"NaN capsule", cphysShapeCapsule, nan, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.make(c.a, c.b) != 0, c.ok);
        // Each refusal reports exactly one error, and taking the count resets it, so a case does
        // not see the errors of the one before.
        EXPECT_EQ(takeErrors(), c.ok ? 0u : 1u);
    }
}

TEST_F(PhysicsTest, ConvexTriangleSoupsAreClosedAndOnTheSurface) {
    struct Case {
        const char* what;
        uint32_t shape;
        float (*surfaceError)(const float* p);  // distance of a vertex from the surface
    };
    // For the boxes the error is 0 only at a corner, where x, y and z all have the size of their
    // half side. The scaled box has a negative z factor: mirroring turns the winding inside out
    // unless the triangles are turned back, which expectOutward would catch.
    const Case cases[] = {
        {"box", cphysShapeBox(1, 2, 3),
         [](const float* p) { return std::fabs(p[0] * p[0] - 1) + std::fabs(p[1] * p[1] - 4) + std::fabs(p[2] * p[2] - 9); }},
        {"sphere", cphysShapeSphere(2),
         [](const float* p) { return std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 2); }},
        {"cylinder", cphysShapeCylinder(1, 0.5f),
         [](const float* p) {
             const float r = std::sqrt(p[0] * p[0] + p[2] * p[2]);
             // A vertex on a cap may lie anywhere within the radius, such as the middle of a fan;
             // any other has to be on the side wall and between the caps.
             return std::fabs(p[1]) == 1.0f ? std::max(0.0f, r - 0.5f) : std::fabs(r - 0.5f) + std::max(0.0f, std::fabs(p[1]) - 1);
         }},
        {"capsule", cphysShapeCapsule(1, 0.5f),
         [](const float* p) {
             // How far the point lies above or below the straight part, 0 beside it. Together with
             // x and z this gives the distance to the capsule's inner segment, which is the radius
             // on the surface.
             const float y = std::max(0.0f, std::fabs(p[1]) - 1);
             return std::fabs(std::sqrt(p[0] * p[0] + y * y + p[2] * p[2]) - 0.5f);
         }},
        {"scaled box", cphysShapeScaled(cphysShapeBox(1, 1, 1), 1, 2, -3),
         [](const float* p) { return std::fabs(p[0] * p[0] - 1) + std::fabs(p[1] * p[1] - 4) + std::fabs(p[2] * p[2] - 9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Soup s = trianglesOf(c.shape);
        // Twelve is the count of a box, the least of these shapes. It also keeps an empty soup
        // from passing the checks below, which would have nothing to look at.
        ASSERT_GE(s.triangles(), 12u);
        expectClosed(s);
        expectOutward(s);
        for (size_t i = 0; i < s.v.size(); i += 3) ASSERT_LT(c.surfaceError(&s.v[i]), 1e-4f) << i;
    }
    EXPECT_EQ(trianglesOf(cphysShapeBox(1, 1, 1)).triangles(), 12u);
}

TEST_F(PhysicsTest, MeshesFromArrays) {
    // Four points in the plane y = 0: good for a mesh of two triangles, but without the volume a
    // hull needs.
    const float quad[] = {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1};
    const uint32_t twoGood[] = {0, 1, 2, 0, 2, 3};
    const uint32_t past99[] = {0, 1, 2, 0, 2, 99};
    const uint32_t past100000[] = {100000, 1, 2, 0, 2, 3};
    // The largest 32-bit value: adding 1 to it or multiplying it by 3 wraps around, so a bounds
    // check done that way in 32 bits would let it pass.
    const uint32_t pastAll[] = {0, 1, 2, 0, 4294967295u, 3};
    // The vertices are 0 to 3, so 4 is the first index that must be refused.
    const uint32_t justPast[] = {0, 1, 2, 0, 2, 4};
    struct Case {
        const char* what;
        const uint32_t* indices;
        uint32_t indexCount;
        int convex;
        float sz;
        size_t triangles;  // 0 = refused
    };
    const Case cases[] = {
        {"two triangles", twoGood, 6, 0, 1, 2},
        {"an index of 99 past 4 vertices", past99, 6, 0, 1, 0},
        {"an index of 100000", past100000, 6, 0, 1, 0},
        {"an index of 2^32 - 1", pastAll, 6, 0, 1, 0},
        {"an index one past the last vertex", justPast, 6, 0, 1, 0},
        {"an index count that is no multiple of 3", twoGood, 5, 0, 1, 0},
        {"no indices", nullptr, 0, 0, 1, 0},
        {"flat points make no hull", nullptr, 0, 1, 1, 0},
        {"scale with a zero factor", twoGood, 6, 0, 0, 0},
        {"scale of almost one", twoGood, 6, 0, 1.00001f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t id = cphysShapeMesh(quad, 4, c.indices, c.indexCount, c.convex, 1, 1, c.sz);
        EXPECT_EQ(id != 0, c.triangles != 0);
        if (id) {
            // A scale factor close to 1 must not lose or add triangles.
            EXPECT_EQ(trianglesOf(id).triangles(), c.triangles);
        }
        EXPECT_EQ(takeErrors(), c.triangles ? 0u : 1u);
    }
    // The NaN is the x of the third point; the indices are good, so the point alone is the reason
    // for the refusal.
    const float nanPoint[] = {0, 0, 0, 1, 0, 0, std::nanf(""), 0, 1};
    const uint32_t tri[] = {0, 1, 2};
    EXPECT_EQ(cphysShapeMesh(nanPoint, 3, tri, 3, 0, 1, 1, 1), 0u);
    EXPECT_EQ(takeErrors(), 1u);
}

TEST_F(PhysicsTest, HullIsCentredOnItsCentreOfMass) {
    // A cube of side 2 around (10, 20, 30), with an inner point that is not a hull vertex.
    std::vector<float> points;
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the signs of x, y and z: i = 5 gives (11, 19, 31).
        points.insert(points.end(), {10.0f + (i & 1 ? 1 : -1), 20.0f + (i & 2 ? 1 : -1), 30.0f + (i & 4 ? 1 : -1)});
    }
    points.insert(points.end(), {10.2f, 20.1f, 30});
    const uint32_t hull = cphysShapeMesh(points.data(), 9, nullptr, 0, 1, 1, 1, 1);
    ASSERT_NE(hull, 0u);
    const Soup s = trianglesOf(hull);
    // The six faces of the cube at two triangles each; the inner point adds none.
    EXPECT_EQ(s.triangles(), 12u);
    expectClosed(s);
    expectOutward(s);
    // The points went in between 9 and 31 and come back as -1 or 1, so the hull is stored around
    // its own centre.
    for (float v : s.v) EXPECT_NEAR(std::fabs(v), 1.0f, 1e-4f);

    // A body made with it keeps its origin: the hull sits at (10, 20, 30) from there.
    const auto pose = poseAt(0, 0, 0);
    ASSERT_NE(cphysBodyCreate(5, hull, CPHYS_DYNAMIC, 0, 0, 0, 1, pose.data()), 0u);
    // The cube's top, 20 + 1.
    EXPECT_NEAR(rayDownY(10, 30), 21.0f, 1e-3f);
    ASSERT_EQ(cphysPullBodies(1), 1);
    // The pose handed out is that of the body's origin, not of the hull's centre at (10, 20, 30).
    EXPECT_NEAR(cphysPulledPoses()[0], 0.0f, 1e-5f);
    EXPECT_NEAR(cphysPulledPoses()[1], 0.0f, 1e-5f);
}

// Moments of inertia of a dynamic body, kg m^2, along its axes.
btVector3 inertiaOf(uint32_t body) {
    // Bullet stores the inverse moments. They are above 0 only for a body that can turn, so this
    // must not be used on a static one, where it would divide by 0.
    const btVector3 inverse = phys::findBody(body)->rb->getInvInertiaDiagLocal();
    return btVector3(1 / inverse.x(), 1 / inverse.y(), 1 / inverse.z());
}

// A hull weighs as its solid polyhedron: a cube of 8 corners as the solid box, m (a^2 + b^2) / 3
// for half sides a and b; an n-gon prism of circumradius R and half height H (its own polygon, not
// the circle) m R^2 (2 + cos t) / 6 about its axis and m R^2 (2 + cos t) / 12 + m H^2 / 3 across,
// t = 2 pi / n. Also lying off the origin and scaled, and the box shape beside them.
TEST_F(PhysicsTest, HullsHaveTheirPolyhedronsInertia) {
    // Takes the half sides and the centre of the box.
    auto cube = [](float hx, float hy, float hz, const btVector3& at) {
        std::vector<float> p;
        for (int i = 0; i < 8; ++i) {
            p.insert(p.end(), {at.x() + (i & 1 ? hx : -hx), at.y() + (i & 2 ? hy : -hy), at.z() + (i & 4 ? hz : -hz)});
        }
        p.insert(p.end(), {at.x() + 0.1f * hx, at.y(), at.z()});  // an inner point changes nothing
        return cphysShapeMesh(p.data(), uint32_t(p.size() / 3), nullptr, 0, 1, 1, 1, 1);
    };
    auto prism = [](int n, float radius, float half) {
        std::vector<float> p;
        // Each corner of the polygon gives one point on the upper cap and one on the lower, so n =
        // 6 makes 12 points around the y axis.
        for (int i = 0; i < n; ++i) {
            const float a = 2 * 3.14159265f * float(i) / float(n);
            p.insert(p.end(), {radius * std::cos(a), half, radius * std::sin(a), radius * std::cos(a), -half, radius * std::sin(a)});
        }
        return cphysShapeMesh(p.data(), uint32_t(p.size() / 3), nullptr, 0, 1, 1, 1, 1);
    };
    const float kPi = 3.14159265f, mass = 12;
    auto boxInertia = [&](float a, float b, float c) {
        // The cube of half side 0.5 and 12 kg gives 12 * (0.25 + 0.25) / 3 = 2 about each axis.
        return btVector3(mass * (b * b + c * c) / 3, mass * (a * a + c * c) / 3, mass * (a * a + b * b) / 3);
    };
    auto prismInertia = [&](int n, float r, float h) {
        // For the hexagon with r = 0.8 and h = 0.3, t is 60 degrees: along the axis 12 * 0.64 *
        // 2.5 / 6 = 3.2, and across it 1.6 + 12 * 0.09 / 3 = 1.96. With many corners cos t nears 1
        // and the first becomes the m r^2 / 2 of a round cylinder.
        const float t = 2 * kPi / float(n), along = mass * r * r * (2 + std::cos(t)) / 6;
        return btVector3(0.5f * along + mass * h * h / 3, along, 0.5f * along + mass * h * h / 3);
    };
    struct Case {
        const char* name;
        uint32_t shape;
        btVector3 expected;
    };
    // The box off the origin is expected to have the moments about its own centre, so its offset
    // of (5, -3, 2) must add nothing. The scaled cube has half sides 1, 0.5 and 0.25.
    const Case cases[] = {
        {"cube", cube(0.5f, 0.5f, 0.5f, btVector3(0, 0, 0)), boxInertia(0.5f, 0.5f, 0.5f)},
        {"flat box far off the origin", cube(1.0f, 0.2f, 0.6f, btVector3(5, -3, 2)), boxInertia(1.0f, 0.2f, 0.6f)},
        {"cube scaled by (2, 1, 0.5)", cphysShapeScaled(cube(0.5f, 0.5f, 0.5f, btVector3(0, 0, 0)), 2, 1, 0.5f), boxInertia(1.0f, 0.5f, 0.25f)},
        {"64-gon prism", prism(64, 0.5f, 1.0f), prismInertia(64, 0.5f, 1.0f)},
        {"hexagonal prism", prism(6, 0.8f, 0.3f), prismInertia(6, 0.8f, 0.3f)},
        {"box shape", cphysShapeBox(0.5f, 0.5f, 0.5f), boxInertia(0.5f, 0.5f, 0.5f)},
    };
    uint32_t entity = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.shape, 0u);
        // The place along z moves on by 3 m with each entity, to keep the bodies apart.
        const auto pose = poseAt(0, 50, 3.0f * float(entity));
        const uint32_t body = cphysBodyCreate(++entity, c.shape, CPHYS_DYNAMIC, mass, 0, 0, 1, pose.data());
        ASSERT_NE(body, 0u);
        const btVector3 got = inertiaOf(body);
        // Compared axis by axis, with 2 % of room. The flat box has three different moments, 1.6,
        // 5.44 and 4.16, so the right numbers on swapped axes fail.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.expected[k], 0.02f * c.expected[k]) << "axis " << k;
    }
}

// Hulls standing on a face slide down a 35 degree ramp as the box shape does, flat on the face:
// v = g (sin a - mu cos a) t, slowed by the bodies' damping. A cube hull and prisms of 12 and 24
// corners on their caps, each beside a box, on a box ramp and on a hull ramp, over several seeds
// of the solver's order (prisms rocked on the corners their manifold kept and slid fast).
TEST_F(SeededTest, FlatHullsSlideLikeTheBoxShape) {
    const float angle = 35.0f * 3.14159265f / 180.0f;
    const float q[4] = {-std::sin(angle / 2), 0, 0, std::cos(angle / 2)};  // falling towards -Z
    // Position, rotation as x, y, z, w, then scale.
    const float rampPose[10] = {0, -1, 0, q[0], q[1], q[2], q[3], 1, 1, 1};
    auto hullOf = [](const std::vector<float>& points) { return cphysShapeMesh(points.data(), uint32_t(points.size() / 3), nullptr, 0, 1, 1, 1, 1); };
    auto cornersOf = [](float hx, float hy, float hz) {
        std::vector<float> p;
        for (int i = 0; i < 8; ++i) p.insert(p.end(), {i & 1 ? hx : -hx, i & 2 ? hy : -hy, i & 4 ? hz : -hz});
        return p;
    };
    auto prismOf = [](int corners) {
        std::vector<float> p;
        for (int i = 0; i < corners; ++i) {
            // Half a step of turn puts a flat side, not a corner, across the x axis: with 12
            // corners the first one stands at 15 degrees.
            const float t = 2 * 3.14159265f * (float(i) + 0.5f) / float(corners);
            // Caps at 0.5 above and below the centre, the same as the box's half height, so the
            // prisms and boxes can start at the same distance from the ramp.
            for (float y : {-0.5f, 0.5f}) p.insert(p.end(), {0.5f * std::cos(t), y, 0.5f * std::sin(t)});
        }
        return p;
    };
    // The speed after 1 s without damping, 9.81 * (0.5736 - 0.6 * 0.8192), about 0.81 m/s. A
    // friction of 0.6 holds a body up to about 31 degrees, so at 35 they slide, but slowly.
    const float closed = 9.81f * (std::sin(angle) - 0.6f * std::cos(angle));
    for (const bool hullRamp : {false, true}) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            // The shutdown in here releases the shapes, so the ramp, the hulls and the box have to
            // be made again after it for every seed.
            freshWorld(seed);
            const uint32_t ramp = hullRamp ? hullOf(cornersOf(20, 1, 40)) : cphysShapeBox(20, 1, 40);
            ASSERT_NE(cphysBodyCreate(1, ramp, CPHYS_STATIC, 0, 0, 0, 1, rampPose), 0u);
            const struct {
                const char* name;
                uint32_t shape;
            } hulls[] = {{"cube hull", hullOf(cornersOf(0.5f, 0.5f, 0.5f))}, {"12-corner prism", hullOf(prismOf(12))}, {"24-corner prism", hullOf(prismOf(24))}};
            const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
            // Resting on the ramp's top face, 1 m along its normal (0, cos a, -sin a) from its centre.
            const btVector3 normal(0, std::cos(angle), -std::sin(angle));
            std::vector<std::pair<uint32_t, uint32_t>> pairs;
            for (int i = 0; i < 3; ++i) {
                uint32_t ids[2];
                for (int k = 0; k < 2; ++k) {
                    // 1.5 along the normal is the ramp's half thickness of 1 plus the body's half
                    // height of 0.5, so they start in contact and do not drop. The lanes are 4 m
                    // apart, from x = -12 to 8, well within the ramp's half width of 20.
                    const btVector3 at = btVector3(-12.0f + 4.0f * float(2 * i + k), -1, 0) + normal * 1.5f;
                    const float pose[10] = {at.x(), at.y(), at.z(), q[0], q[1], q[2], q[3], 1, 1, 1};
                    ids[k] = cphysBodyCreate(uint32_t(10 + 2 * i + k), k == 0 ? hulls[i].shape : box, CPHYS_DYNAMIC, 0, 0, 0, 1, pose);
                }
                pairs.emplace_back(ids[0], ids[1]);
            }
            // One second of simulated time, the t that `closed` is worked out for.
            runSteps(60);
            for (size_t i = 0; i < pairs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << hulls[i].name << (hullRamp ? " on a hull ramp" : " on a box ramp") << ", seed " << seed);
                const auto [h, b] = pairs[i];
                float vh[3], vb[3], wh[3];
                cphysBodyGetLinearVelocity(h, vh);
                cphysBodyGetLinearVelocity(b, vb);
                cphysBodyGetAngularVelocity(h, wh);
                const float sh = std::sqrt(vh[0] * vh[0] + vh[1] * vh[1] + vh[2] * vh[2]);
                const float sb = std::sqrt(vb[0] * vb[0] + vb[1] * vb[1] + vb[2] * vb[2]);
                // The hull is held to within 1 % of the box beside it, and the box to within 3 %
                // of the formula, which leaves out damping. A hull that is wrong by itself
                // therefore shows apart from an error that both share.
                EXPECT_NEAR(sh, sb, 0.01f * sb);
                EXPECT_NEAR(sb, closed, 0.03f * closed);
                EXPECT_LT(std::sqrt(wh[0] * wh[0] + wh[1] * wh[1] + wh[2] * wh[2]), 0.05f);  // not rocking
            }
        }
    }
}

TEST_F(PhysicsTest, ShapeOriginReplacesAndKeepsOldBodies) {
    const uint32_t box = cphysShapeBox(0.5f, 0.5f, 0.5f);
    cphysShapeSetOrigin(box, 0, 1, 0);
    // The second call replaces the first: the box's top is at 2 + 0.5 = 2.5, where adding the two
    // would give 3.5.
    cphysShapeSetOrigin(box, 0, 2, 0);
    // A null pose puts the body at the origin.
    cphysBodyCreate(1, box, CPHYS_STATIC, 0, 0, 0, 1, nullptr);
    EXPECT_NEAR(rayDownY(0, 0), 2.5f, 1e-4f);
    cphysShapeSetOrigin(box, 0, 0, 0);
    const auto aside = poseAt(5, 0, 0);
    cphysBodyCreate(2, box, CPHYS_STATIC, 0, 0, 0, 1, aside.data());
    // The body made after the change gets the origin of 0, so its top is at 0.5.
    EXPECT_NEAR(rayDownY(5, 0), 0.5f, 1e-4f);
    EXPECT_NEAR(rayDownY(0, 0), 2.5f, 1e-4f) << "the earlier body keeps its shape";

    cphysShapeDestroy(box);
    // A destroyed id is refused as a source for new shapes, although a body still uses the shape
    // behind it.
    EXPECT_EQ(cphysShapeScaled(box, 2, 2, 2), 0u);
    EXPECT_NEAR(rayDownY(0, 0), 2.5f, 1e-4f) << "bodies outlive the id";
}

TEST_F(PhysicsTest, ShapeIdsAreNeverReused) {
    const uint32_t a = cphysShapeSphere(1);
    // A scale of 1 still gives a new id, not the old one again.
    const uint32_t same = cphysShapeScaled(a, 1, 1, 1);
    EXPECT_GT(same, a);
    cphysShutdown();
    // The counter carries on through a shutdown, so an id kept from before cannot come to mean a
    // newer shape.
    EXPECT_GT(cphysShapeSphere(1), same);
    EXPECT_EQ(trianglesOf(a).triangles(), 0u) << "shutdown released the old ids";
}

TEST_F(PhysicsTest, HeightFieldGridsAndRefusals) {
    // Larger than any grid that is accepted below, so the claimed counts, not the buffer, decide
    // each case.
    std::vector<float> h(100 * 100, 1.0f);
    std::vector<uint8_t> holes(100 * 100, 0);
    struct Case {
        const char* what;
        uint32_t heightCount, columns, rows;
        const uint8_t* holes;
        uint32_t holeCount;
        float cell;
        size_t triangles;  // 0 = refused
    };
    // A grid of samples has one cell less than samples each way and two triangles a cell: 3 x 5
    // gives 2 * 4 * 2 = 16. A grid of 100000 per side has 1e10 samples, which does not fit in 32
    // bits, so the comparison with the height count must not be done in them.
    const Case cases[] = {
        {"3 x 5", 15, 3, 5, nullptr, 0, 1, 2 * 4 * 2},
        {"9 x 9", 81, 9, 9, holes.data(), 81, 1, 8 * 8 * 2},
        {"heights shorter than the grid", 14, 3, 5, nullptr, 0, 1, 0},
        {"holes shorter than the grid", 15, 3, 5, holes.data(), 14, 1, 0},
        {"one column", 5, 1, 5, nullptr, 0, 1, 0},
        {"100000 per side", 15, 100000, 100000, nullptr, 0, 1, 0},
        {"cell size 0", 15, 3, 5, nullptr, 0, 0, 0},
        {"NaN cell size", 15, 3, 5, nullptr, 0, std::nanf(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t id = cphysShapeHeightField(h.data(), c.heightCount, c.columns, c.rows, c.holes,
                                                  c.holeCount, c.cell, 1, 1, 1);
        EXPECT_EQ(id != 0, c.triangles != 0);
        if (id) {
            EXPECT_EQ(trianglesOf(id).triangles(), c.triangles);
        }
        EXPECT_EQ(takeErrors(), c.triangles ? 0u : 1u);
    }
    std::fill(holes.begin(), holes.end(), 1);
    EXPECT_EQ(cphysShapeHeightField(h.data(), 15, 3, 5, holes.data(), 15, 1, 1, 1, 1), 0u);
    EXPECT_EQ(takeErrors(), 0u) << "an all-hole field is no error, just nothing";
    // Sample 4 is among the 15 used, so one bad height is enough to refuse the whole field.
    h[4] = std::nanf("");
    EXPECT_EQ(cphysShapeHeightField(h.data(), 15, 3, 5, nullptr, 0, 1, 1, 1, 1), 0u);
    EXPECT_EQ(takeErrors(), 1u);
}

TEST_F(PhysicsTest, HeightFieldHolesAndRewrites) {
    // 10 x 10 samples at height 0, cell 1, the cell at (2..3, 2..3) cut out.
    std::vector<float> flat(100, 0.0f);
    std::vector<uint8_t> holes(100, 0);
    // Row 2, column 2. A hole belongs to a sample and opens the four cells that meet there, so the
    // gap runs from 1 to 3 in both x and z.
    holes[2 * 10 + 2] = 1;
    const uint32_t field = cphysShapeHeightField(flat.data(), 100, 10, 10, holes.data(), 100, 1, 1, 1, 1);
    ASSERT_NE(field, 0u);
    ASSERT_NE(cphysBodyCreate(1, field, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
    EXPECT_NEAR(rayDownY(5.5f, 5.5f), 0.0f, 1e-5f);
    EXPECT_TRUE(std::isnan(rayDownY(1.9f, 1.9f))) << "every cell touching a hole sample is open";
    EXPECT_TRUE(std::isnan(rayDownY(2.5f, 2.5f)));
    EXPECT_TRUE(std::isnan(rayDownY(-0.5f, 5.0f))) << "sample 0 sits at the origin";

    // Rewriting x0 = 5, width 1 takes whole blocks of 4: columns 4 to 7 from the new grid.
    std::vector<float> raised(100, 1.0f);
    cphysShapeUpdateHeightField(field, raised.data(), 100, 10, 10, 5, 0, 1, 10, nullptr, 0);
    EXPECT_NEAR(rayDownY(1.5f, 5.5f), 0.0f, 1e-5f);
    EXPECT_NEAR(rayDownY(5.5f, 5.5f), 1.0f, 1e-5f);
    // Halfway between column 3, still at 0, and column 4, now at 1: the cell across the border of
    // the block becomes a slope. Columns 8 and 9 belong to the next block and stay at 0.
    EXPECT_NEAR(rayDownY(3.5f, 5.5f), 0.5f, 1e-5f);
    EXPECT_NEAR(rayDownY(8.5f, 5.5f), 0.0f, 1e-5f);
    // A narrower input grid leaves the block's columns past its edge as holes.
    cphysShapeUpdateHeightField(field, raised.data(), 60, 6, 10, 5, 0, 1, 10, nullptr, 0);
    // The new grid has columns 0 to 5, so 4 and 5 are still raised, while 6 and 7 have no input.
    EXPECT_NEAR(rayDownY(4.5f, 5.5f), 1.0f, 1e-5f);
    EXPECT_TRUE(std::isnan(rayDownY(6.5f, 5.5f)));

    // Refusals change nothing.
    cphysShapeUpdateHeightField(field, raised.data(), 99, 10, 10, 0, 0, 10, 10, nullptr, 0);
    cphysShapeUpdateHeightField(cphysShapeBox(1, 1, 1), raised.data(), 100, 10, 10, 0, 0, 10, 10, nullptr, 0);
    // One error each: the first call passes 99 heights for a grid of 100, the second the id of a
    // box.
    EXPECT_EQ(takeErrors(), 2u);
    // Either call would have raised this spot to 1.
    EXPECT_NEAR(rayDownY(1.5f, 5.5f), 0.0f, 1e-5f);

    // A dynamic box dropped on the raised strip rests on it.
    const auto above = poseAt(4.5f, 3, 5.5f);
    // The box reaches from 4.25 to 4.75 in x, inside the one cell between columns 4 and 5 that is
    // still whole.
    cphysBodyCreate(2, cphysShapeBox(0.25f, 0.25f, 0.25f), CPHYS_DYNAMIC, 0, 0, 0, 1, above.data());
    runSteps(180);
    // The strip's height of 1 plus the box's full height of 0.5. The ray starts at 10 and meets
    // the box before the field.
    EXPECT_NEAR(rayDownY(4.5f, 5.5f, 10), 1.5f, 0.02f) << "the box top";
}

// Debian's RealisticTerrain.ter (Terragen): 257 x 257 elevations; every vertical ray through a
// sample lands at that sample's height.
TEST_F(PhysicsTest, RealTerrainIsHitAtItsSampleHeights) {
    const Terrain t = realisticTerrain();
    // Stops the test here if the file could not be read, before the heights are indexed.
    ASSERT_EQ(t.columns, 257u) << "assimp-testmodels is installed by scripts/install-deps";
    ASSERT_EQ(t.rows, 257u);
    const uint32_t columns = t.columns, rows = t.rows;
    const std::vector<float>& heights = t.heights;
    // Cells of 2 m, so sample (c, r) lies at x = 2c and z = 2r, as the rays below have it.
    const uint32_t field = cphysShapeHeightField(heights.data(), uint32_t(heights.size()), columns,
                                                 rows, nullptr, 0, 2.0f, 1, 1, 1);
    ASSERT_NE(field, 0u);
    ASSERT_NE(cphysBodyCreate(9, field, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
    // Steps of 16 run from 0 to 256 and so include both outer edges of the 257 samples.
    for (uint32_t r = 0; r < rows; r += 16) {
        for (uint32_t c = 0; c < columns; c += 16) {
            SCOPED_TRACE(testing::Message() << c << ", " << r);
            float hit[CPHYS_HIT_FLOATS];
            // The ray gives back the entity of the body it hit, here 9.
            ASSERT_EQ(cphysRaycast(hit, c * 2.0f, 1000, r * 2.0f, 0, -1, 0, 2000), 9u);
            // Heights are stored row by row, with the columns running fastest.
            ASSERT_NEAR(hit[1], heights[r * columns + c], 1e-3f);
            ASSERT_GT(hit[4], 0.0f) << "the normal faces up";
        }
    }
}
