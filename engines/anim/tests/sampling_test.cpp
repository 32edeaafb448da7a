// Track sampling: key values at key times, shortest-arc slerp, cubic splines, cursor reuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "sampling.h"

using namespace canim;

namespace {

// Checks sampleVec3 and sampleQuat on hand-written and seeded random tracks, covering exact keys,
// times outside the range, interpolation and cursor reuse. makeTrack derives the value width from
// the path, four floats for rotations and three otherwise, and the values must hold that many per
// group. A cubic key has three groups, in-tangent, value and out-tangent, while other keys have
// one. The helper sample() hides the path behind a plain float vector, so one loop can serve both
// kinds of track.
Track makeTrack(uint8_t path, uint8_t interp, std::vector<float> times, std::vector<float> values) {
    Track t;
    t.path = path;
    t.interp = interp;
    t.width = path == kPathRotation ? 4 : 3;
    t.times = std::move(times);
    t.values = std::move(values);
    return t;
}

/// A random track of n keys with unit quaternions or vectors, keys 0.1..0.5 s apart.
Track randomTrack(std::mt19937& rng, uint8_t path, uint8_t interp, size_t n) {
    std::uniform_real_distribution<float> gap(0.1f, 0.5f), value(-1.0f, 1.0f);
    Track t = makeTrack(path, interp, {}, {});
    float time = 0.0f;
    for (size_t k = 0; k < n; ++k) {
        // The time is stored before the gap is added, so the first key is at 0, and gaps of at
        // least 0.1 keep the times strictly rising.
        t.times.push_back(time);
        time += gap(rng);
        for (size_t g = 0; g < t.groupsPerKey(); ++g) {
            // Four numbers are drawn even for a vector track, where the insert below drops the
            // fourth. Changing the number of draws would change every later key of the seeded
            // sequence.
            float v[4] = {value(rng), value(rng), value(rng), value(rng)};
            // For cubic rotations this normalises the tangent groups as well as the value.
            if (path == kPathRotation) {
                const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
                for (float& c : v) c /= len;
            }
            t.values.insert(t.values.end(), v, v + t.width);
        }
    }
    return t;
}

/// The stored value group of key k.
const float* keyValue(const Track& t, size_t k) {
    // A cubic key starts with its in-tangent, which is skipped here. For a cubic vector track key
    // 2 has its value at 2 * 3 * 3 + 3 = 21.
    return t.values.data() + k * t.width * t.groupsPerKey() + (t.interp == kInterpCubic ? t.width : 0);
}

std::vector<float> sample(const Track& t, float time, Cursor& c) {
    if (t.path == kPathRotation) {
        const quat q = sampleQuat(t, time, c);
        return {q.x, q.y, q.z, q.w};
    }
    const float3 v = sampleVec3(t, time, c);
    return {v.x, v.y, v.z};
}

}  // namespace

TEST(Sampling, KeyTimesGiveTheKeys) {
    std::mt19937 rng(7);
    for (uint8_t path : {kPathTranslation, kPathRotation}) {
        for (uint8_t interp : {kInterpLinear, kInterpStep, kInterpCubic}) {
            SCOPED_TRACE(testing::Message() << "path " << int(path) << " interp " << int(interp));
            const Track t = randomTrack(rng, path, interp, 20);
            Cursor c;
            for (size_t k = 0; k < t.times.size(); ++k) {
                const std::vector<float> got = sample(t, t.times[k], c);
                const float* want = keyValue(t, k);
                for (size_t i = 0; i < got.size(); ++i) {
                    // Cubic rotations are normalised after the spline is evaluated, which can
                    // change the last bits; the other combinations must return the stored floats
                    // exactly.
                    if (path == kPathRotation && interp == kInterpCubic) {
                        EXPECT_NEAR(got[i], want[i], 1e-6f);
                    } else {
                        EXPECT_EQ(got[i], want[i]) << "key " << k;
                    }
                }
                // At a key's own time the cursor rests on that key, not on the one before, and
                // this includes the last key.
                EXPECT_EQ(c.key, k);
            }
        }
    }
}

