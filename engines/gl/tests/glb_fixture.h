#pragma once
// A fresh engine per test with model loading set up from the build's "uberarchive.bin".
#include <gl/cmodel.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "scene_fixture.h"
#include "texture_loads.h"

namespace gltest {

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline const std::vector<uint8_t>& uberArchive() {
    static const std::vector<uint8_t> bytes = readBytes(std::string(GL_MATERIALS_DIR) + "/uberarchive.bin");
    return bytes;
}

/// Runs texture polls until `done()` holds (images decode on worker threads). Bounded in time, not
/// in rounds, which a loaded machine can use up before a decode is scheduled; false on a hang.
template <class Done>
bool pollDecodesUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        pollTextureLoads();
        std::this_thread::yield();
    }
    return true;
}

class ModelTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        initGlbSupport(uberArchive().data(), uberArchive().size());
    }
};

}  // namespace gltest
