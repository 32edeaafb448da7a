// Collision triangles of glTF models: node selection, world transforms, real models, refusals.
#include <tiny_gltf.h>

#include <builder.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "physics_fixture.h"

using namespace phys_test;

namespace {

// The two literals join at compile time, so ASSIMP_MODELS must be defined as a string literal, and
// names appended later need no leading slash.
const std::string kModels = ASSIMP_MODELS "/glTF2/";

// Copies the C array into a vector and frees it, nine floats per triangle. A refusal and a model
// without triangles both read as an empty vector. The count starts at 7, which is no multiple of
// 9, so data returned without a written count would fail the size checks.
std::vector<float> glbTriangles(const std::vector<uint8_t>& bytes) {
    uint32_t count = 7;
    float* data = cphysGlbTriangles(bytes.data(), bytes.size(), &count);
    std::vector<float> out;
    if (data) out.assign(data, data + count);
    // The array is released with free, not delete; a null pointer from a refused model is fine
    // here too.
    std::free(data);
    return out;
}

// One unit triangle per mesh node, each node translated along X by its index.
std::vector<uint8_t> nodesNamed(const std::vector<std::string>& names, const std::string& extra = "") {
    gltftest::Builder b;
    // Vertex 1 lies at x = 1 and vertex 0 at x = 0, so a node moved by 2 must give first floats of
    // 2 and 3 for those two corners.
    const float p[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t view = b.addView(p, sizeof p);
    // glTF requires min and max on a POSITION accessor, so they are written out by hand and must
    // change together with the triangle above.
    const uint32_t acc = b.addAccessor(view, 5126, 3, "VEC3", false, 0,
                                       ",\"min\":[0,0,0],\"max\":[1,0,1]");
    b.add("meshes", "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(acc) + "}}]}");
    // Mesh 1 is made of lines and no node below refers to it, so every triangle read back must
    // come from mesh 0.
    b.add("meshes", "{\"primitives\":[{\"mode\":1,\"attributes\":{\"POSITION\":" + std::to_string(acc) + "}}]}");
    for (size_t i = 0; i < names.size(); ++i) {
        // Names go into the JSON unescaped and must hold no quote or backslash. The extra text
        // lands just before the closing brace, so it has to bring its own leading comma.
        b.add("nodes", "{\"name\":\"" + names[i] + "\",\"mesh\":0,\"translation\":[" +
                           std::to_string(i) + ",0,0]" + extra + "}");
    }
    return b.glb();
}

}  // namespace

