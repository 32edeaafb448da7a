// Vertex streams: quad order, ribbons, mesh instances, colour packing and index patterns.
#include <algorithm>
#include <cmath>
#include <random>

#include "particle_fixture.h"

using namespace parttest;
using part::float3;

namespace {

/// Puts particles at the given positions (no motion), in pool order.
void placeParticles(Sys& s, const std::vector<float3>& at) {
    // Applied on top of what the caller has configured: it replaces rate and lifetime and leaves
    // the render mode and other settings alone.
    s.config(quietSystem());
    cpartSpawn(kReg, s.id, float(at.size()));
    // A step of zero time brings the particles to life without moving or ageing them.
    s.update(0.0f);
    // The positions go straight into the pool, after the stream was written. The caller must
    // update once more before the vertices show them.
    for (size_t i = 0; i < at.size(); ++i) s.sys().particles[i].position = at[i];
}

// Builds a mesh record with a block each for positions, normals, texture coordinates and indices.
// The four vertices of a face all sit at the face's centre, which is enough for tests that look at
// counts, offsets and frames.
std::vector<float> cubeMesh() {
    // 24 vertices (4 per face), 36 indices: the layout of a typical exported cube.
    std::vector<float> r = {CPART_TAG_MESH, 0, 24, 36};
    const float3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 4; ++c) r.insert(r.end(), {normals[f].x * 0.5f, normals[f].y * 0.5f, normals[f].z * 0.5f});
    for (int f = 0; f < 6; ++f)
        for (int c = 0; c < 4; ++c) r.insert(r.end(), {normals[f].x, normals[f].y, normals[f].z});
    for (int v = 0; v < 24; ++v) r.insert(r.end(), {0.25f, 0.75f});
    for (int f = 0; f < 6; ++f) {
        // Face f owns vertices 4f to 4f + 3, and its two triangles share the edge between the
        // second and third.
        float b = float(4 * f);
        r.insert(r.end(), {b, b + 1, b + 2, b + 2, b + 1, b + 3});
    }
    // The length is filled in last. It leaves out the tag and itself: 2 counts + 72 + 72 + 48 + 36
    // = 230.
    r[1] = float(r.size() - 2);
    return r;
}

/// A light that follows the position and records where it was asked, and its many-point form.
std::vector<float3> gAsked;
// Shared with the light callbacks, which are plain functions and cannot capture; a run clears it
// together with the recorded points.
size_t gManyCalls = 0;
// Each channel varies with its own coordinate, between 0.25 and 0.75, so light taken at a wrong
// point changes the vertex colours.
void pointLight(const float* p, float* rgb) {
    gAsked.emplace_back(p[0], p[1], p[2]);
    for (int c = 0; c < 3; ++c) rgb[c] = 0.5f + 0.25f * std::sin(1.7f * p[c] + float(c));
}
// Goes through the one-point form for each point in turn, so both forms give the same colours and
// record points in the same way. Points and colours are packed three floats apiece.
void manyLight(const float* p, uint32_t count, float* rgb) {
    ++gManyCalls;
    for (uint32_t i = 0; i < count; ++i) pointLight(p + 3 * size_t(i), rgb + 3 * size_t(i));
}

}  // namespace

