// Clip mirroring: name pairing, plane choice, baking rate, marks, and a walk mirrored twice.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>

#include "mirror.h"
#include "module.h"
#include "sampling.h"
#include "scenes.h"

using animtest::RigDesc;
using animtest::Tracks;
using namespace canim;

namespace {

// Runs each test between two resets of the library, so clip sets left behind by one test are gone
// before the next and test bodies need no cleanup of their own. Within a test nothing is reset, so
// sets made in a loop pile up until TearDown.
struct Mirroring : testing::Test {
    void SetUp() override { canimReset(); }
    void TearDown() override { canimReset(); }
};

// Gives direct access to clip 0 of a set, so tests can write marks that the C calls do not fill.
// The lookup result is dereferenced unchecked, which is why each mirrored id is asserted nonzero
// before it is passed here.
Clip& clipOf(uint32_t set) { return *findClip(set, 0); }

// Returns a quaternion in x, y, z, w order, ready to append as rotation key values. The axis must
// have unit length, as (0.6, 0, 0.8) does, or the quaternion is not normalised.
std::vector<float> axisAngle(float ax, float ay, float az, float angle) {
    const float s = std::sin(angle / 2);
    return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}

/// A symmetric biped walking along +z for 1 s: hips bob and sway, legs and arms swing in
/// opposite phase. Keys every 0.1 s.
uint32_t makeWalk() {
    Tracks t;
    std::vector<float> times, hipsT, hipsR, legL, legR, armL, armR, kneeL;
    // Eleven keys put the last one at exactly one full phase, so every swing ends where it began;
    // the hips' z, which equals the time, is the exception and ends 1 m ahead.
    for (int k = 0; k <= 10; ++k) {
        const float time = k * 0.1f, ph = 2.0f * float(M_PI) * time;
        times.push_back(time);
        // The doubled phase bobs the hips twice per cycle, once per step, between 0.97 and 1.03 m,
        // while the sway runs once.
        hipsT.insert(hipsT.end(), {0.02f * std::sin(ph), 1.0f + 0.03f * std::cos(2 * ph), time});
        // Reflection across x keeps a rotation's x part and negates y and z, so the two arm axes,
        // with z of 0.8 and -0.8, are mirror images. The opposite angle signs then put the sides
        // half a cycle apart.
        for (auto [out, v] : {std::pair{&hipsR, axisAngle(0, 1, 0, 0.1f * std::sin(ph))},
                              std::pair{&legL, axisAngle(1, 0, 0, 0.5f * std::sin(ph))},
                              std::pair{&legR, axisAngle(1, 0, 0, -0.5f * std::sin(ph))},
                              std::pair{&armL, axisAngle(0.6f, 0, 0.8f, 0.4f * std::sin(ph))},
                              std::pair{&armR, axisAngle(0.6f, 0, -0.8f, -0.4f * std::sin(ph))},
                              std::pair{&kneeL, axisAngle(1, 0, 0, 0.3f + 0.3f * std::cos(ph))}}) {
            out->insert(out->end(), v.begin(), v.end());
        }
    }
    // Path 0 is translation with 3 values per key, path 1 rotation with 4. LeftLeg has a track and
    // RightLeg has none, an asymmetry that lets a test see tracks change sides.
    t.add("Hips", 0, 0, 3, times, hipsT)
        .add("Hips", 1, 0, 4, times, hipsR)
        .add("LeftUpLeg", 1, 0, 4, times, legL)
        .add("RightUpLeg", 1, 0, 4, times, legR)
        .add("LeftArm", 1, 0, 4, times, armL)
        .add("RightArm", 1, 0, 4, times, armR)
        .add("LeftLeg", 1, 0, 4, times, kneeL);
    const uint32_t set = t.make();
    RigDesc rig;
    // Parents are indices into the joints added so far, so inserting or reordering a joint means
    // renumbering: 5 is Spine, the parent of both arms.
    rig.joint("Hips", -1, 0, 1, 0)
        .joint("LeftUpLeg", 0, 0.1f, -0.05f, 0)
        .joint("LeftLeg", 1, 0, -0.45f, 0)
        .joint("RightUpLeg", 0, -0.1f, -0.05f, 0)
        .joint("RightLeg", 3, 0, -0.45f, 0)
        .joint("Spine", 0, 0, 0.3f, 0)
        .joint("LeftArm", 5, 0.2f, 0.2f, 0)
        .joint("RightArm", 5, -0.2f, 0.2f, 0);
    rig.apply(set);
    return set;
}

// Returns null when no track has that name and path, which tests also use to prove a track is
// absent. The pointer refers into the clip's own track list.
const Track* findTrack(const Clip& c, const std::string& name, uint8_t path) {
    for (const Track& t : c.tracks) {
        if (t.name == name && t.path == path) return &t;
    }
    return nullptr;
}

// Fills a rig directly, without a clip set. Names are separated by newlines, and parents and xs
// need at least one entry per name.
Rig rigOf(const char* names, std::vector<int32_t> parents, std::vector<float> xs) {
    RigDesc d;
    std::vector<std::string> lines = splitLines(names);
    for (size_t i = 0; i < lines.size(); ++i) d.joint(lines[i], parents[i], xs[i], 0, 0);
    Rig rig;
    fillRig(rig, uint32_t(lines.size()), d.parents.data(), d.names.c_str(), d.rest.data(), nullptr);
    return rig;
}

}  // namespace

