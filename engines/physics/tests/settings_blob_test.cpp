// Vehicle and ragdoll settings blobs: refusals (including counts that lie), defaults, curves and
// the axle-derived differentials and anti-roll bars.
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <physics/cphys.h>

#include "ragdoll_blob.h"
#include "vehicle_blob.h"

namespace {

using phys::parseRagdollBlob;
using phys::parseVehicleBlob;
// NaN compares false with every number, so a reader that tests only for "too small" or "too large"
// lets it through; the cases below put it where such a test would miss it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Pi / 180, from degrees in the blob to the radians the settings and slip angles are expected in.
constexpr float kRad = 0.017453292519943295f;

// One wheel as the tests describe it. The defaults let `{}` stand for a wheel on axle 0 with no
// share of the drive and no tyre curves, and `{0, 1}` for axle 0 with share 1.
struct Wheel {
    Wheel(float axle = 0, float share = 0, std::vector<float> lateral = {},
          std::vector<float> longitudinal = {})
        : axle(axle), share(share), lateral(std::move(lateral)),
          longitudinal(std::move(longitudinal)) {}
    float axle, share;
    std::vector<float> lateral, longitudinal;  // flat (x, y) pairs
};

/// A version-15 blob with the given wheels; header overrides as (element, value).
std::vector<float> vehicleBlob(const std::vector<Wheel>& wheels,
                               std::vector<std::pair<int, float>> header = {},
                               std::vector<float> engine = {}) {
    // The layout is a header of 34 floats, the engine curve, then for each wheel a record of 15
    // floats followed at once by its own lateral and longitudinal curves. Without any curves wheel
    // 0 starts at float 34 and wheel 1 at float 49; a curve moves everything behind it by two
    // floats a point.
    std::vector<float> b(34, 0.0f);
    b[0] = 15;
    b[6] = 1000;  // idle RPM
    b[32] = static_cast<float>(wheels.size());
    b[33] = static_cast<float>(engine.size() / 2);
    // The overrides come after the true counts, so a case can make elements 32 and 33 lie while
    // the floats appended below still follow the vectors.
    for (auto [k, v] : header) b[k] = v;
    b.insert(b.end(), engine.begin(), engine.end());
    for (const Wheel& w : wheels) {
        std::vector<float> r(15, 0.0f);
        r[0] = w.share;  // distinct x per wheel to check record offsets
        // The radius. The default inertia expected in HeaderRulesAndDefaults, 10 * 0.4 * 0.4,
        // depends on it.
        r[3] = 0.4f;
        r[6] = w.share;
        r[7] = w.axle;
        // Point counts, not float counts: four floats of curve make 2. The reader needs both to
        // find where the next wheel's record starts.
        r[13] = static_cast<float>(w.lateral.size() / 2);
        r[14] = static_cast<float>(w.longitudinal.size() / 2);
        b.insert(b.end(), r.begin(), r.end());
        b.insert(b.end(), w.lateral.begin(), w.lateral.end());
        b.insert(b.end(), w.longitudinal.begin(), w.longitudinal.end());
    }
    return b;
}

TEST(VehicleBlob, RefusalsNameWhatRunsShortAndWhatIsWanted) {
    // Two wheels without curves make 34 + 2 * 15 = 64 floats, which is where the "64 floats" and
    // "30 there" in the reasons come from.
    const std::vector<Wheel> two = {{}, {}};
    struct Case {
        const char* name;
        std::vector<float> blob;
        size_t count;  // SIZE_MAX: the vector's size
        const char* reason;
    };
    // 34 + 15 + 4 = 53 floats. With the last one gone the curve still needs floats 49 to 52,
    // counted from 0, but only 52 floats are left.
    auto lateralPastEnd = vehicleBlob({{0, 0, {0, 0, 3, 1}}});
    lateralPastEnd.pop_back();
    auto longitudinalHuge = vehicleBlob({{}});
    // Element 14 of wheel 0, its longitudinal point count. 1e9 points are 2e9 floats, so the curve
    // would run from float 49 to 49 + 2e9 - 1 = 2000000048.
    longitudinalHuge[34 + 14] = 1e9f;
    // The lateral point takes floats 49 and 50, so the longitudinal curve starts at 51; this shows
    // that its place is worked out from the lateral count.
    auto longitudinalShort = vehicleBlob({{0, 0, {0, 0}, {0, 0, 1, 1}}});
    longitudinalShort.pop_back();
    auto nanPosition = vehicleBlob({{}});
    // Element 1 of wheel 0, the y of its attachment point.
    nanPosition[34 + 1] = kNaN;
    auto bigWheel = vehicleBlob(two);
    // Wheel 0 has no curves, so wheel 1's record starts at 34 + 15 and its radius is element 3 of
    // that.
    bigWheel[34 + 15 + 3] = 150;
    // A curve on wheel 0 leaves room for two records but not for the whole of wheel 1.
    auto secondCut = vehicleBlob({{0, 0, {0, 0, 3, 1}}, {}});
    // Wheel 0 takes floats 34 to 48 and its curve 49 to 52, so wheel 1 needs 53 to 67 and one is
    // missing. The 33 floats left after the header still pass the first check for 2 * 15 = 30, so
    // the shortfall only shows when the reader gets to wheel 1.
    secondCut.pop_back();
    // The sizes in the reasons have to be computed wider than 32 bits: 1e9 records of 15 floats
    // are 15000000000. In the case of the engine curve one point short, 68 floats exist, the
    // claimed 3 points take floats 34 to 39, and 68 - 40 = 28 are left for the wheels.
    const Case cases[] = {
        {"33 floats", vehicleBlob(two), 33, "33 floats, shorter than its header of 34 floats"},
        {"version 14.99", vehicleBlob(two, {{0, 14.99f}}), SIZE_MAX, "version 14.99, this host reads version 15"},
        {"version 16", vehicleBlob(two, {{0, 16}}), SIZE_MAX, "version 16, this host reads version 15"},
        {"version NaN", vehicleBlob(two, {{0, kNaN}}), SIZE_MAX, "version nan, this host reads version 15"},
        {"W = 0", vehicleBlob({}), SIZE_MAX, "wheel count 0 (float 32) is below 1"},
        {"W = 0.9", vehicleBlob(two, {{32, 0.9f}}), SIZE_MAX, "wheel count 0.9 (float 32) is below 1"},
        {"W NaN", vehicleBlob(two, {{32, kNaN}}), SIZE_MAX, "wheel count nan (float 32) is below 1"},
        {"W = 1e9 in a short blob", vehicleBlob(two, {{32, 1e9f}}), SIZE_MAX,
         "1e+09 wheel records of at least 15 floats need 15000000000 floats after the header, the record has 30 "
         "there: the engine curve or a wheel record runs short"},
        {"W = 3 with two records", vehicleBlob(two, {{32, 3}}), SIZE_MAX,
         "3 wheel records of at least 15 floats need 45 floats after the header, the record has 30 there: the "
         "engine curve or a wheel record runs short"},
        {"P = -1", vehicleBlob(two, {{33, -1}}), SIZE_MAX, "engine curve point count -1 (float 33) is negative"},
        {"P = 1e9 in a short blob", vehicleBlob(two, {{33, 1e9f}}), SIZE_MAX,
         "the engine curve of 1e+09 points runs past the end: it needs floats 34 to 2000000033, the record has 64 "
         "floats"},
        // The engine curve claims a point more than it holds: the wheels no longer fit.
        {"engine curve one point short", vehicleBlob(two, {{33, 3}}, {0, 1, 1, 1}), SIZE_MAX,
         "2 wheel records of at least 15 floats need 30 floats after the engine curve of 3 points (floats 34 to "
         "39), the record has 28 there: the engine curve or a wheel record runs short"},
        {"last wheel cut short", vehicleBlob(two), 63,
         "2 wheel records of at least 15 floats need 30 floats after the header, the record has 29 there: the "
         "engine curve or a wheel record runs short"},
        {"wheel 1 cut short", secondCut, SIZE_MAX,
         "wheel 1 runs past the end: its record needs floats 53 to 67, the record has 67 floats"},
        {"lateral curve past the end", lateralPastEnd, SIZE_MAX,
         "wheel 0: its lateral tyre curve of 2 points runs past the end: it needs floats 49 to 52, the record "
         "has 52 floats"},
        {"longitudinal count 1e9", longitudinalHuge, SIZE_MAX,
         "wheel 0: its longitudinal tyre curve of 1e+09 points runs past the end: it needs floats 49 to "
         "2000000048, the record has 49 floats"},
        {"longitudinal curve past the end", longitudinalShort, SIZE_MAX,
         "wheel 0: its longitudinal tyre curve of 2 points runs past the end: it needs floats 51 to 54, the "
         "record has 54 floats"},
        {"wheel position NaN", nanPosition, SIZE_MAX, "wheel 0: its attachment point (0, nan, 0) is not finite"},
        {"wheel radius 150 m", bigWheel, SIZE_MAX,
         "wheel 1 is out of range: radius 150 m, width 0.2 m, suspension 0.3 m (each at most 100 m), attachment "
         "0 m from the chassis (at most 10000 m)"},
    };
    for (const Case& c : cases) {
        std::string error;
        // A count below the vector's size hides its tail from the reader, which must go by the
        // count it is given.
        const size_t n = c.count == SIZE_MAX ? c.blob.size() : c.count;
        EXPECT_FALSE(parseVehicleBlob(c.blob.data(), n, &error)) << c.name;
        // The whole text is compared, number formatting included, so a change of wording in the
        // reader has to be made here too.
        EXPECT_EQ(error, c.reason) << c.name;
    }
    std::string error;
    // The count of 100 is a lie about a null pointer, so the pointer has to be refused before any
    // float is read.
    EXPECT_FALSE(parseVehicleBlob(nullptr, 100, &error));
    EXPECT_EQ(error, "no settings record (a Float32Array is wanted)");
}

TEST(VehicleBlob, ReadsCurvesAtTheirOffsetsAndIgnoresTrailingFloats) {
    auto blob = vehicleBlob({{0, 1, {0, 0, 5, 1.5f, 4, -2}, {}}, {0, 2, {}, {0, 0, 0.1f, kNaN}}},
                            {}, {0, 0.5f, 1, 1});
    // The engine curve takes floats 34 to 37, wheel 0 starts at 38 with its lateral curve at 53,
    // wheel 1 starts at 59 with its longitudinal curve at 74, and the data ends at 77. This float
    // is number 78, beyond what the counts describe.
    blob.push_back(99);  // ignored
    const auto s = parseVehicleBlob(blob.data(), blob.size());
    ASSERT_TRUE(s);
    ASSERT_EQ(s->wheels.size(), 2u);
    EXPECT_EQ(s->engineCurve.size(), 2u);
    // The builder writes the share into x too, so 1 and 2 here show that wheel 1 was read from
    // behind wheel 0's curve.
    EXPECT_FLOAT_EQ(s->wheels[0].position[0], 1);
    EXPECT_FLOAT_EQ(s->wheels[1].position[0], 2);
    // x never decreases, y at least 0 and finite.
    const phys::Curve& lat = s->wheels[0].lateral;
    ASSERT_EQ(lat.size(), 3u);
    // The third point was written as (4, -2): its x is raised to the 5 before it and its y to 0.
    // The point is kept, so the curve still has three.
    EXPECT_FLOAT_EQ(lat[2].x, 5);
    EXPECT_FLOAT_EQ(lat[2].y, 0);
    EXPECT_TRUE(s->wheels[0].longitudinal.empty());
    ASSERT_EQ(s->wheels[1].longitudinal.size(), 2u);
    // A NaN in y becomes 0 and does not make the reader refuse the blob.
    EXPECT_FLOAT_EQ(s->wheels[1].longitudinal[1].y, 0);
    EXPECT_TRUE(s->wheels[1].lateral.empty());
    // The highest y, 1.5, stands at x = 5 degrees.
    EXPECT_NEAR(phys::peakSlipAngle(lat), 5 * kRad, 1e-6);
    // An empty curve gives the same 3 degrees as the default curve below.
    EXPECT_NEAR(phys::peakSlipAngle({}), 3 * kRad, 1e-6);
    // The first peak lies at 0 degrees, yet the angle expected is 0.5 degrees, so the result does
    // not fall to 0.
    EXPECT_NEAR(phys::peakSlipAngle({{0, 1}, {2, 1}}), 0.5f * kRad, 1e-6);  // first of equal peaks
    EXPECT_NEAR(phys::peakSlipAngle(phys::defaultLateralCurve()), 3 * kRad, 1e-6);
}

TEST(VehicleBlob, HeaderRulesAndDefaults) {
    struct Case {
        int element;
        float value;
        // A plain function pointer, so the lambdas below must not capture anything.
        float (*read)(const phys::VehicleSettings&);
        float expected;
    };
    const auto slip = [](const phys::VehicleSettings& s) { return s.limitedSlipRatio; };
    const auto maxRpm = [](const phys::VehicleSettings& s) { return s.engineMaxRpm; };
    const auto minRpm = [](const phys::VehicleSettings& s) { return s.engineMinRpm; };
    const auto pitch = [](const phys::VehicleSettings& s) { return s.maxPitchRollDeg; };
    const auto trail = [](const phys::VehicleSettings& s) { return s.trailPastPeak; };
    const auto mass = [](const phys::VehicleSettings& s) { return s.mass; };
    const auto rate = [](const phys::VehicleSettings& s) { return s.maxSteerRate; };
    const auto damping = [](const phys::VehicleSettings& s) { return s.steerDamping; };
    // What replaces a bad value differs by element. For the slip ratio NaN and 0.5 become 1.001,
    // just over 1, but 0 and -1 become FLT_MAX, which is as good as no limit. An idle speed of 0
    // is kept while -1 gives 1000. The trail is held within 0 to 1, with NaN giving 1. A negative
    // steering rate becomes 0, and a good one goes from degrees to radians.
    const Case cases[] = {
        {10, kNaN, slip, 1.001f}, {10, 0.5f, slip, 1.001f}, {10, 2, slip, 2},
        {10, 0, slip, FLT_MAX},   {10, -1, slip, FLT_MAX},  {5, 500, maxRpm, 6000},
        {5, 7000, maxRpm, 7000},  {6, kNaN, minRpm, 1000},  {6, -1, minRpm, 1000},
        {6, 0, minRpm, 0},        {12, 180, pitch, 180},    {12, 45, pitch, 45},
        {12, 0, pitch, 180},      {21, kNaN, trail, 1},     {21, 2, trail, 1},
        {21, -1, trail, 0},       {1, kNaN, mass, 1200},    {1, 0, mass, 1200},
        {1, 900, mass, 900},      {25, 90, rate, 90 * kRad}, {25, -5, rate, 0},
        {17, kNaN, damping, 0},   {17, -3, damping, 0},
    };
    for (const Case& c : cases) {
        // One element changes at a time. The blob needs at least one wheel, or it would be refused
        // before the header values are of use.
        const auto blob = vehicleBlob({{}}, {{c.element, c.value}});
        const auto s = parseVehicleBlob(blob.data(), blob.size());
        ASSERT_TRUE(s);
        EXPECT_FLOAT_EQ(c.read(*s), c.expected) << "element " << c.element << " = " << c.value;
    }
    const auto blob = vehicleBlob({{}}, {{7, 0}, {8, 0}, {9, -1}, {15, kNaN}, {2, kNaN}});
    const auto s = parseVehicleBlob(blob.data(), blob.size());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->engineInertia);  // keeps the current value
    // Here 0 is a value of its own, unlike the inertia above, where it leaves the setting empty.
    EXPECT_EQ(s->engineAngularDamping, 0.0f);
    EXPECT_FALSE(s->clutchStrength);
    EXPECT_TRUE(s->steerSim);
    EXPECT_TRUE(s->autoCenterOfMass);
    // The record's other elements are 0, so these two are defaults: 10 * 0.4 * 0.4 = 1.6 and 0.4 *
    // 0.3 = 0.12.
    EXPECT_FLOAT_EQ(s->wheels[0].inertia, 10 * 0.4f * 0.4f);
    EXPECT_FLOAT_EQ(s->wheels[0].suspensionMin, 0.4f * 0.3f);
}