TEST(ParticleStreams, LitQuadsSampledAllAtOnceMatchOnePointSampling) {
    struct Run {
        std::vector<unsigned char> bytes;
        std::vector<float3> asked;
        size_t manyCalls;
    };
    // A sorted, moving and turning lit quad system, noisy or not; the many-point form set or not.
    const auto run = [](float worldSpace, float noise, bool many) {
        // At 600 particles a second for half a second, at most 300 are ever born, so the capacity
        // of 400 never cuts the run short.
        Sys s(7, 400);
        cpartSetLightSampler(kReg, pointLight);
        cpartSetLightSamplerMany(kReg, many ? manyLight : nullptr);
        s.config({CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_LIT, 1, 1, CPART_TAG_SPACE, 1, worldSpace, CPART_TAG_RATE, 1, 600,
                  CPART_TAG_LIFETIME, 2, 0.2f, 0.6f, CPART_TAG_VELOCITY, 6, -1, 0, -1, 1, 2, 1, CPART_TAG_NOISE, 4, noise, 0.8f, 0.3f, 0.5f});
        gAsked.clear();
        gManyCalls = 0;
        Run r;
        const float camera[3] = {2, 3, 9};
        for (int u = 0; u < 30; ++u) {
            const float a = 0.1f * float(u);
            // Column-major: a turn about Y that grows by 0.1 rad per update, a stretch of 1.5
            // along Y, and a moving origin (a, 1, -a).
            const float world[16] = {std::cos(a), 0, -std::sin(a), 0, 0, 1.5f, 0, 0, std::sin(a), 0, std::cos(a), 0, a, 1, -a, 1};
            s.update(1.0f / 60.0f, world, camera);
            const auto* data = static_cast<const unsigned char*>(cpartVertexData(kReg, 7));
            // Bytes of all updates are joined, so a difference in any single frame fails the
            // comparison.
            if (data) r.bytes.insert(r.bytes.end(), data, data + size_t(cpartVertexCount(kReg, 7)) * cpartVertexStride(kReg, 7));
        }
        r.asked = gAsked;
        r.manyCalls = gManyCalls;
        // The samplers belong to the registry and not to the system, so they are taken out before
        // the next run.
        cpartSetLightSampler(kReg, nullptr);
        cpartSetLightSamplerMany(kReg, nullptr);
        return r;
    };
    for (float worldSpace : {0.0f, 1.0f}) {
        for (float noise : {0.0f, 0.5f}) {
            SCOPED_TRACE(worldSpace);
            SCOPED_TRACE(noise);
            const Run one = run(worldSpace, noise, false), all = run(worldSpace, noise, true);
            // Two empty runs would also be equal; this makes sure that the light was really asked.
            ASSERT_GT(one.asked.size(), 1000u);
            EXPECT_EQ(one.manyCalls, 0u);
            EXPECT_EQ(all.manyCalls, 30u);  // once per update
            EXPECT_EQ(all.bytes, one.bytes);
            // The same points in the same order (the sampler may remember its last answer).
            ASSERT_EQ(all.asked.size(), one.asked.size());
            EXPECT_EQ(std::memcmp(all.asked.data(), one.asked.data(), one.asked.size() * sizeof(float3)), 0);
        }
    }
}

TEST(ParticleStreams, QuadsAreWrittenBackToFront) {
    // The x coordinate serves as the particle's label. Distances from the origin are 1, 5 and 3 in
    // the first case, which gives 5, 3, 1; in the last they are all 1, so the order must not
    // change.
    struct Case { const char* what; std::vector<float3> at; bool camera; std::vector<float> expectedX; };
    const Case cases[] = {
        {"farthest first", {{1, 0, 0}, {5, 0, 0}, {3, 0, 0}}, true, {5, 3, 1}},
        {"no camera keeps pool order", {{1, 0, 0}, {5, 0, 0}, {3, 0, 0}}, false, {1, 5, 3}},
        {"equal distances keep pool order", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true, {1, 0, 0}},
    };
    const float camera[3] = {0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sys s(7);
        s.config({CPART_TAG_RENDER_MODE, 1, 1});
        placeParticles(s, c.at);
        // This second update writes the placed positions to the stream, and its zero step keeps
        // them where they were put.
        s.update(0.0f, nullptr, c.camera ? camera : nullptr);
        ASSERT_EQ(cpartVertexCount(kReg, 7), 12u);
        const auto* v = s.vertices<part::QuadVertex>();
        for (size_t q = 0; q < c.expectedX.size(); ++q) {
            // All four vertices carry the quad's centre; the offset to the corner is a separate
            // field.
            for (int corner = 0; corner < 4; ++corner) EXPECT_EQ(v[4 * q + corner].position.x, c.expectedX[q]);
        }
    }
}

TEST(ParticleStreams, OneQuadHasFourCornersAndSixIndices) {
    Sys s(7);
    s.config({CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_VELOCITY, 6, 1, 1, 0, 0, 2, 2});
    placeParticles(s, {{1, 2, 3}});
    s.update(0.0f);
    ASSERT_EQ(cpartVertexCount(kReg, 7), 4u);
    EXPECT_EQ(cpartIndexCount(kReg, 7), 6u);
    const auto* v = s.vertices<part::QuadVertex>();
    // Bottom left, bottom right, top left, top right: the order that the quad index pattern 0, 1,
    // 2, 2, 1, 3 relies on.
    const glm::vec2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v[i].corner, corners[i]);
        // The vector field holds the velocity, here direction +X at speed 2.
        EXPECT_EQ(v[i].vector, float3(2, 0, 0));
        EXPECT_EQ(v[i].params, glm::vec4(1, 0, 1, 0));  // the default curve bases
        EXPECT_EQ(v[i].color, glm::vec4(1, 1, 1, 1));
    }
}

