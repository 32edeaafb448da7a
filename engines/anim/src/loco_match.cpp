// Motion matching: a database of 27 features sampled at 30 Hz from the controller's clips (feet,
// root velocity, the path and headings of the coming second), scaled per feature, and a search
// that compares the current pose and simulated trajectory against it with early-out sums.
#include "loco.h"

#include "ik.h"
#include "rig_analysis.h"
#include "sampling.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace canim {
namespace {

// Weights by feature group: foot positions, foot velocities, root velocity, path, headings. The
// weight multiplies a difference before it is squared, so 1.5 on the headings counts 2.25 times in
// the cost.
constexpr float kGroupWeight[5] = {0.75f, 1.0f, 1.0f, 1.0f, 1.5f};
// Seconds ahead of the three trajectory points. Database and query both read this table, so their
// features 15 to 26 describe the same moments.
constexpr float kAhead[3] = {0.333f, 0.667f, 1.0f};

// Maps a feature index to its weight group. The bounds must follow the order in which both the
// database and the query fill their features.
int groupOf(int k) { return k < 6 ? 0 : k < 12 ? 1 : k < 15 ? 2 : k < 21 ? 3 : 4; }

/// (x, y, z) in the heading frame of h: lateral, vertical, forward.
float3 turned(const float3& v, float h) {
    // A vector pointing along the heading, (sin h, 0, cos h), comes out as (0, 0, 1), so heading 0
    // faces +Z and leaves vectors unchanged.
    const float c = std::cos(h), s = std::sin(h);
    return float3(v.x * c - v.z * s, v.y, v.x * s + v.z * c);
}

// One sampled pose of a clip: root displacement from rest with the height dropped, both feet in
// model space, and heading in radians.
struct Sample {
    float3 root, left, right;
    float heading = 0.0f;
};

}  // namespace

