// Baking a slot's curves: the pose sweep, travel and turn, body mass and the loop test. Contacts,
// loads and the gait phase are derived from the sweep's records in contacts.cpp.
#include "slot_curves.h"

#include <algorithm>
#include <cmath>

#include "animator.h"
#include "contacts.h"
#include "rig_analysis.h"

namespace canim {

namespace {

// Bakes one slot's clip into curves over a uniform time grid. A read goes through ensureSlotCurves
// to bakeSlotCurves, which picks the joint that carries the travel, poses the rig at the grid
// times and records foot, travel and mass positions. Later passes difference those records into
// speeds, headings and momentum, let authored marks replace measured values, and hand the record
// to analyseContacts. Their order matters, since they read what earlier ones left in the same
// SlotCurves. sample and inverse then read a finished curve by time or by value.
constexpr float kPi = 3.14159265f;
constexpr float kTenDegrees = 0.17453294f;
// Beyond about 4.8 hours of clip the grid would need more memory than any reader is worth.
constexpr double kMaxSamples = double(1 << 20);

// Weights depend on distance alone, so one half of the bell is tabulated and indexed by abs(j -
// i). Dividing by the weights actually used keeps a constant list constant up to its ends, where
// the window is cut.
template <class T>
void smooth(std::vector<T>& v, float dt, float sigma) {
    if (!(sigma > 0.0f) || v.empty() || !(dt > 0.0f)) return;
    const int n = int(v.size());
    // Three sigmas a side, at least one neighbour and at most n: sigma 0.18 with dt 1/60 gives 32.
    // The minimum is taken in float so that a huge ratio does not reach the int conversion.
    const int r = std::max(1, int(std::min(3.0f * sigma / dt, float(n))));
    std::vector<float> w(size_t(r) + 1);
    for (int k = 0; k <= r; ++k) {
        const float x = float(k) * dt / sigma;
        w[size_t(k)] = std::exp(-0.5f * x * x);
    }
    std::vector<T> out(v.size());
    for (int i = 0; i < n; ++i) {
        T sum = T(0.0f);
        float ws = 0.0f;
        for (int j = std::max(0, i - r); j <= std::min(i + r, n - 1); ++j) {
            const float wj = w[size_t(std::abs(j - i))];
            sum += wj * v[size_t(j)];
            ws += wj;
        }
        out[size_t(i)] = sum / ws;
    }
    v.swap(out);
}

const Track* translationTrackOn(const Slot& s, int32_t joint) {
    for (const BoundTrack& b : s.tracks)
        if (b.joint == joint && b.track->path == kPathTranslation) return b.track;
    return nullptr;
}

bool strictAncestor(const Rig& rig, int32_t ancestor, int32_t j) {
    for (int32_t p = rig.joints[size_t(j)].parent; p >= 0; p = rig.joints[size_t(p)].parent)
        if (p == ancestor) return true;
    return false;
}

/// The joint whose translation carries the clip's travel (-1 when none).
int32_t travelJoint(const AnimatorState& a, const Slot& s, float duration) {
    // The root wins once its translation varies by more than 0.02 over 13 evenly spaced samples,
    // so a path that returns to its start still counts.
    const int32_t root = a.rootJoint;
    if (const Track* tr = root >= 0 ? translationTrackOn(s, root) : nullptr) {
        Cursor c;
        float3 lo(1e30f), hi(-1e30f);
        for (int k = 0; k <= 12; ++k) {
            const float3 p = sampleVec3(*tr, duration * float(k) / 12.0f, c);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        if (glm::length(hi - lo) > 0.02f) return root;
    }
    const int32_t foot = a.footJoints[0].foot >= 0 ? a.footJoints[0].foot : a.footJoints[1].foot;
    if (root < 0 || foot < 0) return root;
    int32_t best = -1;
    for (const BoundTrack& b : s.tracks) {
        if (b.joint < 0 || b.track->path != kPathTranslation) continue;
        // The lowest joint index wins, whatever the track order. The net shift from first to last
        // time must exceed 0.15, so swaying on the spot does not qualify.
        if ((best >= 0 && b.joint >= best) || !strictAncestor(a.rig, b.joint, foot)) continue;
        Cursor c;
        const float3 p0 = sampleVec3(*b.track, 0.0f, c);
        const float3 p1 = sampleVec3(*b.track, duration, c);
        if (glm::length(p1 - p0) > 0.15f) best = b.joint;
    }
    return best >= 0 ? best : root;
}

// Takes the short way round: from 3.0 to -3.0 the difference -6.0 becomes about 0.283. NaN passes
// through, as both comparisons fail.
float wrapToPi(float d) {
    while (d > kPi) d -= 2.0f * kPi;
    while (d < -kPi) d += 2.0f * kPi;
    return d;
}

}  // namespace

float SlotCurves::sample(const std::vector<float>& curve, float t) const {
    if (curve.empty() || count <= 0) return 0.0f;
    const float last = float(count - 1);
    float x = t / dt;
    // The negated comparison sends NaN to the last sample, like a time past the end. With dt 0.02,
    // t 0.03 gives x of about 1.5, halfway between samples 1 and 2.
    if (!(x < last)) x = last;
    if (!(x > 0.0f)) x = 0.0f;
    const size_t i = size_t(x);
    if (i + 1 >= size_t(count) || i + 1 >= curve.size()) return curve[std::min(curve.size(), size_t(count)) - 1];
    return curve[i] + (curve[i + 1] - curve[i]) * (x - float(i));
}

float SlotCurves::inverse(const std::vector<float>& curve, float y) const {
    const size_t n = std::min(curve.size(), size_t(std::max(count, 0)));
    if (n < 2 || std::isnan(y)) return 0.0f;
    const bool rising = curve[n - 1] >= curve[0];
    if (rising ? y <= curve[0] : y >= curve[0]) return 0.0f;
    if (rising ? y >= curve[n - 1] : y <= curve[n - 1]) return float(n - 1) * dt;
    // y stays between curve[lo] and curve[hi], and equality moves lo, so an inner plateau answers
    // with its last sample. For {0, 1, 1, 3}, y 1 ends with lo 2 and returns 2 * dt; y 2 returns
    // 2.5 * dt.
    size_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (rising ? y >= curve[mid] : curve[mid] >= y) lo = mid;
        else hi = mid;
    }
    const float d = curve[hi] - curve[lo];
    const float f = std::fabs(d) > 1e-9f ? (y - curve[lo]) / d : 0.0f;
    return (float(lo) + f) * dt;
}

void smoothGauss(std::vector<float3>& v, float dt, float sigma) { smooth(v, dt, sigma); }
void smoothGauss(std::vector<float>& v, float dt, float sigma) { smooth(v, dt, sigma); }

void clearSlotAnalyses(AnimatorState& a) {
    for (Slot& s : a.slots) {
        // Lowering the flag is enough: the old vectors stay until the next ensureSlotCurves call
        // bakes over them.
        s.curves.baked = false;
        s.fitCache.clear();
    }
}

const SlotCurves& ensureSlotCurves(AnimatorState& a, Slot& s) {
    if (!s.curves.baked) bakeSlotCurves(a, s);
    return s.curves;
}

void bakeSlotCurves(AnimatorState& a, Slot& s) {
    s.curves = SlotCurves{};
    SlotCurves& c = s.curves;
    // Set before the early returns, so a slot without a usable clip is not retried on later reads.
    // It keeps count 0, for which sample and inverse answer 0.
    c.baked = true;
    if (!s.clip || !(s.clip->duration > 0.0f)) return;
    const Clip& clip = *s.clip;
    const float duration = clip.duration;
    const double nd = std::ceil(double(duration) * 60.0);
    if (!(nd <= kMaxSamples)) return;
    // Must precede travelJoint and the limb setup, which read a.footJoints.
    ensureFeet(a);
    // At least one interval, so that index 1 exists for the differences below. A 0.51 s clip gives
    // ceil(30.6) = 31 intervals of about 0.01645 s, which puts the last sample on the clip's end.
    const int n = std::max(1, int(nd));
    const int N = n + 1;
    c.count = N;
    c.dt = duration / float(n);
    const float dt = c.dt;
    const Rig& rig = a.rig;
    const size_t joints = rig.joints.size();

    BakeRecord rec;
    rec.duration = duration;
    const int32_t m = travelJoint(a, s, duration);
    rec.hasTravel = m >= 0;
    mat3 M = a.rootFrame, Minv = a.rootFrameInv;
    if (m >= 0 && m != a.rootJoint) framesOf(rig, m, M, Minv);

    c.distance.assign(size_t(N), 0.0f);
    c.heading.assign(size_t(N), 0.0f);
    c.speed.assign(size_t(N), 0.0f);
    c.dirX.assign(size_t(N), 0.0f);
    c.dirZ.assign(size_t(N), 1.0f);
    c.headingOffset.assign(size_t(N), 0.0f);
    ensureBodyMass(a);
    const size_t segs = a.massSegs.size();
    if (segs) {
        c.com.assign(size_t(N), float3(0.0f));
        c.comVelocity.assign(size_t(N), float3(0.0f));
        c.angularMomentum.assign(size_t(N), float3(0.0f));
    }
    int32_t tf[2], foot[2];
    for (int side = 0; side < 2; ++side) {
        foot[side] = a.footJoints[side].foot;
        tf[side] = a.footJoints[side].toe >= 0 ? a.footJoints[side].toe : foot[side];
        rec.hasLimb[side] = tf[side] >= 0;
        rec.P[side].assign(size_t(N), float3(0.0f));
        rec.A[side].assign(size_t(N), 0.0f);
    }
    rec.Q.assign(size_t(N), float3(0.0f));
    // Ordered by segment, then by time, so the momentum pass can follow one segment's path through
    // a plain pointer.
    std::vector<float3> segPoints(segs * size_t(N));
    std::vector<float> raw(size_t(N), 0.0f);

    LocalPose local;
    local.t.resize(joints);
    local.r.resize(joints);
    local.s.resize(joints);
    ModelPose pose;
    std::vector<Cursor> cursors(s.tracks.size());  // forward sweep: same values as fresh cursors
    const int32_t hj = a.headingJoint >= 0 ? a.headingJoint : a.rootJoint;
    for (int i = 0; i < N; ++i) {
        const float t = std::min(float(i) * dt, duration);
        for (size_t j = 0; j < joints; ++j) {
            local.t[j] = rig.joints[j].restT;
            local.r[j] = rig.joints[j].restR;
            local.s[j] = rig.joints[j].restS;
        }
        for (size_t k = 0; k < s.tracks.size(); ++k) {
            const BoundTrack& b = s.tracks[k];
            if (b.joint < 0) continue;
            const size_t j = size_t(b.joint);
            if (b.track->path == kPathRotation) local.r[j] = sampleQuat(*b.track, t, cursors[k]);
            else if (b.track->path == kPathTranslation) local.t[j] = sampleVec3(*b.track, t, cursors[k]);
            else if (b.track->path == kPathScale) local.s[j] = sampleVec3(*b.track, t, cursors[k]);
        }
        forwardKinematics(rig.joints, local, pose);
        for (int side = 0; side < 2; ++side) {
            if (tf[side] >= 0) rec.P[side][size_t(i)] = pose.positions[size_t(tf[side])];
            if (foot[side] >= 0) rec.A[side][size_t(i)] = pose.positions[size_t(foot[side])].y;
        }
        if (segs) {
            float3 sum(0.0f);
            for (size_t g = 0; g < segs; ++g) {
                const AnimatorState::MassSeg& ms = a.massSegs[g];
                float3 p = pose.positions[size_t(ms.joint)];
                // A segment's mass sits halfway between its two joints, or on the joint when it
                // has no end. The sum is a centre of mass as long as the shares add up to one.
                if (ms.end >= 0) p = 0.5f * (p + pose.positions[size_t(ms.end)]);
                segPoints[g * size_t(N) + size_t(i)] = p;
                sum += ms.share * p;
            }
            c.com[size_t(i)] = sum;
        }
        if (m >= 0) {
            const float3 d = M * (local.t[size_t(m)] - rig.joints[size_t(m)].restT);
            rec.Q[size_t(i)] = d;
            if (m == a.rootJoint) {
                raw[size_t(i)] = poseHeading(a, local.r[size_t(m)], local.r[size_t(hj)]);
            } else {
                // The turn away from rest, applied to +Z: Minv takes the axis into the joint's
                // frame and M brings it back. atan2(x, z) reads 0 for +Z and pi/2 for +X.
                const quat q = local.r[size_t(m)] * glm::conjugate(rig.joints[size_t(m)].restR);
                const float3 u = M * (q * (Minv * float3(0.0f, 0.0f, 1.0f)));
                raw[size_t(i)] = std::atan2(u.x, u.z);
            }
        }
    }

    // Body mass: centre-of-mass velocity and the angular momentum about it.
    if (segs) {
        c.comVelocity[0] = (c.com[1] - c.com[0]) / dt;
        for (int j = 1; j <= n; ++j) {
            const int hi = std::min(j + 1, n);
            // The difference spans two intervals inside the clip and one at j = n, where hi - j +
            // 1 drops to 1 to match.
            c.comVelocity[size_t(j)] = (c.com[size_t(hi)] - c.com[size_t(j - 1)]) / (float(hi - j + 1) * dt);
        }
        for (int j = 0; j <= n; ++j) {
            const int lo = std::max(j - 1, 0), hi = std::min(j + 1, n);
            float3 L(0.0f);
            for (size_t g = 0; g < segs; ++g) {
                const float3* p = &segPoints[g * size_t(N)];
                const float3 v = (p[hi] - p[lo]) / (float(hi - lo) * dt);
                // Offset and velocity are relative to the centre of mass. This needs the
                // unsmoothed comVelocity, so that curve is smoothed at the very end of the bake.
                L += a.massSegs[g].share *
                     glm::cross(p[j] - c.com[size_t(j)], v - c.comVelocity[size_t(j)]);
            }
            c.angularMomentum[size_t(j)] = L;
        }
        smoothGauss(c.angularMomentum, dt, 0.18f);
    }

    // Travel and turn.
    float acc = 0.0f;
    for (int i = 1; i < N; ++i) {
        const glm::vec2 step(rec.Q[size_t(i)].x - rec.Q[size_t(i - 1)].x, rec.Q[size_t(i)].z - rec.Q[size_t(i - 1)].z);
        const float len = glm::length(step);
        c.distance[size_t(i)] = c.distance[size_t(i - 1)] + len;
        c.speed[size_t(i)] = len / dt;
        if (c.speed[size_t(i)] > 0.05f) {
            c.dirX[size_t(i)] = step.x / len;
            c.dirZ[size_t(i)] = step.y / len;
        } else {
            c.dirX[size_t(i)] = c.dirX[size_t(i - 1)];
            c.dirZ[size_t(i)] = c.dirZ[size_t(i - 1)];
        }
        // Unwrapping step by step lets the sum pass beyond pi: raw going from 3.1 to -3.1 adds
        // about 0.083, not -6.2.
        acc += wrapToPi(raw[size_t(i)] - raw[size_t(i - 1)]);
        c.heading[size_t(i)] = acc;
    }
    c.heading[0] = 0.0f;
    // For now this holds the measured absolute heading. It has to be stored before authored marks
    // replace heading; the subtraction after them leaves the offset.
    for (int i = 0; i < N; ++i) c.headingOffset[size_t(i)] = c.heading[size_t(i)] + raw[0];

    const ClipMarks& marks = clip.marks;
    if (marks.headingFps > 0.0f && marks.heading.size() >= 2) {
        const std::vector<float>& h = marks.heading;
        for (int i = 0; i < N; ++i) {
            const float x = marks.headingFps * std::min(float(i) * dt, duration);
            float v;
            if (!(x > 0.0f)) {
                v = h[0];
            } else {
                const size_t k = size_t(x);
                v = k + 1 < h.size() ? h[k] + (h[k + 1] - h[k]) * (x - float(k)) : h.back();
            }
            c.heading[size_t(i)] = v;
        }
    }

    for (int i = 0; i < N; ++i) c.headingOffset[size_t(i)] -= c.heading[size_t(i)];
    // One multiple of 2 pi shifts the whole curve, so it stays continuous while its first value
    // lands in (-pi, pi]. A first value of 7.0 becomes about 0.717.
    const float h0 = c.headingOffset[0];
    float adjust = std::isfinite(h0) ? -std::round(h0 / (2.0f * kPi)) * 2.0f * kPi : 0.0f;
    if (h0 + adjust <= -kPi) adjust += 2.0f * kPi;
    if (h0 + adjust > kPi) adjust -= 2.0f * kPi;
    for (float& v : c.headingOffset) v += adjust;
    c.speed[0] = c.speed[1];
    c.dirX[0] = c.dirX[1];
    c.dirZ[0] = c.dirZ[1];
    c.totalDistance = c.distance[size_t(n)];
    c.totalTurn = c.heading[size_t(n)];
    c.averageSpeed = c.totalDistance / duration;
    c.inPlace = c.totalDistance < 0.05f;

    // An authored ground velocity above 0.05 overrides the measured travel, so this follows the
    // totals. (0.3, 0.4) gives speed 0.5 and direction (0.6, 0.8), with distance zeroed and the
    // clip counted as in place.
    if (marks.hasVelocity) {
        const float vx = marks.velocity[0], vz = marks.velocity[1];
        const float sp = std::sqrt(vx * vx + vz * vz);
        if (sp > 0.05f) {
            std::fill(c.speed.begin(), c.speed.end(), sp);
            std::fill(c.dirX.begin(), c.dirX.end(), vx / sp);
            std::fill(c.dirZ.begin(), c.dirZ.end(), vz / sp);
            std::fill(c.distance.begin(), c.distance.end(), 0.0f);
            c.totalDistance = 0.0f;
            c.averageSpeed = sp;
            c.inPlace = true;
        }
    }

    // From the first sample at 5 percent of the turn to the one after the last sample not past 95
    // percent; sg folds both directions into one test. An even turn over 0.5 s has 30 intervals
    // and runs from sample 2 to sample 29.
    if (std::fabs(c.totalTurn) > kTenDegrees) {
        const float sg = c.totalTurn > 0.0f ? 1.0f : -1.0f;
        const float total = std::fabs(c.totalTurn);
        for (int i = 0; i < N; ++i) {
            if (c.heading[size_t(i)] * sg >= 0.05f * total) {
                c.turnStart = float(i) * dt;
                break;
            }
        }
        c.turnEnd = duration;
        for (int i = n; i >= 0; --i) {
            if (!(c.heading[size_t(i)] * sg > 0.95f * total)) {
                c.turnEnd = std::min(float(i + 1) * dt, duration);
                break;
            }
        }
    }

    c.cyclic = std::fabs(c.totalTurn) < kTenDegrees;
    for (int side = 0; side < 2 && c.cyclic; ++side) {
        if (tf[side] < 0) continue;
        // Taking out the travel compares the limb relative to the moving body, so a walk that
        // covers ground can still loop. With neither limb present the turn alone decides.
        const float3 end = rec.P[side][size_t(n)] - rec.Q[size_t(n)];
        const float3 start = rec.P[side][0] - rec.Q[0];
        c.cyclic = glm::length(end - start) <= 0.06f;
    }

    analyseContacts(a, s, rec);
    c.footContacts = !c.contacts[kContactLeftFoot].empty() || !c.contacts[kContactRightFoot].empty();
    if (segs) smoothGauss(c.comVelocity, dt, 0.1f);
}

}  // namespace canim