// Each node's X offset equals its index in the list, so the X values read back tell which nodes
// were kept. In the last case Rock_LOD and Rock_LODx count as plain names and stay at 0 and 1,
// while Rock_LOD3 at 2 is dropped.
TEST_F(PhysicsTest, GltfNodeSelection) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<float> xs;  // the X offsets of the triangles kept
    };
    const Case cases[] = {
        {"lower levels of detail left out", {"Rock_LOD0", "Rock_LOD1", "Rock_LOD2"}, {0}},
        {"only levels of detail: all kept", {"Rock_LOD1", "Rock_LOD2"}, {0, 1}},
        {"a suffix not at the end is a plain name", {"Rock_LOD1_old", "Rock_LOD2"}, {0}},
        {"_LOD without digits is plain", {"Rock_LOD", "Rock_LODx", "Rock_LOD3"}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> t = glbTriangles(nodesNamed(c.names));
        // Asserted rather than expected, because the loop below indexes the list up to this size.
        ASSERT_EQ(t.size(), 9 * c.xs.size());
        for (size_t i = 0; i < c.xs.size(); ++i) {
            // Triangle i starts at float 9 * i, so the kept nodes must also come out in node
            // order. The offsets are small whole numbers, which floats hold exactly, hence the
            // plain equality.
            EXPECT_EQ(t[9 * i], c.xs[i]);
            EXPECT_EQ(t[9 * i + 3], c.xs[i] + 1) << "vertex 1 moved by the node";
        }
    }
    // Line primitives contribute nothing.
    gltftest::Builder lines;
    const float p[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t acc = lines.addAccessor(lines.addView(p, sizeof p), 5126, 3, "VEC3", false, 0,
                                           ",\"min\":[0,0,0],\"max\":[1,0,1]");
    lines.add("meshes", "{\"primitives\":[{\"mode\":1,\"attributes\":{\"POSITION\":" + std::to_string(acc) + "}}]}");
    lines.add("nodes", "{\"mesh\":0}");
    EXPECT_TRUE(glbTriangles(lines.glb()).empty());
    // An empty list alone could also mean a refusal; no error line shows that the model was read
    // and simply had no triangles.
    EXPECT_EQ(takeErrors(), 0u);
}

// Debian's 2CylinderEngine: the triangles equal libtinygltf's reading with node transforms
// applied, and gltfpack's compressed, quantized copy gives as many.
TEST_F(PhysicsTest, RealEngineModelMatchesASecondReader) {
    const std::string path = kModels + "2CylinderEngine-glTF-Binary/2CylinderEngine.glb";
    const std::vector<uint8_t> bytes = gltftest::readFile(path);
    ASSERT_FALSE(bytes.empty());
    tinygltf::Model model;
    tinygltf::TinyGLTF loader;
    std::string err, warn;
    ASSERT_TRUE(loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), unsigned(bytes.size())));

    // World matrices (column-major) through the node hierarchy.
    std::vector<std::array<double, 16>> world(model.nodes.size());
    // Builds a node's own matrix. An explicit 16-number matrix wins and returns at once; otherwise
    // translation, rotation and scale are combined, each falling back to its neutral value when
    // the node leaves it out.
    auto local = [&](const tinygltf::Node& n) {
        std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        if (n.matrix.size() == 16) {
            std::copy(n.matrix.begin(), n.matrix.end(), m.begin());
            return m;
        }
        // Without a rotation the quaternion becomes (0, 0, 0, 1), which turns the matrix below
        // into the identity.
        const double x = n.rotation.size() == 4 ? n.rotation[0] : 0, y = n.rotation.size() == 4 ? n.rotation[1] : 0;
        const double z = n.rotation.size() == 4 ? n.rotation[2] : 0, w = n.rotation.size() == 4 ? n.rotation[3] : 1;
        const double s[3] = {n.scale.size() == 3 ? n.scale[0] : 1, n.scale.size() == 3 ? n.scale[1] : 1,
                             n.scale.size() == 3 ? n.scale[2] : 1};
        // The nine values are stored column by column. For a quarter turn about z, with z = w =
        // 0.7071, the first column comes out as (0, 1, 0): the X axis turns into Y.
        const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                             2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                             2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
        for (int c = 0; c < 3; ++c) {
            // Scaling whole columns applies the scale before the rotation, the order glTF defines.
            // Scaling rows instead would give wrong results for a turned node with uneven scale.
            for (int k = 0; k < 3; ++k) m[4 * c + k] = r[3 * c + k] * s[c];
        }
        // The size test sits in the loop condition, so a node without a translation keeps zeros in
        // elements 12 to 14.
        for (int k = 0; k < 3 && n.translation.size() == 3; ++k) m[12 + k] = n.translation[k];
        return m;
    };
    // Column-major product a * b: applied to a point, b acts first and a second. The sum
    // accumulates into o, which therefore has to start zeroed.
    auto mul = [](const std::array<double, 16>& a, const std::array<double, 16>& b) {
        std::array<double, 16> o{};
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                for (int k = 0; k < 4; ++k) o[4 * c + r] += a[4 * k + r] * b[4 * c + k];
            }
        }
        return o;
    };
    // A std::function, since the lambda calls itself by name. The parent's world matrix goes on
    // the left, and world[i] is filled before the children read it. The recursion ends only if the
    // hierarchy has no cycle.
    std::function<void(int, const std::array<double, 16>&)> walk = [&](int i, const std::array<double, 16>& parent) {
        world[i] = mul(parent, local(model.nodes[i]));
        for (int child : model.nodes[i].children) walk(child, world[i]);
    };
    // Nodes that no other node lists as a child are the roots. Each walk starts from a root with
    // the identity, so each node below it gets its matrix with all its ancestors applied.
    std::vector<bool> isChild(model.nodes.size());
    for (const auto& n : model.nodes) {
        for (int c : n.children) isChild[c] = true;
    }
    for (size_t i = 0; i < model.nodes.size(); ++i) {
        if (!isChild[i]) walk(int(i), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    }

    std::vector<double> expected;
    for (size_t ni = 0; ni < model.nodes.size(); ++ni) {
        const tinygltf::Node& node = model.nodes[ni];
        // Nodes without a mesh hold a negative index. Skinned nodes are left out too, so the
        // expected list contains unskinned geometry only.
        if (node.mesh < 0 || node.skin >= 0) continue;
        for (const tinygltf::Primitive& prim : model.meshes[node.mesh].primitives) {
            if (prim.mode != TINYGLTF_MODE_TRIANGLES) continue;
            const tinygltf::Accessor& pa = model.accessors[prim.attributes.at("POSITION")];
            const tinygltf::BufferView& pv = model.bufferViews[pa.bufferView];
            // Gives the view's own stride, or the packed element size when the view names none, so
            // interleaved and tight buffers are read alike.
            const size_t stride = pa.ByteStride(pv);
            // Appends one corner in world space. It reads the position as three raw floats, so it
            // serves models with unquantized positions; the last term of each sum is the
            // translation.
            auto vertex = [&](size_t i) {
                const auto* f = reinterpret_cast<const float*>(
                    model.buffers[pv.buffer].data.data() + pv.byteOffset + pa.byteOffset + i * stride);
                const auto& m = world[ni];
                for (int k = 0; k < 3; ++k) expected.push_back(m[k] * f[0] + m[4 + k] * f[1] + m[8 + k] * f[2] + m[12 + k]);
            };
            // The loop below reads corners through an index accessor only, so a primitive without
            // indices stops the test here.
            ASSERT_GE(prim.indices, 0);
            const tinygltf::Accessor& ia = model.accessors[prim.indices];
            const tinygltf::BufferView& iv = model.bufferViews[ia.bufferView];
            const uint8_t* base = model.buffers[iv.buffer].data.data() + iv.byteOffset + ia.byteOffset;
            for (size_t i = 0; i < ia.count; ++i) {
                // Indices may be 16, 32 or 8 bits wide. Reading them at the wrong width would pick
                // other vertices without any error.
                const size_t v = ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                     ? reinterpret_cast<const uint16_t*>(base)[i]
                                     : ia.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT
                                           ? reinterpret_cast<const uint32_t*>(base)[i]
                                           : base[i];
                vertex(v);
            }
        }
    }
    const std::vector<float> got = glbTriangles(bytes);
    ASSERT_EQ(got.size(), expected.size());
    // Without a lower bound, two empty lists would compare equal and the test would prove nothing.
    ASSERT_GT(got.size(), 9u * 1000);
    for (size_t i = 0; i < got.size(); ++i) {
        // The tolerance is 0.001 up to a magnitude of 1 and relative beyond it: an expected 250
        // allows 0.25. Comparing by position also checks the order of nodes, primitives and
        // corners.
        ASSERT_NEAR(got[i], expected[i], 1e-3 * std::max(1.0, std::fabs(expected[i]))) << i;
    }

    const std::vector<float> packed = glbTriangles(gltftest::readFile(GLTF_FIXTURES "/engine_cc.glb"));
    const std::vector<float> plain = glbTriangles(gltftest::readFile(GLTF_FIXTURES "/engine_noq.glb"));
    // gltfpack drops degenerate triangles; its compressed, quantized copy decodes to as many as its
    // plain one, spanning the same box as the original.
    ASSERT_GT(plain.size(), got.size() / 2);
    EXPECT_EQ(packed.size(), plain.size());
    auto box = [](const std::vector<float>& v) {
        // The box starts inside out, minima at 1e30 and maxima at -1e30, so the first vertex
        // replaces both. Index i % 3 picks the axis.
        std::array<float, 6> b{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
        for (size_t i = 0; i < v.size(); ++i) {
            b[i % 3] = std::min(b[i % 3], v[i]);
            b[3 + i % 3] = std::max(b[3 + i % 3], v[i]);
        }
        return b;
    };
    const auto a = box(got), c = box(packed);
    for (int k = 0; k < 3; ++k) {
        // Quantizing moves vertices slightly, so each side may differ by 1% of the original's
        // extent on that axis: 2 units on an axis 200 long.
        const float extent = a[3 + k] - a[k];
        EXPECT_NEAR(c[k], a[k], 0.01f * extent);
        EXPECT_NEAR(c[3 + k], a[3 + k], 0.01f * extent);
    }

    // The model as a static mesh body: a ray from above lands on it.
    const uint32_t shape = cphysShapeMeshFromGlb(bytes.data(), bytes.size(), 0);
    ASSERT_NE(shape, 0u);
    EXPECT_NE(cphysBodyCreate(3, shape, CPHYS_STATIC, 0, 0, 0, 1, nullptr), 0u);
    // The same shape is taken for a static body but refused for a dynamic one, which returns 0.
    EXPECT_EQ(cphysBodyCreate(4, shape, CPHYS_DYNAMIC, 0, 0, 0, 1, nullptr), 0u);
    EXPECT_NE(cphysShapeMeshFromGlb(bytes.data(), bytes.size(), 1), 0u) << "its hull";
    takeErrors();
}

// A sample model of a folder with its .bin embedded as a data URI, so the reader loads it.
std::vector<uint8_t> withEmbeddedBin(const std::string& folder, const std::string& name) {
    const std::vector<uint8_t> text = gltftest::readFile(kModels + folder + "/" + name + ".gltf");
    const std::vector<uint8_t> bin = gltftest::readFile(kModels + folder + "/" + name + ".bin");
    std::string json(text.begin(), text.end());
    // Finds the first mention of the .bin name; the quotes around it in the JSON stay in place.
    const size_t uri = json.find(name + ".bin");
    // A missing file or a JSON that never names the .bin gives an empty result, which the caller
    // asserts against.
    if (text.empty() || bin.empty() || uri == std::string::npos) return {};
    // The 4 covers ".bin": for IndexOutOfRange, 15 + 4 = 19 characters are replaced.
    json.replace(uri, name.size() + 4,
                 "data:application/octet-stream;base64," + gltftest::base64(std::string(bin.begin(), bin.end())));
    return std::vector<uint8_t>(json.begin(), json.end());
}

TEST_F(PhysicsTest, IndicesNamingNoVertexGiveCornersAtTheOrigin) {
    struct Case {
        const char* name;
        uint32_t originCorners;  // corners of the soup at (0, 0, 0)
        bool meshShape;          // some triangle keeps all three vertices
    };
    // Both models have 12 triangles, so 36 origin corners means that all 12 * 3 corners named no
    // vertex.
    const Case cases[] = {{"IndexOutOfRange", 1, true}, {"AllIndicesOutOfRange", 36, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = withEmbeddedBin("IndexOutOfRange", c.name);
        ASSERT_FALSE(bytes.empty());
        std::vector<std::string> warnings;
        // This sink sorts lines by level: 2 goes to warnings, 3 and above to the errors that
        // takeErrors counts. It holds a reference to this round's warnings, so each round installs
        // its own.
        pkgSetLogSink([&](int level, const char* text) {
            if (level == 2) warnings.emplace_back(text);
            if (level >= 3) errors.emplace_back(text);
        });
        uint32_t count = 0;
        float* soup = cphysGlbTriangles(bytes.data(), bytes.size(), &count);
        ASSERT_NE(soup, nullptr);
        // A bad index does not drop its triangle: the count stays at 12 * 9 = 108 floats.
        EXPECT_EQ(count, 12u * 9u);
        uint32_t atOrigin = 0;
        for (uint32_t i = 0; i < count; i += 3) atOrigin += soup[i] == 0 && soup[i + 1] == 0 && soup[i + 2] == 0;
        EXPECT_EQ(atOrigin, c.originCorners);
        std::free(soup);
        // One warning for the whole call, even when 36 corners are bad.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("cphysGlbTriangles"), std::string::npos) << warnings[0];
        EXPECT_EQ(takeErrors(), 0u);

        warnings.clear();
        // A mesh shape needs a triangle with three real vertices, so the model with nothing but
        // bad indices yields 0.
        EXPECT_EQ(cphysShapeMeshFromGlb(bytes.data(), bytes.size(), 0) != 0, c.meshShape);
        EXPECT_EQ(warnings.size(), 1u);
        takeErrors();
    }
}

TEST_F(PhysicsTest, BrokenModelsAreRefusedWithOneLine) {
    std::vector<uint8_t> engine = gltftest::readFile(kModels + "2CylinderEngine-glTF-Binary/2CylinderEngine.glb");
    // Half the bytes leave the GLB header in place while the length it declares no longer matches.
    engine.resize(engine.size() / 2);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"recursive nodes", gltftest::readFile(kModels + "RecursiveNodes/RecursiveNodes.gltf")},
        {"truncated GLB", engine},
        {"no bytes", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 5 so that the zero expected below must have been written by the refusing call.
        uint32_t count = 5;
        EXPECT_EQ(cphysGlbTriangles(c.bytes.data(), c.bytes.size(), &count), nullptr);
        EXPECT_EQ(count, 0u);
        // takeErrors also clears the list, so the shape call below is counted on its own.
        EXPECT_EQ(takeErrors(), 1u);
        EXPECT_EQ(cphysShapeMeshFromGlb(c.bytes.data(), c.bytes.size(), 0), 0u);
        EXPECT_EQ(takeErrors(), 1u);
    }
}

// One mesh of 12,000 triangles shown at 10,000 nodes asks for 1.08 G floats, more than a list
// holds: refused with one line from the counts alone, before any position is read or copied.
TEST_F(PhysicsTest, ModelsTooLargeForOneListAreRefusedBeforeBuilding) {
    gltftest::Builder b;
    const float p[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint32_t pos = b.addAccessor(b.addView(p, sizeof p), 5126, 3, "VEC3", false, 0,
                                       ",\"min\":[0,0,0],\"max\":[1,0,1]");
    std::vector<uint32_t> corners(36000);
    // The corners cycle through 0, 1, 2, so 12,000 triangles share three stored positions and the
    // file stays small however many floats it asks for.
    for (size_t i = 0; i < corners.size(); ++i) corners[i] = uint32_t(i % 3);
    const uint32_t idx = b.addAccessor(b.addView(corners.data(), corners.size() * 4), 5125, 36000, "SCALAR");
    b.add("meshes", "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                        "},\"indices\":" + std::to_string(idx) + "}]}");
    for (int i = 0; i < 10000; ++i) b.add("nodes", "{\"mesh\":0,\"translation\":[" + std::to_string(i) + ",0,0]}");
    const std::vector<uint8_t> bytes = b.glb();
    uint32_t count = 5;
    EXPECT_EQ(cphysGlbTriangles(bytes.data(), bytes.size(), &count), nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(errors.size(), 1u);
    // 12,000 triangles at 10,000 nodes make 120,000,000, and nine floats each make 1,080,000,000;
    // both numbers must appear in the line.
    EXPECT_NE(errors[0].find("120000000 triangles make 1080000000 floats"), std::string::npos) << errors[0];
    takeErrors();
}
