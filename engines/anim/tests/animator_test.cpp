// Animators: registry and binding, pose invariants, clocks and events, root motion, transitions.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "module.h"
#include "scenes.h"

using animtest::RigDesc;
using animtest::Tracks;
using namespace canim;

namespace {

// Drives animators through the C entry points as a host would and checks poses, flags, events and
// root motion against values worked out by hand. A test builds a rig and a clip set, binds the
// clip to a slot, plays it and steps time through evaluate, which gathers one frame's output. The
// fixture resets the module around a test so that animators do not carry over, though their ids
// keep counting. Two tests replay a long script with lazy writes on and off and compare the bits a
// host reads.
struct Animators : testing::Test {
    void SetUp() override { canimReset(); }
    void TearDown() override { canimReset(); }
};

/// Hips (root, y 1) > Spine > Head, Hips > LeftLeg.
RigDesc biped() {
    RigDesc r;
    // Parents are given by index, so joints are numbered in call order: Hips 0, Spine 1, Head 2,
    // LeftLeg 3. The tests index poses and flags by these numbers.
    r.joint("Hips", -1, 0, 1, 0).joint("Spine", 0, 0, 0.3f, 0).joint("Head", 1, 0, 0.4f, 0).joint("LeftLeg", 0, 0.1f, -0.5f, 0);
    return r;
}

// The final 7 is the tag by which RegistryAndBinding later destroys its animators in one call.
uint32_t makeAnimator(const RigDesc& r) {
    return canimAnimatorCreate(uint32_t(r.parents.size()), r.parents.data(), r.names.c_str(), r.rest.data(), nullptr, 7);
}

// A pose has ten floats per joint: translation at 0, rotation x y z w at 3, scale at 7. So pose[10
// + 3 + 1] is the y of Spine's rotation. An event pairs a slot with a code; the tests expect 1 for
// a loop wrap, 2 for a stop and 4 plus the sorted position for a mark.
struct Frame {
    std::vector<float> pose;
    std::vector<uint8_t> flags;
    std::vector<std::pair<uint16_t, uint16_t>> events;
};

Frame evaluate(uint32_t a, float dt) {
    Frame f;
    const uint32_t n = canimAnimatorJointCount(a);
    // The odd fill values make an entry that the evaluation leaves unwritten stand out in a
    // comparison.
    f.pose.assign(10 * n, -99.0f);
    f.flags.assign(n, 9);
    const uint32_t count = canimAnimatorEvaluate(a, 0, f.pose.data(), f.flags.data(), dt);
    // The count returned by the evaluation sizes this buffer, two numbers per event, so the events
    // are fetched after it and before the next frame.
    std::vector<uint16_t> ev(2 * count);
    canimAnimatorEvents(a, ev.data(), count);
    for (uint32_t i = 0; i < count; ++i) f.events.push_back({ev[2 * i], ev[2 * i + 1]});
    return f;
}

// The axis has to be of unit length for the key to be a unit quaternion. An angle of 0.5 about y
// gives y = sin(0.25), about 0.2474, and w of about 0.9689.
std::vector<float> quatKey(float ax, float ay, float az, float angle) {
    const float s = std::sin(angle / 2);
    return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}

using Events = std::vector<std::pair<uint16_t, uint16_t>>;

}  // namespace

