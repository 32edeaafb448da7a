// Reads of generated assets: every component type, padded matrices, sparse values, names with
// escapes and raw extras, each read from a GLB and from its JSON twin with a data URI.
#include <gltf/gltf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "builder.h"

namespace {

// Builds small assets in memory, loads them with the reader and checks what comes back. makeTwin
// adds one accessor per case and records beside it the floats it must yield; the same builder is
// then written as a GLB and as JSON, and expectReads runs over both documents. An entry names its
// accessor by index, so it is valid only for documents written from the builder that returned that
// index. Further tests build their own assets for raw integers, node order and object fields, and
// the last one calls the data URI decoder alone.
struct Expected {
    const char* what;
    uint32_t accessor;
    std::vector<float> values;
};

struct Twin {
    gltftest::Builder builder;
    std::vector<Expected> expected;
    // Uneven spacing, a newline, escapes and the number 1.50e0 would all change if the value were
    // parsed and written again, so equality with this string proves the source text was kept.
    static constexpr const char* kExtras =
        "{ \"vorpane\" :{\"a\":\"x\\\"y\\u0041\" ,\n  \"n\": 1.50e0 }  }";
};

// Stores the values as raw bytes of T, so T must be named at the call and match the accessor's
// component type.
template <class T>
uint32_t view(gltftest::Builder& b, std::initializer_list<T> values, uint32_t stride = 0) {
    std::vector<T> v(values);
    return b.addView(v.data(), v.size() * sizeof(T), stride);
}

// The order of accessors is part of the contract: UintsAndIndices picks 2, 4, 5 and 6 by number,
// so a new case belongs after the existing ones.
Twin makeTwin() {
    Twin t;
    gltftest::Builder& b = t.builder;
    auto& e = t.expected;
    const uint32_t a0 = b.addAccessor(view<int8_t>(b, {-128, 127, 64, -64}), 5120, 2, "VEC2", true);
    // Signed normalized bytes are divided by 127 and clamped: -128 would give -1.008 and must read
    // as -1.
    e.push_back({"byte normalized", a0, {-1, 1, 64 / 127.f, -64 / 127.f}});
    const uint32_t a1 = b.addAccessor(view<int8_t>(b, {-128, 127, 3, -4}), 5120, 4, "SCALAR");
    e.push_back({"byte", a1, {-128, 127, 3, -4}});
    const uint32_t a2 = b.addAccessor(view<uint8_t>(b, {0, 255, 128, 1}), 5121, 1, "VEC4", true);
    e.push_back({"unsigned byte normalized", a2, {0, 1, 128 / 255.f, 1 / 255.f}});
    const uint32_t a3 =
        b.addAccessor(view<int16_t>(b, {-32768, 32767, 100, 0}), 5122, 1, "VEC3", true);
    e.push_back({"short normalized", a3, {-1, 1, 100 / 32767.f}});
    const uint32_t a4 = b.addAccessor(view<uint16_t>(b, {65535, 0}), 5123, 2, "SCALAR", true);
    e.push_back({"unsigned short normalized", a4, {1, 0}});
    // 4000000000 is above the signed 32-bit limit, so a signed read would turn it negative. A
    // float holds it exactly.
    const uint32_t a5 = b.addAccessor(view<uint32_t>(b, {4000000000u, 7}), 5125, 2, "SCALAR");
    e.push_back({"unsigned int", a5, {4e9f, 7}});
    const uint32_t a6 = b.addAccessor(view<float>(b, {1.5f, -2, 1e-3f}), 5126, 1, "VEC3");
    e.push_back({"float", a6, {1.5f, -2, 1e-3f}});
    // Matrix columns of 1- and 2-byte components start on 4-byte boundaries; 99 is padding.
    const uint32_t a7 = b.addAccessor(view<uint8_t>(b, {1, 2, 99, 99, 3, 4, 99, 99}), 5121, 1,
                                      "MAT2");
    // The columns start at bytes 0 and 4; reading four bytes in a row would give 1, 2, 99, 99.
    e.push_back({"mat2 unsigned byte", a7, {1, 2, 3, 4}});
    const uint32_t a8 = b.addAccessor(
        view<int8_t>(b, {127, 0, -127, 99, 0, 127, 0, 99, 1, 2, 3, 99}), 5120, 1, "MAT3", true);
    e.push_back({"mat3 byte normalized", a8, {1, 0, -1, 0, 1, 0, 1 / 127.f, 2 / 127.f, 3 / 127.f}});
    // A column of three shorts takes 6 bytes and is padded to 8, so the padding is one short per
    // column.
    const uint32_t a9 = b.addAccessor(
        view<int16_t>(b, {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99}), 5122, 1, "MAT3");
    e.push_back({"mat3 short", a9, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
    // Interleaved: two accessors over a 12-byte stride.
    const uint32_t iv = view<float>(b, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 12);
    // Steps of 12 bytes from offset 0 pick floats 0, 3 and 6 of the view.
    const uint32_t a10 = b.addAccessor(iv, 5126, 3, "SCALAR");
    e.push_back({"interleaved first", a10, {1, 4, 7}});
    // The 4-byte offset skips the first float of each group, leaving the pairs (2,3), (5,6) and
    // (8,9).
    const uint32_t a11 = b.addAccessor(iv, 5126, 3, "VEC2", false, 4);
    e.push_back({"interleaved second", a11, {2, 3, 5, 6, 8, 9}});
    // Sparse over a view, and sparse without one.
    const uint32_t base = view<float>(b, {0, 1, 2, 3, 4});
    const uint32_t si = view<uint16_t>(b, {1, 3});
    const uint32_t sv = view<float>(b, {10, 30});
    // Starts with a comma because the text is placed behind members already written in the
    // accessor object.
    const std::string sparse1 = ",\"sparse\":{\"count\":2,\"indices\":{\"bufferView\":" +
                                std::to_string(si) + ",\"componentType\":5123},\"values\":{" +
                                "\"bufferView\":" + std::to_string(sv) + "}}";
    const uint32_t a12 = b.addAccessor(base, 5126, 5, "SCALAR", false, 0, sparse1);
    // Elements 1 and 3 are replaced by 10 and 30; the others keep the values of the base view.
    e.push_back({"sparse", a12, {0, 10, 2, 30, 4}});
    // Only the first index is used, since the count is 1; the zeros pad the view to four bytes.
    const uint32_t si2 = view<uint8_t>(b, {2, 0, 0, 0});
    const uint32_t sv2 = view<int16_t>(b, {-32767, 0});
    // Written as raw JSON because this accessor has no bufferView member. Its elements start as
    // zeros, then element 2 becomes -32767 / 32767 = -1.
    const uint32_t a13 = b.add(
        "accessors", "{\"componentType\":5122,\"normalized\":true,\"count\":4,\"type\":\"SCALAR\","
                     "\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":" +
                         std::to_string(si2) +
                         ",\"componentType\":5121},\"values\":{\"bufferView\":" +
                         std::to_string(sv2) + "}}}");
    e.push_back({"sparse without a view", a13, {0, 0, -1, 0}});
    // Index 3 occurs twice, first with 99 and later with 30, so the replacements must be applied
    // in stored order for 30 to remain.
    const uint32_t si3 = view<uint32_t>(b, {3, 1, 3});
    const uint32_t sv3 = view<float>(b, {99, 10, 30});
    const uint32_t a14 = b.addAccessor(
        base, 5126, 5, "SCALAR", false, 0,
        ",\"sparse\":{\"count\":3,\"indices\":{\"bufferView\":" + std::to_string(si3) +
            ",\"componentType\":5125},\"values\":{\"bufferView\":" + std::to_string(sv3) + "}}");
    e.push_back({"sparse out of order, last wins", a14, {0, 10, 2, 30, 4}});

    b.add("nodes", "{\"name\":\"caf\\u00e9 \\ud83d\\ude00\",\"children\":[1]}");
    b.add("nodes", std::string("{\"name\":\"b\",\"extras\":") + Twin::kExtras + "}");
    b.add("animations", std::string("{\"channels\":[],\"samplers\":[],\"extras\":") +
                            Twin::kExtras + "}");
    return t;
}

// Reads each accessor both whole and element by element, so the two paths are held to the same
// values.
void expectReads(const gltf::Document& doc, const std::vector<Expected>& expected) {
    for (const Expected& x : expected) {
        SCOPED_TRACE(x.what);
        const gltf::Accessor& a = doc.accessors[x.accessor];
        const std::vector<float> all = gltf::floats(a);
        ASSERT_EQ(all.size(), x.values.size());
        const uint32_t n = gltf::componentCount(a.type);
        for (size_t i = 0; i < all.size(); ++i) {
            // This allows for rounding in the expected quotients, while the check between the two
            // read paths below is exact.
            EXPECT_FLOAT_EQ(all[i], x.values[i]) << "component " << i;
            float one[16];
            // Splits a flat position into element and component: position 4 of a VEC3 is component
            // 1 of element 1. Sixteen floats hold the largest type, MAT4.
            ASSERT_TRUE(gltf::readFloats(a, i / n, one));
            EXPECT_EQ(one[i % n], all[i]) << "element read of component " << i;
        }
        float one[16];
        // The count is the first index past the end and must be refused, as must a destination one
        // float too short.
        EXPECT_FALSE(gltf::readFloats(a, a.count, one));
        EXPECT_FALSE(gltf::readFloats(a, 0, std::span<float>(one, n - 1)));
    }
}

TEST(GltfReader, GlbAndJsonTwinsReadEveryComponentType) {
    const Twin t = makeTwin();
    const std::vector<uint8_t> glb = t.builder.glb(), text = t.builder.text();
    const gltf::LoadResult g = gltf::load(glb.data(), glb.size());
    const gltf::LoadResult j = gltf::load(text.data(), text.size());
    ASSERT_TRUE(g) << g.error;
    ASSERT_TRUE(j) << j.error;
    for (const gltf::LoadResult* r : {&g, &j}) {
        const gltf::Document& doc = *r->document;
        expectReads(doc, t.expected);
        EXPECT_EQ(doc.nodes[0].name, "caf\xC3\xA9 \xF0\x9F\x98\x80");
        EXPECT_EQ(doc.nodes[1].extras, Twin::kExtras);
        EXPECT_EQ(doc.animations[0].extras, Twin::kExtras);
        // A node without extras gives an empty string, not the text of an empty object.
        EXPECT_TRUE(doc.nodes[0].extras.empty());
    }
    for (size_t i = 0; i < g.document->accessors.size(); ++i) {
        // Both documents come from one builder, so any difference would come from how the
        // container or data URI was read.
        EXPECT_EQ(gltf::floats(g.document->accessors[i]), gltf::floats(j.document->accessors[i]))
            << "accessor " << i;
    }
}

TEST(GltfReader, UintsAndIndices) {
    const Twin t = makeTwin();
    const std::vector<uint8_t> glb = t.builder.glb();
    const gltf::LoadResult r = gltf::load(glb.data(), glb.size());
    ASSERT_TRUE(r) << r.error;
    const auto& acc = r.document->accessors;
    std::vector<uint32_t> u(2);
    // Reads the integers without passing through float, which could not hold every 32-bit value.
    ASSERT_TRUE(gltf::unpackIndices(acc[5], u));
    EXPECT_EQ(u, (std::vector<uint32_t>{4000000000u, 7}));
    uint32_t index = 0;
    // Accessor 4 is normalized and reads as 1 through floats(); an index read must ignore that and
    // give the stored 65535.
    EXPECT_TRUE(gltf::readIndex(acc[4], 0, index));
    EXPECT_EQ(index, 65535u);
    EXPECT_FALSE(gltf::readIndex(acc[6], 0, index));  // a float VEC3 is no index
    // Two indices do not fit a span of one, so the call must report failure.
    EXPECT_FALSE(gltf::unpackIndices(acc[5], std::span<uint32_t>(u.data(), 1)));
    uint32_t v[4];
    ASSERT_TRUE(gltf::readUints(acc[2], 0, v));
    // Accessor 2 is normalized too, yet readUints gives the stored 255 and not 1.
    EXPECT_EQ(v[1], 255u);
}

TEST(GltfReader, WorldMatricesComposeParentsFirst) {
    gltftest::Builder b;
    // Listed child before parent: the order of the node array does not matter.
    b.add("nodes", "{\"translation\":[1,0,0]}");                                    // 0: leaf
    // Equal z and w of about 0.7071 make a 90 degree turn about Z.
    b.add("nodes", "{\"rotation\":[0,0,0.70710678,0.70710678],\"children\":[0]}");  // 1
    b.add("nodes", "{\"translation\":[1,0,0],\"children\":[1]}");                   // 2: root
    b.add("nodes",
          "{\"matrix\":[0,0,-2,0, 0,2,0,0, 2,0,0,0, 5,6,7,1]}");  // 3: 90 deg about Y, scale 2
    const std::vector<uint8_t> bytes = b.glb();
    const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
    ASSERT_TRUE(r) << r.error;
    const gltf::Document& doc = *r.document;
    EXPECT_EQ(doc.nodes[0].parent, 1u);
    EXPECT_EQ(doc.nodes[1].parent, 2u);
    EXPECT_EQ(doc.nodes[2].parent, gltf::kNone);
    const gltf::Mat4& leaf = doc.worldMatrices[0];
    // The leaf's offset (1,0,0) is turned to (0,1,0) by node 1, then moved by the root to (1,1,0).
    EXPECT_NEAR(leaf[12], 1, 1e-6);
    EXPECT_NEAR(leaf[13], 1, 1e-6);
    EXPECT_NEAR(leaf[14], 0, 1e-6);
    // Node 3 has no parent, so its world matrix is its own matrix, with no rounding allowed.
    EXPECT_EQ(doc.worldMatrices[3], doc.nodes[3].matrix);
    ASSERT_EQ(doc.topologicalOrder.size(), 4u);
    std::vector<size_t> position(4);
    // Inverts the order, so that position[n] tells when node n is visited. Only parent before
    // child is required; node 3 may stand anywhere.
    for (size_t k = 0; k < 4; ++k) position[doc.topologicalOrder[k]] = k;
    EXPECT_LT(position[2], position[1]);
    EXPECT_LT(position[1], position[0]);
}

TEST(GltfReader, ObjectsAndExtensionsAsWritten) {
    gltftest::Builder b;
    // Begins with a comma, as it continues the members of the top-level object.
    b.topLevel =
        ",\"extensionsUsed\":[\"KHR_lights_punctual\",\"KHR_materials_unlit\",\"X_custom\"],"
        "\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[{\"type\":\"spot\",\"intensity\":"
        "3,\"spot\":{\"outerConeAngle\":0.5}}]}},\"scene\":0";
    b.add("scenes", "{\"nodes\":[0]}");
    b.add("nodes",
          "{\"camera\":0,\"extensions\":{\"KHR_lights_punctual\":{\"light\":0},"
          "\"X_custom\":{ \"k\" : [1, 2] }}}");
    b.add("cameras", "{\"type\":\"orthographic\",\"orthographic\":{\"xmag\":2,\"ymag\":3,"
                     "\"znear\":0.1,\"zfar\":9}}");
    b.add("materials",
          "{\"name\":\"m\",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.25,\"doubleSided\":true,"
          "\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,0.5,0.5,1],\"baseColorTexture\":"
          "{\"index\":0,\"texCoord\":1,\"extensions\":{\"KHR_texture_transform\":{\"scale\":"
          "[2,2]}}}},\"extensions\":{\"KHR_materials_unlit\":{}}}");
    b.add("textures", "{\"sampler\":0,\"source\":0}");
    b.add("samplers", "{\"magFilter\":9728}");
    b.add("images", "{\"uri\":\"logo.png\"}");
    const std::vector<uint8_t> bytes = b.text();
    const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
    ASSERT_TRUE(r) << r.error;
    const gltf::Document& doc = *r.document;
    EXPECT_EQ(doc.scene, 0u);
    ASSERT_EQ(doc.lights.size(), 1u);
    EXPECT_EQ(doc.lights[0].type, gltf::Light::Type::Spot);
    EXPECT_EQ(doc.lights[0].outerConeAngle, 0.5f);
    EXPECT_EQ(doc.nodes[0].light, 0u);
    // The light extension stays in the list even though its index was also resolved into the light
    // field.
    ASSERT_EQ(doc.nodes[0].extensions.size(), 2u);
    EXPECT_EQ(doc.nodes[0].extensions[1].name, "X_custom");
    // Compared with its inner spaces, since an extension's JSON is handed on as written.
    EXPECT_EQ(doc.nodes[0].extensions[1].json, "{ \"k\" : [1, 2] }");
    EXPECT_FALSE(doc.cameras[0].isPerspective);
    EXPECT_EQ(doc.cameras[0].ymag, 3.0f);
    const gltf::Material& m = doc.materials[0];
    EXPECT_EQ(m.alphaMode, gltf::Material::AlphaMode::Mask);
    // The unlit extension is an empty object, so its presence alone has to set the flag.
    EXPECT_TRUE(m.unlit && m.doubleSided);
    EXPECT_EQ(m.baseColorTexture.texCoord, 1u);
    ASSERT_EQ(m.baseColorTexture.extensions.size(), 1u);
    EXPECT_EQ(m.baseColorTexture.extensions[0].json, "{\"scale\":[2,2]}");
    EXPECT_EQ(doc.images[0].uri, "logo.png");  // images are not loaded
    // The sampler gives only magFilter, so wrapS must take the glTF default, 10497, which means
    // repeat.
    EXPECT_EQ(doc.samplers[0].wrapS, 10497u);
}

}  // namespace

namespace {

TEST(GltfReader, DataUris) {
    struct Case {
        const char* uri;
        bool ok;
        const char* bytes;
        const char* mediaType;
    };
    // Three base64 characters carry 18 bits, enough for the two bytes of "hi", while a single one
    // carries 6 and cannot fill a byte. An empty payload is valid, but a missing comma is not.
    const Case cases[] = {
        {"data:image/png;base64,aGVsbG8=", true, "hello", "image/png"},
        {"data:;base64,aGk", true, "hi", ""},  // padding left out
        {"data:application/octet-stream;base64,", true, "", "application/octet-stream"},
        {"data:image/png;base64,aGV*bG8=", false, "", ""},
        {"data:image/png;base64,a", false, "", ""},  // a lone trailing character
        {"data:text/plain,hello", false, "", ""},
        {"image.png", false, "", ""},
        {"data:image/png;base64", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::vector<uint8_t> out;
        std::string type;
        ASSERT_EQ(gltf::decodeDataUri(c.uri, out, &type), c.ok);
        // For a refused URI only the return value is checked; the contents of out and type are
        // left open.
        if (!c.ok) continue;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
        EXPECT_EQ(type, c.mediaType);
    }
}

}  // namespace
