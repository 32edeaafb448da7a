// Clip editing: events, anchors, slices, copies and rig replacement.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>

#include "module.h"
#include "sampling.h"
#include "scenes.h"

using animtest::Tracks;
using namespace canim;

namespace {

// Both hooks reset the library, so sets made in one test are not carried into the next. gtest runs
// TearDown even after a failed ASSERT has left the test body early.
struct Editing : testing::Test {
    void SetUp() override { canimReset(); }
    void TearDown() override { canimReset(); }
};

// Dereferences the lookup unchecked, so pass a set and index known to exist. The reference points
// at the library's own clip: SliceRangesEventsAndMarks writes marks through it and the slice then
// sees them.
Clip& clipOf(uint32_t set, uint32_t index = 0) { return *findClip(set, index); }

/// A 2 s clip: a linear translation, a step scale, a linear rotation and a cubic track.
uint32_t twoSecondClip() {
    // Sine and cosine of 45 degrees, which makes the last "rot" key a turn of 90 degrees about y.
    const float s = std::sqrt(0.5f);
    Tracks t;
    // The numbers after the name are path (0 translation, 1 rotation, 2 scale), interpolation (0
    // linear, 1 step, 2 cubic) and floats per value. A cubic key stores in-tangent, value and
    // out-tangent, so "cub" has 3 x 3 = 9 floats per key.
    t.add("lin", 0, 0, 3, {0, 1, 2}, {0, 0, 0, 1, 2, 3, 4, 4, 4})
        .add("step", 2, 1, 3, {0, 0.75f, 1.25f, 2}, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4})
        .add("rot", 1, 0, 4, {0, 2}, {0, 0, 0, 1, 0, s, 0, s})
        .add("cub", 0, 2, 3, {0, 1, 2}, {0, 0, 0, 0, 0, 0, 1, 1, 1,
                                         9, 9, 9, 1, 1, 1, 8, 8, 8,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0});
    return t.make();
}

}  // namespace

TEST_F(Editing, EventsKeepTheFirst250Sorted) {
    const uint32_t set = Tracks{}.duration(1).make();
    std::vector<float> events;
    // Descending input, 3.00 down to 0.01, tells the cap from the sort. The first 250 entries end
    // at i = 249, which is (300 - 249) / 100 = 0.51. Sorting before the cut would have kept 0.01
    // instead.
    for (int i = 0; i < 300; ++i) events.push_back(float(300 - i) / 100.0f);
    canimClipsSetEvents(set, 0, events.data(), uint32_t(events.size()));
    const std::vector<float>& got = clipOf(set).events;
    ASSERT_EQ(got.size(), 250u);
    EXPECT_FLOAT_EQ(got.front(), 0.51f);
    EXPECT_FLOAT_EQ(got.back(), 3.0f);  // not clamped
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    canimClipsSetEvents(set, 0, nullptr, 0);
    EXPECT_TRUE(clipOf(set).events.empty());
    canimClipsSetEvents(set, 1, events.data(), 3);  // no clip 1: nothing happens
}

TEST_F(Editing, AnchorSpans) {
    const uint32_t set = Tracks{}.duration(1).make();
    // Four floats per span: from, to, blend, weight, paired with the lines of "a\nb\nc". Span a
    // has blend 1.7 and weight -0.2, clamped to 1 and 0. Span c runs backwards, 0.5 to 0.4, and is
    // dropped. The two left are ordered by start, so b at 0.1 precedes a at 0.6.
    const float spans[] = {0.6f, 0.9f, 1.7f, -0.2f, 0.1f, 0.3f, 0.5f, 0.5f, 0.5f, 0.4f, 0, 0};
    canimClipsSetAnchors(set, 0, "Hand", "socks", "a\nb\nc", spans, 3);
    ASSERT_EQ(clipOf(set).anchors.size(), 1u);
    const ClipAnchors& a = clipOf(set).anchors[0];
    EXPECT_EQ(a.targetScope, "socks");
    ASSERT_EQ(a.spans.size(), 2u);
    EXPECT_EQ(a.spans[0].target, "b");
    EXPECT_FLOAT_EQ(a.spans[0].from, 0.1f);
    EXPECT_EQ(a.spans[1].target, "a");
    EXPECT_EQ(a.spans[1].blend, 1.0f);
    EXPECT_EQ(a.spans[1].weight, 0.0f);

    canimClipsSetAnchors(set, 0, "Foot", nullptr, nullptr, spans, 1);
    // Setting a joint again replaces its entry in place, so "Hand" stays at index 0. A non-empty
    // scope keeps the entry even without spans, while an empty scope with no spans removes it, as
    // the later call does.
    canimClipsSetAnchors(set, 0, "Hand", "other", nullptr, nullptr, 0);  // kept, no spans
    ASSERT_EQ(clipOf(set).anchors.size(), 2u);
    EXPECT_TRUE(clipOf(set).anchors[0].spans.empty());
    EXPECT_EQ(clipOf(set).anchors[0].targetScope, "other");
    EXPECT_EQ(clipOf(set).anchors[1].spans[0].target, "");
    canimClipsSetAnchors(set, 0, "Hand", "", nullptr, nullptr, 0);  // removed
    ASSERT_EQ(clipOf(set).anchors.size(), 1u);
    EXPECT_EQ(clipOf(set).anchors[0].joint, "Foot");
}

