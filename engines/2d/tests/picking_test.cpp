// Picking: the topmost sprite by the draw order's keys, over axis-aligned bounding boxes.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

// Each case starts from a tie, with two sprites at one spot that differ only in handle, and its
// setup then changes what decides the order. The larger handle b wins a plain tie, so a case that
// expects a shows that the changed key outranks the handle.
TEST(Picking, TopmostByDrawOrderKeys) {
    struct Case {
        const char* what;
        std::function<void(int32_t scene, int32_t a, int32_t b)> setup;  // a < b, both over (0, 0)
        bool bWins;
    };
    const Case cases[] = {
        {"tie: larger handle", [](int32_t, int32_t, int32_t) {}, true},
        {"tie whatever the member order",
         [](int32_t s, int32_t a, int32_t b) {
             // Taking a out and putting it back makes it the last one added. If insertion order
             // settled ties, a would now win.
             c2dRemoveEntityFromScene(s, a);
             c2dAddEntityToScene(s, a);
         },
         true},
        {"priority", [](int32_t, int32_t a, int32_t) { c2dSetRenderPriority(a, 5); }, false},
        {"z", [](int32_t, int32_t a, int32_t) { c2dSetZ(a, 0.5f); }, false},
        {"y-sort: lower is in front",
         [](int32_t s, int32_t a, int32_t b) {
             c2dSetYSort(s, true);
             c2dSetPosition(a, 0, -0.5f);
             c2dSetPosition(b, 0, 0.5f);
         },
         false},
        {"y ignored without y-sort",
         [](int32_t, int32_t a, int32_t b) {
             // The same positions as in the y-sort case, but with sorting left off, so the handle
             // decides again.
             c2dSetPosition(a, 0, -0.5f);
             c2dSetPosition(b, 0, 0.5f);
         },
         true},
        {"group root's priority",
         [](int32_t s, int32_t a, int32_t b) {
             const int32_t root = c2dCreateEntity();
             c2dSetSortGroup(root, true);
             // The 6 is set on the root alone. a wins because a group's members compare with
             // outsiders by the root's priority, 6 against b's 0.
             c2dSetRenderPriority(root, 6);
             c2dSetRenderPriority(b, 0);
             c2dAddEntityToScene(s, root);
             c2dSetParent(a, root, false);
         },
         false},
        {"own z inside a group",
         [](int32_t s, int32_t a, int32_t b) {
             const int32_t root = c2dCreateEntity();
             c2dSetSortGroup(root, true);
             c2dAddEntityToScene(s, root);
             c2dSetParent(a, root, false);
             c2dSetParent(b, root, false);
             // Both sprites share one root, so the root's keys tie and a's own z of 1 beats b's
             // larger handle.
             c2dSetZ(a, 1);
         },
         false},
        {"invisible parent",
         [](int32_t s, int32_t, int32_t b) {
             const int32_t p = c2dCreateEntity();
             c2dAddEntityToScene(s, p);
             c2dSetVisible(p, false);
             c2dSetParent(b, p, false);
         },
         false},
        {"zero width", [](int32_t, int32_t, int32_t b) { c2dSetSpriteSize(b, 0, 5); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine2D engine;
        const int32_t scene = c2dCreateScene();
        const int32_t t = solidTexture(2, 2);
        // Declarators are initialised left to right, so a is created first and gets the smaller
        // handle.
        const int32_t a = spriteAt(scene, t, 0, 0), b = spriteAt(scene, t, 0, 0);
        c.setup(scene, a, b);
        EXPECT_EQ(c2dPickSprite(scene, 0, 0), c.bWins ? b : a);
    }
}

TEST(Picking, BoundingBoxEdgesAndRotation) {
    Engine2D engine;
    const int32_t scene = c2dCreateScene();
    const int32_t e = spriteAt(scene, 0, 10, 10);  // no live texture: not drawn, still pickable
    c2dSetSpriteSize(e, 4, 2);
    struct Case {
        float x, y;
        bool hit;
    };
    // A 4 x 2 box centred on (10, 10) spans 8 to 12 and 9 to 11. Its edges count as inside: both
    // corners hit, while 0.001 beyond them misses.
    const Case edges[] = {{12, 11, true}, {8, 9, true}, {12.001f, 10, false}, {10, 8.999f, false}, {10, 10, true}};
    for (const Case& c : edges) EXPECT_EQ(c2dPickSprite(scene, c.x, c.y), c.hit ? e : 0) << c.x << "," << c.y;
    c2dSetSpriteSize(e, 2, 2);
    c2dSetRotation(e, 45);  // the box grows to half-width sqrt(2): a corner of it is outside the square
    // 11.3 is inside the box, which reaches 10 + 1.414, but the point is about 1.84 from the
    // centre along a diagonal where the turned square ends at 1.
    EXPECT_EQ(c2dPickSprite(scene, 11.3f, 11.3f), e);
    c2dDestroyScene(scene);
    EXPECT_EQ(c2dPickSprite(scene, 10, 10), 0);
}
