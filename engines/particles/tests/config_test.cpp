// The configuration stream: record checks, clamps, messages and side effects.
#include <cmath>
#include <functional>

#include "particle_fixture.h"

using namespace parttest;
using part::System;

namespace {

/// A mesh record: V vertices along x with normals +Z, and `indices` (default: a fan of triangles).
std::vector<float> meshRecord(uint32_t vertexCount, std::vector<float> indices = {}) {
    // An empty list stands for "use the default", one triangle that names vertex 0 three times.
    // That is in range for any mesh with at least one vertex, so a case that passes {} tests the
    // vertex count alone.
    if (indices.empty()) indices = {0, 0, 0};
    std::vector<float> r = {CPART_TAG_MESH, 0, float(vertexCount), float(indices.size())};
    // Positions, normals and texture coordinates go in as separate blocks, not interleaved, which
    // makes eight floats per vertex. Tests that patch one attribute rely on this layout.
    for (uint32_t i = 0; i < vertexCount; ++i) r.insert(r.end(), {float(i), 0, 0});
    for (uint32_t i = 0; i < vertexCount; ++i) r.insert(r.end(), {0, 0, 1});
    for (uint32_t i = 0; i < vertexCount; ++i) r.insert(r.end(), {0.5f, 0.5f});
    r.insert(r.end(), indices.begin(), indices.end());
    // The count leaves out the tag and itself, so it can be set once the payload is complete. With
    // 4 vertices and 3 indices it is 2 + 32 + 3 = 37.
    r[1] = float(r.size() - 2);
    return r;
}

}  // namespace

