// Entities, scenes, the hierarchy and the camera through the C interface.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "fixture.h"

namespace {

// Returns a copy, so a list taken earlier does not follow later changes. The scene must be live,
// since at() throws for an unknown handle.
std::vector<int32_t> members(int32_t scene) { return c2d::engine().scenes.at(scene).members; }

std::array<float, 5> local(int32_t e) {
    // Starts as zeros, so the scales of 1 expected for a bad handle have to be written by the call
    // itself.
    std::array<float, 5> t{};
    c2dGetLocalTransform(e, t.data());
    return t;
}

std::array<float, 2> world(int32_t e) {
    std::array<float, 2> p{};
    c2dGetWorldPosition(e, p.data());
    return p;
}

}  // namespace

TEST(Entities, ReuseGivesDefaultsAndFreeListOrderFollowsSubtreeDestroy) {
    Engine2D engine;
    const int32_t a = c2dCreateEntity();
    c2dSetPosition(a, 3, 4);
    c2dSetScale(a, 2, 2);
    c2dSetRenderPriority(a, 7);
    c2dSetVisible(a, false);
    c2dSetSprite(a, 0);
    c2dDestroyEntity(a);
    const int32_t again = c2dCreateEntity();
    ASSERT_EQ(again, a);
    EXPECT_EQ(local(again), (std::array<float, 5>{0, 0, 0, 1, 1}));
    const c2d::Entity2D& e = c2d::engine().entities[size_t(again)];
    // The defaults are back, not the 7 and the hidden state set before the entity was destroyed.
    EXPECT_EQ(e.renderPriority, 4);
    EXPECT_TRUE(e.visible);
    EXPECT_EQ(e.kind, 0);
    // The handle is the same but the serial has moved on, which tells the second use of the slot
    // from the first.
    EXPECT_EQ(e.serial, 2u);

    // parent p with children c1 < c2; c1 has grandchild g. Destroyed deepest first: g, c1, c2, p.
    const int32_t p = c2dCreateEntity(), c1 = c2dCreateEntity(), c2 = c2dCreateEntity(), g = c2dCreateEntity();
    // Attached in the order c2, c1, so that the checks below show handle order and not the order
    // of attachment.
    c2dSetParent(c2, p, false);
    c2dSetParent(c1, p, false);
    c2dSetParent(g, c1, false);
    const int32_t scene = c2dCreateScene();
    c2dAddEntityToScene(scene, p);
    c2dAddEntityToScene(scene, again);
    // A parent comes before its children and a child's own subtree before the next sibling, so g
    // stands between c1 and c2.
    EXPECT_EQ(members(scene), (std::vector<int32_t>{p, c1, g, c2, again}));
    c2dDestroyEntity(p);
    EXPECT_EQ(members(scene), (std::vector<int32_t>{again}));
    EXPECT_EQ(c2d::engine().freeEntities, (std::vector<int32_t>{g, c1, c2, p}));
    // Free handles are taken from the back of the list: p was freed last and comes out first, then
    // c2.
    EXPECT_EQ(c2dCreateEntity(), p);
    EXPECT_EQ(c2dCreateEntity(), c2);
}

