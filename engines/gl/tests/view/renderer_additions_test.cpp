// Renderer additions: soft-shadow parameters, the frame-skipper bypass, custom colour tables, the
// luminance meter (checked against the auto-exposure decoder) and the per-material draw report.
#include <gl/clights.h>
#include <gl/cmaterial.h>
#include <gl/cmesh.h>
#include <gl/crender_path.h>
#include <gl/gl.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "instance_buffers.h"
#include "lighting.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

// Settings go in through the renderer's calls and are read back from the engine's records, from
// beginFrame's answer or from a helper that computes the final value. Tests that need lights,
// scenes or instance buffers run on the scene fixture, while the colour table and the meter work
// on plain arrays. The bypass and the faked frame answer outlast a single call, so teardown puts
// both back before the base fixture goes down.
class RendererAdditions : public gltest::SceneTest {
protected:
    void TearDown() override {
        setFrameSkipperBypass(0);
        gl::setRendererFrameAnswer(true, false);
        gltest::SceneTest::TearDown();
    }
};

TEST_F(RendererAdditions, SoftShadowValuesAreNeverNegative) {
    const uint32_t scene = createScene(), light = createEntity();
    createSpotLight(light, 1000, 0xFFFFFF, 10, 0.3f, 0.5f, true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both the negative value and the NaN must be stored as 0; the 4 and the 0 are the overrides
    // that shadowExtraParams weighs against the view below.
    setLightShadowExtras(light, -2, nan, 4, 0);
    const gfx::ShadowOptions& o = gl::module().engine->lights.at(light).shadow;
    EXPECT_EQ(o.bulbRadiusScale, 0.0f);
    EXPECT_EQ(o.penumbraRatioScaleFactor, 0.0f);
    setSoftShadowOptions(scene, -1, -3, 7, -1);
    const gfx::SoftShadowOptions& v = gl::findScene(scene)->view.post.softShadows;
    EXPECT_EQ(v.penumbraScale, 0.0f);
    EXPECT_EQ(v.penumbraRatioScale, -3.0f);  // stored as given
    EXPECT_EQ(v.extraParam1, 0.0f);
    // An override above 0 wins; 0 falls back to the view's value.
    EXPECT_EQ(gl::shadowExtraParams(o, v), glm::vec2(4.0f, 0.0f));
    // With both structs untouched the pair is 10 and 1, so a change to either struct's defaults
    // shows up here.
    EXPECT_EQ(gl::shadowExtraParams(gfx::ShadowOptions{}, gfx::SoftShadowOptions{}), glm::vec2(10.0f, 1.0f));
    // Unknown ids must simply return; no check follows because there is no record to look at.
    setLightShadowExtras(9999, 1, 1, 1, 1);  // no light: nothing
    setSoftShadowOptions(77, 1, 1, 1, 1);
}

TEST_F(RendererAdditions, TheBypassIgnoresOnlyAGpuThatIsBehind) {
    createSwapChainHeadless(64, 64);
    gl::setRendererFrameAnswer(true, true);
    EXPECT_FALSE(beginFrame());
    setFrameSkipperBypass(1);
    EXPECT_TRUE(beginFrame());
    // A false first argument is a refusal of another kind than a late GPU, and the bypass, still
    // on, must not override it.
    gl::setRendererFrameAnswer(false, true);
    EXPECT_FALSE(beginFrame());
}

TEST_F(RendererAdditions, InstanceSlotsPastTheBufferAreRefusedWithALine) {
    const uint32_t buffer = gl::createInstanceBuffer(4);
    // Each instance owns 6 vec4 slots, so this source covers 5 instances, more than either
    // in-range count reads.
    std::vector<glm::vec4> slots(6 * 5, glm::vec4(2.0f));
    gltest::LogCapture log;
    EXPECT_TRUE(gl::setReservedSlots(buffer, slots.data(), 2, 2));  // offset + count == the instance count
    EXPECT_FALSE(gl::setReservedSlots(buffer, slots.data(), 3, 2));
    // 1 + SIZE_MAX wraps to 0, which a plain offset + count <= 4 test would let through.
    EXPECT_FALSE(gl::setReservedSlots(buffer, slots.data(), 1, SIZE_MAX));  // no wrap-around
    EXPECT_EQ(log.count("setReservedSlots overflow. InstanceBuffer has only 4 instances."), 2u);
    const gfx::InstanceBufferRecord* r = gl::module().engine->instanceBuffers.get(buffer);
    ASSERT_EQ(r->reserved.size(), 24u);
    // Offset 2 starts at slot 2 * 6 = 12, so slot 11 is the last of instance 1 and slot 23 the
    // last of instance 3.
    EXPECT_EQ(r->reserved[11], glm::vec4(0.0f));  // instance 1 untouched
    EXPECT_EQ(r->reserved[12], glm::vec4(2.0f));
    EXPECT_EQ(r->reserved[23], glm::vec4(2.0f));
}

TEST(CustomColourTables, SizeMismatchIsRefusedAndIdentityTablesChangeNothing) {
    gfx::ColorGrading g;
    {
        gltest::LogCapture log;
        // 32 entries of 3 floats, where an edge of 3 needs 27.
        EXPECT_FALSE(gl::setGradingCustomLut(g, std::vector<float>(32 * 3, 0.5f), 3));
        EXPECT_EQ(log.count("[grading] custom colour table of 32 entries does not match 3^3 - graded without a table"),
                  1u);
    }
    EXPECT_TRUE(g.lut.empty());
    // An empty table or an edge of 0 means no table and counts as success, even with stray values
    // beside the 0.
    EXPECT_TRUE(gl::setGradingCustomLut(g, {}, 3));
    EXPECT_TRUE(gl::setGradingCustomLut(g, std::vector<float>(3, 0.25f), 0));
    EXPECT_EQ(g.lutSize, 0);

    const uint8_t n = 17;
    std::vector<float> identity;
    // Red runs fastest and blue slowest, so entry (r, gr, b) sits at r + 17 * gr + 289 * b;
    // another nesting would swap channels.
    for (int b = 0; b < n; ++b)
        for (int gr = 0; gr < n; ++gr)
            for (int r = 0; r < n; ++r)
                for (float v : {float(r) / (n - 1), float(gr) / (n - 1), float(b) / (n - 1)}) identity.push_back(v);
    ASSERT_TRUE(gl::setGradingCustomLut(g, identity, n));
    // Interpolating between entries of an identity table gives the input back. Red 0.3 lands at
    // 0.3 * 16 = 4.8, between two entries, while blue 0.0625 lands exactly on entry 1.
    for (const glm::vec3 c : {glm::vec3(0.0f), glm::vec3(1.0f), glm::vec3(0.3f, 0.71f, 0.05f), glm::vec3(0.999f, 0.5f, 0.0625f)}) {
        const glm::vec3 out = gl::applyCustomLut(c, g.lut.data(), g.lutSize);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c[i], 1e-5f);
    }
    const float single[3] = {0.2f, 0.4f, 0.6f};
    // A single entry has no neighbour to blend with, so whatever goes in, that entry comes out.
    EXPECT_EQ(gl::applyCustomLut(glm::vec3(0.9f), single, 1), glm::vec3(0.2f, 0.4f, 0.6f));
}

