// Locomotion controllers on the procedural biped walk and on the motion-capture take: the
// trajectory spring and its prediction, input and stop requests, the state machine's walk-and-stop
// sequence, gait switches, scripted stops, the stop report, the matching database and search.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "loco.h"
#include "module.h"
#include "scenes.h"

namespace {

using animtest::makeWalk;
using animtest::WalkSpec;
using canim::float3;

// Frame counts in the tests are times at this step: 12 frames are 0.2 s, 60 are 1 s and 200 are
// about 3.3 s, so changing it shifts what they wait for.
constexpr float kDt = 1.0f / 60.0f;

/// A controller over the walk: slots 0 loop, 1 start, 2 stop, 3 idle (all the walk clip), and
/// optionally slot 4 a faster loop.
struct Rig {
    // Handles from the library. runSet stays 0 unless build is called with run, and a test may
    // fill anim and loco by hand instead of calling build.
    uint32_t set = 0, runSet = 0, anim = 0, loco = 0;
    float pos[3] = {0, 0, 0};
    // Slot numbers come from the order of binding, and the entries below name slots by number, so
    // the binds must keep their order. A clip that a test binds after build gets slot 4, or slot 5
    // when run is true.
    void build(bool run = false, float walkPeriod = 1.0f, int cycles = 1) {
        WalkSpec ws;
        ws.period = walkPeriod;
        ws.cycles = cycles;
        const animtest::Walk w = makeWalk(ws);
        set = animtest::walkClipSet(w);
        anim = animtest::walkAnimator(w, set);  // slot 0
        for (int i = 0; i < 3; ++i) canimAnimatorBind(anim, set, 0, 0);
        loco = canimLocoCreate(anim);
        // The arguments after the controller are slot, kind, value, a further number and gait.
        // Kinds used in these tests are 0 idle, 1 loop, 2 start, 3 stop, 4 pivot, 6 turn in place
        // and 8 directional. The walk loop belongs to gait 0 and the faster loop to gait 1.
        canimLocoSetEntry(loco, 0, 1, 0, 0, 0);
        canimLocoSetEntry(loco, 1, 2, 0, 0, -1);
        canimLocoSetEntry(loco, 2, 3, 0, 0, -1);
        canimLocoSetEntry(loco, 3, 0, 0, 0, -1);
        if (run) {
            WalkSpec rs;
            rs.speed = 3.0f;
            rs.period = 0.7f;
            runSet = animtest::walkClipSet(makeWalk(rs));
            canimAnimatorBind(anim, runSet, 0, 0);  // slot 4
            canimLocoSetEntry(loco, 4, 1, 0, 0, 1);
        }
    }
    // Builds the flat input array: move x and z, speed, facing x and z, gait index. Facing is left
    // at zero here. Values in extra begin at index 6, so a stop request needs 10 of them (16
    // floats in total) and the strafe flag at index 20 needs 15.
    void input(float mx, float mz, float speed, int mode, std::vector<float> extra = {}) {
        std::vector<float> in{mx, mz, speed, 0, 0, float(mode)};
        in.insert(in.end(), extra.begin(), extra.end());
        canimLocoSetInput(loco, in.data(), uint32_t(in.size()));
    }
    // One game frame. The controller steps from the current position and updates, the animator
    // evaluates, and then the applied velocity is read and integrated. The moved position reaches
    // the controller at the next call, which closes the loop as a real character would. Height is
    // left alone.
    void frame() {
        canimLocoStep(loco, kDt, pos[0], pos[1], pos[2]);
        canimLocoUpdate(loco, kDt);
        canimAnimatorEvaluate(anim, 0, nullptr, nullptr, kDt);
        const canim::Loco* l = canim::findLoco(loco);
        pos[0] += l->appliedVelocity.x * kDt;
        pos[2] += l->appliedVelocity.z * kDt;
    }
    // State numbers as the tests drive them: 0 idle, 1 start, 2 loop, 3 pivot, 4 stop, 5 turn in
    // place, 6 scripted stop, 7 strafe.
    int state() const { return canim::findLoco(loco)->state; }
};

class Loco : public testing::Test {
protected:
    // Rig has no destructor, so cleanup is left to this reset. The framework runs it after a
    // failed ASSERT too, so an aborted test doesn't leave its controllers to the next one.
    void TearDown() override { canimReset(); }
};

/// The velocity spring integrated with small steps of the exact critically damped motion.
float3 integrate(float3 v, float3 a, const float3& g, float y, float tau) {
    float3 x(0.0f);
    const int n = 20000;
    // With 20000 steps a horizon of 0.7 s gives h = 0.000035 s, which keeps the integration error
    // small against the 1e-4 tolerance of the comparison.
    const float h = tau / float(n);
    for (int i = 0; i < n; ++i) {
        // Critical damping: the stiffness y * y and the damping 2 * y give a double root at -y, so
        // the velocity approaches g without oscillating.
        auto acc = [&](const float3& vv, const float3& aa) { return -y * y * (vv - g) - 2.0f * y * aa; };
        // Midpoint steps of (v, a) with the displacement summed from the midpoint velocity.
        const float3 am = a + 0.5f * h * acc(v, a);
        // Both half-step values must be taken from the old v and a, before either is advanced;
        // otherwise the step loses its second-order accuracy.
        const float3 vm = v + 0.5f * h * a;
        x += vm * h;
        const float3 a2 = a + h * acc(vm, am);
        v += h * am;
        a = a2;
    }
    return x;
}

}  // namespace

