// Clip sets of the 3D layer: the bulk query and the model-root registry.
#include <gl/animators.h>
#include <gl/clips.h>
#include <gl/cscene.h>

#include <anim/canim.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "module.h"
#include "glue_calls.h"

TEST(GlClips, InfosReportTheTotal) {
    gl::destroyAnimationResources();
    // No tracks and a length of 1.5, which the checks on infos[0] read back.
    const float tracks[] = {0.0f, 1.5f};
    const uint32_t set = createClipFromTracks("", tracks, 2);
    // The odd starting values -1 and 9 show whether an entry was written.
    ClipInfo infos[2] = {{nullptr, -1.0f, 9}, {nullptr, -1.0f, 9}};
    EXPECT_EQ(getClipInfos(set, infos, 2), 1u);
    EXPECT_STREQ(infos[0].name, "clip");
    EXPECT_FLOAT_EQ(infos[0].duration, 1.5f);
    EXPECT_EQ(infos[0].trackCount, 0u);
    EXPECT_EQ(infos[1].trackCount, 9u);  // untouched past the count
    // The return value is the set's clip total whatever the buffer: a null array or a capacity of
    // 0 still gives 1, and an unknown set gives 0.
    EXPECT_EQ(getClipInfos(set, nullptr, 5), 1u);
    EXPECT_EQ(getClipInfos(set, infos, 0), 1u);
    EXPECT_EQ(getClipInfos(set + 100, infos, 2), 0u);
}

TEST(GlClips, ModelAndClonesShareOneSet) {
    gl::destroyAnimationResources();
    const char walk[] = R"({"asset": {"version": "2.0"}, "nodes": [{"name": "a"}],
        "animations": [{"channels": [], "samplers": []}]})";
    const auto* bytes = reinterpret_cast<const uint8_t*>(walk);
    // Plain glTF JSON is registered here, and the -1 leaves out the string's terminating zero.
    registerGlbClips(10, bytes, sizeof(walk) - 1);
    const uint32_t set = getGlbClipSet(10);
    ASSERT_NE(set, 0u);
    registerGlbCloneClips(10, 11);
    registerGlbCloneClips(10, 12);
    registerGlbCloneClips(99, 13);  // no model: nothing
    EXPECT_EQ(getGlbClipSet(12), set);
    EXPECT_EQ(getGlbClipSet(13), 0u);
    gl::releaseGlbClipSet(10);
    EXPECT_EQ(getGlbClipSet(10), 0u);
    // With the model released, two clones remain but the count reads 1: it counts the clips in the
    // set, not its holders.
    EXPECT_EQ(getClipSetCount(set), 1);  // the clones keep it
    gl::releaseGlbClipSet(11);
    gl::releaseGlbClipSet(12);
    EXPECT_EQ(getClipSetCount(set), 0);  // the last user took it along

    registerGlbClips(20, bytes, sizeof(walk) - 1);
    registerGlbCloneClips(20, 21);
    const uint32_t shared = getGlbClipSet(20);
    // Destroying the set directly does not wait for its holders: the entries of both the model and
    // its clone go.
    destroyClipSet(shared);
    EXPECT_EQ(getGlbClipSet(20), 0u);
    EXPECT_EQ(getGlbClipSet(21), 0u);
    registerGlbClips(30, bytes, 10);  // refused bytes: no entry
    EXPECT_EQ(getGlbClipSet(30), 0u);
}

TEST(GlClips, ReRegisteringARootFreesItsSetUnlessShared) {
    gl::destroyAnimationResources();
    const char walk[] = R"({"asset": {"version": "2.0"}, "nodes": [{"name": "a"}],
        "animations": [{"channels": [], "samplers": []}]})";
    const auto* bytes = reinterpret_cast<const uint8_t*>(walk);
    registerGlbClips(10, bytes, sizeof(walk) - 1);
    const uint32_t first = getGlbClipSet(10);
    // The same bytes still make a new set with a new id; nothing is reused by content.
    registerGlbClips(10, bytes, sizeof(walk) - 1);
    EXPECT_NE(getGlbClipSet(10), first);
    EXPECT_EQ(getClipSetCount(first), 0);  // replaced and held by no one: freed
    const uint32_t second = getGlbClipSet(10);
    registerGlbCloneClips(10, 11);
    // Root 10 moves on to a third set, while clone 11 stays on the second until it is registered
    // again.
    registerGlbClips(10, bytes, sizeof(walk) - 1);
    EXPECT_EQ(getClipSetCount(second), 1);  // the clone still holds it
    EXPECT_EQ(getGlbClipSet(11), second);
    registerGlbCloneClips(10, 11);  // the clone follows the model's new set
    EXPECT_EQ(getClipSetCount(second), 0);
    gl::destroyAnimationResources();
}

TEST(GlClips, DestroyingABoundSetNamesItsAnimators) {
    // These tests have no scene fixture, so the engine records that entities need are created here
    // and torn down at the end.
    gl::createEngineRecords();
    gl::destroyAnimationResources();
    const uint32_t model = createEntity(), hips = createEntity();
    setName(hips, "Hips");
    setParent(hips, model, false);
    // One track for Hips with keys at 0 and 1, going from (0, 0, 0) to (0, 0, 2). The 14 floats
    // are 2 for the set, 4 for the track, 2 times and 6 values.
    const float tracks[] = {1, 0, 0, 0, 3, 2, 0, 1, 0, 0, 0, 0, 0, 2};
    const uint32_t set = createClipFromTracks("Hips", tracks, 14);
    // The third animator binds nothing, so its id must be missing from the warning, which lists a
    // and b in that order.
    const uint32_t a = animatorCreate(model), b = animatorCreate(model), idle = animatorCreate(model);
    animatorBind(a, set, 0, 0);
    animatorBind(b, set, 0, 0);
    gltest::LogCapture log;
    destroyClipSet(set);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "destroyClipSet: clip set " + std::to_string(set) + " is still bound to animator(s) " +
                                std::to_string(a) + ", " + std::to_string(b) + "; their slots stop");
    EXPECT_NE(idle, 0u);
    // The capture still holds the first line, so a size of 1 means that this second call logged
    // nothing.
    destroyClipSet(set);  // gone: nothing more to say
    EXPECT_EQ(log.lines.size(), 1u);
    gl::destroyAnimationResources();
    gl::teardownEngine();
}
