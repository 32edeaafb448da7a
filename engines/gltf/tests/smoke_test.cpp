// The shortest use of the reader: build a one-triangle asset, load it, read it back.
#include <gltf/gltf.h>
#include <gtest/gtest.h>

#include "builder.h"

// Takes one small asset through the whole reader. The builder packs two accessors, a mesh and a
// two-node chain into GLB bytes, which are loaded twice, first from a pointer and length and then
// from a moved vector. The first document is checked for hierarchy, element reads and world
// matrices, the second for where its bytes live.
TEST(GltfSmoke, LoadsAndReadsATriangle) {
    gltftest::Builder b;
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2};
    const uint32_t pos = b.addAccessor(b.addView(positions, sizeof positions), 5126, 3, "VEC3");
    const uint32_t idx = b.addAccessor(b.addView(indices, sizeof indices), 5123, 3, "SCALAR");
    b.add("meshes", "{\"name\":\"tri\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
                        std::to_string(pos) + "},\"indices\":" + std::to_string(idx) + "}]}");
    // The child index 1 names the node added next, so these two calls must keep their order.
    b.add("nodes", "{\"name\":\"root\",\"children\":[1],\"translation\":[0,0,5]}");
    b.add("nodes", "{\"name\":\"leaf\",\"mesh\":0,\"scale\":[2,2,2]}");
    const std::vector<uint8_t> bytes = b.glb();

    const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
    ASSERT_TRUE(r) << r.error;
    const gltf::Document& doc = *r.document;
    ASSERT_EQ(doc.nodes.size(), 2u);
    EXPECT_EQ(doc.nodes[1].parent, 0u);
    EXPECT_EQ(doc.meshes[0].name, "tri");

    const gltf::Primitive& p = doc.meshes[0].primitives[0];
    // The attribute lookup gives an accessor index, not the data itself.
    const gltf::Accessor& a = doc.accessors[gltf::findAttribute(p, "POSITION")];
    float v[3];
    ASSERT_TRUE(gltf::readFloats(a, 1, v));
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_FALSE(gltf::readFloats(a, 3, v));  // past the count
    uint32_t index = 0;
    ASSERT_TRUE(gltf::readIndex(doc.accessors[p.indices], 2, index));
    EXPECT_EQ(index, 2u);

    // The 5 shows the order of the product: the leaf's scale applies inside the root's
    // translation. Multiplied the other way round, z would be 2 * 5 = 10.
    const gltf::Mat4& world = doc.worldMatrices[1];
    EXPECT_EQ(world[0], 2.0f);
    EXPECT_EQ(world[14], 5.0f);

    // Handing the bytes over keeps them in the document instead of a copy.
    std::vector<uint8_t> owned = bytes;
    // Taken before the move, because a moved vector passes its buffer on and the address can then
    // be compared.
    const uint8_t* data = owned.data();
    const gltf::LoadResult moved = gltf::load(std::move(owned));
    ASSERT_TRUE(moved) << moved.error;
    EXPECT_EQ(moved.document->bytes.data(), data);
}