TEST_F(Loco, SpringReachesTheRequestedVelocityAndPredictsItsPath) {
    Rig r;
    r.build();
    canim::Loco* l = canim::findLoco(r.loco);
    float params[35];
    canimLocoDefaults(params);
    // The defaults are loaded first, so this overrides one value of the 35. The speed input of 1
    // scales it, which makes the goal velocity 1.5 m/s along +x.
    params[3] = 1.5f;  // gait 0 at 1.5 m/s
    canimLocoSetParams(r.loco, params, 35);
    r.input(1, 0, 1, 0);
    for (int i = 0; i < 12; ++i) canimLocoStep(r.loco, kDt, 0, 0, 0);
    // Mid-flight: the prediction is the closed form of the spring ahead.
    const float y = canim::springY(params[0]);
    const float taus[3] = {0.2f, 0.4f, 0.7f};
    for (int i = 0; i < 3; ++i) {
        const float3 ref = integrate(l->velocity, l->acceleration, l->goalVelocity, y, taus[i]);
        EXPECT_NEAR(l->predictedPos[i].x, ref.x, 1e-4f) << i;
        // Guards the comparison above against passing trivially: once the spring has settled,
        // velocity times the horizon would be correct as well. A gap of over 1 cm shows that the
        // acceleration still matters.
        EXPECT_GT(std::fabs(ref.x - l->velocity.x * taus[i]), 1e-2f) << i;  // mid-flight
    }
    // Ten seconds let the spring settle. The position passed here, (2, 0, 3), is the origin of the
    // predicted points checked below.
    for (int i = 0; i < 600; ++i) canimLocoStep(r.loco, kDt, 2, 0, 3);
    EXPECT_NEAR(l->velocity.x, 1.5f, 1e-3f);
    EXPECT_NEAR(l->velocity.z, 0.0f, 1e-4f);
    float out[40];
    // The marker value shows where writing ends: although the buffer offers 40 floats, index 27
    // must keep its -7.
    std::fill(out, out + 40, -7.0f);
    canimLocoRead(r.loco, out, 40);
    EXPECT_EQ(out[27], -7.0f);  // 27 written
    // Steady input: the predicted points lie on the line ahead, at speed times the horizon.
    for (int i = 0; i < 3; ++i) {
        // The three predicted points start at index 9 and take four floats each, beginning with x,
        // then z. With the character at x = 2, the expected x values are 2.3, 2.6 and 3.05.
        EXPECT_NEAR(out[9 + 4 * i], 2 + 1.5f * taus[i], 1e-3f);
        EXPECT_NEAR(out[10 + 4 * i], 3, 1e-4f);
        EXPECT_NEAR(out[11 + 4 * i], 1, 1e-4f);
    }
    // Facing follows the move direction: yaw +90 degrees.
    EXPECT_NEAR(out[5], float(M_PI) / 2, 1e-3f);
    // dt <= 0 changes nothing, not even the position.
    const canim::Loco before = *l;
    // NaN is in the list because a plain dt <= 0 test is false for it; the guard has to be written
    // so that NaN is turned away too.
    for (float dt : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()})
        canimLocoStep(r.loco, dt, 50, 50, 50);
    EXPECT_EQ(l->position, before.position);
    EXPECT_EQ(l->velocity, before.velocity);
    // Release: the stop spring brings the speed to exactly zero.
    r.input(0, 0, 0, 0);
    // Five seconds of release. The comparison after it is exact on purpose: pure exponential decay
    // would leave a tiny remainder, so the controller has to settle on zero itself.
    for (int i = 0; i < 300; ++i) canimLocoStep(r.loco, kDt, 0, 0, 0);
    EXPECT_EQ(l->velocity, float3(0.0f));
}

