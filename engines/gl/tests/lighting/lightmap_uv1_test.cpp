// The lightmap-uv1 file: refusals before anything is stored, packed and split units, and mesh ids
// equal to those an independent script computes for Debian's glTF sample models.
#include <gl/cbaked.h>
#include <gl/cmodel.h>

#include <gltf/gltf.h>

#include <glm/gtc/quaternion.hpp>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "baked.h"
#include "glb_fixture.h"
#include "glb_loads.h"
#include "log_capture.h"

namespace {

// Builds lightmap-uv1 files byte by byte and checks how they are parsed, refused, looked up and
// applied to models. Units are stored globally and found by a mesh id computed from a primitive's
// data, and each load replaces what the previous one stored. Looking up a unit works on a model
// that was loaded earlier, but replacing a model's geometry needs the file in place before the
// model loads and the load polled afterwards. The ids themselves are compared with a list made by
// a separate script.
struct File {
    std::vector<uint8_t> b;
    // Appends the raw bytes of v in host order, so the argument's type sets the field width: 2u
    // and 0.5f take 4 bytes, uint64_t{42} takes 8. A literal of another type would shift the
    // fields after it.
    template <typename T>
    File& put(T v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof v);
        return *this;
    }
    // Writes 12 bytes: the file mark, the version and the unit count. The count is not checked
    // against the units that follow, which lets the tests write files that do not add up.
    File& head(uint32_t version, uint32_t units) { return put(0x56554243u).put(version).put(units); }
    bool load() const { return lightmapUv1Load(b.data(), b.size()); }
};

class Uv1File : public gltest::ModelTest {
protected:
    // The stored units outlive a model, so they are dropped here; otherwise a later test loading
    // the same box would find them by id.
    void TearDown() override {
        lightmapUv1Clear();
        ModelTest::TearDown();
    }
};

TEST_F(Uv1File, UnitsAreReadOrTheFileIsRefusedWhole) {
    File packed;  // version 2: one packed unit of two vertices
    // A version 2 unit is an id, a vertex count and two floats per vertex, with no kind field.
    packed.head(2, 1).put(uint64_t{42}).put(2u).put(0.25f).put(0.5f).put(0.75f).put(1.0f);
    File split;  // version 3: a packed unit, a split unit and a cached unwrap
    // Version 3 puts a kind after the id: 0 packed, 1 split, 2 cached unwrap.
    split.head(3, 3).put(uint64_t{7}).put(0u).put(1u).put(0.5f).put(0.5f);
    // After the uv pairs, a split unit holds the vertex count of the source mesh, one source
    // vertex per split vertex, and then, on the next line, the index count and the indices.
    split.put(uint64_t{8}).put(1u).put(3u).put(0.f).put(0.f).put(1.f).put(0.f).put(0.f).put(1.f).put(3u).put(0u).put(1u).put(2u);
    split.put(3u).put(0u).put(1u).put(2u);
    split.put(uint64_t{9}).put(2u).put(1u).put(0.f).put(0.f).put(1u).put(0u).put(0u);
    File cached;
    cached.head(3, 1).put(uint64_t{9}).put(2u).put(1u).put(0.f).put(0.f).put(1u).put(0u).put(0u);
    File huge;  // a vertex count the bytes cannot hold: refused before anything is allocated
    // At 8 bytes per vertex the count asks for about 32 GiB, while only 4 bytes follow it.
    huge.head(3, 1).put(uint64_t{1}).put(1u).put(0xFFFFFFFFu).put(0.f);
    File shortIndices = split;
    // The head takes 12 bytes and the packed unit 24, so the split unit starts at 36 and its
    // indices at 96. Cutting at 100 leaves one index of three. The packed unit before it is
    // complete, yet it must not be kept either.
    shortIndices.b.resize(100);  // ends inside the split unit's index list (bytes 96..107)
    File foreign;
    foreign.put(0x46546C67u).put(3u).put(0u);
    File v4;
    v4.head(4, 0);
    File none;
    none.head(3, 0);
    File empty;  // a split unit of 0 vertices and 0 indices: nothing to copy
    empty.head(3, 1).put(uint64_t{5}).put(1u).put(0u).put(0u).put(0u);
    struct Case {
        const char* name;
        const File& file;
        bool ok;
        const char* line;
        size_t units;
    } cases[] = {
        {"packed", packed, true, "[lightmap] packed uv1: 1 mesh(es), 2 vertices\n", 1},
        {"split", split, true,
         "[lightmap] packed uv1: 2 mesh(es), 4 vertices, 1 unwrapped by the bake (split geometry), 1 unpacked unwrap(s) "
         "skipped (the bake's cache)\n",
         2},
        {"cached only", cached, true, "[lightmap] packed uv1: 0 mesh(es), 0 vertices, 1 unpacked unwrap(s) skipped (the bake's cache)\n", 0},
        {"no units", none, true, "[lightmap] packed uv1: 0 mesh(es), 0 vertices\n", 0},
        {"empty split unit", empty, true, "[lightmap] packed uv1: 1 mesh(es), 0 vertices\n", 1},
        {"huge", huge, false, "[lightmap] warning: not a lightmap-uv1 file of this version (32 bytes, version 3)", 0},
        {"short", shortIndices, false, "version 3) - rebake; the models keep their own uv1\n", 0},
        {"foreign", foreign, false, "[lightmap] warning: not a lightmap-uv1 file of this version (12 bytes, version 0)", 0},
        {"version 4", v4, false, "(12 bytes, version 4)", 0},
    };
    for (const Case& c : cases) {
        // Starts every case with one stored unit, so a count of 0 after a refusal proves that the
        // old contents were dropped too. The log capture opens after this load and sees only the
        // line of the case itself.
        ASSERT_TRUE(packed.load());
        gltest::LogCapture log;
        EXPECT_EQ(c.file.load(), c.ok) << c.name;
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_NE(log.lines[0].find(c.line), std::string::npos) << c.name << ": " << log.lines[0];
        EXPECT_EQ(gl::lightmapUv1Units(), c.units) << c.name;
    }
    EXPECT_FALSE(lightmapUv1Load(nullptr, 0));
    // Seven bytes are fewer than the 12 of the head.
    EXPECT_FALSE(lightmapUv1Load(packed.b.data(), 7));
}

