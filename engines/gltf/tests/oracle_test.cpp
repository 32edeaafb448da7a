// Debian's sample models read by this reader and by tinygltf: the same node tree, names,
// counts and accessor bytes; world matrices equal to products composed here with glm.
#include <gltf/gltf.h>
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "builder.h"

namespace {

// Loads sample models with both gltf::load and tinygltf and requires the same structure, names and
// accessor bytes from each. compareModel first asserts that the counts agree, since its loops
// index both sides together, then rebuilds parents and world matrices from the tinygltf nodes with
// glm and ends by handing over to compareAccessors. The last test leaves tinygltf out and compares
// the reader's results for the binary and embedded forms of one model. The models are read from
// this installed directory, so they must be present for the tests to pass.
const std::string kModels = "/usr/share/assimp/models/glTF2/";

// Reports success without decoding any pixels; the comparison uses only the number of images.
bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
    return true;
}

bool loadOracle(const std::vector<uint8_t>& bytes, tinygltf::Model& model) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(skipImage, nullptr);
    std::string err, warn;
    // The content picks the entry point, not the file extension, so callers pass bytes alone.
    if (gltf::isGlb(bytes.data(), bytes.size())) {
        return loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                           unsigned(bytes.size()), "");
    }
    return loader.LoadASCIIFromString(&model, &err, &warn,
                                      reinterpret_cast<const char*>(bytes.data()),
                                      unsigned(bytes.size()), "");
}

// tinygltf marks an absent reference with a negative index, the reader with kNone: -1 becomes
// kNone and 3 stays 3.
uint32_t index(int i) { return i < 0 ? gltf::kNone : uint32_t(i); }

// Gives a node's local matrix. A full matrix takes precedence; otherwise the parts are composed as
// translation * rotation * scale, so a vertex is scaled first and moved last, and an absent part
// counts as identity.
glm::mat4 oracleLocal(const tinygltf::Node& n) {
    if (n.matrix.size() == 16) {
        glm::dmat4 m;
        // Both glTF and glm store matrices by column, so the sixteen doubles copy straight over
        // without a transpose.
        memcpy(glm::value_ptr(m), n.matrix.data(), sizeof(double) * 16);
        return glm::mat4(m);
    }
    glm::mat4 m(1.0f);
    if (n.translation.size() == 3) {
        m = glm::translate(m, glm::vec3(n.translation[0], n.translation[1], n.translation[2]));
    }
    if (n.rotation.size() == 4) {
        // glTF writes a quaternion as x, y, z, w but this glm constructor takes w first: [0,0,0,1]
        // must become quat(1,0,0,0), the identity.
        m *= glm::mat4_cast(glm::quat(float(n.rotation[3]), float(n.rotation[0]),
                                      float(n.rotation[1]), float(n.rotation[2])));
    }
    // glm::scale multiplies on the right, so it has to come after translation and rotation.
    if (n.scale.size() == 3) m = glm::scale(m, glm::vec3(n.scale[0], n.scale[1], n.scale[2]));
    return m;
}