TEST_F(Loco, InputAndStopRequests) {
    Rig r;
    r.build();
    canim::Loco* l = canim::findLoco(r.loco);
    std::vector<float> in(23, 0.0f);
    in[6] = 5.0f;  // token
    in[7] = 2.0f;
    in[20] = 1.0f;
    // The token and slot are already set, but a stop request counts only when its whole block up
    // to index 15 is present. Lengths 6 to 15 must therefore leave it unread, and the strafe flag
    // at index 20 as well.
    for (uint32_t n = 6; n < 16; ++n) {
        canimLocoSetInput(r.loco, in.data(), n);
        EXPECT_EQ(l->stopPending, 0) << n;
        EXPECT_EQ(l->strafeMode, 0) << n;
    }
    canimLocoSetInput(r.loco, in.data(), 21);
    EXPECT_EQ(l->stopPending, 1);
    EXPECT_EQ(l->strafeMode, 1);
    // Clears the flag by hand, as if the request had been handled. Sending the same token again
    // must not raise it: a request is recognised by a changed token, so input can be resent each
    // frame.
    l->stopPending = 0;
    canimLocoSetInput(r.loco, in.data(), 21);  // same token
    EXPECT_EQ(l->stopPending, 0);
    // A negative token differs from the last one, yet must not count as a request.
    in[6] = -1.0f;
    canimLocoSetInput(r.loco, in.data(), 21);
    EXPECT_EQ(l->stopPending, 0);
    // Facing: zero is stored, so the next non-zero facing requests a turn.
    in[3] = 1;
    canimLocoSetInput(r.loco, in.data(), 6);
    EXPECT_EQ(l->turnRequested, 1);
    // The flag is cleared by hand so that the next check sees a new request. Facing passes through
    // zero in between, which must be stored; the following +z facing is then a change from zero.
    l->turnRequested = 0;
    in[3] = 0;
    canimLocoSetInput(r.loco, in.data(), 6);
    EXPECT_EQ(l->facing, float3(0.0f));
    in[4] = 1;
    canimLocoSetInput(r.loco, in.data(), 6);
    EXPECT_EQ(l->turnRequested, 1);
    // Non-finite and huge gait indices are clamped before conversion.
    for (float m : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
        in[5] = m;
        canimLocoSetInput(r.loco, in.data(), 6);
        EXPECT_TRUE(l->mode == 0 || std::abs(l->mode) == 1000000) << m;
    }
    // Entries keyed by (slot, kind): same slot, other kind is a new entry; re-set keeps its place.
    const size_t n = l->entries.size();
    canimLocoSetEntry(r.loco, 0, 3, 5, 0, 0);
    canimLocoSetEntry(r.loco, 0, 1, 7, 2, 0);
    ASSERT_EQ(l->entries.size(), n + 1);
    EXPECT_EQ(l->entries[0].value, 7.0f);
    // Unknown ids and short input change nothing.
    const float three[3] = {1, 0, 1};
    canimLocoSetInput(r.loco, three, 3);
    canimLocoSetInput(999, in.data(), 23);
    canimLocoStep(999, kDt, 0, 0, 0);
    canimLocoUpdate(999, kDt);
    // The nines show that reading an unknown controller leaves the caller's buffer untouched.
    float out[4] = {9, 9, 9, 9};
    canimLocoRead(999, out, 4);
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_EQ(canimLocoStopReport(999, out, 1), 0u);
    EXPECT_EQ(canimLocoCreate(12345), 0u);
}

TEST_F(Loco, WalkThenReleaseStartsLoopsStopsAndIdles) {
    Rig r;
    r.build();
    std::vector<int> seen{r.state()};
    // Runs some frames and records the state only when it differs from the last one seen, so the
    // result is the sequence of states regardless of how long each lasted.
    auto run = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            r.frame();
            if (r.state() != seen.back()) seen.push_back(r.state());
        }
    };
    run(10);
    r.input(0, 1, 1, 0);
    run(240);
    r.input(0, 0, 0, 0);
    run(240);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 4, 0}));
    const canim::Loco* l = canim::findLoco(r.loco);
    // The states are sampled once per frame. A counter equal to the four changes in the list shows
    // that no extra transition slipped in between two samples.
    EXPECT_EQ(l->transitions, 4u);
    EXPECT_NEAR(std::hypot(l->velocity.x, l->velocity.z), 0.0f, 1e-6f);
    // The stop report: records of the stop candidates, flag 4 on the chosen slot only.
    float rec[8 * 9];
    const uint32_t m = canimLocoStopReport(r.loco, rec, 8);
    ASSERT_GE(m, 1u);
    int chosen = 0;
    for (uint32_t i = 0; i < m; ++i) chosen += (int(rec[9 * i + 6]) & 4) != 0;
    EXPECT_EQ(chosen, 1);
}

TEST_F(Loco, FasterGaitSwitchesAtOnceSlowerAfterAQuarterSecond) {
    Rig r;
    r.build(true);
    r.input(0, 1, 1, 0);
    for (int i = 0; i < 200; ++i) r.frame();
    canim::Loco* l = canim::findLoco(r.loco);
    ASSERT_EQ(l->state, 2);
    ASSERT_EQ(l->loopGait, 0);
    r.input(0, 1, 1, 1);
    r.frame();
    EXPECT_EQ(l->loopGait, 1);
    for (int i = 0; i < 30; ++i) r.frame();
    r.input(0, 1, 1, 0);
    // The value -1 means not switched yet and also fails the lower bound below, so a switch that
    // never happens is reported. Index 14 is the fifteenth frame, where 15 / 60 s reaches 0.25 s;
    // one frame either way allows for rounding.
    int switched = -1;
    for (int i = 0; i < 60 && switched < 0; ++i) {
        r.frame();
        if (l->loopGait == 0) switched = i;
    }
    EXPECT_GE(switched, 14);  // 0.25 s at 60 Hz
    EXPECT_LE(switched, 16);
    EXPECT_EQ(l->state, 2);
}

