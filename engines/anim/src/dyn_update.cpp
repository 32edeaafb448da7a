// Dynamic-bone simulation: one update of a chain, split into up to four substeps of integration,
// stiffness, targets, angle limits and position constraints, then turned into local rotations.
#include "dyn_chain.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "module.h"

namespace canim {
namespace {

// Simulates a chain for one frame by moving its particles with position-based dynamics and turning
// the result into bone rotations on top of the animated pose. canimDynUpdate wraps the chain in a
// Stepper, whose update measures the root's motion, then restarts, holds or splits the time into
// substeps, and writes the output. A substep integrates the particles from parent to child,
// repeats the position constraints and derives velocities from the distance covered. What must
// survive between calls is kept in the DynChain, and bones are visited in index order because a
// parent has to be ready before its children.
struct Frame {
    float3 pos{0.0f};
    quat rot = kIdentity;
    float3 scale{1.0f};
};

/// A stiffness or damping x acts as a fraction per 1/60 s, whatever the substep length.
float retain(float x, float e60) { return std::pow(std::max(1.0f - std::min(x, 1.0f), 0.0f), e60); }
// The part that retain leaves over: x = 0.1 over 1/30 s (e60 = 2) keeps 0.9^2 = 0.81, so 0.19 of
// the gap is closed, the same as in two steps of 1/60 s.
float pull(float x, float e60) { return 1.0f - retain(x, e60); }
/// int(v + 0.5) clamped to lo..hi, compared before the conversion so NaN or huge values never
/// reach an integer (NaN gives lo).
int roundClamped(float v, int lo, int hi) {
    if (!(v + 0.5f >= float(lo))) return lo;
    if (v + 0.5f >= float(hi)) return hi;
    return int(v + 0.5f);
}
// A mass of 0 counts as 1, and a negative mass gives 0: such a particle is kinematic and
// constraints can't move it.
float invMass(float m) { return m > 0.0f ? 1.0f / m : (m == 0.0f ? 1.0f : 0.0f); }

// Rodrigues' rotation of v by phi radians; a must have unit length.
float3 rotateAbout(const float3& v, const float3& a, float phi) {
    const float c = std::cos(phi), s = std::sin(phi);
    return v * c + glm::cross(a, v) * s + a * glm::dot(a, v) * (1.0f - c);
}

/// normalise(a x (1,0,0)), or normalise(a x (0,1,0)) when the former is too short.
float3 perpendicular(const float3& a) {
    float3 e = glm::cross(a, float3(1, 0, 0));
    if (glm::length(e) < 0.0001f) e = glm::cross(a, float3(0, 1, 0));
    return glm::normalize(e);
}

// q and -q are the same rotation, so b is negated when the dot product is negative to turn the
// short way. Nearly equal inputs are blended linearly, since the divisor sin(th) goes to 0.
quat slerpShort(const quat& a, quat b, float f) {
    float d = glm::dot(a, b);
    if (d < 0.0f) {
        b = -b;
        d = -d;
    }
    if (d > 0.9995f) return glm::normalize(a * (1.0f - f) + b * f);
    const float th = std::acos(std::min(d, 1.0f));
    const float s = std::sin(th);
    return glm::normalize(a * (std::sin((1.0f - f) * th) / s) + b * (std::sin(f * th) / s));
}

// A pose record holds the translation at 0, the rotation as x, y, z, w at 3 and the scale at 7.
float3 poseT(const float* pose, size_t b) {
    const float* t = pose + kPoseStride * b;
    return float3(t[0], t[1], t[2]);
}
quat poseR(const float* pose, size_t b) {
    const float* r = pose + kPoseStride * b + 3;
    return glm::normalize(quatXYZW(r[0], r[1], r[2], r[3]));
}
float3 poseS(const float* pose, size_t b) {
    const float* s = pose + kPoseStride * b + 7;
    return float3(s[0], s[1], s[2]);
}

float3 colA(const float* c, uint32_t i) { return float3(c[8 * i], c[8 * i + 1], c[8 * i + 2]); }
float3 colB(const float* c, uint32_t i) { return float3(c[8 * i + 3], c[8 * i + 4], c[8 * i + 5]); }

}  // namespace

// Treats a collider as a capsule and moves p at once, so the next collider sees the shifted point.
// Leaving one can lead into another, hence the repeated passes, which stop after one without a
// push. The floor comes last and overrides a collider in result and normal, while outIndex and
// outT still refer to the collider.
int dynPushOut(float3& p, float radius, const DynColliders& cols, const DynFloor& floor, float3* normal,
               const float3* hint, float time, int32_t* outIndex, float* outT) {
    int result = 0;
    for (int pass = 0; pass < 4; ++pass) {
        bool pushed = false;
        for (uint32_t c = 0; c < cols.count; ++c) {
            const float3 a = colA(cols.rec, c), b = colB(cols.rec, c);
            const float3 ab = b - a;
            const float ab2 = glm::dot(ab, ab);
            // Closest point on the axis as a fraction from A to B; an axis shorter than 1e-5 makes
            // the collider a sphere around A.
            const float t = ab2 <= 1e-10f ? 0.0f : std::clamp(glm::dot(p - a, ab) / ab2, 0.0f, 1.0f);
            const float3 cp = a + ab * t;
            const float r = cols.rec[8 * c + 6] + radius;
            const float3 vc = cols.vel ? cols.vel[2 * c] * (1.0f - t) + cols.vel[2 * c + 1] * t : float3(0.0f);
            const float3 d = p - cp;
            bool did = false;
            float3 n{0.0f};
            bool plain = true;
            // For a point on the side the collider is heading to, the shortest way out leads
            // against the hint. If the collider moves that way faster than 0.3 units per second,
            // this branch takes the point out on the hint's side instead.
            if (hint && cols.rec[8 * c + 7] > 0.5f && glm::dot(vc, *hint) < -0.3f) {
                float3 h = *hint;
                // Moving along the axis doesn't lead out of the capsule, so that part of the hint
                // is dropped. A hint nearly parallel to the axis has too little left and falls
                // back to the plain push.
                if (ab2 > 1e-10f) h -= ab * (glm::dot(h, ab) / ab2);
                const float hl = glm::length(h);
                if (hl > 0.3f) {
                    const float3 hu = h / hl;
                    const float s = glm::dot(d, hu);
                    if (s < 0.0f) {
                        plain = false;
                        const float3 e = d - hu * s;
                        const float e2 = glm::dot(e, e);
                        if (s * s + e2 < r * r) {
                            // Keeps the sideways offset e and slides along hu to the surface: with
                            // r = 0.1 and |e| = 0.06 the point ends 0.08 along hu, again 0.1 from
                            // cp.
                            float3 np = cp + e + hu * std::sqrt(r * r - e2);
                            const float3 move = np - p;
                            const float ml = glm::length(move);
                            const float cap = glm::length(vc) * time;
                            // One push can't outrun the collider: at 2 units per second and a time
                            // of 1/60 s it moves the point at most 0.033.
                            if (time > 0.0f && ml > cap && ml > 1e-6f) np = p + move * (cap / ml);
                            p = np;
                            n = hu;
                            did = true;
                        }
                    }
                }
            }
            if (plain) {
                const float dl = glm::length(d);
                // The margin keeps a point just placed on the surface from counting as inside
                // through rounding, which would use up the passes.
                if (dl < r - 1e-6f) {
                    if (dl > 1e-6f) {
                        n = d / dl;
                    } else {
                        // A point on the axis has no direction of its own, so one square to the
                        // axis is taken.
                        n = perpendicular(ab2 > 1e-10f ? ab / std::sqrt(ab2) : float3(0, 1, 0));
                    }
                    p = cp + n * r;
                    did = true;
                }
            }
            if (did) {
                pushed = true;
                if (normal) *normal = n;
                if (outIndex) *outIndex = int32_t(c);
                if (outT) *outT = t;
                result = 1;
            }
        }
        if (!pushed) break;
    }
    if (floor.on) {
        // Height of the particle's underside over the plane, given a unit normal; a negative h is
        // the depth to lift it by.
        const float h = glm::dot(p - floor.point, floor.normal) - radius;
        if (h < 0.0f) {
            p -= floor.normal * h;
            if (normal) *normal = floor.normal;
            result = 2;
        }
    }
    return result;
}

namespace {

/// Pushes the segment p0p1 out of the colliders, sharing the move by the end weights.
bool pushEdge(float3& p0, float3& p1, float w0, float w1, float r0, float r1, const DynColliders& cols,
              const float3* hint, int32_t* outIndex, float3* outNormal) {
    if (w0 <= 0.0f && w1 <= 0.0f) return false;
    bool any = false;
    for (int pass = 0; pass < 2; ++pass) {
        bool pushed = false;
        for (uint32_t c = 0; c < cols.count; ++c) {
            const float3 A = colA(cols.rec, c), B = colB(cols.rec, c);
            const float3 e = p1 - p0, f = B - A, g = p0 - A;
            const float a = glm::dot(e, e), b = glm::dot(e, f), cc = glm::dot(f, f);
            const float dd = glm::dot(e, g), ee = glm::dot(f, g);
            constexpr float kEps = 1e-12f;
            float s = 0.0f, t = 0.0f;
            if (a < kEps && cc < kEps) {
            } else if (a < kEps) {
                t = std::clamp(ee / cc, 0.0f, 1.0f);
            } else if (cc < kEps) {
                s = std::clamp(-dd / a, 0.0f, 1.0f);
            } else {
                // Closest points of two segments, s along p0p1 and t along the capsule's axis. den
                // is 0 for parallel lines, where s starts at 0. t follows from s, and if it leaves
                // 0..1 it is clamped and s is solved again for that end.
                const float den = a * cc - b * b;
                s = den > kEps ? std::clamp((b * ee - dd * cc) / den, 0.0f, 1.0f) : 0.0f;
                t = (b * s + ee) / cc;
                if (t < 0.0f) {
                    t = 0.0f;
                    s = std::clamp(-dd / a, 0.0f, 1.0f);
                } else if (t > 1.0f) {
                    t = 1.0f;
                    s = std::clamp((b - dd) / a, 0.0f, 1.0f);
                }
            }
            const float3 P = p0 + e * s, Q = A + f * t;
            // The radius runs linearly from r0 at p0 to r1 at p1.
            const float R = r0 + (r1 - r0) * s + cols.rec[8 * c + 6];
            const float3 d = P - Q;
            const float dl = glm::length(d);
            if (!(dl < R - 1e-6f)) continue;
            float3 n = dl > 1e-6f ? d / dl : perpendicular(cc > 1e-10f ? f / std::sqrt(cc) : float3(0, 1, 0));
            if (hint && cols.rec[8 * c + 7] > 0.5f) {
                float3 h = *hint;
                if (cc > 1e-10f) h -= f * (glm::dot(h, f) / cc);
                const float3 vc = cols.vel ? cols.vel[2 * c] * (1.0f - t) + cols.vel[2 * c + 1] * t : float3(0.0f);
                const float hl = glm::length(h);
                if (hl > 0.3f) {
                    const float3 hu = h / hl;
                    // Swaps the shortest way out for the hint when the two oppose each other and
                    // the collider moves against the hint.
                    if (glm::dot(vc, hu) < -0.3f && glm::dot(n, hu) < 0.0f) n = hu;
                }
            }
            float sp = s;
            // A contact at a fixed end gives the free end no leverage: s = 0 with w0 = 0 makes W
            // zero and nothing moves. Treated as the middle, W is 0.25 * w1 and the free end moves
            // by 2 * depth.
            if ((s < 0.5f && w0 <= 0.0f) || (s > 0.5f && w1 <= 0.0f)) sp = 0.5f;
            const float u = 1.0f - sp;
            // Dividing by W moves the point at sp by exactly depth. With sp = 0.5 and both weights
            // 1, W is 0.5 and both ends move the full depth.
            const float W = u * u * w0 + sp * sp * w1;
            if (W > 1e-9f) {
                const float depth = R - dl;
                p0 += n * (depth * u * w0 / W);
                p1 += n * (depth * sp * w1 / W);
                if (outIndex) *outIndex = int32_t(c);
                if (outNormal) *outNormal = n;
                pushed = any = true;
            }
        }
        if (!pushed) break;
    }
    return any;
}

// Works on one chain and keeps no simulation state of its own; the DynChain it refers to must
// outlive it. update is the entry. prime, baseOf and correctBone fill the world transforms and
// expect the parent's to be ready.
class Stepper {
public:
    Stepper(DynChain& c, uint32_t id) : c(c), id(id) {}