TEST_F(Animators, RegistryAndBinding) {
    const RigDesc r = biped();
    // Zero joints or a null parent list yield id 0, which stands for no animator in these tests.
    EXPECT_EQ(canimAnimatorCreate(0, r.parents.data(), nullptr, r.rest.data(), nullptr, 0), 0u);
    EXPECT_EQ(canimAnimatorCreate(4, nullptr, nullptr, r.rest.data(), nullptr, 0), 0u);
    const uint32_t a = makeAnimator(r);
    ASSERT_NE(a, 0u);  // ids keep counting across resets: the first one is 1 only in a fresh process
    EXPECT_EQ(canimAnimatorJointCount(a), 4u);
    // The second argument of add picks the channel: 0 with three components is a translation, 1
    // with four a rotation, and 2, used further down, a scale. Key times come next, then the
    // values key by key.
    const uint32_t set = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}).add("Tail", 0, 0, 3, {0}, {0, 0, 0}).make();
    EXPECT_EQ(canimAnimatorBind(a, set, 1, 0), 0xFFFFFFFFu);  // no clip 1
    EXPECT_EQ(canimAnimatorBind(a + 5, set, 0, 0), 0xFFFFFFFFu);
    // The first successful bind gets slot 0, so the two refused ones used up no slot. Binding to
    // layer 3 makes the layer list grow to four entries, 0 to 3.
    EXPECT_EQ(canimAnimatorBind(a, set, 0, 3), 0u);
    EXPECT_EQ(findAnimator(a)->layers.size(), 4u);
    EXPECT_EQ(canimAnimatorBoundTracks(a, 0), 1u);  // "Tail" matches no joint
    std::vector<float> rest(40);
    std::vector<uint8_t> driven(4);
    canimAnimatorRest(a, rest.data(), driven.data());
    // The flags mark joints that a bound clip moves, here Spine alone, before anything has been
    // played.
    EXPECT_EQ(driven, (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(rest[1], 1.0f);

    RigDesc aux;
    // The marking goes by name: a finger, a toe, a joint ending in _End and a spring are expected
    // as auxiliary, while a joint called plain End is not.
    aux.joint("LeftHandIndex1", -1, 0, 0, 0).joint("Toe_R", -1, 0, 0, 0).joint("Head_End", -1, 0, 0, 0)
        .joint("Spring", -1, 0, 0, 0).joint("End", -1, 0, 0, 0).joint("Hips", -1, 0, 0, 0);
    const uint32_t b = makeAnimator(aux);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(findAnimator(b)->auxJoints, (std::vector<uint8_t>{1, 1, 1, 1, 0, 0}));
    canimAnimatorsDestroyTagged(7);
    EXPECT_EQ(canimAnimatorCount(), 0u);
    canimReset();
    // The counter survives both the destruction by tag and the reset, so an id held from before
    // cannot match the new animator.
    EXPECT_EQ(makeAnimator(r), b + 1);  // ids keep counting
}

TEST_F(Animators, SeekedKeyAtSpeedZeroAndRestElsewhere) {
    const uint32_t a = makeAnimator(biped());
    std::vector<float> values;
    for (float angle : {0.0f, 0.7f, -0.4f}) {
        const std::vector<float> q = quatKey(0, 0, 1, angle);
        // Three rotations of four floats are laid end to end, so the key at 0.5 s occupies values
        // 4 to 7; the check below reads those.
        values.insert(values.end(), q.begin(), q.end());
    }
    const uint32_t set = Tracks{}.add("Spine", 1, 0, 4, {0, 0.5f, 1}, values).make();
    const uint32_t slot = canimAnimatorBind(a, set, 0, 0);
    // Speed 0 holds the clock, so after the seek both evaluations show the pose at 0.5 s, exactly
    // on the middle key.
    canimAnimatorPlay(a, slot, 0, 1, 0.0f, 0.0f, 0.0f);
    canimAnimatorSeek(a, slot, 0.5f);
    evaluate(a, 0.016f);
    const Frame f = evaluate(a, 0.016f);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(f.pose[10 + 3 + c], values[4 + c], 1e-6f);
    const RigDesc rest = biped();
    for (size_t j : {size_t(0), size_t(2), size_t(3)}) {
        // Joints without a track must match the rest pose exactly, not merely closely, hence
        // EXPECT_EQ for their ten floats.
        for (int c = 0; c < 10; ++c) EXPECT_EQ(f.pose[10 * j + c], rest.rest[10 * j + c]) << j;
    }
    EXPECT_EQ(f.flags, (std::vector<uint8_t>{0, 1, 0, 0}));
}

TEST_F(Animators, BlendMaskAndAdditive) {
    const uint32_t a = makeAnimator(biped());
    // Both clips hold a constant position, x 1 in one and z 4 in the other, so the blended result
    // depends on the weights and not on the clocks.
    const uint32_t clipA = Tracks{}.add("Hips", 0, 0, 3, {0, 1}, {1, 0, 0, 1, 0, 0}).make();
    const uint32_t clipB = Tracks{}.add("Hips", 0, 0, 3, {0, 1}, {0, 0, 4, 0, 0, 4}).make();
    const uint16_t slots[2] = {uint16_t(canimAnimatorBind(a, clipA, 0, 0)), uint16_t(canimAnimatorBind(a, clipB, 0, 0))};
    const float xs[2] = {0.0f, 1.0f};
    canimAnimatorSetBlend(a, 0, 1, slots, xs, nullptr, 0.0f, 1.0f, 2);
    // At 0.25 between the positions 0 and 1 the weights are 0.75 and 0.25, which gives x = 0.75 *
    // 1 and z = 0.25 * 4 = 1.
    canimAnimatorSetBlendValue(a, 0, 0.25f, 0.0f);
    evaluate(a, 0.016f);
    Frame f = evaluate(a, 0.016f);
    EXPECT_NEAR(f.pose[0], 0.75f, 1e-6f);
    EXPECT_NEAR(f.pose[2], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(canimAnimatorSlotWeight(a, slots[1]), 0.25f);

    // Layer 1 turns Spine, Head and Hips, masked to "Spine": Hips stays with layer 0.
    std::vector<float> turn = quatKey(0, 1, 0, 0.5f), values;
    // Two equal keys make a constant turn, so the layer's effect does not depend on the slot's
    // time.
    for (int k = 0; k < 2; ++k) values.insert(values.end(), turn.begin(), turn.end());
    const uint32_t upper = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, values).add("Head", 1, 0, 4, {0, 1}, values)
                               .add("Hips", 1, 0, 4, {0, 1}, values).make();
    const uint32_t top = canimAnimatorBind(a, upper, 0, 1);
    // The mask names Spine but is expected to take in Head below it too, while Hips above it stays
    // out.
    canimAnimatorSetLayer(a, 1, 0, "Spine", 1.0f);
    canimAnimatorPlay(a, top, 1, 1, 1.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) f = evaluate(a, 0.016f);
    EXPECT_NEAR(f.pose[3 + 1], 0.0f, 1e-6f);         // Hips: layer 0 (rest rotation)
    EXPECT_NEAR(f.pose[10 + 3 + 1], turn[1], 1e-5f);  // Spine and Head: layer 1
    EXPECT_NEAR(f.pose[20 + 3 + 1], turn[1], 1e-5f);

    // An additive layer of a clip's own first frame changes nothing.
    canimAnimatorSetLayer(a, 1, 0, nullptr, 0.0f);
    const Frame before = evaluate(a, 0.016f);
    const uint32_t self = canimAnimatorBind(a, upper, 0, 2);
    canimAnimatorSetLayer(a, 2, 1, nullptr, 1.0f);
    // Played at speed 0 the clip stays on its first frame. An additive layer adds the difference
    // from that frame, which is zero, so even at full weight the pose must equal the reference.
    canimAnimatorPlay(a, self, 1, 1, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 3; ++i) f = evaluate(a, 0.016f);
    for (size_t k = 0; k < f.pose.size(); ++k) EXPECT_NEAR(f.pose[k], before.pose[k], 1e-6f) << k;
}

TEST_F(Animators, ClocksAndEvents) {
    const uint32_t a = makeAnimator(biped());
    const uint32_t set = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}).make();
    // The marks are given out of order on purpose. Their event codes follow the sorted times, so
    // 0.0 reports 4 and 0.5 reports 5.
    const float marks[] = {0.5f, 0.0f};
    canimClipsSetEvents(set, 0, marks, 2);
    const uint32_t s = canimAnimatorBind(a, set, 0, 0);

    canimAnimatorPlay(a, s, 0, 1, 1.0f, 0.0f, 0.0f);  // one-shot of 1 s
    EXPECT_EQ(evaluate(a, 0.6f).events, Events{});    // the play's own frame does not advance
    EXPECT_EQ(evaluate(a, 0.6f).events, (Events{{s, 4}, {s, 5}}));  // events sort: 0.0, 0.5
    // From 0.6 the clock would reach 1.2 but is held at the clip's end, 1.0. Codes 0 and 3 arrive
    // together in this frame and are not repeated in the next.
    EXPECT_EQ(evaluate(a, 0.6f).events, (Events{{s, 0}, {s, 3}}));
    EXPECT_FLOAT_EQ(canimAnimatorSlotTime(a, s), 1.0f);
    EXPECT_EQ(evaluate(a, 0.6f).events, Events{});
    canimAnimatorStop(a, -1, -1, 0.0f);  // already reported its end: no stop report
    EXPECT_EQ(evaluate(a, 0.1f).events, Events{});

    // Starting at 0 and running backwards, the clock gets to -0.3 and wraps to 0.7. The mark at
    // 0.5 is not reached, so the wrap is the sole event.
    canimAnimatorPlay(a, s, 1, 1, -1.0f, 0.0f, 0.0f);  // reverse loop
    evaluate(a, 0.3f);
    EXPECT_EQ(evaluate(a, 0.3f).events, (Events{{s, 1}}));  // wraps from 0 back to 0.7
    EXPECT_NEAR(canimAnimatorSlotTime(a, s), 0.7f, 1e-6f);

    canimAnimatorPlay(a, s, 1, 1, 1.0f, 0.0f, 0.0f);
    canimAnimatorSeek(a, s, 0.9f);
    evaluate(a, 0.2f);
    EXPECT_EQ(evaluate(a, 0.2f).events, (Events{{s, 1}, {s, 4}}));  // 0.9 -> 0.1: 0.0, not 0.5

    canimAnimatorSetGlobal(a, 1, 1.0f);  // frozen clocks
    EXPECT_EQ(evaluate(a, 0.3f).events, Events{});
    EXPECT_NEAR(canimAnimatorSlotTime(a, s), 0.1f, 1e-6f);
    // The clocks are still frozen here, so the stop has to be reported without any time passing.
    canimAnimatorStop(a, 0, -1, 0.0f);
    EXPECT_EQ(evaluate(a, 0.3f).events, (Events{{s, 2}}));
}

