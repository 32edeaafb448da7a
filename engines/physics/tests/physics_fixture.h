#pragma once
// Shared helpers of the physics tests and benchmarks: a fixture that starts from a fresh world and
// restores every setting, log capture, and small scene builders.
#include <physics/cphys.h>

#include <core/byte_reader.h>
#include <core/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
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

/// Steps `steps` frames: the fastest the body moved at the end of any of them (m/s).
inline float fastestOver(uint32_t body, int steps) {
    float fastest = 0, v[3];
    for (int i = 0; i < steps; ++i) {
        runSteps(1);
        cphysBodyGetLinearVelocity(body, v);
        fastest = std::max(fastest, std::hypot(v[0], v[1], v[2]));
    }
    return fastest;
}

/// Debian's RealisticTerrain.ter (Terragen): its elevations as heights, row by row; empty
/// columns and rows when it cannot be read.
struct Terrain {
    uint32_t columns = 0, rows = 0;
    std::vector<float> heights;
};
inline Terrain realisticTerrain() {
    Terrain t;
    std::ifstream file("/usr/share/assimp/models/TER/RealisticTerrain.ter", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    core::ByteReader in(bytes.data(), bytes.size());
    char magic[16], tag[4];
    if (!in.read(magic) || std::string(magic, 16) != "TERRAGENTERRAIN ") return {};
    uint32_t columns = 0, rows = 0;
    while (in.read(tag) && std::string(tag, 4) != "ALTW") {
        const std::string name(tag, 4);
        uint16_t value = 0, pad = 0;
        float f[3];
        if (name == "SIZE" || name == "XPTS" || name == "YPTS" || name == "CRVM") {
            if (!in.u16(value) || !in.u16(pad)) return {};
            if (name == "XPTS") columns = value;
            if (name == "YPTS") rows = value;
        } else if (!(name == "SCAL" ? in.read(f) : in.read(f[0]))) {
            return {};
        }
    }
    int16_t scale = 0, base = 0;
    if (!in.read(scale) || !in.read(base) || !in.has(uint64_t(columns) * rows, 2)) return {};
    for (uint32_t i = 0; i < columns * rows; ++i) {
        int16_t e = 0;
        in.read(e);
        t.heights.push_back(float(base) + float(e) * float(scale) / 65536.0f);
    }
    t.columns = columns;
    t.rows = rows;
    return t;
}

/// A side x side block of the terrain from (first, first), cells of `cell` metres, as a height field
/// or as a triangle mesh of the same surface; the shape's id.
inline uint32_t terrainSurface(const Terrain& t, uint32_t first, uint32_t side, float cell, bool mesh) {
    std::vector<float> block;
    for (uint32_t r = 0; r < side; ++r) {
        for (uint32_t c = 0; c < side; ++c) block.push_back(t.heights[(first + r) * t.columns + first + c]);
    }
    if (!mesh) return cphysShapeHeightField(block.data(), uint32_t(block.size()), side, side, nullptr, 0, cell, 1, 1, 1);
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (uint32_t r = 0; r < side; ++r) {
        for (uint32_t c = 0; c < side; ++c) vertices.insert(vertices.end(), {c * cell, block[r * side + c], r * cell});
    }
    for (uint32_t r = 0; r + 1 < side; ++r) {
        for (uint32_t c = 0; c + 1 < side; ++c) {
            const uint32_t a = r * side + c, b = a + 1, d = a + side, e = d + 1;
            indices.insert(indices.end(), {a, d, e, a, e, b});
        }
    }
    return cphysShapeMesh(vertices.data(), side * side, indices.data(), uint32_t(indices.size()), 0, 1, 1, 1);
}

/// A flat floor at y = 0 from the origin towards +x and +z, columns × rows samples of `cell`
/// metres: a height field, or a triangle mesh of upward triangles.
inline uint32_t flatFloor(bool mesh, uint32_t columns, uint32_t rows, float cell) {
    if (!mesh) {
        const std::vector<float> heights(size_t(columns) * rows, 0.0f);
        return cphysShapeHeightField(heights.data(), uint32_t(heights.size()), columns, rows, nullptr, 0, cell, 1, 1, 1);
    }
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < columns; ++c) vertices.insert(vertices.end(), {c * cell, 0.0f, r * cell});
    }
    for (uint32_t r = 0; r + 1 < rows; ++r) {
        for (uint32_t c = 0; c + 1 < columns; ++c) {
            const uint32_t a = r * columns + c, b = a + 1, d = a + columns, e = d + 1;
            indices.insert(indices.end(), {a, d, e, a, e, b});
        }
    }
    return cphysShapeMesh(vertices.data(), columns * rows, indices.data(), uint32_t(indices.size()), 0, 1, 1, 1);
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