TEST_F(Mirroring, PairsJointsByName) {
    const char* names =
        "LeftArm\nRightArm\nHand_L\nHand_R\nlFoot\nrFoot\nSpine\nLeft\nRight\nHandL\nHandR\n"
        "Hand.L\nHand.R\nL:Hand\nR:Hand\nL_Toe\nR_Toe";
    // Every joint is a root at the origin, so position and hierarchy give no hint and the names
    // alone decide the pairs.
    const Rig rig = rigOf(names, std::vector<int32_t>(17, -1), std::vector<float>(17, 0.0f));
    const std::vector<int32_t> map = mirrorMap(rig);
    // Each entry is the partner's index, or the joint's own index when it has none. HandL and
    // HandR (9, 10) lack a separator and stay unpaired, as do L:Hand and R:Hand (13, 14), while
    // the bare names Left and Right (7, 8) do pair.
    const int32_t want[] = {1, 0, 3, 2, 5, 4, 6, 8, 7, 9, 10, 12, 11, 13, 14, 16, 15};
    for (size_t i = 0; i < 17; ++i) EXPECT_EQ(map[i], want[i]) << rig.joints[i].name;
}

TEST_F(Mirroring, PlaneFollowsTheRig) {
    const uint32_t across = Tracks{}.add("Spine", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0.1f, 0, 1}).make();
    struct Case { float lx, lz; float velocity[2]; float want[2]; };
    // The same velocity goes in both times, so the arm direction alone decides which component
    // changes sign: the first for a plane normal along x, the second for one along z.
    const Case cases[] = {{0.3f, 0.0f, {0.5f, 1.0f}, {-0.5f, 1.0f}},   // arms along x: normal X
                          {0.0f, 0.3f, {0.5f, 1.0f}, {0.5f, -1.0f}}};  // turned: normal Z
    for (const Case& c : cases) {
        RigDesc rig;
        rig.joint("Spine", -1, 0, 1, 0);
        rig.joint("LeftArm", 0, c.lx, 0, c.lz).joint("RightArm", 0, -c.lx, 0, -c.lz);
        rig.apply(across);
        Clip& src = clipOf(across);
        // The velocity has its own flag: present stays 0, yet the velocity must still be mirrored.
        src.marks.hasVelocity = 1;
        src.marks.velocity[0] = c.velocity[0];
        src.marks.velocity[1] = c.velocity[1];
        const uint32_t m = canimClipsMirror(across, 0);
        ASSERT_NE(m, 0u);
        EXPECT_FLOAT_EQ(clipOf(m).marks.velocity[0], c.want[0]);
        EXPECT_FLOAT_EQ(clipOf(m).marks.velocity[1], c.want[1]);
        EXPECT_EQ(clipOf(m).marks.present, 0);
    }
}