TEST_F(Animators, GroupCycles) {
    const uint32_t a = makeAnimator(biped());
    const uint32_t set = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}).make();
    const uint16_t slots[3] = {uint16_t(canimAnimatorBind(a, set, 0, 0)), uint16_t(canimAnimatorBind(a, set, 0, 0)),
                               uint16_t(canimAnimatorBind(a, set, 0, 0))};
    const float xs[3] = {0, 1, 2};
    struct Case { float c[3]; float want; };
    // Whole cycle counts give their least common multiple, so 2, 3 and 1 make 6. A fractional
    // count falls back to the largest one, 2.5, and so does a multiple above 64: 13 * 5 = 65 gives
    // 13. Without cycle counts the answer is 1.
    const Case cases[] = {{{2, 3, 1}, 6}, {{2, 2.5f, 1}, 2.5f}, {{13, 5, 1}, 65 > 64 ? 13 : 65}, {{0, 0, 0}, 1}};
    for (const Case& c : cases) {
        // Parameters come in pairs per slot, and the cycle count is the second of each pair.
        const float params[6] = {0, c.c[0], 0, c.c[1], 0, c.c[2]};
        canimAnimatorSetBlend(a, 0, 1, slots, xs, params, 0.0f, 1.0f, 3);
        EXPECT_FLOAT_EQ(groupCycles(*findAnimator(a), 1), c.want);
    }
}

TEST_F(Animators, RootMotion) {
    const uint32_t a = makeAnimator(biped());
    // The hips cover 2 units along z in the 1 s clip at constant height, so a step of dt should
    // give 2 * dt of travel, across a wrap as well.
    const uint32_t set = Tracks{}.add("Hips", 0, 0, 3, {0, 1}, {0, 1, 0, 0, 1, 2}).make();
    const uint32_t s = canimAnimatorBind(a, set, 0, 0);
    canimAnimatorSetRootMotion(a, "Hips", 1);
    canimAnimatorPlay(a, s, 1, 1, 1.0f, 0.0f, 0.0f);
    canimAnimatorSeek(a, s, 0.9f);
    evaluate(a, 0.25f);
    float frame[4] = {9, 9, 9, 9};
    // The evaluation that starts the slot moves by its baked velocity (2 m/s), without a turn.
    EXPECT_EQ(canimAnimatorRootMotionFrame(a, frame), 1);
    EXPECT_NEAR(frame[2], 0.5f, 1e-4f);
    EXPECT_EQ(frame[3], 0.0f);
    // Up to the end the hips move 0.1 * 2 = 0.2 and after the wrap 0.15 * 2 = 0.3. The sum is 0.5;
    // a plain difference of the two positions would give -1.5.
    evaluate(a, 0.25f);  // 0.9 -> 0.15, wrapping
    EXPECT_EQ(canimAnimatorRootMotionFrame(a, frame), 1);
    EXPECT_NEAR(frame[0], 0.0f, 1e-6f);
    EXPECT_NEAR(frame[2], 0.5f, 1e-5f);
    EXPECT_EQ(canimAnimatorRootMotionFrame(a, frame), 0);  // taken

    // Polled: the sum follows the clock while the written hips stay at rest horizontally.
    canimAnimatorSetRootMotion(a, "Hips", 0);
    const float before = canimAnimatorSlotTime(a, s);
    float advance = 0.0f;
    // 200 steps of 0.013 s make 2.6 s, so the clock, starting at 0.15, wraps twice on the way. The
    // sum must come to about 5.2 without losing the travel around the wraps.
    for (int i = 0; i < 200; ++i) {
        const Frame f = evaluate(a, 0.013f);
        advance += 0.013f;
        ASSERT_NEAR(f.pose[0], 0.0f, 1e-6f);
        ASSERT_NEAR(f.pose[2], 0.0f, 1e-6f);
        // The height is not part of the horizontal travel and stays in the pose.
        ASSERT_NEAR(f.pose[1], 1.0f, 1e-6f);
    }
    float sum[3];
    canimAnimatorRootMotion(a, sum);
    (void)before;
    EXPECT_NEAR(sum[2], 2.0f * advance, 1e-4f);
    // Reading the sum also clears it, so a second read without an evaluation in between gives
    // zero.
    canimAnimatorRootMotion(a, sum);
    EXPECT_EQ(sum[2], 0.0f);
}

TEST_F(Animators, CrossFadeHasNoJump) {
    const uint32_t a = makeAnimator(biped());
    std::vector<float> times, swingX, swingZ;
    // 21 keys, 0.05 s apart, with the last repeating the first up to rounding, so both swings loop
    // without a jump of their own that could hide one from the fade.
    for (int k = 0; k <= 20; ++k) {
        const float t = k * 0.05f;
        times.push_back(t);
        const std::vector<float> x = quatKey(1, 0, 0, 0.6f * std::sin(6.2831853f * t));
        const std::vector<float> z = quatKey(0, 0, 1, 0.8f + 0.3f * std::cos(6.2831853f * t));
        swingX.insert(swingX.end(), x.begin(), x.end());
        swingZ.insert(swingZ.end(), z.begin(), z.end());
    }
    const uint32_t setA = Tracks{}.add("Spine", 1, 0, 4, times, swingX).make();
    const uint32_t setB = Tracks{}.add("Spine", 1, 0, 4, times, swingZ).make();
    const uint32_t sa = canimAnimatorBind(a, setA, 0, 0), sb = canimAnimatorBind(a, setB, 0, 0);
    const float dt = 1.0f / 60.0f;
    auto spine = [](const Frame& f) { return glm::normalize(quatXYZW(f.pose[13], f.pose[14], f.pose[15], f.pose[16])); };
    // q and -q are the same rotation, so the sign of the dot product is dropped. The minimum keeps
    // a product that rounds above 1 inside the range of acos.
    auto angle = [](quat p, quat q) { return 2.0f * std::acos(std::min(1.0f, std::fabs(glm::dot(p, q)))); };
    // The clips' own largest motion in one frame.
    float own = 0.0f;
    for (const std::vector<float>* v : {&swingX, &swingZ}) {
        Tracks one;
        const uint32_t set = one.add("Spine", 1, 0, 4, times, *v).make();
        for (float t = 0.0f; t < 1.0f; t += dt) {
            Cursor c1, c2;
            const Clip& clip = *findClip(set, 0);
            // Keys 0.05 s apart make the first swing's fastest frame about 0.6 * sin(0.314) / 3 =
            // 0.062 radians, so the limit below comes to about 0.093.
            own = std::max(own, angle(sampleQuat(clip.tracks[0], t, c1), sampleQuat(clip.tracks[0], t + dt, c2)));
        }
    }
    canimAnimatorPlay(a, sa, 1, 1, 1.0f, 0.0f, 0.0f);
    Frame prev = evaluate(a, dt);
    for (int i = 0; i < 20; ++i) prev = evaluate(a, dt);
    // A fade of 0.3 s lasts about 18 of the 60 frames watched, so its start, its middle and its
    // end all fall inside the measured stretch.
    canimAnimatorPlay(a, sb, 1, 1, 1.0f, 0.3f, 0.0f);
    float worst = 0.0f;
    for (int i = 0; i < 60; ++i) {
        const Frame f = evaluate(a, dt);
        worst = std::max(worst, angle(spine(prev), spine(f)));
        prev = f;
    }
    EXPECT_LE(worst, 1.5f * own);
    // Guards the bound above against passing on a pose that does not move at all.
    EXPECT_GT(worst, 0.0f);
}

