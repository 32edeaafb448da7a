// The tween bridge on the real 3D layer, 2D engine and node tree: what a tween writes is what they
// read back, and a target that names nothing is skipped without a line.
#include <uiruntime/tree.h>
#include <uiruntime/tween.h>
#include <uiruntime/ui.h>

#include <c2d/c2d.h>
#include <core/log.h>
#include <gl/clights.h>
#include <gl/cscene.h>
#include <runtime/host_queue.h>
#include <uitween/zerevo.h>

#include "module.h"  // the 3D layer's engine records
#include "tree_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct Key {
    float offset;
    std::vector<float> values;  // empty: captured from the target
};

// One tween of one track: header, then track, then keys.
std::vector<float> oneTrack(TweenTarget kind, uint32_t index, int valueKind, int lanes, const std::vector<Key>& keys) {
    std::vector<float> p = {1, 0, 100, 0, 1, 0, 1, 1, 0, 0};
    p.insert(p.end(), {static_cast<float>(kind), static_cast<float>(index), 0, static_cast<float>(valueKind),
                       static_cast<float>(lanes), 0, 100, 0, static_cast<float>(keys.size()), -1});
    for (const Key& k : keys) {
        p.insert(p.end(), {k.offset, 0, 0, 0, 0, 0, k.values.empty() ? 0.0f : 1.0f});
        for (int i = 0; i < lanes; ++i) p.push_back(i < static_cast<int>(k.values.size()) ? k.values[i] : 0.0f);
    }
    return p;
}

class TweenBridge : public ::testing::Test {
protected:
    void SetUp() override {
        gl::createEngineRecords();
        tweenInit();
        pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); });
    }
    void TearDown() override {
        pkgSetLogSink({});
        tweenReset();
        gl::teardownEngine();
    }

    // Plays a tween on (kind, id)'s property and returns its id.
    uint32_t play(TweenTarget kind, uint32_t id, const char* property, int valueKind, int lanes,
                  const std::vector<Key>& keys) {
        const std::vector<float> p = oneTrack(kind, tweenTargetIndex(kind, id), valueKind, lanes, keys);
        const char* strings[] = {property};
        const uint32_t tween = zerevoCreate(p.data(), static_cast<uint32_t>(p.size()), strings, 1);
        zerevoPlay(tween);
        return tween;
    }

    std::vector<std::string> lines;
};

TEST_F(TweenBridge, LightColourLanesArePackedAndReadBack) {
    const uint32_t e = createEntity();
    createPointLight(e, 100, 0xFFFFFF, 1, false);
    const uint32_t t = play(TweenTarget::Light, e, "color", 2, 4, {{0, {}}, {1, {1.2f, -0.5f, 0.5f, 1}}});
    float start[4];
    ASSERT_TRUE(zerevoCurrentValue(2, tweenTargetIndex(TweenTarget::Light, e), "color", 2, start, 4));
    EXPECT_EQ(std::vector<float>(start, start + 4), (std::vector<float>{1, 1, 1, 1}));  // captured from the light
    zerevoFinish(t);
    EXPECT_EQ(getLightColor(e), 0xFF0080u);

    play(TweenTarget::Light, e, "intensity", 0, 1, {{0, {}}, {1, {5}}});
    EXPECT_FLOAT_EQ(getLightIntensity(e), 100);  // the start value, read from the light
}