// Works in two passes per clip, first sampling all poses, then deriving features that need
// neighbouring and later samples. The scales come last, since they need the spread over all clips.
// A return of 0 leaves matchBuilt at 0, so matchUpdate tries again on its next call.
uint32_t buildMatchDatabase(AnimatorState& a, Loco& l) {
    l.matchFrames.clear();
    l.matchBuilt = 0;
    resolveRootJoint(a);
    ensureFeet(a);
    const int32_t root = a.rootMotionJoint;
    const int32_t fl = a.footJoints[0].foot, fr = a.footJoints[1].foot;
    const auto& joints = a.rig.joints;
    if (root < 0 || fl < 0 || fr < 0 || size_t(root) >= joints.size() ||
        size_t(fl) >= joints.size() || size_t(fr) >= joints.size())
        return 0;
    LocalPose local;
    local.resize(joints.size());
    ModelPose model;
    std::vector<Sample> samples;
    const float3 fwd = a.rmFrameInv * float3(0.0f, 0.0f, 1.0f);
    for (const Entry& e : l.entries) {
        // Idle entries stay out of the database, as do entries whose slot does not exist.
        if (e.kind <= 0 || e.slot >= a.slots.size()) continue;
        const Slot& slot = a.slots[e.slot];
        if (!slot.clip) continue;
        const float d = slot.clip->duration;
        // Written as a negated comparison so that a NaN duration is rejected too; infinity must go
        // before the cast to int below.
        if (!(d > 0.05f) || !std::isfinite(d)) continue;
        const int n = std::max(1, int(std::floor(30.0f * d)));
        if (n > (1 << 20)) continue;  // a clip of over nine hours: no unbounded database
        // The step is stretched so that n steps end exactly at the clip's end: 1.01 s gives 30
        // steps of about 0.0337 s.
        const float s = d / float(n);
        samples.resize(size_t(n) + 1);
        for (int i = 0; i <= n; ++i) {
            const float t = std::min(float(i) * s, d);
            // Every joint restarts from rest, because the tracks overwrite only what they animate
            // and the buffer still holds the previous sample.
            for (size_t j = 0; j < joints.size(); ++j) {
                local.t[j] = joints[j].restT;
                local.r[j] = joints[j].restR;
                local.s[j] = joints[j].restS;
            }
            for (const BoundTrack& bt : slot.tracks) {
                if (!bt.track || bt.joint < 0 || size_t(bt.joint) >= joints.size()) continue;
                Cursor cur;
                const size_t j = size_t(bt.joint);
                switch (bt.track->path) {
                case kPathTranslation: local.t[j] = sampleVec3(*bt.track, t, cur); break;
                case kPathRotation: local.r[j] = sampleQuat(*bt.track, t, cur); break;
                case kPathScale: local.s[j] = sampleVec3(*bt.track, t, cur); break;
                default: break;
                }
            }
            forwardKinematics(joints, local, model);
            Sample& sm = samples[size_t(i)];
            // Only the change from the rest position counts as travel, and zeroing the height
            // keeps the path flat.
            sm.root = a.rmFrame * (local.t[size_t(root)] - joints[size_t(root)].restT);
            sm.root.y = 0.0f;
            const quat q = local.r[size_t(root)] * glm::conjugate(joints[size_t(root)].restR);
            const float3 v = a.rmFrame * (q * fwd);
            sm.heading = std::atan2(v.x, v.z);
            sm.left = model.positions[size_t(fl)];
            sm.right = model.positions[size_t(fr)];
        }
        for (int j = 0; j <= n; ++j) {
            MatchFrame f;
            f.slot = e.slot;
            f.time = float(j) * s;
            const Sample& c = samples[size_t(j)];
            const float h = c.heading;
            // Subtracting the root's travel keeps foot positions comparable along the clip: with
            // the root 3 m ahead, a foot at z 3.2 counts as 0.2 before turning.
            const float3 pl = turned(c.left - c.root, h), pr = turned(c.right - c.root, h);
            // Central difference over two steps, one-sided at the first and last sample. Since n
            // is at least 1, the span is never zero.
            const int ia = std::max(j - 1, 0), ib = std::min(j + 1, n);
            const float k = 1.0f / (float(ib - ia) * s);
            const Sample &sa = samples[size_t(ia)], &sb = samples[size_t(ib)];
            const float3 vl = turned((sb.left - sa.left) * k, h);
            const float3 vr = turned((sb.right - sa.right) * k, h);
            const float3 vp = turned((sb.root - sa.root) * k, h);
            const float vals[15] = {pl.x, pl.y, pl.z, pr.x, pr.y, pr.z, vl.x, vl.y, vl.z,
                                    vr.x, vr.y, vr.z, vp.x, 0.0f, vp.z};
            std::copy(vals, vals + 15, f.features);
            for (int p = 0; p < 3; ++p) {
                const float u = float(j) * s + kAhead[p];
                float3 Q;
                float hq;
                // Inside the clip the nearest sample serves: with steps of 1/30 s, a time of 0.333
                // s picks sample 10.
                if (u <= d) {
                    const int m = std::min(n, int(std::lround(u / s)));
                    Q = samples[size_t(m)].root;
                    hq = samples[size_t(m)].heading;
                } else {
                    const Sample &last = samples[size_t(n)], &prev = samples[size_t(n - 1)];
                    // Past the end the last step's displacement is repeated and the heading held.
                    // In a 1 s clip, a point at 1.8 s lies 0.8 s of final velocity beyond the last
                    // sample.
                    Q = last.root + (last.root - prev.root) * ((u - d) / s);
                    hq = last.heading;
                }
                const float3 dq = turned(Q - c.root, h);
                f.features[15 + 2 * p] = dq.x;
                f.features[16 + 2 * p] = dq.z;
                // Sine and cosine instead of the angle, so that headings of 179 and -179 degrees
                // compare as close.
                f.features[21 + 2 * p] = std::sin(hq - h);
                f.features[22 + 2 * p] = std::cos(hq - h);
            }
            l.matchFrames.push_back(f);
        }
    }
    if (l.matchFrames.empty()) return 0;
    const double count = double(l.matchFrames.size());
    for (int k = 0; k < kMatchFeatures; ++k) {
        double sum = 0.0;
        for (const MatchFrame& f : l.matchFrames) sum += f.features[k];
        const double mean = sum / count;
        double var = 0.0;
        for (const MatchFrame& f : l.matchFrames) var += (f.features[k] - mean) * (f.features[k] - mean);
        const float sigma = float(std::sqrt(var / count));
        const float w = kGroupWeight[groupOf(k)];
        // Dividing by the deviation makes metres, metres per second and sines comparable: a foot
        // position with deviation 0.2 gets 0.75 / 0.2 = 3.75. A feature that barely varies, such
        // as the constant zero at index 13, keeps the bare weight and avoids a division by almost
        // zero.
        l.featureScale[k] = sigma > 0.0001f ? w / sigma : w;
    }
    l.matchBuilt = 1;
    // Makes the interval test pass at the next opportunity instead of waiting out a full interval.
    l.searchTimer = 1e9f;
    return uint32_t(l.matchFrames.size());
}

