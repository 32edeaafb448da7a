// Footsteps of an entity biped delivered by the animation pass: world positions through the
// model's parent, both feet, before the pass's events, and none without a callback.
#include <gl/animators.h>
#include <gl/clips.h>

#include <anim/canim.h>

#include <string>
#include <vector>

#include "glue_calls.h"
#include "scene_fixture.h"
#include "scenes.h"

namespace {

struct Step {
    uint32_t animator;
    int32_t side;
    float x, y, z;
};
std::vector<Step> sSteps;
std::vector<int> sOrder;  // 0 step, 1 event

class AnimatorSteps : public gltest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        gl::destroyAnimationResources();
        sSteps.clear();
        sOrder.clear();
    }
    void TearDown() override {
        gl::setAnimatorStepFunc(nullptr);
        setAnimatorEventFunc(nullptr);
        gl::destroyAnimationResources();
        SceneTest::TearDown();
    }
};

}  // namespace

TEST_F(AnimatorSteps, BothFeetStepInTheWorldOfTheModelsParent) {
    const animtest::Walk walk = animtest::makeWalk();
    const uint32_t set = animtest::walkClipSet(walk);
    const uint32_t parent = createEntity(), model = createEntity();
    setParent(model, parent, false);
    setPosition(parent, 5, 0, 2);
    std::vector<uint32_t> joints;
    size_t start = 0;
    for (size_t i = 0; i < walk.rig.parents.size(); ++i) {
        const size_t end = walk.rig.names.find('\n', start);
        const std::string name = walk.rig.names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end + 1;
        const uint32_t e = createEntity();
        setName(e, name.c_str());
        const int32_t p = walk.rig.parents[i];
        setParent(e, p < 0 ? model : joints[size_t(p)], false);
        setPosition(e, walk.rig.rest[10 * i], walk.rig.rest[10 * i + 1], walk.rig.rest[10 * i + 2]);
        joints.push_back(e);
    }
    const uint32_t a = animatorCreate(model);
    ASSERT_EQ(animatorBind(a, set, 0, 0), 0);
    animatorPlay(a, 0, true, 0.0f, 0.0f, 1.0f, true);

    // No callback: nothing is gathered.
    for (int i = 0; i < 10; ++i) evaluateAnimators(1.0f / 60.0f);
    gl::setAnimatorStepFunc([](uint32_t id, int32_t side, float x, float y, float z) {
        sSteps.push_back({id, side, x, y, z});
        sOrder.push_back(0);
    });
    setAnimatorEventFunc([](uint32_t, uint16_t, uint8_t) { sOrder.push_back(1); });
    for (int i = 0; i < 48; ++i) evaluateAnimators(1.0f / 60.0f);  // to 0.95 s: no loop seam

    // Only the right foot-down at 0.6 s falls in the delivered window (the left one was at 0.1 s).
    ASSERT_EQ(sSteps.size(), 1u);
    const Step& s = sSteps[0];
    EXPECT_EQ(s.animator, a);
    EXPECT_EQ(s.side, 1);
    std::vector<float> spans(8 * 8);
    const uint32_t n = canimAnimatorSlotContacts(a, 0, spans.data(), 8);
    bool matched = false;
    for (uint32_t k = 0; k < n; ++k) {
        const float* sp = &spans[8 * k];
        if (sp[0] != 1.0f || sp[1] < 0.5f) continue;
        EXPECT_NEAR(s.x, sp[3] + 5.0f, 1e-4f);
        EXPECT_NEAR(s.y, sp[4], 1e-4f);
        EXPECT_NEAR(s.z, sp[5] + 2.0f, 1e-4f);
        matched = true;
    }
    EXPECT_TRUE(matched);

    // Played on past the loop's seam: the left foot steps too, and within a pass the footsteps
    // come before the events.
    bool bothInOnePass = false;
    for (int i = 0; i < 12; ++i) {
        sOrder.clear();
        evaluateAnimators(1.0f / 60.0f);
        bool eventSeen = false, stepSeen = false;
        for (int o : sOrder) {
            if (o == 1) {
                eventSeen = true;
            } else {
                EXPECT_FALSE(eventSeen) << i;
                stepSeen = true;
            }
        }
        bothInOnePass = bothInOnePass || (eventSeen && stepSeen);
    }
    EXPECT_TRUE(bothInOnePass);  // the seam: the right foot's contact from the start, and the loop
    bool left = false;
    for (const Step& st : sSteps) left = left || st.side == 0;
    EXPECT_TRUE(left);
}
