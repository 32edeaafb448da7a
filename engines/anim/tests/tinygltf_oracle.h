#pragma once
// A second glTF reader (tinygltf) for comparing animation channels read by canim.
#include <string>
#include <vector>

namespace animtest {

struct OracleChannel {
    std::string node;   // target node name
    std::string path;   // "translation", "rotation", "scale", "weights"
    std::vector<float> times;
    std::vector<float> values;
};

/// Float channels of animation `index` of a glTF file with embedded buffers; empty on failure.
std::vector<OracleChannel> oracleChannels(const std::string& path, size_t index,
                                          std::string* animationName = nullptr);

}  // namespace animtest
