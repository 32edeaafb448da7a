#pragma once
// Shared helpers of the physics tests and benchmarks: a fixture that starts from a fresh world and
// restores every setting, log capture, and small scene builders.
#include <physics/cphys.h>

#include <core/log.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace phys_test {

/// Identity pose at (x, y, z).
inline std::array<float, 10> poseAt(float x, float y, float z) {
    return {x, y, z, 0, 0, 0, 1, 1, 1, 1};
}

/// A static ground box with its top face at y = 0.
inline uint32_t addGround(uint32_t entity, float halfSize = 50.0f) {
    const uint32_t shape = cphysShapeBox(halfSize, 1.0f, halfSize);
    const auto pose = poseAt(0, -1, 0);
    return cphysBodyCreate(entity, shape, CPHYS_STATIC, 0, 0, 0, 1, pose.data());
}

/// Steps whole frames of 1/60 s.
inline void runSteps(int steps) {
    for (int i = 0; i < steps; ++i) {
        const int n = cphysFrameBegin(cphysFixedDt());
        for (int k = 0; k < n; ++k) cphysStep();
        cphysFrameEnd();
    }
}

class PhysicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        pkgSetLogSink([this](int level, const char* text) {
            if (level >= 3) errors.emplace_back(text);
        });
        cphysInit();
    }
    void TearDown() override {
        pkgSetLogSink(nullptr);
        resetAll();
    }
    static void resetAll() {
        cphysShutdown();
        cphysConfigure(CPHYS_DEFAULT_MAX_BODIES, 0.0f, -9.81f, 0.0f);
        cphysSetInterpolation(1);
        cphysSetParentLookup(nullptr);
        cphysStatsEnable(0);
        cphysStatsRead(nullptr);
    }
    /// Error lines logged since the last call.
    size_t takeErrors() {
        const size_t n = errors.size();
        errors.clear();
        return n;
    }
    std::vector<std::string> errors;
};

}  // namespace phys_test
