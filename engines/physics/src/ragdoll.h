#pragma once
// Ragdolls: one capsule (or sphere) body per part joined to its parent part by a cone-twist
// constraint and a joint motor, built from a parsed settings blob and the joints' world poses.
// ragdoll.cpp builds and destroys them; ragdoll_sim.cpp runs them.
#include <map>
#include <memory>
#include <vector>

#include "module.h"
#include "ragdoll_blob.h"

namespace phys {

// Drives the relative rotation of two bodies toward a target with capped impulses (three angular
// rows, which the soft solver bounds together: a torque of the cap whichever way it points); with
// the drive off it holds the relative rotation still with the friction cap instead.
class JointMotor : public btTypedConstraint {
public:
    JointMotor(btRigidBody& parent, btRigidBody& child);

    void getInfo1(btConstraintInfo1* info) override;
    void getInfo2(btConstraintInfo2* info) override;
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

    bool drive = false;
    float driveImpulse = 0;     // torque x dt while driving
    float frictionImpulse = 0;  // torque x dt while not
    float gain = 0;             // relative angular velocity per radian of error, 1/s
    bool inWorld = false;       // added only while it has rows to solve
    // Target rotation of the child body's frame relative to the parent body's frame.
    btQuaternion target{0, 0, 0, 1};
};

struct PartPose {
    btVector3 position{0, 0, 0};  // joint position relative to the root offset
    btQuaternion rotation{0, 0, 0, 1};
};

struct RagdollPart {
    uint32_t entity = 0;
    int32_t parent = -1;
    btVector3 scale{1, 1, 1};
    float maxTorque = 0;
    float maxFrictionTorque = 0;
    btQuaternion restRotation{0, 0, 0, 1};  // joint rotation relative to the parent joint's
    btQuaternion jointFrame{0, 0, 0, 1};    // constraint frame relative to the parent joint's
    // Body frame = joint frame x (bodyCentre, bodyRotation): the shape runs along the bone.
    btVector3 bodyCentre{0, 0, 0};
    btQuaternion bodyRotation{0, 0, 0, 1};
    btTransform jointFromBody;  // inverse of (bodyRotation, bodyCentre)
    uint32_t body = 0;  // handle in the world's body pool
    float mass = 0;
    btVector3 inertia{0, 0, 0};
    std::unique_ptr<btConeTwistConstraint> joint;
    std::unique_ptr<JointMotor> motor;
};

struct Ragdoll {
    RagdollSettings settings;
    btQuaternion rootRotation{0, 0, 0, 1};
    std::vector<uint32_t> jointPairs;  // 2 per part
    std::vector<float> partPoses;      // 13 per part
    std::vector<float> learnedLimits;  // 6 per part, or empty

    bool built = false;  // the parts' bodies exist
    std::vector<RagdollPart> parts;
    std::vector<PartPose> pose, prevPose;
    btVector3 rootOffset{0, 0, 0}, prevRootOffset{0, 0, 0};
    float settleTimer = 0;
    bool active = false, frozen = false, rootPinned = false, motorsOn = false, targetsValid = false;
    float driveStrength = 0;
    std::vector<btQuaternion> targetRotations;
    std::vector<btVector3> targetPositions;
};

struct Ragdolls {
    std::map<uint32_t, Ragdoll> records;
    uint32_t nextId = 1;  // only grows
};

Ragdolls& ragdolls();
/// The ragdoll of id when it has bodies, else null.
Ragdoll* builtRagdoll(uint32_t id);

/// The body of a part (null when the ragdoll has none).
Body* partBody(const RagdollPart& part);
/// Joint pose of a part from its body.
void partJointPose(const RagdollPart& part, btVector3& position, btQuaternion& rotation);
/// Body transform (Bullet frame) of a part whose joint is at position, rotation.
btTransform partBodyTransform(const RagdollPart& part, const btVector3& position,
                              const btQuaternion& rotation);

/// Switches a part body's motion type; a body in the world is re-added with its layer.
void setPartMotion(World& w, RagdollPart& part, int motion, bool inWorld);
/// Adds the part's motor to the world while it has a cap to work with, removes it otherwise.
void syncMotor(World& w, RagdollPart& part, bool ragdollInWorld);
void addRagdollToWorld(World& w, Ragdoll& r);
void removeRagdollFromWorld(World& w, Ragdoll& r);
/// Applies drive strength, motor state and the root's motion type (active, not frozen only).
void applyDrive(Ragdoll& r);

/// Unit quaternion from 4 floats; identity when the squared length is at most 1e-8.
btQuaternion unitOrIdentity(float x, float y, float z, float w);

// Per step and pulls (ragdoll_sim.cpp); destruction with the world (ragdoll.cpp).
void driveRagdolls(float dt);
void stepRagdolls(float dt);
int pullRagdolls();
void destroyAllRagdolls();

}  // namespace phys
