// Determinism: the same id, configuration, matrices and time steps give byte-identical streams.
#include <cmath>

#include "particle_fixture.h"

using namespace parttest;

namespace {

// Switches on many features in one stream so that a single byte comparison covers them together.
// The second number of each record must match the values after it, since the walk uses it to find
// the next tag: the parameter curve's 11 is five leading values plus two keys of three.
std::vector<float> richConfig(float mode) {
    return {CPART_TAG_RENDER_MODE, 1, mode,
            CPART_TAG_RATE, 1, 120,
            CPART_TAG_LIFETIME, 2, 0.5f, 2.0f,
            CPART_TAG_SHAPE, 8, 5, 0, 0, 0, 0.5f, 0.4f, 1, 0.5f,
            CPART_TAG_VELOCITY, 6, 0, 0, 0, 0, 1, 3,
            CPART_TAG_VELOCITY_RND, 5, 1, -0.2f, -0.2f, 0.2f, 0.2f,
            CPART_TAG_ACCELERATION, 3, 0, -9.8f, 0,
            CPART_TAG_DRAG, 1, 0.3f,
            CPART_TAG_NOISE, 4, 0.4f, 0.7f, 0.5f, 0.5f,
            CPART_TAG_PARAM_CURVE, 11, 0, 0, 0.5f, 1.5f, 2, 0, 1, 2, 1, 0, 0.5f,
            CPART_TAG_COLOR_CURVE, 18, 1, 0.5f, 0, 1, 1, 1, 0.5f, 1, 1, 0.5f, 1, 1, 1, 1, 0, 0, 1, 0,
            CPART_TAG_SPACE, 1, 1,
            CPART_TAG_INHERIT_VELOCITY, 1, 0.5f,
            CPART_TAG_RATE_OVER_DISTANCE, 1, 2,
            CPART_TAG_ANGULAR_VELOCITY, 6, -1, -1, -1, 1, 2, 3,
            CPART_TAG_GROUND, 5, 1, -1, 0.1f, 0.4f, 3,
            CPART_TAG_VELOCITY_LIFE, 11, 0, 1, 0, 0.5f, 2, 0, 0, 1, 1, 1, 2,
            CPART_TAG_SMOOTH_PATH, 1, 1,
            CPART_TAG_RIBBON_ORIENT, 2, 1, 0.5f,
            CPART_TAG_LIT, 1, 1};
}

// Builds a flat square in the z = 0 plane from four vertices and two triangles that share the edge
// 1-2. The texture coordinates come from the bits of the vertex number, so vertex 3 gets (1, 1).
std::vector<float> cube() {
    std::vector<float> r = {CPART_TAG_MESH, 0, 4, 6};
    const float positions[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    r.insert(r.end(), positions, positions + 12);
    for (int i = 0; i < 4; ++i) r.insert(r.end(), {0, 0.3f, 1});
    for (int i = 0; i < 4; ++i) r.insert(r.end(), {float(i & 1), float(i >> 1)});
    r.insert(r.end(), {0, 1, 2, 2, 1, 3});
    r[1] = float(r.size() - 2);
    return r;
}

// Ignores the position and gives a constant grey, so lighting adds no variation between runs.
void halfLight(const float*, float* rgb) { rgb[0] = rgb[1] = rgb[2] = 0.5f; }

/// Runs 300 updates on a moving, turning emitter and returns every stream byte.
std::vector<unsigned char> run(float mode, float seedRecord) {
    // Starting from an empty registry keeps earlier state out of the run. The id must be the same
    // in each run, as the default seed comes from it.
    cpartReset(kReg);
    cpartSetLightSampler(kReg, halfLight);
    EXPECT_EQ(cpartCreate(kReg, 77, 4000), 1);
    std::vector<float> config = richConfig(mode);
    cpartSetConfig(kReg, 77, config.data(), uint32_t(config.size()));
    std::vector<float> mesh = cube();
    cpartSetConfig(kReg, 77, mesh.data(), uint32_t(mesh.size()));
    // A seedRecord of 0 sends no record at all and leaves the seed that came from the id.
    if (seedRecord != 0) {
        const float seed[] = {CPART_TAG_SEED, 1, seedRecord};
        cpartSetConfig(kReg, 77, seed, 3);
    }
    std::vector<unsigned char> bytes;
    const float camera[3] = {3, 4, 10};
    for (int u = 0; u < 300; ++u) {
        // The emitter turns about y while circling at radius 2, and its height steps from 0 to 0.6
        // and drops back. This travel feeds the distance rate and the inherited velocity.
        float a = 0.02f * float(u);
        std::vector<float> m = {std::cos(a), 0, -std::sin(a), 0, 0, 1, 0, 0, std::sin(a), 0, std::cos(a), 0,
                                2 * std::sin(a), 0.1f * float(u % 7), 2 * std::cos(a), 1};
        // Bursts come at updates 25, 75 and so on up to 275. The half particle in 7.5 also
        // exercises the carried remainder.
        if (u % 50 == 25) cpartSpawn(kReg, 77, 7.5f);
        cpartUpdate(kReg, 77, m.data(), camera, 1.0f / 60.0f);
        const auto* data = static_cast<const unsigned char*>(cpartVertexData(kReg, 77));
        size_t size = size_t(cpartVertexCount(kReg, 77)) * cpartVertexStride(kReg, 77);
        if (data) bytes.insert(bytes.end(), data, data + size);
        uint32_t ic = cpartIndexCount(kReg, 77);
        // The index count is recorded even when there is no vertex data, so a difference in it
        // alone makes two runs unequal.
        bytes.insert(bytes.end(), reinterpret_cast<unsigned char*>(&ic), reinterpret_cast<unsigned char*>(&ic) + 4);
    }
    cpartSetLightSampler(kReg, nullptr);
    cpartReset(kReg);
    return bytes;
}

}  // namespace

TEST(ParticleDeterminism, SameInputsGiveIdenticalStreamsAndASeedChangesThem) {
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f}) {
        SCOPED_TRACE(mode);
        std::vector<unsigned char> a = run(mode, 0), b = run(mode, 0), seeded = run(mode, 99);
        // Index counts contribute just 1200 bytes, so passing 12000 requires real vertex data.
        EXPECT_GT(a.size(), 300u * 4 * 10);  // streams were written
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a == seeded);
        EXPECT_EQ(a.size() % 4, 0u);
    }
}
