// Running ragdolls: activation, drive toward targets, the pinned root, settling, pulls.
#include <algorithm>
#include <cmath>

#include "ragdoll.h"

namespace phys {

namespace {

constexpr float kMaxStartLinear = 25.0f;   // m/s; faster start velocities are dropped
constexpr float kMaxStartAngular = 60.0f;  // rad/s
// At a step of 1/60 s a joint reaches this at a relative speed of about 2.1 rad/s.
constexpr float kGuardReach = 0.035f;      // rad per step
// A joint within this of its limits (rad, 1 degree) corrects its overshoot by kRestingBias of it a
// step, one farther past them by kImpactBias. A part resting against a limit overshoots by about a
// milliradian; at 0.6 its correction threw it back off the limit each time gravity laid it on
// again, and hands and heads hanging over a step's edge swung along their cones for seconds (8 of 20
// figures dropped on stairs awake past their time, 2 with this); at 0.2 throughout, an impact bent
// joints 26 degrees past their cones.
constexpr float kRestingOvershoot = 0.017f, kRestingBias = 0.2f, kImpactBias = 0.6f;

// One awake part keeps the whole ragdoll from counting as asleep; with no bodies at all the answer
// is false.
bool anyAwake(const Ragdoll& r) {
    for (const RagdollPart& p : r.parts) {
        if (const Body* b = partBody(p); b && b->rb->isActive()) return true;
    }
    return false;
}

void wakeAll(Ragdoll& r) {
    for (const RagdollPart& p : r.parts) {
        // The forced flag makes Bullet wake a kinematic root too, which a plain activate() would
        // ignore.
        if (Body* b = partBody(p); b && b->motion != CPHYS_STATIC) b->rb->activate(true);
    }
}

// Joint poses of every part relative to the root offset (part 0's joint position).
void samplePose(Ragdoll& r) {
    // Positions are stored relative to part 0's joint, so pose[0].position comes out as zero;
    // rotations stay in world space.
    const size_t n = r.parts.size();
    r.pose.resize(n);
    btVector3 rootPosition(0, 0, 0);
    btQuaternion q(0, 0, 0, 1);
    if (n) partJointPose(r.parts[0], rootPosition, q);
    r.rootOffset = rootPosition;
    for (size_t i = 0; i < n; ++i) {
        btVector3 p(0, 0, 0);
        btQuaternion rot(0, 0, 0, 1);
        partJointPose(r.parts[i], p, rot);
        r.pose[i] = {p - rootPosition, rot};
    }
}

void setMotionAll(World& w, Ragdoll& r, bool pinnedRoot, bool inWorld) {
    for (size_t i = 0; i < r.parts.size(); ++i) {
        setPartMotion(w, r.parts[i], i == 0 && pinnedRoot ? CPHYS_KINEMATIC : CPHYS_DYNAMIC, inWorld);
    }
}

void freeze(World& w, Ragdoll& r) {
    // Making both poses equal leaves no leftover motion to blend. The ragdoll stays active, so
    // pulls still report it, while the drive and step passes skip it.
    r.prevPose = r.pose;
    r.prevRootOffset = r.rootOffset;
    for (RagdollPart& p : r.parts) setPartMotion(w, p, CPHYS_STATIC, true);
    r.frozen = true;
}

void pullRagdoll(Ragdoll& r) {
    Module& m = module();
    const size_t n = r.parts.size();
    r.pose.resize(n);
    // Needs a previous pose for each part; without one, or when frozen, the latest pose is
    // reported as it is.
    const bool blend = !r.frozen && m.interpolate && r.prevPose.size() >= n;
    const float alpha = m.alpha;
    for (size_t i = 0; i < n; ++i) {
        btVector3 p = r.rootOffset + r.pose[i].position;
        btQuaternion q = r.pose[i].rotation.normalized();
        if (blend) {
            // Each pose is added to its own root offset before blending, because the two offsets
            // differ while the root moves. Going from 1.0 to 2.0 with alpha 0.25 gives 1.25.
            const btVector3 prev = r.prevRootOffset + r.prevPose[i].position;
            p = prev + (p - prev) * alpha;
            q = slerpShorter(r.prevPose[i].rotation, q, alpha);
        }
        m.pull.push(r.parts[i].entity, p, q, r.parts[i].scale);
    }
}

// Swing of a constraint-space rotation as a vector in the frame's YZ plane and its twist about X.
void swingTwist(const btQuaternion& q, btVector3& swing, float& twist) {
    // Dropping y and z leaves the part of the rotation about X. After a half turn about an axis
    // square to X, x and w are both zero and no twist can be read, so it counts as none.
    btQuaternion t(q.x(), 0, 0, q.w());
    const float len = t.length();
    t = len > 1e-7f ? t / len : btQuaternion(0, 0, 0, 1);
    twist = 2.0f * std::atan2(t.x(), t.w());
    // Doubling atan2 can give up to a full turn either way, so the twist is wrapped to the short
    // way round: 340 degrees becomes -20.
    if (twist > SIMD_PI) twist -= 2.0f * SIMD_PI;
    if (twist < -SIMD_PI) twist += 2.0f * SIMD_PI;
    // The split is q = s * t, twist first and then swing. Negating s when w is below zero picks
    // the equal quaternion whose angle is at most half a turn.
    btQuaternion s = q * t.inverse();
    if (s.w() < 0) s = -s;
    const btVector3 axis(0, s.y(), s.z());
    const float sin = axis.length();
    // The result points along the swing axis and its length is the swing angle in radians.
    swing = sin > 1e-7f ? axis * (2.0f * std::atan2(sin, s.w()) / sin) : btVector3(0, 0, 0);
}

// Keeps a joint from passing its limits during the coming step. The cone-twist constraint acts
// only once a limit is passed, a whole step of motion late, which lets a fast limb overshoot by
// tens of degrees; here the part of the relative angular velocity that would carry the joint past
// a limit is taken out by equal and opposite angular impulses on the two bodies.
void limitJointSpeed(const btConeTwistConstraint& c, btRigidBody& a, btRigidBody& b, float dt) {
    // Velocity of b as seen from a; the impulses at the end rely on this sign.
    const btVector3 relative0 = b.getAngularVelocity() - a.getAngularVelocity();
    // The most the joint can turn this step; below 2 degrees the constraint's own limit (acting
    // a step late) keeps the overshoot small.
    const float reach = relative0.length() * dt;
    if (reach < kGuardReach) return;
    const btMatrix3x3 ba = a.getWorldTransform().getBasis() * c.getAFrame().getBasis();
    const btMatrix3x3 bb = b.getWorldTransform().getBasis() * c.getBFrame().getBasis();
    // Early out: the swing is the angle between the twist axes and the twist is at most the whole
    // relative rotation, so a joint that stays clear of its smallest spans needs nothing.
    const float swingRoom = std::min(c.getSwingSpan1(), c.getSwingSpan2()) - reach;
    const float twistRoom = c.getTwistSpan() - reach;
    const float cosSwing = ba.getColumn(0).dot(bb.getColumn(0));
    // A larger cosine means a smaller angle. With a smallest span of 0.5 rad and a reach of 0.1,
    // the swing is clear while its cosine is above cos(0.4), about 0.921.
    if (swingRoom > 0 && cosSwing > std::cos(swingRoom)) {
        if (c.getTwistSpan() >= SIMD_PI) return;
        const float trace = cosSwing + ba.getColumn(1).dot(bb.getColumn(1)) + ba.getColumn(2).dot(bb.getColumn(2));
        // The trace of a rotation is 1 + 2 cos(angle), so this compares the cosine of the whole
        // relative rotation without extracting the angle.
        if (twistRoom > 0 && 0.5f * (trace - 1.0f) > std::cos(twistRoom)) return;
    }
    const btMatrix3x3 toA = ba.transpose();
    const btVector3 rate = toA * relative0;
    btQuaternion qa, qb;
    ba.getRotation(qa);
    bb.getRotation(qb);
    btQuaternion q = qa.inverse() * qb;
    const btVector3 step = rate * dt;
    const float angle = step.length();
    // The division is sound because the angle equals reach, which is at least kGuardReach here.
    // The turn is expressed in frame A, so it multiplies q from the left.
    const btQuaternion turn(step / angle, angle);
    const btQuaternion next = turn * q;

    btVector3 swing, swingNext;
    float twist = 0, twistNext = 0;
    swingTwist(q, swing, twist);
    swingTwist(next, swingNext, twistNext);
    btVector3 cut(0, 0, 0);  // in frame A, rad/s

    const float span = c.getTwistSpan();
    // A joint already turning back toward its range is left alone, even while it is still past the
    // limit. A span of half a turn or more means free twist.
    if (span < SIMD_PI && std::fabs(twistNext) > span && std::fabs(twistNext) > std::fabs(twist)) {
        // A joint past its limit may stay where it is but go no farther; bringing it back is the
        // constraint's work. For a twist of 0.3 heading for 0.6 with a span of 0.5 and dt 1/60,
        // the cut is 0.1 x 60 = 6 rad/s.
        const float allowed = std::fabs(twist) > span ? twist : std::clamp(twistNext, -span, span);
        // The twist turns about the child's X axis, given here in frame A like the rest of the
        // cut.
        const btVector3 axis = quatRotate(q * btQuaternion(0, 0, 0, 1), btVector3(1, 0, 0));
        cut += axis * ((twistNext - allowed) / dt);
    }
    // Bullet's first swing span limits the turn about Z and its second the turn about Y.
    const float spanY = c.getSwingSpan2(), spanZ = c.getSwingSpan1();
    auto measure = [&](const btVector3& v) {
        // Elliptical distance: 1 lies on the cone's edge. Spans of 0.4 and 0.8 with a swing of
        // (0.2, 0.4) give about 0.71, inside. Both spans must be non-zero.
        return std::sqrt((v.y() / spanY) * (v.y() / spanY) + (v.z() / spanZ) * (v.z() / spanZ));
    };
    const float m = measure(swing), mNext = measure(swingNext);
    if (mNext > 1.0f && mNext > m) {
        // Dividing by mNext shrinks the coming swing onto the edge, where it measures exactly 1.
        const btVector3 allowed = m > 1.0f ? swing : swingNext / mNext;
        cut += (swingNext - allowed) / dt;
    }
    if (cut.length2() < 1e-10f) return;
    const btVector3 relative = ba * cut;
    // Equal and opposite angular impulses change the relative velocity by the sum of the inverse
    // inertias times the impulse, so the impulse comes from inverting that sum. Two bodies that
    // cannot turn sum to zero, hence the determinant test.
    const btMatrix3x3 k = a.getInvInertiaTensorWorld() + b.getInvInertiaTensorWorld();
    if (std::fabs(k.determinant()) < 1e-20f) return;
    const btVector3 impulse = k.inverse() * relative;
    a.applyTorqueImpulse(impulse);
    b.applyTorqueImpulse(-impulse);
}

// Sets a joint's limit correction for the coming step by how far past its limits it is.
void fitLimitBias(btConeTwistConstraint& c, const btRigidBody& a, const btRigidBody& b) {
    const btMatrix3x3 ba = a.getWorldTransform().getBasis() * c.getAFrame().getBasis();
    const btMatrix3x3 bb = b.getWorldTransform().getBasis() * c.getBFrame().getBasis();
    btQuaternion qa, qb;
    ba.getRotation(qa);
    bb.getRotation(qb);
    btVector3 swing;
    float twist = 0;
    swingTwist(qa.inverse() * qb, swing, twist);
    const float spanY = c.getSwingSpan2(), spanZ = c.getSwingSpan1();
    const float reach = std::sqrt((swing.y() / spanY) * (swing.y() / spanY) + (swing.z() / spanZ) * (swing.z() / spanZ));
    // The excess is a ratio, so the smaller span turns it into radians. With spans of 0.4 and 0.8,
    // a reach of 1.1 is 0.04 rad past and gets the impact bias, while 1.02 is 0.008 and gets the
    // resting one.
    const float swingPast = (reach - 1.0f) * std::min(spanY, spanZ);
    const float twistPast = c.getTwistSpan() < SIMD_PI ? std::fabs(twist) - c.getTwistSpan() : 0.0f;
    const float bias = std::max(swingPast, twistPast) > kRestingOvershoot ? kImpactBias : kRestingBias;
    // The bias takes one of two constants, so an exact comparison works and the limit is rewritten
    // only when the choice changes.
    if (c.getBiasFactor() != bias) {
        c.setLimit(c.getSwingSpan1(), c.getSwingSpan2(), c.getTwistSpan(), c.getLimitSoftness(), bias, c.getRelaxationFactor());
    }
}

}  // namespace

void applyDrive(Ragdoll& r) {
    World* w = world();
    if (!w || !r.built || !r.active || r.frozen) return;
    const bool on = r.driveStrength > 0;
    for (size_t i = 1; i < r.parts.size(); ++i) {
        JointMotor* motor = r.parts[i].motor.get();
        if (!motor) continue;
        // Torque times step time is the impulse cap: 30 x 0.5 strength over 1/60 s gives 0.25. It
        // must be set before syncMotor, which adds or removes the motor by its cap.
        motor->driveImpulse = r.parts[i].maxTorque * r.driveStrength * kFixedDt;
        motor->drive = on;
        syncMotor(*w, r.parts[i], true);
    }
    r.motorsOn = on;
    if (!r.parts.empty()) {
        const int want = r.rootPinned ? CPHYS_KINEMATIC : CPHYS_DYNAMIC;
        Body* root = partBody(r.parts[0]);
        // Changing motion re-adds the body to the world, so it is done only on a real change.
        if (root && root->motion != want) {
            setPartMotion(*w, r.parts[0], want, true);
            root->rb->activate(true);
        }
    }
}

void driveRagdolls(float dt) {
    Module& m = module();
    if (!m.ragdolls || !m.world) return;
    for (auto& [id, r] : m.ragdolls->records) {
        if (!r.built || !r.active || r.frozen) continue;
        for (RagdollPart& part : r.parts) {
            // This test also guards the index below: a root has no joint, and its parent of -1
            // would convert to a huge size_t.
            if (!part.joint) continue;
            Body* parent = partBody(r.parts[size_t(part.parent)]);
            Body* child = partBody(part);
            if (!parent || !child) continue;
            limitJointSpeed(*part.joint, *parent->rb, *child->rb, dt);
            fitLimitBias(*part.joint, *parent->rb, *child->rb);
        }
        // Joint limits are handled above for ragdolls without targets as well; only the motors and
        // the pinned root need them.
        if (!r.targetsValid) continue;
        const size_t n = r.parts.size();
        if (r.driveStrength > 0) {
            for (size_t i = 1; i < n; ++i) {
                RagdollPart& part = r.parts[i];
                if (!part.motor || part.parent < 0) continue;
                const RagdollPart& parent = r.parts[size_t(part.parent)];
                // Targets are joint rotations, but the motor works between body frames, so each
                // side is first turned by its own bodyRotation.
                const btQuaternion parentBody = r.targetRotations[size_t(part.parent)] * parent.bodyRotation;
                const btQuaternion childBody = r.targetRotations[i] * part.bodyRotation;
                part.motor->target = (parentBody.inverse() * childBody).normalized();
            }
            // Done each step while driven, because a sleeping body would not follow a new target.
            wakeAll(r);
        }
        if (r.rootPinned && n) {
            Body* root = partBody(r.parts[0]);
            if (root && root->motion == CPHYS_KINEMATIC) {
                btRigidBody& rb = *root->rb;
                // Bullet derives a kinematic body's velocity from the change between its
                // interpolation transform and its world transform, so the old one has to be saved
                // before it is overwritten. Without that, the parts hanging from the root would
                // not feel its motion properly.
                rb.setInterpolationWorldTransform(rb.getWorldTransform());
                rb.setWorldTransform(partBodyTransform(r.parts[0], r.targetPositions[0], r.targetRotations[0]));
                rb.activate(true);
            }
        }
    }
}

void stepRagdolls(float dt) {
    Module& m = module();
    if (!m.ragdolls || !m.world) return;
    for (auto& [id, r] : m.ragdolls->records) {
        if (!r.built || !r.active || r.frozen) continue;
        for (RagdollPart& p : r.parts) {
            if (Body* b = partBody(p); b && b->motion == CPHYS_DYNAMIC) clampVelocity(*b->rb);
        }
        // The swap keeps the last pose and reuses the older buffer, which samplePose then
        // overwrites. The root offset likewise has to be copied before sampling.
        std::swap(r.pose, r.prevPose);
        r.prevRootOffset = r.rootOffset;
        samplePose(r);
        // A driven or pinned ragdoll is held by its targets, so it neither settles nor advances
        // the timer.
        if (r.driveStrength > 0 || r.rootPinned) continue;
        r.settleTimer += dt;
        // With a settle time of 2 s and steps of 1/60 s, this turns true after about 120 steps.
        // Freezing comes after sampling, so the frozen pose is the one just reached.
        const bool timed = r.settings.settleTime > 0 && r.settleTimer >= r.settings.settleTime;
        if (timed || (r.settings.freezeWhenAsleep && !anyAwake(r))) freeze(*m.world, r);
    }
}

int pullRagdolls() {
    Module& m = module();
    if (m.ragdolls && m.world) {
        for (auto& [id, r] : m.ragdolls->records) {
            if (r.built && r.active) pullRagdoll(r);
        }
    }
    // Appends to the pull buffer without clearing it, so the count includes entries that were
    // already there.
    return int(m.pull.ids.size());
}

}  // namespace phys

