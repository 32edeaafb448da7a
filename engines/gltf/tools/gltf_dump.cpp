// gltf-dump FILE: what the reader sees in a glTF or GLB file, one fact per line.
//
//   counts nodes N meshes N primitives N accessors N skins N animations N
//   accessor I count N sum S        (every component as read, summed)
//   triangles N                     (mode-4 primitives of every node with a mesh)
//   bounds x0 y0 z0 x1 y1 z1        (their positions through the node's world matrix, leaving out
//                                    points with an infinite or NaN coordinate; "none")
//
// A refused file prints "gltf-dump: FILE: reason" on standard error and exits with status 1.
#include <gltf/gltf.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

int refuse(const char* path, const std::string& reason) {
    fprintf(stderr, "gltf-dump: %s: %s\n", path, reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gltf-dump FILE\n");
        return 2;
    }
    const char* path = argv[1];
    std::ifstream file(path, std::ios::binary);
    if (!file) return refuse(path, "cannot open");
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    const gltf::LoadResult result = gltf::load(bytes.data(), bytes.size());
    if (!result) return refuse(path, result.error);
    const gltf::Document& doc = *result.document;

    size_t primitives = 0;
    for (const gltf::Mesh& m : doc.meshes) primitives += m.primitives.size();
    printf("counts nodes %zu meshes %zu primitives %zu accessors %zu skins %zu animations %zu\n",
           doc.nodes.size(), doc.meshes.size(), primitives, doc.accessors.size(), doc.skins.size(),
           doc.animations.size());

    std::vector<float> values;
    for (size_t i = 0; i < doc.accessors.size(); ++i) {
        const gltf::Accessor& a = doc.accessors[i];
        values = gltf::floats(a);
        double sum = 0;
        for (float v : values) sum += v;
        printf("accessor %zu count %u sum %.9g\n", i, a.count, sum);
    }

    uint64_t triangles = 0;
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (size_t n = 0; n < doc.nodes.size(); ++n) {
        const gltf::Node& node = doc.nodes[n];
        if (node.mesh == gltf::kNone) continue;
        const gltf::Mat4& w = doc.worldMatrices[n];
        for (const gltf::Primitive& p : doc.meshes[node.mesh].primitives) {
            if (p.mode != 4) continue;
            const uint32_t position = gltf::findAttribute(p, "POSITION");
            if (p.indices != gltf::kNone) triangles += doc.accessors[p.indices].count / 3;
            else if (position != gltf::kNone) triangles += doc.accessors[position].count / 3;
            if (position == gltf::kNone) continue;
            const gltf::Accessor& a = doc.accessors[position];
            float v[16];
            for (uint32_t k = 0; k < a.count; ++k) {
                if (!gltf::readFloats(a, k, v)) break;
                float x[3];
                for (int r = 0; r < 3; ++r) x[r] = w[r] * v[0] + w[4 + r] * v[1] + w[8 + r] * v[2] + w[12 + r];
                if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) continue;
                for (int r = 0; r < 3; ++r) {
                    lo[r] = std::fmin(lo[r], x[r]);
                    hi[r] = std::fmax(hi[r], x[r]);
                }
                any = true;
            }
        }
    }
    printf("triangles %llu\n", static_cast<unsigned long long>(triangles));
    if (any) {
        printf("bounds %.9g %.9g %.9g %.9g %.9g %.9g\n", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    } else {
        printf("bounds none\n");
    }
    return 0;
}