TEST(VehicleBlob, AxlesMakeDifferentialsAndAntiRollBars) {
    struct Case {
        const char* name;
        std::vector<Wheel> wheels;
        // Goes into header element 11; 0 turns the bars off.
        float antiRoll;
        std::vector<phys::DifferentialSettings> diffs;
        std::vector<phys::AntiRollBarSettings> bars;
    };
    // The torque ratio is the differential's shares over the shares of all wheels. With a third
    // wheel on the axle that is (1 + 1) / (1 + 1 + 2) = 0.5: the third wheel counts in the total
    // but joins neither differential nor bar. A lone wheel gets right = -1 and split 0, here with
    // 1 / 4 and 3 / 4 of the torque. A negative axle yields nothing, and an axle of 1e9 works like
    // any other, so the number must not be used as an array size.
    const Case cases[] = {
        {"rear drive", {{0, 0}, {0, 0}, {1, 1}, {1, 1}}, 1, {{2, 3, 0.5f, 1}}, {{0, 1}, {2, 3}}},
        {"no bars when 0", {{0, 0}, {0, 0}, {1, 1}, {1, 1}}, 0, {{2, 3, 0.5f, 1}}, {}},
        {"third wheel on one axle", {{0, 1}, {0, 1}, {0, 2}}, 1, {{0, 1, 0.5f, 0.5f}}, {{0, 1}}},
        {"single wheel axle", {{0, 1}, {2, 3}}, kNaN, {{0, -1, 0, 0.25f}, {1, -1, 0, 0.75f}}, {}},
        {"no drive", {{0, 0}, {0, 0}}, 1, {}, {{0, 1}}},
        {"negative axle", {{-3, 1}, {-3, 1}}, 1, {}, {}},
        {"huge axle", {{1e9f, 1}, {1e9f, 1}}, 1, {{0, 1, 0.5f, 1}}, {{0, 1}}},
    };
    for (const Case& c : cases) {
        const auto blob = vehicleBlob(c.wheels, {{11, c.antiRoll}});
        const auto s = parseVehicleBlob(blob.data(), blob.size());
        ASSERT_TRUE(s) << c.name;
        // Fatal, because the loop indexes both lists by the same i. It also means that the order
        // of the differentials is part of what is tested.
        ASSERT_EQ(s->differentials.size(), c.diffs.size()) << c.name;
        for (size_t i = 0; i < c.diffs.size(); ++i) {
            EXPECT_EQ(s->differentials[i].left, c.diffs[i].left) << c.name;
            EXPECT_EQ(s->differentials[i].right, c.diffs[i].right) << c.name;
            EXPECT_FLOAT_EQ(s->differentials[i].leftRightSplit, c.diffs[i].leftRightSplit) << c.name;
            EXPECT_FLOAT_EQ(s->differentials[i].engineTorqueRatio, c.diffs[i].engineTorqueRatio)
                << c.name;
        }
        // Bars depend on the axles, not on the drive: the "no drive" case has a bar and no
        // differential.
        ASSERT_EQ(s->antiRollBarPairs.size(), c.bars.size()) << c.name;
        for (size_t i = 0; i < c.bars.size(); ++i) {
            EXPECT_EQ(s->antiRollBarPairs[i].left, c.bars[i].left) << c.name;
            EXPECT_EQ(s->antiRollBarPairs[i].right, c.bars[i].right) << c.name;
        }
    }
}