TEST_F(Mirroring, WalkMirroredTwiceIsItself) {
    const uint32_t walk = makeWalk();
    const uint32_t once = canimClipsMirror(walk, 0);
    ASSERT_NE(once, 0u);
    EXPECT_STREQ(canimClipName(once, 0), "clip_M");
    const uint32_t twice = canimClipsMirror(once, 0);
    ASSERT_NE(twice, 0u);
    const Clip& src = clipOf(walk);
    const Clip& back = clipOf(twice);
    EXPECT_FLOAT_EQ(back.duration, src.duration);
    // The left knee's motion moved to the right knee and back.
    EXPECT_NE(findTrack(clipOf(once), "RightLeg", kPathRotation), nullptr);
    EXPECT_EQ(findTrack(clipOf(once), "LeftLeg", kPathRotation), nullptr);
    // Walks the source's tracks, so a lost track fails here, but an extra one in the result would
    // go unnoticed.
    for (const Track& t : src.tracks) {
        SCOPED_TRACE(t.name + " path " + std::to_string(t.path));
        const Track* b = findTrack(back, t.name, t.path);
        ASSERT_NE(b, nullptr);
        // Steps of 0.01 s also compare poses between the 0.1 s keys, where baking and
        // interpolation could drift apart.
        for (float time = 0.0f; time <= 1.0f; time += 0.01f) {
            Cursor c1, c2;
            if (t.path == kPathRotation) {
                const quat q = sampleQuat(t, time, c1), r = sampleQuat(*b, time, c2);
                // A quaternion and its negative are the same rotation, so the absolute dot product
                // is compared.
                EXPECT_NEAR(std::fabs(glm::dot(q, r)), 1.0f, 1e-3f) << time;
            } else {
                const float3 v = sampleVec3(t, time, c1), w = sampleVec3(*b, time, c2);
                EXPECT_NEAR(glm::length(v - w), 0.0f, 1e-3f) << time;
            }
        }
    }
    // The mirror swings the right leg as the source swings the left, reflected across x.
    const Track* legR = findTrack(clipOf(once), "RightUpLeg", kPathRotation);
    const Track* legL = findTrack(src, "LeftUpLeg", kPathRotation);
    Cursor c1, c2;
    // At 0.25 s the left thigh lies between two equal keys of about 0.476 rad, giving x near 0.236
    // and w near 0.972. The source's right leg has x near -0.236 there, so a missing swap would
    // show.
    const quat a = sampleQuat(*legR, 0.25f, c1), b = sampleQuat(*legL, 0.25f, c2);
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.w, b.w, 1e-4f);
}

TEST_F(Mirroring, BakingRate) {
    struct Case { float gap; size_t frames; };
    // Frames over 1 s are the rate plus one for the end frame. Keys 0.01 s apart bake at their own
    // 100 per second; 0.1 s apart is raised to 30, and 0.005 s apart is held to 120 instead of
    // 200.
    const Case cases[] = {{0.01f, 101}, {0.1f, 31}, {0.005f, 121}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        std::vector<float> times, values;
        // The small tolerance keeps the key at 1 s when rounding pushes the product slightly over,
        // and the min below then pulls it back onto the clip's end.
        for (int k = 0; float(k) * c.gap <= 1.0f + 1e-6f; ++k) {
            times.push_back(std::min(float(k) * c.gap, 1.0f));
            values.insert(values.end(), {0, 0, 0, 1});
        }
        const uint32_t set = Tracks{}.add("LeftArm", 1, 0, 4, times, values).duration(1).make();
        RigDesc rig;
        rig.joint("Spine", -1, 0, 0, 0).joint("LeftArm", 0, 0.2f, 0, 0).joint("RightArm", 0, -0.2f, 0, 0);
        rig.apply(set);
        const uint32_t m = canimClipsMirror(set, 0);
        ASSERT_NE(m, 0u);
        // Only the right arm gets a track.
        ASSERT_EQ(clipOf(m).tracks.size(), 1u);
        EXPECT_EQ(clipOf(m).tracks[0].name, "RightArm");
        EXPECT_EQ(clipOf(m).tracks[0].times.size(), c.frames);
    }
}

