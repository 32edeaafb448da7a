// Auto exposure: settings, metering, adaptation and late read-backs.
#include <gl/clights.h>

#include <cmath>

#include "lighting.h"
#include "scene_fixture.h"

namespace {

class AutoExposure : public gltest::SceneTest {
protected:
    uint32_t id = 0;
    void SetUp() override {
        gltest::SceneTest::SetUp();
        id = createScene();
        attachCameraToScene(id, createEntity());
    }
    gfx::SceneStruct& s() { return *gl::findScene(id); }
    /// A meter image whose every value encodes log2 luminance l.
    static std::vector<uint8_t> uniform(double l) {
        const double v = l / 32.0 + 0.5;
        const int r = int(std::floor(v * 255.0));
        const int g = int(std::lround((v * 255.0 - r) * 255.0));
        std::vector<uint8_t> px(gl::kMeterWidth * gl::kMeterHeight * 4, 0);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = uint8_t(r);
            px[i + 1] = uint8_t(g);
        }
        return px;
    }
    /// One rendered frame with a meter reading delivered.
    void frame(float dt, const std::vector<uint8_t>& pixels) {
        gl::autoExposureBeforeRender(&s(), dt);
        auto read = gl::autoExposureAfterRender();
        ASSERT_TRUE(read);
        read->pixels = pixels;
        gl::onMeterRead(std::move(read));
    }
};

TEST_F(AutoExposure, SettingsClampAndSwitchOff) {
    EXPECT_TRUE(std::isnan(getAutoExposure(id, 2)));
    setAutoExposure(id, true, 3, -1, 1.5f, 0, -1, 1, 0.25f, 0.9f, 0.5f);
    EXPECT_EQ(s().aeMinOffset, -1.0f);
    EXPECT_EQ(s().aeMaxOffset, 3.0f);
    EXPECT_EQ(s().aeStrength, 1.0f);
    EXPECT_EQ(s().aeKey, 0.18f);
    EXPECT_EQ(s().aeTimeDown, 0.0f);
    EXPECT_EQ(s().aeHighPercentile, 0.9f);
    EXPECT_TRUE(std::isnan(getAutoExposure(id, 2)));  // no reading yet
    EXPECT_EQ(getAutoExposure(id, 7), 0.0);
    setAutoExposureOffset(id, NAN);
    EXPECT_EQ(getAutoExposure(id, 0), 0.0);
    setAutoExposureOffset(id, 1.0f);
    EXPECT_EQ(getAutoExposure(id, 0), 1.0);
    const uint32_t cam = s().camera;
    EXPECT_EQ(gl::module().engine->cameras.at(cam).sensitivity, 200.0f);  // 100 x 2^1
    setAutoExposure(id, false, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(s().aeMinOffset, -2.0f);
    EXPECT_EQ(gl::module().engine->cameras.at(cam).sensitivity, 100.0f);
    EXPECT_TRUE(std::isnan(getAutoExposure(id, 2)));
    setAutoExposureOffset(id, 2.0f);  // off: nothing
    EXPECT_EQ(s().exposureOffset, 0.0f);
}

TEST_F(AutoExposure, MeterTrimmedMean) {
    std::vector<uint8_t> px(gl::kMeterWidth * gl::kMeterHeight * 4, 0);
    for (int i = 0; i < gl::kMeterWidth * gl::kMeterHeight; ++i) px[4 * i] = uint8_t(i % 256);
    // Sorted values of i % 256 over 2304 pixels: nine of each; average of ranks 921..2187.
    std::vector<double> sorted;
    for (int i = 0; i < 2304; ++i) sorted.push_back((i % 256) / 255.0);
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (int i = 921; i < 2189; ++i) sum += sorted[i];
    EXPECT_NEAR(gl::meterLog2(px.data(), 0.4f, 0.95f), (sum / 1268 - 0.5) * 32, 1e-5);
    EXPECT_NEAR(gl::meterLog2(px.data(), 1.0f, 1.0f), (255 / 255.0 - 0.5) * 32, 1e-9);
}

TEST_F(AutoExposure, FirstReadingJumpsThenTheOffsetGlides) {
    setAutoExposure(id, true, -4, 4, 1, 0.18f, 0.4f, 1.2f, 0.25f, 0.4f, 0.95f);
    // The meter sees the exposed image: a scene twice as bright as the key at the base exposure
    // reads log2(0.36) through the base camera, and its goal is -1 EV.
    frame(1 / 60.0f, uniform(std::log2(0.36)));
    EXPECT_NEAR(getAutoExposure(id, 2), std::log2(0.36), 0.01);
    EXPECT_NEAR(s().exposureTarget, -1.0f, 0.01f);
    EXPECT_EQ(s().exposureOffset, s().exposureTarget);

    // Back to 0 EV goal (beyond the hysteresis); the offset moves up with tau 1.2 s.
    frame(1 / 60.0f, uniform(std::log2(0.18) - 1.0));  // the key, seen through the -1 EV camera
    const float target = s().exposureTarget;
    EXPECT_NEAR(target, 0.0f, 0.02f);
    const float before = s().exposureOffset;
    gl::autoExposureBeforeRender(&s(), 1 / 60.0f);
    EXPECT_NEAR((s().exposureOffset - before) / (target - before), 1 - std::exp(-1 / 72.0), 1e-4);
    // Darkening with tau 0.4 closes about 4.1 % per frame.
    s().exposureTarget = s().exposureOffset - 1.0f;
    const float from = s().exposureOffset;
    gl::autoExposureBeforeRender(&s(), 1 / 60.0f);
    EXPECT_NEAR(from - s().exposureOffset, 0.041f, 0.001f);
    // Within 1/256 EV it snaps.
    s().exposureTarget = s().exposureOffset + 0.003f;
    gl::autoExposureBeforeRender(&s(), 1 / 60.0f);
    EXPECT_EQ(s().exposureOffset, s().exposureTarget);
    gl::autoExposureAfterRender();  // a read in flight...
    gl::autoExposureBeforeRender(&s(), 1 / 60.0f);
    EXPECT_FALSE(gl::autoExposureAfterRender());  // ...so this frame is not metered
}

TEST_F(AutoExposure, ReadingAfterTheWorldWentChangesNothing) {
    setAutoExposure(id, true, -4, 4, 1, 0.18f, 0.4f, 1.2f, 0.25f, 0.4f, 0.95f);
    gl::autoExposureBeforeRender(&s(), 1 / 60.0f);
    auto read = gl::autoExposureAfterRender();
    ASSERT_TRUE(read);
    read->pixels = uniform(5.0);
    gl::autoExposureWorldGone();
    gl::onMeterRead(std::move(read));
    EXPECT_FALSE(s().metered);
    EXPECT_TRUE(std::isnan(getAutoExposure(id, 2)));
}

}  // namespace
