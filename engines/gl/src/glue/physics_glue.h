#pragma once
// The 3D layer's side of physics: poses read from and written into entity transforms.
#include <cstdint>

#include <glm/glm.hpp>
#include <physics/cphys.h>

#include "transform_math.h"

namespace gl {

/// While it lives, the physics module's error lines name the script call `name` (the row's name)
/// in place of its C functions.
struct ScriptCall {
    explicit ScriptCall(const char* name) { cphysSetCallName(name); }
    ~ScriptCall() { cphysSetCallName(nullptr); }
    ScriptCall(const ScriptCall&) = delete;
    ScriptCall& operator=(const ScriptCall&) = delete;
};

/// Position, rotation (x, y, z, w) and scale of a matrix; a zero-length axis gives scale 0.
void decomposeTransform(const glm::mat4& m, float pose[kPoseFloats]);
/// The entity's world pose; the identity pose without an engine or entity.
void readEntityPose(uint32_t entity, float pose[kPoseFloats]);
/// Writes the pull buffer's first count body poses into their entities' transforms, so each
/// entity's world transform equals its pose (under parents too).
void applyPulledBodies(int count);
/// Moves the entity so its world position is p, keeping its rotation and scale.
void writeWorldPosition(uint32_t entity, const glm::vec3& p);
/// Writes the pull buffer's first count character positions into their entities.
void applyPulledCharacters(int count);

/// Angular velocity (rad/s, world) of a joint that turned from prevPose to pose (10 floats each)
/// in dt seconds; zeros when dt or the previous rotation is 0.
void jointAngularVelocity(const float prevPose[10], const float pose[kPoseFloats], float dt, float out[3]);

/// The mesh (or hull) shape of the loaded model rooted at root, built once per model and flag,
/// as a new scaled shape id; 0 when root is no loaded model or the build fails.
uint32_t physicsBuildMeshFromEntityImpl(uint32_t root, bool convex, float sx, float sy, float sz);
/// The model's triangles (malloc'd, 9 floats each, *count floats); null for no model.
float* glbTrianglesImpl(uint32_t root, uint32_t* count);

}  // namespace gl
