// Particle systems and decal sets driven by the frame step: the renderable appears with the first
// frame, decals expire on the scaled frame time, and scene depth follows the decal set.
#include <gl/cmesh.h>
#include <gl/cparticles.h>
#include <gl/frame.h>

#include <particles/cpart.h>

#include "scene_fixture.h"

namespace {

class ParticleFrames : public gltest::SceneTest {
protected:
    uint32_t scene = 0, material = 0;
    uint64_t nowUs = 1000000;
    void SetUp() override {
        SceneTest::SetUp();
        scene = createScene();
        gl::openScene(scene);
        material = gl::module().engine->materialInstances.add(gfx::MaterialInstanceRecord{});
        gl::module().depthEffects = 1;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) updateFrameUs(nowUs += 16000);
    }
};

TEST_F(ParticleFrames, SystemsAndDecalsFollowTheFrames) {
    const uint32_t e = createEntity();
    addEntityToScene(scene, e);
    createParticleSystem(e, material, 50);
    const float config[] = {CPART_TAG_RENDER_MODE, 1, 1, CPART_TAG_RATE, 1, 0};
    setParticleSystemConfig(e, config, 6);
    EXPECT_FALSE(hasMesh(e));
    spawnParticles(e, 5);
    frames(2);
    EXPECT_TRUE(hasMesh(e));
    EXPECT_EQ(cpartAlive(CPART_REGISTRY_3D, e), 5u);
    EXPECT_EQ(getEntityLayerMask(e), 1);
    EXPECT_EQ(gl::getParticleSystem(e)->primitive.indexCount, 30u);

    const uint32_t d = createEntity();
    addEntityToScene(scene, d);
    createDecalSet(d, material, 2);
    std::vector<float> r(27, 0.0f);
    r[0] = r[4] = r[8] = 1;
    EXPECT_EQ(addDecal(d, r.data(), 27), 0u);
    EXPECT_EQ(addDecal(d, r.data(), 27), 1u);
    r[20] = 0.1f;  // this one lives 0.1 s of scaled time
    EXPECT_EQ(addDecal(d, r.data(), 27), 0u);
    EXPECT_EQ(decalCount(d), 2u);
    frames(1);
    EXPECT_TRUE(gl::module().currentScene->sceneDepthOn);
    frames(20);
    EXPECT_EQ(decalCount(d), 1u);
    destroyEntity(d);
    frames(1);
    EXPECT_FALSE(gl::module().currentScene->sceneDepthOn);
}

}  // namespace