TEST(LuminanceMeter, EncodesWhatTheExposureDecoderReads) {
    const uint32_t w = 128, h = 72;
    const uint32_t full[4] = {0, 0, w, h};
    std::vector<uint8_t> meter(size_t(gl::kMeterWidth) * gl::kMeterHeight * 4);
    for (const float lum : {1.0f, 0.01f, 50.0f}) {
        const std::vector<float> grey(size_t(w) * h * 4, lum);
        gl::luminanceMeter(grey.data(), w, h, full, gl::kMeterWidth, gl::kMeterHeight, meter.data());
        if (lum == 1.0f) {
            // Luminance 1 has log2 0, encoded as 127.5: the first byte takes the whole part and
            // the second the half, scaled to a byte.
            EXPECT_EQ(meter[0], 127);  // v = 127.5
            EXPECT_EQ(meter[1], 128);
        }
        EXPECT_NEAR(gl::meterLog2(meter.data(), 0.0f, 1.0f), std::log2(lum), 1.0 / 64) << lum;
    }
    // Only the viewport is metered: the left half is bright, the right half dark.
    std::vector<float> split(size_t(w) * h * 4, 0.001f);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w / 2; ++x)
            for (int c = 0; c < 4; ++c) split[(size_t(y) * w + x) * 4 + c] = 8.0f;
    const uint32_t left[4] = {0, 0, w / 2, h};
    gl::luminanceMeter(split.data(), w, h, left, gl::kMeterWidth, gl::kMeterHeight, meter.data());
    // log2(8) = 3. Dark pixels sit near log2(0.001) = -10, so even a few of them leaking in would
    // pull the result down.
    EXPECT_NEAR(gl::meterLog2(meter.data(), 0.0f, 0.9f), 3.0, 1.0 / 64);
}

TEST_F(RendererAdditions, DrawReportCountsVisibleDrawsByMaterial) {
    std::ifstream f(std::string(GL_MATERIALS_DIR) + "/params_opengl.filamat", std::ios::binary);
    const std::vector<uint8_t> package((std::istreambuf_iterator<char>(f)), {});
    const uint32_t inst = uint32_t(createMaterialInstanceFromBytes(package.data(), package.size()));
    const uint32_t scene = createScene();
    const float pos[9] = {0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0}, nrm[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1}, uv[6] = {};
    const uint16_t idx[3] = {0, 1, 2};
    std::vector<uint32_t> entities;
    for (int i = 0; i < 4; ++i) {
        const uint32_t e = createEntity();
        // The fourth mesh gets no material instance and must stay out of the report.
        createMeshC(e, i == 3 ? 0xFFFFFFFFu : inst, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
        addEntityToScene(scene, e);
        entities.push_back(e);
    }
    const uint32_t far = createEntity();  // outside the frustum
    createMeshC(far, inst, pos, nrm, idx, uv, 3, 3, 0, nullptr, nullptr);
    setPosition(far, 50, 0, 0);
    addEntityToScene(scene, far);
    setEntityLayer(entities[2], 2);  // not on the view's layer
    // An identity matrix leaves the clip cube from -1 to 1 as the frustum: the small triangles at
    // the origin are inside, x = 50 is not.
    const gl::Frustum frustum = gl::frustumOf(glm::mat4(1.0f));
    const std::string report = gl::drawStatsReport(*gl::findScene(scene), frustum, 1);
    // Of five entities only the first two count. Their meshes were created separately from the
    // same arrays, yet they form one pair and one distinct mesh, which puts both draws in the x2-3
    // group.
    EXPECT_EQ(report,
              "[draw-stats] 2 visible primitives, 1 distinct (material instance, mesh) pairs\n"
              "[draw-stats]   params                       draws      2  material instances      1  distinct meshes "
              "     1  | draws by how often their mesh repeats: x1 0, x2-3 2, x4-15 0, x16+ 0\n"
              "[draw-stats] lightmapped draws: 0 with an atlas rect, 0 small statics (probe cubes); their renderables "
              "by primitive count: 1 = 0, 2 = 0, 3 = 0, 4+ = 0\n");
}

}  // namespace
