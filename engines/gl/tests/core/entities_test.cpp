// Entities in scenes: membership, records that follow them, destroy order, names and findNode.
#include <cstdlib>

#include "scene_fixture.h"
#include "world_fixture.h"

namespace {

class Entities : public gltest::SceneTest {};

std::string nameOf(uint32_t e) {
    char* n = getName(e);
    std::string s = n ? n : "<none>";
    free(n);
    return s;
}

TEST_F(Entities, SubtreesJoinAndLeaveScenesWithTheirRecords) {
    const uint32_t a = createScene(), b = createScene();
    const uint32_t root = createEntity(), child = createEntity();
    setParent(child, root, false);
    gl::module().nullScene.particleSystems[root].visible = true;
    EXPECT_FALSE(entityIsOwned(root));
    EXPECT_TRUE(entityIsOwned(child));

    addEntityToScene(a, root);
    EXPECT_EQ(gl::getScene(child)->id, a);
    EXPECT_TRUE(gl::findScene(a)->particleSystems.contains(root));
    EXPECT_TRUE(gl::module().nullScene.particleSystems.empty());
    EXPECT_TRUE(entityIsOwned(root));

    // Added to b while in a: held by both, a (the lower id) answers getScene.
    addEntityToScene(b, root);
    EXPECT_EQ(gl::getScene(root)->id, a);
    EXPECT_TRUE(gl::findScene(b)->entities.contains(child));

    removeEntityFromScene(12345, root);  // whichever scene holds it
    EXPECT_EQ(gl::getScene(root)->id, b);

    // Re-parenting under an entity of another scene moves the subtree there; under an entity in no
    // scene it leaves.
    const uint32_t other = createEntity();
    const uint32_t c = createScene();
    addEntityToScene(c, other);
    const uint32_t loose = createEntity(), leaf = createEntity();
    setParent(leaf, loose, false);
    setParent(loose, other, false);
    EXPECT_EQ(gl::getScene(leaf)->id, c);
    setParent(loose, createEntity(), false);
    EXPECT_EQ(gl::getScene(leaf), &gl::module().nullScene);
}

TEST_F(Entities, DestroyTearsChildrenDownFirstInTheFixedOrder) {
    const uint32_t s = createScene();
    const uint32_t root = createEntity(), first = createEntity(), second = createEntity(), grand = createEntity();
    setParent(second, root, false);
    setParent(first, root, false);  // child order: first, second
    setParent(grand, first, false);
    addEntityToScene(s, root);
    gl::findScene(s)->colliders[grand] = {};
    setName(grand, "grand");
    setVisible(first, false);

    gltest::startTrace();
    destroyEntity(root);
    std::vector<std::string> teardownOf;
    for (const std::string& line : gltest::traced()) {
        if (line.rfind("destroyParticleSystem ", 0) == 0) teardownOf.push_back(line.substr(22));
    }
    const std::vector<std::string> wantOrder = {std::to_string(grand), std::to_string(first), std::to_string(second),
                                                std::to_string(root)};
    EXPECT_EQ(teardownOf, wantOrder);
    const std::vector<std::string> oneEntity(gltest::traced().begin(), gltest::traced().begin() + 8);
    const std::string g = std::string(" ").append(std::to_string(grand));
    const std::vector<std::string> wantSteps = {
        "destroyParticleSystem" + g, "destroyDecalSet" + g, "destroyInstancedMesh" + g, "destroyGlbScatter" + g,
        "destroyTerrain" + g,  "onEntityDestroyedAnimation" + g, "staticsForget" + g,
        "physicsRemoveBodiesOf" + g};
    EXPECT_EQ(oneEntity, wantSteps);

    EXPECT_TRUE(gl::findScene(s)->entities.empty());
    EXPECT_TRUE(gl::findScene(s)->colliders.empty());
    EXPECT_TRUE(gl::module().hiddenEntities.empty());
    EXPECT_EQ(nameOf(grand), "grand");  // its name stays recorded
    const uint32_t again = createEntity();
    EXPECT_FALSE(entityExists(grand));
    EXPECT_EQ(nameOf(again), "<none>");
    EXPECT_EQ(nameOf(grand), "grand");
}

// A destroyed entity's old id answers the name it was last given, whether it was destroyed alone
// or with its parent, and a new entity in its slot neither sees nor hides that name.
TEST_F(Entities, DestroyedEntitiesKeepTheirNames) {
    struct Case {
        const char* what;
        std::vector<const char*> names;  // setName calls in order; empty: never named
        bool viaParent;
        const char* want;
    };
    const Case cases[] = {
        {"named", {"torch"}, false, "torch"},
        {"renamed", {"torch", "lamp"}, false, "lamp"},
        {"empty name", {""}, false, ""},
        {"never named", {}, false, "<none>"},
        {"destroyed with its parent", {"hand"}, true, "hand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t parent = createEntity(), e = createEntity();
        if (c.viaParent) setParent(e, parent, false);
        for (const char* name : c.names) setName(e, name);
        destroyEntity(c.viaParent ? parent : e);
        if (!c.viaParent) destroyEntity(parent);
        EXPECT_FALSE(entityExists(e));
        EXPECT_EQ(nameOf(e), c.want);
        const uint32_t next = createEntity();  // may take the freed slot
        EXPECT_EQ(nameOf(next), "<none>");
        setName(next, "next");
        EXPECT_EQ(nameOf(e), c.want);
        destroyEntity(next);
        EXPECT_EQ(nameOf(next), "next");
    }
    EXPECT_EQ(nameOf(0), "<none>");
}

TEST_F(Entities, FindNodeRanksExactBeforeShortNames) {
    const uint32_t root = createEntity();
    auto child = [](uint32_t parent, const char* name) {
        const uint32_t e = createEntity();
        setParent(e, parent, false);
        if (name) setName(e, name);
        return e;
    };
    // Child order is most recent first, so build in reverse.
    const uint32_t late = child(root, "rig:Hand");
    const uint32_t exact = child(root, "Hand");
    const uint32_t deep = child(exact, "arm|Hand");
    const uint32_t shortOnly = child(root, "left:Foot");
    setName(root, "Hand");
    struct Case {
        const char* sought;
        uint32_t want;
    };
    const Case cases[] = {
        {"Hand", exact},          // rank 1 beats the short-name matches
        {"other|Hand", exact},    // short names only: the first met in pre-order
        {"rig:Hand", late},       // exact
        {"Foot", shortOnly},
        {"Nothing", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sought);
        EXPECT_EQ(findNode(root, c.sought), c.want);
    }
    EXPECT_EQ(findNode(deep, "Hand"), 0u);  // root itself is never a candidate
    EXPECT_EQ(findNode(0xDEAD, "Hand"), 0u);
}

TEST_F(Entities, ClonesCopyParentTransformAndScene) {
    const uint32_t s = createScene();
    const uint32_t p = createEntity(), e = createEntity();
    setParent(e, p, false);
    addEntityToScene(s, p);
    setPosition(e, 1, 2, 3);
    setName(e, "source");
    const uint32_t c = cloneEntity(e);
    EXPECT_EQ(getParent(c), p);
    EXPECT_EQ(getChild(p, 0), c);
    EXPECT_EQ(gltest::position(c)[2], 3.0f);
    EXPECT_EQ(gl::getScene(c)->id, s);
    EXPECT_EQ(nameOf(c), "<none>");
    rttest::LogCapture log;
    EXPECT_EQ(cloneEntity(0xDEAD), 0u);
    EXPECT_EQ(log.count("cloneEntity: entity"), 1);
}

}  // namespace