/// "<file> <mesh> <primitive> <id>" lines of the script run at build time.
std::vector<std::string> scriptIds() {
    // A file that cannot be opened yields an empty list, which the size check in the test below
    // turns into a clear failure.
    std::ifstream f(GL_MESH_IDS);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
}

TEST_F(Uv1File, MeshIdsMatchAnIndependentScriptOnRealModels) {
    const std::vector<std::string> expected = scriptIds();
    ASSERT_GT(expected.size(), 30u);
    std::vector<std::string> got;
    // The lists are compared element by element, so these names, and the mesh and primitive loops,
    // have to run in the order of the script's lines.
    for (const char* name : {"BoxBadNormals-glTF-Binary/BoxBadNormals.glb", "BoxTextured-glTF-Binary/BoxTextured.glb",
                             "BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb",
                             "2CylinderEngine-glTF-Binary/2CylinderEngine.glb"}) {
        std::vector<uint8_t> bytes = gltest::readBytes(std::string(ASSIMP_MODELS_DIR) + "/glTF2/" + name);
        gltf::LoadResult r = gltf::load(std::move(bytes));
        ASSERT_TRUE(r) << name;
        const std::string file = std::string(name).substr(std::string(name).rfind('/') + 1);
        for (size_t m = 0; m < r.document->meshes.size(); ++m) {
            for (size_t p = 0; p < r.document->meshes[m].primitives.size(); ++p) {
                char line[160];
                // The id is padded to 16 hex digits to match the script's text. The cast is needed
                // because uint64_t is unsigned long on some platforms, which does not match %llx.
                snprintf(line, sizeof line, "%s %zu %zu %016llx", file.c_str(), m, p,
                         static_cast<unsigned long long>(gl::lightmapMeshId(*r.document, r.document->meshes[m].primitives[p])));
                got.push_back(line);
            }
        }
    }
    EXPECT_EQ(got, expected);
}

