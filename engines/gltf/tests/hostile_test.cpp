// Malformed assets: each is refused with a message naming what is wrong, before any read or
// decode (run under scripts/sanitize to see that nothing is read out of bounds).
#include <gltf/gltf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "builder.h"

namespace {

// Sample models that must be installed on the machine. readFile returns no bytes when one is
// absent, so the cases using them then load an empty buffer and do not exercise their intended
// check.
const std::string kModels = "/usr/share/assimp/models/glTF2/";

// A valid asset: a triangle with positions, indices and a node.
gltftest::Builder triangle(const std::string& accessorExtra = "") {
    // The cases below depend on this layout: view 0 holds 36 bytes of positions at offset 0, view
    // 1 holds 8 bytes of indices at 36, and the blob ends at 44. Accessors 0 and 1 cover them, so
    // the next view or accessor added gets index 2, and the next mesh or node index 1.
    // accessorExtra goes into the positions accessor.
    gltftest::Builder b;
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The fourth value only fills the view to 8 bytes; the accessor counts 3.
    const uint16_t indices[] = {0, 1, 2, 0};
    b.addAccessor(b.addView(positions, sizeof positions), 5126, 3, "VEC3", false, 0,
                  accessorExtra);
    b.addAccessor(b.addView(indices, sizeof indices), 5123, 3, "SCALAR");
    b.add("meshes", "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":1}]}");
    b.add("nodes", "{\"mesh\":0}");
    return b;
}

// Works on a copy, so the good asset can be reused for each case. There must be at least 4 bytes
// from at onwards; the value is written in host byte order.
std::vector<uint8_t> patched(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
    memcpy(bytes.data() + at, &value, 4);
    return bytes;
}

std::vector<uint8_t> textOf(const std::string& s) { return {s.begin(), s.end()}; }

// Fills exactly count * stride bytes, 128 by default, with a repeating pattern that the encoder
// can read in full.
gltftest::MeshoptView vertexStream(uint32_t stride = 8, uint32_t count = 16) {
    gltftest::MeshoptView m;
    m.stride = stride;
    m.count = count;
    for (uint32_t i = 0; i < count * stride; ++i) m.data.push_back(char(i * 7));
    return m;
}

std::vector<uint8_t> meshoptAsset(const gltftest::MeshoptView& m) {
    gltftest::Builder b;
    gltftest::addMeshoptView(b, m);
    return b.glb();
}

// The edit runs after the data is made. Overriding the json or view fields changes only the
// written JSON, but a different real stride needs fresh data, which is why the stride 12 cases
// assign a new vertexStream.
std::vector<uint8_t> withStream(std::function<void(gltftest::MeshoptView&)> edit) {
    gltftest::MeshoptView m = vertexStream();
    edit(m);
    return meshoptAsset(m);
}

// One asset to load, with its trace label.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;  // a part of the error text
};