TEST_F(Mirroring, MarksSwapSides) {
    const uint32_t set = Tracks{}.add("LeftArm", 1, 0, 4, {0, 1}, {0, 0, 0, 1, 0, 0.1f, 0, 1}).make();
    RigDesc rig;
    rig.joint("Spine", -1, 0, 0, 0).joint("LeftArm", 0, 0.2f, 0, 0).joint("RightArm", 0, -0.2f, 0, 0);
    rig.apply(set);
    Clip& src = clipOf(set);
    const float events[] = {0.25f};
    canimClipsSetEvents(set, 0, events, 1);
    src.marks.present = 1;
    src.marks.footName[0] = "LeftFoot";
    ClipMarkSpan foot;
    // Besides moving to the other foot's list, the contact point must be reflected, so its x of
    // 0.2 is expected back as -0.2.
    foot.at = float3(0.2f, 0.0f, 0.1f);
    src.marks.feet[0] = {foot};
    src.marks.heading = {0.5f};
    const uint32_t m = canimClipsMirror(set, 0);
    ASSERT_NE(m, 0u);
    const ClipMarks& marks = clipOf(m).marks;
    EXPECT_TRUE(marks.feet[0].empty());
    ASSERT_EQ(marks.feet[1].size(), 1u);
    EXPECT_EQ(marks.feet[1][0].at, float3(-0.2f, 0.0f, 0.1f));
    // Names belong to the side and stay in their slot; the contact spans are what trade places.
    EXPECT_EQ(marks.footName[0], "LeftFoot");
    EXPECT_EQ(marks.heading, std::vector<float>{-0.5f});
    // Events are times, which reflection leaves alone.
    EXPECT_EQ(clipOf(m).events, std::vector<float>{0.25f});
}

TEST_F(Mirroring, UnpairedJointFollowsItsOwnMotion) {
    // Left_R pairs with Left_L, which pairs with Right_L: nothing maps onto Left_R.
    const uint32_t set = Tracks{}.add("Left_R", 0, 0, 3, {0, 1}, {0.3f, 0, 0, 0.5f, 0.2f, 0}).make();
    RigDesc rig;
    rig.joint("Hips", -1, 0, 1, 0).joint("Left_R", 0, 0.3f, 0, 0).joint("Left_L", 0, 0.1f, 0, 0)
        .joint("Right_L", 0, -0.1f, 0, 0);
    rig.apply(set);
    const uint32_t m = canimClipsMirror(set, 0);
    ASSERT_NE(m, 0u);
    // With no joint mapping onto it, Left_R must keep a track under its own name.
    const Track* t = findTrack(clipOf(m), "Left_R", kPathTranslation);
    ASSERT_NE(t, nullptr);
    Cursor c;
    const float3 end = sampleVec3(*t, 1.0f, c);
    // The last key (0.5, 0.2, 0) is reflected across x, which negates x and leaves y.
    EXPECT_NEAR(end.x, -0.5f, 1e-5f);
    EXPECT_NEAR(end.y, 0.2f, 1e-5f);
}

TEST_F(Mirroring, Refusals) {
    const uint32_t noRig = Tracks{}.add("LeftArm", 1, 0, 4, {0}, {0, 0, 0, 1}).make();
    // Without a rig there are no joints to pair, and the call answers 0.
    EXPECT_EQ(canimClipsMirror(noRig, 0), 0u);
    RigDesc rig;
    rig.joint("Spine", -1, 0, 0, 0);
    const uint32_t unbound = Tracks{}.add("Tail", 1, 0, 4, {0}, {0, 0, 0, 1}).make();
    // The rig has a Spine but no Tail, so none of the clip's tracks reaches a joint.
    rig.apply(unbound);
    EXPECT_EQ(canimClipsMirror(unbound, 0), 0u);
    // The set holds a single clip, so index 1 is out of range.
    EXPECT_EQ(canimClipsMirror(unbound, 1), 0u);
    // A huge duration would bake without end: refused.
    const uint32_t huge = Tracks{}.add("Spine", 1, 0, 4, {0}, {0, 0, 0, 1}).duration(1e30f).make();
    // Spine is in this rig, so the duration is what causes the refusal, not a missing rig or an
    // unmatched track.
    rig.apply(huge);
    EXPECT_EQ(canimClipsMirror(huge, 0), 0u);
}
