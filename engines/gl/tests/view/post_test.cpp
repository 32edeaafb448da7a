// Colour grading, .cube tables, display headroom and the view options.
#include <gl/clights.h>

#include "lighting.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

// Checks how grading parameters, .cube text, display headroom and view options end up in the scene
// record. Settings go in through the C calls, and the tests then read the scene that findScene
// returns, along with the captured log lines for refused input. The grading object is the shared
// result: parameters, colour table and headroom all feed it, and the tests compare it with an
// earlier one to see whether it was rebuilt. Several checks build on state left by earlier calls
// in the same test, so their order matters.
class Post : public gltest::SceneTest {
protected:
    // The base fixture resets the viewport and render scale but not the headroom. Without this
    // call a raised headroom could reach the next test and change which grading it gets.
    void TearDown() override {
        setDisplayHeadroom(0.0f, 0.0f);
        gltest::SceneTest::TearDown();
    }
    gfx::SceneStruct& scene(uint32_t id) { return *gl::findScene(id); }
    void lut(uint32_t id, const std::string& text) {
        setColorLut(id, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
};

// Neutral values for the full block. The tests change only a few slots: 0 picks the tone mapper, 6
// is saturation, 38 switches the colour table on and 39 is the HDR strength.
std::vector<float> defaults41() {
    return {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.333f, 0.55f, 1, 1, 1, 1, 0,
            0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0.35f, 1};
}

TEST_F(Post, GradingBlocksRebuildOnlyOnChange) {
    const uint32_t id = createScene();
    const uint32_t overlay = createOverlayScene(id);
    EXPECT_EQ(scene(id).colorGrading, nullptr);  // neutral: no grading, temporal dithering
    EXPECT_TRUE(scene(id).view.post.temporalDithering);

    std::vector<float> p = defaults41();
    gltest::LogCapture log;
    setColorGrading(id, p.data(), 38);
    EXPECT_EQ(log.lines, std::vector<std::string>{"[grading] setColorGrading: 38 params, 41 expected — ignored\n"});
    EXPECT_FALSE(scene(id).hasGradingParams);

    p[6] = 1.4f;  // saturation
    // A block of 39 values is accepted although 41 is the full size: slots 39 and 40 are filled
    // with 0.35 and 1.0. One value fewer, as above, and the whole block is refused.
    setColorGrading(id, p.data(), 39);
    ASSERT_NE(scene(id).colorGrading, nullptr);
    EXPECT_EQ(scene(id).gradingParams[39], 0.35f);
    EXPECT_EQ(scene(id).gradingParams[40], 1.0f);
    EXPECT_EQ(scene(overlay).view.post.grading, scene(id).colorGrading);  // overlays share it
    const auto built = scene(id).colorGrading;

    setColorGrading(id, p.data(), 41);  // the same block
    EXPECT_EQ(scene(id).colorGrading, built);
    p[39] = 0.8f;  // HDR strength only: stored, nothing rebuilt on a standard display
    setColorGrading(id, p.data(), 41);
    EXPECT_EQ(scene(id).gradingParams[39], 0.8f);
    EXPECT_EQ(scene(id).colorGrading, built);

    setDisplayHeadroom(3.0f, 4.0f);
    // 2.828 is 2^1.5, the half stop nearest to 3.0, since log2(3) is about 1.585.
    EXPECT_NEAR(getDisplayHeadroom(), 2.828f, 1e-3f);
    EXPECT_EQ(getDisplayMaxHeadroom(), 4.0f);
    ASSERT_NE(scene(id).colorGrading, built);
    EXPECT_TRUE(scene(id).colorGrading->hdr);
    // The strength stored earlier without a rebuild takes effect here, because the change of
    // headroom alone made a new grading.
    EXPECT_EQ(scene(id).colorGrading->strength, 0.8f);
    EXPECT_FALSE(scene(id).view.post.temporalDithering);
    // Headroom below 1 is raised to 1, and so is the maximum.
    setDisplayHeadroom(0.5f, 0.0f);
    EXPECT_EQ(getDisplayHeadroom(), 1.0f);
    EXPECT_EQ(getDisplayMaxHeadroom(), 1.0f);

    p = defaults41();
    // The fraction is dropped, not rounded: 3.7 selects tone mapper 3.
    p[0] = 3.7f;  // filmic: a grading even with neutral values
    setColorGrading(id, p.data(), 41);
    EXPECT_EQ(scene(id).colorGrading->toneMapper, 3);
    setColorGrading(99, p.data(), 41);  // unknown scene: ignored
}

TEST_F(Post, CubeTables) {
    const uint32_t id = createScene();
    std::vector<float> p = defaults41();
    p[38] = 1.0f;
    setColorGrading(id, p.data(), 41);
    // Each row is seven characters including its CR LF, so substr(7) below removes exactly the
    // first row and leaves 7 of the 8 entries.
    const std::string eight = "0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1\r\n";
    // The two huge sizes are 2^32 + 2 and 2 - 2^32. Both would turn into a valid 2 if cut to 32
    // bits, so they must be rejected at full width.
    const struct {
        std::string text;
        const char* line;  // null: loads
    } cases[] = {
        {"# comment\r\nTITLE \"x\"\r\nLUT_3D_SIZE 2\r\n" + eight, nullptr},
        {"LUT_3D_SIZE 2\n" + eight.substr(7), "[grading] .cube: 7 entries, 2^3 = 8 expected\n"},
        {"LUT_3D_SIZE 2\n-\n" + eight, "[grading] .cube: cannot read line '-'\n"},
        {"LUT_1D_SIZE 2\n" + eight, "[grading] .cube: LUT_1D_SIZE is not supported (a 3D LUT is)\n"},
        {"LUT_3D_INPUT_RANGE 0 1\nLUT_3D_SIZE 2\n" + eight, nullptr},
        {eight, "[grading] .cube: LUT_3D_SIZE 0 (2..255 expected)\n"},
        {"LUT_3D_SIZE 256\n" + eight, "[grading] .cube: LUT_3D_SIZE 256 (2..255 expected)\n"},
        {"LUT_3D_SIZE 4294967298\n" + eight, "[grading] .cube: LUT_3D_SIZE 4294967298 (2..255 expected)\n"},
        {"LUT_3D_SIZE -4294967294\n" + eight, "[grading] .cube: LUT_3D_SIZE -4294967294 (2..255 expected)\n"},
        {"LUT_3D_SIZE 255\n", "[grading] .cube: 0 entries, 255^3 = 16581375 expected\n"},
        {"DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 0\nLUT_3D_SIZE 2\n" + eight, "[grading] .cube: empty domain 0..0"},
    };
    for (const auto& c : cases) {
        // Start each case empty, or a table loaded by an earlier case could still be there when a
        // refusal is expected to leave size 0.
        scene(id).colorLut.clear();
        scene(id).colorLutSize = 0;
        gltest::LogCapture log;
        lut(id, c.text);
        if (c.line) {
            EXPECT_EQ(log.lines, std::vector<std::string>{c.line}) << c.text;
            EXPECT_EQ(scene(id).colorLutSize, 0u);
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.text;
            // 2^3 entries of three channels make 24 floats.
            EXPECT_EQ(scene(id).colorLut.size(), 24u);
            ASSERT_NE(scene(id).colorGrading, nullptr);
            EXPECT_EQ(scene(id).colorGrading->lut, scene(id).colorLut);  // switched on: handed over
        }
    }
    // Domain scaling maps the file's domain onto 0..1.
    lut(id, "DOMAIN_MIN -1 0 0\nDOMAIN_MAX 1 2 4\nLUT_3D_SIZE 2\n" + std::string(8, ' ') + "\n1 2 4\n" +
                "-1 0 0\n0 1 2\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n");
    // The row of spaces adds no entry, so eight remain. With x from -1 to 1, y from 0 to 2 and z
    // from 0 to 4, the third entry 0 1 2 becomes 0.5 on each axis.
    ASSERT_EQ(scene(id).colorLut.size(), 24u);
    EXPECT_EQ((std::vector<float>(scene(id).colorLut.begin(), scene(id).colorLut.begin() + 9)),
              (std::vector<float>{1, 1, 1, 0, 0, 0, 0.5f, 0.5f, 0.5f}));
}

TEST_F(Post, ViewOptionsClampAndStore) {
    const uint32_t id = createScene();
    const gfx::PostOptions& o = scene(id).view.post;
    // Zero levels are raised to 1, quality 9 is cut to 3, a highlight of 0 becomes 1000, and an
    // unknown dirt texture is dropped.
    setBloomOptions(id, true, 0.2f, true, 0.0f, 0, 9, true, 12345, 0.5f);
    EXPECT_EQ(o.bloom.levels, 1u);
    EXPECT_EQ(o.bloom.highlight, 1000.0f);
    EXPECT_EQ(o.bloom.quality, 3u);
    EXPECT_EQ(o.bloom.dirtTexture, gfx::kNone);
    setBloomOptions(id, true, 0.2f, true, 5.0f, 20, 1, false, 0, 0.5f);
    EXPECT_EQ(o.bloom.levels, 12u);
    setVignetteOptions(id, true, 0.4f, 0.5f, 0.6f, 0xFF000080u);
    // The colour is packed with red in the top byte and alpha in the lowest, so 0x80 ends up as
    // the alpha 128 / 255.
    EXPECT_EQ(o.vignette.colour, (std::array<float, 4>{1, 0, 0, 128 / 255.0f}));
    setScreenSpaceReflections(id, true, 0, -1, 0.5f);
    EXPECT_EQ(o.ssr.maxDistance, 3.0f);
    EXPECT_EQ(o.ssr.thickness, 0.1f);
    EXPECT_EQ(o.ssr.stride, 1.0f);
    setAmbientOcclusionOptions(id, true, 1, 0.3f, 1, 7);
    EXPECT_EQ(o.ao.quality, 3u);
    EXPECT_EQ(o.ao.minHorizonAngleRad, 0.25f);
    EXPECT_EQ(o.ao.bias, 0.02f);
    EXPECT_EQ(o.ao.lowPassFilter, 2u);
    EXPECT_TRUE(o.ao.afterOpaque);
    setFogOptions(id, true, 0x8080FF, 1, 0.1f, 0, 1, 1, 0, false);
    EXPECT_TRUE(std::isinf(o.fog.cutOffDistance));

    // Exposure needs a camera and three positive values; depth of field follows the aperture.
    setCameraExposure(id, 8, 0.01f, 200);
    // No camera is attached yet, so the 8 is not taken and the aperture stays at 16.
    EXPECT_EQ(scene(id).aperture, 16.0f);
    const uint32_t cam = createEntity();
    attachCameraToScene(id, cam);
    setDepthOfField(id, true, 5.0f, 4.0f, 0.0f);
    EXPECT_EQ(o.dof.cocScale, 4.0f);  // 16 / 4
    setCameraExposure(id, 8, 0.01f, 0);
    EXPECT_EQ(scene(id).aperture, 16.0f);
    setCameraExposure(id, 8, 0.01f, 200);
    EXPECT_EQ(gl::module().engine->cameras.at(cam).aperture, 8.0f);
    EXPECT_EQ(gl::module().engine->cameras.at(cam).focusDistance, 5.0f);
    // The new aperture reaches depth of field without a second setDepthOfField call: 8 / 4 = 2.
    EXPECT_EQ(o.dof.cocScale, 2.0f);
    EXPECT_TRUE(o.dof.enabled);
}

}  // namespace
