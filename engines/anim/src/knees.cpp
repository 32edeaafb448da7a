// Knee hinge calibration from the knee rotation tracks of the bound clips, and the plant heights
// of the feet from their still contacts.
#include "knees.h"

#include <anim/canim.h>
#include <core/env.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "module.h"
#include "rig_analysis.h"
#include "slot_curves.h"

namespace canim {

namespace {

// Derives each knee's hinge axis, in the hip joint's frame, from how the knee turns in the bound
// clips, and takes typical foot heights from still ground contacts. calibrateKneeAxis prepares
// feet, root joint and slot curves and then runs calibrateSide per leg, which stores its results
// in the animator. The read-outs calibrate on first use through ensureKneeAxis. kneePole combines
// the stored axis with a sampled pose to tell which way the knee points.
constexpr float kThirtyDegrees = 0.5235988f;

// The rotation between two neighbouring samples; the angle, in radians, doubles as the weight of
// its axis.
struct Meas {
    float3 axis;
    float angle;
};

// Callers here pass the vector itself as fallback, so a zero vector stays zero instead of turning
// into NaN.
float3 normalizedOr(const float3& v, const float3& fallback) {
    const float len = glm::length(v);
    return len > 0.0f ? v / len : fallback;
}

float angleBetween(const float3& x, const float3& y) {
    return std::acos(std::clamp(glm::dot(x, y), -1.0f, 1.0f));
}

const Track* kneeTrack(const Slot& s, int32_t knee) {
    for (const BoundTrack& b : s.tracks)
        if (b.joint == knee && b.track->path == kPathRotation) return b.track;
    return nullptr;
}

// Plant heights come first and do not depend on the leg chain. The axis is then an angle-weighted
// mean, refined by aligning signs and dropping outliers, and its sign is finally settled on
// sampled poses.
void calibrateSide(AnimatorState& a, int side, bool trace) {
    const char letter = side == 0 ? 'L' : 'R';
    AnimatorState::KneeAxis& rec = a.knees[side];
    // Old results are cleared before any early return, so a failed calibration cannot leave stale
    // ones.
    rec = {};
    a.plantValid[side] = 0;

    std::vector<float> ankles, toes;
    for (Slot& s : a.slots) {
        if (!s.clip) continue;
        for (const ContactSpan& span : s.curves.contacts[side]) {
            if (span.stillFrom < 0.0f) continue;
            ankles.push_back(span.minAnkle);
            toes.push_back(span.minToe);
        }
    }
    if (!ankles.empty()) {
        // The median resists odd contacts; with four heights it is the third smallest. Ankle and
        // toe are ordered separately, so the two medians may come from different contacts.
        const size_t mid = ankles.size() / 2;
        std::nth_element(ankles.begin(), ankles.begin() + ptrdiff_t(mid), ankles.end());
        std::nth_element(toes.begin(), toes.begin() + ptrdiff_t(mid), toes.end());
        a.plantAnkle[side] = ankles[mid];
        a.plantToe[side] = toes[mid];
        a.plantValid[side] = 1;
    }

    int32_t foot, knee, hip;
    if (!legChain(a, side, foot, knee, hip)) return;

    std::vector<Meas> meas;
    float3 R(0.0f);
    std::set<std::pair<uint32_t, uint16_t>> seen;
    for (const Slot& s : a.slots) {
        const float d = s.duration();
        if (!s.clip || !(d > 0.0f)) continue;
        // A clip bound to several slots counts once.
        if (!seen.insert({s.clipSet, s.clipIndex}).second) continue;
        const Track* tr = kneeTrack(s, knee);
        if (!tr) continue;
        const double nd = std::ceil(double(d) * 60.0);
        // Skips clips that would need more than 1048576 samples, nearly five hours at 60 per
        // second.
        if (!(nd <= double(1 << 20))) continue;
        const int n = std::max(1, int(nd));
        Cursor cursor;
        quat prev = sampleQuat(*tr, 0.0f, cursor);
        const size_t before = meas.size();
        for (int b = 1; b <= n; ++b) {
            const quat cur = sampleQuat(*tr, float(b) * d / float(n), cursor);
            // Multiplying by the inverse of prev on the right expresses the step in the parent's
            // frame, so the axis does not depend on how far the knee is already bent.
            quat q = normalizeOrIdentity(cur * glm::conjugate(prev));
            if (q.w < 0.0f) q = -q;
            prev = cur;
            const float3 v(q.x, q.y, q.z);
            const float L = glm::length(v);
            const float angle = 2.0f * std::atan2(L, std::fabs(q.w));
            // Steps under half a degree carry too little direction to trust; at 60 samples per
            // second that is a knee slower than 30 degrees per second.
            if (L < 0.000001f || angle < 0.008726646f) continue;
            float3 axis = v / L;
            // Bending and stretching turn about opposite axes; without the flip they would cancel
            // in the sum.
            if (glm::dot(axis, R) < 0.0f) axis = -axis;
            R += axis * angle;
            meas.push_back({axis, angle});
        }
        if (trace) std::printf("[knee] %c %-24s %d measurements\n", letter, s.clip->name.c_str(), int(meas.size() - before));
    }
    if (meas.size() < 8 || glm::length(R) < 0.00001f) {
        if (trace) std::printf("[knee] %c too little knee motion to calibrate (%d measurements)\n", letter, int(meas.size()));
        return;
    }
    const float3 D = R / glm::length(R);
    float3 sum(0.0f);
    for (Meas& m : meas) {
        // Early axes were aligned to an unfinished sum, so all are aligned again to the final
        // direction.
        if (glm::dot(m.axis, D) < 0.0f) m.axis = -m.axis;
        sum += m.axis * m.angle;
    }
    const float3 M = normalizedOr(sum, sum);
    float3 K(0.0f);
    float keptWeight = 0.0f, totalWeight = 0.0f;
    int kept = 0;
    for (const Meas& m : meas) {
        totalWeight += m.angle;
        // Steps over 30 degrees off the mean are left out of the axis.
        if (angleBetween(m.axis, M) > kThirtyDegrees) continue;
        K += m.axis * m.angle;
        keptWeight += m.angle;
        ++kept;
    }
    float3 A = glm::length(K) > 0.00001f ? K / glm::length(K) : M;
    float spreadSum = 0.0f, spreadWeight = 0.0f, spreadMax = 0.0f;
    // The spread is measured from the refined axis, so its set of steps can differ slightly from
    // the kept ones.
    for (const Meas& m : meas) {
        const float ang = angleBetween(m.axis, A);
        if (ang > kThirtyDegrees) continue;
        spreadSum += ang * m.angle;
        spreadWeight += m.angle;
        spreadMax = std::max(spreadMax, ang);
    }
    rec.axis = A;
    rec.valid = 1;
    rec.spreadMean = spreadWeight > 0.0f ? spreadSum / spreadWeight : 0.0f;
    rec.spreadMax = spreadMax;
    rec.kept = float(kept);

    // Sign: the axis crossed with the hip-to-foot line points where the knee bends out.
    float vote = 0.0f, offset = 0.0f;
    ModelPose pose;
    for (const Slot& s : a.slots) {
        const float d = s.duration();
        if (!s.clip || !(d > 0.0f)) continue;
        // Samples the middle of seven equal parts: a 1.4 s clip is read at 0.1, 0.3 and so on to
        // 1.3 s.
        for (int i = 0; i < 7; ++i) {
            slotClipPose(a, s, (float(i) + 0.5f) * d / 7.0f, pose);
            const float3 hipP = pose.positions[size_t(hip)];
            float3 u = pose.positions[size_t(foot)] - hipP;
            if (glm::length(u) < 0.0001f) continue;
            u = glm::normalize(u);
            float3 p = pose.positions[size_t(knee)] - hipP;
            // What remains is the knee's offset from the hip-foot line. A nearly straight leg has
            // a short offset and so hardly votes.
            p -= glm::dot(p, u) * u;
            const float3 ax = pose.rotations[size_t(hip)] * A;
            vote += glm::dot(p, glm::cross(ax, u));
            offset = std::max(offset, glm::length(p));
        }
        // Stops at the first slot after which the bend and the vote are both clear.
        if (offset > 0.1f && std::fabs(vote) > 0.05f) break;
    }
    // Legs that never bend beyond 0.02 keep the sign they have, since their vote means little.
    if (offset > 0.02f && vote < 0.0f) rec.axis = -A;
    if (trace) {
        const float3 f = rec.axis;
        std::printf("[knee] %c axis (%.3f %.3f %.3f) spread %.1f/%.1f deg  kept %d (%.0f%% wt)  signOff %.3f m vote %.4f  plant ankle %.3f toe %.3f\n",
                    letter, double(f.x), double(f.y), double(f.z), double(rec.spreadMean * 57.2958f),
                    double(rec.spreadMax * 57.2958f), kept,
                    double(totalWeight > 0.0f ? 100.0f * keptWeight / totalWeight : 0.0f), double(offset),
                    double(vote), double(a.plantValid[side] ? a.plantAnkle[side] : -1.0f),
                    double(a.plantValid[side] ? a.plantToe[side] : -1.0f));
    }
}

}  // namespace

void calibrateKneeAxis(AnimatorState& a) {
    // Set before the work, so a knee without enough motion is not calibrated again on each query.
    a.kneesCalibrated = 1;
    ensureFeet(a);
    resolveRootJoint(a);
    // calibrateSide reads the contact spans from these curves, so they must be filled first.
    for (Slot& s : a.slots)
        if (s.clip) ensureSlotCurves(a, s);
    const bool trace = core::envValue("CANIM_KNEE_TRACE") != nullptr;
    for (int side = 0; side < 2; ++side) calibrateSide(a, side, trace);
    if (trace) std::fflush(stdout);
}

void ensureKneeAxis(AnimatorState& a) {
    if (!a.kneesCalibrated) calibrateKneeAxis(a);
}

bool kneePole(AnimatorState& a, size_t slot, int side, float t, float* out) {
    if (slot >= a.slots.size() || !a.slots[slot].clip) return false;
    ensureKneeAxis(a);
    int32_t foot, knee, hip;
    if (!a.knees[side].valid || !legChain(a, side, foot, knee, hip)) return false;
    const Slot& s = a.slots[slot];
    ModelPose pose;
    slotClipPose(a, s, clampInput(t, 0.0f, s.duration()), pose);
    const float3 ax = pose.rotations[size_t(hip)] * a.knees[side].axis;
    const float3 an = normalizedOr(ax, ax);
    const float3 hipP = pose.positions[size_t(hip)];
    float3 u = pose.positions[size_t(foot)] - hipP;
    // With the foot at the hip there is no leg line, and the thigh direction replaces it.
    if (glm::length(u) > 0.0001f) {
        u = glm::normalize(u);
    } else {
        u = pose.positions[size_t(knee)] - hipP;
        u = normalizedOr(u, u);
    }
    // The operand order must match the sign vote in calibrateSide, or the pole would point behind
    // the knee.
    const float3 c = glm::cross(an, u);
    const float3 pole = normalizedOr(c, c);
    const float v[6] = {pole.x, pole.y, pole.z, an.x, an.y, an.z};
    std::copy(v, v + 6, out);
    return true;
}

}  // namespace canim