TEST_F(Editing, SliceSamplesLikeTheShiftedSource) {
    const uint32_t set = twoSecondClip();
    const uint32_t slice = canimClipsSlice(set, 0, 0.5f, 1.5f);
    ASSERT_NE(slice, 0u);
    EXPECT_STREQ(canimClipName(slice, 0), "clip");
    EXPECT_FLOAT_EQ(canimClipDuration(slice, 0), 1.0f);
    const Clip& src = clipOf(set);
    const Clip& cut = clipOf(slice);
    ASSERT_EQ(cut.tracks.size(), 4u);
    // The source keys are at 0, 1 and 2. The cut adds boundary keys at 0.5 and 1.5, keeps the one
    // at 1, and shifts all three back by 0.5.
    EXPECT_EQ(cut.tracks[0].times, (std::vector<float>{0, 0.5f, 1}));
    for (size_t k = 0; k < 3; ++k) {  // the non-cubic tracks sample as the source
        SCOPED_TRACE(cut.tracks[k].name);
        // The step is 1/16, exact in binary, so the loop reaches 1.0 and lands on the step track's
        // shifted keys at 0.25 and 0.75 without rounding.
        for (float t = 0.0f; t <= 1.0f; t += 0.0625f) {
            Cursor a, b;
            if (k == 2) {
                const quat q = sampleQuat(cut.tracks[k], t, a), r = sampleQuat(src.tracks[k], t + 0.5f, b);
                // Compared without aligning signs, so the slice must keep the sign of the source
                // quaternions and not merely the same rotation.
                for (int c = 0; c < 4; ++c) EXPECT_NEAR(q[c], r[c], 1e-5f) << t;
            } else {
                const float3 v = sampleVec3(cut.tracks[k], t, a), w = sampleVec3(src.tracks[k], t + 0.5f, b);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], w[c], 1e-5f) << t;
            }
        }
    }
    // Cubic: zero tangents at the boundary keys, the interior key copied whole.
    const Track& cub = cut.tracks[3];
    // Three keys of nine floats. Floats 0-2 are the first key's in-tangent, 9-17 the whole middle
    // key and 24-26 the last key's out-tangent.
    ASSERT_EQ(cub.values.size(), 27u);
    EXPECT_EQ(std::vector<float>(cub.values.begin(), cub.values.begin() + 3), std::vector<float>(3, 0.0f));
    EXPECT_EQ(std::vector<float>(cub.values.begin() + 9, cub.values.begin() + 18),
              std::vector<float>(src.tracks[3].values.begin() + 9, src.tracks[3].values.begin() + 18));
    EXPECT_EQ(std::vector<float>(cub.values.begin() + 24, cub.values.end()), std::vector<float>(3, 0.0f));
}