TEST_F(Animators, DestroyedClipSetSilencesSlots) {
    const uint32_t a = makeAnimator(biped());
    const uint32_t set = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}).make();
    const uint32_t s = canimAnimatorBind(a, set, 0, 0);
    canimAnimatorPlay(a, s, 1, 1, 1.0f, 0.0f, 0.0f);
    evaluate(a, 0.1f);
    canimClipsDestroy(set);
    // A second destruction of the same set has to be harmless.
    canimClipsDestroy(set);
    EXPECT_EQ(canimAnimatorSlotWeight(a, s), 0.0f);
    const Frame f = evaluate(a, 0.1f);
    // The slot goes quiet without an end or stop event, even though it was playing when its clip
    // went away.
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.pose[1], 1.0f);  // the slot stays, showing the rest pose
    EXPECT_NEAR(f.pose[13 + 3], 1.0f, 1e-6f);
}

TEST_F(Animators, JointRangesFromBoundClips) {
    const uint32_t a = makeAnimator(biped());
    const int32_t pairs[4] = {1, 0, -1, 0};  // Spine against Hips; a pair naming no joint
    // Four identity quaternions, two per pair, so the angles are measured straight along the
    // joints' own axes.
    const float frames[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    float out[12];
    std::fill(std::begin(out), std::end(out), 7.0f);
    EXPECT_EQ(canimAnimatorJointRanges(a, pairs, 2, frames, out), 0u);  // no slots
    // With no slot bound the call returns 0 and leaves the output alone, which the fill value of 7
    // shows.
    EXPECT_EQ(out[0], 7.0f);
    std::vector<float> values = quatKey(1, 0, 0, 0.0f), end = quatKey(1, 0, 0, 0.8f);
    values.insert(values.end(), end.begin(), end.end());
    canimAnimatorBind(a, Tracks{}.add("Spine", 1, 0, 4, {0, 1}, values).make(), 0, 0);
    canimAnimatorBind(a, Tracks{}.add("Spine", 1, 0, 4, {0, 0.02f}, values).make(), 0, 0);
    // The counts fit 30 samples a second with both ends included: 1 s has 30 intervals and 31
    // samples, and 0.02 s is rounded up to one interval with 2 samples.
    EXPECT_EQ(canimAnimatorJointRanges(a, pairs, 2, frames, out), 31u + 2u);
    EXPECT_NEAR(out[0], 0.0f, 1e-5f);  // twist about x: 0 .. 0.8
    EXPECT_NEAR(out[1], 0.8f, 1e-5f);
    // A pair has six outputs, a minimum and a maximum for three angles. The clips turn Spine about
    // x alone, so the other two ranges stay at zero.
    for (int k = 2; k < 6; ++k) EXPECT_NEAR(out[k], 0.0f, 1e-5f);
    // The pair that names no joint is written as zeros and does not keep the fill value.
    for (int k = 6; k < 12; ++k) EXPECT_EQ(out[k], 0.0f);
}

TEST_F(Animators, InPlaceRootMotionTakesOutTheHeading) {
    const uint32_t a = makeAnimator(biped());
    std::vector<float> yaw = quatKey(0, 1, 0, 0.0f), end = quatKey(0, 1, 0, 1.5707964f);
    yaw.insert(yaw.end(), end.begin(), end.end());
    // In 1 s the hips turn by 90 degrees about y and move by 1 along x, so a quarter second is
    // worth 22.5 degrees and 0.25.
    const uint32_t set = Tracks{}.add("Hips", 1, 0, 4, {0, 1}, yaw).add("Hips", 0, 0, 3, {0, 1}, {0, 1, 0, 1, 1, 0}).make();
    const uint32_t s = canimAnimatorBind(a, set, 0, 0);
    canimAnimatorSetRootMotion(a, "Hips", 1 | 4);  // frames, in place
    canimAnimatorPlay(a, s, 1, 1, 1.0f, 0.0f, 0.0f);
    canimAnimatorSeek(a, s, 0.25f);
    evaluate(a, 0.25f);
    float frame[4];
    ASSERT_EQ(canimAnimatorRootMotionFrame(a, frame), 1);  // the start: baked velocity, no turn
    EXPECT_EQ(frame[3], 0.0f);
    const Frame f = evaluate(a, 0.25f);  // 0.25 -> 0.5
    ASSERT_EQ(canimAnimatorRootMotionFrame(a, frame), 1);
    EXPECT_NEAR(frame[3], 0.39269908f, 1e-5f);  // the heading turned by 22.5 degrees
    // 0.25 m along x, expressed in the heading frame at the new time (45 degrees).
    EXPECT_NEAR(frame[0], 0.25f * std::cos(0.78539816f), 1e-5f);
    EXPECT_NEAR(frame[2], 0.25f * std::sin(0.78539816f), 1e-5f);
    // The written hips keep neither the heading nor the horizontal motion.
    EXPECT_NEAR(std::fabs(f.pose[6]), 1.0f, 1e-5f);
    EXPECT_NEAR(f.pose[0], 0.0f, 1e-6f);

    // Without the in-place flag the turn stays in the pose, and the travel is given along the
    // original axes.
    canimAnimatorSetRootMotion(a, "Hips", 1);  // not in place: no turn, plain travel
    evaluate(a, 0.25f);
    ASSERT_EQ(canimAnimatorRootMotionFrame(a, frame), 1);
    EXPECT_EQ(frame[3], 0.0f);
    EXPECT_NEAR(frame[0], 0.25f, 1e-5f);
}

TEST_F(Animators, OneCallFrameAndPrefetchMatchTheSeparateCalls) {
    // Twins with root motion, one driven call by call, one through the one-call frame.
    const uint32_t set = Tracks{}.add("Hips", 0, 0, 3, {0, 1}, {0, 1, 0, 0, 1, 2})
                             .add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0.38f, 0, 0.92f})
                             .make();
    uint32_t twins[2];
    for (uint32_t& a : twins) {
        a = makeAnimator(biped());
        const uint32_t s = canimAnimatorBind(a, set, 0, 0);
        canimAnimatorSetRootMotion(a, "Hips", 1);
        canimAnimatorPlay(a, s, 1, 1, 1.0f, 0.0f, 0.0f);
    }
    // Column by column this is a quarter turn about y with a uniform scale of 2 and a translation
    // of (3, 0, 1), so mixed-up axes or a dropped scale would show.
    const float world[16] = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 3, 0, 1, 1};
    for (int frame = 0; frame < 6; ++frame) {
        // The world is passed on odd frames. On even ones the one-call frame gets null, which has
        // to act like not calling canimAnimatorSetWorld and keep the world already set.
        const float* w = frame % 2 ? world : nullptr;
        if (w) canimAnimatorSetWorld(twins[0], w);
        const Frame one = evaluate(twins[0], 0.3f);
        float rootOne[4] = {7, 7, 7, 7};
        const int32_t modeOne = canimAnimatorRootMotionFrame(twins[0], rootOne);

        std::vector<float> pose(40, -99.0f);
        std::vector<uint8_t> flags(4, 9);
        uint32_t events = 99, morphs = 99;
        float root[4] = {7, 7, 7, 7};
        int32_t mode = 99;
        canimAnimatorPrefetch(twins[1], frame % 2);  // a hint: changes nothing
        CanimPoseView view{};
        // The pose copy is asked for in the first three frames and left out afterwards; the view
        // has to be filled either way.
        canimAnimatorRunFrame(twins[1], w, 0, frame < 3 ? pose.data() : nullptr, flags.data(), 0.3f, &events, root,
                              &mode, &morphs, &view);
        // The view reads the pose the copy gets.
        ASSERT_EQ(view.count, 4u);
        for (uint32_t j = 0; j < view.count; ++j) {
            const float* t = view.t + 3 * j;
            const float* r = view.r + 4 * j;
            const float* s = view.s + 3 * j;
            // The view's separate streams are packed into the ten-float layout, so the comparison
            // below checks the view whether or not a copy was asked for.
            std::copy(t, t + 3, &pose[10 * j]);
            std::copy(r, r + 4, &pose[10 * j + 3]);
            std::copy(s, s + 3, &pose[10 * j + 7]);
        }
        EXPECT_EQ(pose, one.pose) << frame;
        EXPECT_EQ(flags, one.flags);
        EXPECT_EQ(events, one.events.size());
        EXPECT_EQ(mode, modeOne);
        // When no root motion is reported the one-call frame must write zeros, so the expected
        // value is 0 there and not what the separate call's buffer holds.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(root[i], modeOne ? rootOne[i] : 0.0f) << frame << " " << i;
        EXPECT_EQ(morphs, canimAnimatorMorphCount(twins[0]));
    }
    // An unknown animator answers zeros and writes no pose.
    std::vector<float> pose(40, -99.0f);
    uint32_t events = 99, morphs = 99;
    float root[4] = {7, 7, 7, 7};
    int32_t mode = 99;
    canimAnimatorPrefetch(99, 0);
    canimAnimatorPrefetch(99, 1);
    // The view goes in with pointers and a count already set, to show that an unknown id clears
    // them instead of leaving stale ones.
    CanimPoseView view{world, world, world, 5};
    canimAnimatorRunFrame(99, world, 0, pose.data(), nullptr, 0.1f, &events, root, &mode, &morphs, &view);
    EXPECT_EQ(events + morphs + uint32_t(mode) + view.count, 0u);
    EXPECT_EQ(view.t, nullptr);
    EXPECT_EQ(root[0] + root[1] + root[2] + root[3], 0.0f);
    EXPECT_EQ(pose, std::vector<float>(40, -99.0f));
    // With a live animator the outputs are optional: the frame has to run with null for each of
    // them.
    canimAnimatorRunFrame(twins[1], nullptr, 0, nullptr, nullptr, 0.1f, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Animators, ClonesShareOneRestPose) {
    // Clones placed apart differ in their root's rest only; another rig differs below it.
    RigDesc placed = biped(), other = biped();
    // Indexes follow the ten floats per joint: 0 and 1 are the hips' position, and 11 is 10 + 1,
    // the y of Spine.
    placed.rest[0] = 4.0f;   // hips x
    placed.rest[1] = 1.5f;   // hips y
    other.rest[11] = 0.5f;   // spine y
    const uint32_t a = makeAnimator(biped()), b = makeAnimator(placed), c = makeAnimator(other);
    ASSERT_TRUE(findAnimator(a)->sharedRest);
    EXPECT_EQ(findAnimator(a)->sharedRest, findAnimator(b)->sharedRest);
    EXPECT_NE(findAnimator(a)->sharedRest, findAnimator(c)->sharedRest);
    // Each animator still starts from its own rest, its root's included.
    const uint32_t set = Tracks{}.add("Head", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}).make();
    for (const uint32_t id : {a, b, c}) {
        const uint32_t slot = canimAnimatorBind(id, set, 0, 0);
        canimAnimatorPlay(id, slot, 1, 1, 1.0f, 0.0f, 0.0f);
        std::vector<float> rest(40);
        canimAnimatorRest(id, rest.data(), nullptr);
        const Frame f = evaluate(id, 0.1f);
        // Head is left out because the clip drives it; the other three joints must show exactly
        // the rest that their own animator reports.
        for (int j : {0, 1, 3}) {
            for (int k = 0; k < 10; ++k) EXPECT_EQ(f.pose[size_t(10 * j + k)], rest[size_t(10 * j + k)]) << id << " " << j;
        }
    }
    EXPECT_EQ(evaluate(b, 0.1f).pose[1], 1.5f);
    // Once no animator holds a rest pose, a new one is made.
    canimAnimatorDestroy(a);
    canimAnimatorDestroy(b);
    // A weak pointer watches the rest pose without keeping it alive, so it expires exactly when
    // the last animator using it is gone.
    const std::weak_ptr<const LocalPose> gone = findAnimator(c)->sharedRest;
    canimAnimatorDestroy(c);
    EXPECT_TRUE(gone.expired());
    const uint32_t d = makeAnimator(biped());
    // A count of 1 means the new animator is the sole owner: no cache elsewhere holds the pose as
    // well.
    EXPECT_EQ(findAnimator(d)->sharedRest.use_count(), 1);
}