TEST(VehicleBlob, AntiRollStiffnessAndAeroUseTheVehicleMass) {
    auto blob = vehicleBlob({{0, 0}, {0, 0}, {1, 1}, {1, 1}}, {{1, 1000}, {11, 1}});
    // Element 9 of the record is the suspension frequency. The other wheels leave it at 0 and so
    // get the default.
    blob[34 + 9] = 2;  // first wheel: 2 Hz
    const auto s = parseVehicleBlob(blob.data(), blob.size());
    ASSERT_TRUE(s);
    // Squared angular frequencies, (2 pi f)^2: 2 Hz gives 4 pi, and 8.796459 is 2 pi * 1.4, the
    // default of 1.4 Hz.
    const float w2 = 4 * M_PI * 4 * M_PI, w14 = 8.796459f * 8.796459f;
    // Omega squared times a quarter of the 1000 kg: about 157.9 * 250 = 39478 for the first bar
    // and 77.4 * 250 = 19344 for the second, whose left wheel has the default frequency.
    EXPECT_NEAR(phys::antiRollStiffness(*s, s->antiRollBarPairs[0]), w2 * 1000 / 4, 1);
    EXPECT_NEAR(phys::antiRollStiffness(*s, s->antiRollBarPairs[1]), w14 * 1000 / 4, 1);
    EXPECT_NEAR(phys::antiRollStiffness(*s, {7, 8}), w2 * 1000 / 4, 1);  // outside: wheel 0
    EXPECT_FLOAT_EQ(phys::aeroCoefficient(1000, 0.9f), 9.81f);
    // A negative factor counts as 0 and does not turn the force round.
    EXPECT_FLOAT_EQ(phys::aeroCoefficient(1000, -1), 0);
}