TEST_F(TweenBridge, EntityTransformsRoundTripThroughTheMatrix) {
    const uint32_t e = createEntity();
    zerevoFinish(play(TweenTarget::Entity, e, "eulerAngles", 5, 3, {{0, {0, 0, 0}}, {1, {30, 45, -60}}}));
    zerevoFinish(play(TweenTarget::Entity, e, "position", 5, 3, {{0, {0, 0, 0}}, {1, {1, 2, 3}}}));
    setScale(e, 2, 3, 4);

    struct Case { const char* property; int valueKind, lanes; std::vector<float> expected; };
    const Case cases[] = {
        {"eulerAngles", 5, 3, {30, 45, -60}},
        {"position", 5, 3, {1, 2, 3}},
        {"scale", 5, 3, {2, 3, 4}},
        {"quaternion", 6, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        // A tween whose first key has no value captures it from the entity at play.
        play(TweenTarget::Entity, e, c.property, c.valueKind, c.lanes, {{0, {}}, {1, std::vector<float>(c.lanes, 0.5f)}});
        std::vector<float> got(c.lanes);
        ASSERT_TRUE(zerevoCurrentValue(1, tweenTargetIndex(TweenTarget::Entity, e), c.property, c.valueKind, got.data(), c.lanes));
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-3f) << i;
        if (c.lanes == 4) {
            // The quaternion read back turns a fresh entity the way the angles turned this one.
            const uint32_t twin = createEntity();
            setQuaternion(twin, got[0], got[1], got[2], got[3]);
            play(TweenTarget::Entity, twin, "eulerAngles", 5, 3, {{0, {}}, {1, {0, 0, 0}}});
            float angles[3];
            ASSERT_TRUE(zerevoCurrentValue(1, tweenTargetIndex(TweenTarget::Entity, twin), "eulerAngles", 5, angles, 3));
            EXPECT_NEAR(angles[0], 30, 1e-3f);
            EXPECT_NEAR(angles[1], 45, 1e-3f);
            EXPECT_NEAR(angles[2], -60, 1e-3f);
        }
    }

    // Four lanes of "position" is no reading: the key falls back to its neighbour.
    play(TweenTarget::Entity, e, "position", 3, 4, {{0, {}}, {1, {7, 7, 7, 7}}});
    float four[4];
    ASSERT_TRUE(zerevoCurrentValue(1, tweenTargetIndex(TweenTarget::Entity, e), "position", 3, four, 4));
    EXPECT_FLOAT_EQ(four[0], 7);
}

TEST_F(TweenBridge, DestroyedEntityIsSkippedSilently) {
    const uint32_t e = createEntity();
    const uint32_t t = play(TweenTarget::Entity, e, "position", 5, 3, {{0, {0, 0, 0}}, {1, {1, 2, 3}}});
    destroyEntity(e);
    lines.clear();
    for (int frame = 0; frame < 3; ++frame) tweenTick(16 * frame);
    zerevoFinish(t);
    play(TweenTarget::Light, e, "color", 2, 4, {{0, {}}, {1, {1, 1, 1, 1}}});
    play(TweenTarget::Camera, 77, "fov", 0, 1, {{0, {}}, {1, {90}}});
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_FALSE(entityExists(e));
}

TEST_F(TweenBridge, CameraAndTwoDimensionalTargets) {
    // A scene without a camera has no projection to animate: the track writes nowhere, silently.
    const uint32_t bare = createScene();
    zerevoFinish(play(TweenTarget::Camera, bare + 1, "fov", 0, 1, {{0, {}}, {1, {90}}}));
    float projection[3];
    getCameraProjection(bare, projection);
    EXPECT_FLOAT_EQ(projection[0], 60);
    EXPECT_TRUE(lines.empty());

    const uint32_t scene = createScene();
    attachCameraToScene(scene, createEntity());
    zerevoFinish(play(TweenTarget::Camera, scene + 1, "fov", 0, 1, {{0, {}}, {1, {90}}}));
    getCameraProjection(scene, projection);
    EXPECT_FLOAT_EQ(projection[0], 90);
    // A far plane in front of the near one would be refused by the layer with a line each frame.
    zerevoFinish(play(TweenTarget::Camera, scene + 1, "far", 0, 1, {{0, {}}, {1, {-5}}}));
    getCameraProjection(scene, projection);
    EXPECT_GT(projection[2], projection[1]);
    EXPECT_TRUE(lines.empty());

    c2dInit();
    const int32_t sprite = c2dCreateEntity();
    zerevoFinish(play(TweenTarget::Entity2d, static_cast<uint32_t>(sprite), "x", 0, 1, {{0, {}}, {1, {12}}}));
    zerevoFinish(play(TweenTarget::Entity2d, static_cast<uint32_t>(sprite), "scale", 10, 2, {{0, {}}, {1, {2, 3}}}));
    float local[5];
    c2dGetLocalTransform(sprite, local);
    EXPECT_EQ(std::vector<float>(local, local + 5), (std::vector<float>{12, 0, 0, 2, 3}));
    c2dShutdown();
}