TEST_F(Loco, ScriptedStopStartsClampedAndExitsNoEarlier) {
    Rig r;
    r.build(false, 1.0f, 2);  // a 2 s clip
    for (int i = 0; i < 5; ++i) r.frame();
    // Sixteen floats are the shortest input that carries a stop request; zeros leave the remaining
    // stop values neutral.
    std::vector<float> in(16, 0.0f);
    in[6] = 1;     // token
    in[7] = 2;     // slot
    in[12] = 9;    // start beyond the clip
    in[13] = 0.5f; // exit before the start
    canimLocoSetInput(r.loco, in.data(), 16);
    r.frame();
    const canim::Loco* l = canim::findLoco(r.loco);
    EXPECT_EQ(l->state, 6);
    EXPECT_EQ(l->kind, 7);
    // The start of 9 s is clamped to 0.05 s before the end of the 2 s clip, giving 1.95. The
    // requested exit of 0.5 s lies before that, so it is raised to the same 1.95.
    EXPECT_NEAR(l->exitTime, 1.95f, 1e-5f);
    EXPECT_GE(canimAnimatorSlotTime(r.anim, 2), 1.95f - 1e-4f);
    // A stop request naming a slot without a clip is dropped.
    in[6] = 2;
    in[7] = 40;
    canimLocoSetInput(r.loco, in.data(), 16);
    r.frame();
    EXPECT_EQ(l->stopPending, 0);
}

TEST_F(Loco, SoakOfRandomInputStaysFinite) {
    Rig r;
    r.build(true);
    // Gives two bound slots a second role, as a half-turn pivot and a quarter turn in place, so
    // that random input can reach those states too.
    canimLocoSetEntry(r.loco, 1, 4, 180, 0, -1);
    canimLocoSetEntry(r.loco, 2, 6, 90, 0, -1);
    // The fixed seed makes a failing frame repeatable with the same standard library. The braced
    // lists below evaluate their elements left to right, so the draws keep their order.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    float token = 1;
    for (int i = 0; i < 10000; ++i) {
        // New input arrives every 37 frames and is held in between. The gait index cycles through
        // 0, 1 and 2, and gait 2 has no loop entry. Every tenth input also carries a stop request
        // with a new token.
        if (i % 37 == 0) {
            std::vector<float> in{u(rng), u(rng), std::fabs(u(rng)), u(rng), u(rng), float(i % 3)};
            if (i % 370 == 0) in.insert(in.end(), {token++, float(i % 5), 0, 0, 1000, 0.3f, u(rng), 0, 0, 0});
            canimLocoSetInput(r.loco, in.data(), uint32_t(in.size()));
        }
        r.frame();
        float out[27];
        canimLocoRead(r.loco, out, 27);
        for (int k = 0; k < 27; ++k) ASSERT_TRUE(std::isfinite(out[k])) << i << " " << k;
        // The first float read back is the state, which must stay within 0 to 7.
        ASSERT_GE(out[0], 0.0f);
        ASSERT_LE(out[0], 7.0f);
    }
}

// ---- Motion matching ----