using namespace canim;

extern "C" {

// Writes eight floats: axis, mean and largest spread in radians, number of kept steps, ankle and
// toe plant heights. A height of -1e9 means no still contact was found. Without a valid axis
// nothing is written, heights included.
int32_t canimAnimatorKneeAxis(uint32_t id, uint32_t side, float* out) {
    AnimatorState* a = findAnimator(id);
    if (!a || !out || side > 1) return 0;
    return guarded("canimAnimatorKneeAxis", int32_t(0), [&]() -> int32_t {
        ensureKneeAxis(*a);
        const AnimatorState::KneeAxis& k = a->knees[side];
        if (!k.valid) return 0;
        const bool plant = a->plantValid[side];
        const float v[8] = {k.axis.x, k.axis.y, k.axis.z, k.spreadMean, k.spreadMax, k.kept,
                            plant ? a->plantAnkle[side] : -1e9f, plant ? a->plantToe[side] : -1e9f};
        std::copy(v, v + 8, out);
        return 1;
    });
}

int32_t canimAnimatorSlotKneePole(uint32_t id, uint32_t slot, uint32_t side, float* out, float time) {
    AnimatorState* a = findAnimator(id);
    // Only the low 16 bits select the slot, so 0x10002 means slot 2.
    slot &= 0xFFFFu;
    if (!a || !out || side > 1 || slot >= a->slots.size()) return 0;
    return guarded("canimAnimatorSlotKneePole", int32_t(0), [&]() -> int32_t {
        // A negative time asks for the slot's current time.
        const float t = time < 0.0f ? a->slots[slot].time : time;
        return kneePole(*a, slot, int(side), t, out) ? 1 : 0;
    });
}

}  // extern "C"
