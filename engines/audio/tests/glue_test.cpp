// The scene audio glue against a fake scene: transforms, camera and occlusion probes.
#include <gtest/gtest.h>

#include <audio/audio_glue.h>

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "audio_fixture.h"
#include "module.h"

using namespace audiotest;

namespace {

// Scene state that the tests edit between updates. Each probe is logged as the entity, then the
// ray's start and end points; hit chooses the answer the rays get.
struct FakeScene {
    bool open = true;
    bool hasCamera = true;
    float camera[3] = {0, 0, 0};
    std::map<uint32_t, std::array<float, 3>> entities;  // translation-only transforms
    std::vector<std::pair<uint32_t, std::array<float, 6>>> probes;
    bool hit = true;
};
// The callbacks in kFake capture nothing, so they reach the scene of the running test through this
// pointer. It is null outside a GlueScope, and they dereference it unchecked.
FakeScene* gScene = nullptr;

// Writes a column-major 4x4 matrix: indices 0, 5, 10 and 15 are the diagonal, and 12 to 14 hold
// the position. Without rotation, forward stays (0, 0, -1).
void translation(const float* p, float* m) {
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    m[12] = p[0];
    m[13] = p[1];
    m[14] = p[2];
}

const AudioSceneAccess kFake = {
    [] { return gScene->open; },
    [](float* m) {
        // Returning false means there is no transform, and the matrix is left unwritten.
        if (!gScene->hasCamera) return false;
        translation(gScene->camera, m);
        return true;
    },
    [](uint32_t e, float* m) {
        auto it = gScene->entities.find(e);
        if (it == gScene->entities.end()) return false;
        translation(it->second.data(), m);
        return true;
    },
    [](uint32_t e, const float* from, const float* to) {
        // Logged before answering, so the tests count the rays asked for, whatever the result.
        gScene->probes.push_back({e, {from[0], from[1], from[2], to[0], to[1], to[2]}});
        return gScene->hit ? 1 : -1;  // -1: no physics world
    },
};

// Declare it after the EngineScope: it is then destroyed first, and the bindings are dropped while
// the engine is still there. The destructor clears gScene last, once the glue no longer holds
// callbacks that would read it.
struct GlueScope {
    GlueScope() {
        gScene = &scene;
        audioSetSceneAccess(&kFake);
    }
    ~GlueScope() {
        audioResetBindings();
        audioSetSceneAccess(nullptr);
        gScene = nullptr;
    }
    FakeScene scene;
};

// Handles count from 1, so handle 1 is sources[0]; 0 is not valid here.
const audio::Source& source(uint32_t h) { return audio::engine().sources[h - 1]; }
float length(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

TEST(AudioGlue, PosesAndVelocities) {
    EngineScope engine;
    GlueScope glue;
    const uint32_t s = caudSourceCreate();
    glue.scene.entities[7] = {1, 2, 3};
    glue.scene.entities[9] = {0, 0, 0};
    audioAttachSource(s, 7);
    audioAttachSource(s, 0);  // entity 0 leaves the binding as it is
    updateAudio(0.1f);
    EXPECT_FLOAT_EQ(source(s).position[2], 3.0f);
    EXPECT_FLOAT_EQ(length(source(s).velocity), 0.0f);  // first bound frame
    EXPECT_FLOAT_EQ(source(s).direction[2], -1.0f);     // forward is -z of the transform
    glue.scene.entities[7] = {11, 2, 3};  // 10 units in 0.1 s: capped to 60
    updateAudio(0.1f);
    EXPECT_NEAR(length(source(s).velocity), 60.0f, 1e-4);
    EXPECT_NEAR(source(s).velocity[0], 60.0f, 1e-4);

    // The camera carries the listener until an entity does; that entity's first velocity is 0.
    glue.scene.camera[0] = 4;
    // With no listener entity set, the listener takes the camera's position.
    updateAudio(0.1f);
    EXPECT_FLOAT_EQ(audio::engine().listener.position[0], 4.0f);
    audioSetListener(9);
    // Entity 9 moves before its first update as listener, and the listener also jumps there from
    // the camera at x = 4. Neither step may show up as speed.
    glue.scene.entities[9] = {0, 5, 0};
    updateAudio(0.1f);
    EXPECT_FLOAT_EQ(audio::engine().listener.position[1], 5.0f);
    EXPECT_FLOAT_EQ(length(audio::engine().listener.velocity), 0.0f);

    // No scene: nothing moves.
    glue.scene.open = false;
    // The entity moves while the scene is closed, so a source still at x = 11 shows that the
    // update did not read it.
    glue.scene.entities[7] = {50, 0, 0};
    updateAudio(0.1f);
    EXPECT_FLOAT_EQ(source(s).position[0], 11.0f);
}

TEST(AudioGlue, OcclusionBudgetAndRays) {
    EngineScope engine;
    GlueScope glue;
    const float occluded[9] = {1, 50, 1, 360, 360, 1, 0, 0, 1};
    std::map<uint32_t, uint32_t> sourceOf;  // entity -> source
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t s = caudSourceCreate();
        caudSourceSetParams(s, occluded, 9);
        // Placed at x = 2 to 11, all beyond the 0.7 within which no rays are cast.
        glue.scene.entities[100 + i] = {float(i) + 2.0f, 0, 0};
        audioAttachSource(s, 100 + i);
        sourceOf[100 + i] = s;
    }
    // Lists the probed entities in order, folding the consecutive rays of one entity into a single
    // entry, and empties the log so that the next call sees only the next update.
    auto probed = [&] {
        std::vector<uint32_t> order;
        for (const auto& p : glue.scene.probes) {
            if (order.empty() || order.back() != p.first) order.push_back(p.first);
        }
        glue.scene.probes.clear();
        return order;
    };
    updateAudio(0.016f);
    const std::vector<uint32_t> first = probed();
    ASSERT_EQ(first.size(), 8u);  // the first eight bindings, three rays each
    // The walk stops at the end of the list and does not wrap: from index 8 only two of the ten
    // bindings are left, though the budget is eight.
    updateAudio(0.016f);
    const std::vector<uint32_t> second = probed();
    ASSERT_EQ(second.size(), 2u);  // cursor 8: the ninth and tenth
    updateAudio(0.016f);
    const std::vector<uint32_t> third = probed();  // cursor 16, offset 6: seventh to tenth
    // The cursor has moved on by eight, not by the two probed, and 16 % 10 = 6. Entities are named
    // through the earlier results, so the test does not depend on the order the bindings are kept
    // in.
    EXPECT_EQ(third, (std::vector<uint32_t>{first[6], first[7], second[0], second[1]}));
    // Every ray reported a hit, which gives full occlusion.
    EXPECT_FLOAT_EQ(source(sourceOf[first[0]]).occlusionTarget, 1.0f);

    // Within 0.7 of the listener: target 0 without a ray. Straight above: rays offset along x.
    audioResetBindings();
    const uint32_t near = caudSourceCreate(), above = caudSourceCreate();
    caudSourceSetParams(near, occluded, 9);
    caudSourceSetParams(above, occluded, 9);
    // Starts fully occluded, so the target of 0 below has to come from the update.
    caudSourceSetOcclusion(near, 1.0f);
    glue.scene.entities[1] = {0.5f, 0, 0};
    glue.scene.entities[2] = {0, 10, 0};
    audioAttachSource(near, 1);
    audioAttachSource(above, 2);
    // Rays now answer -1, which must count as unobstructed: the source above is probed three times
    // and still gets target 0.
    glue.scene.hit = false;
    updateAudio(0.016f);
    EXPECT_FLOAT_EQ(source(near).occlusionTarget, 0.0f);
    EXPECT_FLOAT_EQ(source(above).occlusionTarget, 0.0f);
    ASSERT_EQ(glue.scene.probes.size(), 3u);
    for (const auto& p : glue.scene.probes) EXPECT_EQ(p.first, 2u);
    // The three rays start half a unit apart at the source's height of 10 and run down towards the
    // listener at the origin.
    const float xs[3] = {-0.5f, 0.0f, 0.5f};
    for (int i = 0; i < 3; ++i) {
        const auto& r = glue.scene.probes[size_t(i)].second;
        EXPECT_FLOAT_EQ(r[0], xs[i]);
        EXPECT_FLOAT_EQ(r[1], 10.0f);
        EXPECT_NEAR(r[4], 0.6f, 1e-5);  // ends 0.6 short of the listener
    }
}