using namespace phys;

extern "C" {

int cphysRagdollActivate(uint32_t id, const float* poses, const float* velocities, float vx,
                         float vy, float vz) {
    Ragdoll* r = builtRagdoll(id);
    if (!r) return 0;
    // Non-finite components count 0; a finite speed past the bound is refused.
    const btVector3 v(std::isfinite(vx) ? vx : 0, std::isfinite(vy) ? vy : 0, std::isfinite(vz) ? vz : 0);
    if (length3(v.x(), v.y(), v.z()) > kMaxSpeedGiven) {
        logError("cphysRagdollActivate: ragdoll %u: velocity (%g, %g, %g) is above %g m/s", id, vx, vy, vz,
                 double(kMaxSpeedGiven));
        return 0;
    }
    return guarded("cphysRagdollActivate", 0, [&] {
        World& w = *world();
        // A ragdoll that is already running ignores the poses and per-part velocities: it is woken
        // and v is added to its dynamic parts. Null poses are therefore refused only after this
        // branch.
        if (r->active && !r->frozen) {
            wakeAll(*r);
            if (v.length2() > 0) {
                for (RagdollPart& p : r->parts) {
                    Body* b = partBody(p);
                    if (b && b->motion == CPHYS_DYNAMIC) b->rb->setLinearVelocity(b->rb->getLinearVelocity() + v);
                }
            }
            return 1;
        }
        if (!poses) return 0;
        const size_t n = r->parts.size();
        for (size_t i = 0; i < n; ++i) {
            // Ten floats per part, of which the first seven are used: position, then rotation. All
            // positions are checked before anything is changed, so a refusal leaves the ragdoll as
            // it was.
            const float* p = poses + 10 * i;
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
                logError("cphysRagdollActivate: ragdoll %u: part %zu's position is not finite", id, i);
                return 0;
            }
        }
        // Frozen parts are static bodies still in the world, so they get their motion types back
        // before being moved.
        if (r->frozen) setMotionAll(w, *r, r->rootPinned, true);

        const btVector3 rootOffset(poses[0], poses[1], poses[2]);
        r->targetRotations.resize(n);
        r->targetPositions.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const float* p = poses + 10 * i;
            const btVector3 position(p[0], p[1], p[2]);
            const btQuaternion q = unitOrIdentity(p[3], p[4], p[5], p[6]);
            r->targetPositions[i] = position;
            r->targetRotations[i] = q;
            if (Body* b = partBody(r->parts[i])) {
                const btTransform t = partBodyTransform(r->parts[i], position, q);
                b->rb->setWorldTransform(t);
                // Setting both transforms and zeroing the velocities keeps the jump to the new
                // pose from being taken for motion.
                b->rb->setInterpolationWorldTransform(t);
                b->rb->setLinearVelocity(btVector3(0, 0, 0));
                b->rb->setAngularVelocity(btVector3(0, 0, 0));
            }
        }
        if (r->frozen) {
            for (RagdollPart& p : r->parts) {
                // These bodies never left the world, so only their bounding boxes need to follow
                // the new pose; otherwise the broadphase would look for them at the old place.
                if (Body* b = partBody(p)) w.world.updateSingleAabb(b->rb.get());
            }
        } else {
            addRagdollToWorld(w, *r);
        }
        // Pulls before the first step report the activation pose, not the previous one.
        samplePose(*r);
        r->rootOffset = rootOffset;
        // The given positions replace the ones read back through the bodies, and a previous pose
        // equal to the current one makes any blend return it unchanged.
        for (size_t i = 0; i < n; ++i) r->pose[i].position = r->targetPositions[i] - rootOffset;
        r->prevPose = r->pose;
        r->prevRootOffset = rootOffset;
        wakeAll(*r);
        r->active = true;
        r->frozen = false;
        r->settleTimer = 0;
        r->motorsOn = false;
        r->targetsValid = true;
        // The flags above come first because applyDrive returns at once for an inactive or frozen
        // ragdoll. It may also make the root kinematic, which the velocity loop below then skips.
        applyDrive(*r);

        for (size_t i = 0; i < n; ++i) {
            Body* b = partBody(r->parts[i]);
            if (!b || b->motion != CPHYS_DYNAMIC) continue;
            btVector3 linear = v, angular(0, 0, 0);
            if (velocities) {
                const float* s = velocities + 6 * i;
                const btVector3 l(s[0], s[1], s[2]), a(s[3], s[4], s[5]);
                const float ll = l.length2(), al = a.length2();
                // Lengths are compared squared, 25 m/s as 625. A start velocity that is too fast
                // or not finite is dropped, not clamped, and linear and angular are judged
                // separately, so the part still gets v.
                if (std::isfinite(ll) && ll <= kMaxStartLinear * kMaxStartLinear) linear += l;
                if (std::isfinite(al) && al <= kMaxStartAngular * kMaxStartAngular) angular = a;
            }
            b->rb->setLinearVelocity(linear);
            b->rb->setAngularVelocity(angular);
        }
        return 1;
    });
}

