// Compressed buffer views: gltfpack's output read against its plain twin, and streams encoded
// here read back through the document as the decoders give them.
#include <gltf/gltf.h>
#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "builder.h"

namespace {

// Checks that compressed buffer views come back from gltf::load as the right numbers, in two ways.
// Fixture models are loaded in a plain and a packed form, then compared accessor by accessor where
// they must match exactly, or by totals, world bounds and animation outputs where quantization
// lets them differ a little. The other tests lay out a stream here, wrap it in a small GLB with
// the builder and compare what its accessor yields with the source or with a direct decoder call.
// A failed load is recorded without stopping, so callers must test the returned pointer before
// using it.
std::shared_ptr<const gltf::Document> loadFixture(const std::string& name) {
    const std::vector<uint8_t> bytes = gltftest::readFile(std::string(GLTF_FIXTURES) + "/" + name);
    const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
    EXPECT_TRUE(r) << name << ": " << r.error;
    return r.document;
}

// The bounds start inverted, so the first vertex sets both ends, and a model with no triangle
// positions leaves them that way.
struct Summary {
    size_t nodes = 0, meshes = 0, primitives = 0, accessors = 0, skins = 0, animations = 0;
    uint64_t triangles = 0;
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
};

// Counts, triangles and the world bounds of every triangle primitive's positions.
Summary summarize(const gltf::Document& doc) {
    Summary s;
    s.nodes = doc.nodes.size();
    s.meshes = doc.meshes.size();
    s.accessors = doc.accessors.size();
    s.skins = doc.skins.size();
    s.animations = doc.animations.size();
    // Primitives count once per mesh, whereas triangles below count once per node that draws the
    // mesh, so a mesh used by two nodes adds its triangles twice.
    for (const gltf::Mesh& m : doc.meshes) s.primitives += m.primitives.size();
    for (size_t n = 0; n < doc.nodes.size(); ++n) {
        if (doc.nodes[n].mesh == gltf::kNone) continue;
        const gltf::Mat4& w = doc.worldMatrices[n];
        for (const gltf::Primitive& p : doc.meshes[doc.nodes[n].mesh].primitives) {
            const uint32_t pos = gltf::findAttribute(p, "POSITION");
            // Mode 4 is the glTF triangle list; dividing by three below would be wrong for strips
            // and fans.
            if (p.mode != 4 || pos == gltf::kNone) continue;
            const gltf::Accessor& a = doc.accessors[pos];
            // An indexed primitive has one corner per index, any other one per position: 36
            // indices make 12 triangles.
            s.triangles += (p.indices != gltf::kNone ? doc.accessors[p.indices].count : a.count) / 3;
            const std::vector<float> v = gltf::floats(a);
            for (size_t k = 0; k + 2 < v.size(); k += 3) {
                for (int r = 0; r < 3; ++r) {
                    // Matrices are column-major, so row r sits at r, 4 + r and 8 + r, with its
                    // translation at 12 + r.
                    const float x = w[r] * v[k] + w[4 + r] * v[k + 1] + w[8 + r] * v[k + 2] + w[12 + r];
                    s.lo[r] = std::min(s.lo[r], x);
                    s.hi[r] = std::max(s.hi[r], x);
                }
            }
        }
    }
    return s;
}

// Rotates each triangle so that its smallest index comes first.
template <class T>
void canonicalTriangles(std::vector<T>& indices) {
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        // A left rotation keeps the winding, which sorting would lose: (4,5,3) becomes (5,3,4),
        // then (3,4,5). The comparisons are strict, so the loop also ends on repeated indices such
        // as (2,2,2).
        T* c = &indices[t];
        while (c[0] > c[1] || c[0] > c[2]) std::rotate(c, c + 1, c + 3);
    }
}

