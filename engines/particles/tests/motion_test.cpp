// Motion: ageing and death, drag, the ground plane, velocity over life, curves, ribbons, spin.
#include <cmath>

#include "particle_fixture.h"

using namespace parttest;
using part::float3;

namespace {

// Checks how particles age, move and reach the vertex stream, by two routes. Some tests configure
// a whole system with records of tag, value count and values, spawn by hand, update, and then read
// counts or vertices back. The others build particles and curves directly and call the step and
// curve functions, so that each expected number can be worked out by hand.
part::SimParticle particleAt(float3 position, float3 velocity, float lifetime = 10.0f) {
    part::SimParticle p;
    p.position = position;
    p.velocity = velocity;
    p.invLifetime = 1.0f / lifetime;
    return p;
}

}  // namespace

TEST(ParticleMotion, DiesInTheUpdateThatReachesTheEndOfLife) {
    Sys s(7);
    s.config({CPART_TAG_RATE, 1, 0, CPART_TAG_LIFETIME, 2, 1, 1});
    cpartSpawn(kReg, 7, 1);
    // The update that spawns the particle already ages it. Four steps of 0.25 s add up to exactly
    // 1 s, so the fourth one takes the count to 0.
    const uint32_t expected[] = {1, 1, 1, 0};
    for (uint32_t e : expected) {
        s.update(0.25f);
        EXPECT_EQ(s.alive(), e);
    }
}

TEST(ParticleMotion, StepTable) {
    struct Case {
        const char* what;
        void (*setup)(part::System&);
        part::SimParticle particle;
        float dt;
        int steps;
        float3 position, velocity;
    };
    const float e1 = std::exp(-1.0f);
    const float g = std::exp(-0.8f);  // ground friction 8 over 0.1 s
    // The expected values fix the order inside a step. Gravity changes the velocity first (-10 *
    // 0.1 = -1) and the move uses the new value (-0.1). In the bounce, 0.3 - 0.5 falls below the
    // plane at 0.25, so y is put on the plane and -5 comes back as 1.5. Ground friction acts after
    // the move: the slide covers 0.005, 0.005g and 0.005g², and the 0.0045 left after the third
    // step is cut to 0.
    const Case cases[] = {
        {"drag before the move",
         [](part::System& s) { s.drag = 2; }, particleAt({0, 0, 0}, {10, 0, 0}), 0.5f, 1,
         {5 * e1, 0, 0}, {10 * e1, 0, 0}},
        {"gravity",
         [](part::System& s) { s.acceleration = {0, -10, 0}; }, particleAt({0, 0, 0}, {0, 0, 0}), 0.1f, 1,
         {0, -0.1f, 0}, {0, -1, 0}},
        {"bounce at 0.3",
         [](part::System& s) { s.groundEnabled = true; s.groundOffset = 0.25f; },
         particleAt({0, 0.3f, 0}, {0, -5, 0}), 0.1f, 1, {0, 0.25f, 0}, {0, 1.5f, 0}},
        {"slow fall stops bouncing and slides",
         [](part::System& s) { s.groundEnabled = true; },
         particleAt({0, 0.01f, 0}, {1, -0.2f, 0}), 0.1f, 1, {0.1f, 0, 0}, {std::exp(-0.8f), 0, 0}},
        {"sliding comes to rest",
         [](part::System& s) { s.groundEnabled = true; s.acceleration = {0, -0.5f, 0}; },
         particleAt({0, 0, 0}, {0.05f, 0, 0}), 0.1f, 3, {0.005f * (1 + g + g * g), 0, 0}, {0, 0, 0}},
        {"velocity over life moves without integrating",
         [](part::System& s) {
             // One key of value 2 times the particle's base 1 gives speed 2 along its direction
             // +Z. Two steps of 0.5 s move it 2 units while the stored velocity stays 0.
             s.velocityLifeActive = true;
             s.velocityLifeCurves[0].count = 1;
             s.velocityLifeCurves[0].valuesA[0] = 2;
         },
         [] { auto p = particleAt({0, 0, 0}, {0, 0, 0}); p.direction = {0, 0, 1}; p.velocityLifeBase[0] = 1; return p; }(),
         0.5f, 2, {0, 0, 2}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        part::System s(1, 10);
        c.setup(s);
        // Both factors depend on the settings and on dt, so they are computed after the setup has
        // run. The friction is not set by a case, so g above relies on its default.
        s.dragFactor = s.drag > 0 ? std::exp(-s.drag * c.dt) : 1.0f;
        s.groundFactor = s.groundEnabled ? std::exp(-s.groundFriction * c.dt) : 1.0f;
        part::SimParticle p = c.particle;
        float t = 0;
        // The steps of a case cover at most 1 s of a 10 s lifetime, so a false result here would
        // be a wrong death.
        for (int i = 0; i < c.steps; ++i) ASSERT_TRUE(part::stepParticle(s, p, c.dt, t));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p.position[k], c.position[k], 1e-5f) << "position " << k;
            EXPECT_NEAR(p.velocity[k], c.velocity[k], 1e-5f) << "velocity " << k;
        }
    }
}