namespace {

// A clip whose hips slide along +z at a height of 0.85. The distance equals the duration, so the
// speed is 1 m/s for any length: a clip of 0.06 s moves 0.06 m.
uint32_t hipsClip(float duration) {
    animtest::Tracks t;
    t.duration(duration).add("Hips", 0, 0, 3, {0.0f, duration}, {0, 0.85f, 0, 0, 0.85f, duration});
    return t.make();
}

// Brute-force reference for matchSearch: it sums the scaled squared distance over all features
// with no early exit. It returns the frame index, or -1 when no frame qualifies.
float fullScan(const canim::AnimatorState& a, const canim::Loco& l, const float* q) {
    float best = std::numeric_limits<float>::infinity();
    int winner = -1;
    for (size_t i = 0; i < l.matchFrames.size(); ++i) {
        const canim::MatchFrame& f = l.matchFrames[i];
        const canim::Slot& s = a.slots[f.slot];
        // Frames within the last 0.25 s of their clip cannot win, since playback from there would
        // soon run out. The search under test must use the same cutoff, or the two would disagree
        // near clip ends.
        if (!s.clip || s.clip->duration - f.time < 0.25f) continue;
        float cost = 0.0f;
        for (int k = 0; k < canim::kMatchFeatures; ++k) {
            const float d = (q[k] - f.features[k]) * l.featureScale[k];
            cost += d * d;
        }
        // The strict comparison keeps the lowest index when costs are equal, so ties are resolved
        // the same way on every run.
        if (cost < best) {
            best = cost;
            winner = int(i);
        }
    }
    return float(winner);
}

// A file that cannot be opened gives an empty vector rather than an error, so the caller has to
// check for that.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_F(Loco, DatabaseFrameCountsAndScales) {
    const animtest::Walk w = makeWalk();
    const uint32_t set = animtest::walkClipSet(w);
    const uint32_t anim = animtest::walkAnimator(w, set);
    const uint32_t loco = canimLocoCreate(anim);
    canimAnimatorSetRootMotion(anim, "*", 4);
    struct Case {
        float duration;
        uint32_t frames;
    };
    // Frames are sampled at 30 Hz with the first one included: 1 s gives 30 + 1 = 31, and 0.06 s
    // gives 1.8 rounded down, plus 1, which is 2. A clip of 0.05 s is too short and gives none.
    for (const Case& c : {Case{1.0f, 31}, Case{0.06f, 2}, Case{0.05f, 0}}) {
        const uint32_t clipSet = hipsClip(c.duration);
        const uint32_t slot = canimAnimatorBind(anim, clipSet, 0, 0);
        // Without the clear, the entries of the previous case would add their frames to this
        // count.
        canimLocoClearSet(loco);
        canimLocoSetEntry(loco, slot, 1, 0, 0, 0);
        EXPECT_EQ(canimLocoBuildDatabase(loco), c.frames) << c.duration;
        canimLocoSetEntry(loco, slot, 0, 0, 0, 0);  // idle: no frames of its own
        EXPECT_EQ(canimLocoBuildDatabase(loco), c.frames) << c.duration;
        // The same slot in a second role is sampled again.
        canimLocoSetEntry(loco, slot, 8, 0, 0, 0);
        EXPECT_EQ(canimLocoBuildDatabase(loco), 2 * c.frames) << c.duration;
        if (c.frames > 0) {
            // Still feet and a straight hips slide: constant features scale by their group weight.
            const canim::Loco* l = canim::findLoco(loco);
            EXPECT_FLOAT_EQ(l->featureScale[0], 0.75f);
            EXPECT_FLOAT_EQ(l->featureScale[6], 1.0f);
            EXPECT_FLOAT_EQ(l->featureScale[25], 1.5f);
        }
    }
    // The walk: the search finds the frame a query was built from.
    canimLocoClearSet(loco);
    canimLocoSetEntry(loco, 0, 1, 0, 0, 0);
    ASSERT_EQ(canimLocoBuildDatabase(loco), 31u);
    canim::AnimatorState* a = canim::findAnimator(anim);
    const canim::Loco* l = canim::findLoco(loco);
    for (size_t i = 0; i < l->matchFrames.size(); ++i) {
        // Skips frames the search refuses near the end of the 1 s clip, with a small margin for
        // rounding. Frame 22 at 0.733 s is still checked; frame 23 at 0.767 s is not.
        if (l->matchFrames[i].time > 0.75f - 1e-4f) continue;
        EXPECT_EQ(canim::matchSearch(*a, *l, l->matchFrames[i].features), int(i));
    }
    // A rig without feet: no database.
    animtest::RigDesc bare;
    bare.joint("Hips", -1, 0, 0.85f, 0).joint("Spine", 0, 0, 0.1f, 0);
    const uint32_t other = canimAnimatorCreate(2, bare.parents.data(), bare.names.c_str(), bare.rest.data(), nullptr, 0);
    const uint32_t slot = canimAnimatorBind(other, hipsClip(1.0f), 0, 0);
    const uint32_t l2 = canimLocoCreate(other);
    canimLocoSetEntry(l2, slot, 1, 0, 0, 0);
    EXPECT_EQ(canimLocoBuildDatabase(l2), 0u);
    EXPECT_EQ(canimLocoBuildDatabase(999), 0u);
    // The answer for an unknown controller is -1 because 0 is a valid slot.
    EXPECT_EQ(canimLocoMatchSlot(999), -1);
}

TEST_F(Loco, TakeDatabaseEarlyOutSearchAgreesWithAFullScan) {
    const std::vector<uint8_t> bytes = readFile(TAKE_GLTF);
    ASSERT_FALSE(bytes.empty());
    const uint32_t set = canimClipsLoad(bytes.data(), bytes.size());
    ASSERT_NE(set, 0u);
    const canim::Rig& rig = canim::findSet(set)->rig;
    std::vector<int32_t> parents;
    std::string names;
    std::vector<float> rest;
    // Flattens the take's own skeleton into the form the animator takes: parent indices, names
    // separated by newlines, and ten floats per joint for translation, rotation as x, y, z, w, and
    // scale. Using that skeleton makes the clip's joints fit the animator.
    for (const canim::Joint& j : rig.joints) {
        parents.push_back(j.parent);
        names += (names.empty() ? "" : "\n") + j.name;
        rest.insert(rest.end(), {j.restT.x, j.restT.y, j.restT.z, j.restR.x, j.restR.y, j.restR.z,
                                 j.restR.w, j.restS.x, j.restS.y, j.restS.z});
    }
    const uint32_t anim = canimAnimatorCreate(uint32_t(parents.size()), parents.data(), names.c_str(),
                                              rest.data(), nullptr, 0);
    // The take's first 8 s: 240 intervals at 30 Hz.
    const uint32_t excerpt = canimClipsSlice(set, 0, 0.0f, 8.0f);
    ASSERT_NE(excerpt, 0u);
    canimAnimatorBind(anim, excerpt, 0, 0);
    canimAnimatorSetRootMotion(anim, "*", 4);
    const uint32_t loco = canimLocoCreate(anim);
    canimLocoSetEntry(loco, 0, 1, 0, 0, 0);
    ASSERT_EQ(canimLocoBuildDatabase(loco), 241u);
    const canim::Loco* l = canim::findLoco(loco);
    for (int k = 0; k < canim::kMatchFeatures; ++k) {
        // The noise below is divided by these scales, so a zero or non-finite one would spoil the
        // queries.
        EXPECT_TRUE(std::isfinite(l->featureScale[k]) && l->featureScale[k] > 0.0f) << k;
    }
    const canim::AnimatorState* a = canim::findAnimator(anim);
    std::mt19937 rng(11);
    std::uniform_int_distribution<size_t> pick(0, l->matchFrames.size() - 1);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // The noise level cycles through 0, 0.5, 1 and 1.5. Dividing it by the scale cancels the
    // multiplication in the cost, so features are disturbed equally in scaled units. Queries thus
    // range from exact frames to points well away from the data.
    for (int i = 0; i < 1000; ++i) {
        float q[canim::kMatchFeatures];
        const canim::MatchFrame& f = l->matchFrames[pick(rng)];
        for (int k = 0; k < canim::kMatchFeatures; ++k)
            q[k] = f.features[k] + noise(rng) * (i % 4) * 0.5f / l->featureScale[k];
        ASSERT_EQ(float(canim::matchSearch(*a, *l, q)), fullScan(*a, *l, q)) << i;
    }
}

