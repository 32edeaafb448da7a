// Environment light, skyboxes and the background from cmgen's cubemaps.
#include <gl/clights.h>

#include <fstream>
#include <iterator>

#include "ktx1.h"
#include "lighting.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

// A file that cannot be opened gives an empty vector and no error, so a missing asset shows up
// first at ASSERT_FALSE(ibl.empty()) in the first test.
std::vector<uint8_t> readAll(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class Environment : public gltest::SceneTest {
protected:
    // GoogleTest builds a new fixture for each test, so both files are read again every time and
    // one test's edits cannot reach the next.
    std::vector<uint8_t> ibl = readAll(GL_TEST_IBL_DIR "/sky_ibl.ktx");
    std::vector<uint8_t> skybox = readAll(GL_TEST_IBL_DIR "/sky_skybox.ktx");
    // The lookup is dereferenced unchecked: pass only ids of existing scenes.
    gfx::SceneStruct& scene(uint32_t id) { return *gl::findScene(id); }
    bool live(uint32_t texture) { return gl::module().engine->textures.get(texture) != nullptr; }
    // Registers a bare 16 x 16 record without pixel data, enough for setEnvironmentTexture to
    // accept the handle as a cubemap.
    uint32_t cubemap() {
        gfx::TextureRecord t;
        t.width = t.height = 16;
        t.sampler = 2;
        return gl::module().engine->textures.add(t);
    }
};

TEST_F(Environment, IblFromCmgenKeepsItsCoefficientsAndReplacesItsCubemap) {
    const uint32_t id = createScene();
    ASSERT_FALSE(ibl.empty());
    createIblLight(id, ibl.data(), ibl.size(), 25000.0f);
    gfx::SceneStruct& s = scene(id);
    // The expected coefficients are decoded from the same bytes instead of being written out here,
    // so they follow the asset when it is regenerated and can be compared exactly.
    ktx1::Image img;
    std::string error;
    ASSERT_TRUE(ktx1::read(ibl.data(), ibl.size(), img, error));
    std::array<float, 27> sh{};
    ASSERT_TRUE(ktx1::sphericalHarmonics(img, sh));
    EXPECT_TRUE(s.hasSphericalHarmonics);
    EXPECT_EQ(s.sphericalHarmonics, sh);
    ASSERT_TRUE(s.indirectLight);
    EXPECT_EQ(s.indirectLight->intensity, 25000.0f);
    EXPECT_TRUE(s.indirectLight->hasIrradiance);
    // Copied now because s is a reference: the next createIblLight overwrites the field, and only
    // this copy can still name the old cubemap.
    const uint32_t first = s.environmentCubemap;
    ASSERT_TRUE(live(first));
    EXPECT_EQ(gl::module().engine->textures.get(first)->levels, 5u);

    setEnvironmentIntensity(id, 100.0f);  // in place on a KTX-lit scene
    EXPECT_EQ(s.indirectLight->intensity, 100.0f);

    // A file without "sh": the coefficients are not marked valid; the old cubemap is destroyed.
    createIblLight(id, skybox.data(), skybox.size(), 1.0f);
    EXPECT_FALSE(s.hasSphericalHarmonics);
    EXPECT_FALSE(s.indirectLight->hasIrradiance);
    EXPECT_FALSE(live(first));

    // A skybox showing the environment keeps its cubemap alive until the skybox is replaced.
    setSkyboxFromEnvironment(id);
    const uint32_t shown = s.environmentCubemap;
    createIblLight(id, ibl.data(), ibl.size(), 1.0f);
    EXPECT_TRUE(live(shown));
    setSkybox(id, 0x102030);
    EXPECT_FALSE(live(shown));
    EXPECT_TRUE(s.skybox.isColour);
}

TEST_F(Environment, HostileFilesAndIdsChangeNothing) {
    const uint32_t id = createScene();
    createIblLight(id, ibl.data(), ibl.size(), 1.0f);
    const uint32_t cube = scene(id).environmentCubemap;
    // Only the 64-byte KTX1 header is kept. Width (offset 36), height (40) and mip count (56) are
    // then overwritten; 17 levels is the full chain for 65536 = 2^16, so the count agrees with the
    // size and the refusal has to name the size.
    std::vector<uint8_t> huge(ibl.begin(), ibl.begin() + 64);
    const uint32_t big = 65536, levels = 17;
    std::memcpy(huge.data() + 36, &big, 4);
    std::memcpy(huge.data() + 40, &big, 4);
    std::memcpy(huge.data() + 56, &levels, 4);
    const std::vector<uint8_t> truncated(ibl.begin(), ibl.begin() + ibl.size() / 2);
    std::vector<uint8_t> flat = ibl;
    const uint32_t one = 1;
    std::memcpy(flat.data() + 52, &one, 4);  // one face: the levels no longer add up
    // The table holds pointers, so the three vectors must outlive the loop.
    const struct {
        const std::vector<uint8_t>* bytes;
        const char* piece;
    } cases[] = {{&truncated, "createIblLight: KTX1: level"},
                 {&huge, "createIblLight: KTX1: size 65536 x 65536"},
                 {&flat, "createIblLight: KTX1: level"}};
    for (const auto& c : cases) {
        gltest::LogCapture log;
        createIblLight(id, c.bytes->data(), c.bytes->size(), 5.0f);
        // Fatal on purpose: the next check reads log.lines[0].
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.count(c.piece), 1u) << log.lines[0];
        EXPECT_EQ(scene(id).environmentCubemap, cube);
        // The refused call asked for 5, so a 1 here shows that the intensity was not stored ahead
        // of the file check.
        EXPECT_EQ(scene(id).environmentIntensity, 1.0f);
    }
    gltest::LogCapture log;
    setSkyboxTexture(id, truncated.data(), truncated.size());
    EXPECT_EQ(log.count("setSkyboxTexture: KTX1:"), 1u);
    EXPECT_TRUE(scene(id).skybox.isColour);
    createIblLight(42, ibl.data(), ibl.size(), 1.0f);
    EXPECT_EQ(log.count("createIblLight: scene 42 does not exist"), 1u);
}