TEST(ParticleConfig, RecordsTable) {
    const float nan = NAN;
    struct Case {
        const char* what;
        std::vector<float> stream;
        const char* message;  // expected line, or "" for none
        std::function<bool(const System&)> check;
    };
    // A stream is a run of records: tag, value count, values. In {3, 1, 20, 99, 0} tag 3 sets the
    // rate to 20, then tag 99 is passed over with its zero values. Where a record is refused, the
    // check expects the value a new system starts with, such as rate 5 or lifetime 5 to 5, so
    // changing those defaults means changing this table.
    const Case cases[] = {
        {"one float does nothing", {3}, "", [](const System& s) { return s.rate == 5.0f; }},
        {"rate without value", {3, 1}, "config: truncated record",
         [](const System& s) { return s.rate == 5.0f; }},
        {"unknown tag skipped", {3, 1, 20, 99, 0}, "", [](const System& s) { return s.rate == 20.0f; }},
        {"negative count ends the walk", {3, 1, 20, 3, -1, 30, 3, 1, 40}, "config: truncated record",
         [](const System& s) { return s.rate == 20.0f; }},
        {"NaN count ends the walk", {3, 1, 20, 3, nan, 30}, "config: truncated record",
         [](const System& s) { return s.rate == 20.0f; }},
        {"huge count ends the walk", {3, 1e30f, 30}, "config: truncated record",
         [](const System& s) { return s.rate == 5.0f; }},
        {"NaN tag skipped", {nan, 1, 3, 3, 1, 8}, "", [](const System& s) { return s.rate == 8.0f; }},
        {"lifetime max below min", {2, 2, 3, 1}, "lifetime: bad record",
         [](const System& s) { return s.lifetimeMin == 5.0f && s.lifetimeMax == 5.0f; }},
        {"fixed lifetime", {2, 2, 1, 1}, "",
         [](const System& s) { return s.lifetimeMin == 1.0f && s.lifetimeMax == 1.0f; }},
        {"NaN lifetime", {2, 2, nan, 1}, "lifetime: bad record",
         [](const System& s) { return s.lifetimeMin == 5.0f; }},
        {"negative rate", {3, 1, -1}, "rate: bad record", [](const System& s) { return s.rate == 5.0f; }},
        {"velocity along +Y", {4, 6, 1, 0, 5, 0, 0, 0}, "",
         [](const System& s) {
             // The vector in the record is (0, 5, 0) and the two values after it are 0. The
             // expected state splits it into the unit direction (0, 1, 0) and the length 5, which
             // fills both ends of the speed range.
             return s.velocity.mode == 1 && s.velocity.vector == part::float3(0, 1, 0) &&
                    s.velocity.speedMin == 5.0f && s.velocity.speedMax == 5.0f;
         }},
        {"zero direction becomes random", {4, 6, 1, 0, 0, 0, 0, 0}, "",
         [](const System& s) { return s.velocity.mode == 0 && s.velocity.speedMax == 0.0f; }},
        {"short velocity", {4, 5, 1, 0, 0, 0, 0}, "velocity: bad record",
         [](const System& s) { return s.velocity.mode == 0; }},
        {"equal key times refused", {10, 11, 0, 0, 1, 1, 2, 0.5f, 1, 1, 0.5f, 2, 2}, "paramCurve: bad record",
         [](const System& s) { return s.paramCurves[0].count == 0; }},
        {"increasing key times", {10, 14, 1, 1, 0, 0, 3, 0, 1, 1, 0.3f, 2, 3, 1, 4, 4}, "",
         [](const System& s) {
             // The count 14 is five leading values plus three keys of three floats. The middle key
             // is the one whose two values differ, 2 and 3.
             const auto& c = s.paramCurves[1];
             return c.count == 3 && c.additive && c.varies && c.times[2] == 1.0f;
         }},
        {"curve slot 4", {10, 5, 4, 0, 1, 1, 0}, "paramCurve: bad record",
         [](const System& s) { return s.paramCurves[0].count == 0; }},
        {"colour curve of nine keys", {11, 9, 1, 1, 1, 1, 1, 1, 1, 1, 9}, "colorCurve: bad record",
         [](const System& s) { return s.colorCurve.count == 0; }},
        {"velocity life base activates", {19, 5, 2, 0, 0.5f, 0.5f, 0}, "",
         [](const System& s) { return s.velocityLifeActive && s.velocityLifeCurves[2].baseMin == 0.5f; }},
        {"ribbon axis 7 and blend 3", {22, 2, 7, 3}, "",
         [](const System& s) { return s.ribbonOrient == 0 && s.ribbonEdgeBlend == 1.0f; }},
        {"ground clamps", {18, 5, 1, 2, 0.5f, 1.5f, -2}, "",
         [](const System& s) {
             // Out-of-range values are pulled into 0 to 1 and the record is still accepted: bounce
             // 1.5 becomes 1 and friction -2 becomes 0. Height and offset come through as given.
             return s.groundEnabled && s.groundBounce == 1.0f && s.groundFriction == 0.0f &&
                    s.groundHeight == 2.0f && s.groundOffset == 0.5f;
         }},
        {"ground NaN friction", {18, 5, 1, 0, 0, nan, nan}, "",
         [](const System& s) { return s.groundBounce == 0.0f && s.groundFriction == 0.0f; }},
        {"shape kind 6", {1, 4, 6, 0, 0, 0}, "shape: bad record", [](const System& s) { return s.shape.kind == 0; }},
        {"short sphere", {1, 5, 3, 0, 0, 0, 1}, "shape: bad record", [](const System& s) { return s.shape.kind == 0; }},
        {"sphere NaN thickness", {1, 6, 3, 1, 2, 3, 4, nan}, "",
         [](const System& s) {
             // A NaN in the last value does not refuse the record. Thickness becomes 0, and the
             // centre and radius before it are kept.
             return s.shape.kind == 3 && s.shape.thickness == 0.0f && s.shape.radius == 4.0f &&
                    s.shape.center == part::float3(1, 2, 3);
         }},
        {"box resets other fields", {1, 8, 5, 0, 0, 0, 1, 0.5f, 2, 0.5f, 1, 7, 1, 1, 1, 1, 2, 2, 2}, "",
         [](const System& s) {
             // The first record sets a cone with radius 1 and thickness 0.5. The box record
             // carries neither field, so they must return to 0 and 1 and not keep the cone's
             // values.
             return s.shape.kind == 1 && s.shape.radius == 0.0f && s.shape.thickness == 1.0f &&
                    s.shape.boxMax == part::float3(2, 2, 2);
         }},
        {"negative distance rate", {14, 1, -1}, "rateOverDistance: bad record",
         [](const System& s) { return s.rateOverDistance == 0.0f; }},
        {"render mode 4", {15, 1, 4}, "renderMode: bad record", [](const System& s) { return s.renderMode == 0; }},
        {"order truncates", {20, 1, -3.7f}, "", [](const System& s) { return s.order == -3; }},
        {"huge order saturates", {20, 1, 1e30f}, "", [](const System& s) { return s.order == INT32_MAX; }},
        {"noise keeps frequency for 0", {8, 3, 2, 0, 1}, "",
         [](const System& s) { return s.noiseEnabled && s.noiseFrequency == 0.01f && s.noiseAgeRamp == 0.0f; }},
        {"seed 0 changes nothing", {9, 1, 0}, "", [](const System& s) { return s.seed == part::splitMix64(7); }},
        {"seed record", {9, 1, 12345}, "",
         [](const System& s) {
             // The stored seed is the hash of the record's number, not the number itself, and the
             // noise seed is its low 31 bits.
             return s.seed == part::splitMix64(12345) && s.noiseSeed == (s.seed & 0x7FFFFFFFu);
         }},
        {"NaN seed refused", {9, 1, nan}, "seed: bad record", [](const System& s) { return s.seed == part::splitMix64(7); }},
        {"empty planar", {24, 0}, "planar: bad record", [](const System& s) { return !s.planar; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new system per case keeps one row's settings out of the next. The id matters: the rows
        // for seed 0 and NaN expect splitMix64(7), the seed that comes from this id.
        Sys s(7);
        LogCapture log;
        s.config(c.stream);
        // The whole captured text is compared, so an empty message demands silence, and a second
        // line would fail a case that expects one.
        std::string expected = *c.message ? std::string("[vuvozi-particles] ") + c.message + "\n" : "";
        EXPECT_EQ(log.joined(), expected);
        EXPECT_TRUE(c.check(s.sys()));
    }
}

TEST(ParticleConfig, RenderModeChangesEmptyThePoolAndBumpTheVersion) {
    Sys s(7);
    // With the rate at 0, the three particles requested below are the whole population.
    s.config({CPART_TAG_RATE, 1, 0});
    cpartSpawn(kReg, 7, 3);
    s.update(0.1f);
    // A new system is already in mode 0, so this record changes nothing: the three particles stay
    // and the version remains 1.
    s.config({CPART_TAG_RENDER_MODE, 1, 0});
    EXPECT_EQ(s.alive(), 3u);
    EXPECT_EQ(cpartGeometryVersion(kReg, 7), 1u);
    struct Case { float mode; uint32_t capacity; };
    // Every row differs from the mode before it, starting at 0, so each is a real change. The
    // capacity drops to 0 in mode 3, where no mesh has been set, and the return to 65536 shows
    // that it is worked out from the requested size, not from the previous mode's limit.
    const Case cases[] = {{1, 16000}, {2, 8192}, {3, 0}, {0, 65536}};
    Sys big(8, 65536);
    uint32_t version = cpartGeometryVersion(kReg, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        cpartSpawn(kReg, 8, 2);
        big.update(0.1f);
        big.config({CPART_TAG_RENDER_MODE, 1, c.mode});
        EXPECT_EQ(big.alive(), 0u);
        EXPECT_EQ(cpartCapacity(kReg, 8), c.capacity);
        // The expected version is raised once per round, so a mode change that moved it twice, or
        // not at all, would fail.
        EXPECT_EQ(cpartGeometryVersion(kReg, 8), ++version);
    }
}

TEST(ParticleConfig, MeshRecords) {
    struct Case { const char* what; uint32_t vertices; std::vector<float> indices; const char* message; uint32_t capacity; };
    // Accepted meshes limit the pool to 1048576 vertices in total, rounded down: 1048576 / 100
    // gives 10485 and 1048576 / 65536 gives 16. The refused rows expect capacity 0, because mode 3
    // then has no mesh to draw.
    const Case cases[] = {
        {"100 vertices", 100, {}, "", 10485},
        {"65536 vertices", 65536, {}, "", 16},
        {"65537 vertices", 65537, {}, "mesh: bad record", 0},
        {"index equal to the vertex count", 4, {0, 1, 4}, "mesh: index out of range", 0},
        {"negative index", 4, {0, -1, 2}, "mesh: index out of range", 0},
        {"two indices", 4, {0, 1}, "mesh: bad record", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sys s(7, 65536);
        // Mode 3 has to be set for the capacity to follow the mesh. It is sent before the log
        // capture starts, so the captured text belongs to the mesh record alone.
        s.config({CPART_TAG_RENDER_MODE, 1, 3});
        LogCapture log;
        s.config(meshRecord(c.vertices, c.indices));
        std::string expected = *c.message ? std::string("[vuvozi-particles] ") + c.message + "\n" : "";
        EXPECT_EQ(log.joined(), expected);
        EXPECT_EQ(cpartCapacity(kReg, 7), c.capacity);
        EXPECT_EQ(cpartMeshVertexCount(kReg, 7), *c.message ? 0u : c.vertices);
    }
}

TEST(ParticleConfig, RefusedMeshKeepsThePreviousOne) {
    Sys s(7, 100);
    s.config(meshRecord(3, {0, 1, 2}));
    EXPECT_EQ(cpartGeometryVersion(kReg, 7), 2u);  // a mesh moves the version in any mode
    LogCapture log;
    // Index 5 is one past the last of five vertices. The refusal must cover the whole record:
    // neither the new vertex count nor the new version may show, so both counts stay at 3.
    s.config(meshRecord(5, {0, 1, 5}));
    EXPECT_EQ(cpartMeshVertexCount(kReg, 7), 3u);
    EXPECT_EQ(cpartMeshIndexCount(kReg, 7), 3u);
    EXPECT_EQ(cpartGeometryVersion(kReg, 7), 2u);
}

TEST(ParticleConfig, MeshNormalsBecomeUnitTangentFrames) {
    Sys s(7);
    std::vector<float> r = meshRecord(3, {0, 1, 2});
    // normals: +Z, -Y (the reference-axis switch), zero length (falls back to +Z)
    float* normals = r.data() + 4 + 9;
    const float n[9] = {0, 0, 5, 0, -1, 0, 0, 0, 0};
    // The normals are overwritten before the record is sent. They start after the 4 header floats
    // and 9 position floats, and the first has length 5, so the input need not be normalized.
    std::copy(n, n + 9, normals);
    s.config(r);
    const part::float3 expected[3] = {{0, 0, 1}, {0, -1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        part::quat q = s.sys().meshVertices[i].tangentFrame;
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
        // The frame's rotation turns +Z into the vertex normal, so a dot product near 1 with the
        // expected unit vector means both point the same way. The tangent's direction around the
        // normal is not checked.
        part::float3 z = glm::mat3_cast(q) * part::float3(0, 0, 1);
        EXPECT_NEAR(glm::dot(z, expected[i]), 1.0f, 1e-4f);
    }
}
