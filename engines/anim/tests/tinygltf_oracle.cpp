// tinygltf as the second reader: only float accessors, which is what the fixtures hold.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

#include "tinygltf_oracle.h"

#include <cstring>

namespace animtest {
namespace {

// Follows accessor to view to buffer and returns the elements tightly packed, dropping any
// interleaving. The component type is not checked, so the accessor must hold floats.
std::vector<float> readFloats(const tinygltf::Model& m, int index) {
    const tinygltf::Accessor& a = m.accessors[size_t(index)];
    const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
    const tinygltf::Buffer& b = m.buffers[size_t(v.buffer)];
    const size_t comps = size_t(tinygltf::GetNumComponentsInType(uint32_t(a.type)));
    const size_t stride = size_t(a.ByteStride(v));
    std::vector<float> out(a.count * comps);
    for (size_t e = 0; e < a.count; ++e) {
        // Both offsets and the stride are in bytes, while out is indexed in floats: with packed
        // three-float elements, element 2 is read 24 bytes in and written at out[6].
        std::memcpy(&out[e * comps], b.data.data() + v.byteOffset + a.byteOffset + e * stride,
                    comps * sizeof(float));
    }
    return out;
}

}  // namespace

// A failed load or an index past the last animation returns an empty list and leaves animationName
// untouched; the loader's messages are dropped.
std::vector<OracleChannel> oracleChannels(const std::string& path, size_t index,
                                          std::string* animationName) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model model;
    std::string err, warn;
    // The suffix alone picks the parser, and the match is case-sensitive.
    const bool ok = path.ends_with(".glb") ? loader.LoadBinaryFromFile(&model, &err, &warn, path)
                                           : loader.LoadASCIIFromFile(&model, &err, &warn, path);
    std::vector<OracleChannel> out;
    if (!ok || index >= model.animations.size()) return out;
    const tinygltf::Animation& anim = model.animations[index];
    if (animationName) *animationName = anim.name;
    for (const tinygltf::AnimationChannel& ch : anim.channels) {
        const tinygltf::AnimationSampler& s = anim.samplers[size_t(ch.sampler)];
        OracleChannel c;
        c.node = model.nodes[size_t(ch.target_node)].name;
        c.path = ch.target_path;
        c.times = readFloats(model, s.input);
        // Values stay flat, one element after another. For cubic-spline samplers glTF stores
        // in-tangent, value and out-tangent per key, so there are three elements for each time.
        c.values = readFloats(model, s.output);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace animtest
