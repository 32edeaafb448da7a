// Pose maths shared by every part: a joint's ancestor frame, a pose's heading and forward
// kinematics.
#include "animator.h"

#include <glm/gtc/matrix_inverse.hpp>

#include <cmath>

namespace canim {

// Builds the rest frame a joint inherits from its ancestors, reads a yaw from root and heading
// rotations, and chains local transforms into model space. The frame multiplies rest rotation and
// scale from the topmost ancestor down, leaving out the joint itself and joint 0. Its inverse
// stays identity when the determinant is nearly zero.
void framesOf(const Rig& rig, int32_t j, mat3& frame, mat3& inverse) {
    frame = inverse = mat3(1.0f);
    if (j < 0) return;
    std::vector<int32_t> chain;
    for (int32_t p = rig.joints[size_t(j)].parent; p > 0; p = rig.joints[size_t(p)].parent) {
        chain.push_back(p);
    }
    mat3 a(1.0f);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Joint& jt = rig.joints[size_t(*it)];
        mat3 m = glm::mat3_cast(normalizeOrIdentity(jt.restR));
        m[0] *= jt.restS.x;
        m[1] *= jt.restS.y;
        m[2] *= jt.restS.z;
        a = a * m;
    }
    frame = a;
    if (std::fabs(glm::determinant(a)) >= 1e-20f) inverse = glm::inverse(a);
}

float poseHeading(const AnimatorState& a, const quat& qRoot, const quat& qHeading) {
    if (a.rootJoint < 0) return 0.0f;
    const float3 f = a.rootFrameInv * float3(0.0f, 0.0f, 1.0f);
    quat q;
    if (a.headingJoint >= 0 && a.headingJoint != a.rootJoint) {
        // Conjugating by qRoot carries the heading joint's turn away from rest into the space
        // qRoot maps to.
        q = qRoot * qHeading * glm::conjugate(a.rig.joints[size_t(a.headingJoint)].restR) *
            glm::conjugate(qRoot);
    } else {
        q = qRoot * glm::conjugate(a.rig.joints[size_t(a.rootJoint)].restR);
    }
    const float3 v = a.rootFrame * (q * f);
    // A forward vector along +Z gives 0 and one along +X gives pi/2.
    return std::atan2(v.x, v.z);
}

void forwardKinematics(const std::vector<Joint>& joints, const LocalPose& local, ModelPose& pose) {
    const size_t n = joints.size();
    pose.positions.resize(n);
    pose.rotations.resize(n);
    pose.scales.resize(n);
    // Parents must come before their children in the array, since each joint reads its parent's
    // finished entry.
    for (size_t j = 0; j < n; ++j) {
        const int32_t p = joints[j].parent;
        if (p < 0) {
            pose.positions[j] = local.t[j];
            pose.rotations[j] = local.r[j];
            pose.scales[j] = local.s[j];
            continue;
        }
        const size_t pi = size_t(p);
        pose.positions[j] = pose.positions[pi] + pose.rotations[pi] * (pose.scales[pi] * local.t[j]);
        pose.rotations[j] = normalizeOrIdentity(pose.rotations[pi] * local.r[j]);
        pose.scales[j] = pose.scales[pi] * local.s[j];
    }
}

}  // namespace canim
