// Registries: caller-chosen ids, capacity clamps, one registry per caller, reset and stale ids.
#include "particle_fixture.h"

using namespace parttest;

// Checks the rules for system ids and what a registry call answers when the id is taken, destroyed
// or hidden. Each test makes its main system through the fixture, which resets both registries
// before and after, so ids can be used again from test to test. State is changed through the
// module's calls and read back through its queries or straight from the particle pool.
TEST(ParticleRegistry, CreateRefusesZeroAndTakenIds) {
    Sys s(7);
    EXPECT_EQ(cpartCreate(kReg, 0, 10), 0);
    s.config({CPART_TAG_RATE, 1, 0});
    cpartSpawn(kReg, 7, 2);
    s.update(0.1f);
    EXPECT_EQ(cpartCreate(kReg, 7, 10), 0);
    EXPECT_EQ(s.alive(), 2u);                  // the first system keeps its particles
    EXPECT_EQ(cpartCapacity(kReg, 7), 1000u);  // and its capacity
    EXPECT_EQ(cpartCreate(CPART_REGISTRY_COUNT, 8, 10), 0);
}

TEST(ParticleRegistry, CapacityClamps) {
    struct Case { uint32_t requested, expected; };
    // A request of 0 selects the default of 1000, and requests above 65536 are cut to that limit.
    const Case cases[] = {{0, 1000}, {1, 1}, {65536, 65536}, {70000, 65536}, {0xFFFFFFFFu, 65536}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        Sys s(3, c.requested);
        EXPECT_EQ(cpartCapacity(kReg, 3), c.expected);
    }
}

TEST(ParticleRegistry, EachCallerResetsOnlyItsOwnRegistry) {
    Sys s(7);
    // The 2D engine may use the same id as the 3D layer.
    ASSERT_EQ(cpartCreate(CPART_REGISTRY_2D, 7, 10), 1);
    uint32_t noise = cpartNoiseCreate(CPART_REGISTRY_3D);
    cpartReset(CPART_REGISTRY_2D);
    EXPECT_EQ(cpartExists(CPART_REGISTRY_2D, 7), 0);
    EXPECT_EQ(cpartExists(kReg, 7), 1);
    // An absent id answers 0, so a nonzero sample is what shows that the noise object outlived the
    // reset of the other registry.
    EXPECT_NE(cpartNoise2D(kReg, noise, 3.5f, 1.25f), 0.0f);
    cpartReset(kReg);
    EXPECT_EQ(cpartExists(kReg, 7), 0);
    EXPECT_EQ(cpartNoise2D(kReg, noise, 3.5f, 1.25f), 0.0f);
}

TEST(ParticleRegistry, DestroyedIdAnswersZeroAndRecreatedStartsFresh) {
    Sys s(9);
    // Mode 1 and order -5 differ from 0, so the zeros expected after the destroy cannot be
    // leftover settings.
    s.config({CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_RATE, 1, 0, CPART_TAG_ORDER, 1, -5});
    cpartSpawn(kReg, 9, 4);
    s.update(0.1f);
    const part::SimParticle first = s.sys().particles[0];
    cpartDestroy(kReg, 9);
    EXPECT_EQ(cpartExists(kReg, 9), 0);
    EXPECT_EQ(cpartMode(kReg, 9), 0);
    EXPECT_EQ(cpartOrder(kReg, 9), 0);
    EXPECT_EQ(cpartCapacity(kReg, 9), 0u);
    EXPECT_EQ(cpartGeometryVersion(kReg, 9), 0u);
    EXPECT_EQ(cpartAlive(kReg, 9), 0u);
    EXPECT_EQ(cpartVertexCount(kReg, 9), 0u);
    EXPECT_EQ(cpartVertexData(kReg, 9), nullptr);
    EXPECT_EQ(cpartVertexStride(kReg, 9), 0u);
    EXPECT_EQ(cpartIndexCount(kReg, 9), 0u);
    EXPECT_EQ(cpartIndexPatternCount(kReg, 9), 0u);
    cpartUpdate(kReg, 9, nullptr, nullptr, 0.1f);  // nothing to do, nothing created

    // Same id, same seed, counter back at 0: the same first particle.
    ASSERT_EQ(cpartCreate(kReg, 9, 0), 1);
    s.config({CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_RATE, 1, 0});
    // One spawn instead of four is enough, because the first particle does not depend on how many
    // follow it.
    cpartSpawn(kReg, 9, 1);
    s.update(0.1f);
    EXPECT_EQ(std::memcmp(&s.sys().particles[0], &first, sizeof first), 0);
}

TEST(ParticleRegistry, HiddenSystemFreezesAndForgetsItsEmitter) {
    Sys s(5);
    // With 10 particles per unit travelled, any emitter motion that is noticed shows up as extra
    // particles.
    s.config({CPART_TAG_RATE, 1, 0, CPART_TAG_RATE_OVER_DISTANCE, 1, 10, CPART_TAG_SPACE, 1, 1});
    auto at0 = translation(0, 0, 0), at5 = translation(5, 0, 0);
    s.update(0.1f, at0.data());
    cpartSpawn(kReg, 5, 1);
    s.update(0.1f, at0.data());
    const float age = s.sys().particles[0].age;
    cpartSetVisible(kReg, 5, 0);
    s.update(0.1f, at5.data());
    EXPECT_EQ(s.sys().particles[0].age, age);
    EXPECT_EQ(cpartVertexCount(kReg, 5), 0u);
    EXPECT_EQ(cpartIndexCount(kReg, 5), 0u);
    cpartSetVisible(kReg, 5, 1);
    // The emitter jumped while hidden: the first visible update sees no motion.
    s.update(0.1f, translation(50, 0, 0).data());
    // Had the emitter's old place at 0 been remembered, the 50 units would have spawned 500
    // particles.
    EXPECT_EQ(s.alive(), 1u);
    EXPECT_EQ(s.sys().emitterVelocity, part::float3(0.0f));
}