TEST_F(Loco, MatchingPlaysTheClipThatMovesTheWayAsked) {
    const animtest::Walk w = makeWalk();
    const uint32_t set = animtest::walkClipSet(w);
    // build is not called here; filling anim and loco by hand is enough for frame to work.
    Rig r;
    r.anim = animtest::walkAnimator(w, set);  // slot 0: the walk forward
    animtest::Tracks idle, left;
    idle.duration(2.0f).add("Hips", 0, 0, 3, {0.0f, 2.0f}, {0, 0.85f, 0, 0, 0.85f, 0});
    // The hips travel 2.4 m along +x in 2 s, which is 1.2 m/s, the speed set for gait 0 below.
    // Facing +z, +x is the character's left.
    left.duration(2.0f).add("Hips", 0, 0, 3, {0.0f, 2.0f}, {0, 0.85f, 0, 2.4f, 0.85f, 0});
    const uint32_t idleSlot = canimAnimatorBind(r.anim, idle.make(), 0, 0);
    const uint32_t leftSlot = canimAnimatorBind(r.anim, left.make(), 0, 0);
    r.loco = canimLocoCreate(r.anim);
    canimLocoSetEntry(r.loco, 0, 1, 0, 0, 0);
    canimLocoSetEntry(r.loco, idleSlot, 0, 0, 0, -1);
    canimLocoSetEntry(r.loco, leftSlot, 8, 90, 0, -1);
    float params[35];
    canimLocoDefaults(params);
    params[3] = 1.2f;
    params[15] = 1.0f;
    canimLocoSetParams(r.loco, params, 35);
    // Move along +x (the left clip's travel) while facing +z.
    const float in[6] = {1, 0, 1, 0, 1, 0};
    canimLocoSetInput(r.loco, in, 6);
    const canim::Loco* l = canim::findLoco(r.loco);
    int slot = -1;
    float time = 0.0f;
    for (int i = 0; i < 30; ++i) {
        r.frame();
        // The test never asks for the database, so it must exist after the first frame. The 1 s
        // walk gives 31 frames and the 2 s left clip 61; the idle clip adds none.
        ASSERT_EQ(l->matchFrames.size(), 31u + 61u);
        if (slot >= 0 && slot == l->matchSlot) {
            // Either the clip plays on (a restarted slot holds its first frame) or the jump
            // lands at least 0.15 s away.
            const float d = std::fabs(l->matchTime - (time + kDt));
            EXPECT_TRUE(d <= kDt + 1e-3f || d >= 0.15f - kDt) << i << " " << d;
        }
        slot = l->matchSlot;
        time = l->matchTime;
    }
    EXPECT_EQ(canimLocoMatchSlot(r.loco), int32_t(leftSlot));
    EXPECT_EQ(l->state, 2);
}