TEST_F(Uv1File, PickingReadsTheUnitOfALoadedModel) {
    const std::vector<uint8_t> box = gltest::readBytes(std::string(ASSIMP_MODELS_DIR) + "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    const uint32_t root = loadGlb(box.data(), box.size());
    ASSERT_NE(root, 0u);
    const auto& inst = gl::module().glbInstances.at(root);
    // Looks for the first node that draws a mesh, since a glTF node may be a bare transform.
    uint32_t node = 0;
    while (node < inst.document->nodes.size() && inst.document->nodes[node].mesh == gltf::kNone) ++node;
    ASSERT_LT(node, inst.document->nodes.size());
    const gltf::Primitive& prim = inst.document->meshes[inst.document->nodes[node].mesh].primitives[0];
    // Taking the id from the loaded document lets the files written below match this model.
    const uint64_t id = gl::lightmapMeshId(*inst.document, prim);
    const uint32_t vertices = inst.document->accessors[gltf::findAttribute(prim, "POSITION")].count;
    // The odd start value shows that the call writes 0 to count even when it finds nothing.
    size_t count = 99;
    EXPECT_EQ(gl::lightmapUv1Packed(root, node, 0, &count), nullptr);  // no file yet
    EXPECT_EQ(count, 0u);

    File f;
    f.head(3, 1).put(id).put(0u).put(vertices);
    // Each u is the vertex's own number, so the last pair shows that the whole array came through
    // in order.
    for (uint32_t v = 0; v < vertices; ++v) f.put(float(v)).put(0.5f);
    ASSERT_TRUE(f.load());
    const float* uv = gl::lightmapUv1Packed(root, node, 0, &count);
    ASSERT_NE(uv, nullptr);
    // The count is in floats, two per vertex.
    EXPECT_EQ(count, 2u * vertices);
    EXPECT_EQ(uv[2 * (vertices - 1)], float(vertices - 1));
    gl::LightmapSplit split;
    EXPECT_FALSE(gl::lightmapUv1Split(root, node, 0, &split));  // packed, not split

    File s;  // the same id as a split unit: one triangle over three split vertices
    s.head(3, 1).put(id).put(1u).put(3u).put(0.f).put(0.f).put(1.f).put(0.f).put(0.f).put(1.f).put(vertices).put(0u).put(1u).put(2u);
    // The indices run backwards, so a first index of 2 proves they were read from the file and not
    // numbered afresh.
    s.put(3u).put(2u).put(1u).put(0u);
    ASSERT_TRUE(s.load());
    // The second file replaced the first one, so the same id no longer answers as packed.
    EXPECT_EQ(gl::lightmapUv1Packed(root, node, 0, &count), nullptr);
    ASSERT_TRUE(gl::lightmapUv1Split(root, node, 0, &split));
    EXPECT_EQ(split.vertexCount, 3u);
    EXPECT_EQ(split.indexCount, 3u);
    EXPECT_EQ(split.indices[0], 2u);
    // The uv pairs are (0,0), (1,0), (0,1), which makes float 2 the u of the second vertex.
    EXPECT_EQ(split.uv1[2], 1.0f);
    lightmapUv1Clear();
    EXPECT_FALSE(gl::lightmapUv1Split(root, node, 0, &split));
}

}  // namespace