    int32_t update(const float* root, const float* pose, const float* colliders, uint32_t colliderCount,
                   float* outRot, float* outPos, float dt);

private:
    DynChain& c;
    uint32_t id;

    // A tip uses the block of its leaf bone. As read here, the fields are 0 radius, 1 stiffness, 2
    // damping, 3 gravity, 4 angle limit in degrees, 5 mass and 6 the largest push of a kinematic
    // bone.
    const float* block(size_t i) const {
        const DynParticle& p = c.particles[i];
        return &c.boneParams[kDynBoneParams * size_t(p.bone >= 0 ? p.bone : p.parent)];
    }
    // A kinematic bone follows the animation, but with a push limit above 0 colliders may still
    // shift it.
    bool pushableKinematic(size_t i) const {
        const float* bp = block(i);
        return c.particles[i].bone >= 0 && bp[5] < 0.0f && bp[6] > 0.0f;
    }
    float3 rootBonePos(const Frame& f, const float* pose) const {
        return f.pos + f.rot * (f.scale * poseT(pose, 0));
    }

    void prime(const Frame& f, const float* pose);
    void baseOf(size_t b, const Frame& f, const float* pose);
    void correctBone(size_t b);
    void substep(float dt, const Frame& f, const float* pose, const DynColliders& cols, const float3& rootVel,
                 const float3& omega, const float3& rootAcc);
    void storeRoot(const Frame& f, const float3& omega, const float3& rootVel, const float* colliders,
                   uint32_t colliderCount);
    void output(const float* pose, float w, float* outRot, float* outPos);
    void traces(const DynColliders& cols);
};

// Drops all motion: bones take the given pose, corrections become identity and particles sit in
// place with zero velocity. Push anchors and reference velocities are cleared too, since they
// describe the state before the jump.
void Stepper::prime(const Frame& f, const float* pose) {
    for (size_t b = 0; b < c.boneCount; ++b) {
        const int32_t p = c.parents[b];
        const float3 ps = p < 0 ? f.scale : c.worldScale[size_t(p)];
        const float3 pp = p < 0 ? f.pos : c.worldPos[size_t(p)];
        const quat pr = p < 0 ? f.rot : c.worldRot[size_t(p)];
        c.worldScale[b] = ps * poseS(pose, b);
        c.worldPos[b] = pp + pr * (ps * poseT(pose, b));
        c.animWorldRot[b] = c.worldRot[b] = glm::normalize(pr * poseR(pose, b));
        c.correction[b] = kIdentity;
    }
    for (DynParticle& q : c.particles) {
        if (q.bone >= 0) {
            q.pos = c.worldPos[size_t(q.bone)];
        } else {
            const auto p = size_t(q.parent);
            q.pos = c.worldPos[p] + c.worldRot[p] * (c.worldScale[p] * q.restOffset);
        }
        q.vel = float3(0.0f);
    }
    const size_t n = c.particles.size();
    c.pushAnchorValid.assign(n, 0);
    c.refVel.assign(n, float3(0.0f));
    c.smoothedOmega = c.prevRootVel = float3(0.0f);
    c.prevRootBonePos = c.particles[0].pos;
    c.primed = true;
    c.restart = false;
}

// Sets up a bone from its parent's corrected rotation and its own particle. worldRot is not
// written here; correctBone derives it from animWorldRot.
void Stepper::baseOf(size_t b, const Frame& f, const float* pose) {
    const int32_t p = c.parents[b];
    const float3 ps = p < 0 ? f.scale : c.worldScale[size_t(p)];
    const quat pr = p < 0 ? f.rot : c.worldRot[size_t(p)];
    c.worldScale[b] = ps * poseS(pose, b);
    c.animWorldRot[b] = glm::normalize(pr * poseR(pose, b));
    c.worldPos[b] = b == 0 ? rootBonePos(f, pose) : c.particles[b].pos;
}

// Turns the bone so that its rest direction to the single child points at that child's particle.
// With several children, a kinematic child bone or a zero length there is nothing to aim at, and
// the bone keeps its animated rotation.
void Stepper::correctBone(size_t b) {
    const int32_t ci = c.singleChild[b];
    if (ci >= 0) {
        const DynParticle& child = c.particles[size_t(ci)];
        if (child.bone < 0 || block(size_t(ci))[5] >= 0.0f) {
            const float3 r = c.worldScale[b] * child.restOffset;
            const float3 v = child.pos - c.worldPos[b];
            const float rl = glm::length(r), vl = glm::length(v);
            if (rl >= 1e-7f && vl >= 1e-7f) {
                const float3 a = r / rl;
                // Taken into the bone's animated frame, so the correction is a local rotation that
                // output can multiply onto the pose.
                const float3 d = glm::conjugate(c.animWorldRot[b]) * (v / vl);
                const float k = glm::dot(a, d);
                quat q = kIdentity;
                // Opposite directions have no usable cross product, so a half turn about an axis
                // square to a is used.
                if (k <= -0.999999f) {
                    const float3 e = perpendicular(a);
                    q = quatXYZW(e.x, e.y, e.z, 0.0f);
                } else if (k < 0.999999f) {
                    // Shortest rotation from a to d without trigonometry: at 90 degrees k = 0 and
                    // s = 1.414, giving w = 0.707 and a vector part of length 0.707.
                    const float s = std::sqrt(2.0f * (1.0f + k));
                    const float3 x = glm::cross(a, d) / s;
                    q = glm::normalize(quatXYZW(x.x, x.y, x.z, s * 0.5f));
                }
                c.correction[b] = q;
                c.worldRot[b] = glm::normalize(c.animWorldRot[b] * q);
                return;
            }
        }
    }
    c.correction[b] = kIdentity;
    c.worldRot[b] = c.animWorldRot[b];
}

// Keeps this call's root and colliders, from which the next update measures velocities and
// interpolates. It has to run after the substeps, which still need the old values.
void Stepper::storeRoot(const Frame& f, const float3& omega, const float3& rootVel, const float* colliders,
                        uint32_t colliderCount) {
    c.prevRootPos = f.pos;
    c.prevRootRot = f.rot;
    c.prevRootScale = f.scale;
    c.omega = omega;
    c.prevRootVel = rootVel;
    // With spin handling off the filter is held at zero, so switching it on later doesn't start
    // from a stale spin.
    if (c.params[23] <= 0.0f) c.smoothedOmega = float3(0.0f);
    if (colliders) {
        c.prevColliders.assign(colliders, colliders + 8 * size_t(colliderCount));
    } else {
        c.prevColliders.clear();
    }
}

// Fades the corrections by w and multiplies them onto the local pose rotations. The applied values
// are stored as well, because an update with zero time repeats them.
void Stepper::output(const float* pose, float w, float* outRot, float* outPos) {
    for (size_t b = 0; b < c.boneCount; ++b) {
        const quat applied = w >= 1.0f ? c.correction[b] : slerpShort(kIdentity, c.correction[b], w);
        c.appliedCorrection[b] = applied;
        const quat r = glm::normalize(poseR(pose, b) * applied);
        outRot[4 * b] = r.x;
        outRot[4 * b + 1] = r.y;
        outRot[4 * b + 2] = r.z;
        outRot[4 * b + 3] = r.w;
        float3 t = poseT(pose, b);
        // Rotations can't express a pushed kinematic bone, so its particle becomes a translation
        // local to the parent by undoing position, rotation and scale. Scale axes near zero are
        // not divided by.
        if (b != 0 && pushableKinematic(b)) {
            const auto p = size_t(c.parents[b]);
            float3 tp = glm::conjugate(c.worldRot[p]) * (c.particles[b].pos - c.worldPos[p]);
            for (int k = 0; k < 3; ++k) {
                if (c.worldScale[p][k] > 1e-9f) tp[k] /= c.worldScale[p][k];
            }
            t += (tp - t) * w;
        }
        c.outLocalPos[b] = t;
        if (outPos) {
            outPos[3 * b] = t.x;
            outPos[3 * b + 1] = t.y;
            outPos[3 * b + 2] = t.z;
        }
    }
}

// Changes the length if needed and otherwise leaves the contents, so contact states and push
// anchors carry over between substeps.
template <class T>
void sizeTo(std::vector<T>& v, size_t n, const T& fill) {
    if (v.size() != n) v.resize(n, fill);
}

// Advances the chain by dt, which must be above 0. f is the root at the end of this substep, while
// rootVel, omega and rootAcc are measured once for the whole update.
void Stepper::substep(float dt, const Frame& f, const float* pose, const DynColliders& cols, const float3& rootVel,
                      const float3& omega, const float3& rootAcc) {
    const size_t n = c.particles.size();
    const size_t nb = c.boneCount;
    const float* P = c.params;
    const float e60 = 60.0f * dt;

    // Root spin, low-passed.
    const float k = P[24] > 1e-5f ? 1.0f - std::exp(-dt / P[24]) : 1.0f;
    const float3 wold = c.smoothedOmega;
    // k is the share of the gap closed now: with P[24] = 0.1 s and dt = 1/60 s it is 1 -
    // exp(-0.167) = 0.15. A P[24] near 0 follows omega at once.
    c.smoothedOmega = wold + (omega - wold) * k;
    const float3 w = c.smoothedOmega;
    const float w2 = glm::dot(w, w);
    const bool inertia = P[23] > 0.0f && w2 > 1e-6f;
    const float wl = std::sqrt(w2);
    const float3 axis = w2 > 1e-8f ? w / wl : float3(0.0f);

    // Read before it is replaced, as the rigid motion below goes from the old root position to the
    // new one.
    const float3 pPrev = c.prevRootBonePos;
    const float3 pNow = rootBonePos(f, pose);
    c.particles[0].pos = pNow;
    c.prevRootBonePos = pNow;

    // A second skeleton without corrections supplies the arms for the centrifugal force; arms
    // taken from particles that have swung out would make the force feed itself.
    if (inertia) {
        sizeTo(c.inertiaPos, nb, float3(0.0f));
        sizeTo(c.inertiaScale, nb, float3(1.0f));
        sizeTo(c.inertiaRot, nb, kIdentity);
        for (size_t b = 0; b < nb; ++b) {
            const int32_t p = c.parents[b];
            const float3 ps = p < 0 ? f.scale : c.inertiaScale[size_t(p)];
            const float3 pp = p < 0 ? f.pos : c.inertiaPos[size_t(p)];
            const quat pr = p < 0 ? f.rot : c.inertiaRot[size_t(p)];
            c.inertiaScale[b] = ps * poseS(pose, b);
            c.inertiaPos[b] = pp + pr * (ps * poseT(pose, b));
            c.inertiaRot[b] = glm::normalize(pr * poseR(pose, b));
        }
    }
    // Rebuilds the bones from the previous particle positions under the moved root, so the targets
    // below start from current rotations.
    for (size_t b = 0; b < nb; ++b) {
        baseOf(b, f, pose);
        correctBone(b);
    }

    // These records belong to one substep and start empty. The arrays that are merely sized below
    // are carried over or written before they are read.
    c.contactCollider.assign(n, -1);
    c.traceNormal.assign(n, float3(0.0f));
    c.contactState.assign(n, 0);
    c.childContact.assign(nb, 0);
    c.limitHit.assign(n, 0);
    c.pushDir.assign(n, float3(0.0f));
    if (c.refVel.size() != n) c.refVel.assign(n, float3(0.0f));
    sizeTo(c.substepStart, n, float3(0.0f));
    sizeTo(c.contactNormal, n, float3(0.0f));
    sizeTo(c.limitNormal, n, float3(0.0f));
    sizeTo(c.pushAnchor, n, float3(0.0f));
    sizeTo(c.prevContactState, n, uint8_t(0));
    sizeTo(c.pushAnchorValid, n, uint8_t(0));

    const float3 up = glm::normalize(c.animWorldRot[0] * float3(0, 1, 0));
    // Mode 1 pushes outward from the up axis and mode 2 along D; other values give no direction.
    const int mode = roundClamped(P[17], -1, 3);
    const float3 D = c.animWorldRot[0] * float3(P[18], P[19], P[20]);
    DynFloor floor;
    floor.on = P[8] > 0.5f;
    floor.point = float3(P[9], P[10], P[11]);
    floor.normal = float3(P[12], P[13], P[14]);
    if (glm::length(floor.normal) > 0.0f) floor.normal = glm::normalize(floor.normal);
    const DynFloor noFloor;
    const int iterations = roundClamped(P[16], 1, 8);
    const float targetPull = std::clamp(P[21], 0.0f, 1.0f);
    const float friction = std::clamp(P[15], 0.0f, 1.0f);
    const float3 alpha = (w - wold) / dt;
    const bool hasTargets = !c.targets.empty();

    // Notes for each parent the strongest contact its children had in the last substep, the floor
    // (2) outranking a collider (1).
    for (size_t i = 1; i < n; ++i) {
        const auto p = size_t(c.particles[i].parent);
        c.childContact[p] = std::max(c.childContact[p], c.prevContactState[i]);
    }

    // pushDir is either zero or of unit length, so 0.5 tells the two apart.
    auto hintOf = [&](size_t i) -> const float3* {
        return glm::length(c.pushDir[i]) > 0.5f ? &c.pushDir[i] : nullptr;
    };

    for (size_t i = 1; i < n; ++i) {
        DynParticle& q = c.particles[i];
        const auto p = size_t(q.parent);
        const int32_t bone = q.bone;
        const float* bp = block(i);
        const float m = bp[5];
        c.substepStart[i] = q.pos;
        const bool kinematic = m < 0.0f;
        // Simulated particles hold the length of the rest pose, while kinematic bones follow the
        // translation in the current pose.
        const float3 x = kinematic && bone >= 0 ? poseT(pose, size_t(bone)) : q.restOffset;
        const float3 o = c.animWorldRot[p] * (c.worldScale[p] * x);
        float3 target = c.worldPos[p] + o;
        // A child on top of its parent has no direction to aim or limit, so it just follows; its
        // bone is still set up for its own children.
        if (glm::length(o) < 1e-7f) {
            q.pos = c.worldPos[p];
            q.vel = float3(0.0f);
            if (bone >= 0) baseOf(size_t(bone), f, pose);
            continue;
        }
        if (mode == 1) {
            // Outward is the bone's direction without its part along up; a bone parallel to up
            // gets no hint.
            const float3 s = o - up * glm::dot(up, o);
            if (glm::length(s) > 1e-4f) c.pushDir[i] = glm::normalize(s);
        } else if (mode == 2 && glm::length(D) > 1e-6f) {
            c.pushDir[i] = glm::normalize(D);
        }
        const float3* hint = hintOf(i);
        if (kinematic) {
            if (bone < 0 || bp[6] <= 0.0f) {
                q.pos = target;
            } else {
                // How far the last substep had pushed the bone off its animated place. Measuring
                // from the stored anchor leaves out the animation's own movement.
                const float3 prevOff = c.pushAnchorValid[i] ? q.pos - c.pushAnchor[i] : float3(0.0f);
                float3 push{0.0f};
                if (cols.count > 0) {
                    float3 moved = target, nrm{0.0f};
                    if (dynPushOut(moved, bp[0], cols, noFloor, &nrm, hint, dt, nullptr, nullptr) == 1) {
                        push = moved - target;
                        const float pl = glm::length(push);
                        if (pl > bp[6]) push *= bp[6] / pl;
                        c.contactState[i] = 1;
                        c.contactNormal[i] = nrm;
                    }
                }
                // The offset eases toward the new push: over 1/60 s 0.6 of the difference remains.
                // Without contact push is zero and the bone glides back.
                q.pos = target + prevOff + (push - prevOff) * (1.0f - std::pow(0.6f, e60));
                c.pushAnchor[i] = target;
                c.pushAnchorValid[i] = 1;
            }
            q.vel = float3(0.0f);
            if (c.singleChild[p] == int32_t(i)) {
                c.correction[p] = kIdentity;
                c.worldRot[p] = c.animWorldRot[p];
            }
        } else {
            // Tested before the next line can lift the target out of the floor, which would hide
            // that the animation reaches below it.
            const bool floorBelow = floor.on && glm::dot(target - floor.point, floor.normal) < bp[0];
            if (bp[1] > 0.0f) dynPushOut(target, bp[0], cols, floor, nullptr, hint, dt, nullptr, nullptr);
            float3 acc(P[2], P[3] - bp[3], P[4]);
            const float keep = retain(bp[2], e60);
            if (P[23] <= 0.0f) {
                // Damping acts on the velocity relative to the root, so a chain carried along at
                // constant speed isn't slowed. With keep = 0.9, a velocity of 3 and a root at 2,
                // the particle goes on at 2.9.
                const float3 v = (q.vel - rootVel) * keep;
                q.pos += (acc * dt + v + rootVel) * dt;
            } else {
                float3 rel = q.pos - pPrev;
                if (w2 > 1e-8f) rel = rotateAbout(rel, axis, wl * dt);
                // The velocity the particle would have if it were fixed to the turning and moving
                // root; damping and contacts are measured against it.
                const float3 vf = (rel + pNow - q.pos) / dt;
                if (inertia) {
                    float3 anim;
                    if (bone >= 0) {
                        anim = c.inertiaPos[size_t(bone)];
                    } else {
                        anim = c.inertiaPos[p] + c.inertiaRot[p] * (c.inertiaScale[p] * q.restOffset);
                    }
                    float3 r = anim - pNow;
                    float3 rp = r - axis * glm::dot(axis, r);
                    // If the animated place lies on the axis there is no arm, so the simulated
                    // place is tried.
                    if (glm::length(rp) <= 0.0001f) {
                        r = q.pos - pNow;
                        rp = r - axis * glm::dot(axis, r);
                    }
                    // Centrifugal acceleration scaled by P[23]: with a factor of 1, an arm of 0.5
                    // at 4 rad/s gives 0.5 * 16 = 8.
                    if (glm::length(rp) > 0.0001f) acc += rp * (P[23] * w2);
                }
                // Seen from the root's moving frame its acceleration acts in reverse; the next
                // line adds the matching term for a changing spin.
                acc -= rootAcc;
                if (glm::dot(alpha, alpha) > 1e-8f) acc -= glm::cross(alpha, q.pos - pNow);
                // Needs the reference velocity of the previous substep, so refVel may be replaced
                // only after this line.
                float3 v = (q.vel - c.refVel[i]) * keep;
                c.refVel[i] = vf;
                // The Coriolis effect is applied as a turn rather than a force, so it can't add
                // speed.
                if (inertia) v = rotateAbout(v, axis, -2.0f * wl * dt);
                q.pos += (acc * dt + v + vf) * dt;
            }
            // If the animated place is under the floor and the particle or a child lay on the
            // floor last substep, stiffness and angle limit pause; they would keep working against
            // the floor.
            const bool rests = floorBelow && (c.prevContactState[i] == 2 || (bone >= 0 && c.childContact[size_t(bone)] == 2));
            if (!rests) q.pos += (target - q.pos) * pull(bp[1], e60);
            if (bone >= 0 && hasTargets) {
                const float* t = &c.targets[4 * size_t(bone)];
                if (t[3] > 0.0f) q.pos += (float3(t[0], t[1], t[2]) - q.pos) * pull(t[3], e60);
            }
            // Holds the bone in a cone around its animated direction. A bend of 50 degrees with a
            // limit of 30 is turned back to 30 in the same plane at unchanged distance, and the
            // direction of that move is kept for the velocity pass.
            if (bp[4] > 0.0f && !rests) {
                const float3 d = q.pos - c.worldPos[p];
                const float L = glm::length(d);
                if (L > 1e-7f) {
                    const float3 a = o / glm::length(o);
                    const float limit = std::min(bp[4], 179.0f) * 0.017453292f;
                    const float3 dn = d / L;
                    if (std::acos(std::clamp(glm::dot(a, dn), -1.0f, 1.0f)) > limit) {
                        float3 e = glm::cross(a, dn);
                        e = glm::length(e) > 1e-6f ? glm::normalize(e) : perpendicular(a);
                        const float3 np = c.worldPos[p] + rotateAbout(a, e, limit) * L;
                        const float3 move = np - q.pos;
                        const float ml = glm::length(move);
                        if (ml > 1e-7f) {
                            c.limitNormal[i] = move / ml;
                            c.limitHit[i] = 1;
                        }
                        q.pos = np;
                    }
                }
            }
            // The parent has to turn before the child bone is set up below, as the child's
            // rotation builds on it.
            if (c.singleChild[p] == int32_t(i)) correctBone(p);
        }
        if (bone >= 0) baseOf(size_t(bone), f, pose);
    }

    const bool segments = cols.count > 0 && P[22] > 0.5f;
    const bool links = P[5] > 0.0f && !c.linkPairs.empty();
    // Particle 0 is placed by the root, so constraints treat it as immovable.
    auto weightOf = [&](size_t i) { return i == 0 ? 0.0f : invMass(block(i)[5]); };
    auto recordEdge = [&](size_t i, int32_t index, const float3& nrm) {
        // Feeds the contact trace alone: edge pushes set no contactState and so cause no velocity
        // fix at the end.
        if (i == 0 || block(i)[5] < 0.0f) return;
        c.contactCollider[i] = index;
        c.traceNormal[i] = nrm;
    };
    // Each correction can upset the others, so they take turns for several rounds. The floor
    // closes a round and therefore has the last word.
    for (int it = 0; it < iterations; ++it) {
        if (segments) {
            for (size_t i = 1; i < n; ++i) {
                const auto p = size_t(c.particles[i].parent);
                int32_t index = -1;
                float3 nrm{0.0f};
                if (pushEdge(c.particles[p].pos, c.particles[i].pos, weightOf(p), weightOf(i), block(p)[0],
                             block(i)[0], cols, hintOf(i), &index, &nrm)) {
                    recordEdge(p, index, nrm);
                    recordEdge(i, index, nrm);
                }
            }
            for (size_t l = 0; l + 1 < c.linkPairs.size(); l += 2) {
                const size_t a = c.linkPairs[l], b = c.linkPairs[l + 1];
                int32_t index = -1;
                float3 nrm{0.0f};
                if (pushEdge(c.particles[a].pos, c.particles[b].pos, weightOf(a), weightOf(b), block(a)[0],
                             block(b)[0], cols, hintOf(a), &index, &nrm)) {
                    recordEdge(a, index, nrm);
                    recordEdge(b, index, nrm);
                }
            }
        }
        for (size_t i = 1; i < n; ++i) {
            DynParticle& q = c.particles[i];
            const auto p = size_t(q.parent);
            const float* bp = block(i);
            const float3 o = c.animWorldRot[p] * (c.worldScale[p] * q.restOffset);
            const float rest = glm::length(o);
            if (rest < 1e-7f || pushableKinematic(i)) continue;
            float wp = 0.0f;
            if (q.bone >= 0 && p != 0) {
                const float* pb = &c.boneParams[kDynBoneParams * p];
                // A stiff parent yields less to its child: stiffness 0.1 over 1/60 s scales its
                // weight by 0.9^4 = 0.66. Tips and children of bone 0 don't move their parent.
                const float r = retain(pb[1], e60);
                wp = invMass(pb[5]) * r * r * r * r;
            }
            const float wi = invMass(bp[5]);
            if (wi > 0.0f) {
                float3 nrm{0.0f};
                int32_t index = -1;
                if (dynPushOut(q.pos, bp[0], cols, noFloor, &nrm, hintOf(i), dt, &index, nullptr) == 1) {
                    c.contactState[i] = 1;
                    c.contactNormal[i] = c.traceNormal[i] = nrm;
                    c.contactCollider[i] = index;
                }
            }
            DynParticle& pq = c.particles[p];
            float3 d = q.pos - pq.pos;
            float dl = glm::length(d);
            if (dl < 1e-5f) {
                // Coinciding points have no direction, so the one from the start of the substep is
                // used, or else the animated one. The tiny length lets the correction below
                // restore the distance.
                float3 dir = c.substepStart[i] - (p == 0 ? c.particles[0].pos : c.substepStart[p]);
                if (glm::length(dir) < 1e-5f) dir = o;
                d = glm::normalize(dir) * 0.0001f;
                dl = 0.0001f;
            }
            if (wi + wp > 0.0f) {
                // d * C is the excess length: 0.12 against a rest length of 0.1 leaves 0.02, and
                // equal weights take 0.01 each.
                const float C = (dl - rest) / dl;
                q.pos -= d * (C * wi / (wi + wp));
                if (wp > 0.0f) pq.pos += d * (C * wp / (wi + wp));
            }
        }
        if (links) {
            for (size_t l = 0; l + 1 < c.linkPairs.size(); l += 2) {
                const size_t a = c.linkPairs[l], b = c.linkPairs[l + 1];
                const float wa = weightOf(a), wb = weightOf(b);
                const float3 d = c.particles[b].pos - c.particles[a].pos;
                const float dl = glm::length(d);
                if (wa + wb <= 0.0f || dl < 1e-7f) continue;
                // P[5] scales the correction in each round, so more iterations make a link
                // stiffer.
                const float C = P[5] * (dl - c.linkRest[l / 2]) / dl;
                c.particles[a].pos += d * (C * wa / (wa + wb));
                c.particles[b].pos -= d * (C * wb / (wa + wb));
            }
        }
        if (targetPull > 0.0f && hasTargets && n >= 2) {
            for (size_t b = 1; b < nb; ++b) {
                const float* t = &c.targets[4 * b];
                if (block(b)[5] < 0.0f || t[3] <= 0.0f) continue;
                // Applied once per round and not scaled by time: a product of 0.5 over four rounds
                // would leave 0.5^4 = 0.06 of the gap if nothing else acted.
                c.particles[b].pos += (float3(t[0], t[1], t[2]) - c.particles[b].pos) * std::min(t[3] * targetPull, 1.0f);
            }
        }
        if (floor.on && n >= 2) {
            for (size_t i = 1; i < n; ++i) {
                const float* bp = block(i);
                if (bp[5] < 0.0f) continue;
                const float h = glm::dot(c.particles[i].pos - floor.point, floor.normal) - bp[0];
                if (h < 0.0f) {
                    c.particles[i].pos -= floor.normal * h;
                    c.contactState[i] = 2;
                    c.contactNormal[i] = floor.normal;
                }
            }
        }
    }

    for (size_t i = 1; i < n; ++i) {
        DynParticle& q = c.particles[i];
        const float* bp = block(i);
        if (bp[5] < 0.0f) {
            q.vel = float3(0.0f);
            c.prevContactState[i] = 0;
            continue;
        }
        // Taken from the distance covered, so constraint pushes count as well. The steps below
        // remove the parts that lead back into a limit or contact.
        q.vel = (q.pos - c.substepStart[i]) / dt;
        c.prevContactState[i] = c.contactState[i];
        const float3 ref = P[23] > 0.0f ? c.refVel[i] : float3(0.0f);
        if (c.limitHit[i]) {
            const float along = glm::dot(q.vel - ref, c.limitNormal[i]);
            if (along < 0.0f) q.vel -= c.limitNormal[i] * along;
        }
        if (c.contactState[i] != 0) {
            const float3& nrm = c.contactNormal[i];
            // Speed into a collider is judged against the reference velocity, speed into the floor
            // against the world.
            const float3 r2 = c.contactState[i] == 1 ? ref : float3(0.0f);
            const float along = glm::dot(q.vel - r2, nrm);
            if (along < 0.0f) q.vel -= nrm * along;
            if (c.contactState[i] == 2 && friction > 0.0f) {
                const float3 t = q.vel - nrm * glm::dot(q.vel, nrm);
                const float tl = glm::length(t);
                if (tl > 1e-7f) {
                    // The most speed friction can take in one substep: 9.8 * 0.5 / 60 = 0.08. A
                    // slower particle stops and isn't reversed.
                    const float cap = (bp[3] > 0.0f ? bp[3] : 9.8f) * friction * dt;
                    q.vel -= t * std::min(1.0f, cap / tl);
                }
            }
        }
    }
    traces(cols);
}

// Prints diagnostics from the contact records of the finished substep; positions and velocities
// stay as they are.
void Stepper::traces(const DynColliders& cols) {
    const bool traceContacts = module().settings.dynContacts;
    const size_t n = c.particles.size();
    if (cols.count > 0 && traceContacts) {
        if (c.lastN.size() != n || c.lastCol.size() != n) {
            c.lastN.assign(n, float3(0.0f));
            c.lastCol.assign(n, -1);
        }
        std::vector<int> pushed(cols.count, 0), flipped(cols.count, 0);
        std::vector<float> move(cols.count, 0.0f);
        for (size_t i = 1; i < n; ++i) {
            const int32_t ci = c.contactCollider[i];
            if (ci < 0) {
                c.lastCol[i] = -1;
                continue;
            }
            const auto k = size_t(ci);
            ++pushed[k];
            // A flip means that the same collider pushed the particle the opposite way in the last
            // traced substep, a sign of jitter.
            if (c.lastCol[i] == ci && glm::dot(c.lastN[i], c.traceNormal[i]) < 0.0f) ++flipped[k];
            move[k] = std::max(move[k], glm::length(c.particles[i].pos - c.substepStart[i]));
            c.lastN[i] = c.traceNormal[i];
            c.lastCol[i] = ci;
        }
        printf("[dyn-contacts]");
        for (uint32_t k = 0; k < cols.count; ++k) {
            if (pushed[k] > 0) printf(" c%u: %d pushed %d flipped move %.1f cm", k, pushed[k], flipped[k], double(move[k] * 100.0f));
        }
        printf("\n");
    }
    int32_t& traceSubsteps = dynRegistry().traceSubsteps;
    if (traceSubsteps > 0) {
        --traceSubsteps;
        printf("[dyn-trace]");
        for (size_t i = 1; i < n; ++i) {
            printf(" %zu:(%.3f %.3f)%s%s", i, double(c.particles[i].pos.x), double(c.particles[i].pos.y),
                   c.contactState[i] == 2 ? "F" : c.contactState[i] == 1 ? "C" : "", c.limitHit[i] ? "K" : "");
        }
        printf("\n");
    }
}

// root holds position, rotation as x, y, z, w and scale, 10 floats in all. Weight 0 gives the
// plain pose, a restart the primed one, and zero time repeats the last corrections; these return
// 0. Otherwise the result is the number of substeps run, 1 to 4.
int32_t Stepper::update(const float* root, const float* pose, const float* colliders, uint32_t colliderCount,
                        float* outRot, float* outPos, float dt) {
    if (!colliders) colliderCount = 0;
    Frame now;
    now.pos = float3(root[0], root[1], root[2]);
    now.rot = glm::normalize(quatXYZW(root[3], root[4], root[5], root[6]));
    now.scale = float3(root[7], root[8], root[9]);
    const float* P = c.params;
    const float w = std::clamp(P[0], 0.0f, 1.0f);
    const size_t nb = c.boneCount;

    if (!(w > 0.0f)) {
        // A later weight above 0 then begins at the pose instead of at old particle positions.
        c.restart = true;
        storeRoot(now, float3(0.0f), float3(0.0f), colliders, colliderCount);
        for (size_t b = 0; b < nb; ++b) c.correction[b] = c.appliedCorrection[b] = kIdentity;
        output(pose, 1.0f, outRot, nullptr);
        for (size_t b = 0; b < nb; ++b) {
            // output would give a pushable kinematic bone the place of its old particle, so the
            // translations come from the pose.
            c.outLocalPos[b] = poseT(pose, b);
            if (outPos) std::copy(pose + kPoseStride * b, pose + kPoseStride * b + 3, outPos + 3 * b);
        }
        return 0;
    }

    const float3 rootBoneNow = rootBonePos(now, pose);
    float3 rootVel{0.0f}, omega{0.0f}, rootAcc{0.0f};
    if (c.primed && !c.restart) {
        const float3 t0 = poseT(pose, 0);
        // Both places use the current translation of bone 0, so delta holds the root's movement
        // and not the animation of that bone.
        const float3 rootBoneOld = c.prevRootPos + c.prevRootRot * (c.prevRootScale * t0);
        const float3 delta = rootBoneNow - rootBoneOld;
        if (dt > 0.0f) {
            rootVel = delta / dt;
            if (P[23] > 0.0f) {
                quat q = glm::normalize(now.rot * glm::conjugate(c.prevRootRot));
                if (q.w < 0.0f) q = -q;
                const float s = std::sqrt(std::max(1.0f - q.w * q.w, 0.0f));
                const float half = std::atan2(s, q.w);
                // Angle over dt along the rotation axis: 0.1 rad in 1/60 s gives 6 rad/s. A turn
                // of 90 degrees or more in one update yields no spin.
                if (s > 1e-6f && 2.0f * half < 1.5707963f) omega = float3(q.x, q.y, q.z) * (2.0f * half / (s * dt));
                rootAcc = (rootVel - c.prevRootVel) / dt;
            }
        }
        const bool traceSpin = module().settings.dynTrace;
        if (traceSpin && glm::dot(omega, omega) > 0.01f) {
            const float3 tip = c.particles.back().pos - rootBoneNow;
            const float3& so = c.smoothedOmega;
            fprintf(stderr,
                    "[dynspin] id=%u dt=%.4f omega=(%.2f %.2f %.2f) omegaC=(%.2f %.2f %.2f) rootVel=(%.2f %.2f %.2f) "
                    "spin=%.2f inertia=%.3f R=(%.3f %.3f %.3f %.3f) tip-root=(%.2f %.2f %.2f)\n",
                    id, double(dt), double(omega.x), double(omega.y), double(omega.z), double(so.x), double(so.y),
                    double(so.z), double(rootVel.x), double(rootVel.y), double(rootVel.z), double(P[23]), double(P[24]),
                    double(now.rot.x), double(now.rot.y), double(now.rot.z), double(now.rot.w), double(tip.x),
                    double(tip.y), double(tip.z));
        }
        // A root jump longer than P[7] restarts the chain instead of whipping it; 0 turns this
        // off.
        if (P[7] > 0.0f && glm::length(delta) > P[7]) {
            c.restart = true;
        } else if (P[1] > 0.0f && c.particles.size() > 1) {
            // Carries the particles along by a share of the root's movement. Substeps record their
            // start positions later, so this adds no velocity.
            const float3 follow = delta * std::min(P[1], 1.0f);
            for (size_t i = 1; i < c.particles.size(); ++i) c.particles[i].pos += follow;
        }
    }

    if (!c.primed || c.restart) {
        if (c.linksNeedRest) {
            // Link lengths are measured once, on the rest pose under the current root; the priming
            // after this block then puts the particles on the real pose.
            prime(now, c.restPose.data());
            for (size_t l = 0; l + 1 < c.linkPairs.size(); l += 2) {
                c.linkRest[l / 2] = glm::length(c.particles[c.linkPairs[l + 1]].pos - c.particles[c.linkPairs[l]].pos);
            }
            c.linksNeedRest = false;
            c.restPose.clear();
        }
        prime(now, pose);
        storeRoot(now, omega, rootVel, colliders, colliderCount);
        output(pose, w, outRot, outPos);
        return 0;
    }

    // Nothing is simulated without time, but the pose may have changed, so the last corrections
    // are put onto it again.
    if (!(dt > 0.0f)) {
        storeRoot(now, omega, rootVel, colliders, colliderCount);
        for (size_t b = 0; b < nb; ++b) {
            const quat r = glm::normalize(poseR(pose, b) * c.appliedCorrection[b]);
            outRot[4 * b] = r.x;
            outRot[4 * b + 1] = r.y;
            outRot[4 * b + 2] = r.z;
            outRot[4 * b + 3] = r.w;
            if (outPos) {
                outPos[3 * b] = c.outLocalPos[b].x;
                outPos[3 * b + 1] = c.outLocalPos[b].y;
                outPos[3 * b + 2] = c.outLocalPos[b].z;
            }
        }
        return 0;
    }

    const float rate = P[6] > 1.0f ? P[6] : 60.0f;
    // At a rate of 60, 1/30 s gives 2 substeps, and the 0.0001 keeps rounding from making it 3.
    // Longer frames get longer substeps: 0.1 s runs as 4 of 0.025 s.
    const int steps = std::clamp(int(std::ceil(std::min(rate * dt, 1e6f) - 0.0001f)), 1, 4);
    const float sdt = dt / float(steps);
    const size_t nc = 8 * size_t(colliderCount);
    // Colliders are matched to the last update by index; if their number changed, they have no
    // velocity and are not interpolated this time.
    const bool haveVel = colliderCount > 0 && c.prevColliders.size() == nc;
    c.colVel.assign(2 * size_t(colliderCount), float3(0.0f));
    Frame prev{c.prevRootPos, c.prevRootRot, c.prevRootScale};
    for (int s = 1; s <= steps; ++s) {
        const float fr = float(s) / float(steps);
        Frame f;
        f.pos = glm::mix(prev.pos, now.pos, fr);
        f.scale = glm::mix(prev.scale, now.scale, fr);
        f.rot = slerpShort(prev.rot, now.rot, fr);
        DynColliders cols;
        cols.count = colliderCount;
        cols.rec = colliders;
        cols.vel = c.colVel.data();
        if (haveVel) {
            const float* cur = colliders;
            const float* old = c.prevColliders.data();
            if (steps > 1) {
                c.colCur.resize(nc);
                c.colPrev.resize(nc);
                const float f0 = float(s - 1) / float(steps);
                // Colliders move in step with the root: colCur is their state at the end of the
                // substep and colPrev at its start.
                for (size_t k = 0; k < nc; ++k) {
                    c.colCur[k] = old[k] + (colliders[k] - old[k]) * fr;
                    c.colPrev[k] = old[k] + (colliders[k] - old[k]) * f0;
                }
                cur = c.colCur.data();
                old = c.colPrev.data();
            }
            for (uint32_t k = 0; k < colliderCount; ++k) {
                c.colVel[2 * k] = (colA(cur, k) - colA(old, k)) / sdt;
                c.colVel[2 * k + 1] = (colB(cur, k) - colB(old, k)) / sdt;
            }
            cols.rec = cur;
        }
        substep(sdt, f, pose, cols, rootVel, omega, rootAcc);
    }
    // The constraints moved particles after the bones were turned, so the bones are rebuilt from
    // the final positions before output reads them.
    c.particles[0].pos = rootBoneNow;
    for (size_t b = 0; b < nb; ++b) {
        baseOf(b, now, pose);
        correctBone(b);
    }
    storeRoot(now, omega, rootVel, colliders, colliderCount);
    output(pose, w, outRot, outPos);
    return steps;
}

}  // namespace
}  // namespace canim

// outRot receives 4 floats per bone and outPos 3. colliders and outPos may be null; an unknown id
// or another null pointer returns 0 and writes nothing.
extern "C" int32_t canimDynUpdate(uint32_t id, const float* root, const float* pose, const float* colliders,
                                  uint32_t colliderCount, float* outRot, float* outPos, float dt) {
    canim::DynChain* c = canim::findDynChain(id);
    if (!c || !outRot || !pose || !root) return 0;
    return canim::guarded("canimDynUpdate", 0, [&] {
        return canim::Stepper(*c, id).update(root, pose, colliders, colliderCount, outRot, outPos, dt);
    });
}
