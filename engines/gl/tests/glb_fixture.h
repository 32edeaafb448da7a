#pragma once
// A fresh engine per test with model loading set up from the build's "uberarchive.bin".
#include <gl/cmodel.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scene_fixture.h"

namespace gltest {

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline const std::vector<uint8_t>& uberArchive() {
    static const std::vector<uint8_t> bytes = readBytes(std::string(GL_MATERIALS_DIR) + "/uberarchive.bin");
    return bytes;
}

class ModelTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        initGlbSupport(uberArchive().data(), uberArchive().size());
    }
};

}  // namespace gltest
