// Per-renderable slots, ambient cubes, fades and the extra directional lights.
#include <gl/clights.h>
#include <gl/cmesh.h>

#include "lighting.h"
#include "scene_fixture.h"

namespace {

class Slots : public gltest::SceneTest {
protected:
    // Builds a triangle on the given entity, or on a new one when e is 0. Passing an entity that
    // already has a mesh rebuilds it, which the test uses to drop its slots and fade.
    uint32_t mesh(uint32_t e = 0) {
        if (!e) e = createEntity();
        const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        const float uv[] = {0, 0, 1, 0, 0, 1};
        const uint16_t indices[] = {0, 1, 2};
        createMesh(e, 0xFFFFFFFFu, positions, normals, indices, uv, 3, 3, 0);
        return e;
    }
    // Copies out 32 floats, eight slots of four, so slot n starts at float 4n. The array starts
    // zeroed.
    static std::array<float, 32> block(uint32_t e) {
        std::array<float, 32> b{};
        getRenderableReserved(e, b.data());
        return b;
    }
};

TEST_F(Slots, CubesSlotsAndFadesFollowTheirRules) {
    const uint32_t e = mesh();
    setReservedSlot(e, 2, 1, 2, 3, 4);
    setReservedSlot(e, 6, 9, 9, 9, 9);  // out of range: nothing
    std::array<float, 24> faces;
    for (int i = 0; i < 24; ++i) faces[i] = float(i + 1);
    EXPECT_EQ(block(e)[8], 1.0f);
    setAmbientCube(e, faces.data(), 0.5f, 2.0f);  // overwrites all six slots
    auto b = block(e);
    // Slot 2 starts at float 8, and faces[8] is 9, so the cube has replaced the 1 written by
    // setReservedSlot.
    EXPECT_EQ(b[8], 9.0f);
    // The cube's six faces fill slots 0 to 5; its two factors, 0.5 and 2, sit at the ends of slot
    // 6.
    EXPECT_EQ((std::array<float, 4>{b[24], b[25], b[26], b[27]}), (std::array<float, 4>{0.5f, 7885, -7885, 2}));
    setReservedSlot(e, 0, 7, 7, 7, 7);  // the cube goes, the other slots are zero again
    b = block(e);
    EXPECT_EQ(b[0], 7.0f);
    EXPECT_EQ(b[8], 0.0f);
    EXPECT_EQ(b[25], 0.0f);
    setAmbientCube(e, faces.data(), 1, 1);
    clearAmbientCube(e);  // also removes reserved slots
    EXPECT_EQ(block(e), (std::array<float, 32>{}));

    setLodFade(e, 0.25f);
    EXPECT_EQ(block(e)[28], 0.25f);
    EXPECT_EQ(block(e)[29], 7886.0f);
    // A fade of 0 removes the fade, so float 29 drops back from 7886 to 0.
    setLodFade(e, 0.0f);
    EXPECT_EQ(block(e)[29], 0.0f);
    setLodFade(e, 0.5f);
    setReservedSlot(e, 1, 1, 1, 1, 1);
    mesh(e);  // rebuilt: no slots, no fade
    EXPECT_EQ(block(e), (std::array<float, 32>{}));
}

TEST_F(Slots, BrightestDirectionalLightIsMainAndFourMoreAreExtra) {
    const uint32_t id = createScene();
    std::vector<uint32_t> suns;
    // Brightness runs from 100 to 600, so suns[5] is main, the next four are extras in falling
    // order, and suns[0] finds no place.
    for (int i = 0; i < 6; ++i) {
        const uint32_t e = createEntity();
        createSunLight(e, 0, -1, 0, float(100 * (i + 1)), 0xFFFFFF, 0, 0, 0);
        addEntityToScene(id, e);
        suns.push_back(e);
    }
    uint32_t main = 0, extras[4] = {};
    // With the flag off no extras are returned, but the main light is still chosen.
    EXPECT_EQ(gl::chooseDirectionalLights(*gl::findScene(id), &main, extras), 0u);  // flag off
    EXPECT_EQ(main, suns[5]);
    gl::module().engine->config.extraDirectionalLights = true;
    EXPECT_EQ(gl::chooseDirectionalLights(*gl::findScene(id), &main, extras), 4u);
    EXPECT_EQ((std::vector<uint32_t>(extras, extras + 4)), (std::vector<uint32_t>{suns[4], suns[3], suns[2], suns[1]}));
}

}  // namespace