namespace {

/// BoxTextured's bytes, the document and its first mesh primitive.
struct Box {
    std::vector<uint8_t> bytes = gltest::readBytes(std::string(ASSIMP_MODELS_DIR) + "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
    // Parses a copy, because the tests still need the original bytes to load the model. Members
    // are initialised in declaration order, so bytes has to stay above doc.
    gltf::LoadResult doc = gltf::load(std::vector<uint8_t>(bytes));
    const gltf::Primitive& prim() const { return doc.document->meshes[0].primitives[0]; }
    uint32_t vertices() const { return doc.document->accessors[gltf::findAttribute(prim(), "POSITION")].count; }
    /// A split unit of one unit vertex per primitive vertex over the first `indexCount` indices.
    File split(uint32_t indexCount, uint32_t sourceCount) const {
        const gltf::Accessor& idx = doc.document->accessors[prim().indices];
        File f;
        const uint32_t n = vertices();
        f.head(3, 1).put(gl::lightmapMeshId(*doc.document, prim())).put(1u).put(n);
        for (uint32_t k = 0; k < n; ++k) f.put(float(k) / float(n)).put(0.5f);
        // Kept apart from the real vertex count so that a test can claim a different source mesh.
        f.put(sourceCount);
        // Split vertex k comes from source vertex k, so normals can later be compared by the same
        // index.
        for (uint32_t k = 0; k < n; ++k) f.put(k);
        f.put(indexCount);
        for (uint32_t i = 0; i < indexCount; ++i) {
            uint32_t v = 0;
            // The model's indices may be stored narrower; they are widened here because the file
            // holds 32-bit ones.
            gltf::readIndex(idx, i, v);
            f.put(v);
        }
        return f;
    }
};

TEST_F(Uv1File, SplitUnitsRebuildTheModelsThatLoadAfterThem) {
    const Box box;
    ASSERT_TRUE(box.doc);
    // Only 30 of the box's 36 indices go in, so an index count of 30 on the renderable can only
    // come from the unit and not from the model.
    ASSERT_TRUE(box.split(30, box.vertices()).load());
    const uint32_t root = loadGlb(box.bytes.data(), box.bytes.size());
    ASSERT_NE(root, 0u);
    uint32_t done[4];
    glbPollLoads(done, 4);  // admission: the asset's resources are in
    EXPECT_EQ(gl::lightmapUv1RebuiltCount(), 1u);
    const auto& inst = gl::module().glbInstances.at(root);
    uint32_t renderables = 0;
    for (uint32_t e : inst.nodeEntities) {
        const auto it = gl::module().engine->renderables.find(e);
        // Nodes without a mesh have an entity but no renderable, so they are skipped.
        if (it == gl::module().engine->renderables.end()) continue;
        EXPECT_EQ(it->second.primitives.at(0).assetIndexCount, 30u);  // the unit's triangles
        ++renderables;
    }
    EXPECT_EQ(renderables, 1u);

    // Each tangent frame turns +Z onto the vertex normal.
    size_t count = 0;
    const int16_t* frames = gl::lightmapUv1Frames(inst.document.get(), 0, 0, &count);
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(count, box.vertices());
    // The attribute index comes from the box's own parse and is used in the loaded document; both
    // were parsed from the same bytes, so the accessor numbers agree.
    const gltf::Accessor& normals = inst.document->accessors[gltf::findAttribute(box.prim(), "NORMAL")];
    for (uint32_t k = 0; k < count; ++k) {
        // A frame is four 16-bit integers in x, y, z, w order, while the glm constructor takes w
        // first. Normalising removes the integer scale, so no division by 32767 is needed.
        const glm::quat q = glm::normalize(glm::quat(frames[4 * k + 3], frames[4 * k], frames[4 * k + 1], frames[4 * k + 2]));
        float n[3];
        ASSERT_TRUE(gltf::readFloats(normals, k, n));
        const glm::vec3 z = q * glm::vec3(0, 0, 1);
        // For unit vectors a dot product of 1 means the same direction; the tolerance absorbs the
        // rounding to 16 bits.
        EXPECT_NEAR(glm::dot(z, glm::vec3(n[0], n[1], n[2])), 1.0f, 1e-3f) << k;
    }
}

TEST_F(Uv1File, AUnitThatDoesNotFitIsAMisfit) {
    const Box box;
    // The id still matches and the indices are valid, so the source vertex count, one too high, is
    // the only thing wrong with the unit.
    ASSERT_TRUE(box.split(36, box.vertices() + 1).load());  // baked from another vertex count
    gltest::LogCapture log;
    const uint32_t root = loadGlb(box.bytes.data(), box.bytes.size());
    ASSERT_NE(root, 0u);
    uint32_t done[4];
    glbPollLoads(done, 4);
    // The model still loads, and the misfit is reported once, when the load is polled.
    EXPECT_EQ(log.count("[lightmap] warning: the lightmap uv1 of 1 primitive(s) of an asset does not fit the model (another "
                        "vertex count) - rebake (they keep their own geometry)\n"),
              1u);
    EXPECT_EQ(gl::lightmapUv1RebuiltCount(), 0u);
}

}  // namespace