TEST(SettingsCheck, GivesTheReaderVerdictAndReasonCutToTheBuffer) {
    const auto good = vehicleBlob({{}, {}});
    // Starts with text in it, so that the empty string expected below proves the call cleared the
    // buffer on success.
    char why[64] = "untouched";
    EXPECT_EQ(cphysVehicleSettingsCheck(good.data(), uint32_t(good.size()), why, sizeof why), 1);
    EXPECT_STREQ(why, "");
    EXPECT_EQ(cphysVehicleSettingsCheck(good.data(), 33, why, sizeof why), 0);
    EXPECT_STREQ(why, "33 floats, shorter than its header of 34 floats");
    // Ten bytes hold nine characters and the terminator, exactly "33 floats".
    EXPECT_EQ(cphysVehicleSettingsCheck(good.data(), 33, why, 10), 0);
    EXPECT_STREQ(why, "33 floats");
    // Without a buffer the caller still gets the verdict.
    EXPECT_EQ(cphysVehicleSettingsCheck(good.data(), 33, nullptr, 0), 0);
    EXPECT_EQ(cphysVehicleSettingsCheck(nullptr, 40, why, sizeof why), 0);
    // The remaining floats are 0. One part of 12 floats would need 28 floats and only 16 are
    // given, so the expected reason also shows that the version is checked before the size.
    const float ragdoll[16] = {2, 1, 12};
    EXPECT_EQ(cphysRagdollSettingsCheck(ragdoll, 16, why, sizeof why), 0);
    EXPECT_STREQ(why, "version 2, this host reads version 3");
}