TEST(ParticleMotion, CurveValues) {
    part::ScalarCurve ramp;
    ramp.count = 2;
    ramp.times = {0, 1};
    ramp.valuesA = {0, 1};
    ramp.valuesB = {0, 1};
    part::ScalarCurve additive = ramp;
    additive.additive = true;
    // A and B differ only in this curve, so only here does the selector matter: halfway between 1
    // and 3 is 2, times the base 1.
    part::ScalarCurve varies;
    varies.count = 1;
    varies.varies = true;
    varies.valuesA = {1};
    varies.valuesB = {3};
    struct Case { const char* what; const part::ScalarCurve* curve; float t, base, selector, expected; };
    const part::ScalarCurve none;
    const Case cases[] = {
        {"multiplied", &ramp, 0.25f, 4, 0, 1.0f},
        {"added", &additive, 0.25f, 4, 0, 4.25f},
        {"before the first key", &ramp, -1, 4, 0, 0},
        {"at the end", &ramp, 1, 4, 0, 4},
        {"selector between A and B", &varies, 0.3f, 1, 0.5f, 2},
        {"no keys gives the base", &none, 0.5f, 7, 0.5f, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FLOAT_EQ(part::evalScalar(*c.curve, c.t, c.base, c.selector), c.expected);
    }
}

TEST(ParticleMotion, RibbonKeepsSpawnOrderUntilTheOldestDies) {
    Sys s(7);
    s.config({CPART_TAG_RENDER_MODE, 1, CPART_MODE_RIBBON, CPART_TAG_RATE, 1, 0,
              CPART_TAG_LIFETIME, 2, 1, 1});
    cpartSpawn(kReg, 7, 1);
    s.update(0.1f);  // old particle, 1 s
    // The new lifetime applies to later spawns only; the living particle keeps its 1 s.
    s.config({CPART_TAG_LIFETIME, 2, 0.2f, 0.2f});
    cpartSpawn(kReg, 7, 1);
    s.update(0.1f);  // young particle, 0.2 s
    s.update(0.3f);  // the young one is past its life but stays behind the old one
    EXPECT_EQ(s.alive(), 2u);
    // Two particles and the emitter point make three ribbon points with two vertices each.
    EXPECT_EQ(cpartVertexCount(kReg, 7), 6u);
    s.update(0.6f);  // the old one dies: both leave
    EXPECT_EQ(s.alive(), 0u);
    EXPECT_EQ(cpartVertexCount(kReg, 7), 0u);
    EXPECT_EQ(cpartIndexCount(kReg, 7), 0u);
}

TEST(ParticleMotion, PlanarNoiseNeverMovesZ) {
    Sys s(7);
    s.config({CPART_TAG_PLANAR, 1, 1, CPART_TAG_NOISE, 3, 5, 0.5f, 1, CPART_TAG_RATE, 1, 0,
              CPART_TAG_SHAPE, 5, 2, 0, 0, 0, 10});
    cpartSpawn(kReg, 7, 50);
    bool movedXY = false;
    for (int u = 0; u < 10; ++u) {
        s.update(0.1f);
        const auto* v = s.vertices<part::PointVertex>();
        for (uint32_t i = 0; i < cpartVertexCount(kReg, 7); ++i) {
            ASSERT_EQ(v[i].position.z, 0.0f);
            // Noise shows in the written vertex and not in the simulated position, so comparing
            // the two proves that the noise was active and that the Z check means something.
            movedXY = movedXY || v[i].position != s.sys().particles[i].position;
        }
    }
    EXPECT_TRUE(movedXY);
}

TEST(ParticleMotion, MeshParticlesTurnWithTheirSpin) {
    Sys s(7);
    // The payload is 29 floats: two counts, then all positions, all normals, all texture
    // coordinates and the three indices, each attribute in its own block.
    std::vector<float> mesh = {CPART_TAG_MESH, 2 + 8 * 3 + 3, 3, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                               0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    s.config(mesh);
    s.config({CPART_TAG_RENDER_MODE, 1, 3, CPART_TAG_RATE, 1, 0, CPART_TAG_ANGULAR_VELOCITY, 6,
              0, 0, 3.14159265f, 0, 0, 3.14159265f});
    cpartSpawn(kReg, 7, 1);
    s.update(0.5f);  // half a turn per second: a quarter turn about z
    const auto* v = s.vertices<part::MeshGpuVertex>();
    ASSERT_EQ(cpartVertexCount(kReg, 7), 3u);
    EXPECT_NEAR(v[0].position.x, 0.0f, 1e-5f);  // (1, 0, 0) turned to (0, 1, 0)
    EXPECT_NEAR(v[0].position.y, 1.0f, 1e-5f);
}