TEST_F(Loco, StartsAreChosenByMoveDirectionAndStopsReportEightCandidates) {
    Rig r;
    r.build();
    // Starts for 90, 180 and -90 degrees beside the forward one (slot 1), and ten more stops.
    const uint32_t s90 = canimAnimatorBind(r.anim, r.set, 0, 0);
    const uint32_t s180 = canimAnimatorBind(r.anim, r.set, 0, 0);
    const uint32_t sm90 = canimAnimatorBind(r.anim, r.set, 0, 0);
    canimLocoSetEntry(r.loco, s90, 2, 90, 0, -1);
    canimLocoSetEntry(r.loco, s180, 2, 180, 0, -1);
    canimLocoSetEntry(r.loco, sm90, 2, -90, 0, -1);
    struct Case {
        float x, z;
        uint32_t slot;
    };
    const canim::Loco* l = canim::findLoco(r.loco);
    for (const Case& c : {Case{0, 1, 1}, Case{1, 0, s90}, Case{0, -1, s180}, Case{-1, 0, sm90},
                          Case{0.5f, 1, 1}, Case{-1, -0.2f, sm90}}) {
        // A new controller for each case makes it start from idle. The clips stay bound to the
        // animator, but the entries belonged to the old controller and have to be set again, and l
        // must be looked up anew because it pointed into the destroyed one.
        canimLocoDestroy(r.loco);
        r.loco = canimLocoCreate(r.anim);
        canimLocoSetEntry(r.loco, 0, 1, 0, 0, 0);
        canimLocoSetEntry(r.loco, 1, 2, 0, 0, -1);
        canimLocoSetEntry(r.loco, s90, 2, 90, 0, -1);
        canimLocoSetEntry(r.loco, s180, 2, 180, 0, -1);
        canimLocoSetEntry(r.loco, sm90, 2, -90, 0, -1);
        canimLocoSetEntry(r.loco, 2, 3, 0, 0, -1);
        canimLocoSetEntry(r.loco, 3, 0, 0, 0, -1);
        l = canim::findLoco(r.loco);
        r.frame();
        r.input(c.x, c.z, 1, 0);
        r.frame();
        EXPECT_EQ(l->state, 1) << c.x << " " << c.z;
        EXPECT_EQ(l->shownSlot, int(c.slot)) << c.x << " " << c.z;
    }
    // With the stop in slot 2 this makes eleven candidates, more than the report holds. It must
    // give 8 when 12 fit and 3 when only 3 fit.
    for (int i = 0; i < 10; ++i) canimLocoSetEntry(r.loco, canimAnimatorBind(r.anim, r.set, 0, 0), 3, 0, 0, -1);
    r.input(0, 1, 1, 0);
    for (int i = 0; i < 200; ++i) r.frame();
    r.input(0, 0, 0, 0);
    // Leaves the loop on the first stopping frame, so that shownSlot still names the chosen stop
    // when the records are compared with it.
    for (int i = 0; i < 120 && l->state != 4; ++i) r.frame();
    ASSERT_EQ(l->state, 4);
    float rec[12 * 9];
    EXPECT_EQ(canimLocoStopReport(r.loco, rec, 12), 8u);
    EXPECT_EQ(canimLocoStopReport(r.loco, rec, 3), 3u);
    canimLocoStopReport(r.loco, rec, 12);
    for (uint32_t i = 0; i < 8; ++i) {
        const bool chosen = (int(rec[9 * i + 6]) & 4) != 0;
        EXPECT_EQ(chosen, int(rec[9 * i]) == l->shownSlot) << i;
    }
}

TEST_F(Loco, TurnInPlaceTurnsTheCharacterToTheRequestedFacing) {
    Rig r;
    r.build();
    // A turn in place: the hips turn a quarter about +y in 0.6 s, then settle until 1 s.
    animtest::Tracks turn;
    // Quaternions hold half the angle. The quarter turn at 0.6 s is therefore the sine and cosine
    // of 45 degrees, both sqrt(0.5), and the keys before it rise in steps of 22.5 degrees, written
    // as multiples of pi / 16.
    const float h = std::sqrt(0.5f);
    turn.duration(1.0f).add("Hips", 1, 0, 4, {0.0f, 0.15f, 0.3f, 0.45f, 0.6f, 1.0f},
                            {0, 0, 0, 1, 0, std::sin(float(M_PI) / 16), 0, std::cos(float(M_PI) / 16),
                             0, std::sin(float(M_PI) / 8), 0, std::cos(float(M_PI) / 8),
                             0, std::sin(3 * float(M_PI) / 16), 0, std::cos(3 * float(M_PI) / 16),
                             0, h, 0, h, 0, h, 0, h});
    const uint32_t slot = canimAnimatorBind(r.anim, turn.make(), 0, 0);
    canimLocoSetEntry(r.loco, slot, 6, 90, 0, -1);
    r.frame();
    const float in[6] = {0, 0, 0, 1, 0, 0};  // face +x: a quarter turn to the left of +z
    canimLocoSetInput(r.loco, in, 6);
    const canim::Loco* l = canim::findLoco(r.loco);
    std::vector<int> seen{l->state};
    for (int i = 0; i < 150; ++i) {
        r.frame();
        if (l->state != seen.back()) seen.push_back(l->state);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 5, 0}));
    EXPECT_NEAR(l->yaw, float(M_PI) / 2, 3.0f * float(M_PI) / 180.0f);
    EXPECT_NEAR(l->turned, float(M_PI) / 2, 3.0f * float(M_PI) / 180.0f);
}

TEST_F(Loco, FrameRootMotionTakesTheTurnBeforeTheControllerReadsIt) {
    Rig r;
    r.build();
    animtest::Tracks turn;
    const float h = std::sqrt(0.5f);
    turn.duration(1.0f).add("Hips", 1, 0, 4, {0.0f, 0.3f, 0.6f, 1.0f},
                            {0, 0, 0, 1, 0, std::sin(float(M_PI) / 8), 0, std::cos(float(M_PI) / 8),
                             0, h, 0, h, 0, h, 0, h});
    const uint32_t slot = canimAnimatorBind(r.anim, turn.make(), 0, 0);
    canimLocoSetEntry(r.loco, slot, 6, 90, 0, -1);
    float params[35];
    canimLocoDefaults(params);
    params[14] = 1.0f;  // root motion delivered as frames
    canimLocoSetParams(r.loco, params, 35);
    r.frame();
    const float in[6] = {0, 0, 0, 1, 0, 0};
    canimLocoSetInput(r.loco, in, 6);
    const canim::Loco* l = canim::findLoco(r.loco);
    bool turned = false;
    for (int i = 0; i < 60; ++i) {
        r.frame();
        // Remembers whether the turn state was seen at any time, since the controller may have
        // left it by the last frame. Without this, the zero yaw checks would also pass if no turn
        // had started.
        turned |= l->state == 5;
        EXPECT_EQ(l->rootYawDelta, 0.0f) << i;
    }
    EXPECT_TRUE(turned);
    EXPECT_EQ(l->lastRootMotionMode, 1);
    EXPECT_EQ(l->turned, 0.0f);  // the clip's turn left with the frames, not through the yaw
}

