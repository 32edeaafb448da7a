// tinygltf's binary load, the reference the clip reader is measured against.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include <cstdint>
#include <vector>

// Parses a GLB held in memory and returns its animation count, with 0 standing both for a failed
// load and for no animations; the loader's error and warning texts are discarded.
size_t tinygltfLoadAnimations(const std::vector<uint8_t>& bytes) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()))) {
        return 0;
    }
    return model.animations.size();
}
