// Lights and the sun-shadow policy.
#include <gl/clights.h>

#include "lighting.h"
#include "log_capture.h"
#include "scene_fixture.h"

namespace {

// Checks what a light stores when it is created and changed, and how the latest sun picks the
// scene's shadow type, map size and cascades. The tests create lights through the fixture, then
// read results back from the engine's light, the scene's post settings and the captured log.
// Viewport height and the baked-statics flag also feed the shadow choice, so a test sets them
// before the sun, or changes them afterwards to see the policy react.
class Lights : public gltest::SceneTest {
protected:
    void TearDown() override {
        // The flag is set by a free function rather than held in the fixture, so it is cleared
        // here to keep a test that set it from changing the shadow type in the next one.
        gl::lightmapSetStaticsOutOfMap(false);
        gltest::SceneTest::TearDown();
    }
    // A far of 0 selects the default distance, which the log reports as 100 m.
    uint32_t sun(uint8_t quality, uint8_t cascades, float far = 0.0f) {
        const uint32_t e = createEntity();
        createSunLight(e, 0, -1, 0, 100000.0f, 0xFFFFFF, quality, far, cascades);
        return e;
    }
    const gfx::Light& light(uint32_t e) { return gl::module().engine->lights.at(e); }
};

// Out-of-range input is part of the table: 0 cascades become 1, 9 become 4, and quality 7 gets the
// PCSS of quality 3. Quality 0 still logs a PCF line and sets the type, but its light casts no
// shadow.
TEST_F(Lights, SunShadowLevelsMapsAndCascades) {
    const struct {
        uint8_t quality, cascades;
        uint32_t height;
        float far;
        const char* line;
        gfx::ShadowType type;
        std::array<float, 3> splits;
    } cases[] = {
        {3, 0, 600, 0, "[shadows] sun: PCSS, map 2048, 1 cascade(s) over 100 m\n", gfx::ShadowType::Pcss, {0.125f, 0.25f, 0.5f}},
        {3, 0, 1080, 50, "[shadows] sun: PCSS, map 2048, 1 cascade(s) over 50 m\n", gfx::ShadowType::Pcss, {0.125f, 0.25f, 0.5f}},
        {1, 3, 600, 0, "[shadows] sun: PCF, map 2048, 3 cascade(s) over 100 m, stable\n", gfx::ShadowType::Pcf, {0.125f, 0.4f, 0.5f}},
        {1, 1, 600, 0, "[shadows] sun: PCF, map 1024, 1 cascade(s) over 100 m\n", gfx::ShadowType::Pcf, {0.125f, 0.25f, 0.5f}},
        {2, 9, 1201, 0, "[shadows] sun: VSM, map 2048, 4 cascade(s) over 100 m, stable\n", gfx::ShadowType::Vsm, {0.06f, 0.2f, 0.5f}},
        {4, 2, 600, 0, "[shadows] sun: depth-map PCSS (DPCF), map 2048, 2 cascade(s) over 100 m, stable\n", gfx::ShadowType::Dpcf, {0.25f, 0.25f, 0.5f}},
        {7, 0, 600, 0, "[shadows] sun: PCSS, map 2048, 1 cascade(s) over 100 m\n", gfx::ShadowType::Pcss, {0.125f, 0.25f, 0.5f}},
        {0, 0, 600, 0, "[shadows] sun: PCF, map 1024, 1 cascade(s) over 100 m\n", gfx::ShadowType::Pcf, {0.125f, 0.25f, 0.5f}},
    };
    const uint32_t scene = createScene();
    gl::openScene(scene);
    for (const auto& c : cases) {
        // Resizing comes before the capture because a new height can log a map-size line for the
        // previous sun, which would break the count of one.
        gl::setViewport(800, c.height);
        gltest::LogCapture log;
        const uint32_t e = sun(c.quality, c.cascades, c.far);
        ASSERT_EQ(log.lines.size(), 1u) << c.line;
        EXPECT_EQ(log.lines[0], c.line);
        const gfx::ShadowOptions& o = light(e).shadow;
        EXPECT_EQ(o.splits, c.splits) << c.line;
        // One cascade uses lispsm; two or more turn it off, the same rows whose log line ends in
        // "stable".
        EXPECT_EQ(o.lispsm, o.cascades < 2);
        EXPECT_EQ(light(e).castShadows, c.quality != 0);
        EXPECT_EQ(gl::findScene(scene)->view.post.shadowType, c.type) << c.line;
        EXPECT_EQ(gl::findScene(scene)->view.post.vsm.mipmapping, c.quality >= 3 && c.quality != 4);
        EXPECT_EQ(o.elvsm, c.quality == 3);
        EXPECT_EQ(o.vsmBlurWidth, c.quality == 2 ? 3.0f : 0.0f);
        EXPECT_EQ(gl::sunShadowsUseMoments(), c.type == gfx::ShadowType::Vsm || c.type == gfx::ShadowType::Pcss);
    }
}

// With the flag set, the moment-based types give way to depth-based ones: 2 goes from VSM to PCF
// and 3 from PCSS to DPCF. Levels 1 and 4 are depth-based already, so they keep their type and log
// no fallback.
TEST_F(Lights, BakedStaticsOutOfTheMapFallBack) {
    gl::lightmapSetStaticsOutOfMap(true);
    const struct {
        uint8_t quality;
        gfx::ShadowType type;
        const char* fallback;  // null: no message
    } cases[] = {
        {2, gfx::ShadowType::Pcf, "[shadows] shadowsQuality 2 -> PCF: the baked statics are out of the shadow map"},
        {3, gfx::ShadowType::Dpcf, "[shadows] shadowsQuality 3 -> depth-map PCSS (DPCF): the baked statics"},
        {4, gfx::ShadowType::Dpcf, nullptr},
        {1, gfx::ShadowType::Pcf, nullptr},
    };
    const uint32_t scene = createScene();
    for (const auto& c : cases) {
        gltest::LogCapture log;
        sun(c.quality, 0);
        EXPECT_EQ(log.count("shadowsQuality"), c.fallback ? 1u : 0u) << int(c.quality);
        if (c.fallback) {
            // rfind with position 0 matches at the start of the line only, so this is a prefix
            // test and the rest of the message may vary.
            EXPECT_EQ(log.lines[0].rfind(c.fallback, 0), 0u) << log.lines[0];
        }
        EXPECT_EQ(gl::findScene(scene)->view.post.shadowType, c.type);
    }
    // The policy follows the last sun: statics back in the map restore its own level.
    sun(3, 0);
    gl::lightmapSetStaticsOutOfMap(false);
    gltest::LogCapture log;
    gl::sunShadowPolicyChanged();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(gl::findScene(scene)->view.post.shadowType, gfx::ShadowType::Pcss);
}

TEST_F(Lights, MapSizeFollowsTheRenderedHeightOnce) {
    gl::openScene(createScene());
    gl::setViewport(800, 1000);
    const uint32_t e = sun(1, 1);
    EXPECT_EQ(light(e).shadow.mapSize, 1024u);
    gltest::LogCapture log;
    gl::setViewport(800, 1300);
    // The repeated call has the same height and must log nothing; the comparison of the whole list
    // below would catch a second line.
    gl::setViewport(800, 1300);
    EXPECT_EQ(log.lines, std::vector<std::string>{"[shadows] sun map 2048 (render height 1300)\n"});
    gl::setViewport(800, 1000);
    EXPECT_EQ(log.count("[shadows] sun map 1024 (render height 1000)"), 1u);
    EXPECT_EQ(light(e).shadow.mapSize, 1024u);
    // A destroyed sun leaves the policy quietly.
    destroyEntity(e);
    gl::setViewport(800, 1300);
    gl::sunShadowPolicyChanged();
    // The two lines are the earlier changes to 2048 and back to 1024. With a live sun, height 1300
    // would have added a third.
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(Lights, ComponentsColoursConesAndVolume) {
    const uint32_t point = createEntity(), spot = createEntity(), bare = createEntity();
    // The range of 0 is stored as a falloff of 1, not as zero.
    createPointLight(point, 500.0f, 0x336699, 0.0f, false);
    createSpotLight(spot, 800.0f, 0xFFFFFFFF, 4.0f, 0.2f, 0.5f, true);
    EXPECT_EQ(light(point).falloff, 1.0f);
    EXPECT_EQ(getLightColor(point), 0x336699u);
    EXPECT_EQ(getLightColor(spot), 0xFFFFFFu);  // -1 reads as white
    EXPECT_EQ(getLightIntensity(spot), 800.0f);
    // A point light has no cone, so the call leaves its outer angle at 0, while the same call on
    // the spot takes effect.
    setLightCone(point, 0.1f, 0.9f);
    EXPECT_EQ(light(point).outerCone, 0.0f);
    setLightCone(spot, 0.1f, 0.9f);
    EXPECT_EQ(light(spot).outerCone, 0.9f);
    setLightColor(spot, 0x010203);
    setLightIntensity(spot, 2.0f);
    EXPECT_EQ(getLightColor(spot), 0x010203u);
    EXPECT_EQ(getLightIntensity(spot), 2.0f);
    // Without a light: nothing set, zeros read.
    setLightIntensity(bare, 5.0f);
    setLightCone(bare, 1, 2);
    EXPECT_EQ(getLightIntensity(bare), 0.0f);
    EXPECT_EQ(getLightColor(bare), 0u);
    // The setters above must not create a light entry as a side effect.
    EXPECT_FALSE(gl::module().engine->lights.contains(bare));

    float w = 0, h = 0;
    setLightBakeArea(spot, 2.0f, 3.0f);
    EXPECT_TRUE(lightBakeArea(spot, &w, &h));
    EXPECT_EQ(w + h, 5.0f);
    // One zero side is enough to clear the area, even though the other is 3.
    setLightBakeArea(spot, 0.0f, 3.0f);
    EXPECT_FALSE(lightBakeArea(spot, &w, &h));

    glm::vec3 dir;
    float far = 0;
    EXPECT_FALSE(gl::sunShadowVolume(dir, far));
    const uint32_t caster = sun(2, 0, 40.0f);
    setEulerAngles(caster, 0, 0, 90, 0);  // rotates -y onto +x
    ASSERT_TRUE(gl::sunShadowVolume(dir, far));
    // The direction follows the entity's rotation: (0, -1, 0) turned 90 degrees about z gives (1,
    // 0, 0), with a tolerance for float rounding.
    EXPECT_NEAR(dir.x, 1.0f, 1e-5f);
    EXPECT_EQ(far, 40.0f);
    // Quality 0 casts no shadow, so there is no volume even though the earlier casting sun still
    // exists.
    sun(0, 0);  // the last sun decides
    EXPECT_FALSE(gl::sunShadowVolume(dir, far));
}

}  // namespace