TEST_F(Editing, SliceRangesEventsAndMarks) {
    const uint32_t set = twoSecondClip();
    const float events[] = {0.5f, 0.1f, 0.9f};
    canimClipsSetEvents(set, 0, events, 3);
    Clip& src = clipOf(set);
    src.marks.present = 1;
    ClipMarkSpan span;
    span.from = 0.2f;
    span.to = 0.8f;
    span.stillFrom = 0.3f;
    span.stillTo = 0.4f;
    src.marks.feet[0] = {span};
    canimClipsSetAnchors(set, 0, "Hand", "s", nullptr, nullptr, 0);

    struct Case { float from, to; float duration; };
    // Duration 0 marks a range that must be refused: one starting at the clip's end, a negative
    // start, an empty range and a NaN end. An end past the clip is cut back instead, so 0.5 to 5
    // gives 2 - 0.5 = 1.5.
    const Case cases[] = {{0.5f, 5.0f, 1.5f}, {2.0f, 3.0f, 0}, {-0.1f, 1.0f, 0}, {1.0f, 1.0f, 0}, {0.5f, NAN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        const uint32_t id = canimClipsSlice(set, 0, c.from, c.to);
        EXPECT_EQ(id != 0, c.duration > 0);
        if (id) {
            EXPECT_FLOAT_EQ(canimClipDuration(id, 0), c.duration);
        }
    }
    const uint32_t id = canimClipsSlice(set, 0, 0.5f, 1.5f);
    const Clip& cut = clipOf(id);
    // Events are fractions of the clip, not seconds. In the 2 s source 0.5 is at 1.0 s, which is
    // (1.0 - 0.5) / 1 = 0.5 of the slice. 0.1 and 0.9 are at 0.2 s and 1.8 s, outside the cut.
    EXPECT_EQ(cut.events, (std::vector<float>{0.5f}));
    EXPECT_TRUE(cut.anchors.empty());
    ASSERT_EQ(cut.marks.feet[0].size(), 1u);
    // Mark spans are in seconds: 0.2 to 0.8 shifts to -0.3 to 0.3 and is clamped at 0. The still
    // part, 0.3 to 0.4, ends before the cut begins and becomes -1, meaning none.
    EXPECT_FLOAT_EQ(cut.marks.feet[0][0].from, 0.0f);
    EXPECT_FLOAT_EQ(cut.marks.feet[0][0].to, 0.3f);
    EXPECT_EQ(cut.marks.feet[0][0].stillFrom, -1.0f);
    EXPECT_EQ(cut.marks.feet[0][0].stillTo, -1.0f);
}

TEST_F(Editing, DeriveCopiesAndSlices) {
    const uint32_t set = twoSecondClip();
    canimClipsSetAnchors(set, 0, "Hand", "s", nullptr, nullptr, 0);
    // Negative bounds mean the whole clip, and this copy keeps its anchors, unlike a slice. With a
    // start of 0.5 and a negative end the range runs to the clip's end.
    const uint32_t copy = canimClipsDerive(set, 0, 0, -1.0f, -1.0f);
    ASSERT_NE(copy, 0u);
    EXPECT_EQ(clipOf(copy).anchors.size(), 1u);
    EXPECT_EQ(clipOf(copy).tracks.size(), 4u);
    const uint32_t tail = canimClipsDerive(set, 0, 0, 0.5f, -1.0f);
    EXPECT_FLOAT_EQ(canimClipDuration(tail, 0), 1.5f);
    EXPECT_EQ(canimClipsDerive(set, 0, 0, 2.0f, 3.0f), 0u);
    EXPECT_EQ(canimClipsDerive(set, 7, 0, -1.0f, -1.0f), 0u);
    EXPECT_EQ(canimClipsDerive(set, 0, 1, -1.0f, -1.0f), 0u);  // no rig: nothing to mirror
}

TEST_F(Editing, SetRigReplacesTheRig) {
    const uint32_t set = Tracks{}.make();
    animtest::RigDesc rig;
    // Head names parent 9 in a rig of three joints. The out-of-range index is stored as -1, which
    // makes Head a root.
    rig.joint("Hips", -1, 0, 1, 0).joint("Spine", 0, 0, 0.2f, 0).joint("Head", 9, 0, 0, 0);
    rig.apply(set);
    const Rig& r = findSet(set)->rig;
    ASSERT_EQ(r.joints.size(), 3u);
    EXPECT_EQ(r.joints[2].parent, -1);
    EXPECT_EQ(r.joints[1].scope, "Hips");
    EXPECT_EQ(r.joints[0].restT, float3(0, 1, 0));
    // A joint count of zero must leave the rig already set as it is, not empty it.
    canimClipsSetRig(set, 0, rig.parents.data(), nullptr, rig.rest.data());  // ignored
    EXPECT_EQ(findSet(set)->rig.joints.size(), 3u);
}
