// Pose fitting: best continuation times, cached fit scores, exits and cyclic alignment.
#include "pose_fit.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "curve_queries.h"
#include "module.h"
#include "rig_analysis.h"

namespace canim {

namespace {

// Compares clips by the positions and velocities of feet, toes, foot parents and root, after
// removing horizontal root travel and heading. One path searches a time window of a target clip
// for the pose closest to a source moment, another scores a source clip sample by sample and
// caches the result on its slot, and a third slides one looping clip against another. All pose
// through poseAt and weight joints by the source's foot contacts. The exported functions resolve
// the root joint first, then curves are ensured, because posing reads the root frame and heading
// and weighting reads contacts.
constexpr float kFitOtherWeight = 0.5f;
constexpr int kGrid = 96;
// Candidate cycle lengths for the second clip in canimAnimatorSlotAlign, relative to the first: at
// 0.5 it plays two cycles during one of the first clip's.
constexpr float kRatios[7] = {1.0f / 3.0f, 0.5f, 2.0f / 3.0f, 1.0f, 1.5f, 2.0f, 3.0f};

using Pose = std::vector<float3>;

// The order of this list is the index order of every Pose and weight vector built from it. A joint
// can appear twice, for example when both feet share a parent, and then counts twice in the cost.
// Joint 0 is not added as a foot's parent.
void fitJoints(AnimatorState& a, std::vector<int32_t>& out) {
    out.clear();
    ensureFeet(a);
    for (const AnimatorState::FootJoint& f : a.footJoints) {
        if (f.foot < 0) continue;
        out.push_back(f.foot);
        if (f.toe >= 0) out.push_back(f.toe);
        const int32_t p = a.rig.joints[size_t(f.foot)].parent;
        if (p > 0) out.push_back(p);
    }
    if (a.rootJoint >= 0) out.push_back(a.rootJoint);
}

/// Fit-space pose of a slot's clip at t (no wrapping).
void poseAt(const AnimatorState& a, const Slot& s, float t, const std::vector<int32_t>& joints, Pose& out) {
    ModelPose pose;
    slotClipPose(a, s, t, pose);
    glm::vec2 offset(0.0f);
    float h = 0.0f;
    const int32_t r = a.rootJoint;
    if (r >= 0) {
        // Without a translation track the root stays at rest, so the offset is zero and only the
        // heading is removed.
        float3 local = a.rig.joints[size_t(r)].restT;
        for (const BoundTrack& b : s.tracks) {
            if (b.joint == r && b.track->path == kPathTranslation) {
                Cursor c;
                local = sampleVec3(*b.track, t, c);
            }
        }
        const float3 m = a.rootFrame * (local - a.rig.joints[size_t(r)].restT);
        offset = glm::vec2(m.x, m.z);
        if (s.curves.baked && !s.curves.heading.empty()) h = s.curves.sample(s.curves.heading, t);
    }
    out.resize(joints.size());
    // Turns the pose by minus the heading so that its facing ends up on +Z, while height is kept.
    // With h at 90 degrees, a point at dx 1, dz 0 lands at x 0, z 1.
    const float cs = std::cos(h), sn = std::sin(h);
    for (size_t k = 0; k < joints.size(); ++k) {
        const float3 p = pose.positions[size_t(joints[k])];
        const float dx = p.x - offset.x, dz = p.z - offset.y;
        out[k] = float3(dx * cs - dz * sn, p.y, dx * sn + dz * cs);
    }
}

// Both ends of a span count as planted. The first span containing t wins, and null means the foot
// is off the ground.
const ContactSpan* plantedSpan(const SlotCurves& c, int side, float t) {
    for (const ContactSpan& s : c.contacts[side])
        if (s.from <= t && t <= s.to) return &s;
    return nullptr;
}

/// Per-joint weights from the source slot's foot contacts at t; planted[side] tells which sides
/// gave weight 8 to their foot and toe.
void fitWeights(const AnimatorState& a, const SlotCurves& c, float t, const std::vector<int32_t>& joints,
                std::vector<float>& w, bool planted[2]) {
    w.assign(joints.size(), kFitOtherWeight);
    for (int side = 0; side < 2; ++side) {
        planted[side] = plantedSpan(c, side, t) != nullptr;
        if (!planted[side]) continue;
        const AnimatorState::FootJoint& f = a.footJoints[side];
        const int32_t parent = f.foot >= 0 ? a.rig.joints[size_t(f.foot)].parent : -1;
        for (size_t k = 0; k < joints.size(); ++k) {
            if (joints[k] == f.foot || (f.toe >= 0 && joints[k] == f.toe)) w[k] = 8.0f;
            else if (f.foot >= 0 && joints[k] == parent) w[k] = 2.0f;
        }
    }
}

// Weighted mean of position distance plus a tenth of velocity distance; h must be above zero. The
// bonus scales the sum but not the divisor, so it raises the cost instead of being averaged out:
// one joint 0.1 apart with equal velocities costs 0.1, or 0.25 with a bonus of 1.5.
float pairCost(const Pose& p0, const Pose& p1, const Pose& q0, const Pose& q1, float h,
               const std::vector<float>& w, const std::vector<float>* bonus) {
    float sum = 0.0f, ws = 0.0f;
    for (size_t k = 0; k < w.size(); ++k) {
        const float d = glm::length(p0[k] - q0[k]);
        const float e = glm::length((p1[k] - p0[k]) / h - (q1[k] - q0[k]) / h);
        sum += (1.0f + (bonus ? (*bonus)[k] : 0.0f)) * w[k] * (d + 0.1f * e);
        ws += w[k];
    }
    return ws > 0.0f ? sum / ws : 0.0f;
}

// Samples of one loop, indexed by sample and then by fitJoints position. Sample i sits at i *
// duration / count, so the end of the clip is left out because it meets sample 0.
struct PoseGrid {
    int count = 0;
    float duration = 0.0f;
    std::vector<Pose> poses;
    std::vector<Pose> velocities;
};

void bakePoseGrid(const AnimatorState& a, const Slot& s, const std::vector<int32_t>& joints, int n, PoseGrid& g) {
    g.count = n;
    g.duration = s.duration();
    g.poses.resize(size_t(n));
    g.velocities.resize(size_t(n));
    const float h = std::min(1.0f / 60.0f, s.curves.dt);
    for (int i = 0; i < n; ++i) poseAt(a, s, float(i) * g.duration / float(n), joints, g.poses[size_t(i)]);
    Pose next;
    // This needs a second pass: the last sample's step can land on pose 0, and the others may read
    // the pose after their own.
    for (int i = 0; i < n; ++i) {
        // Wrapping the step keeps velocity continuous over the loop seam.
        const float t = float(i) * g.duration / float(n), u = std::fmod(t + h, g.duration);
        // A step of one grid interval reads the next grid pose instead of posing the clip again.
        const int j = (i + 1) % n;
        const bool onGrid = std::fabs(u - float(j) * g.duration / float(n)) <= 1e-6f * g.duration;
        if (!onGrid) poseAt(a, s, u, joints, next);
        const Pose& p1 = onGrid ? g.poses[size_t(j)] : next;
        g.velocities[size_t(i)].resize(joints.size());
        for (size_t k = 0; k < joints.size(); ++k) g.velocities[size_t(i)][k] = (p1[k] - g.poses[size_t(i)][k]) / h;
    }
}

}  // namespace

// Returns the target time within [lo, hi] whose pose and motion best continue the source at t, or
// -1 when a slot, clip or joint list is missing. In that case cost is left unwritten.
float bestPoseMatch(AnimatorState& a, size_t source, float t, size_t target, float lo, float hi, float* cost) {
    if (source >= a.slots.size() || target >= a.slots.size()) return -1.0f;
    Slot& s = a.slots[source];
    Slot& g = a.slots[target];
    if (!s.clip || !g.clip) return -1.0f;
    ensureSlotCurves(a, s);
    ensureSlotCurves(a, g);
    std::vector<int32_t> joints;
    fitJoints(a, joints);
    if (joints.empty()) return -1.0f;
    const float D = g.duration();
    const float h = std::min(1.0f / 60.0f, g.curves.dt);
    Pose p0, p1, q0, q1;
    poseAt(a, s, t, joints, p0);
    // Clamping at the clip's end makes both poses equal there, so the velocity fades to zero
    // instead of reading past the end.
    poseAt(a, s, std::min(t + h, s.duration()), joints, p1);
    // Both limits are held inside the clip, and a reversed window collapses to its lower limit,
    // which still gets one test.
    const float lo2 = std::max(std::min(D, lo), 0.0f);
    const float hi2 = std::max(std::min(D, hi), lo2);
    // Aims for 24 steps but never goes finer than 1/30 s or the curve spacing: a 1.2 s window
    // steps by 0.05 s, a 0.4 s window by 1/30 s.
    const float step = std::max((hi2 - lo2) / 24.0f, std::max(1.0f / 30.0f, g.curves.dt));
    std::vector<float> w;
    bool planted[2];
    fitWeights(a, s.curves, t, joints, w, planted);
    float best = std::numeric_limits<float>::infinity(), bestU = lo2;
    std::vector<float> bonus(joints.size());
    for (float u = lo2; u <= hi2 + 0.0001f; u += step) {
        std::fill(bonus.begin(), bonus.end(), 0.0f);
        for (int side = 0; side < 2; ++side) {
            const ContactSpan* span = planted[side] ? plantedSpan(g.curves, side, u) : nullptr;
            if (!span) continue;
            // A foot planted in both clips must match more closely the longer the target contact
            // still lasts. With 0.25 s or less left the bonus is 0, with 0.5 s it is 0.75, and
            // from 0.75 s it is 1.5. A contact reaching the last 0.05 s of the clip gets the full
            // bonus.
            const float E = span->to >= D - 0.05f ? 2e9f : 2.0f * (span->to - u - 0.25f);
            const float K = 1.5f * std::clamp(E, 0.0f, 1.0f);
            const AnimatorState::FootJoint& f = a.footJoints[side];
            for (size_t k = 0; k < joints.size(); ++k)
                if (w[k] == 8.0f && (joints[k] == f.foot || (f.toe >= 0 && joints[k] == f.toe))) bonus[k] = K;
        }
        poseAt(a, g, u, joints, q0);
        poseAt(a, g, std::min(u + h, D), joints, q1);
        const float c = pairCost(p0, p1, q0, q1, h, w, &bonus);
        // The strict comparison keeps the earliest time on a tie.
        if (c < best) {
            best = c;
            bestU = u;
        }
    }
    if (cost) *cost = best;
    return bestU;
}

// Returns one score per source curve sample, lower being closer. The pointer refers to the cache
// entry inside the source slot, so it must not be used after that entry is removed.
const std::vector<float>* slotFit(AnimatorState& a, size_t source, size_t target, int mode) {
    if (source >= a.slots.size() || target >= a.slots.size()) return nullptr;
    Slot& s = a.slots[source];
    Slot& g = a.slots[target];
    if (!s.clip || !g.clip) return nullptr;
    // All nonzero modes share one entry: target 3 gives key 3 in mode 0 and 65539 otherwise.
    const uint32_t key = uint32_t(target & 0xFFFFu) | (mode != 0 ? 1u << 16 : 0u);
    if (auto it = s.fitCache.find(key); it != s.fitCache.end()) return &it->second;
    ensureSlotCurves(a, s);
    ensureSlotCurves(a, g);
    std::vector<int32_t> joints;
    fitJoints(a, joints);
    const int N = s.curves.count;
    std::vector<float>& scores = s.fitCache[key];
    // With no joints the scores stay zero, and with fewer than two samples a single zero is
    // stored. Either result is cached like a computed one.
    scores.assign(N >= 2 ? size_t(N) : 1u, 0.0f);
    if (joints.empty() || N < 2) return &scores;
    const float ds = s.duration(), dg = g.duration();
    const float h = std::min(1.0f / 60.0f, s.curves.dt);
    Pose p0, p1, q0, q1;
    std::vector<float> w;
    bool planted[2];
    for (int k = 0; k < N; ++k) {
        const float t = std::min(float(k) * s.curves.dt, ds);
        float u;
        if (mode != 0) {
            // Nonzero modes compare equal clip times, holding the target at its end once it runs
            // out.
            u = std::min(t, dg);
        } else {
            const float phase = s.curves.hasPhase ? s.curves.phase[size_t(k)] : (ds > 0.0f ? t / ds : 0.0f);
            if (!(dg > 0.0f)) {
                u = 0.0f;
            } else {
                const float f = phase - std::floor(phase);
                const SlotCurves& gc = g.curves;
                if (gc.baked && gc.hasPhase && !gc.phase.empty()) {
                    const float phi0 = gc.phaseStart;
                    // Moves the fractional phase into the cycle that starts at phi0. With phi0 at
                    // 2.3 and f at 0.1 this gives 2.1, which lies before the start, so it becomes
                    // 3.1. The cap then keeps it within the baked curve for the inverse lookup.
                    float p = f - (phi0 - std::floor(phi0)) + phi0;
                    if (p < phi0) p += 1.0f;
                    p = std::min(p, gc.phase[size_t(gc.count - 1)]);
                    u = gc.inverse(gc.phase, p);
                } else {
                    u = f * dg;
                }
            }
        }
        fitWeights(a, s.curves, t, joints, w, planted);
        poseAt(a, s, t, joints, p0);
        poseAt(a, s, std::min(t + h, ds), joints, p1);
        poseAt(a, g, u, joints, q0);
        poseAt(a, g, std::min(u + h, dg), joints, q1);
        scores[size_t(k)] = pairCost(p0, p1, q0, q1, h, w, nullptr);
    }
    return &scores;
}

}  // namespace canim