namespace {

/// Everything a host can read of four animators through 40 frames of plays, crossfades, layer
/// weights, masks, an additive layer, a seeded pose, statistics, feet locking turned on and off
/// again and a world that stands, moves and turns, bit for bit; lone marks whether some frame left
/// the output in the base layer's pose.
std::vector<uint32_t> hostReadings(bool lazy, bool& lone) {
    canimReset();
    // Chosen before any clip or animator exists, so the whole script runs in one mode. The
    // function turns lazy writes on again at its end.
    module().settings.lazyWrites = lazy;
    lone = false;
    const uint32_t clipA = Tracks{}.add("Hips", 0, 0, 3, {0, 0.4f, 1}, {0, 1, 0, 0.2f, 1.1f, 0.3f, 0, 1, 0.6f})
                               .add("Spine", 1, 0, 4, {0, 0.5f, 1}, {0, 0, 0, 1, 0.2f, 0, 0, 0.98f, 0, 0.38f, 0, 0.92f})
                               .make();
    const uint32_t clipB = Tracks{}.add("Head", 1, 0, 4, {0, 0.7f}, {0, 0, 0, 1, 0.3f, 0.1f, 0, 0.95f})
                               .add("Hips", 1, 0, 4, {0, 0.7f}, {0, 0.1f, 0, 0.99f, 0, -0.2f, 0, 0.98f})
                               .add("LeftLeg", 2, 0, 3, {0, 0.35f, 0.7f}, {1, 1, 1, 1.3f, 0.9f, 1, 1, 1, 1})
                               .make();
    uint32_t ids[3];
    uint32_t slots[3][3];
    for (int k = 0; k < 3; ++k) {
        ids[k] = makeAnimator(biped());
        slots[k][0] = canimAnimatorBind(ids[k], clipA, 0, 0);
        slots[k][1] = canimAnimatorBind(ids[k], clipB, 0, 0);
        slots[k][2] = canimAnimatorBind(ids[k], clipA, 0, 1);
    }
    canimAnimatorPlay(ids[0], slots[0][0], 1, 1, 1.7f, 0.0f, 0.0f);
    // A one-shot running backwards from 0.5. At 0.05 s a frame and speed -0.8 it loses 0.04 a
    // frame, so it reaches its end around frame 13, before the mask and the additive layer come
    // in.
    canimAnimatorPlay(ids[1], slots[1][1], 0, 1, -0.8f, 0.0f, 0.0f);
    canimAnimatorSeek(ids[1], slots[1][1], 0.5f);
    canimAnimatorPlay(ids[2], slots[2][1], 1, 1, 1.0f, 0.0f, 0.0f);
    canimAnimatorSetRootMotion(ids[2], "Hips", 1);
    std::vector<uint32_t> out;
    auto put = [&](const float* v, size_t n) {
        // Values are kept as bit patterns, so 0.0 and -0.0 count as different and two equal NaN
        // patterns count as the same.
        for (size_t i = 0; i < n; ++i) out.push_back(std::bit_cast<uint32_t>(v[i]));
    };
    auto positions = [&](uint32_t id) {
        for (int32_t j = 0; j < 4; ++j) {
            float p[3] = {-9, -9, -9};
            canimAnimatorJointPosition(id, j, p);
            put(p, 3);
        }
    };
    const float world[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2, 0, 1, 1};
    // A walker on flat ground: its thighs slide back in stance, so locked feet plant.
    RigDesc legs;
    legs.joint("root", -1, 0, 0, 0).joint("Hips", 0, 0, 0.85f, 0);
    for (const char* side : {"Left", "Right"}) {
        // The object of a chained call is evaluated before the call's arguments, so parents.size()
        // - 1 already names the joint just added. Left gets indexes 2 to 4 and right 5 to 7, eight
        // joints in all.
        legs.joint(std::string(side) + "UpLeg", 1, side[0] == 'L' ? 0.1f : -0.1f, 0, 0)
            .joint(std::string(side) + "Leg", int32_t(legs.parents.size()) - 1, 0, -0.4f, 0.12f)
            .joint(std::string(side) + "Foot", int32_t(legs.parents.size()) - 1, 0, -0.4f, -0.12f);
    }
    const uint32_t walker = makeAnimator(legs);
    Tracks walk;
    walk.duration(1.0f);
    for (int side = 0; side < 2; ++side) {
        // For half the cycle the thigh slides back from 0.15 to -0.15 at ground height, then it
        // returns lifted by up to 0.1. That is 0.6 a second backwards in stance.
        const float z[5] = {0.15f, 0.0f, -0.15f, 0.0f, 0.15f}, y[5] = {0, 0, 0, 0.1f, 0};
        std::vector<float> values;
        for (int k = 0; k < 5; ++k) {
            // Shifts the right side by half a cycle: the keys are taken in the order 2, 3, 0, 1,
            // 2, so the clip still ends where it begins.
            const int i = side == 0 ? k : (k + 2) % 4;
            values.insert(values.end(), {side == 0 ? 0.1f : -0.1f, y[i], z[i]});
        }
        walk.add(side == 0 ? "LeftUpLeg" : "RightUpLeg", 0, 0, 3, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, values);
    }
    canimAnimatorPlay(walker, canimAnimatorBind(walker, walk.make(), 0, 0), 1, 1, 1.0f, 0.0f, 0.0f);
    for (int f = 0; f < 40; ++f) {
        float feetOn[12];
        canimAnimatorFeetDefaults(feetOn);
        feetOn[1] = (f >= 12 && f < 26) ? 1.0f : feetOn[1];
        canimAnimatorSetFeetParams(walker, feetOn, 12);
        // The world moves every other frame (the same bytes in between), turns once with the
        // translation kept, and takes a negative zero once.
        const float turn = f >= 20 ? 0.1f : 0.0f;
        // Integer division moves the world by 0.022 every second frame. At 60 frames a second that
        // is 0.66 a second, close to the 0.6 at which the standing foot slides back.
        float moved[16] = {std::cos(turn), 0, -std::sin(turn), 0, 0, 1, 0, 0, std::sin(turn), 0, std::cos(turn), 0,
                           0, 0, 0.022f * float(f / 2), 1};
        // Frame 33 would repeat frame 32's matrix. With -0.0 it is equal as numbers but not as
        // bytes, which tests how a changed world is recognised.
        if (f == 33) moved[12] = -0.0f;
        canimAnimatorSetWorld(walker, moved);
        std::vector<float> walked(80, -99.0f);
        canimAnimatorEvaluate(walker, 0, walked.data(), nullptr, 1.0f / 60.0f);
        put(walked.data(), walked.size());
        for (uint32_t side = 0; side < 2; ++side) {
            float from[3] = {0, 0, 0}, to[3] = {0, 0, 0}, state[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            out.push_back(uint32_t(canimAnimatorFootProbe(walker, side, from, to)));
            const float point[3] = {from[0], 0.0f, from[2]}, up[3] = {0, 1, 0};
            // The ground is set at height 0 under the probed point after the evaluation, so it
            // serves the frames that follow.
            canimAnimatorSetGround(walker, side, 1, point, up);
            out.push_back(uint32_t(canimAnimatorFootState(walker, side, state)));
            put(from, 3);
            put(state, 8);
        }
        if (f == 10) canimAnimatorPlay(ids[0], slots[0][1], 1, 1, 1.0f, 0.3f, 0.0f);  // crossfade
        if (f == 20) {
            canimAnimatorSetLayer(ids[0], 1, 0, nullptr, 0.6f);
            canimAnimatorPlay(ids[0], slots[0][2], 1, 1, 0.9f, 0.0f, 0.0f);
        }
        if (f == 26) canimAnimatorSetLayer(ids[0], 1, 0, nullptr, 0.0f);
        // The seed is the rest pose with the hips raised by 0.5, faded out over 0.2 s, which is
        // four frames of 0.05 s.
        if (f == 30) {
            std::vector<float> seed(40);
            canimAnimatorRest(ids[0], seed.data(), nullptr);
            seed[1] += 0.5f;
            canimAnimatorSeedPose(ids[0], seed.data(), 0.2f);
            positions(ids[0]);  // read between the seed and the next evaluation
        }
        if (f == 8) canimAnimatorSetLayer(ids[1], 0, 0, nullptr, 0.5f);
        if (f == 16) canimAnimatorSetLayer(ids[1], 0, 0, "Spine", 1.0f);
        if (f == 21) {
            canimAnimatorSetLayer(ids[1], 0, 0, nullptr, 1.0f);
            canimAnimatorSetLayer(ids[1], 1, 1, nullptr, 0.7f);
            canimAnimatorPlay(ids[1], slots[1][2], 1, 1, 1.0f, 0.0f, 0.0f);
        }
        if (f == 29) canimAnimatorStop(ids[1], 1, -1, 0.0f);
        if (f == 5) canimAnimatorSetStats(ids[2], 1);
        if (f == 9) canimAnimatorSetStats(ids[2], 0);
        float feet[12];
        canimAnimatorFeetDefaults(feet);
        feet[0] = (f >= 12 && f < 18) ? 1.0f : feet[0];
        canimAnimatorSetFeetParams(ids[2], feet, 12);
        for (int k = 0; k < 3; ++k) {
            const uint32_t id = ids[k];
            std::vector<float> pose(40, -99.0f);
            // Animators switch between the plain evaluation and the one-call frame from one frame
            // to the next, out of step with their neighbours, so both ways of reading meet the
            // script's changes.
            if ((f + k) % 2) {
                const uint32_t n = canimAnimatorEvaluate(id, 0, pose.data(), nullptr, 0.05f);
                out.push_back(n);
            } else {
                CanimPoseView view{};
                uint32_t events = 0;
                canimAnimatorRunFrame(id, f % 3 ? world : nullptr, 0, nullptr, nullptr, 0.05f, &events, nullptr,
                                      nullptr, nullptr, &view);
                out.push_back(events);
                EXPECT_EQ(view.count, 4u);
                for (uint32_t j = 0; j < view.count; ++j) {
                    std::copy(view.t + 3 * j, view.t + 3 * j + 3, &pose[10 * j]);
                    std::copy(view.r + 4 * j, view.r + 4 * j + 4, &pose[10 * j + 3]);
                    std::copy(view.s + 3 * j, view.s + 3 * j + 3, &pose[10 * j + 7]);
                }
            }
            lone = lone || findAnimator(id)->outIsBase;
            put(pose.data(), pose.size());
            // Joint positions are read for one animator at a time and in some frames none, so
            // frames with and without such a read are mixed.
            if (f % 4 == k) positions(id);
            float stats[28];
            canimAnimatorStats(id, stats, 28);
            put(stats, 28);
        }
    }
    module().settings.lazyWrites = true;
    return out;
}

}  // namespace

TEST_F(Animators, LazyWritesReadBitForBitAsFullOnes) {
    // The two flags start out opposite to what is expected of them, so the checks rely on
    // hostReadings setting them.
    bool lone = false, copied = true;
    const std::vector<uint32_t> inPlace = hostReadings(true, lone);
    const std::vector<uint32_t> copy = hostReadings(false, copied);
    EXPECT_TRUE(lone);
    EXPECT_FALSE(copied);
    // Equal lengths come first, since the loop indexes both lists. ASSERT_EQ inside it stops at
    // the first difference and prints its index, which avoids a flood of follow-on failures.
    ASSERT_EQ(inPlace.size(), copy.size());
    for (size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(inPlace[i], copy[i]) << i;
}

namespace {

/// What a host reads of animators whose clips write no scale over rests with scales of their
/// own, through changes of what they play: a clip with a scale track cut to and faded from, a
/// seeded pose, an additive layer over them, a masked base layer, held clocks, frames without
/// time and a destroyed clip set; bit for bit. kept counts frames whose output read the shared
/// rest scales.
std::vector<uint32_t> scaleReadings(bool lazy, int& kept) {
    canimReset();
    module().settings.lazyWrites = lazy;
    kept = 0;
    const uint32_t still = Tracks{}.add("Hips", 0, 0, 3, {0, 0.5f, 1}, {0, 1, 0, 0.1f, 1.05f, 0, 0, 1, 0.2f})
                               .add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0.2f, 0, 0, 0.98f})
                               .make();
    const uint32_t scaled = Tracks{}.add("Head", 1, 0, 4, {0, 0.6f}, {0, 0, 0, 1, 0, 0.3f, 0, 0.95f})
                                .add("LeftLeg", 2, 0, 3, {0, 0.3f, 0.6f}, {1, 1, 1, 1.4f, 0.8f, 1, 1, 1, 1})
                                .make();
    const uint32_t gone = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0.2f, 0, 0.98f}).make();
    // Equal rests below the root, whose scale differs: one shared rest, two sets of scales.
    std::vector<uint32_t> ids;
    for (const float root : {1.25f, 0.5f, 1.25f, 0.75f}) {
        RigDesc r = biped();
        for (int c = 7; c < 10; ++c) r.rest[size_t(c)] = root;
        r.rest[27] = 1.5f;  // Head x
        r.rest[39] = 0.25f;  // LeftLeg z
        ids.push_back(makeAnimator(r));
    }
    std::vector<uint32_t> slots[4];
    for (size_t k = 0; k < ids.size(); ++k) {
        // Slots 0, 1 and 2 hold the still, scaled and soon-destroyed clips on the base layer; slot
        // 3, bound next, holds the scaled clip on layer 1.
        for (const uint32_t set : {still, scaled, gone}) slots[k].push_back(canimAnimatorBind(ids[k], set, 0, 0));
        slots[k].push_back(canimAnimatorBind(ids[k], scaled, 0, 1));
        // The fourth animator plays the clip set that is destroyed at frame 24. The speeds run
        // 1.0, 0.8, 0.6 and 0.4, so the clocks do not move in step.
        canimAnimatorPlay(ids[k], slots[k][k == 3 ? 2 : 0], 1, 1, 1.0f - 0.2f * float(k), 0.0f, 0.0f);
    }
    std::vector<uint32_t> out;
    auto put = [&](const float* v, size_t n) {
        for (size_t i = 0; i < n; ++i) out.push_back(std::bit_cast<uint32_t>(v[i]));
    };
    for (int f = 0; f < 48; ++f) {
        if (f == 6) canimAnimatorPlay(ids[0], slots[0][1], 1, 1, 1.0f, 0.0f, 0.0f);  // cut to scales
        if (f == 12) canimAnimatorPlay(ids[0], slots[0][0], 1, 0, 1.0f, 0.25f, 0.0f);  // fade back
        if (f == 30) canimAnimatorPlay(ids[0], slots[0][1], 1, 1, 1.0f, 0.1f, 0.0f);
        if (f == 36) canimAnimatorPlay(ids[0], slots[0][0], 1, 1, 1.0f, 0.0f, 0.0f);
        if (f == 9) {
            std::vector<float> seed(40);
            canimAnimatorRest(ids[1], seed.data(), nullptr);
            // Index 37 is 30 + 7. With a fade of 0 this seed brings a scale that differs from the
            // rest although the playing clip has no scale track.
            seed[37] = 2.0f;  // LeftLeg x scale
            canimAnimatorSeedPose(ids[1], seed.data(), 0.0f);
        }
        if (f == 20) {
            std::vector<float> seed(40);
            canimAnimatorRest(ids[1], seed.data(), nullptr);
            canimAnimatorSeedPose(ids[1], seed.data(), 0.2f);
        }
        if (f == 14) {
            canimAnimatorSetLayer(ids[2], 1, 1, nullptr, 0.7f);
            canimAnimatorPlay(ids[2], slots[2][3], 1, 1, 1.0f, 0.0f, 0.0f);
        }
        if (f == 22) canimAnimatorStop(ids[2], 1, -1, 0.1f);
        if (f == 26) canimAnimatorSetLayer(ids[2], 0, 0, "Spine", 1.0f);
        if (f == 32) canimAnimatorSetLayer(ids[2], 0, 0, nullptr, 1.0f);
        // Frames 16 to 18 run with held clocks, and the second seed follows at frame 20, once they
        // move again.
        if (f == 16) canimAnimatorSetGlobal(ids[1], 1, 1.0f);
        if (f == 19) canimAnimatorSetGlobal(ids[1], 0, 1.0f);
        if (f == 24) canimClipsDestroy(gone);
        if (f == 27) canimAnimatorPlay(ids[1], slots[1][1], 1, 1, 1.0f, 0.2f, 0.0f);  // fades from velocities
        for (size_t k = 0; k < ids.size(); ++k) {
            // Adding k spreads the frames without time: the first animator gets them at 3, 10, 17
            // and so on, the second at 2, 9, 16.
            const float dt = (f + int(k)) % 7 == 3 ? 0.0f : 0.04f;
            std::vector<float> pose(40, -99.0f);
            if ((f + int(k)) % 3 == 0) {
                out.push_back(canimAnimatorEvaluate(ids[k], 0, pose.data(), nullptr, dt));
            } else {
                CanimPoseView view{};
                uint32_t events = 0;
                canimAnimatorRunFrame(ids[k], nullptr, 0, nullptr, nullptr, dt, &events, nullptr, nullptr, nullptr,
                                      &view);
                out.push_back(events);
                for (uint32_t j = 0; j < view.count; ++j) {
                    std::copy(view.t + 3 * j, view.t + 3 * j + 3, &pose[10 * j]);
                    std::copy(view.r + 4 * j, view.r + 4 * j + 4, &pose[10 * j + 3]);
                    std::copy(view.s + 3 * j, view.s + 3 * j + 3, &pose[10 * j + 7]);
                }
            }
            const AnimatorState& a = *findAnimator(ids[k]);
            // The condition adds 0 or 1. It looks at the animator's internal state, since the
            // values a host reads are meant to be the same either way.
            kept += a.outIsBase && a.outRestScale;
            put(pose.data(), pose.size());
            if ((f + int(k)) % 5 == 0) {
                float p[3] = {-9, -9, -9};
                canimAnimatorJointPosition(ids[k], 3, p);
                put(p, 3);
            }
        }
    }
    module().settings.lazyWrites = true;
    return out;
}

}  // namespace