TEST_F(Loco, ReversingWhileWalkingPivotsAndWalksOn) {
    Rig r;
    r.build();
    // A pivot: the hips turn half round about +y in 0.6 s and hold until 1 s.
    animtest::Tracks pivot;
    pivot.duration(1.0f).add("Hips", 1, 0, 4, {0.0f, 0.3f, 0.6f, 1.0f},
                             {0, 0, 0, 1, 0, std::sin(float(M_PI) / 4), 0, std::cos(float(M_PI) / 4),
                              0, 1, 0, 0, 0, 1, 0, 0});
    const uint32_t slot = canimAnimatorBind(r.anim, pivot.make(), 0, 0);
    canimLocoSetEntry(r.loco, slot, 4, 180, 0, -1);
    const canim::Loco* l = canim::findLoco(r.loco);
    r.input(0, 1, 1, 0);
    for (int i = 0; i < 200; ++i) r.frame();
    ASSERT_EQ(l->state, 2);
    std::vector<int> seen{l->state};
    r.input(0, -1, 1, 0);
    for (int i = 0; i < 200; ++i) {
        r.frame();
        if (l->state != seen.back()) seen.push_back(l->state);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 2}));
    // Plus and minus pi are the same facing, so the sign is dropped before comparing.
    EXPECT_NEAR(std::fabs(l->yaw), float(M_PI), 3.0f * float(M_PI) / 180.0f);
    EXPECT_LT(l->velocity.z, -1.0f);
}

TEST_F(Loco, StrafeModeBlendsDirectionalClipsAndNeedsTwoOfThem) {
    for (int clips : {1, 2}) {
        Rig r;
        r.build();
        animtest::Tracks side;
        side.duration(1.0f).add("Hips", 0, 0, 3, {0.0f, 1.0f}, {0, 0.85f, 0, 1.0f, 0.85f, 0});
        const uint32_t sideSlot = canimAnimatorBind(r.anim, side.make(), 0, 0);
        canimLocoSetEntry(r.loco, 0, 8, 0, 1.2f, -1);
        // The angle of 1000 asks for the direction to be measured from the clip. Its speed is
        // given as 0, and the blend below expects the clip's own 1 m/s.
        if (clips == 2) canimLocoSetEntry(r.loco, sideSlot, 8, 1000, 0, -1);  // measured: +x
        const canim::Loco* l = canim::findLoco(r.loco);
        std::vector<int> seen{l->state};
        r.input(1, 1, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        for (int i = 0; i < 120; ++i) {
            r.frame();
            if (l->state != seen.back()) seen.push_back(l->state);
        }
        if (clips == 1) {
            EXPECT_NE(l->kind, 8);  // a single directional clip changes nothing
            continue;
        }
        EXPECT_EQ(l->kind, 8);
        // Input (1, 1) points 45 degrees between the forward and the side clip, so both weigh one
        // half: 0.5 * (1.2 + 1.0) = 1.1 m/s.
        EXPECT_NEAR(l->strafeSpeed, 0.5f * (1.2f + 1.0f), 0.02f);
        // The strafe flag stays on while the movement drops to zero, so the return to idle comes
        // from stopping and not from leaving the mode.
        r.input(0, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        for (int i = 0; i < 60; ++i) {
            r.frame();
            if (l->state != seen.back()) seen.push_back(l->state);
        }
        EXPECT_EQ(seen, (std::vector<int>{0, 7, 0}));
    }
}

TEST_F(Loco, ScriptedStopTurnsToItsTargetFacing) {
    Rig r;
    r.build();
    for (int i = 0; i < 5; ++i) r.frame();
    std::vector<float> in(16, 0.0f);
    in[6] = 1;     // token
    in[7] = 3;     // the still idle clip: no clip turn of its own
    in[8] = 1;     // end facing +x
    in[10] = 0;    // the clip travels straight ahead
    in[11] = 0.3f; // yaw correction over 0.3 s
    canimLocoSetInput(r.loco, in.data(), 16);
    const canim::Loco* l = canim::findLoco(r.loco);
    r.frame();
    ASSERT_EQ(l->state, 6);
    EXPECT_NEAR(l->stopYawCorrection, float(M_PI) / 2, 1e-5f);
    // Ten frames in all, about 0.167 s of the 0.3 s correction, so the yaw must lie strictly
    // between its start and the quarter turn. The thirty frames after the checks run well past the
    // end of the correction.
    for (int i = 0; i < 9; ++i) r.frame();
    EXPECT_GT(l->yaw, 0.3f);  // eased in, not yet done
    EXPECT_LT(l->yaw, float(M_PI) / 2 - 0.1f);
    for (int i = 0; i < 30; ++i) r.frame();
    EXPECT_NEAR(l->yaw, float(M_PI) / 2, 1e-4f);
    EXPECT_NEAR(l->turned, float(M_PI) / 2, 1e-4f);
}