// Rows of targets no tween holds are taken back at a frame's tick and serve later targets: a
// stream of ever new script values keeps the table at the size the sweep allows, while a row a
// running tween names keeps its index.
TEST_F(TweenBridge, RowsNoTweenHoldsServeLaterTargets) {
    const uint32_t held = tweenTargetIndex(TweenTarget::ScriptValue, 1);
    play(TweenTarget::ScriptValue, 1, "v", 0, 1, {{0, {0}}, {1, {1}}});
    // The clock stands still, so the held tween keeps running through every tick.
    const auto rowsAfter = [&](uint32_t from, uint32_t count) {
        for (uint32_t id = from; id < from + count; ++id) {
            tweenTargetIndex(TweenTarget::ScriptValue, id);
            if (id % 100 == 0) tweenTick(1);
        }
        return tweenTargetRows();
    };
    const uint32_t few = rowsAfter(2, 5000), many = rowsAfter(5002, 50000);
    EXPECT_LE(few, 2100u);
    EXPECT_EQ(many, few);
    EXPECT_EQ(tweenTargetIndex(TweenTarget::ScriptValue, 1), held);
}

// Tree nodes of a script world: a flip cut short by deactivation shows its styled value, a flip
// elsewhere runs on.
class TweenTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        uitest::installTree();
    }
    void SetUp() override { tweenInit(); }
    void TearDown() override { tweenReset(); }

    static double opacity(const char* node) {
        return std::stod(rttest::evalString(std::string("JSON.parse(T.debugPaint(") + node + ".id)).opacity"));
    }
};

// The row of a freed node serves the next node: rounds of nodes made, tweened and freed keep the
// table at one round's size however many rounds run.
TEST_F(TweenTree, RowsOfFreedNodesServeTheNextNodes) {
    const auto rowsAfter = [](int rounds) {
        for (int r = 0; r < rounds; ++r) {
            {
                HostEntry entry;
                const std::string ids = rttest::evalString(
                    "var made = []; for (var i = 0; i < 50; ++i) made.push(T.create('box').id); made.join()");
                for (size_t at = 0; at < ids.size();) {
                    const size_t end = std::min(ids.find(',', at), ids.size());
                    EXPECT_NE(tweenKeyForNode(treePtr(std::stod(ids.substr(at, end - at)))), 0u);
                    at = end + 1;
                }
                rttest::evalString("made.forEach(T.destroy); 0");
            }
            rttest::drainAll();
        }
        return tweenTargetRows();
    };
    const uint32_t few = rowsAfter(2), many = rowsAfter(20);
    EXPECT_EQ(few, 50u);
    EXPECT_EQ(many, 50u);
}

TEST_F(TweenTree, DeactivationStopsTheSubtreeAndRestoresItsFlips) {
    HostEntry entry;
    rttest::evalString(
        "var s = T.create('screen'), p = T.create('box'), c = T.create('box'), other = T.create('box');"
        "T.insert(s.id, p.id); T.insert(p.id, c.id); T.insert(s.id, other.id);"
        "[c, other].forEach(function (h) {"
        "  T.mergeStyle(h.id, { opacity: 1, $on: { opacity: 0.5, duration: 160 } }); T.setClass(h.id, 'on', true); });");
    zerevoTick(80, 80);
    EXPECT_NEAR(opacity("c"), 0.75, 1e-4);
    EXPECT_NEAR(opacity("other"), 0.75, 1e-4);
    tweenSubtreeDeactivated(treePtr(std::stod(rttest::evalString("p.id"))));
    EXPECT_EQ(opacity("c"), 0.5);
    zerevoTick(40, 40);
    EXPECT_EQ(opacity("c"), 0.5);
    EXPECT_LT(opacity("other"), 0.7);
    rttest::evalString("[s, p, c, other].forEach(function (h) { var up = T.parent(h.id); if (up) T.remove(up, h.id); });"
                       "[c, p, other, s].forEach(function (h) { T.destroy(h.id); });");
}

}  // namespace