void cphysRagdollDeactivate(uint32_t id) {
    Ragdoll* r = builtRagdoll(id);
    if (!r || !r->active) return;
    guardedVoid("cphysRagdollDeactivate", [&] {
        World& w = *world();
        // Leaves the world first, so the motion types below can be reset without re-adding the
        // bodies.
        removeRagdollFromWorld(w, *r);
        if (r->frozen || r->rootPinned) {
            r->rootPinned = false;
            setMotionAll(w, *r, false, false);
        }
        r->active = r->frozen = false;
        r->targetsValid = false;
    });
}

int cphysRagdollActive(uint32_t id) {
    const Ragdoll* r = builtRagdoll(id);
    // A ragdoll that is asleep or frozen answers 0 even though pulls still report it.
    return r && r->active && !r->frozen && anyAwake(*r) ? 1 : 0;
}

void cphysRagdollSetDrive(uint32_t id, int pinRoot, float strength) {
    Ragdoll* r = builtRagdoll(id);
    if (!r) return;
    guardedVoid("cphysRagdollSetDrive", [&] {
        // While the ragdoll is inactive or frozen the values are only stored; the next activation
        // applies them.
        r->driveStrength = std::isfinite(strength) ? std::clamp(strength, 0.0f, 1.0f) : 0.0f;
        const bool pinned = pinRoot != 0;
        const bool changed = pinned != r->rootPinned;
        r->rootPinned = pinned;
        if (r->active && !r->frozen) {
            applyDrive(*r);
            // Only a change of the pin restarts the settle time, not a change of strength.
            if (changed) r->settleTimer = 0;
        }
    });
}

