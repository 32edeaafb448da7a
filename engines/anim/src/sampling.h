#pragma once
// Track sampling: step, linear (slerp for rotations) and cubic-spline keys, with a key cursor
// that makes sampling at non-decreasing times cost one comparison per key passed.
//
// The samplers read only within the track's values when Track::isComplete() holds and the width
// matches (4 for sampleQuat, 3 for sampleVec3); callers check that once, not per sample.
#include "clip_model.h"

#include <cmath>

namespace canim {

struct Cursor {
    uint32_t key = 0;  // lower key of the last search (key counts fit 32 bits)
};

struct KeyPair {
    size_t i0;
    size_t i1;
    float u;
};

/// The key pair around t; times before the first key hold it, times after the last hold that.
inline KeyPair findKeys(const std::vector<float>& times, float t, Cursor& cursor) {
    const size_t n = times.size();
    if (n == 1 || t <= times[0]) {
        cursor.key = 0;
        return {0, 0, 0.0f};
    }
    if (t >= times[n - 1]) {
        cursor.key = uint32_t(n - 1);
        return {n - 1, n - 1, 0.0f};
    }
    size_t k = cursor.key < n - 1 ? size_t(cursor.key) : 0;
    if (times[k] > t) k = 0;
    // Stops at n - 2 at the latest: times[n - 1] <= t is false here.
    while (times[k + 1] <= t) ++k;
    cursor.key = uint32_t(k);
    const float gap = times[k + 1] - times[k];
    return {k, k + 1, gap > 0.0f ? (t - times[k]) / gap : 0.0f};
}

struct Hermite {
    float h00, h10, h01, h11;
    explicit Hermite(float u) {
        const float u2 = u * u, u3 = u2 * u;
        h00 = 2 * u3 - 3 * u2 + 1;
        h10 = u3 - 2 * u2 + u;
        h01 = -2 * u3 + 3 * u2;
        h11 = u3 - u2;
    }
};

inline quat normalizeOrIdentity(const quat& q) {
    const float len2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(len2 > 0.0f)) return kIdentity;
    const float inv = 1.0f / std::sqrt(len2);
    return quat(q.w * inv, q.x * inv, q.y * inv, q.z * inv);
}

inline float3 sampleVec3(const Track& track, float t, Cursor& cursor) {
    const KeyPair k = findKeys(track.times, t, cursor);
    const float* v = track.values.data();
    if (track.interp == kInterpCubic) {
        const float* v0 = v + k.i0 * 9 + 3;
        if (k.i0 == k.i1) return float3(v0[0], v0[1], v0[2]);
        const float* v1 = v + k.i1 * 9 + 3;
        const float d = track.times[k.i1] - track.times[k.i0];
        const Hermite h(k.u);
        const float* a0 = v0 + 3;  // out-tangent of the lower key
        const float* b1 = v1 - 3;  // in-tangent of the upper key
        float3 r;
        for (int c = 0; c < 3; ++c) {
            r[c] = h.h00 * v0[c] + h.h10 * d * a0[c] + h.h01 * v1[c] + h.h11 * d * b1[c];
        }
        return r;
    }
    const float* v0 = v + k.i0 * 3;
    if (track.interp == kInterpStep) return float3(v0[0], v0[1], v0[2]);
    const float* v1 = v + k.i1 * 3;
    return float3(v0[0] + (v1[0] - v0[0]) * k.u, v0[1] + (v1[1] - v0[1]) * k.u,
                  v0[2] + (v1[2] - v0[2]) * k.u);
}

inline quat sampleQuat(const Track& track, float t, Cursor& cursor) {
    const KeyPair k = findKeys(track.times, t, cursor);
    const float* v = track.values.data();
    if (track.interp == kInterpCubic) {
        const float* q0 = v + k.i0 * 12 + 4;
        if (k.i0 == k.i1) return normalizeOrIdentity(quatXYZW(q0[0], q0[1], q0[2], q0[3]));
        const float* q1 = v + k.i1 * 12 + 4;
        const float d = track.times[k.i1] - track.times[k.i0];
        const Hermite h(k.u);
        const float* a0 = q0 + 4;
        const float* b1 = q1 - 4;
        float r[4];
        for (int c = 0; c < 4; ++c) {
            r[c] = h.h00 * q0[c] + h.h10 * d * a0[c] + h.h01 * q1[c] + h.h11 * d * b1[c];
        }
        return normalizeOrIdentity(quatXYZW(r[0], r[1], r[2], r[3]));
    }
    const float* q0 = v + k.i0 * 4;
    if (track.interp == kInterpStep || k.i0 == k.i1) {
        return quatXYZW(q0[0], q0[1], q0[2], q0[3]);
    }
    const float* q1p = v + k.i1 * 4;
    float q1[4] = {q1p[0], q1p[1], q1p[2], q1p[3]};
    float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    if (d < 0.0f) {  // shortest arc
        for (float& c : q1) c = -c;
        d = -d;
    }
    const float u = k.u;
    if (d > 0.9995f) {
        return normalizeOrIdentity(quatXYZW(q0[0] + (q1[0] - q0[0]) * u,
                                            q0[1] + (q1[1] - q0[1]) * u,
                                            q0[2] + (q1[2] - q0[2]) * u,
                                            q0[3] + (q1[3] - q0[3]) * u));
    }
    const float theta = std::acos(d);
    const float s = std::sin(theta);
    const float w0 = std::sin((1.0f - u) * theta) / s;
    const float w1 = std::sin(u * theta) / s;
    return quatXYZW(q0[0] * w0 + q1[0] * w1, q0[1] * w0 + q1[1] * w1, q0[2] * w0 + q1[2] * w1,
                    q0[3] * w0 + q1[3] * w1);
}

}  // namespace canim
