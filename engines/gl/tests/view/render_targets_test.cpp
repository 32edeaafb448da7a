// Render textures and render views: sizes, refusals, options and teardown with their texture.
#include <gl/clights.h>
#include <gl/crender.h>

#include <cmath>

#include "lighting.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

// Render textures are made from a table of sizes and flags, then render views are attached to
// them, changed and removed, and last, float pixels are turned into bytes. A view ties together a
// scene, a render texture and a camera entity, so those three are made first, and the scene keeps
// the ids of its views in order. The checks go past the returned ids to the engine's own records,
// through the texture table, findRenderView and findScene. Refusals are read from captured log
// lines.
class RenderTargets : public gltest::SceneTest {};

TEST_F(RenderTargets, TextureSizesAndPrefilterRefusals) {
    const struct {
        uint32_t width, height, flags, samples;
        bool made;
        const char* line;
    } cases[] = {
        {0, 64, 0, 0, false, nullptr},
        {4097, 64, 0, 0, false, nullptr},
        {64, 7, 1, 0, true, nullptr},
        {256, 256, 5, 0, false, "[vuvozi-gl] createRenderTexture: PREFILTER is an HDR cube (flags 7) of a power-of-two edge 16..4096 - refused flags 5, edge 256\n"},
        {100, 100, 7, 0, false, "refused flags 7, edge 100\n"},
        {8, 8, 7, 0, false, "refused flags 7, edge 8\n"},
        {256, 256, 7, 5000, true, nullptr},
        {32, 16, 2, 0, true, nullptr},
    };
    for (const auto& c : cases) {
        gltest::LogCapture log;
        const uint32_t id = createRenderTexture(c.width, c.height, c.flags, c.samples);
        EXPECT_EQ(id != 0xFFFFFFFFu, c.made) << c.width << " " << c.flags;
        if (c.line) {
            // The message below indexes lines[0], so a log without exactly one line has to end the
            // test here.
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.count(c.line), 1u) << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
        if (!c.made) continue;
        const gfx::TextureRecord* t = gl::module().engine->textures.get(id);
        ASSERT_TRUE(t);
        EXPECT_TRUE(isRenderTexture(id));
        EXPECT_EQ(isPrefilteredRenderTexture(id), c.flags == 7);
        // With flag bit 1 the texture is square: the 64 by 7 row can't keep both of its sizes.
        EXPECT_TRUE(!(c.flags & 1) || t->height == t->width);
        EXPECT_EQ(t->levels, c.flags == 7 ? 5u : 1u);
    }
}

TEST_F(RenderTargets, ViewsRefuseCheckAndDieWithTheirTexture) {
    const uint32_t scene = createScene();
    const uint32_t overlay = createOverlayScene(scene);
    const uint32_t camera = createEntity();
    const uint32_t flat = createRenderTexture(64, 32, 0, 0);
    const uint32_t cube = createRenderTexture(128, 0, 7, 0);
    // Added straight to the engine's table, this texture has a valid id that createRenderTexture
    // never gave out.
    gfx::TextureRecord plain;
    const uint32_t ordinary = gl::module().engine->textures.add(plain);
    {
        gltest::LogCapture log;
        EXPECT_EQ(createRenderView(overlay, flat, camera, 0xFF, 60, 0.1f, 100, 0), 0u);
        EXPECT_EQ(createRenderView(scene, ordinary, camera, 0xFF, 60, 0.1f, 100, 0), 0u);
        EXPECT_EQ(createRenderView(scene, flat, 99999, 0xFF, 60, 0.1f, 100, 0), 0u);
        EXPECT_EQ(createRenderView(77, flat, camera, 0xFF, 60, 0.1f, 100, 0), 0u);  // silently
        // Comparing the whole list fixes the order too, and the overlay needs id 1 for the first
        // line to match.
        EXPECT_EQ(log.lines, (std::vector<std::string>{
                                 "[vuvozi-gl] createRenderView: scene 1 is an overlay - no render view\n",
                                 "[vuvozi-gl] createRenderView: texture " + std::to_string(ordinary) +
                                     " is not a render texture\n",
                                 "[vuvozi-gl] createRenderView: entity 99999 has no transform\n"}));
    }
    const uint32_t v2d = createRenderView(scene, flat, camera, 0x03, 0, 0, 0, 1);
    const uint32_t vcube = createRenderView(scene, cube, camera, 0xFF, 45, 0.5f, 50, 0);
    ASSERT_NE(v2d, 0u);
    ASSERT_NE(vcube, v2d);
    const gl::RenderView* a = gl::findRenderView(v2d);
    // Zeros for the angle, near and far plane select the defaults; the aspect is 64 / 32 = 2.
    EXPECT_EQ(a->fovDeg, 60.0f);
    EXPECT_EQ(a->nearPlane, 0.01f);
    EXPECT_EQ(a->farPlane, 1000.0f);
    EXPECT_EQ(a->aspect, 2.0f);
    EXPECT_FALSE(a->shadows);
    EXPECT_EQ(a->visibleLayers, 0x03);
    const gl::RenderView* b = gl::findRenderView(vcube);
    EXPECT_TRUE(b->cube);
    // A cube face spans 90 degrees, so the 45 passed in is dropped.
    EXPECT_EQ(b->fovDeg, 90.0f);
    EXPECT_EQ(b->prefilterTexture, cube);
    EXPECT_NE(b->target, cube);  // draws into the hidden source cube
    // Interval 0 is raised to 1 and 9 faces are cut to the cube's 6; below, 0 faces become 1.
    setRenderViewOptions(v2d, true, 0, 9);
    EXPECT_EQ(a->interval, 1u);
    EXPECT_EQ(a->facesPerUpdate, 6u);
    setRenderViewOptions(v2d, false, 3, 0);
    EXPECT_EQ(a->facesPerUpdate, 1u);
    EXPECT_EQ(gl::findScene(scene)->renderViews, (std::vector<uint32_t>{v2d, vcube}));

    // Read the hidden cube's id first: b's view is removed by the next call.
    const uint32_t source = b->target;
    renderViewsTextureGone(cube);
    EXPECT_EQ(gl::findRenderView(vcube), nullptr);
    EXPECT_EQ(gl::module().engine->textures.get(source), nullptr);
    EXPECT_EQ(gl::findScene(scene)->renderViews, (std::vector<uint32_t>{v2d}));
    destroyRenderView(v2d);
    EXPECT_TRUE(gl::findScene(scene)->renderViews.empty());
}

TEST(RenderReads, FloatPixelsBecomeBytes) {
    const float px[8] = {-0.5f, 0.5f, 2.0f, 1.0f, NAN, 0.0f, 0.2f, 1.0001f};  // two rows of one pixel
    uint8_t out[8];
    gl::floatPixelsToRgba8(px, 1, 2, false, out);
    // 0.5 * 255 = 127.5 rounds up to 128, 0.2 gives 51, out-of-range values are clamped and NaN
    // becomes 0.
    EXPECT_EQ((std::vector<uint8_t>(out, out + 8)), (std::vector<uint8_t>{0, 128, 255, 255, 0, 0, 51, 255}));
    // Flipped, the second row comes first.
    gl::floatPixelsToRgba8(px, 1, 2, true, out);
    EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{0, 0, 51, 255}));
}

}  // namespace