TEST_F(Animators, KeptRestScalesReadBitForBitAsWrittenOnes) {
    int kept = 0, written = 0;
    const std::vector<uint32_t> lazy = scaleReadings(true, kept);
    const std::vector<uint32_t> full = scaleReadings(false, written);
    // These two checks show that the runs really took different paths: the lazy one kept rest
    // scales in some frame, the full one in none. Without them equal output would prove little.
    EXPECT_GT(kept, 0);
    EXPECT_EQ(written, 0);
    ASSERT_EQ(lazy.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) ASSERT_EQ(lazy[i], full[i]) << i;
}

TEST_F(Animators, DrivenFlagsAreSharedUntilOneAnimatorsChange) {
    const uint32_t spine = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}).make();
    const uint32_t head = Tracks{}.add("Head", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}).make();
    const uint32_t a = makeAnimator(biped()), b = makeAnimator(biped()), c = makeAnimator(biped());
    auto flags = [](uint32_t id) {
        std::vector<uint8_t> f(4, 9);
        // A null pose is passed here, so the flags have to be written without one.
        canimAnimatorEvaluate(id, 0, nullptr, f.data(), 0.1f);
        return f;
    };
    canimAnimatorBind(a, spine, 0, 0);
    EXPECT_EQ(flags(a), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(flags(b), (std::vector<uint8_t>{0, 0, 0, 0}));
    canimAnimatorBind(b, head, 0, 0);
    canimAnimatorBind(c, spine, 0, 0);
    EXPECT_EQ(flags(a), (std::vector<uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(flags(b), (std::vector<uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(flags(c), (std::vector<uint8_t>{0, 1, 0, 0}));
    // Two animators driving the same joints are expected to point at the very same array, not at
    // equal copies.
    EXPECT_EQ(findAnimator(a)->driven.data(), findAnimator(c)->driven.data());
    canimAnimatorBind(c, head, 0, 0);
    EXPECT_EQ(flags(c), (std::vector<uint8_t>{0, 1, 1, 0}));
    // c has taken on a second joint since then. a must still show its own flags, so the change may
    // not be written into the array they shared.
    EXPECT_EQ(flags(a), (std::vector<uint8_t>{0, 1, 0, 0}));
}

TEST_F(Animators, IndexFindsExactlyTheLiveAnimators) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 40; ++i) {
        const RigDesc r = biped();
        ids.push_back(canimAnimatorCreate(uint32_t(r.parents.size()), r.parents.data(), r.names.c_str(), r.rest.data(),
                                          nullptr, i % 3 == 0 ? 6 : 5));
    }
    std::vector<bool> live(ids.size(), true);
    // Looks up each id handed out so far, live or destroyed, and compares the total. Id 0 and the
    // id after the newest one must find nothing.
    auto check = [&](const char* when) {
        uint32_t count = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            const AnimatorState* a = findAnimator(ids[i]);
            EXPECT_EQ(a != nullptr, bool(live[i])) << when << " " << ids[i];
            if (a) {
                EXPECT_EQ(a->id, ids[i]);
            }
            count += live[i];
        }
        EXPECT_EQ(canimAnimatorCount(), count) << when;
        EXPECT_EQ(findAnimator(0), nullptr);
        EXPECT_EQ(findAnimator(ids.back() + 1), nullptr);
    };
    check("created");
    // The first, the last and two neighbouring entries, so a hole lies at either end of the index
    // and next to another hole.
    for (size_t i : {size_t(0), size_t(17), size_t(39), size_t(18)}) {
        canimAnimatorDestroy(ids[i]);
        live[i] = false;
    }
    // Destroying an id again returns 0 and must not disturb the count.
    EXPECT_EQ(canimAnimatorDestroy(ids[17]), 0u);
    check("destroyed one by one");
    canimAnimatorsDestroyTagged(5);  // two in three: past half are holes, the index compacts
    // Of the tag 6 animators 0, 18 and 39 are already gone, so 11 of the 40 remain live.
    for (size_t i = 0; i < ids.size(); ++i) live[i] = live[i] && i % 3 == 0;
    check("destroyed by tag");
    for (int i = 0; i < 5; ++i) {
        ids.push_back(makeAnimator(biped()));
        live.push_back(true);
    }
    check("created after holes");
    canimReset();
    live.assign(ids.size(), false);
    check("reset");
    ids.push_back(makeAnimator(biped()));
    live.push_back(true);
    check("created after reset");

    // Out-of-order ids (a wrapped counter) are placed in order and found.
    AnimatorIndex index;
    AnimatorState s[4];
    // The remainder chooses the entry: 5 and 9 both map to s[1], 7 to s[3] and 2 to s[2]. 7 and 2
    // arrive after a larger id, so adding has to insert and not just append.
    for (const uint32_t id : {5u, 9u, 7u, 2u}) index.add(id, &s[id % 4]);
    for (const uint32_t id : {5u, 9u, 7u, 2u}) EXPECT_EQ(index.find(id), &s[id % 4]) << id;
    // These ids lie below, between and above the stored ones, so a search that stops at the
    // nearest entry would be caught.
    for (const uint32_t id : {1u, 3u, 6u, 8u, 10u}) EXPECT_EQ(index.find(id), nullptr) << id;
    index.remove(9);
    index.remove(2);
    // The second removal of 9 and the removal of 4, which was not added, must change nothing; 5
    // and 7 are checked after them.
    index.remove(9);
    index.remove(4);
    EXPECT_EQ(index.find(9), nullptr);
    EXPECT_EQ(index.find(2), nullptr);
    EXPECT_EQ(index.find(5), &s[1]);
    EXPECT_EQ(index.find(7), &s[3]);
    // The id comes back with a different pointer, which shows that the lookup returns the new
    // entry and not what the removal left behind.
    index.add(9, &s[0]);
    EXPECT_EQ(index.find(9), &s[0]);
}