TEST(ParticleStreams, CompactQuadsAreTheFirstCornerOfEachQuad) {
    // A sorted, moving, turning and noisy quad system, compact from update `from` on.
    constexpr int kUpdates = 20;
    const auto run = [](int from) {
        Sys s(7, 400);
        s.config({CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_SPACE, 1, 1, CPART_TAG_RATE, 1, 600, CPART_TAG_LIFETIME, 2, 0.2f,
                  0.6f, CPART_TAG_VELOCITY, 6, -1, 0, -1, 1, 2, 1, CPART_TAG_NOISE, 4, 0.5f, 0.8f, 0.3f, 0.5f});
        std::vector<std::vector<part::QuadVertex>> frames;
        const float camera[3] = {2, 3, 9};
        for (int u = 0; u < kUpdates; ++u) {
            // With `from` equal to kUpdates this is never reached, which gives the full stream
            // used as the reference.
            if (u == from) cpartSetCompactQuads(kReg, 7, 1);
            const float a = 0.1f * float(u);
            const float world[16] = {std::cos(a), 0, -std::sin(a), 0, 0, 1.5f, 0, 0, std::sin(a), 0, std::cos(a), 0, a, 1, -a, 1};
            s.update(1.0f / 60.0f, world, camera);
            const auto* v = s.vertices<part::QuadVertex>();
            // Copied, because the next update writes the stream anew.
            frames.emplace_back(v, v + cpartVertexCount(kReg, 7));
            // Six indices per living particle in both forms, although a compact quad has only one
            // record.
            EXPECT_EQ(cpartIndexCount(kReg, 7), 6 * s.alive());
        }
        return frames;
    };
    const auto full = run(kUpdates);
    // Compact from the start, and switched over in the middle of a run.
    for (int from : {0, 10}) {
        SCOPED_TRACE(from);
        const auto compact = run(from);
        for (int u = 0; u < kUpdates; ++u) {
            SCOPED_TRACE(u);
            const size_t corners = u >= from ? 4 : 1;  // full records per compact one
            ASSERT_GT(compact[u].size(), 0u);
            ASSERT_EQ(compact[u].size() * corners, full[u].size());
            // In compact frames, record q must equal full record 4q, the quad's first corner.
            // Before the switch the factor is 1 and the frames are compared vertex by vertex.
            for (size_t q = 0; q < compact[u].size(); ++q)
                EXPECT_EQ(std::memcmp(&compact[u][q], &full[u][corners * q], sizeof(part::QuadVertex)), 0);
        }
    }
}