void compareAccessors(const gltf::Document& doc, const tinygltf::Model& model) {
    ASSERT_EQ(doc.accessors.size(), model.accessors.size());
    for (size_t i = 0; i < model.accessors.size(); ++i) {
        SCOPED_TRACE("accessor " + std::to_string(i));
        const tinygltf::Accessor& o = model.accessors[i];
        const gltf::Accessor& a = doc.accessors[i];
        EXPECT_EQ(a.count, o.count);
        EXPECT_EQ(int(a.componentType), o.componentType);
        EXPECT_EQ(gltf::componentCount(a.type), uint32_t(tinygltf::GetNumComponentsInType(o.type)));
        EXPECT_EQ(a.normalized, o.normalized);
        EXPECT_EQ(a.bufferView, index(o.bufferView));
        EXPECT_EQ(a.name, o.name);
        // These accessors have no single run of source bytes to compare with, so only their
        // metadata above is checked.
        if (o.sparse.isSparse || o.bufferView < 0) continue;
        const tinygltf::BufferView& view = model.bufferViews[o.bufferView];
        // The offsets of view and accessor add up: a view at 100 with an accessor at 12 starts at
        // byte 112 of the buffer.
        const unsigned char* base =
            model.buffers[view.buffer].data.data() + view.byteOffset + o.byteOffset;
        // ByteStride gives the packed element size when the view states no stride, for example 12
        // for a float VEC3.
        const size_t stride = size_t(o.ByteStride(view));
        ASSERT_EQ(a.stride, stride);
        const std::vector<float> floats = gltf::floats(a);
        const uint32_t n = gltf::componentCount(a.type);
        for (uint32_t k = 0; k < a.count; ++k) {
            // Compares elementSize bytes and not the whole stride, so interleaved neighbours and
            // gaps between elements play no part.
            ASSERT_EQ(0, memcmp(a.data + size_t(k) * a.stride, base + k * stride, a.elementSize))
                << "element " << k;
            if (a.componentType != gltf::ComponentType::Float) continue;
            // floats() packs its result without gaps, so element k begins at k * n. Comparing bits
            // keeps infinities exact and would let a NaN match itself, which == would not.
            ASSERT_EQ(0, memcmp(&floats[size_t(k) * n], base + k * stride, n * 4))
                << "element " << k;
        }
    }
}

void compareModel(const gltf::Document& doc, const tinygltf::Model& model) {
    ASSERT_EQ(doc.nodes.size(), model.nodes.size());
    ASSERT_EQ(doc.meshes.size(), model.meshes.size());
    ASSERT_EQ(doc.skins.size(), model.skins.size());
    ASSERT_EQ(doc.animations.size(), model.animations.size());
    ASSERT_EQ(doc.materials.size(), model.materials.size());
    ASSERT_EQ(doc.images.size(), model.images.size());
    ASSERT_EQ(doc.bufferViews.size(), model.bufferViews.size());
    EXPECT_EQ(doc.scene, index(model.defaultScene));
    // tinygltf nodes list only their children, so parents are derived here, with -1 for a root.
    // The array must be complete before the next loop walks it, as a parent may come later in the
    // node list than its child.
    std::vector<int> parent(model.nodes.size(), -1);
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        const tinygltf::Node& o = model.nodes[i];
        const gltf::Node& n = doc.nodes[i];
        EXPECT_EQ(n.name, o.name);
        EXPECT_EQ(n.mesh, index(o.mesh));
        EXPECT_EQ(n.skin, index(o.skin));
        EXPECT_EQ(n.camera, index(o.camera));
        ASSERT_EQ(n.children.size(), o.children.size());
        for (size_t c = 0; c < o.children.size(); ++c) {
            EXPECT_EQ(n.children[c], uint32_t(o.children[c]));
            parent[o.children[c]] = int(i);
        }
    }
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        SCOPED_TRACE("node " + std::to_string(i));
        EXPECT_EQ(doc.nodes[i].parent, index(parent[i]));
        glm::mat4 world = oracleLocal(model.nodes[i]);
        // Climbs to the root, putting each parent on the left: leaf L under P under R ends as R *
        // P * L. The walk ends only because a node tree has no cycles.
        for (int p = parent[i]; p >= 0; p = parent[p]) world = oracleLocal(model.nodes[p]) * world;
        const float* expected = glm::value_ptr(world);
        for (int k = 0; k < 16; ++k) {
            // The tolerance grows with the value but never falls to zero: 1e-4 for an expected 0,
            // about 0.01 for 100.
            EXPECT_NEAR(doc.worldMatrices[i][k], expected[k], 1e-4 * (1 + std::fabs(expected[k])))
                << "element " << k;
        }
    }
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        const tinygltf::Mesh& o = model.meshes[m];
        EXPECT_EQ(doc.meshes[m].name, o.name);
        ASSERT_EQ(doc.meshes[m].primitives.size(), o.primitives.size());
        for (size_t p = 0; p < o.primitives.size(); ++p) {
            const gltf::Primitive& prim = doc.meshes[m].primitives[p];
            EXPECT_EQ(int(prim.mode), o.primitives[p].mode);
            EXPECT_EQ(prim.indices, index(o.primitives[p].indices));
            EXPECT_EQ(prim.material, index(o.primitives[p].material));
            // Equal counts together with finding each name below rule out extra attributes, while
            // their order stays free.
            ASSERT_EQ(prim.attributes.size(), o.primitives[p].attributes.size());
            for (const auto& [name, accessor] : o.primitives[p].attributes) {
                EXPECT_EQ(gltf::findAttribute(prim, name), uint32_t(accessor)) << name;
            }
        }
    }
    for (size_t s = 0; s < model.skins.size(); ++s) {
        const tinygltf::Skin& o = model.skins[s];
        EXPECT_EQ(doc.skins[s].inverseBindMatrices, index(o.inverseBindMatrices));
        EXPECT_EQ(doc.skins[s].skeleton, index(o.skeleton));
        // Order matters here, because vertex joint numbers are positions in this list.
        EXPECT_EQ(doc.skins[s].joints, std::vector<uint32_t>(o.joints.begin(), o.joints.end()));
    }
    for (size_t a = 0; a < model.animations.size(); ++a) {
        const tinygltf::Animation& o = model.animations[a];
        const gltf::Animation& anim = doc.animations[a];
        ASSERT_EQ(anim.channels.size(), o.channels.size());
        ASSERT_EQ(anim.samplers.size(), o.samplers.size());
        for (size_t c = 0; c < o.channels.size(); ++c) {
            EXPECT_EQ(anim.channels[c].sampler, uint32_t(o.channels[c].sampler));
            // A channel may lack a target node, so this goes through index(); its sampler is
            // required and is cast directly.
            EXPECT_EQ(anim.channels[c].node, index(o.channels[c].target_node));
            EXPECT_EQ(anim.channels[c].pathName, o.channels[c].target_path);
        }
        for (size_t s = 0; s < o.samplers.size(); ++s) {
            EXPECT_EQ(anim.samplers[s].input, uint32_t(o.samplers[s].input));
            EXPECT_EQ(anim.samplers[s].output, uint32_t(o.samplers[s].output));
        }
    }
    compareAccessors(doc, model);
}

