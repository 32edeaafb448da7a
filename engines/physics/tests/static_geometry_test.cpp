// The "NGEO" blob of the static geometry.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "physics_fixture.h"

using namespace phys_test;

namespace {

// An owned copy of the blob with readers at byte offsets. The header takes 16 bytes: "NGEO", then
// words at 4, 8 (triangle count) and 12 (1 for one box, 0 when it is left out, 2 for two bodies).
// Each triangle then takes 40 bytes: nine floats for its corners and a tag word at 36. The readers
// check no bounds, so a test asserts the size before reading.
struct Blob {
    std::vector<uint8_t> bytes;
    uint32_t word(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
    float number(size_t offset) const {
        float v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
    uint32_t triangles() const { return word(8); }
};

Blob staticGeometry(const uint32_t* ids, const uint8_t* tags, uint32_t count) {
    // Matches no size the tests expect, so a call that returned data without setting the size
    // would be noticed.
    size_t size = 99;
    uint8_t* data = cphysStaticGeometry(ids, tags, count, &size);
    Blob b;
    if (data) b.bytes.assign(data, data + size);
    // The caller owns the returned buffer, so it is released once its bytes are copied; freeing
    // null does nothing.
    std::free(data);
    return b;
}

}  // namespace

TEST_F(PhysicsTest, StaticGeometryOfOneBox) {
    const uint32_t box = cphysShapeBox(1, 1, 1);
    cphysBodyCreate(1, box, CPHYS_STATIC, 0, 0, 0, 1, nullptr);
    // Moving, sensor and query-only bodies never appear.
    const auto away = poseAt(10, 0, 0);
    // At x = 10 a box of half size 1 has corners at x = 9 and 11, which would fail the coordinate
    // check below as well as the size check.
    cphysBodyCreate(2, box, CPHYS_DYNAMIC, 0, 0, 0, 1, away.data());
    cphysBodyCreate(3, box, CPHYS_KINEMATIC, 0, 0, 0, 1, away.data());
    cphysBodyCreate(4, box, CPHYS_STATIC, 0, 1, 0, 1, away.data());
    cphysBodyCreate(5, box, CPHYS_STATIC, 0, 0, 1, 1, away.data());

    const uint32_t ids[] = {1};
    const uint8_t seven[] = {7}, excluded[] = {CPHYS_TAG_EXCLUDE};
    struct Case {
        const char* what;
        const uint8_t* tags;
        uint32_t count;
        size_t size;
        uint32_t tag;
    };
    const Case cases[] = {
        {"untagged", nullptr, 0, 496, 0},
        {"tag 7", seven, 1, 496, 7},
        {"tag 254 leaves it out", excluded, 1, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Blob b = staticGeometry(ids, c.tags, c.count);
        ASSERT_EQ(b.bytes.size(), c.size);
        EXPECT_EQ(std::memcmp(b.bytes.data(), "NGEO", 4), 0);
        EXPECT_EQ(b.word(4), 1u);
        // For 496 bytes, (496 - 16) / 40 = 12 triangles, two for each face of the box.
        EXPECT_EQ(b.triangles(), (c.size - 16) / 40);
        EXPECT_EQ(b.word(12), b.triangles() ? 1u : 0u);
        for (uint32_t t = 0; t < b.triangles(); ++t) {
            const size_t at = 16 + 40 * t;
            for (int k = 0; k < 9; ++k) ASSERT_EQ(std::fabs(b.number(at + 4 * k)), 1.0f);
            ASSERT_EQ(b.word(at + 36), c.tag);
        }
    }
    cphysShutdown();
    // Starts nonzero to show that the call writes 0 even when it returns null.
    size_t size = 5;
    EXPECT_EQ(cphysStaticGeometry(nullptr, nullptr, 0, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(PhysicsTest, StaticGeometryInWorldSpace) {
    // A mesh triangle and a hull whose points sit away from its origin, both moved and turned.
    const float v[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t i[] = {0, 1, 2};
    const uint32_t mesh = cphysShapeMesh(v, 3, i, 3, 0, 1, 1, 1);
    std::vector<float> cube;
    // The bits of k pick the corner: k = 5 gives (6, 0, 1).
    for (int k = 0; k < 8; ++k) cube.insert(cube.end(), {5.0f + (k & 1), float((k >> 1) & 1), float((k >> 2) & 1)});
    const uint32_t hull = cphysShapeMesh(cube.data(), 8, nullptr, 0, 1, 1, 1, 1);
    const float s = std::sqrt(0.5f);
    // The mesh point (1, 0, 0) lands at (0, 3, -1), and (0, 0, 1) at (1, 3, 0).
    const float turned[10] = {0, 3, 0, 0, s, 0, s, 1, 1, 1};  // 90 degrees about Y: x -> -z
    cphysBodyCreate(1, mesh, CPHYS_STATIC, 0, 0, 0, 1, turned);
    cphysBodyCreate(2, hull, CPHYS_STATIC, 0, 0, 0, 1, turned);
    const Blob b = staticGeometry(nullptr, nullptr, 0);
    // One mesh triangle plus twelve for the cube's hull.
    ASSERT_EQ(b.triangles(), 13u);
    EXPECT_EQ(b.word(12), 2u);
    for (uint32_t t = 0; t < b.triangles(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const size_t at = 16 + 40 * t + 12 * k;
            const float x = b.number(at), y = b.number(at + 4), z = b.number(at + 8);
            ASSERT_TRUE(std::fabs(y - 3) < 1e-5f || std::fabs(y - 4) < 1e-5f) << y;
            // Mesh vertices land at z in {0, -1}; the hull's at z in {-5, -6}.
            const bool onMesh = std::fabs(z) < 1e-5f || std::fabs(z + 1) < 1e-5f;
            const bool onHull = std::fabs(z + 5) < 1e-4f || std::fabs(z + 6) < 1e-4f;
            // Either range passes, so no order of the bodies is assumed.
            ASSERT_TRUE(onMesh || onHull) << z;
            ASSERT_TRUE(std::fabs(x) < 1e-4f || std::fabs(x - 1) < 1e-4f) << x;
        }
    }
}
