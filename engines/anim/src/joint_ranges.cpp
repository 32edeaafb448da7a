// Joint rotation ranges learned from an animator's bound clips (ragdoll limits).
#include <anim/canim.h>

#include <algorithm>
#include <cmath>

#include "animator.h"
#include "module.h"

namespace canim {
namespace {

// Samples each bound clip on its own, without blending, and records how far one joint turns
// against another as twist about X and swing about Y and Z. The C entry point checks its arguments
// and jointRanges does the rest: local rotations, model rotations, then the angles of each pair.
// Each pair takes two joint indices and two quaternions and yields six floats, a minimum and
// maximum in radians per axis.
quat readQuat(const float* q) { return quatXYZW(q[0], q[1], q[2], q[3]); }

uint32_t jointRanges(AnimatorState& a, const int32_t* pairs, uint32_t count, const float* frames,
                     float* out) {
    const size_t n = a.rig.joints.size();
    std::vector<quat> local(n, kIdentity), model(n, kIdentity);
    // The reversed start values let the first sample set both ends, and mark a pair that was never
    // measured.
    std::vector<float> lo(3 * size_t(count), 1e9f), hi(3 * size_t(count), -1e9f);
    uint32_t total = 0;
    for (Slot& s : a.slots) {
        const float d = s.duration();
        if (!s.clip || !(d > 0.0f)) continue;
        // A clip of absurd length is sampled at most a million times.
        const double steps = std::min(1e6, std::max(1.0, std::ceil(double(d) * 30.0)));
        const uint32_t frameCount = uint32_t(steps);
        total += frameCount + 1;
        // Both clip ends are included: 1.5 s gives 45 steps and 46 samples.
        for (uint32_t f = 0; f <= frameCount; ++f) {
            const float t = float(double(f) * d / steps);
            // Joints without a rotation track must return to rest before the tracks are applied.
            for (size_t i = 0; i < n; ++i) local[i] = a.rig.joints[i].restR;
            for (size_t k = 0; k < s.tracks.size(); ++k) {
                const BoundTrack& b = s.tracks[k];
                if (b.joint >= 0 && b.track->path == kPathRotation) {
                    local[size_t(b.joint)] = sampleQuat(*b.track, t, s.cursors[k]);
                }
            }
            for (size_t i = 0; i < n; ++i) {
                const int32_t p = a.rig.joints[i].parent;
                model[i] = p < 0 ? local[i] : normalizeOrIdentity(model[size_t(p)] * local[i]);
            }
            for (uint32_t k = 0; k < count; ++k) {
                const int32_t ja = pairs[2 * k], jb = pairs[2 * k + 1];
                if (ja < 0 || jb < 0 || size_t(ja) >= n || size_t(jb) >= n) continue;
                const quat A = readQuat(frames + 8 * size_t(k)), B = readQuat(frames + 8 * size_t(k) + 4);
                // The rotation of ja relative to jb is compared with A, which counts as zero, and
                // the difference is expressed in the axes of B.
                quat r = normalizeOrIdentity(glm::conjugate(B) * glm::conjugate(model[size_t(jb)]) *
                                             model[size_t(ja)] * glm::conjugate(A) * B);
                if (r.w < 0.0f) r = -r;
                const float tl = std::sqrt(r.x * r.x + r.w * r.w);
                // The twist is the part of r about X. A quarter turn about X has x = w = 0.7071,
                // so its twist angle is 90 degrees and its swing zero. A half turn purely about Y
                // or Z leaves no twist to normalise.
                const quat twist = tl > 1e-8f ? quatXYZW(r.x / tl, 0, 0, r.w / tl) : kIdentity;
                quat swing = normalizeOrIdentity(r * glm::conjugate(twist));
                if (swing.w < 0.0f) swing = -swing;
                const float angles[3] = {2.0f * std::atan2(twist.x, twist.w),
                                         2.0f * std::asin(std::clamp(swing.y, -1.0f, 1.0f)),
                                         2.0f * std::asin(std::clamp(swing.z, -1.0f, 1.0f))};
                for (int axis = 0; axis < 3; ++axis) {
                    lo[3 * k + axis] = std::min(lo[3 * k + axis], angles[axis]);
                    hi[3 * k + axis] = std::max(hi[3 * k + axis], angles[axis]);
                }
            }
        }
    }
    // Without a usable clip, out is left untouched.
    if (total == 0) return 0;
    for (uint32_t k = 0; k < count; ++k) {
        for (int axis = 0; axis < 3; ++axis) {
            // Pairs with an out-of-range joint report zeros.
            const bool seen = lo[3 * k + axis] <= hi[3 * k + axis];
            out[6 * k + 2 * axis] = seen ? lo[3 * k + axis] : 0.0f;
            out[6 * k + 2 * axis + 1] = seen ? hi[3 * k + axis] : 0.0f;
        }
    }
    return total;
}

}  // namespace
}  // namespace canim

using namespace canim;

extern "C" uint32_t canimAnimatorJointRanges(uint32_t id, const int32_t* pairs, uint32_t count,
                                             const float* frames, float* out) {
    AnimatorState* a = findAnimator(id);
    if (!a || count == 0 || !pairs || !frames || !out) return 0;
    return guarded("canimAnimatorJointRanges", 0u, [&] { return jointRanges(*a, pairs, count, frames, out); });
}
