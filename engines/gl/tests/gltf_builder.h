#pragma once
// Builds small glTF documents in memory for tests and benchmarks: arrays become accessors over
// one base64 buffer, the rest of the JSON is written by the caller.
#include <gltf/gltf.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace gltest {

class GltfBuilder {
public:
    /// A float accessor of `type` ("SCALAR", "VEC2", "VEC3", "VEC4", "MAT4"); its index.
    uint32_t floats(const std::vector<float>& values, const char* type, int components) {
        return add(values.data(), values.size() * 4, 5126, uint32_t(values.size() / components), type);
    }
    /// An unsigned-short accessor (indices: SCALAR; joints: VEC4); its index.
    uint32_t shorts(const std::vector<uint16_t>& values, const char* type, int components) {
        return add(values.data(), values.size() * 2, 5123, uint32_t(values.size() / components), type);
    }
    /// The document of `body` (the JSON members after "asset", e.g. "\"nodes\": [...]"); null when refused.
    std::shared_ptr<const gltf::Document> load(const std::string& body, std::string* error = nullptr) const {
        const std::string json = text(body);
        gltf::LoadResult r = gltf::load(json.data(), json.size());
        if (error) *error = r.error;
        return r.document;
    }
    /// The JSON text load reads.
    std::string text(const std::string& body) const {
        std::string json = "{\"asset\":{\"version\":\"2.0\"}," + body;
        if (!mBin.empty()) {
            json += ",\"buffers\":[{\"byteLength\":" + std::to_string(mBin.size()) +
                    ",\"uri\":\"data:application/octet-stream;base64," + base64(mBin) + "\"}]";
            json += ",\"bufferViews\":[" + join(mViews) + "],\"accessors\":[" + join(mAccessors) + "]";
        }
        json += "}";
        return json;
    }

private:
    uint32_t add(const void* data, size_t bytes, int componentType, uint32_t count, const char* type) {
        while (mBin.size() % 4) mBin.push_back(0);
        const size_t offset = mBin.size();
        mBin.resize(offset + bytes);
        memcpy(mBin.data() + offset, data, bytes);
        mViews.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) + ",\"byteLength\":" +
                         std::to_string(bytes) + "}");
        mAccessors.push_back("{\"bufferView\":" + std::to_string(mViews.size() - 1) + ",\"componentType\":" +
                             std::to_string(componentType) + ",\"count\":" + std::to_string(count) +
                             ",\"type\":\"" + type + "\"}");
        return uint32_t(mAccessors.size() - 1);
    }
    static std::string join(const std::vector<std::string>& parts) {
        std::string s;
        for (const std::string& p : parts) s += (s.empty() ? "" : ",") + p;
        return s;
    }
public:
    static std::string base64(const std::vector<uint8_t>& in) {
        static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < in.size(); i += 3) {
            uint32_t v = uint32_t(in[i]) << 16;
            if (i + 1 < in.size()) v |= uint32_t(in[i + 1]) << 8;
            if (i + 2 < in.size()) v |= in[i + 2];
            out += kAlphabet[(v >> 18) & 63];
            out += kAlphabet[(v >> 12) & 63];
            out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
            out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
        }
        return out;
    }

private:
    std::vector<uint8_t> mBin;
    std::vector<std::string> mViews, mAccessors;
};

/// A quad in the XY plane at depth z, facing +z: 4 vertices, 2 triangles.
inline std::vector<float> quadAt(float z, float half = 1) {
    return {-half, -half, z, half, -half, z, half, half, z, -half, half, z};
}

}  // namespace gltest