TEST(ParticleStreams, UnsortedUnlitQuadsMatchTheGeneralPath) {
    // Quads without camera, light or noise are built while stepping; lit by a light of 1 (which
    // leaves colours as they are) they take the general path, which must give the same bytes.
    // The second system uses everything a particle's step and record read: curves, velocity over
    // life, acceleration, the ground, spin and world space.
    const std::vector<float> plain = {CPART_TAG_RATE, 1, 900, CPART_TAG_LIFETIME, 2, 0.05f, 0.3f, CPART_TAG_VELOCITY, 6,
                                      -1, 0, -1, 1, 2, 1, CPART_TAG_DRAG, 1, 0.5f};
    // Starts from the plain records, so both systems share rate, lifetime, velocity and drag, and
    // the second adds to them.
    std::vector<float> everything = plain;
    everything.insert(everything.end(), {CPART_TAG_SPACE, 1, 1, CPART_TAG_ACCELERATION, 3, 0, -30, 2,
                                         CPART_TAG_GROUND, 5, 1, -0.2f, 0.1f, 0.5f, 3,
                                         CPART_TAG_VELOCITY_LIFE, 8, 0, 0, 1, 2, 1, 0.5f, 3, -1,
                                         CPART_TAG_VELOCITY_LIFE, 5, 2, 1, -1, 1, 0,
                                         CPART_TAG_ANGULAR_VELOCITY, 6, 0, 0, -2, 0, 0, 2,
                                         CPART_TAG_PARAM_CURVE, 11, 0, 0, 4, 9, 2, 0, 1, 3, 1, 0.5f, 2,
                                         CPART_TAG_PARAM_CURVE, 8, 1, 1, -3, 3, 1, 0.5f, 2, 5,
                                         CPART_TAG_PARAM_CURVE, 8, 3, 0, 0, 7, 1, 1, 1, 1,
                                         CPART_TAG_COLOR_CURVE, 18, 0.2f, 0.3f, 0.4f, 0.5f, 1, 1, 1, 1, 1,
                                         0.5f, 1, 0, 0, 1, 0, 1, 0, 0.3f});
    const auto run = [](const std::vector<float>& config, bool lit, bool compact) {
        Sys s(7, 400);
        // The callback writes nothing, so it leaves the colour as it was handed in.
        cpartSetLightSampler(kReg, [](const float*, float*) {});
        s.config(config);
        // The lit flag is the only setting that differs between the two runs being compared; it
        // selects the path.
        s.config({CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_LIT, 1, lit ? 1.0f : 0.0f});
        cpartSetCompactQuads(kReg, 7, compact ? 1 : 0);
        std::vector<unsigned char> bytes;
        for (int u = 0; u < 30; ++u) {
            const float a = 0.1f * float(u);
            const float world[16] = {std::cos(a), 0, -std::sin(a), 0, 0, 1.5f, 0, 0, std::sin(a), 0, std::cos(a), 0, a, 1, -a, 1};
            // No camera is passed, so neither path sorts and both write in pool order.
            s.update(1.0f / 60.0f, world);
            const auto* data = static_cast<const unsigned char*>(cpartVertexData(kReg, 7));
            if (data) bytes.insert(bytes.end(), data, data + size_t(cpartVertexCount(kReg, 7)) * cpartVertexStride(kReg, 7));
            EXPECT_EQ(cpartIndexCount(kReg, 7), 6 * s.alive());
        }
        cpartSetLightSampler(kReg, nullptr);
        return bytes;
    };
    for (const std::vector<float>& config : {plain, everything}) {
        for (bool compact : {false, true}) {
            SCOPED_TRACE(testing::Message() << config.size() << " config floats, compact " << compact);
            const auto general = run(config, true, compact);
            // Guards against a match between streams that are empty or nearly so.
            ASSERT_GT(general.size(), 100000u);
            EXPECT_EQ(run(config, false, compact), general);
        }
    }
}

TEST(ParticleStreams, RibbonThroughParticlesAndEmitter) {
    Sys s(7);
    s.config({CPART_TAG_RENDER_MODE, 1, 2, CPART_TAG_RATE, 1, 0, CPART_TAG_LIFETIME, 2, 1, 1});
    // With no particles there is no segment to draw, so the emitter point alone gives no vertices.
    s.update(0.1f);
    EXPECT_EQ(cpartVertexCount(kReg, 7), 0u);
    EXPECT_EQ(cpartIndexCount(kReg, 7), 0u);
    cpartSpawn(kReg, 7, 3);
    s.update(0.0f);
    // Age is a fraction of the lifetime, and the ribbon's corner x is age - 0.5: 0.999 gives
    // 0.499, a newborn gives -0.5.
    s.sys().particles[0].age = 1.0f - 1e-3f;  // about to die: corner x near 0.5
    s.update(0.0f);
    // Three particles and the emitter are four points with two vertices each; the three segments
    // between them take six indices each.
    ASSERT_EQ(cpartVertexCount(kReg, 7), 8u);
    EXPECT_EQ(cpartIndexCount(kReg, 7), 18u);
    const auto* v = s.vertices<part::QuadVertex>();
    EXPECT_NEAR(v[0].corner.x, 0.5f, 2e-3f);
    // The two vertices of a point differ in corner y, -0.5 and then 0.5, which puts them on
    // opposite edges of the ribbon.
    EXPECT_EQ(v[0].corner.y, -0.5f);
    EXPECT_EQ(v[1].corner.y, 0.5f);
    EXPECT_EQ(v[2].corner.x, -0.5f);  // born this frame
    EXPECT_EQ(v[7].corner.x, -0.5f);  // the emitter point
    EXPECT_EQ(v[7].position, float3(0.0f));
    EXPECT_EQ(v[0].params.y, 0.0f);  // tangent, no explicit side
}

