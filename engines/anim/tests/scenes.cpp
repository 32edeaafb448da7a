// The procedural biped walk shared by tests and benchmarks.
#include "scenes.h"

#include <algorithm>
#include <cmath>

namespace animtest {

namespace {

// Generates a walking biped from a WalkSpec: the rig, keys at about 60 per second, and the
// foot-down and lift times that belong to them. For each key, ankleAt places the ankle and
// makeWalk solves a two-bone leg in the y-z plane to reach it from the moving hips. Tracks refer
// to joints by name, so the names in the rig and in the tracks have to match. walkClipSet and
// walkAnimator then turn the result into library handles.
constexpr float kThigh = 0.45f, kShin = 0.45f, kHipWidth = 0.1f, kToeReach = 0.12f;

/// Ankle (y, z) of a side at time t, from its foot-down times t0 + k * period.
void ankleAt(const WalkSpec& w, float first, float t, float& y, float& z) {
    const float P = w.period;
    // floor also handles times before the first foot-down: with P = 1, first = 0.25 and t = 0.1, k
    // is -1 and down is -0.75.
    const float k = std::floor((t - first) / P);
    const float down = first + k * P;  // the last foot-down at or before t
    // The foot is planted where the hips will be in the middle of the stance, so it starts ahead
    // of them and ends equally far behind.
    const float plant = w.speed * (down + 0.5f * w.stance * P);
    const float since = t - down;
    y = w.ankleHeight;
    z = plant;
    if (since < w.stance * P) return;
    const float u = (since - w.stance * P) / ((1.0f - w.stance) * P);
    // Smoothstep has zero slope at both ends, so the foot leaves and lands without a jump in
    // speed. At u = 1 it has moved speed * P, exactly the distance to the next plant.
    const float e = u * u * (3.0f - 2.0f * u);
    z = plant + e * w.speed * P;
    y = w.ankleHeight + w.lift * std::sin(3.14159265f * u);
}

void addRotX(std::vector<float>& v, float angle) {
    v.insert(v.end(), {std::sin(angle / 2), 0.0f, 0.0f, std::cos(angle / 2)});
}

}  // namespace

Walk makeWalk(const WalkSpec& spec) {
    Walk w;
    w.spec = spec;
    w.duration = spec.period * float(spec.cycles);
    const float toeDrop = spec.ankleHeight - spec.toeHeight;
    RigDesc& r = w.rig;
    // The hips must stay joint 0, since the legs and the spine name that index as parent.
    r.joint("Hips", -1, 0, spec.hipHeight, 0);
    const char* sides[2] = {"Left", "Right"};
    for (int side = 0; side < 2; ++side) {
        // Taken before the side's joints are added, so base is the upper leg, base + 1 the lower
        // leg and base + 2 the foot.
        const int32_t base = int32_t(r.parents.size());
        const std::string s = sides[side];
        r.joint(s + "UpLeg", 0, side == 0 ? kHipWidth : -kHipWidth, 0, 0);
        r.joint(s + "Leg", base, 0, -kThigh, 0);
        r.joint(s + "Foot", base + 1, 0, -kShin, 0);
        r.joint(s + "ToeBase", base + 2, 0, -toeDrop, kToeReach);
    }
    const int32_t spine = int32_t(r.parents.size());
    r.joint("Spine", 0, 0, 0.1f, 0).joint("Spine1", spine, 0, 0.15f, 0);
    r.joint("Neck", spine + 1, 0, 0.2f, 0).joint("Head", spine + 2, 0, 0.1f, 0);
    std::vector<int32_t> hands;
    for (int side = 0; side < 2; ++side) {
        const int32_t arm = int32_t(r.parents.size());
        const std::string s = sides[side];
        const float x = side == 0 ? 0.18f : -0.18f;
        r.joint(s + "Arm", spine + 1, x, 0.15f, 0).joint(s + "ForeArm", arm, 0, -0.28f, 0);
        r.joint(s + "Hand", arm + 1, 0, -0.25f, 0);
        hands.push_back(arm + 2);
    }
    std::vector<int32_t> fillers;
    for (int i = 0; i < spec.fillers; ++i) {
        // Fillers form two chains: 0 and 1 hang from the hands, and each later one from the filler
        // two before it on the same side.
        const int32_t parent = i < 2 ? hands[size_t(i)] : fillers[size_t(i - 2)];
        fillers.push_back(int32_t(r.parents.size()));
        r.joint((i % 2 ? "RightFinger" : "LeftFinger") + std::to_string(i / 2), parent, 0, -0.02f, 0);
    }

    // At least one interval keeps the division by n valid for very short walks; 2 s give 120
    // intervals and 121 keys.
    const int n = std::max(1, int(std::lround(w.duration * 60.0f)));
    std::vector<float> times(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) times[size_t(i)] = w.duration * float(i) / float(n);
    std::vector<float> hips;
    std::vector<float> rot[2][3];
    std::vector<float> sway;
    for (float t : times) {
        const float hz = spec.speed * t;
        hips.insert(hips.end(), {0.0f, spec.hipHeight, hz});
        for (int side = 0; side < 2; ++side) {
            float y, z;
            ankleAt(spec, spec.leftDown + (side ? 0.5f * spec.period : 0.0f), t, y, z);
            const float dy = y - spec.hipHeight, dz = z - hz;
            // Kept just short of the full leg length, so the triangle below exists and the knee
            // stays slightly bent.
            const float L = std::min(std::sqrt(dy * dy + dz * dz), kThigh + kShin - 1e-4f);
            const float phi = std::atan2(dz, -dy);
            // The law of cosines gives the angle between the thigh and the hip-ankle line; adding
            // it to phi bends the knee forward.
            const float A = std::acos(std::clamp((kThigh * kThigh + L * L - kShin * kShin) / (2 * kThigh * L), -1.0f, 1.0f));
            const float a1 = phi + A;
            const float kz = kThigh * std::sin(a1), ky = -kThigh * std::cos(a1);
            const float a2 = std::atan2(dz - kz, -(dy - ky));
            addRotX(rot[side][0], -a1);
            addRotX(rot[side][1], -(a2 - a1));
            // The three local rotations add up to zero: -a1 - (a2 - a1) + a2. This keeps the foot
            // level and the toe at toeHeight while the ankle is at ankleHeight.
            addRotX(rot[side][2], a2);
        }
        addRotX(sway, 0.1f * std::sin(6.2831853f * t / spec.period));
    }
    Tracks& tr = w.tracks;
    tr.duration(w.duration);
    tr.add("Hips", 0, 0, 3, times, hips);
    for (int side = 0; side < 2; ++side) {
        const std::string s = sides[side];
        tr.add(s + "UpLeg", 1, 0, 4, times, rot[side][0]);
        tr.add(s + "Leg", 1, 0, 4, times, rot[side][1]);
        tr.add(s + "Foot", 1, 0, 4, times, rot[side][2]);
    }
    for (int i = 0; i < spec.fillers; ++i)
        tr.add((i % 2 ? "RightFinger" : "LeftFinger") + std::to_string(i / 2), 1, 0, 4, times, sway);

    for (int side = 0; side < 2; ++side) {
        const float first = spec.leftDown + (side ? 0.5f * spec.period : 0.0f);
        // Starting at -1 catches a lift whose foot-down was before time 0. With period 1, stance
        // 0.6 and first = 0.5, d is -0.5 but l is 0.1, so only the lift is stored; equal indices
        // in the two lists therefore need not belong to the same step.
        for (int k = -1; k <= spec.cycles; ++k) {
            const float d = first + float(k) * spec.period, l = d + spec.stance * spec.period;
            if (d >= 0.0f && d < w.duration) w.footDown[side].push_back(d);
            if (l >= 0.0f && l < w.duration) w.lift[side].push_back(l);
        }
    }
    return w;
}

// Returns 0 when no clip set could be made; the rig is applied only to a valid one.
uint32_t walkClipSet(const Walk& w) {
    const uint32_t set = w.tracks.make();
    if (set) w.rig.apply(set);
    return set;
}

// A set of 0 gives an animator with nothing bound; otherwise the clip goes to slot 0. No skin
// flags are passed.
uint32_t walkAnimator(const Walk& w, uint32_t set) {
    const uint32_t id = canimAnimatorCreate(uint32_t(w.rig.parents.size()), w.rig.parents.data(),
                                            w.rig.names.c_str(), w.rig.rest.data(), nullptr, 0);
    if (id && set) canimAnimatorBind(id, set, 0, 0);
    return id;
}

}  // namespace animtest
