// A real motion-capture take on an entity rig: every joint's world position at key times equals
// an independent forward kinematics of the file.
#include <gl/animators.h>
#include <gl/clips.h>

#include "bvh_take.h"
#include "scene_fixture.h"

namespace {

// The animation resources are freed while the scene still exists, before the base fixture takes it
// down.
class AnimatorsBvh : public gltest::SceneTest {
protected:
    void TearDown() override {
        gl::destroyAnimationResources();
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(AnimatorsBvh, KeyTimesMatchForwardKinematicsOfTheFile) {
    const bvhtake::Bvh bvh = bvhtake::readBvh(bvhtake::kTake0101);
    // These counts guard the loops below: the sampled frames index into bvh.frames, and the joint
    // total sizes the world matrices.
    ASSERT_EQ(bvh.joints.size(), 31u);
    ASSERT_GT(bvh.frames.size(), 2000u);
    const size_t n = bvh.joints.size();

    const std::vector<uint32_t> entities = bvhtake::makeEntities(bvh);
    const uint32_t set = bvhtake::makeClip(bvh);
    ASSERT_NE(set, 0u);

    const uint32_t a = animatorCreate(entities[0]);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(animatorBind(a, set, 0, 0), 0);
    EXPECT_EQ(animatorBoundTracks(a, 0), uint32_t(n + 1));
    // Speed 0 leaves the clock to animatorSeek, so the 0.016 passed to evaluateAnimators later
    // cannot carry the pose off its key time.
    animatorPlay(a, 0, false, 0.0f, 0.0f, 0.0f, true);
    evaluateAnimators(0.0f);
    double worst = 0.0;
    for (size_t s = 0; s < 20; ++s) {
        // Spreads 20 samples over the take, skipping frame 0. With 2002 frames, s = 0 gives k = 1
        // and s = 19 gives k = 1901, inside the range.
        const size_t k = 1 + s * (bvh.frames.size() - 2) / 20;
        animatorSeek(a, 0, float(double(k) * bvh.frameTime));
        evaluateAnimators(0.016f);
        std::vector<glm::dmat4> world(n);
        for (size_t i = 0; i < n; ++i) {
            const glm::dmat4 local = bvhtake::localAt(bvh.joints[i], bvh.frames[k]);
            // Needs parents listed before their children, since a parent's world is read from an
            // earlier turn of this loop.
            world[i] = bvh.joints[i].parent < 0 ? local : world[size_t(bvh.joints[i].parent)] * local;
            const auto p = gltest::position(entities[i]);
            worst = std::max(worst, glm::length(glm::dvec3(p[0], p[1], p[2]) - glm::dvec3(world[i][3])));
        }
    }
    EXPECT_LT(worst, 1e-3);
    RecordProperty("worst", std::to_string(worst));
}