void cphysRagdollSetTarget(uint32_t id, const float* targets) {
    Ragdoll* r = builtRagdoll(id);
    if (!r || !targets) return;
    const size_t n = r->parts.size();
    for (size_t i = 0; i < 10 * n; ++i) {
        // Checks the seven floats in use of each ten, so with 2 parts 0 to 6 and 10 to 16. It runs
        // before any write, so a refused call keeps the earlier targets whole.
        if (i % 10 < 7 && !std::isfinite(targets[i])) {
            logError("cphysRagdollSetTarget: ragdoll %u: a target value is not finite", id);
            return;
        }
    }
    r->targetRotations.resize(n);
    r->targetPositions.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const float* t = targets + 10 * i;
        r->targetPositions[i] = btVector3(t[0], t[1], t[2]);
        r->targetRotations[i] = unitOrIdentity(t[3], t[4], t[5], t[6]);
    }
    r->targetsValid = true;
}

int cphysRagdollPose(uint32_t id) {
    Module& m = module();
    // Cleared before the lookup, so an unknown or inactive id leaves an empty buffer and not the
    // previous pull's entries.
    m.pull.clear();
    Ragdoll* r = builtRagdoll(id);
    if (!r || !r->active) return 0;
    pullRagdoll(*r);
    return int(m.pull.ids.size());
}

int cphysPullRagdolls(void) {
    module().pull.clear();
    return pullRagdolls();
}

}  // extern "C"
