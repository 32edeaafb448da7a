// Ragdolls: creation from a settings blob and the joints' poses, limits, rebuild, destruction.
#include "ragdoll.h"

#include "contacts.h"
#include "soft_joints.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace phys {

namespace {

// Angles arrive from the settings blob and from learned limits in degrees; everything past
// limitsOf is in radians.
constexpr float kDegToRad = 0.017453292f;
// limitsOf keeps both half cones between these two bounds, so a record with a swing of 0 degrees
// still gives a joint 1 degree of play.
constexpr float kMinHalfCone = 1.0f * kDegToRad;
constexpr float kMaxHalfCone = 179.0f * kDegToRad;
constexpr float kHingeNormalHalfCone = 0.034906585f;  // 2 degrees
// Gain of a motor without a spring frequency: half the error per step.
constexpr float kRigidMotorGain = 0.5f / kFixedDt;
constexpr float kPivotErp = 0.8f, kLimitBias = 0.6f;
// m: how far the push of the ground may act off a part's lowest point (times the friction of the
// ground) when the part rolls. A limb is no round bar: it lies on a flat of its flesh. Capsules
// roll about their bones at no cost, and a figure lying on the ground rolled its hands, feet and
// forearms at 0.2-0.9 rad/s under its joints' corrections. Without it 2 of 20 drops on flat ground
// and 13 of 20 on stairs were awake past their time, at 0.01 none and 10, at 0.03 none and 8. Times
// the ground's friction, so on ice nothing holds a part from rolling.
constexpr float kPartRolling = 0.03f;

btVector3 vec3(const float* v) { return btVector3(v[0], v[1], v[2]); }

// Rotation about a unit axis by angle radians (world frame).
btQuaternion about(const btVector3& axis, float angle) { return btQuaternion(axis, angle); }

// Shortest-arc rotation taking +Y onto the unit vector d; a half turn about Z for -Y.
btQuaternion fromUp(const btVector3& d) {
    // The cross product has length sin(angle) and 1 + c is 1 + cos(angle); normalised together
    // they are the sine and cosine of the half angle, so no trigonometry is needed. For d = +X the
    // cross is (0, 0, -1) and c = 0, which gives a turn of -90 degrees about Z.
    const btVector3 up(0, 1, 0);
    const float c = up.dot(d);
    // Close to -Y both the cross product and 1 + c shrink to zero, and normalising them would
    // yield noise or a division by zero.
    if (c < -0.999999f) return btQuaternion(0, 0, 1, 0);
    const btVector3 axis = up.cross(d);
    btQuaternion q(axis.x(), axis.y(), axis.z(), 1.0f + c);
    return q.normalized();
}

// The axes become the matrix columns, so the rotation takes local X, Y and Z onto x, y and z. They
// must be perpendicular unit vectors and right-handed, or the quaternion read from the matrix is
// no true rotation.
btQuaternion basisRotation(const btVector3& x, const btVector3& y, const btVector3& z) {
    const btMatrix3x3 m(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
    btQuaternion q;
    m.getRotation(q);
    return q.normalized();
}

btMatrix3x3 basis(const btVector3& x, const btVector3& y, const btVector3& z) {
    return btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
}

// Raises the smaller principal moments of thin parts toward the largest: a chain of long, thin
// capsules spins about its bones otherwise. Masses stay as given.
btVector3 stabilisedInertia(const btVector3& inertia) {
    // Moments of (0.01, 0.001, 0.01) give a floor of 0.0025, so only the middle one changes.
    const float floor = 0.25f * std::max({inertia.x(), inertia.y(), inertia.z()});
    return btVector3(std::max(inertia.x(), floor), std::max(inertia.y(), floor),
                     std::max(inertia.z(), floor));
}

// A light part between a heavy one and the ground (a hand under a forearm) is pushed through by
// the solver; no part here weighs less than a fifth of its parent (inertia scaled with it).
constexpr float kMaxMassRatio = 5.0f;

// Runs from the first part to the last, so a child is compared with its parent's already raised
// mass when the parent has the lower index: 10, 1 and 0.1 kg down a chain become 10, 2 and 0.4 kg.
void stabiliseMasses(Ragdoll& r) {
    for (RagdollPart& part : r.parts) {
        if (part.parent < 0) continue;
        const float floor = r.parts[size_t(part.parent)].mass / kMaxMassRatio;
        if (!(part.mass < floor) || !(part.mass > 0)) continue;
        // The inertia has to be scaled first, because the factor reads the old mass that the next
        // line overwrites.
        part.inertia *= floor / part.mass;
        part.mass = floor;
        if (Body* b = findBody(part.body)) {
            b->rb->setMassProps(part.mass, part.inertia);
            // setMassProps changes only the local inverse inertia; the world-space tensor the
            // solver uses is derived from it here.
            b->rb->updateInertiaTensor();
        }
    }
}

// The axes are in world space at the creation pose. normalHalf and planeHalf are swing half angles
// about the normal and the plane axis, while the twist range may be lopsided.
struct Limits {
    btVector3 parentTwist, parentPlane;
    float normalHalf = kMinHalfCone, planeHalf = kMinHalfCone;
    float twistMin = 0, twistMax = 0;  // radians
};

// The parent side's axes and the limits of part i (see the blob's part record).
Limits limitsOf(const Ragdoll& r, size_t i, const RagdollPartSettings& s, const btVector3& d,
                const btVector3& plane, bool hingeAxis) {
    // Learned limits win over the hinge range, and the hinge range over the plain swing cone.
    // Whatever the source, the cone is symmetric about parentTwist, so a lopsided swing range is
    // expressed by turning the parent's axes to its middle.
    Limits l;
    const btVector3 normal = d.cross(plane).normalized();
    const size_t n = r.settings.parts.size();
    // Learned limits count only when there are six values for every part; an emptied array falls
    // through to the record's own limits.
    if (r.learnedLimits.size() >= 6 * n) {
        // Three pairs of degrees per part: twist, swing about the plane axis, swing about the
        // normal. lo and hi accept a pair in either order.
        const float* x = &r.learnedLimits[6 * i];
        auto lo = [&](int k) { return std::min(x[k], x[k + 1]) * kDegToRad; };
        auto hi = [&](int k) { return std::max(x[k], x[k + 1]) * kDegToRad; };
        // A range of -10 to 50 degrees about the plane axis turns the parent's axes by 20 and
        // leaves a half angle of 30.
        const btQuaternion s = about(normal, 0.5f * (lo(4) + hi(4))) * about(plane, 0.5f * (lo(2) + hi(2)));
        l.parentTwist = quatRotate(s, d);
        l.parentPlane = quatRotate(s, plane);
        l.normalHalf = std::max(0.5f * (hi(4) - lo(4)), kMinHalfCone);
        l.planeHalf = std::max(0.5f * (hi(2) - lo(2)), kMinHalfCone);
        // The twist range is widened to at least 1 degree on each side of zero, so the creation
        // pose stays inside it, and is cut at a half turn: 5 to 40 degrees becomes -1 to 40.
        l.twistMin = std::max(-SIMD_PI, std::min(-kMinHalfCone, lo(0)));
        l.twistMax = std::min(SIMD_PI, std::max(kMinHalfCone, hi(0)));
    } else if (hingeAxis) {
        // A hinge from 0 to 140 degrees has its middle at 70 and a half angle of 70. The plane
        // axis is the axis of that turn, so it needs no turning itself.
        const float mid = 0.5f * (s.hingeMinDeg + s.hingeMaxDeg) * kDegToRad;
        l.parentTwist = quatRotate(about(plane, mid), d);
        l.parentPlane = plane;
        l.normalHalf = kHingeNormalHalfCone;
        // Reversed limits make this half range negative, and the lower bound then turns it into 1
        // degree.
        l.planeHalf = std::max(0.5f * (s.hingeMaxDeg - s.hingeMinDeg) * kDegToRad, kMinHalfCone);
        l.twistMax = std::max(s.twistHalfRangeDeg, 0.0f) * kDegToRad;
        l.twistMin = -l.twistMax;
    } else {
        l.parentTwist = d;
        l.parentPlane = plane;
        l.normalHalf = l.planeHalf = std::max(s.swingHalfAngleDeg * kDegToRad, kMinHalfCone);
        l.twistMax = std::max(s.twistHalfRangeDeg, 0.0f) * kDegToRad;
        l.twistMin = -l.twistMax;
    }
    // A learned range of -180 to 180 degrees has a half angle of 180 and is cut to 179 here.
    l.normalHalf = std::min(l.normalHalf, kMaxHalfCone);
    l.planeHalf = std::min(l.planeHalf, kMaxHalfCone);
    return l;
}

// Takes the parts apart but keeps the settings, poses and learned limits, so buildRagdoll can
// start again from the same record. The order matters: out of the world first, then the
// constraints, and last the bodies they refer to.
void destroyParts(World* w, Ragdoll& r) {
    if (w && r.active) removeRagdollFromWorld(*w, r);
    for (RagdollPart& p : r.parts) {
        p.motor.reset();
        p.joint.reset();
    }
    if (w) {
        // Parts hold only handles, so each body has to be removed from the world's store
        // explicitly; without a world there is no store to clear.
        for (RagdollPart& p : r.parts) {
            if (p.body) w->bodies.remove(p.body);
        }
    }
    r.parts.clear();
    r.built = false;
    r.active = r.frozen = r.motorsOn = false;
}

// A part's body is a capsule with this cylinder half height, a sphere when it is not above 1 mm.
bool isCapsulePart(float halfHeight) { return halfHeight > 0.001f; }

// A cylinder plus the two half balls at its ends. Radius 0.05 and half height 0.15 give 0.00236 +
// 0.00052 = 0.00288 cubic metres; at a half height of 1 mm or less, negative ones included, only
// the ball counts.
double partVolume(double radius, double halfHeight) {
    const double ball = 4.0 / 3.0 * SIMD_PI * radius * radius * radius;
    return isCapsulePart(float(halfHeight)) ? SIMD_PI * radius * radius * 2.0 * halfHeight + ball : ball;
}

// The length a part's capsule runs from its joint: the record's, else the distance to its tip
// entity, else twice its radius.
float partLength(const Ragdoll& r, size_t i, float radius) {
    // A part's 13 pose values are the joint position (0-2), rotation (3-6), scale (7-9) and tip
    // position (10-12). The tip is used only if the second entity of the part's joint pair is not
    // 0.
    float length = r.settings.parts[i].boneLength;
    if (length <= 0 && r.jointPairs[2 * i + 1] != 0) {
        const float* in = &r.partPoses[13 * i];
        length = (vec3(in + 10) - vec3(in)).length();
    }
    // With a length of twice the radius the caller's half height comes out as 0, so a part without
    // a usable length becomes a sphere.
    return length > 0.0001f ? length : 2.0f * radius;
}

// Also fills in the part's mass and inertia, which stabiliseMasses and setPartMotion use later.
// The body is stored but not yet added to the simulation; a returned 0 means the store took no
// body.
uint32_t makePartBody(World& w, uint32_t id, const Ragdoll& r, RagdollPart& part, float radius,
                      float halfHeight, float givenMass, const btTransform& start) {
    auto shape = std::make_shared<Shape>();
    if (isCapsulePart(halfHeight)) {
        shape->src.kind = ShapeKind::Capsule;
        shape->src.dims = btVector3(halfHeight, radius, 0);
        // Bullet wants the full distance between the two ball centres, hence the doubling. Its
        // capsule runs along Y, which is why fromUp starts from +Y.
        shape->geometry = std::make_shared<btCapsuleShape>(radius, 2.0f * halfHeight);
    } else {
        shape->src.kind = ShapeKind::Sphere;
        shape->src.dims = btVector3(radius, 0, 0);
        shape->geometry = std::make_shared<btSphereShape>(radius);
    }
    shape->volume = float(partVolume(radius, halfHeight));
    shape->centred = shape->geometry;
    // A mass of zero or less in the record means weight by volume at the common density.
    part.mass = givenMass > 0 ? givenMass : kDensity * shape->volume;
    part.inertia = stabilisedInertia(shapeInertia(*shape, part.mass));

    auto body = std::make_unique<Body>();
    body->entity = part.entity;
    body->pickable = true;
    body->motion = CPHYS_DYNAMIC;
    body->layer = r.settings.ownLayer ? kLayerRagdoll : kLayerMoving;
    body->shape = shape;
    body->ragdoll = id;
    btRigidBody::btRigidBodyConstructionInfo info(part.mass, nullptr, shape->centred.get(), part.inertia);
    info.m_startWorldTransform = start;
    info.m_friction = r.settings.friction;
    info.m_restitution = 0.0f;
    info.m_linearDamping = bulletDamping(r.settings.linearDamping, kFixedDt);
    info.m_angularDamping = bulletDamping(r.settings.angularDamping, kFixedDt);
    info.m_rollingFriction = kPartRolling;
    body->rb = std::make_unique<btRigidBody>(info);
    // The radius plus the half height is the distance from the body's centre to its far end.
    fitSleepRule(*body->rb, body->sleep, radius + std::max(halfHeight, 0.0f));
    body->rb->setUserPointer(body.get());
    body->rb->setUserIndex(kFlagPickable);
    body->rb->setUserIndex2(int(part.entity));
    // The pointer is taken before ownership moves to the store, because the handle is known only
    // afterwards.
    Body* raw = body.get();
    const uint32_t handle = w.bodies.add(std::move(body));
    if (handle) raw->handle = handle;
    return handle;
}

// Builds (or rebuilds) the parts from the stored creation inputs; false when the world's body
// limit leaves no room (the ragdoll then has no parts).
bool buildRagdoll(Ragdoll& r, uint32_t id) {
    World& w = ensureWorld();
    // The old parts go before the count below, so a rebuild is not charged for its own bodies. It
    // also means that a refused rebuild leaves the record without parts.
    destroyParts(&w, r);
    const std::vector<RagdollPartSettings>& settings = r.settings.parts;
    const size_t n = settings.size();
    // Room for the whole set is checked up front: 16 parts do not fit in a world holding 1000 of
    // 1010 bodies, and none is made.
    if (w.bodies.size() + n > w.maxBodies) {
        logError("ragdoll %u: the world holds %u of its %u bodies; %zu parts do not fit", id,
                 w.bodies.size(), w.maxBodies, n);
        return false;
    }
    const btVector3 rootUp = quatRotate(r.rootRotation, btVector3(0, 1, 0));
    r.parts.resize(n);
    std::vector<btQuaternion> rotations(n);
    // One pass is enough only because a parent comes before its children: the joint below needs
    // the parent's finished body and rotation.
    for (size_t i = 0; i < n; ++i) {
        const RagdollPartSettings& s = settings[i];
        RagdollPart& part = r.parts[i];
        const float* in = &r.partPoses[13 * i];
        const btVector3 p = vec3(in);
        const btQuaternion q = unitOrIdentity(in[3], in[4], in[5], in[6]);
        rotations[i] = q;
        part.entity = r.jointPairs[2 * i];
        part.parent = s.parent;
        part.scale = vec3(in + 7);
        part.maxTorque = s.maxTorque;
        part.maxFrictionTorque = s.maxFrictionTorque;
        const float radius = std::max(s.radius, kRagdollMinRadius);

        // The bone points to the tip if there is one, else it carries on along the line from the
        // parent's joint, and a root without a tip takes the ragdoll's up direction.
        btVector3 bone = rootUp;
        if (r.jointPairs[2 * i + 1] != 0) {
            bone = vec3(in + 10) - p;
        } else if (s.parent >= 0) {
            bone = p - vec3(&r.partPoses[13 * size_t(s.parent)]);
        }
        // Joints less than 0.1 mm apart give no usable direction.
        if (bone.length2() < 1e-8f) bone = rootUp;
        const btVector3 d = bone.normalized();
        const float L = partLength(r, i, radius);
        // The body's offset is kept in the joint's own frame, so it stays valid however the joint
        // turns. With L = 0.4 and radius 0.05 the centre lies 0.2 from the joint and the half
        // height is 0.15, so the capsule reaches exactly from the joint to 0.4.
        const btVector3 local = quatRotate(q.inverse(), d);
        part.bodyRotation = fromUp(local);
        part.bodyCentre = local * (0.5f * L);
        part.jointFromBody = btTransform(part.bodyRotation, part.bodyCentre).inverse();

        const btTransform start = partBodyTransform(part, p, q);
        part.body = makePartBody(w, id, r, part, radius, 0.5f * L - radius, s.mass, start);
        if (!part.body) {
            logError("ragdoll %u: no room for part %zu's body", id, i);
            // This empties r.parts, so the reference part is dangling afterwards and nothing may
            // use it before the return.
            destroyParts(&w, r);
            return false;
        }
        if (s.parent < 0) continue;

        // Constraint axes: twist along the bone, plane from the hinge axis or perpendicular.
        btVector3 plane(0, 0, 0);
        bool hingeAxis = false;
        const btVector3 axis(s.hingeAxis[0], s.hingeAxis[1], s.hingeAxis[2]);
        if (s.hinge && axis.length2() > 1e-8f) {
            btVector3 a = quatRotate(r.rootRotation, axis.normalized());
            // The hinge axis must be perpendicular to the bone, so its share along the bone is
            // removed. If the two are nearly parallel almost nothing remains, and the part gets
            // the swing cone instead of a hinge.
            a -= d * a.dot(d);
            if (a.length2() > 1e-6f) {
                plane = a.normalized();
                hingeAxis = true;
            }
        }
        if (!hingeAxis) {
            // World Y serves as the helper axis unless the bone is within about 26 degrees of
            // vertical; X then takes over, since the cross product of near-parallel vectors
            // vanishes.
            plane = d.cross(std::fabs(d.y()) < 0.9f ? btVector3(0, 1, 0) : btVector3(1, 0, 0)).normalized();
        }
        const btVector3 normal = d.cross(plane).normalized();
        const Limits l = limitsOf(r, i, s, d, plane, hingeAxis);
        // setLimit takes a single twist span for both directions, so a lopsided range is centred
        // by turning the parent's plane axis: -10 to 50 degrees becomes a turn of 20 and a span of
        // 30.
        const float twistMid = 0.5f * (l.twistMin + l.twistMax);
        const float twistSpan = 0.5f * (l.twistMax - l.twistMin);
        const btVector3 parentTwist = l.parentTwist.normalized();
        const btVector3 parentPlane = quatRotate(about(parentTwist, twistMid), l.parentPlane).normalized();

        const RagdollPart& parent = r.parts[size_t(s.parent)];
        Body* pb = findBody(parent.body);
        Body* cb = findBody(part.body);
        // Both frames have their origin at the joint position in world space and are then brought
        // into their own body's space, so the joint starts with no gap at its pivot.
        const btTransform childFrame(basis(d, plane, normal), p);
        const btTransform parentFrame(basis(parentTwist, parentPlane, parentTwist.cross(parentPlane)), p);
        part.joint = std::make_unique<btConeTwistConstraint>(
            *pb->rb, *cb->rb, pb->rb->getWorldTransform().inverse() * parentFrame,
            cb->rb->getWorldTransform().inverse() * childFrame);
        // Stiffer joints than the world's defaults: the pivots close 0.8 of their gap per step,
        // limits 0.6 (chains of light and heavy parts stretch). The joints are solved in their
        // island's iterations, with its contacts: in iterations of their own past them, the joints
        // alone pulled the parts lying on the ground 4-6 mm into it.
        part.joint->setLimit(l.normalHalf, l.planeHalf, twistSpan, 1.0f, kLimitBias);
        part.joint->setDamping(0);
        // For this constraint an axis index of 0 to 2 sets the one correction factor shared by all
        // three pivot directions, so a single call is enough.
        part.joint->setParam(BT_CONSTRAINT_ERP, kPivotErp, 0);
        part.motor = std::make_unique<JointMotor>(*pb->rb, *cb->rb);
        const float f = r.settings.motorFrequency;
        if (f > 0) {
            const float omega = 2.0f * SIMD_PI * f;
            // This is a damped spring integrated implicitly: the gain stays below 1 / kFixedDt
            // however high the frequency, so a step never asks for more than the whole error. At 2
            // Hz and damping 1, omega is 12.57 and the gain stays below 6.28 per second.
            part.motor->gain = omega / (2.0f * r.settings.motorDamping + kFixedDt * omega);
        } else {
            part.motor->gain = kRigidMotorGain;
        }
        // The solver's limits are impulses per step, so the torque is multiplied by the step
        // length.
        part.motor->frictionImpulse = part.maxFrictionTorque * kFixedDt;

        const btQuaternion parentInverse = rotations[size_t(s.parent)].inverse();
        // Both rotations are relative to the parent's joint, not its capsule body: the child's
        // creation pose, and the constraint axes with the bone as X and the plane axis as Y.
        part.restRotation = (parentInverse * q).normalized();
        part.jointFrame = (parentInverse * basisRotation(d, plane, normal)).normalized();
    }
    // Must follow the loop, which sets every part's first mass and body. The built parts are still
    // outside the simulation until addRagdollToWorld runs.
    stabiliseMasses(r);
    r.built = true;
    r.motorsOn = false;
    r.pose.assign(n, PartPose{});
    r.prevPose.assign(n, PartPose{});
    return true;
}

bool finiteArray(const float* v, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// Checks the stored inputs before anything is built, with the same radius and length rules as
// buildRagdoll, so the sizes judged here are the sizes made.
bool sizesHold(const char* fn, const Ragdoll& r) {
    for (size_t i = 0; i < r.settings.parts.size(); ++i) {
        const float* in = &r.partPoses[13 * i];
        const bool tip = r.jointPairs[2 * i + 1] != 0;
        if (!withinWorld(in[0], in[1], in[2]) || (tip && !withinWorld(in[10], in[11], in[12]))) {
            logError("%s: part %zu's joint (%g, %g, %g) or tip is farther than %g m out", fn, i, in[0], in[1],
                     in[2], double(kMaxCoordinate));
            return false;
        }
        const RagdollPartSettings& s = r.settings.parts[i];
        const float radius = std::max(s.radius, kRagdollMinRadius);
        const float length = partLength(r, i, radius);
        // Written as a negated comparison so that a length that is not a number is refused too;
        // the mass test below does the same.
        if (!(length <= kMaxCoordinate)) {
            logError("%s: part %zu's bone of %g m is longer than %g m", fn, i, double(length),
                     double(kMaxCoordinate));
            return false;
        }
        const double mass = s.mass > 0 ? double(s.mass) : kDensity * partVolume(radius, 0.5 * length - radius);
        if (!(mass <= kMaxDynamicMass)) {
            logError("%s: part %zu weighs %g kg, above %g kg; give it a smaller mass (float 3 of its record)", fn,
                     i, mass, double(kMaxDynamicMass));
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- the joint motor ----

JointMotor::JointMotor(btRigidBody& parent, btRigidBody& child)
    : btTypedConstraint(D6_SPRING_2_CONSTRAINT_TYPE, parent, child) {
    setUserConstraintType(kRoundBoundJoint);  // a torque cap, not one per world axis
}

// Bullet asks for the row count first and then has getInfo2 fill that many rows. Both choose the
// cap in the same way, and a motor without a cap takes no rows.
void JointMotor::getInfo1(btConstraintInfo1* info) {
    const float cap = drive ? driveImpulse : frictionImpulse;
    info->m_numConstraintRows = cap > 0 ? 3 : 0;
    info->nub = 0;
}

// With the drive off the wanted rate stays zero, so the same three rows simply resist relative
// rotation up to the friction cap.
void JointMotor::getInfo2(btConstraintInfo2* info) {
    const float cap = drive ? driveImpulse : frictionImpulse;
    btVector3 rate(0, 0, 0);
    if (drive) {
        // The rotation taking the child to its target next to the parent, as a rotation vector.
        const btQuaternion a = m_rbA.getWorldTransform().getRotation();
        const btQuaternion b = m_rbB.getWorldTransform().getRotation();
        // target is the child body's rotation as seen from the parent body, so a * target is where
        // the child should be, and e is the world rotation still missing.
        btQuaternion e = (a * target) * b.inverse();
        // A quaternion and its negative are the same rotation; a positive w selects the shorter
        // way, so 270 degrees one way becomes 90 the other.
        if (e.w() < 0) e = -e;
        const float s = btVector3(e.x(), e.y(), e.z()).length();
        // s is the sine of half the angle, and dividing by it makes the vector part a unit axis.
        // An error of 60 degrees has s = 0.5 and an angle of 1.047, so the rate is 1.047 times the
        // gain; near zero the division is skipped and the motor just holds.
        if (s > 1e-7f) {
            const float angle = 2.0f * std::atan2(s, e.w());
            rate = btVector3(e.x(), e.y(), e.z()) * (gain * angle / s);
        }
    }
    // One row per world axis, measuring the child's angular velocity minus the parent's; the
    // constraint error is the relative speed the solver aims for.
    for (int k = 0; k < 3; ++k) {
        const int row = k * info->rowskip;
        btVector3 axis(0, 0, 0);
        axis[k] = 1;
        for (int c = 0; c < 3; ++c) {
            info->m_J1angularAxis[row + c] = -axis[c];
            info->m_J2angularAxis[row + c] = axis[c];
        }
        info->m_constraintError[row] = rate[k];
        info->m_lowerLimit[row] = -cap;
        info->m_upperLimit[row] = cap;
    }
}

// ---- shared helpers ----

btQuaternion unitOrIdentity(float x, float y, float z, float w) {
    const btQuaternion q(x, y, z, w);
    const float len2 = q.length2();
    // The negated test catches values that are not numbers as well as lengths under 0.0001, and
    // the second test catches a squared length that overflowed.
    if (!(len2 > 1e-8f) || !std::isfinite(len2)) return btQuaternion(0, 0, 0, 1);
    return q / std::sqrt(len2);
}

// Creates the registry on first use, unlike builtRagdoll, which only looks and returns null if
// there is no registry, no world, no such id or no built parts.
Ragdolls& ragdolls() {
    Module& m = module();
    if (!m.ragdolls) m.ragdolls = std::make_shared<Ragdolls>();
    return *m.ragdolls;
}

Ragdoll* builtRagdoll(uint32_t id) {
    Module& m = module();
    if (!m.ragdolls || !m.world) return nullptr;
    auto it = m.ragdolls->records.find(id);
    return it != m.ragdolls->records.end() && it->second.built ? &it->second : nullptr;
}

Body* partBody(const RagdollPart& part) { return findBody(part.body); }

btTransform partBodyTransform(const RagdollPart& part, const btVector3& position,
                              const btQuaternion& rotation) {
    // The joint's pose times the body's fixed offset; partJointPose goes the other way through
    // jointFromBody.
    return btTransform(rotation, position) * btTransform(part.bodyRotation, part.bodyCentre);
}

void partJointPose(const RagdollPart& part, btVector3& position, btQuaternion& rotation) {
    const Body* b = partBody(part);
    // The outputs are left untouched if the body is gone, so callers need values in them
    // beforehand.
    if (!b) return;
    const btTransform joint = b->rb->getWorldTransform() * part.jointFromBody;
    position = joint.getOrigin();
    rotation = joint.getRotation().normalized();
}

void setPartMotion(World& w, RagdollPart& part, int motion, bool inWorld) {
    Body* b = partBody(part);
    if (!b || b->motion == motion) return;
    btRigidBody& rb = *b->rb;
    // Bullet sorts a body into its lists and collision filters when it is added, so a change of
    // motion needs removal before and a fresh add after.
    if (inWorld) w.world.removeRigidBody(&rb);
    int flags = rb.getCollisionFlags() &
                ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (motion == CPHYS_DYNAMIC) {
        rb.setMassProps(part.mass, part.inertia);
        rb.setCollisionFlags(flags);
        rb.forceActivationState(ACTIVE_TAG);  // a pinned root had deactivation disabled
    } else {
        rb.setMassProps(0, btVector3(0, 0, 0));
        flags |= motion == CPHYS_STATIC ? btCollisionObject::CF_STATIC_OBJECT
                                        : btCollisionObject::CF_KINEMATIC_OBJECT;
        // Has to come after setMassProps, which marks a body of zero mass as static by itself; a
        // kinematic body would otherwise carry both flags.
        rb.setCollisionFlags(flags);
        rb.setLinearVelocity(btVector3(0, 0, 0));
        rb.setAngularVelocity(btVector3(0, 0, 0));
        // The forced variant is needed because the ordinary setter does not leave the state that
        // disables deactivation. A kinematic part stays awake, while a static one is put to sleep.
        rb.forceActivationState(motion == CPHYS_KINEMATIC ? DISABLE_DEACTIVATION : ISLAND_SLEEPING);
    }
    rb.updateInertiaTensor();
    b->motion = motion;
    if (inWorld) {
        w.world.addRigidBody(&rb, layerGroup(b->layer), layerMask(b->layer));
        if (motion == CPHYS_DYNAMIC) rb.setGravity(w.world.getGravity());
    }
}

void addRagdollToWorld(World& w, Ragdoll& r) {
    // All bodies go in before any constraint that links them. Setting r.active is left to the
    // caller.
    for (RagdollPart& p : r.parts) {
        Body* b = partBody(p);
        if (!b) continue;
        w.world.addRigidBody(b->rb.get(), layerGroup(b->layer), layerMask(b->layer));
        if (b->motion == CPHYS_DYNAMIC) b->rb->setGravity(w.world.getGravity());
    }
    for (RagdollPart& p : r.parts) {
        // The true turns off collisions between the two linked parts, whose capsules meet at the
        // joint; the motor is added without it because the joint already does this.
        if (p.joint) w.world.addConstraint(p.joint.get(), true);
        syncMotor(w, p, true);
    }
}

// Can be called again whenever drive or a cap changes: inWorld records whether the motor is in the
// simulation, so it is added or removed only on a real change.
void syncMotor(World& w, RagdollPart& part, bool ragdollInWorld) {
    JointMotor* m = part.motor.get();
    if (!m) return;
    const bool want = ragdollInWorld && (m->drive ? m->driveImpulse : m->frictionImpulse) > 0;
    if (want == m->inWorld) return;
    if (want) w.world.addConstraint(m, false);
    else w.world.removeConstraint(m);
    m->inWorld = want;
}

void removeRagdollFromWorld(World& w, Ragdoll& r) {
    // Motors and joints leave first, while the bodies they link are still in the world.
    for (RagdollPart& p : r.parts) {
        syncMotor(w, p, false);
        if (p.joint) w.world.removeConstraint(p.joint.get());
    }
    for (RagdollPart& p : r.parts) {
        Body* b = partBody(p);
        if (!b) continue;
        btVector3 lo, hi;
        // The bounds are read while the body is still in the world, and the waking waits until it
        // has left.
        boundsOf(*b->rb, lo, hi);
        w.world.removeRigidBody(b->rb.get());
        wakeWithin(w, lo, hi);  // what lay on the part falls
    }
}

void destroyAllRagdolls() {
    Module& m = module();
    if (!m.ragdolls) return;
    for (auto& [id, r] : m.ragdolls->records) destroyParts(m.world.get(), r);
    // nextId is not reset, so ids given out before are not reused for later ragdolls.
    m.ragdolls->records.clear();
}

}  // namespace phys

using namespace phys;

extern "C" {

uint32_t cphysRagdollCreate(const float* rootPose, const uint32_t* jointPairs, uint32_t pairValues,
                            const float* partPoses, const float* blob, uint32_t blobLength) {
    const char* fn = "cphysRagdollCreate";
    if (!rootPose || !jointPairs || !partPoses || !blob) {
        logError("%s: a null array", fn);
        return 0;
    }
    std::string why;
    std::optional<RagdollSettings> settings = parseRagdollBlob(blob, blobLength, &why);
    if (!settings) {
        logError("%s: settings record refused: %s", fn, why.c_str());
        return 0;
    }
    const size_t n = settings->parts.size();
    // Each part needs two values, its entity and its tip entity. Extra values are ignored, and an
    // odd last one does not count as a pair.
    if (pairValues / 2 < n) {
        logError("%s: %u joint pair values for %zu parts", fn, pairValues, n);
        return 0;
    }
    // Only the rotation in rootPose[3] to [6] is checked, because the position before it is not
    // used here.
    if (!finiteArray(rootPose + 3, 4) || !finiteArray(partPoses, 13 * n)) {
        logError("%s: a root or part pose value is not finite", fn);
        return 0;
    }
    return guarded(fn, 0u, [&]() -> uint32_t {
        ensureWorld();
        Ragdolls& all = ragdolls();
        Ragdoll r;
        r.settings = std::move(*settings);
        r.rootRotation = unitOrIdentity(rootPose[3], rootPose[4], rootPose[5], rootPose[6]);
        r.jointPairs.assign(jointPairs, jointPairs + 2 * n);
        r.partPoses.assign(partPoses, partPoses + 13 * n);
        // Comes before an id is taken, so a record refused for its sizes does not use one up.
        if (!sizesHold(fn, r)) return 0;
        const uint32_t id = all.nextId++;  // a failing build still uses up the id
        if (!buildRagdoll(r, id)) return 0;
        all.records.emplace(id, std::move(r));
        return id;
    });
}

void cphysRagdollDestroy(uint32_t id) {
    Module& m = module();
    if (!m.ragdolls) return;
    auto it = m.ragdolls->records.find(id);
    if (it == m.ragdolls->records.end()) return;
    // The record holds only handles to its bodies, so they must be removed before it is erased, or
    // they would stay behind in the world.
    guardedVoid("cphysRagdollDestroy", [&] { destroyParts(m.world.get(), it->second); });
    m.ragdolls->records.erase(it);
}

uint32_t cphysRagdollPartCount(uint32_t id) {
    const Ragdoll* r = builtRagdoll(id);
    return r ? uint32_t(r->parts.size()) : 0;
}

uint32_t cphysRagdollBodyId(uint32_t id, uint32_t part) {
    const Ragdoll* r = builtRagdoll(id);
    return r && part < r->parts.size() ? r->parts[part].body : 0;
}

// out needs room for nine floats per part, 144 for 16 parts: the parent's index, negative for a
// root, then restRotation and jointFrame as x, y, z, w.
uint32_t cphysRagdollJointFrames(uint32_t id, float* out) {
    const Ragdoll* r = builtRagdoll(id);
    if (!r || !out) return 0;
    for (size_t i = 0; i < r->parts.size(); ++i) {
        const RagdollPart& p = r->parts[i];
        const btQuaternion& a = p.restRotation;
        const btQuaternion& b = p.jointFrame;
        const float v[9] = {float(p.parent), a.x(), a.y(), a.z(), a.w(), b.x(), b.y(), b.z(), b.w()};
        std::copy(v, v + 9, out + 9 * i);
    }
    return uint32_t(r->parts.size());
}

int cphysRagdollSetLimits(uint32_t id, const float* limits) {
    Module& m = module();
    if (!m.ragdolls || !m.world) return 0;
    auto it = m.ragdolls->records.find(id);
    // Limits are fixed into the joints when they are built, so a change means a rebuild, and that
    // is refused while the ragdoll is active.
    if (it == m.ragdolls->records.end() || it->second.active) return 0;
    Ragdoll& r = it->second;
    const size_t n = r.settings.parts.size();
    if (limits && !finiteArray(limits, 6 * n)) {
        logError("cphysRagdollSetLimits: ragdoll %u: a limit is not finite", id);
        return 0;
    }
    return guarded("cphysRagdollSetLimits", 0, [&] {
        // A null array drops the learned limits and returns to those of the settings record.
        if (limits) r.learnedLimits.assign(limits, limits + 6 * n);
        else r.learnedLimits.clear();
        // The rebuild starts from the stored creation poses and makes new bodies, so body ids
        // fetched earlier must be fetched again.
        return buildRagdoll(r, id) ? 1 : 0;
    });
}

}  // extern "C"