/// A version-3 blob of parts (parent, radius, length, mass) with the given stride.
std::vector<float> ragdollBlob(const std::vector<std::vector<float>>& parts, float stride = 12,
                               std::vector<std::pair<int, float>> header = {}) {
    // A header of 16 floats, then one record of `stride` floats for each part: at stride 12 part 0
    // starts at float 16 and part 1 at float 28.
    std::vector<float> b(16, 0.0f);
    b[0] = 3;
    b[1] = static_cast<float>(parts.size());
    b[2] = stride;
    // As in vehicleBlob, the overrides come last so that the counts can lie about the records that
    // follow.
    for (auto [k, v] : header) b[k] = v;
    for (const auto& p : parts) {
        // The records are built with the argument, not with header element 2. A stride of NaN or
        // 1e9 therefore has to come through `header`: NaN cannot be converted to a size, and 1e9
        // would really be allocated.
        std::vector<float> r(static_cast<size_t>(stride), 0.0f);
        for (size_t k = 0; k < p.size() && k < r.size(); ++k) r[k] = p[k];
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

TEST(RagdollBlob, RefusalsNameWhatRunsShortAndWhatIsWanted) {
    // A root and its child: 16 + 2 * 12 = 40 floats.
    const std::vector<std::vector<float>> chain = {{-1, 0.1f}, {0, 0.1f}};
    struct Case {
        const char* name;
        std::vector<float> blob;
        size_t count;
        const char* reason;
    };
    auto selfParent = ragdollBlob({{-1}, {1}});
    auto nanParent = ragdollBlob({{kNaN}});
    // 1.5 truncates to 1, the part's own index, so it is refused; 0.9 on part 1 truncates to 0 and
    // is accepted in the test below.
    auto roundsToSelf = ragdollBlob({{-1}, {1.5f}});
    // A parent has to come before its child, so index 1 on part 1 is already too high. The size of
    // 1e9 records, 12000000016 floats, again needs more than 32 bits.
    const Case cases[] = {
        {"15 floats", ragdollBlob(chain), 15, "15 floats, shorter than its header of 16 floats"},
        {"version 2.9", ragdollBlob(chain, 12, {{0, 2.9f}}), SIZE_MAX, "version 2.9, this host reads version 3"},
        {"version NaN", ragdollBlob(chain, 12, {{0, kNaN}}), SIZE_MAX, "version nan, this host reads version 3"},
        {"no parts", ragdollBlob({}), SIZE_MAX, "part count 0 (float 1) is below 1"},
        {"stride 11", ragdollBlob(chain, 11), SIZE_MAX, "part record stride 11 (float 2) is below 12"},
        {"stride NaN", ragdollBlob(chain, 12, {{2, kNaN}}), SIZE_MAX, "part record stride nan (float 2) is below 12"},
        {"n = 1e9 in a short blob", ragdollBlob(chain, 12, {{1, 1e9f}}), SIZE_MAX,
         "1e+09 part records of 12 floats run past the end: they need 12000000016 floats, the record has 40"},
        {"stride 1e9", ragdollBlob(chain, 12, {{2, 1e9f}}), SIZE_MAX,
         "2 part records of 1e+09 floats run past the end: they need 2000000016 floats, the record has 40"},
        {"n = 3 with two records", ragdollBlob(chain, 12, {{1, 3}}), SIZE_MAX,
         "3 part records of 12 floats run past the end: they need 52 floats, the record has 40"},
        {"parent equal to its own", selfParent, SIZE_MAX,
         "part 1: its parent index 1 (float 28) is not below its own index"},
        {"parent 1.5 on part 1", roundsToSelf, SIZE_MAX,
         "part 1: its parent index 1.5 (float 28) is not below its own index"},
        {"parent NaN", nanParent, SIZE_MAX, "part 0: its parent index nan (float 16) is not below its own index"},
        {"one float short", ragdollBlob(chain), 16 + 2 * 12 - 1,
         "2 part records of 12 floats run past the end: they need 40 floats, the record has 39"},
    };
    for (const Case& c : cases) {
        std::string error;
        const size_t n = c.count == SIZE_MAX ? c.blob.size() : c.count;
        EXPECT_FALSE(parseRagdollBlob(c.blob.data(), n, &error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
    // The error string may be left out.
    EXPECT_FALSE(parseRagdollBlob(nullptr, 64));
}

TEST(RagdollBlob, ReadsPartsWithTheirRules) {
    // Stride 13: the thirteenth float of each record is never read.
    auto blob = ragdollBlob({{-7, 0.001f, 0, 0, 0.5f, -4, 1, 0, 0, 1, 30, -10, 55},
                             {0.9f, 0.1f, 0.3f, 4, 40, 20, 0, 0, 0, 0, 0, 0, 66}},
                            13, {{3, kNaN}, {4, -1}, {7, kNaN}, {8, 2}, {10, kNaN}, {11, 5}});
    std::string error;
    const auto s = parseRagdollBlob(blob.data(), blob.size(), &error);
    ASSERT_TRUE(s) << error;
    // The 0.6 and the 0.05 below stand nowhere in the blob: the reader supplies them where the
    // header holds NaN or a negative number.
    EXPECT_FLOAT_EQ(s->friction, 0.6f);
    EXPECT_FLOAT_EQ(s->linearDamping, 0.05f);
    EXPECT_TRUE(s->freezeWhenAsleep);
    EXPECT_FLOAT_EQ(s->settleTime, 2);
    EXPECT_FLOAT_EQ(s->motorDamping, 1);
    ASSERT_EQ(s->parts.size(), 2u);
    const phys::RagdollPartSettings& root = s->parts[0];
    // Written as -7; a negative parent reads back as -1.
    EXPECT_EQ(root.parent, -1);
    // Raised from 0.001, the smallest radius being 5 mm.
    EXPECT_FLOAT_EQ(root.radius, 0.005f);
    EXPECT_FLOAT_EQ(root.mass, 0);
    EXPECT_FLOAT_EQ(root.maxTorque, 5);  // per kg x 1 when the mass comes from the shape
    // The record holds 0.5 for the swing and -4 for the twist; they are raised to 1 and to 0.
    EXPECT_FLOAT_EQ(root.swingHalfAngleDeg, 1);
    EXPECT_FLOAT_EQ(root.twistHalfRangeDeg, 0);
    EXPECT_TRUE(root.hinge);
    // The record gives the limits as 30 and then -10, and they come back in order.
    EXPECT_FLOAT_EQ(root.hingeMinDeg, -10);
    EXPECT_FLOAT_EQ(root.hingeMaxDeg, 30);
    const phys::RagdollPartSettings& child = s->parts[1];
    EXPECT_EQ(child.parent, 0);  // 0.9 truncates to 0
    EXPECT_FLOAT_EQ(child.boneLength, 0.3f);
    // The root's 5 per kg times this part's mass of 4.
    EXPECT_FLOAT_EQ(child.maxTorque, 20);
    EXPECT_FLOAT_EQ(child.swingHalfAngleDeg, 40);
    EXPECT_FALSE(child.hinge);
}

}  // namespace