TEST(ParticleStreams, RibbonSideTurnsTowardTheCameraNearEdgeOn) {
    Sys s(7);
    s.config({CPART_TAG_RENDER_MODE, 1, 2, CPART_TAG_RIBBON_ORIENT, 2, 2, 0.5f});
    // The path runs along X and the camera sits straight above the second particle, so path and
    // view are at right angles and the side facing the camera lies along Z.
    placeParticles(s, {{-2, 0, 0}, {-1, 0, 0}});
    // Side vector +Y (the particle's Y axis); the camera looks straight down it.
    const float camera[3] = {-1, 10, 0};
    s.update(0.0f, nullptr, camera);
    const auto* v = s.vertices<part::QuadVertex>();
    ASSERT_EQ(cpartVertexCount(kReg, 7), 6u);
    // Marks the vector as an explicit side; the tangent ribbon in the test before has 0 here.
    // Vertex 2 is the first of the second particle.
    EXPECT_EQ(v[2].params.y, 1.0f);
    // Fully turned to the camera-facing direction: perpendicular to the path and the view.
    EXPECT_NEAR(std::fabs(v[2].vector.z), 1.0f, 1e-5f);
    // No part of the original Y side may remain once the turn is complete.
    EXPECT_NEAR(v[2].vector.y, 0.0f, 1e-5f);
    // Without a camera the side stays the axis.
    s.update(0.0f);
    EXPECT_EQ(s.vertices<part::QuadVertex>()[2].vector, float3(0, 1, 0));
}

TEST(ParticleStreams, MeshInstancesAndColourPacking) {
    Sys s(7);
    s.config(cubeMesh());
    s.config({CPART_TAG_RENDER_MODE, 1, 3,
              CPART_TAG_COLOR_CURVE, 9, 1.2f, 0.5f, -0.1f, 1, 1.2f, 0.5f, -0.1f, 1, 0});
    placeParticles(s, {{0, 0, 0}, {2, 0, 0}});
    s.update(0.0f);
    // Each particle gets its own copy of the mesh: 2 * 24 vertices and 2 * 36 indices.
    ASSERT_EQ(cpartVertexCount(kReg, 7), 48u);
    EXPECT_EQ(cpartIndexCount(kReg, 7), 72u);
    EXPECT_EQ(cpartVertexStride(kReg, 7), 40u);
    const auto* v = s.vertices<part::MeshGpuVertex>();
    // Red sits in the lowest byte. Channels are clamped and rounded: 1.2 becomes 255, 0.5 * 255 =
    // 127.5 becomes 128, and -0.1 becomes 0.
    EXPECT_EQ(v[0].color, 255u | (128u << 8) | (0u << 16) | (255u << 24));
    // The second instance starts at vertex 24. Its first face centre is (0.5, 0, 0), moved by the
    // particle's x of 2.
    EXPECT_EQ(v[24].position, float3(2.5f, 0, 0));
    EXPECT_EQ(v[24].uv, glm::vec2(0.25f, 0.75f));
    for (int i = 0; i < 24; ++i) {
        // Handedness carried by the sign of w survives the particle's rotation.
        EXPECT_EQ(v[i].tangentFrame.w < 0, s.sys().meshVertices[i].tangentFrame.w < 0) << i;
    }
}

TEST(ParticleStreams, NegativeHandednessSurvivesRotation) {
    Sys s(7);
    s.config(cubeMesh());
    s.config({CPART_TAG_RENDER_MODE, 1, 3, CPART_TAG_ANGULAR_VELOCITY, 6, 1, 2, 3, 1, 2, 3});
    placeParticles(s, {{0, 0, 0}});
    // The first argument is w, so this is a unit quaternion with negative w. A quaternion and its
    // negation are the same rotation, which leaves the sign free to carry handedness.
    s.sys().meshVertices[0].tangentFrame = part::quat(-0.5f, 0.5f, 0.5f, 0.5f);
    // Over 1.5 s the spin adds up to more than half a turn, and multiplying rotations can flip the
    // sign of w, so the sign has to be put back after the product.
    for (int u = 0; u < 5; ++u) s.update(0.3f);
    EXPECT_LT(s.vertices<part::MeshGpuVertex>()[0].tangentFrame.w, 0.0f);
    // A vertex with positive handedness in the same mesh must keep its own sign.
    EXPECT_GT(s.vertices<part::MeshGpuVertex>()[1].tangentFrame.w, 0.0f);
}

