// Loaded models against tinygltf's reading of Debian's sample files: node entities and names,
// local transforms, primitive counts, and the positions, normals, uvs and indices each model
// primitive reads from its asset, with the renderable boxes those positions give.
#include <gl/cmodel.h>
#include <gl/cscene.h>

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "glb_fixture.h"

namespace {

// Feeds the same file bytes to tinygltf and to the engine's loader, then walks both results in
// step and expects them to agree. The accessor helpers work out tinygltf's side straight from its
// raw buffers, so the expected values never pass through the engine's own reader. Nodes and
// primitives are paired by index, which is why their counts are asserted before anything is looked
// up. A failed ASSERT ends the whole test, so the files after it in the list go unchecked.
class GlbOracle : public gltest::ModelTest {};

// Claims success without decoding, since a false return would make tinygltf fail the whole load
// and no pixels are compared here.
bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    return true;
}

/// Every element of a float accessor, as tinygltf holds its bytes.
std::vector<float> oracleFloats(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
    const unsigned char* base = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    // ByteStride gives the view's stride, or the packed element size when the view has none: a
    // packed float VEC3 has n = 3 and stride 12, an interleaved one a larger stride.
    const size_t n = size_t(tinygltf::GetNumComponentsInType(uint32_t(a.type))), stride = size_t(a.ByteStride(view));
    std::vector<float> out(a.count * n);
    // Copies n * 4 bytes per element, so the components must be 32-bit floats; interleaved bytes
    // between elements are dropped.
    for (size_t k = 0; k < a.count; ++k) memcpy(&out[k * n], base + k * stride, n * 4);
    return out;
}

// Widens indices of 8, 16 or 32 bits to 32, so they compare directly with the engine's; any other
// component type leaves zeros.
std::vector<uint32_t> oracleIndices(const tinygltf::Model& model, int index) {
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
    const unsigned char* base = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    const size_t stride = size_t(a.ByteStride(view));
    std::vector<uint32_t> out(a.count);
    for (size_t k = 0; k < a.count; ++k) {
        const unsigned char* p = base + k * stride;
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE) out[k] = p[0];
        // glTF stores the low byte first: bytes 0x34 0x12 give 0x1234.
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) out[k] = uint32_t(p[0] | p[1] << 8);
        if (a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) memcpy(&out[k], p, 4);
    }
    return out;
}

TEST_F(GlbOracle, ModelsReadWhatTinygltfReads) {
    for (const char* file : {"BoxTextured-glTF-Binary/BoxTextured.glb", "2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                             "BoxTextured-glTF-Embedded/BoxTextured.gltf"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = gltest::readBytes(std::string(ASSIMP_MODELS_DIR) + "/glTF2/" + file);
        tinygltf::Model model;
        tinygltf::TinyGLTF loader;
        loader.SetImageLoader(skipImage, nullptr);
        std::string err, warn;
        // A binary glTF starts with the four characters "glTF"; anything else is parsed as JSON
        // text.
        const bool binary = bytes.size() > 4 && memcmp(bytes.data(), "glTF", 4) == 0;
        ASSERT_TRUE(binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size()))
                           : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                                        unsigned(bytes.size()), ""))
            << err;
        const uint32_t root = loadGlb(bytes.data(), bytes.size());
        ASSERT_NE(root, 0u);
        const gfx::GlbInstance& inst = gl::module().glbInstances.at(root);
        const gltf::Document& doc = *inst.document;
        ASSERT_EQ(inst.nodeEntities.size(), model.nodes.size());
        size_t checkedPrimitives = 0;
        for (size_t n = 0; n < model.nodes.size(); ++n) {
            const tinygltf::Node& node = model.nodes[n];
            const uint32_t e = inst.nodeEntities[n];
            ASSERT_NE(e, 0u);
            EXPECT_EQ(std::string(getName(e) ? getName(e) : ""), node.name);
            const gltf::Mat4 local = gltf::localMatrix(doc.nodes[n]);
            const gltest::Mat got = gltest::local(e);
            for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(got[size_t(k)], local[size_t(k)]) << n;
            // tinygltf marks a node without a mesh by a negative index; such a node has no
            // primitives to compare.
            if (node.mesh < 0) continue;
            const tinygltf::Mesh& mesh = model.meshes[size_t(node.mesh)];
            const gfx::Renderable& r = gl::module().engine->renderables.at(e);
            ASSERT_EQ(r.primitives.size(), mesh.primitives.size());
            // Starts inverted so the first vertex sets both corners; the box then grows over all
            // primitives of the mesh.
            glm::vec3 lo(1e30f), hi(-1e30f);
            for (size_t p = 0; p < mesh.primitives.size(); ++p) {
                const tinygltf::Primitive& o = mesh.primitives[p];
                const gltf::Primitive& mine = doc.meshes[doc.nodes[n].mesh].primitives[p];
                for (const char* attribute : {"POSITION", "NORMAL", "TEXCOORD_0"}) {
                    auto it = o.attributes.find(attribute);
                    const uint32_t a = gltf::findAttribute(mine, attribute);
                    // Both readers must agree on whether the attribute exists, so past the next
                    // check the iterator is valid to dereference.
                    ASSERT_EQ(it == o.attributes.end(), a == gltf::kNone) << attribute;
                    if (a == gltf::kNone) continue;
                    EXPECT_EQ(gltf::floats(doc.accessors[a]), oracleFloats(model, it->second)) << attribute;
                }
                const std::vector<float> positions = oracleFloats(model, o.attributes.at("POSITION"));
                for (size_t v = 0; v + 2 < positions.size(); v += 3) {
                    lo = glm::min(lo, glm::vec3(positions[v], positions[v + 1], positions[v + 2]));
                    hi = glm::max(hi, glm::vec3(positions[v], positions[v + 1], positions[v + 2]));
                }
                // Unindexed primitives carry -1 here, which must not reach the accessor lookup.
                ASSERT_GE(o.indices, 0);
                const std::vector<uint32_t> want = oracleIndices(model, o.indices);
                std::vector<uint32_t> indices(doc.accessors[mine.indices].count);
                ASSERT_TRUE(gltf::unpackIndices(doc.accessors[mine.indices], indices));
                EXPECT_EQ(indices, want);
                EXPECT_EQ(r.primitives[p].assetIndexCount, want.size());
                ++checkedPrimitives;
            }
            // The box is kept as centre and half extent: equal up to that rounding.
            for (int k = 0; k < 3; ++k) {
                // The tolerance grows with the coordinates: bounds of -0.5 and 0.5 allow 2e-5.
                const float eps = 1e-5f * (1.0f + std::abs(lo[k]) + std::abs(hi[k]));
                EXPECT_NEAR(r.centre[k] - r.halfExtent[k], lo[k], eps) << n;
                EXPECT_NEAR(r.centre[k] + r.halfExtent[k], hi[k], eps) << n;
            }
        }
        // Keeps a file without any mesh primitives from passing with nothing compared.
        EXPECT_GT(checkedPrimitives, 0u);
    }
}

}  // namespace
