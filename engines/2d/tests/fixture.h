#pragma once
// A fresh engine per test: every table, setting and GPU record starts from its default.
#include <c2d/c2d.h>
#include <core/log.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "gpu.h"

struct Engine2D {
    explicit Engine2D(bool headless = false) {
        reset();
        if (headless) c2dInitHeadless();
        else c2dInit();
    }
    ~Engine2D() { reset(); }
    Engine2D(const Engine2D&) = delete;
    Engine2D& operator=(const Engine2D&) = delete;

    static void reset() {
        c2dShutdown();
        c2d::gpu::shutdown();
        c2d::engine() = c2d::Engine{};
    }
};

/// The bytes of a file (empty when it cannot be read).
std::vector<uint8_t> readFile(const std::string& path);

/// A texture of w x h pixels made from RGBA bytes.
int32_t solidTexture(int32_t w, int32_t h);

/// A sprite entity of the texture at (x, y), added to the scene.
int32_t spriteAt(int32_t scene, int32_t texture, float x, float y);

/// A draw list read back whole.
struct DrawList {
    int32_t triangles = 0;
    std::vector<float> floats;
    std::vector<int32_t> ints;
};
DrawList readBack(int32_t scene);

/// Debian files the tests read.
constexpr const char* kGitLogo = "/usr/share/gitweb/static/git-logo.png";  // palette PNG, 72 x 27
constexpr const char* kAdwaitaIcon = "/usr/share/icons/Adwaita/48x48/legacy/edit-copy.png";  // RGBA, 48 x 48

/// Every log line written while it lives.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() { pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); }); }
    ~LogLines() { pkgSetLogSink({}); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    /// How many lines hold the text.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
};