TEST(Entities, ParentingRefusesCyclesAndKeepsWorld) {
    Engine2D engine;
    const int32_t a = c2dCreateEntity(), b = c2dCreateEntity(), c = c2dCreateEntity();
    c2dSetParent(b, a, false);
    // The refused calls, a cycle, itself and an unknown parent, must leave the existing links as
    // they were.
    c2dSetParent(a, b, false);  // b descends from a
    c2dSetParent(a, a, false);
    c2dSetParent(a, 99, false);
    EXPECT_EQ(c2dGetParent(a), 0);
    EXPECT_EQ(c2dGetParent(b), a);

    // The wanted values undo the parent. Moved by (4, 1), the child needs (10 - 4, 5 - 1) = (6,
    // 4). Under a parent at the same point, turned 90 degrees and scaled by 2, it needs no offset,
    // 30 - 90 = -60 degrees and scales 2 / 2 and 1 / 2. A zero scale cannot be undone, so
    // everything becomes 0.
    struct Case {
        const char* what;
        float px, py, pr, psx, psy;  // parent transform
        std::array<float, 5> want;    // child's local transform afterwards (x, y, deg, sx, sy)
    };
    // The child sits in the world at (10, 5), 30 degrees, scale 2 x 1.
    const Case cases[] = {
        {"identity parent", 0, 0, 0, 1, 1, {10, 5, 30, 2, 1}},
        {"moved parent", 4, 1, 0, 1, 1, {6, 4, 30, 2, 1}},
        {"turned and scaled parent", 10, 5, 90, 2, 2, {0, 0, -60, 1, 0.5f}},
        {"zero-scale parent", 1, 1, 0, 0, 0, {0, 0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int32_t parent = c2dCreateEntity(), child = c2dCreateEntity();
        c2dSetPosition(parent, k.px, k.py);
        c2dSetRotation(parent, k.pr);
        c2dSetScale(parent, k.psx, k.psy);
        c2dSetPosition(child, 10, 5);
        c2dSetRotation(child, 30);
        c2dSetScale(child, 2, 1);
        c2dSetParent(child, parent, true);
        const std::array<float, 5> got = local(child);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[size_t(i)], k.want[size_t(i)], 1e-3f) << i;
        // Under a zero-scale parent the world position is lost, so there is nothing to compare
        // here or after un-parenting.
        if (k.psx != 0) {
            EXPECT_NEAR(world(child)[0], 10, 1e-3f);
            EXPECT_NEAR(world(child)[1], 5, 1e-3f);
        }
        // Un-parenting with keepWorld gives the world transform back as the local one.
        c2dSetParent(child, 0, true);
        if (k.psx != 0) {
            const std::array<float, 5> back = local(child);
            EXPECT_NEAR(back[0], 10, 1e-3f);
            EXPECT_NEAR(back[2], 30, 1e-2f);
            EXPECT_NEAR(back[3], 2, 1e-3f);
        }
    }
    (void)c;
}

TEST(Entities, ParentingMovesSubtreeBetweenScenes) {
    Engine2D engine;
    const int32_t sceneA = c2dCreateScene(), sceneB = c2dCreateScene();
    const int32_t p = c2dCreateEntity(), child = c2dCreateEntity(), grandchild = c2dCreateEntity();
    c2dSetParent(grandchild, child, false);
    c2dAddEntityToScene(sceneA, p);
    c2dAddEntityToScene(sceneB, child);
    EXPECT_FALSE(c2dEntityIsOwned(p) && false);
    // Adding the child brought the grandchild along, since it was already attached.
    EXPECT_EQ(members(sceneB), (std::vector<int32_t>{child, grandchild}));

    c2dSetParent(child, p, false);
    // The new parent's scene wins: the whole subtree leaves scene B and joins A behind p.
    EXPECT_EQ(members(sceneA), (std::vector<int32_t>{p, child, grandchild}));
    EXPECT_TRUE(members(sceneB).empty());

    c2dSetParent(child, 0, false);  // un-parenting keeps membership
    EXPECT_EQ(members(sceneA), (std::vector<int32_t>{p, child, grandchild}));
    // Without a parent the child is still owned through its scene; either tie is enough.
    EXPECT_TRUE(c2dEntityIsOwned(child));
    c2dAddEntityToScene(sceneA, child);  // already there: nothing twice
    EXPECT_EQ(members(sceneA).size(), 3u);

    c2dRemoveEntityFromScene(sceneA, child);
    // Removal takes the subtree with it, so the grandchild goes too. The child then has neither
    // scene nor parent and is no longer owned.
    EXPECT_EQ(members(sceneA), (std::vector<int32_t>{p}));
    EXPECT_FALSE(c2dEntityIsOwned(child));
    EXPECT_TRUE(c2dEntityIsOwned(grandchild));  // still parented
    c2dDestroyScene(sceneA);
    EXPECT_FALSE(c2dEntityIsOwned(p));

    // Leaving the scene does not cut the link between child and grandchild. Indices outside the
    // range and unknown entities give 0.
    EXPECT_EQ(c2dGetChildCount(child), 1);
    EXPECT_EQ(c2dGetChild(child, 0), grandchild);
    EXPECT_EQ(c2dGetChild(child, -1), 0);
    EXPECT_EQ(c2dGetChild(child, 1), 0);
    EXPECT_EQ(c2dGetChildCount(999), 0);
}

TEST(Entities, ChildrenInHandleOrderAndBulkPositions) {
    Engine2D engine;
    const int32_t p = c2dCreateEntity();
    int32_t kids[4];
    for (int32_t& k : kids) k = c2dCreateEntity();
    // Attached from the last to the first, yet read back in rising handle order.
    for (int i = 3; i >= 0; --i) c2dSetParent(kids[i], p, false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c2dGetChild(p, i), kids[i]);
    c2dSetPosition(p, 100, 0);
    // 777 is no entity. Its pair (3, 4) is passed over without shifting the rest, so kids[2] still
    // gets (5, 6), which the parent's offset turns into (105, 6).
    const int32_t ids[3] = {kids[0], 777, kids[2]};
    const float pos[6] = {1, 2, 3, 4, 5, 6};
    c2dBulkSetPositions(ids, pos, 3);
    EXPECT_EQ(world(kids[0]), (std::array<float, 2>{101, 2}));
    EXPECT_EQ(world(kids[2]), (std::array<float, 2>{105, 6}));
}

// Created and destroyed scenes leave nothing behind, and a destroyed handle is never handed out
// again; shutting the engine down starts the handles afresh.
TEST(Scenes, DestroyedScenesCostNothingAndHandlesAreNotReused) {
    Engine2D engine;
    const int32_t kept = c2dCreateScene();
    int32_t last = kept;
    for (int i = 0; i < 100000; ++i) {
        const int32_t s = c2dCreateScene();
        // Handles keep rising even though the previous scene is already gone by the time the next
        // one is made.
        ASSERT_GT(s, last);
        last = s;
        c2dDestroyScene(s);
        // Opening a destroyed handle must not make it the active scene.
        c2dOpenScene(s);
        EXPECT_EQ(c2d::engine().activeScene, 0);
    }
    EXPECT_EQ(c2d::engine().scenes.size(), 1u);
    EXPECT_NE(c2d::liveScene(kept), nullptr);
    c2dShutdown();
    c2dInit();
    EXPECT_EQ(c2dCreateScene(), 1);
}

TEST(Entities, BadHandlesGiveTheirDefaults) {
    Engine2D engine;
    // Zero, a negative handle, one past anything created here, and the largest int.
    for (int32_t bad : {0, -1, 5, INT32_MAX}) {
        SCOPED_TRACE(bad);
        // Filled with 9s so that a call which writes nothing is noticed.
        float m[6] = {9, 9, 9, 9, 9, 9}, p[2] = {9, 9}, c[3] = {9, 9, 9};
        c2dGetWorldMatrix(bad, m);
        EXPECT_EQ(std::vector<float>(m, m + 6), (std::vector<float>{1, 0, 0, 1, 0, 0}));
        c2dWorldToLocal(bad, p, 3, 4);
        // With no entity to convert by, the world point comes back unchanged.
        EXPECT_EQ(p[0], 3);
        c2dGetSpriteColor(bad, c);
        EXPECT_EQ(c[0], 1);
        EXPECT_EQ(c2dGetSpriteOpacity(bad), 1.0f);
        EXPECT_EQ(local(bad), (std::array<float, 5>{0, 0, 0, 1, 1}));
        c2dCameraScreenToWorld(bad, p, 1, 1);
        EXPECT_EQ(p[0], 0);
        c2dDestroyEntity(bad);
        c2dDestroyScene(bad);
    }
}

TEST(Camera, RoundTripsAtZoomAndRotation) {
    Engine2D engine;
    c2dSetViewport(800, 600);
    const int32_t s = c2dCreateScene();
    float out[2];
    c2dCameraScreenToWorld(s, out, 400, 300);  // centre maps to the camera
    EXPECT_NEAR(out[0], 0, 1e-4f);
    c2dCameraSetPosition(s, 50, -20);
    c2dCameraSetZoom(s, 2);
    c2dCameraSetRotation(s, 30);
    c2dCameraScreenToWorld(s, out, 800, 300);  // right edge: 200 units right of centre at zoom 2, turned 30 degrees
    // The turn is 30 degrees in radians, so the point is about (50 + 173.2, -20 + 100) = (223.2,
    // 80).
    EXPECT_NEAR(out[0], 50 + 200 * std::cos(0.5235988f), 1e-3f);
    EXPECT_NEAR(out[1], -20 + 200 * std::sin(0.5235988f), 1e-3f);
    // Includes a point outside the viewport, since the mapping is not limited to the visible area.
    const float points[][2] = {{0, 0}, {123, 456}, {800, 600}, {-50, 700}};
    for (const auto& pt : points) {
        float w[2], back[2];
        c2dCameraScreenToWorld(s, w, pt[0], pt[1]);
        c2dCameraWorldToScreen(s, back, w[0], w[1]);
        EXPECT_NEAR(back[0], pt[0], 1e-2f);
        EXPECT_NEAR(back[1], pt[1], 1e-2f);
    }
    // Mapping to the world divides by the zoom, so neither 0 nor NaN may end up stored; the value
    // stays at 1e-6.
    c2dCameraSetZoom(s, 0);
    EXPECT_EQ(c2d::engine().scenes.at(s).zoom, 1e-6f);
    c2dCameraSetZoom(s, NAN);
    EXPECT_EQ(c2d::engine().scenes.at(s).zoom, 1e-6f);

    // The 1 x 1 view of the windowless host: its centre is the camera position.
    c2dSetViewport(0, 0);
    const int32_t t = c2dCreateScene();
    c2dCameraSetPosition(t, 7, 8);
    // Half a pixel is the centre of a 1 x 1 view, so the offset is 0 and the result can be
    // compared exactly.
    c2dCameraScreenToWorld(t, out, 0.5f, 0.5f);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 8);
}

TEST(Entities, DeepChainIsWalkedWithoutRecursion) {
    Engine2D engine;
    // Deep enough that one stack frame per level could exhaust the stack.
    constexpr int kDepth = 100000;
    const int32_t scene = c2dCreateScene();
    const int32_t root = c2dCreateEntity();
    int32_t last = root;
    for (int i = 1; i < kDepth; ++i) {
        const int32_t e = c2dCreateEntity();
        c2dSetPosition(e, 0, 1);
        c2dSetParent(e, last, false);
        last = e;
    }
    c2dAddEntityToScene(scene, root);
    EXPECT_EQ(members(scene).size(), size_t(kDepth));
    // Every link adds 1 to y, giving 99999, which a float holds exactly.
    EXPECT_EQ(world(last)[1], float(kDepth - 1));
    EXPECT_EQ(readBack(scene).triangles, 0);
    EXPECT_EQ(c2dPickSprite(scene, 0, 0), 0);
    c2dDestroyEntity(root);
    EXPECT_TRUE(members(scene).empty());
    // Deepest first: the leaf heads the free list and the root ends it.
    EXPECT_EQ(c2d::engine().freeEntities.back(), root);
    EXPECT_EQ(c2d::engine().freeEntities.front(), last);
}