TEST_F(Environment, TextureLightFollowsTheExposure) {
    const uint32_t id = createScene();
    createIblLight(id, ibl.data(), ibl.size(), 1.0f);
    gfx::SceneStruct& s = scene(id);
    {
        gltest::LogCapture log;
        setEnvironmentTexture(id, 777);
        EXPECT_EQ(log.lines, std::vector<std::string>{"[vuvozi-gl] setEnvironmentTexture: texture 777 is not a cubemap - ignored\n"});
    }
    const uint32_t tex = cubemap();
    setEnvironmentIntensity(id, 2.0f);
    setEnvironmentTexture(id, tex);
    // The exposure that applies while the scene has no camera attached.
    const float e0 = gl::photometricExposure(16.0f, 0.008f, 100.0f);
    EXPECT_EQ(s.indirectLight->reflections, tex);
    // An intensity of 1 / exposure cancels the exposure, so the reflections come out at the
    // texture's own values.
    EXPECT_NEAR(s.indirectLight->intensity, 1.0f / e0, 1.0f);
    // The requested intensity goes into the coefficients instead: (sh x e0 x 2) x (1 / e0) = 2 x
    // sh. The product is tiny, hence the tight tolerance.
    EXPECT_NEAR(s.indirectLight->irradiance[0], s.sphericalHarmonics[0] * e0 * 2.0f, 1e-9f);

    const uint32_t cam = createEntity();
    attachCameraToScene(id, cam);
    setCameraExposure(id, 4.0f, 0.01f, 400.0f);
    const float e1 = gl::photometricExposure(4.0f, 0.01f, 400.0f);
    // Changing the exposure alone must recompute the light; no environment call is made in
    // between.
    EXPECT_NEAR(s.indirectLight->intensity * e1, 1.0f, 1e-4f);
    setEnvironmentIntensity(id, 3.0f);
    EXPECT_NEAR(s.indirectLight->irradiance[0], s.sphericalHarmonics[0] * e1 * 3.0f, 1e-7f);

    // The skybox texture replaced is destroyed; the environment skybox needs createIblLight.
    setSkyboxTexture(id, skybox.data(), skybox.size());
    const uint32_t sky1 = s.skyboxTexture;
    setSkyboxTexture(id, skybox.data(), skybox.size());
    EXPECT_FALSE(live(sky1));
    EXPECT_TRUE(live(s.skyboxTexture));
    const uint32_t other = createScene();
    // This scene gets its cubemap from setEnvironmentTexture alone, which lights it but gives
    // setSkyboxFromEnvironment nothing to show.
    setEnvironmentTexture(other, tex);
    setSkyboxFromEnvironment(other);
    EXPECT_TRUE(scene(other).skybox.isColour);
}

TEST_F(Environment, BackgroundWithoutItsMaterialSaysSoOnce) {
    const uint32_t id = createScene();
    const uint32_t tex = cubemap();
    const float uv[6] = {1, 0, 0, 0, 1, 0};
    // One capture spans both calls, so a count of 1 proves that the second stayed quiet.
    gltest::LogCapture log;
    setSceneBackground(id, tex, uv);
    setSceneBackground(id, tex, uv);
    EXPECT_EQ(log.count("setSceneBackground: no \"background\" material is registered"), 1u);
    EXPECT_FALSE(scene(id).backgroundShown);
    EXPECT_TRUE(scene(id).hasSkybox);
}

}  // namespace
