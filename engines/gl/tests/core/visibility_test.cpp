// Visibility and layers inherited down the hierarchy.
#include "scene_fixture.h"

namespace {

// Masks here are what the renderer-side layer mask reads for an entity: its effective layer while
// it and its ancestors are shown, 0 once one of them is hidden.
class Visibility : public gltest::SceneTest {};

uint8_t mask(uint32_t e) { return getEntityLayerMask(e); }

TEST_F(Visibility, HidingASubtreeClearsMasksAndColliders) {
    const uint32_t s = createScene();
    const uint32_t root = createEntity(), a = createEntity(), b = createEntity(), hiddenChild = createEntity();
    setParent(a, root, false);
    setParent(b, a, false);
    setParent(hiddenChild, root, false);
    addEntityToScene(s, root);
    // Gives b a default collider record in the scene, so the test can watch its box go inactive
    // and active again with root, two levels up.
    gl::findScene(s)->colliders[b] = {};
    // Hidden before root is, so that showing root again has a hidden child to leave alone.
    setVisible(hiddenChild, false);

    setVisible(root, false);
    for (uint32_t e : {root, a, b, hiddenChild}) EXPECT_EQ(mask(e), 0) << e;
    EXPECT_FALSE(gl::findScene(s)->colliders[b].box.active);
    EXPECT_FALSE(isVisible(b));

    setVisible(root, true);
    EXPECT_EQ(mask(b), 1);
    EXPECT_TRUE(gl::findScene(s)->colliders[b].box.active);
    EXPECT_EQ(mask(hiddenChild), 0);  // hidden on its own
}

TEST_F(Visibility, ExplicitLayersAreInheritedUntilAnotherIsSet) {
    const uint32_t root = createEntity(), mid = createEntity(), leaf = createEntity();
    setParent(mid, root, false);
    setParent(leaf, mid, false);
    EXPECT_EQ(getEntityLayer(leaf), 1);
    setEntityLayer(root, 4);
    EXPECT_EQ(getEntityLayer(leaf), 4);
    EXPECT_EQ(mask(leaf), 4);
    setEntityLayer(mid, 0x20);
    EXPECT_EQ(mask(leaf), 0x20);
    EXPECT_EQ(mask(root), 4);
    // Layer 0 removes mid's own layer, so leaf falls back to root's 4.
    setEntityLayer(mid, 0);
    EXPECT_EQ(mask(leaf), 4);

    // Moving under a hidden parent hides the subtree; moving out shows it again.
    const uint32_t hiddenParent = createEntity();
    setVisible(hiddenParent, false);
    setParent(mid, hiddenParent, false);
    EXPECT_EQ(mask(leaf), 0);
    setParentNull(mid, false);
    // Without a parent, mid no longer reaches root's 4, so the default 1 applies.
    EXPECT_EQ(mask(leaf), 1);
}

TEST_F(Visibility, WarmUpShowsHiddenEntitiesWithTheirLayer) {
    const uint32_t s = createScene();
    const uint32_t root = createEntity(), leaf = createEntity();
    setParent(leaf, root, false);
    addEntityToScene(s, root);
    setEntityLayer(leaf, 2);
    setVisible(root, false);
    setVisibleAll(s, true);
    EXPECT_EQ(mask(leaf), 2);
    EXPECT_TRUE(gl::isRendered(leaf));
    // The warm-up changes the mask only; root's hidden state stays, which lets the call below
    // bring back 0.
    EXPECT_FALSE(isVisible(leaf));
    setVisibleAll(s, false);
    EXPECT_EQ(mask(leaf), 0);
    // No scene has id 99, so the flag must stay off.
    setVisibleAll(99, true);
    EXPECT_FALSE(gl::module().warmShowAll);
}

TEST_F(Visibility, OnlyTheNearest256EntitiesOfTheChainCount) {
    std::vector<uint32_t> chain{createEntity()};
    for (int i = 0; i < 300; ++i) {
        const uint32_t e = createEntity();
        // Each entity hangs under the previous one, so an index in chain equals the number of
        // ancestors.
        setParent(e, chain.back(), false);
        chain.push_back(e);
    }
    setEntityLayer(chain[0], 8);
    EXPECT_EQ(getEntityLayer(chain[255]), 8);  // the entity and 255 ancestors
    EXPECT_EQ(getEntityLayer(chain[256]), 1);
}

}  // namespace
