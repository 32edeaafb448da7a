#pragma once
// Shared helpers of the particle tests: a system that is reset on exit, stream builders and a
// capture of the module's configuration lines.
#include <particles/cpart.h>
#include <particles/part_vertex.h>

#include <core/log.h>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "module.h"

namespace parttest {

constexpr uint32_t kReg = CPART_REGISTRY_3D;

/// Collects the lines the module prints while alive.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); });
    }
    ~LogCapture() { pkgSetLogSink({}); }
    std::string joined() const {
        std::string all;
        for (const auto& l : lines) all += l;
        return all;
    }
};

/// One system in the 3D registry; both registries are reset on exit.
struct Sys {
    uint32_t id;
    explicit Sys(uint32_t systemId = 7, uint32_t capacity = 0) : id(systemId) {
        cpartReset(CPART_REGISTRY_3D);
        cpartReset(CPART_REGISTRY_2D);
        EXPECT_EQ(cpartCreate(kReg, id, capacity), 1);
    }
    ~Sys() {
        cpartReset(CPART_REGISTRY_3D);
        cpartReset(CPART_REGISTRY_2D);
    }
    void config(std::initializer_list<float> values) const {
        std::vector<float> v(values);
        cpartSetConfig(kReg, id, v.data(), static_cast<uint32_t>(v.size()));
    }
    void config(const std::vector<float>& v) const {
        cpartSetConfig(kReg, id, v.data(), static_cast<uint32_t>(v.size()));
    }
    void update(float dt, const float* world = nullptr, const float* camera = nullptr) const {
        cpartUpdate(kReg, id, world, camera, dt);
    }
    part::System& sys() const { return *part::findSystem(kReg, id); }
    template <class V>
    const V* vertices() const { return static_cast<const V*>(cpartVertexData(kReg, id)); }
    uint32_t alive() const { return cpartAlive(kReg, id); }
};

/// A column-major translation matrix.
inline std::vector<float> translation(float x, float y, float z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

/// Records that give a system still particles that live long: no rate, fixed lifetime.
inline std::vector<float> quietSystem(float lifetime = 100.0f) {
    return {CPART_TAG_RATE, 1, 0, CPART_TAG_LIFETIME, 2, lifetime, lifetime};
}

}  // namespace parttest
