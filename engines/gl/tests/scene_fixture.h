#pragma once
// A fresh engine per test, torn down after it, and small helpers over the C interface.
#include <gl/cscene.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <cmath>
#include <string>
#include <vector>

// Scene tests reach every folder's calls.
#include "assets_calls.h"
#include "glue_calls.h"
#include "lighting_calls.h"
#include "model_calls.h"
#include "module.h"
#include "view_calls.h"
#include "world_calls.h"

namespace gltest {

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        gl::createEngineRecords();
        // The host's viewport and render scale outlive engines: each test starts from the host's defaults.
        gl::setViewport(0, 0);
        setHostRenderScale(1.0f);
        // So do the lines printed once per process: each test sees them from the start.
        gl::module().once = {};
    }
    void TearDown() override {
        gl::setNeighbourTrace(nullptr);
        gl::teardownEngine();
    }
};

using Mat = std::array<float, 16>;

inline Mat world(uint32_t e) {
    Mat m{};
    getWorldMatrix(e, m.data());
    return m;
}
inline Mat local(uint32_t e) {
    Mat m{};
    getMatrix(e, m.data());
    return m;
}
inline std::array<float, 3> position(uint32_t e) {
    std::array<float, 3> p{};
    getWorldPosition(e, p.data());
    return p;
}
inline void expectNear(const Mat& a, const Mat& b, float eps = 1e-4f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

/// The calls the stand-ins reported, as "fn entity".
inline std::vector<std::string>& traced() {
    static std::vector<std::string> calls;
    return calls;
}
inline void startTrace() {
    traced().clear();
    gl::setNeighbourTrace([](const char* fn, uint32_t e, float) { traced().push_back(std::string(fn) + " " + std::to_string(e)); });
}

}  // namespace gltest