TEST(GltfMeshopt, CompressedPlainReadsByteIdenticalToItsTwin) {
    for (const char* model : {"engine", "skin"}) {
        SCOPED_TRACE(model);
        const auto plain = loadFixture(std::string(model) + "_noq.glb");
        const auto packed = loadFixture(std::string(model) + "_cnoq.glb");
        ASSERT_TRUE(plain && packed);
        size_t compressed = 0;
        for (const gltf::BufferView& v : packed->bufferViews) compressed += v.isCompressed;
        // Without a compressed view in the packed file the comparison would pass and prove nothing
        // about decoding.
        EXPECT_GT(compressed, 0u);
        ASSERT_EQ(plain->accessors.size(), packed->accessors.size());
        // Flags are gathered from the plain file and applied to both, which relies on the two
        // files listing their accessors in the same order.
        std::vector<bool> isTriangleList(plain->accessors.size());
        for (const gltf::Mesh& m : plain->meshes) {
            for (const gltf::Primitive& p : m.primitives) {
                if (p.mode == 4 && p.indices != gltf::kNone) isTriangleList[p.indices] = true;
            }
        }
        for (size_t i = 0; i < plain->accessors.size(); ++i) {
            std::vector<float> a = gltf::floats(plain->accessors[i]);
            std::vector<float> b = gltf::floats(packed->accessors[i]);
            // The memcmp below takes its length from a alone, so the sizes must agree first.
            ASSERT_EQ(a.size(), b.size()) << "accessor " << i;
            if (isTriangleList[i]) {
                // The triangle codec keeps each triangle's winding but may rotate its corners.
                canonicalTriangles(a);
                canonicalTriangles(b);
            }
            EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "accessor " << i;
        }
    }
}

TEST(GltfMeshopt, QuantizedAndFilteredAgreeWithinQuantization) {
    struct Variant {
        const char* plain;
        const char* packed;
    };
    for (const Variant v : {Variant{"engine_noq.glb", "engine_c.glb"},
                            Variant{"engine_noq.glb", "engine_cc.glb"},
                            Variant{"skin_noq.glb", "skin_c.glb"},
                            Variant{"skin_noq.glb", "skin_cc.glb"},
                            Variant{"skin_noq.glb", "skin_cf.glb"}}) {
        SCOPED_TRACE(v.packed);
        const auto plain = loadFixture(v.plain);
        const auto packed = loadFixture(v.packed);
        ASSERT_TRUE(plain && packed);
        // Bounds are taken in world space, so a scale or offset held in node matrices instead of
        // positions cancels out.
        const Summary a = summarize(*plain), b = summarize(*packed);
        EXPECT_EQ(a.nodes, b.nodes);
        EXPECT_EQ(a.meshes, b.meshes);
        EXPECT_EQ(a.primitives, b.primitives);
        EXPECT_EQ(a.accessors, b.accessors);
        EXPECT_EQ(a.skins, b.skins);
        EXPECT_EQ(a.animations, b.animations);
        EXPECT_EQ(a.triangles, b.triangles);
        for (int r = 0; r < 3; ++r) {
            // Positions are quantized to 14 bits of the model's extent.
            const float tolerance = (a.hi[r] - a.lo[r] + 1e-3f) / 4096;
            EXPECT_NEAR(a.lo[r], b.lo[r], tolerance) << "axis " << r;
            EXPECT_NEAR(a.hi[r], b.hi[r], tolerance) << "axis " << r;
        }
        // Animation outputs (rotations through the quaternion filter with -cc).
        for (size_t k = 0; k < plain->animations.size(); ++k) {
            const auto& ca = plain->animations[k].channels;
            const auto& cb = packed->animations[k].channels;
            ASSERT_EQ(ca.size(), cb.size());
            for (size_t c = 0; c < ca.size(); ++c) {
                // Each file is followed through its own sampler and accessor indices; only the
                // order of animations and channels has to match.
                const std::vector<float> x =
                    gltf::floats(plain->accessors[plain->animations[k].samplers[ca[c].sampler].output]);
                const std::vector<float> y =
                    gltf::floats(packed->accessors[packed->animations[k].samplers[cb[c].sampler].output]);
                ASSERT_EQ(x.size(), y.size());
                if (ca[c].path != gltf::AnimationChannel::Path::Rotation) {
                    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 2e-3) << i;
                    continue;
                }
                // q and -q are the same rotation: compare by the angle between them.
                for (size_t i = 0; i + 3 < x.size(); i += 4) {
                    // For unit quaternions this is the cosine of half the angle between the
                    // rotations. Allowing 1e-4 below one admits about 1.6 degrees.
                    const float dot = x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] +
                                      x[i + 3] * y[i + 3];
                    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-4) << "key " << i / 4;
                }
            }
        }
    }
}

