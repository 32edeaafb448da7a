// Hostile input: non-finite and huge numbers, oversized meshes and out-of-range indices leave
// the module running with bounded, finite state.
#include <climits>
#include <cmath>

#include "particle_fixture.h"

using namespace parttest;

TEST(ParticleHostileInput, ModuleKeepsRunning) {
    const float nan = NAN, inf = INFINITY;
    struct Case { const char* what; std::vector<float> config; float burst; float dt; };
    const Case cases[] = {
        {"NaN rate and burst", {CPART_TAG_RATE, 1, nan}, nan, 0.1f},
        {"infinite rate", {CPART_TAG_RATE, 1, inf}, 0, 0.1f},
        {"huge rate and burst", {CPART_TAG_RATE, 1, 1e30f}, 1e30f, 0.1f},
        {"negative burst", {CPART_TAG_RATE, 1, 0}, -1e30f, 0.1f},
        {"NaN time step", {CPART_TAG_RATE, 1, 100}, 5, nan},
        {"negative time step", {CPART_TAG_RATE, 1, 100}, 5, -1.0f},
        {"huge distance rate", {CPART_TAG_RATE_OVER_DISTANCE, 1, 1e30f}, 0, 0.1f},
        {"NaN lattice noise", {CPART_TAG_NOISE, 3, 1, 1e30f, nan, CPART_TAG_RENDER_MODE, 1, 1}, 10, 0.1f},
        {"NaN shape values", {CPART_TAG_SHAPE, 8, 5, nan, nan, nan, nan, nan, nan, nan}, 10, 0.1f},
        {"NaN lifetimes", {CPART_TAG_LIFETIME, 2, 1e-30f, 1e30f}, 10, 0.1f},
        {"huge curve counts", {CPART_TAG_PARAM_CURVE, 5, 0, 0, 1, 1, 1e30f, CPART_TAG_COLOR_CURVE, 9, 0, 0, 0, 0, 0, 0, 0, 0, -1e30f}, 3, 0.1f},
        {"huge velocity mode", {CPART_TAG_VELOCITY, 6, 1e30f, 1, 1, 1, 1, 1}, 3, 0.1f},
        {"NaN mesh counts", {CPART_TAG_RENDER_MODE, 1, 3, CPART_TAG_MESH, 2, nan, nan}, 3, 0.1f},
        {"NaN velocity mode", {CPART_TAG_VELOCITY, 6, nan, 1, 1, 1, 1, 1}, 3, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sys s(7, 500);
        // Some of these records may be refused with a message. The text is captured and not
        // compared, since the test is about the state afterwards.
        LogCapture quiet;
        s.config(c.config);
        for (int u = 0; u < 3; ++u) {
            cpartSpawn(kReg, 7, c.burst);
            // The emitter jumps 1000 units per update, so the huge distance rate is multiplied by
            // real travel from the second update on.
            s.update(c.dt, translation(float(u) * 1e3f, 0, 0).data());
        }
        EXPECT_LE(s.alive(), cpartCapacity(kReg, 7));
        // A NaN in an accumulator would stay there, because any sum that includes it is NaN again.
        EXPECT_FALSE(std::isnan(s.sys().rateAccumulator));
        EXPECT_FALSE(std::isnan(s.sys().burstAccumulator));
        // The bound is four vertices for each of the 500 particles requested, 2000 in total.
        EXPECT_LE(cpartVertexCount(kReg, 7), 4u * 500u);
    }
}

TEST(ParticleHostileInput, NullAndUnknownArguments) {
    Sys s(7);
    // The count claims 100 floats behind a null pointer, so the pointer has to be checked before
    // the stream is walked.
    cpartSetConfig(kReg, 7, nullptr, 100);
    const float one = 3;
    // A lone tag has no count after it and so forms no record.
    cpartSetConfig(kReg, 7, &one, 1);
    cpartUpdate(kReg, 7, nullptr, nullptr, 0.1f);
    cpartUpdate(CPART_REGISTRY_COUNT, 7, nullptr, nullptr, 0.1f);
    cpartSpawn(99, 7, 1);
    cpartReset(99);
    EXPECT_EQ(cpartNoiseCreate(99), 0u);
    EXPECT_EQ(cpartNoise2D(99, 1, 0, 0), 0.0f);
    // The calls with a bad registry number must leave this system in place.
    EXPECT_EQ(cpartExists(kReg, 7), 1);
}

TEST(ParticleHostileInput, MeshWithManyIndicesKeepsThePatternCountIn32Bits) {
    Sys s(7, 65536);
    // Three vertices alone would allow the full 65536 particles, and 65536 * 400000 is about 26
    // billion indices, far beyond 32 bits. The limit of 16777216 leaves room for 41 particles at
    // most.
    std::vector<float> r = {CPART_TAG_MESH, 0, 3, 400000};
    for (int i = 0; i < 3 * 8; ++i) r.push_back(0);
    for (int i = 0; i < 400000; ++i) r.push_back(float(i % 3));
    r[1] = float(r.size() - 2);
    s.config(r);
    s.config({CPART_TAG_RENDER_MODE, 1, 3});
    // Widened before multiplying, so the expected value cannot wrap and hide an overflow in the
    // module.
    uint64_t total = uint64_t(cpartCapacity(kReg, 7)) * cpartMeshIndexCount(kReg, 7);
    EXPECT_EQ(cpartIndexPatternCount(kReg, 7), total);
    EXPECT_LE(total, 16777216u);
}
