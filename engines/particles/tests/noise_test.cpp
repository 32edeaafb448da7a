// Noise objects against reference values of the published FastNoise Lite, ids and settings;
// the particle displacement noise's range and determinism.
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>

#include "noise4.h"
#include "particle_fixture.h"

using namespace parttest;

// Exercises two separate noise sources: objects that are addressed by id in a registry, and a
// four-lane function that takes its seed as an argument. The object tests create, set up, sample
// and reset in the 3D registry, and they call the reset themselves because no fixture does it for
// them. The lane test keeps no state and compares the function with itself and with fixed bounds.
TEST(NoiseObjects, MatchTheGoldenValues) {
    std::ifstream in(PARTICLES_TEST_DATA "/noise_golden.txt");
    ASSERT_TRUE(in.good());
    cpartReset(kReg);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        int dim = 0, octaves = 0;
        float gain = 0, lacunarity = 0, frequency = 0, x = 0, y = 0, z = 0;
        double expected = 0;
        ASSERT_TRUE(row >> dim >> octaves >> gain >> lacunarity >> frequency >> x >> y >> z >> expected) << line;
        // Each row gets a new object, so no setting carries over from the row before.
        uint32_t n = cpartNoiseCreate(kReg);
        cpartNoiseSetFrequency(kReg, n, frequency);
        cpartNoiseSetOctaves(kReg, n, octaves);
        cpartNoiseSetLacunarity(kReg, n, lacunarity);
        cpartNoiseSetGain(kReg, n, gain);
        float got = dim == 2 ? cpartNoise2D(kReg, n, x, y) : cpartNoise3D(kReg, n, x, y, z);
        EXPECT_NEAR(got, expected, 1e-5) << line;
        ++checked;
    }
    // Without a minimum, a file that had lost its rows would pass with nothing compared.
    EXPECT_GE(checked, 72);
    cpartReset(kReg);
}

TEST(NoiseObjects, IdsSettingsAndAbsentIds) {
    cpartReset(kReg);
    const uint32_t first = cpartNoiseCreate(kReg);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(cpartNoiseCreate(kReg), first + 1);
    EXPECT_EQ(cpartNoise2D(kReg, first + 1, 10, 20), cpartNoise2D(kReg, first, 10, 20));  // same seed
    cpartReset(kReg);
    EXPECT_EQ(cpartNoiseCreate(kReg), first + 2);  // ids are never reused
    EXPECT_EQ(cpartNoise2D(kReg, first, 10, 20), 0.0f);
    EXPECT_EQ(cpartNoise3D(kReg, 0, 10, 20, 30), 0.0f);
    cpartNoiseSetOctaves(kReg, first, 4);  // absent: nothing happens
    cpartReset(kReg);

    struct Case { int octaves; float gain; int effective; float bounding; };
    // Octaves are held to 1..16. The bounding is 1 over the sum of the gain's powers by magnitude:
    // 1 + 0.5 + 0.25 + 0.125 = 1.875, for gain -0.5 as well.
    const Case cases[] = {{0, 0.5f, 1, 1.0f}, {1, 0.5f, 1, 1.0f}, {4, 0.5f, 4, 1 / 1.875f},
                          {4, -0.5f, 4, 1 / 1.875f}, {1000000000, 0.5f, 16, 0.5f / (1 - std::pow(0.5f, 16.0f))},
                          {INT_MIN, 0.5f, 1, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.octaves);
        part::NoiseGenerator g;
        g.setOctaves(c.octaves);
        g.setGain(c.gain);
        EXPECT_EQ(g.octaves(), c.effective);
        EXPECT_NEAR(g.fractalBounding(), c.bounding, 1e-6f);
    }
}

TEST(ParticleNoise, LanesAreIndependentBoundedAndFiniteForHostilePoints) {
    using cpart::f4;
    // Lane 2 is far too large for an integer lattice index and lane 3 is not a number, next to two
    // ordinary points.
    const f4 x = {0.3f, -12.7f, 1e20f, NAN}, y = {4.1f, 0.25f, -3.0f, 2.0f}, z = {-2.2f, 9.9f, 1.0f, 1.0f};
    f4 all = cpart::noise3(x, y, z, 1234);
    for (int lane = 0; lane < 4; ++lane) {
        SCOPED_TRACE(lane);
        EXPECT_TRUE(std::isfinite(all[lane]));
        EXPECT_LE(std::fabs(all[lane]), 1.0f);
        const f4 one = {x[lane], x[lane], x[lane], x[lane]};
        const f4 two = {y[lane], y[lane], y[lane], y[lane]};
        const f4 three = {z[lane], z[lane], z[lane], z[lane]};
        // Exact equality: a lane's result may not depend on what its neighbours hold.
        EXPECT_EQ(cpart::noise3(one, two, three, 1234)[0], all[lane]);
    }
    EXPECT_NE(cpart::noise3(x, y, z, 99)[0], all[0]);  // the seed matters
    // Integer lattice points (after the rotation) are zeros of gradient noise.
    EXPECT_EQ(cpart::noise3(f4{0, 0, 0, 0}, f4{0, 0, 0, 0}, f4{0, 0, 0, 0}, 5)[0], 0.0f);
}