TEST(GltfOracle, SampleModelsMatchTinygltf) {
    for (const char* path : {"BoxTextured-glTF-Binary/BoxTextured.glb",
                             "BoxTextured-glTF-Embedded/BoxTextured.gltf",
                             "2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
                             "simple_skin/simple_skin.gltf",
                             "BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb"}) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = gltftest::readFile(kModels + path);
        ASSERT_FALSE(bytes.empty());
        tinygltf::Model model;
        ASSERT_TRUE(loadOracle(bytes, model));
        const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
        ASSERT_TRUE(r) << r.error;
        // An assertion that fails inside compareModel returns only from that function, so the
        // remaining models still run.
        compareModel(*r.document, model);
    }
}

TEST(GltfOracle, EmbeddedJsonReadsLikeItsGlb) {
    const std::vector<uint8_t> glb = gltftest::readFile(kModels + "BoxTextured-glTF-Binary/BoxTextured.glb");
    const std::vector<uint8_t> text =
        gltftest::readFile(kModels + "BoxTextured-glTF-Embedded/BoxTextured.gltf");
    const gltf::LoadResult a = gltf::load(glb.data(), glb.size());
    const gltf::LoadResult b = gltf::load(text.data(), text.size());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a.document->accessors.size(), b.document->accessors.size());
    for (size_t i = 0; i < a.document->accessors.size(); ++i) {
        // Exact equality is right here, as no arithmetic separates the two forms of the model.
        EXPECT_EQ(gltf::floats(a.document->accessors[i]), gltf::floats(b.document->accessors[i]));
    }
    EXPECT_EQ(a.document->worldMatrices, b.document->worldMatrices);
}

}  // namespace