TEST(GltfHostile, RefusedWithAMessage) {
    const std::vector<uint8_t> good = triangle().glb();
    // Shorter than the 12-byte GLB header.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 10);
    // Drops the last 8 bytes of the binary chunk. The table also patches the file length at offset
    // 8, so that the chunk's own length is what fails.
    std::vector<uint8_t> cutBin(good.begin(), good.end() - 8);
    uint32_t jsonLength;
    memcpy(&jsonLength, good.data() + 12, 4);
    // The file header takes 12 bytes and the JSON chunk header 8, so the binary chunk's length
    // field follows the JSON text at 20 + jsonLength.
    const size_t binHeader = 20 + jsonLength;

    // Two replacement VEC3 values need 24 bytes but view 1 has 8. The two 16-bit indices fit and
    // are 0 and 1, so only the values are at fault.
    gltftest::Builder sparsePastView = triangle(
        ",\"sparse\":{\"count\":2,\"indices\":{\"bufferView\":1,\"componentType\":5123},"
        "\"values\":{\"bufferView\":1}}");
    gltftest::Builder sparseIndexPastCount = triangle(
        ",\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":2,\"componentType\":5123,"
        "\"byteOffset\":0},\"values\":{\"bufferView\":0}}");
    // Bytes 14 and 15 are the upper half of the float 1.0 stored at offset 12. Read as a 16-bit
    // index they give 0x3F80, or 16256, far past the accessor's 3 elements.
    sparseIndexPastCount.add("bufferViews", "{\"buffer\":0,\"byteLength\":2,\"byteOffset\":14}");

    gltftest::Builder countPastView = triangle();
    // Four VEC3 floats need 48 bytes, and view 0 has 36.
    countPastView.addAccessor(0, 5126, 4, "VEC3");
    gltftest::Builder viewPastBuffer = triangle();
    // 40 + 9 = 49 runs past the 44-byte blob.
    viewPastBuffer.add("bufferViews", "{\"buffer\":0,\"byteOffset\":40,\"byteLength\":9}");
    gltftest::Builder badReference = triangle();
    badReference.add("meshes", "{\"primitives\":[{\"attributes\":{\"NORMAL\":9}}]}");
    gltftest::Builder ownChild = triangle();
    // The new node has index 1, so it lists itself.
    ownChild.add("nodes", "{\"children\":[1]}");
    gltftest::Builder twoParents = triangle();
    // The two added nodes, 1 and 2, both claim node 0.
    twoParents.add("nodes", "{\"children\":[0]}");
    twoParents.add("nodes", "{\"children\":[0]}");
    gltftest::Builder shortAttribute = triangle();
    // Two normals against three positions; the accessor itself fits its view, so the mismatch
    // appears only when the primitive is checked.
    shortAttribute.addAccessor(0, 5126, 2, "VEC3");
    shortAttribute.add("meshes",
                       "{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":2}}]}");
    gltftest::Builder oddStride = triangle();
    oddStride.add("bufferViews", "{\"buffer\":0,\"byteLength\":8,\"byteStride\":6}");
    gltftest::Builder floatIndices = triangle();
    floatIndices.add("meshes", "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":0}]}");

    std::string badBase64 = triangle().json(true);
    // 7 is the length of "base64,", so this replaces the first digit of the payload with a
    // character outside the alphabet.
    badBase64[badBase64.find("base64,") + 7] = '*';

    gltftest::MeshoptView triangles;
    triangles.mode = "TRIANGLES";
    triangles.stride = 2;
    triangles.count = 36;
    for (uint16_t i = 0; i < 36; ++i) {
        // Twelve triangles that repeat vertices 0 to 11, a well-formed stream for the index cases.
        const uint16_t v = uint16_t(i % 12);
        triangles.data.append(reinterpret_cast<const char*>(&v), 2);
    }
    gltftest::MeshoptView triangles35 = triangles;
    triangles35.jsonCount = 35;
    // 35 * 2 = 70 keeps the view length consistent with the false count, so the multiple of 3 rule
    // is what fails.
    triangles35.viewLength = 70;

    // Where one false value would trip an earlier check, a second is set to match: stride 6 goes
    // with 16 * 6 = 96 bytes. The overflow case multiplies 2^31 + 1 by 2^31, which does not fit in
    // 32 bits. The fallback case claims 2^28 elements of 8 bytes, 2 GiB, against a declared buffer
    // of 1 GiB.
    const std::vector<Case> cases = {
        {"empty", {}, "no bytes"},
        {"truncated file", truncated, "truncated header"},
        {"header length past the end", patched(good, 8, uint32_t(good.size() + 4)),
         "header length"},
        {"JSON chunk length past the end", patched(good, 12, uint32_t(good.size())),
         "JSON chunk length"},
        {"binary chunk length past the end", patched(good, binHeader, 4096), "chunk length"},
        {"binary chunk cut short",
         patched(cutBin, 8, uint32_t(cutBin.size())), "past the end"},
        {"not JSON", textOf("{\"asset\":{\"version\":\"2.0\"},"), "JSON"},
        {"glTF 1", textOf("{\"asset\":{\"version\":\"1.0\"}}"), "asset.version"},
        {"Draco required",
         textOf("{\"asset\":{\"version\":\"2.0\"},"
                "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"]}"),
         "KHR_draco_mesh_compression is not supported"},
        {"unknown extension required",
         textOf("{\"asset\":{\"version\":\"2.0\"},\"extensionsUsed\":[\"KHR_texture_transform\","
                "\"EXT_mesh_gpu_instancing\"],\"extensionsRequired\":[\"KHR_texture_transform\","
                "\"EXT_mesh_gpu_instancing\"]}"),
         "EXT_mesh_gpu_instancing is not supported"},
        {"count past its view", countPastView.glb(), "accessors[2].count"},
        {"view past its buffer", viewPastBuffer.glb(), "bufferViews[2]"},
        {"offset past its view", [] {
             gltftest::Builder b = triangle();
             // With a count of 0 no element would be read, yet offset 12 is past the 8-byte view
             // and must still be refused.
             b.addAccessor(1, 5123, 0, "SCALAR", false, 12);
             return b.glb();
         }(), "accessors[2].byteOffset"},
        {"bad reference", badReference.glb(), "meshes[1].primitives[0].attributes.NORMAL"},
        {"RecursiveNodes.gltf", gltftest::readFile(kModels + "RecursiveNodes/RecursiveNodes.gltf"),
         "cycle"},
        {"a node its own child", ownChild.glb(), "its own child"},
        {"a node with two parents", twoParents.glb(), "a child of both"},
        {"sparse values past their view", sparsePastView.glb(), "sparse.values"},
        {"sparse index past the count", sparseIndexPastCount.glb(), "sparse.indices"},
        {"short attribute", shortAttribute.glb(), "fewer than the 3 positions"},
        {"view stride not a multiple of 4", oddStride.glb(), "byteStride"},
        {"float indices", floatIndices.glb(), "not an unsigned integer scalar"},
        {"bad base64", textOf(badBase64), "bad base64"},
        {"external buffer", gltftest::readFile(kModels + "BoxTextured-glTF/BoxTextured.gltf"),
         "external file"},
        {"meshopt stride 6", withStream([](auto& m) { m.jsonStride = 6, m.viewLength = 96; }),
         "byteStride: 6"},
        {"meshopt count × stride overflow",
         withStream([](auto& m) { m.jsonCount = 0x80000001, m.jsonStride = 0x80000000; }),
         "count"},
        {"meshopt stride not the view's", withStream([](auto& m) { m.viewStride = 4; }),
         "not the view's stride 4"},
        {"meshopt count × stride not the view length",
         withStream([](auto& m) { m.viewLength = 100; }), "not the view length"},
        {"meshopt offset past the buffer", withStream([](auto& m) { m.jsonOffset = 1 << 20; }),
         "byteOffset"},
        {"meshopt view past its fallback buffer",
         withStream([](auto& m) { m.jsonCount = 1 << 28, m.viewLength = int64_t(8) << 28; }),
         "past the end of buffers[1]"},
        {"meshopt decoded total past the limit", [] {
             gltftest::Builder b;
             gltftest::MeshoptView m = vertexStream();
             // 96 Mi elements of 8 bytes make 768 MiB, which fits the 1 GiB fallback buffer. Each
             // view passes that bound by itself, and only the sum of the two, 1536 MiB, exceeds
             // the limit.
             m.jsonCount = 96 << 20;
             m.viewLength = int64_t(768) << 20;
             gltftest::addMeshoptView(b, m);
             gltftest::addMeshoptView(b, m);
             return b.glb();
         }(), "decoded views exceed"},
        {"35 triangle indices", meshoptAsset(triangles35), "multiple of 3"},
        {"quaternion filter on stride 12",
         withStream([](auto& m) { m = vertexStream(12); m.filter = "QUATERNION"; }), "filter"},
        {"octahedral filter on stride 12",
         withStream([](auto& m) { m = vertexStream(12); m.filter = "OCTAHEDRAL"; }), "filter"},
        {"filter on indices",
         [&] { auto t = triangles; t.filter = "EXPONENTIAL"; return meshoptAsset(t); }(),
         "only attributes"},
        {"unknown mode", withStream([](auto& m) { m.mode = "STRIPS"; }), "unknown mode"},
        {"unknown filter", withStream([](auto& m) { m.filter = "WAVELET"; }), "unknown filter"},
        {"truncated stream", withStream([](auto& m) { m.truncate = 9; }), "does not decode"},
        {"truncated index stream", [&] { auto t = triangles; t.truncate = 5; return meshoptAsset(t); }(),
         "does not decode"},
    };
    for (const Case& c : cases) {
        // Names the case in any failure, since all of them share the same expectations.
        SCOPED_TRACE(c.what);
        const gltf::LoadResult r = gltf::load(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(r.document);
        // Matching part of the message shows that the intended check refused the asset, not some
        // other one.
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
    // The unmodified triangle must load; otherwise the cases built on it could be refused for a
    // fault in the base asset.
    const gltf::LoadResult ok = gltf::load(good.data(), good.size());
    EXPECT_TRUE(ok) << ok.error;
}

// Every prefix of a valid GLB and of its JSON twin is refused or read without a fault.
TEST(GltfHostile, EveryTruncationIsSafe) {
    const gltftest::Builder b = triangle();
    for (const std::vector<uint8_t>& whole : {b.glb(), b.text()}) {
        // Starts with no bytes at all and stops one byte short of the whole asset.
        for (size_t n = 0; n < whole.size(); ++n) {
            // Each prefix gets its own allocation, so under a sanitizer a read past its end is
            // caught instead of landing in the rest of the asset.
            const std::vector<uint8_t> part(whole.begin(), whole.begin() + n);
            const gltf::LoadResult r = gltf::load(part.data(), part.size());
            // Either outcome is accepted, but a refusal must carry a message.
            EXPECT_TRUE(r || !r.error.empty());
        }
    }
}

}  // namespace