TEST(Sampling, OutsideTheKeysHoldsTheEndKeys) {
    const Track t = makeTrack(kPathTranslation, kInterpLinear, {1, 2, 3}, {1, 1, 1, 2, 2, 2, 3, 3, 3});
    Cursor c;
    EXPECT_EQ(sampleVec3(t, -5.0f, c), float3(1.0f));
    EXPECT_EQ(c.key, 0u);
    EXPECT_EQ(sampleVec3(t, 9.0f, c), float3(3.0f));
    EXPECT_EQ(c.key, 2u);
    // The cursor stands on key 2 after the previous sample, so this one also needs it to move
    // back.
    EXPECT_EQ(sampleVec3(t, 1.5f, c), float3(1.5f));
    // Of keys sharing a time, the last one is the lower key.
    const Track dup = makeTrack(kPathTranslation, kInterpStep, {0, 1, 1, 2}, {0, 0, 0, 1, 1, 1, 5, 5, 5, 9, 9, 9});
    Cursor d;
    EXPECT_EQ(sampleVec3(dup, 1.0f, d), float3(5.0f));
    EXPECT_EQ(d.key, 2u);
}

TEST(Sampling, OppositeQuaternionsDoNotSpin) {
    const float s = std::sqrt(0.5f);
    // q and -q are the same rotation (90 degrees about y): every sample is that rotation.
    const Track t = makeTrack(kPathRotation, kInterpLinear, {0, 1}, {0, s, 0, s, 0, -s, 0, -s});
    Cursor c;
    // The step 0.125 is exact in binary, so the loop really reaches 1.0 and includes both end
    // keys.
    for (float time = 0.0f; time <= 1.0f; time += 0.125f) {
        const quat q = sampleQuat(t, time, c);
        // Either sign is accepted because q and -q are the same rotation.
        EXPECT_NEAR(std::fabs(q.y), s, 1e-6f) << time;
        EXPECT_NEAR(std::fabs(q.w), s, 1e-6f) << time;
    }
    // 0 to 120 degrees about z passes 60 degrees halfway (slerp, not a lerp of components).
    const float h = float(M_PI) / 3.0f;
    // The stored half angle h is 60 degrees, which makes the full turn 120; the halfway sample
    // must then turn by h itself.
    const Track turn = makeTrack(kPathRotation, kInterpLinear, {0, 1}, {0, 0, 0, 1, 0, 0, std::sin(h), std::cos(h)});
    const quat mid = sampleQuat(turn, 0.5f, c);
    EXPECT_NEAR(2.0f * std::atan2(mid.z, mid.w), h, 1e-5f);
    // A plain lerp of components would have the same direction at this midpoint but a length of
    // cos(30 degrees), about 0.866, so the length is what tells the two apart.
    EXPECT_NEAR(glm::length(mid), 1.0f, 1e-6f);
}

TEST(Sampling, CubicSplineUsesScaledTangents) {
    // Values 0 and 1 two seconds apart, out-tangent 1/s and in-tangent 0: the Hermite curve at
    // u = 0.5 is 0.5 + h10 * 2 * 1 = 0.5 + 0.125 * 2.
    const Track t = makeTrack(kPathTranslation, kInterpCubic, {0, 2},
                              {0, 0, 0, 0, 0, 0, 1, 1, 1,  0, 0, 0, 1, 1, 1, 0, 0, 0});
    Cursor c;
    // The tangent is multiplied by the two-second key gap; without that factor the result would be
    // 0.625.
    EXPECT_NEAR(sampleVec3(t, 1.0f, c).x, 0.75f, 1e-6f);
    // A cubic rotation with equal values and zero tangents returns that value normalised.
    const Track r = makeTrack(kPathRotation, kInterpCubic, {0, 1},
                              {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(sampleQuat(r, 0.3f, c), quatXYZW(0, 1, 0, 0));
    // A zero quaternion cannot be normalised, so the identity is expected in its place.
    const Track zero = makeTrack(kPathRotation, kInterpCubic, {0}, std::vector<float>(12, 0.0f));
    EXPECT_EQ(sampleQuat(zero, 0.0f, c), kIdentity);
}

TEST(Sampling, ReusedCursorEqualsFreshCursors) {
    std::mt19937 rng(11);
    for (uint8_t interp : {kInterpLinear, kInterpStep, kInterpCubic}) {
        for (uint8_t path : {kPathTranslation, kPathRotation}) {
            const Track t = randomTrack(rng, path, interp, 40);
            const float end = t.times.back() + 0.5f;
            Cursor shared;
            // The shared cursor carries its position from call to call, while the fresh one starts
            // anew at each time. Comparing bytes demands the same result to the last bit, so a
            // cursor may affect the search but not the value.
            auto check = [&](float time) {
                Cursor fresh;
                const std::vector<float> a = sample(t, time, shared);
                const std::vector<float> b = sample(t, time, fresh);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << time;
            };
            // Both steps are below the smallest key gap of 0.1, so each interval is visited going
            // forward and then backward, with time outside both ends as well.
            for (float time = -0.5f; time <= end; time += 0.037f) check(time);
            for (float time = end; time >= -0.5f; time -= 0.041f) check(time);
        }
    }
}
