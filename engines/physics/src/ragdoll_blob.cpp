/*
 * Checks a flat float array and turns it into ragdoll settings. Version, part count and stride are
 * tested against the array's length first, so the loop over the part records can index without
 * further bounds checks. Header values follow, then one record per part, whose torque caps are
 * scaled from the header's per-kg values. The first fault ends the parse with a message, while
 * many non-finite values are replaced by defaults.
 */
#include "ragdoll_blob.h"

#include <algorithm>
#include <cmath>

#include <core/byte_reader.h>

#include "blob_refusal.h"
#include "value_bounds.h"

namespace phys {
namespace {

// NaN and infinity fail as well as zero and below, so callers fall back to a default for all of
// them.
bool positive(float v) { return std::isfinite(v) && v > 0; }

}  // namespace

std::optional<RagdollSettings> parseRagdollBlob(const float* blob, uint64_t count,
                                                std::string* error) {
    using ull = unsigned long long;
    const ull n = count;
    if (!blob) return refusal(error, "no settings record (a Float32Array is wanted)");
    if (count < kRagdollHeaderFloats)
        return refusal(error, "%llu floats, shorter than its header of %u floats", n, kRagdollHeaderFloats);
    // Any value from 3 up to, but not including, 4 passes, which matches truncation. The test is
    // negated so that NaN, which fails both comparisons, is refused too.
    if (!(blob[0] >= kRagdollBlobVersion && blob[0] < kRagdollBlobVersion + 1))
        return refusal(error, "version %g, this host reads version %d", double(blob[0]), kRagdollBlobVersion);
    if (!(blob[1] >= 1)) return refusal(error, "part count %g (float 1) is below 1", double(blob[1]));
    if (!(blob[2] >= kRagdollMinStride))
        return refusal(error, "part record stride %g (float 2) is below %u", double(blob[2]), kRagdollMinStride);
    // Both counts are compared with the blob's length as floats before they are converted.
    const double room = static_cast<double>(count - kRagdollHeaderFloats);
    uint64_t need = 0;
    // The casts run only once both floats are known to be at most room, since converting an
    // oversized or infinite float to an integer is undefined. With 40 floats, room is 24: 2
    // records of 12 need 24 + 16 = 40 and pass, 3 records do not.
    if (!(static_cast<double>(blob[1]) <= room) || !(static_cast<double>(blob[2]) <= room) ||
        !core::checkedMul(static_cast<uint64_t>(blob[1]), static_cast<uint64_t>(blob[2]), need) ||
        !core::checkedAdd(need, kRagdollHeaderFloats, need) || need > count)
        return refusal(error, "%g part records of %g floats run past the end: they need %.0f floats, the record "
                              "has %llu",
                       std::trunc(double(blob[1])), std::trunc(double(blob[2])),
                       kRagdollHeaderFloats + std::trunc(double(blob[1])) * std::trunc(double(blob[2])), n);
    const uint64_t parts = static_cast<uint64_t>(blob[1]);
    const uint64_t stride = static_cast<uint64_t>(blob[2]);

    RagdollSettings s;
    s.stride = static_cast<uint32_t>(stride);
    // Only a finite value can be refused here; NaN and infinity pass on and become 0.6.
    if (std::isfinite(blob[3]) && !within(blob[3], 0, kMaxFriction))
        return refusal(error, "friction %g (float 3) is outside 0 to %g", double(blob[3]), double(kMaxFriction));
    s.friction = std::isfinite(blob[3]) ? blob[3] : 0.6f;
    s.linearDamping = positive(blob[4]) ? blob[4] : 0.05f;
    s.angularDamping = positive(blob[5]) ? blob[5] : 0.05f;
    s.ownLayer = blob[6] != 0;  // NaN included
    s.freezeWhenAsleep = blob[7] != 0;
    s.settleTime = positive(blob[8]) ? blob[8] : 0.0f;
    s.motorFrequency = positive(blob[9]) ? blob[9] : 0.0f;
    // Unlike the two body dampings, which turn 0 into 0.05, this one keeps 0 and raises a negative
    // value to it.
    s.motorDamping = std::isfinite(blob[10]) ? std::max(blob[10], 0.0f) : 1.0f;
    s.motorTorquePerKg = positive(blob[11]) ? blob[11] : 0.0f;
    s.frictionTorquePerKg = positive(blob[12]) ? blob[12] : 0.0f;
    s.learnLimits = blob[13] != 0;
    s.learnedLimitMarginDeg = std::isfinite(blob[14]) ? blob[14] : 0.0f;

    s.parts.reserve(parts);
    for (uint64_t i = 0; i < parts; ++i) {
        // A stride above 12 leaves the extra floats of a record unread: at stride 14, record 2
        // starts at float 16 + 28 = 44.
        const float* r = blob + kRagdollHeaderFloats + i * stride;
        // Truncated toward zero; negative: a root. Compared as a double before conversion.
        const double parent = std::trunc(static_cast<double>(r[0]));
        // Parents precede their children, which rules out cycles and makes part 0 a root. A value
        // of 1.7 names part 1, and -0.5 truncates to zero, so it names part 0 instead of marking a
        // root.
        if (std::isnan(parent) || (parent >= 0 && parent >= static_cast<double>(i)))
            return refusal(error, "part %llu: its parent index %g (float %llu) is not below its own index",
                           ull(i), double(r[0]), ull(kRagdollHeaderFloats + i * stride));
        const ull at = kRagdollHeaderFloats + i * stride;
        if (std::isfinite(r[1]) && r[1] > kMaxCoordinate)
            return refusal(error, "part %llu: its radius %g m (float %llu) is above %g m", ull(i), double(r[1]),
                           at + 1, double(kMaxCoordinate));
        if (std::isfinite(r[2]) && r[2] > kMaxCoordinate)
            return refusal(error, "part %llu: its bone length %g m (float %llu) is above %g m", ull(i),
                           double(r[2]), at + 2, double(kMaxCoordinate));
        if (positive(r[3]) && !within(r[3], kMinDynamicMass, kMaxDynamicMass))
            return refusal(error, "part %llu: its mass %g kg (float %llu) is outside %g to %g kg", ull(i),
                           double(r[3]), at + 3, double(kMinDynamicMass), double(kMaxDynamicMass));
        RagdollPartSettings& p = s.parts.emplace_back();
        p.parent = parent >= 0 ? static_cast<int32_t>(parent) : -1;
        p.radius = std::isfinite(r[1]) ? std::max(r[1], kRagdollMinRadius) : kRagdollMinRadius;
        p.boneLength = std::isfinite(r[2]) ? r[2] : 0.0f;
        p.mass = positive(r[3]) ? r[3] : 0.0f;
        p.massForLimits = positive(r[3]) ? r[3] : 1.0f;
        p.swingHalfAngleDeg = std::isfinite(r[4]) ? std::max(r[4], 1.0f) : 1.0f;
        p.twistHalfRangeDeg = std::isfinite(r[5]) ? std::max(r[5], 0.0f) : 0.0f;
        p.hinge = r[6] != 0;
        for (int k = 0; k < 3; ++k) p.hingeAxis[k] = std::isfinite(r[7 + k]) ? r[7 + k] : 0.0f;
        const float a = std::isfinite(r[10]) ? r[10] : 0.0f;
        const float b = std::isfinite(r[11]) ? r[11] : 0.0f;
        p.hingeMinDeg = std::min(a, b);
        p.hingeMaxDeg = std::max(a, b);
        // Scaling by massForLimits gives a part without a mass of its own some torque: 5 per kg
        // yields 5 x 1.
        p.maxTorque = s.motorTorquePerKg * p.massForLimits;
        p.maxFrictionTorque = s.frictionTorquePerKg * p.massForLimits;
    }
    return s;
}

}  // namespace phys