TEST(ParticleStreams, IndexPatterns) {
    Sys s(7, 1000);
    s.config(cubeMesh());
    // The pattern covers the capacity and not the living particles: 1 index per point, 6 per quad,
    // 6 per ribbon segment and 36 per copy of the cube, times 1000.
    const uint32_t expected[4] = {1000, 6000, 6000, 36000};
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        s.config({CPART_TAG_RENDER_MODE, 1, float(mode)});
        ASSERT_EQ(cpartIndexPatternCount(kReg, 7), expected[mode]);
        std::vector<uint32_t> out(expected[mode]);
        cpartWriteIndexPattern(kReg, 7, out.data());
        // The last six indices show the final quad, starting at 4 * 999 = 3996, or the final
        // ribbon segment, starting at 2 * 999 = 1998. The ribbon ends on 2000 and 2001, the
        // emitter's pair.
        const std::vector<uint32_t> tail(out.end() - 6, out.end());
        switch (mode) {
        case 0: EXPECT_EQ(out[999], 999u); break;
        case 1: EXPECT_EQ(tail, (std::vector<uint32_t>{3996, 3997, 3998, 3998, 3997, 3999})); break;
        case 2: EXPECT_EQ(tail, (std::vector<uint32_t>{1998, 1999, 2000, 2000, 1999, 2001})); break;
        default: EXPECT_EQ(out[36], 24u); break;  // instance 1, index 0
        }
    }
    cpartWriteIndexPattern(kReg, 7, nullptr);  // refused, no crash
}

TEST(ParticleStreams, WorldSpaceVerticesAreEmitterLocal) {
    struct Case { const char* what; std::vector<float> world; };
    // The first matrix is a quarter turn about Z with scale 2, moved by (5, 6, 7). The second
    // flattens everything to one point and has no true inverse.
    const Case cases[] = {
        {"rotated, scaled and moved", {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}},
        {"determinant 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sys s(7);
        s.config({CPART_TAG_SPACE, 1, 1, CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_NOISE, 3, 0.5f, 0.3f, 0});
        placeParticles(s, {{1, 2, 3}, {-4, 0, 8}});
        s.update(0.0f, c.world.data());
        const part::mat4 inv = part::inverseAffine(glm::make_mat4(c.world.data()));
        const auto* v = s.vertices<part::QuadVertex>();
        for (uint32_t i = 0; i < cpartVertexCount(kReg, 7); ++i) {
            // Runs for both matrices with noise on: even without a true inverse, no infinity or
            // NaN may reach the stream.
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(v[i].position[k]));
        }
        // Picks out the first case by its matrix entries; only there does a local position have a
        // meaning to compare with.
        if (c.world[0] == 0 && c.world[1] == 2) {
            // Noise displaces the vertex but not the particle, so it is switched off before the
            // two are compared.
            s.config({CPART_TAG_NOISE, 3, 0, 0, 0});
            s.update(0.0f, c.world.data());
            v = s.vertices<part::QuadVertex>();
            // World position (1, 2, 3) minus the offset is (-4, -4, -4); undoing the turn and the
            // scale gives (-2, 2, -2).
            float3 expected = float3(inv * glm::vec4(s.sys().particles[0].position, 1));
            EXPECT_NEAR(glm::length(v[0].position - expected), 0.0f, 1e-5f);
        }
    }
}

TEST(ParticleStreams, RadixOrderMatchesAStableSort) {
    // A fixed seed gives the same keys on every run.
    std::mt19937 rng(5);
    // Includes an empty list and a single entry, where there is nothing to reorder.
    for (uint32_t n : {0u, 1u, 7u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<uint16_t> keys(n);
        // At most 300 different keys among 1000 entries force ties. The largest, 299 * 211 =
        // 63089, still fits 16 bits, and the factor spreads the values over both bytes.
        for (auto& k : keys) k = static_cast<uint16_t>(rng() % 300 * 211);  // many ties
        std::vector<uint32_t> order(n), scratch(n), expected(n);
        // Both orders start as 0, 1, 2 and so on, so entries with equal keys must end up in rising
        // index order.
        for (uint32_t i = 0; i < n; ++i) order[i] = expected[i] = i;
        part::radixOrder(keys.data(), order.data(), scratch.data(), n);
        std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        EXPECT_EQ(order, expected);
    }
}
