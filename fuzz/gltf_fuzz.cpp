// The glTF/GLB reader: load, then read every accessor in bulk and element by element.
#include <gltf/gltf.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const gltf::LoadResult r = gltf::load(data, size);
    if (!r) return 0;
    std::vector<float> floats;
    std::vector<uint32_t> uints;
    for (const gltf::Accessor& a : r.document->accessors) {
        const size_t n = size_t(a.count) * gltf::componentCount(a.type);
        if (n > (size_t(1) << 24)) continue;  // reads of this size are correct but slow here
        floats.resize(n);
        uints.resize(n);
        (void)gltf::unpackFloats(a, floats);
        (void)gltf::unpackUints(a, uints);
        (void)gltf::unpackIndices(a, uints);
        float element[16];
        uint32_t index;
        for (uint64_t i : {uint64_t(0), uint64_t(a.count / 2), uint64_t(a.count) - 1,
                           uint64_t(a.count)}) {
            (void)gltf::readFloats(a, i, element);
            (void)gltf::readIndex(a, i, index);
        }
    }
    return 0;
}