using namespace canim;

extern "C" {

uint32_t canimAnimatorSlotFit(uint32_t id, uint32_t source, uint32_t target, int32_t mode, float* out,
                              uint32_t capacity) {
    AnimatorState* a = findAnimator(id);
    if (!a) return 0;
    return guarded("canimAnimatorSlotFit", 0u, [&]() -> uint32_t {
        resolveRootJoint(*a);
        const std::vector<float>* scores = slotFit(*a, source & 0xFFFFu, target & 0xFFFFu, mode);
        if (!scores) return 0;
        // The return value is the full score count even when fewer are copied, so a call with a
        // null out can be used to size the buffer.
        if (out) std::copy_n(scores->begin(), std::min<size_t>(capacity, scores->size()), out);
        return uint32_t(scores->size());
    });
}

// Finds the earliest sample time whose score is at or below the threshold, or returns -1 if there
// is none. Snapping moves that time to the next foot contact start on either side.
float canimAnimatorSlotExit(uint32_t id, uint32_t source, uint32_t target, float threshold, int32_t snap,
                            int32_t mode) {
    AnimatorState* a = findAnimator(id);
    if (!a) return -1.0f;
    return guarded("canimAnimatorSlotExit", -1.0f, [&]() -> float {
        resolveRootJoint(*a);
        const size_t si = source & 0xFFFFu;
        const std::vector<float>* scores = slotFit(*a, si, target & 0xFFFFu, mode);
        if (!scores || scores->size() < 2) return -1.0f;
        const Slot& s = a->slots[si];
        size_t k = 0;
        while (k < scores->size() && !((*scores)[k] <= threshold)) ++k;
        if (k == scores->size()) return -1.0f;
        const float t = float(k) * s.curves.dt;
        if (!snap) return t;
        float m = std::numeric_limits<float>::infinity();
        for (int side = 0; side < 2; ++side)
            for (const ContactSpan& span : s.curves.contacts[side])
                if (span.from >= t) m = std::min(m, span.from);
        // With no contact starting at or after t, the unsnapped time is returned.
        return std::isfinite(m) ? m : t;
    });
}

// Finds the shift and cycle length at which B best matches A over a whole loop. On success it
// returns 1 and writes four floats to out: shift, cycle length, cost and margin.
int32_t canimAnimatorSlotAlign(uint32_t id, uint32_t slotA, uint32_t slotB, float offset, float scale,
                               float* out) {
    AnimatorState* a = findAnimator(id);
    slotA &= 0xFFFFu;
    slotB &= 0xFFFFu;
    if (!a || !out || slotA >= a->slots.size() || slotB >= a->slots.size()) return 0;
    Slot& A = a->slots[slotA];
    Slot& B = a->slots[slotB];
    if (!A.clip || !B.clip || !(A.duration() > 0.0f) || !(B.duration() > 0.0f)) return 0;
    if (!std::isfinite(offset) || !std::isfinite(scale)) return 0;
    return guarded("canimAnimatorSlotAlign", 0, [&]() -> int32_t {
        resolveRootJoint(*a);
        ensureSlotCurves(*a, A);
        ensureSlotCurves(*a, B);
        std::vector<int32_t> joints;
        fitJoints(*a, joints);
        if (joints.empty()) return 0;
        const float c = scale > 0.0f ? scale : 1.0f;
        // Rounds to the nearest sample count, so 1 s at a spacing of 1/30 s gives 30. Clamping
        // happens in double, before the cast, so that a huge quotient cannot overflow the int.
        const double nd = std::trunc(double(A.duration()) / std::max(1.0 / 60.0, double(A.curves.dt)) + 0.5);
        const int n = int(std::clamp(nd, 8.0, double(1 << 20)));
        PoseGrid ga, gb;
        bakePoseGrid(*a, A, joints, n, ga);
        bakePoseGrid(*a, B, joints, kGrid, gb);
        std::vector<std::vector<float>> weights(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            bool planted[2];
            fitWeights(*a, A.curves, float(i) * A.duration() / float(n), joints, weights[size_t(i)], planted);
        }
        float best = std::numeric_limits<float>::infinity(), bestOffset = 0.0f, bestR = c;
        float curve[kGrid], bestCurve[kGrid];
        const size_t J = joints.size();
        // Flat copies: A's poses, velocities and weights per sample, B's per grid entry.
        std::vector<float3> pa(size_t(n) * J), va(size_t(n) * J), pb(kGrid * J), vb(kGrid * J);
        const size_t ns = static_cast<size_t>(n);
        std::vector<float> wa(ns * J), wsum(ns);
        for (size_t i = 0; i < size_t(n); ++i) {
            for (size_t k = 0; k < J; ++k) {
                pa[i * J + k] = ga.poses[i][k];
                va[i * J + k] = ga.velocities[i][k];
                wa[i * J + k] = weights[i][k];
                wsum[i] += weights[i][k];
            }
        }
        for (size_t g = 0; g < size_t(kGrid); ++g) {
            for (size_t k = 0; k < J; ++k) {
                pb[g * J + k] = gb.poses[g][k];
                vb[g * J + k] = gb.velocities[g][k];
            }
        }
        for (float ratio : kRatios) {
            const float R = ratio * c;
            for (int q = 0; q < kGrid; ++q) {
                float total = 0.0f;
                for (int i = 0; i < n; ++i) {
                    // A's loop spans c units and B's spans R. With c 1, R 0.5 and no shift, A at
                    // three quarters gives x 0.25, which is the middle of B's loop, grid position
                    // 48.
                    float x = std::fmod(float(i) * c / float(n) + offset - float(q) / kGrid, R);
                    if (x < 0.0f) x += R;
                    // A tiny negative x can round up to exactly R above, and this second fmod
                    // brings the resulting 96 back to 0.
                    float gpos = std::fmod(x / R * kGrid, float(kGrid));
                    if (!(gpos >= 0.0f)) gpos = 0.0f;
                    // The neighbour index wraps, so blending from the last grid entry runs into
                    // the first.
                    const size_t g0 = size_t(std::min(int(gpos), kGrid - 1)), g1 = (g0 + 1) % kGrid;
                    const float f = gpos - float(g0);
                    if (!(wsum[size_t(i)] > 0.0f)) continue;
                    // Inside this loop A names the sample's joint positions and hides the slot of
                    // the same name.
                    const float3 *A = &pa[size_t(i) * J], *VA = &va[size_t(i) * J];
                    const float3 *B0 = &pb[g0 * J], *B1 = &pb[g1 * J], *V0 = &vb[g0 * J], *V1 = &vb[g1 * J];
                    const float* w = &wa[size_t(i) * J];
                    float sum = 0.0f;
                    for (size_t k = 0; k < J; ++k) {
                        const float3 pbk = B0[k] + (B1[k] - B0[k]) * f;
                        const float3 vbk = V0[k] + (V1[k] - V0[k]) * f;
                        sum += w[k] * (glm::length(A[k] - pbk) + 0.1f * glm::length(VA[k] - vbk));
                    }
                    total += sum / wsum[size_t(i)];
                }
                curve[q] = total / float(n);
            }
            int qBest = 0;
            for (int q = 1; q < kGrid; ++q)
                if (curve[q] < curve[qBest]) qBest = q;
            // The curve is kept with its minimum because the margin must be measured at the
            // winning ratio.
            if (curve[qBest] < best) {
                best = curve[qBest];
                bestOffset = float(qBest) / kGrid;
                bestR = R;
                std::copy(curve, curve + kGrid, bestCurve);
            }
        }
        float margin = std::numeric_limits<float>::infinity();
        // bestCurve is filled only once a finite best has been found, so it must not be read
        // otherwise.
        if (std::isfinite(best)) {
            for (int q = 0; q < kGrid; ++q) {
                const float d = std::fabs(float(q) / kGrid - bestOffset);
                // Distance is measured around the circle: shifts 0.9 and 0.05 are 0.15 apart, too
                // near to count as a rival.
                if (std::min(d, 1.0f - d) >= 0.2f) margin = std::min(margin, bestCurve[q]);
            }
        }
        out[0] = bestOffset;
        out[1] = bestR;
        out[2] = best;
        // The gap to the best distant shift tells how distinct the match is; near zero means
        // another shift fits almost as well.
        out[3] = std::isfinite(margin) ? margin - best : 0.0f;
        return 1;
    });
}

}  // extern "C"