// Exponential filter: floats encoded here decode through the document exactly as calling the
// decoders directly, and within the filter's precision of the source.
TEST(GltfMeshopt, ExponentialFilterRoundTrip) {
    constexpr uint32_t kCount = 64;
    std::vector<float> source(kCount * 3);
    // Signs vary and magnitudes fall from about 225 to 5 or less, so the vectors need different
    // exponents; the first value is exactly zero.
    for (size_t i = 0; i < source.size(); ++i) source[i] = float(std::sin(i * 0.37) * 1000.0 / (i + 1));
    std::vector<uint32_t> encoded(source.size());
    // The filter stores each float as one 32-bit word, hence a word per component and a stride of
    // 12 bytes per vector.
    meshopt_encodeFilterExp(encoded.data(), kCount, 12, 15, source.data());
    gltftest::MeshoptView m;
    m.stride = 12;
    m.count = kCount;
    m.filter = "EXPONENTIAL";
    m.data.assign(reinterpret_cast<const char*>(encoded.data()), encoded.size() * 4);
    gltftest::Builder b;
    const uint32_t view = gltftest::addMeshoptView(b, m);
    const uint32_t acc = b.addAccessor(view, 5126, kCount, "VEC3");
    const std::vector<uint8_t> bytes = b.glb();
    const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
    ASSERT_TRUE(r) << r.error;
    const std::vector<float> read = gltf::floats(r.document->accessors[acc]);

    std::vector<float> direct(encoded.size());
    // The decoder works in place, so it gets a copy and the encoded words stay as they were.
    memcpy(direct.data(), encoded.data(), encoded.size() * 4);
    meshopt_decodeFilterExp(direct.data(), kCount, 12);
    ASSERT_EQ(read.size(), direct.size());
    EXPECT_EQ(0, memcmp(read.data(), direct.data(), read.size() * 4));
    // The three components of a vector share one exponent: 15 bits of the largest.
    for (size_t i = 0; i < source.size(); ++i) {
        // Rounds down to the first component of the vector: i = 7 gives 6.
        const float* v = &source[i / 3 * 3];
        const float largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
        // The error is measured against the largest component, not the value itself: if that is
        // 100, each of the three may be off by about 0.012.
        EXPECT_NEAR(read[i], source[i], largest / 8192) << i;
    }
}

TEST(GltfMeshopt, IndexStreamsRoundTrip) {
    for (const char* mode : {"TRIANGLES", "INDICES"}) {
        for (uint32_t stride : {2u, 4u}) {
            SCOPED_TRACE(std::string(mode) + " stride " + std::to_string(stride));
            std::vector<uint32_t> indices;
            // Makes (0,1,2), (1,2,3) up to (29,30,31): 90 indices, none too large for the two-byte
            // stride.
            for (uint32_t t = 0; t < 30; ++t) {
                for (uint32_t k : {t, t + 1, t + 2}) indices.push_back(k);
            }
            gltftest::MeshoptView m;
            m.mode = mode;
            m.stride = stride;
            m.count = uint32_t(indices.size());
            // Copies the first stride bytes of each index, which are its low bytes on a
            // little-endian machine.
            for (uint32_t i : indices) m.data.append(reinterpret_cast<const char*>(&i), stride);
            gltftest::Builder b;
            const uint32_t view = gltftest::addMeshoptView(b, m);
            // The component type must have the width of the stride: 5123 is a two-byte unsigned
            // integer, 5125 a four-byte one.
            const uint32_t acc = b.addAccessor(view, stride == 2 ? 5123 : 5125, m.count, "SCALAR");
            const std::vector<uint8_t> bytes = b.glb();
            const gltf::LoadResult r = gltf::load(bytes.data(), bytes.size());
            ASSERT_TRUE(r) << r.error;
            std::vector<uint32_t> read(indices.size());
            ASSERT_TRUE(gltf::unpackIndices(r.document->accessors[acc], read));
            // Only the triangle mode may rotate corners. INDICES has to return the exact sequence,
            // so it is compared without this step.
            if (m.mode == "TRIANGLES") {
                canonicalTriangles(read);
                canonicalTriangles(indices);
            }
            EXPECT_EQ(read, indices);
        }
    }
}

}  // namespace