// Linear scan over all frames; q must hold kMatchFeatures values in database order. On equal cost
// the earlier frame wins, and a NaN cost never wins.
int32_t matchSearch(const AnimatorState& a, const Loco& l, const float* q) {
    float best = std::numeric_limits<float>::infinity();
    int32_t winner = -1;
    const size_t n = l.matchFrames.size();
    for (size_t i = 0; i < n; ++i) {
        const MatchFrame& f = l.matchFrames[i];
        const float dur =
            f.slot < a.slots.size() && a.slots[f.slot].clip ? a.slots[f.slot].clip->duration : 0.0f;
        // Same margin as the near-end test in matchUpdate, so a jump does not land where another
        // search would be forced at once. Clips shorter than 0.25 s therefore never win.
        if (dur - f.time < 0.25f) continue;
        float cost = 0.0f;
        int k = 0;
        for (; k < kMatchFeatures; ++k) {
            const float d = (q[k] - f.features[k]) * l.featureScale[k];
            cost += d * d;
            // The terms are squares, so a partial sum that has reached the best cost cannot drop
            // below it again.
            if (cost >= best) break;
        }
        if (k == kMatchFeatures && cost < best) {
            best = cost;
            winner = int32_t(i);
        }
    }
    return winner;
}

// Measures the current pose, searches when due, jumps if the winner is far enough from what plays,
// then stores the feet for the next step's velocities.
void matchUpdate(AnimatorState& a, Loco& l, float dt) {
    if (!l.matchBuilt && buildMatchDatabase(a, l) == 0) return;
    l.searchTimer += dt;
    resolveRootJoint(a);
    const int32_t root = a.rootMotionJoint;
    const auto& joints = a.rig.joints;
    if (root < 0 || size_t(root) >= joints.size()) return;
    const int32_t fl = a.footJoints[0].foot, fr = a.footJoints[1].foot;
    if (fl < 0 || fr < 0 || a.outPose.t.size() != joints.size()) return;
    settleOutPose(a);
    forwardKinematics(joints, a.outPose, a.pose);
    if (a.pose.positions.size() != joints.size()) return;
    const float3 FL = a.pose.positions[size_t(fl)], FR = a.pose.positions[size_t(fr)];
    const int32_t c = a.layers.empty() ? -1 : a.layers[0].current;
    const Slot* cs = c >= 0 && size_t(c) < a.slots.size() ? &a.slots[size_t(c)] : nullptr;
    const bool nearEnd = cs && cs->clip && cs->clip->duration - cs->time < 0.25f;
    bool jumped = false;
    // A search runs when nothing plays, the interval has passed or the clip is about to end. It
    // also needs a usable dt and feet from an earlier step, so the first call only records them.
    if ((c < 0 || l.searchTimer >= l.params[kMatchIntervalSec] || nearEnd) && dt > 0.000001f && l.prevFeetValid) {
        const float3 r = a.rmFrame * joints[size_t(root)].restT;
        const float ws = a.worldScale != 0.0f ? a.worldScale : 1.0f;
        auto M = [&](const float3& x) { return transformDir(a.worldInv, x); };
        const float3 V = M(l.velocity) / ws;
        float q[kMatchFeatures];
        q[0] = FL.x - r.x; q[1] = FL.y; q[2] = FL.z - r.z;
        q[3] = FR.x - r.x; q[4] = FR.y; q[5] = FR.z - r.z;
        // The character's velocity is added because the database's foot velocities include the
        // root's travel.
        const float3 vl = (FL - l.prevFeet[0]) / dt + V, vr = (FR - l.prevFeet[1]) / dt + V;
        q[6] = vl.x; q[7] = vl.y; q[8] = vl.z;
        q[9] = vr.x; q[10] = vr.y; q[11] = vr.z;
        q[12] = V.x; q[13] = 0.0f; q[14] = V.z;
        const float y = springY(l.mode <= 0 ? l.params[kHalfLifeGait0Sec] : l.params[kHalfLifeGaitUpSec]);
        for (int p = 0; p < 3; ++p) {
            float3 D, w;
            springAhead(l.velocity, l.acceleration, l.goalVelocity, y, kAhead[p], D, w);
            const float3 md = M(D) / ws;
            q[15 + 2 * p] = md.x;
            q[16 + 2 * p] = md.z;
            float3 d;
            // Above 0.05 m/s the predicted travel direction stands in for the heading; below that
            // it is too unsteady and the current yaw is used.
            if (glm::length(w) > 0.05f) {
                d = float3(w.x, 0.0f, w.z);
                const float hl = glm::length(d);
                if (hl > 0.0f) d /= hl;
            } else {
                d = float3(std::sin(l.yaw), 0.0f, std::cos(l.yaw));
            }
            float3 dm = M(d);
            const float dl = glm::length(dm);
            if (dl > 0.0f) dm /= dl;
            q[21 + 2 * p] = dm.x;
            q[22 + 2 * p] = dm.z;
        }
        const int32_t w = matchSearch(a, l, q);
        // Reset even when no frame qualifies or no jump follows, so the next regular search waits
        // a full interval.
        l.searchTimer = 0.0f;
        if (w >= 0) {
            const MatchFrame& W = l.matchFrames[size_t(w)];
            // A winner close to the current time in the playing clip is ignored, since jumping
            // would only restart the fade: at 0.80 s a winner at 0.90 s is skipped, one at 1.00 s
            // is taken.
            if (W.slot != c || !cs || std::fabs(cs->time - W.time) >= 0.15f) {
                canimAnimatorPlay(a.id, W.slot, 0, 1, 1.0f, l.params[kMatchFadeSec], -1.0f);
                canimAnimatorSeek(a.id, W.slot, W.time);
                canimAnimatorSetSlotDrive(a.id, W.slot, 0, 0.0f);
                l.shownSlot = l.matchSlot = W.slot;
                l.matchTime = W.time;
                jumped = true;
            }
        }
    }
    // Skipped after a jump, because c and cs still describe the clip that was playing before it.
    if (!jumped && cs) {
        l.matchSlot = c;
        l.matchTime = cs->time;
    }
    // Stored on steps without a search too, so that the next difference spans a single dt.
    l.prevFeet[0] = FL;
    l.prevFeet[1] = FR;
    l.prevFeetValid = 1;
    // State is 2 while horizontal speed exceeds 0.1 m/s and 0 otherwise; vertical motion does not
    // count.
    const int s = std::sqrt(l.velocity.x * l.velocity.x + l.velocity.z * l.velocity.z) > 0.1f ? 2 : 0;
    if (s != l.state) ++l.transitions;
    l.state = s;
}

}  // namespace canim
