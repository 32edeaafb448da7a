#include "automation/camera_override.h"

#include <gl/camera_override.h>
#include <core/log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sent {
    bool on;
    float v[7];
};
std::vector<Sent> g_sent;
bool g_hasBounds = false;
float g_bounds[6];

class CameraOverride : public testing::Test {
protected:
    void SetUp() override {
        camera::setBackend({[](bool on, float ex, float ey, float ez, float tx, float ty, float tz, float fov) {
                              g_sent.push_back({on, {ex, ey, ez, tx, ty, tz, fov}});
                          },
                          [](float b[6]) {
                              for (int i = 0; i < 6; ++i) b[i] = g_bounds[i];
                              return g_hasBounds;
                          }});
        camera::clear();
        g_sent.clear();
    }
    void TearDown() override {
        camera::clear();
        camera::setBackend({setCameraOverride, getCurrentSceneBounds});
    }
};

TEST_F(CameraOverride, CameraText) {
    struct Case {
        const char* text;
        bool ok;
        float eye[3], target[3], fov;
    };
    const Case cases[] = {
        {"1,2,3;4,5,6", true, {1, 2, 3}, {4, 5, 6}, 0},
        {" 1, 2,3junk;4,5,6 trailing", true, {1, 2, 3}, {4, 5, 6}, 0},
        {"1,2,3;4,5,6;45", true, {1, 2, 3}, {4, 5, 6}, 45},
        {"1,2,3;4,5,6;30;90", true, {1, 2, 3}, {4, 5, 6}, 30},
        {"1,2,3;4,5,6;wide", true, {1, 2, 3}, {4, 5, 6}, 0},
        {"1,2,3;4,5", false, {}, {}, 0},
        {"1,2,3", false, {}, {}, 0},
        {"1,2;3,4,5", false, {}, {}, 0},
        {"", false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(camera::setViewSpec("top;10"));  // a known state a failure must leave alone
        EXPECT_EQ(camera::setCameraSpec(c.text), c.ok);
        const camera::Override& o = camera::current();
        if (!c.ok) {
            EXPECT_EQ(o.mode, 2);
            EXPECT_EQ(o.fov, 10.0f);
            continue;
        }
        EXPECT_EQ(o.mode, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(o.eye[i], c.eye[i]);
            EXPECT_EQ(o.target[i], c.target[i]);
        }
        EXPECT_EQ(o.fov, c.fov);
        EXPECT_EQ(o.preset, "top");  // the other kind's values stay
    }
}

TEST_F(CameraOverride, ViewText) {
    struct Case {
        const char* text;
        bool ok;
        const char* preset;
        float fov;
    };
    const Case cases[] = {
        {"iso", true, "iso", 0},     {"top;45", true, "top", 45}, {"front", true, "front", 0},
        {"side;x", true, "side", 0}, {"back", true, "back", 0},   {"TOP", false, "", 0},
        {" top", false, "", 0},      {"top ", false, "", 0},     {"", false, "", 0},
        {"diagonal", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        camera::clear();
        EXPECT_EQ(camera::setViewSpec(c.text), c.ok);
        EXPECT_EQ(camera::current().mode, c.ok ? 2 : 0);
        if (c.ok) {
            EXPECT_EQ(camera::current().preset, c.preset);
            EXPECT_EQ(camera::current().fov, c.fov);
        }
    }
}

TEST_F(CameraOverride, PresetFraming) {
    struct Case {
        const char* what;
        const char* preset;
        float bounds[6];
        float fov;
        float eye[3], target[3];
    };
    const float d60 = 0.5f * std::sqrt(12.0f) / 0.5f * 1.15f;  // radius sqrt(3), 60 degrees
    const float d90 = 0.5f * std::sqrt(12.0f) / std::sin(45.0f * 3.1415927f / 180.0f) * 1.15f;
    const float isoLen = std::sqrt(1.0f + 0.64f + 1.0f);
    const Case cases[] = {
        {"a point is framed at the minimum radius", "top", {1, 2, 3, 1, 2, 3}, 0, {1, 2.023f, 3}, {1, 2, 3}},
        {"top of a cube", "top", {-1, -1, -1, 1, 1, 1}, 0, {0, d60, 0}, {0, 0, 0}},
        {"front with a 90 degree fov", "front", {-1, -1, -1, 1, 1, 1}, 90, {0, 0, d90}, {0, 0, 0}},
        {"back", "back", {0, 0, 0, 2, 2, 2}, 0, {1, 1, 1 - d60}, {1, 1, 1}},
        {"side", "side", {0, 0, 0, 2, 2, 2}, 0, {1 + d60, 1, 1}, {1, 1, 1}},
        {"iso", "iso", {-1, -1, -1, 1, 1, 1}, 0, {d60 / isoLen, 0.8f * d60 / isoLen, d60 / isoLen}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float eye[3], target[3];
        ASSERT_TRUE(camera::framePreset(c.preset, c.bounds, c.fov, eye, target));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(eye[i], c.eye[i], 1e-4f);
            EXPECT_NEAR(target[i], c.target[i], 1e-6f);
        }
    }
    float eye[3], target[3];
    const float box[6] = {};
    EXPECT_FALSE(camera::framePreset("Top", box, 0, eye, target));
}

TEST_F(CameraOverride, ApplyEachFrame) {
    camera::apply();
    EXPECT_EQ(g_sent.size(), 0u);  // no override: nothing is sent

    ASSERT_TRUE(camera::setCameraSpec("1,2,3;4,5,6;50"));
    camera::apply();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_TRUE(g_sent[0].on);
    EXPECT_EQ(g_sent[0].v[2], 3.0f);
    EXPECT_EQ(g_sent[0].v[6], 50.0f);

    // A preset follows the bounds and is off in frames without any.
    ASSERT_TRUE(camera::setViewSpec("top"));
    g_hasBounds = false;
    camera::apply();
    EXPECT_FALSE(g_sent.back().on);
    g_hasBounds = true;
    const float bounds[6] = {0, 0, 0, 0, 0, 0};
    std::copy(bounds, bounds + 6, g_bounds);
    camera::apply();
    EXPECT_TRUE(g_sent.back().on);
    EXPECT_NEAR(g_sent.back().v[1], 0.023f, 1e-6f);

    camera::clear();
    EXPECT_FALSE(g_sent.back().on);
    EXPECT_EQ(camera::current().mode, 0);
}

TEST_F(CameraOverride, Environment) {
    std::vector<std::string> lines;
    pkgSetLogSink([&](int, const char* text) { lines.emplace_back(text); });
    struct Case {
        const char* camera;
        const char* view;
        int mode;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"1,2,3;4,5,6", "iso;40", 2, {}},
        {"1,2,3;4,5,6", nullptr, 1, {}},
        {"1,2,3", "sideways", 0,
         {"[desktop] WARNING: ignoring VUVOZI_CAMERA='1,2,3' (want ex,ey,ez;tx,ty,tz[;fov])\n",
          "[desktop] WARNING: ignoring VUVOZI_VIEW='sideways' (want iso|top|front|side|back[;fov])\n"}},
        {nullptr, nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        camera::clear();
        lines.clear();
        if (c.camera) setenv("VUVOZI_CAMERA", c.camera, 1);
        else unsetenv("VUVOZI_CAMERA");
        if (c.view) setenv("VUVOZI_VIEW", c.view, 1);
        else unsetenv("VUVOZI_VIEW");
        camera::initFromEnv();
        EXPECT_EQ(camera::current().mode, c.mode);
        EXPECT_EQ(lines, c.warnings);
    }
    unsetenv("VUVOZI_CAMERA");
    unsetenv("VUVOZI_VIEW");
    pkgSetLogSink(nullptr);
}

}  // namespace
