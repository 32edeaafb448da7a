// Emission: rate, distance and burst counts, full pools, spawn placement and shapes.
#include <cmath>

#include "particle_fixture.h"

using namespace parttest;

TEST(ParticleEmission, CountsPerUpdate) {
    struct Case {
        const char* what;
        std::vector<float> config;
        float burstBefore;       // cpartSpawn before every update
        float stepX;             // emitter travel along x per update
        std::vector<uint32_t> spawned;  // new particles per update
    };
    // Fractions carry over between updates. Rate 5 at 0.1 s adds 0.5, so a particle appears at
    // every second update. Distance adds 2 * 0.25 = 0.5 as well, but starts one update later
    // because the first has no travel. Bursts of 2.5 alternate between 2 and 3.
    const Case cases[] = {
        {"rate 5 at dt 0.1", {CPART_TAG_RATE, 1, 5}, 0, 0, {0, 1, 0, 1, 0, 1}},
        {"distance 2 per unit, 0.25 per update",
         {CPART_TAG_RATE, 1, 0, CPART_TAG_RATE_OVER_DISTANCE, 1, 2}, 0, 0.25f, {0, 0, 1, 0, 1, 0}},
        {"bursts of 2.5", {CPART_TAG_RATE, 1, 0}, 2.5f, 0, {2, 3, 2, 3}},
        {"negative bursts spawn nothing", {CPART_TAG_RATE, 1, 0}, -2.5f, 0, {0, 0, 0}},
        {"huge burst fills the pool", {CPART_TAG_RATE, 1, 0}, 1e30f, 0, {1000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sys s(7);
        s.config(quietSystem());
        // Sent after the quiet settings so that the case's own records win.
        s.config(c.config);
        uint32_t before = 0;
        for (size_t u = 0; u < c.spawned.size(); ++u) {
            SCOPED_TRACE(u);
            if (c.burstBefore != 0) cpartSpawn(kReg, 7, c.burstBefore);
            auto m = translation(c.stepX * float(u), 0, 0);
            s.update(0.1f, m.data());
            // The growth of the pool equals the number spawned as long as no particle dies during
            // the run. A death would make the difference too small, or wrap it, as the counts are
            // unsigned.
            EXPECT_EQ(s.alive() - before, c.spawned[u]);
            before = s.alive();
        }
    }
}

TEST(ParticleEmission, FullPoolDropsTheRest) {
    Sys s(7, 10);
    s.config({CPART_TAG_RATE, 1, 250});
    s.update(0.1f);
    EXPECT_EQ(s.alive(), 10u);
    EXPECT_EQ(s.sys().lastSpawned, 10u);
    // The request is counted before the pool limit applies: 250 * 0.1 asks for 25, of which 10
    // fit.
    EXPECT_EQ(s.sys().lastRequested, 25u);
    EXPECT_EQ(s.sys().spawnCounter, 10u);  // dropped particles draw no numbers
}

TEST(ParticleEmission, WorldSpaceRateParticlesSpreadAlongTheFrame) {
    Sys s(7);
    // Rate 40 gives four particles per 0.1 s update. The long lifetime keeps the first four alive,
    // so the second group sits at indices 4 to 7.
    s.config({CPART_TAG_RATE, 1, 40, CPART_TAG_SPACE, 1, 1, CPART_TAG_LIFETIME, 2, 100, 100});
    s.update(0.1f, translation(0, 0, 0).data());
    EXPECT_EQ(s.alive(), 4u);
    s.update(0.1f, translation(1, 0, 0).data());
    ASSERT_EQ(s.alive(), 8u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The emitter goes from x = 0 to 1 in this update, and its four particles are born at 1/4,
        // 2/4, 3/4 and 4/4 of the way.
        EXPECT_NEAR(s.sys().particles[4 + i].position.x, 0.25f * float(i + 1), 1e-6f);
        EXPECT_NEAR(s.sys().particles[i].position.x, 0.0f, 1e-6f);  // first frame: no travel
    }
    // Local space: every particle appears at the shape.
    Sys local(8);
    local.config({CPART_TAG_RATE, 1, 40});
    local.update(0.1f, translation(0, 0, 0).data());
    local.update(0.1f, translation(1, 0, 0).data());
    for (const auto& p : local.sys().particles) EXPECT_EQ(p.position, part::float3(0.0f));
}

TEST(ParticleEmission, FirstVisibleUpdateNeverEmitsByDistance) {
    Sys s(7);
    s.config({CPART_TAG_RATE, 1, 0, CPART_TAG_RATE_OVER_DISTANCE, 1, 100});
    // There is no earlier position to measure from, so appearing at x = 500 must not count as
    // travel. At 100 per unit it would otherwise ask for 50000 particles.
    s.update(0.1f, translation(500, 0, 0).data());
    EXPECT_EQ(s.alive(), 0u);
    EXPECT_EQ(s.sys().emitterVelocity, part::float3(0.0f));
    s.update(0.1f, translation(501, 0, 0).data());
    EXPECT_EQ(s.alive(), 100u);
    // One unit in 0.1 s is a velocity of 10, and the same unit of travel yields the 100 particles
    // above.
    EXPECT_NEAR(s.sys().emitterVelocity.x, 10.0f, 1e-3f);
}

TEST(ParticleEmission, ShapesAndDirections) {
    struct Case {
        const char* what;
        std::vector<float> config;
        bool (*ok)(const part::SimParticle&);
    };
    const Case cases[] = {
        {"planar hemisphere stays above its centre",
         {CPART_TAG_PLANAR, 1, 1, CPART_TAG_SHAPE, 6, 4, 0, 1, 0, 2, 1},
         [](const part::SimParticle& p) { return p.position.y >= 1.0f && p.position.z == 0.0f; }},
        {"cone of angle 0 fires straight up",
         {CPART_TAG_SHAPE, 8, 5, 0, 0, 0, 1, 0, 2, 1, CPART_TAG_VELOCITY, 6, 0, 0, 0, 0, 2, 2},
         [](const part::SimParticle& p) {
             // With angle 0 there is no sideways spread, so x is compared exactly. The height may
             // be anywhere along the cone's length of 2.
             return p.direction == part::float3(0, 1, 0) && std::fabs(p.velocity.y - 2.0f) < 1e-5f &&
                    p.velocity.x == 0.0f && p.position.y >= 0.0f && p.position.y <= 2.0f;
         }},
        {"sphere fires radially",
         {CPART_TAG_SHAPE, 6, 3, 1, 1, 1, 3, 1, CPART_TAG_VELOCITY, 6, 0, 0, 0, 0, 2, 2},
         [](const part::SimParticle& p) {
             // The outward direction is measured from the shape's centre (1, 1, 1), not from the
             // origin, and the velocity must line up with it.
             part::float3 out = glm::normalize(p.position - part::float3(1, 1, 1));
             return std::fabs(glm::length(p.velocity) - 2.0f) < 1e-4f &&
                    glm::dot(glm::normalize(p.velocity), out) > 0.9999f &&
                    glm::length(p.position - part::float3(1, 1, 1)) <= 3.0001f;
         }},
        {"box fires in random directions at speed 2",
         {CPART_TAG_SHAPE, 7, 1, 0, 0, 0, 1, 2, 3, CPART_TAG_VELOCITY, 6, 0, 0, 0, 0, 2, 2},
         [](const part::SimParticle& p) {
             return std::fabs(glm::length(p.velocity) - 2.0f) < 1e-4f && p.position.x >= 0 &&
                    p.position.x <= 1 && p.position.y <= 2 && p.position.z <= 3 && p.direction != part::float3(0.0f);
         }},
        {"sphere shell of thickness 0",
         {CPART_TAG_SHAPE, 6, 3, 0, 0, 0, 2, 0},
         [](const part::SimParticle& p) { return std::fabs(glm::length(p.position) - 2.0f) < 1e-4f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sys s(7);
        s.config(quietSystem());
        s.config(c.config);
        cpartSpawn(kReg, 7, 200);
        // The update turns the burst into particles, and a step of 0 leaves them where they were
        // born, so the checks see the spawn positions.
        s.update(0.0f);
        ASSERT_EQ(s.alive(), 200u);
        // Failures are counted so that a broken shape reports one number instead of up to 200
        // separate errors.
        int bad = 0;
        for (const auto& p : s.sys().particles) bad += c.ok(p) ? 0 : 1;
        EXPECT_EQ(bad, 0);
    }
}

TEST(ParticleEmission, SpawnedAgeFollowsThePlaceInTheFrame) {
    Sys s(7);
    s.config({CPART_TAG_RATE, 1, 20, CPART_TAG_LIFETIME, 2, 100, 100});
    s.update(0.1f);  // two rate particles born at frac 0.5 and 1, then stepped by dt
    ASSERT_EQ(s.alive(), 2u);
    // The age is the part of the frame left after birth plus the full step: (1 - 0.5) * 0.1 + 0.1
    // = 0.15. The particle born at the frame's end has just the step, 0.1.
    EXPECT_NEAR(s.sys().particles[0].age, 0.15f, 1e-6f);
    EXPECT_NEAR(s.sys().particles[1].age, 0.1f, 1e-6f);
}
