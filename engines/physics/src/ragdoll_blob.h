#pragma once
// The ragdoll settings blob: a flat float array from a script (integers stored as floats, read by
// truncation toward zero), parsed into plain records with every default already applied. Nothing
// here touches Bullet.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phys {

inline constexpr int kRagdollBlobVersion = 3;
inline constexpr uint32_t kRagdollHeaderFloats = 16;
inline constexpr uint32_t kRagdollMinStride = 12;
inline constexpr float kRagdollMinRadius = 0.005f;

struct RagdollPartSettings {
    int32_t parent = -1;  // below the part's own index; negative: a root
    float radius = kRagdollMinRadius;
    float boneLength = 0;  // as given; <= 0: from the tip or the parent
    float mass = 0;        // > 0: the body's mass; 0: from the shape at density 1000
    float massForLimits = 1;  // mass when > 0, else 1: scales the motor and friction torques
    float swingHalfAngleDeg = 1;
    float twistHalfRangeDeg = 0;
    bool hinge = false;
    float hingeAxis[3] = {0, 0, 0};  // in the frame of the ragdoll's root entity
    float hingeMinDeg = 0, hingeMaxDeg = 0;  // ordered
    float maxTorque = 0;          // motor torque per kg x massForLimits
    float maxFrictionTorque = 0;  // friction torque per kg x massForLimits
};

struct RagdollSettings {
    float friction = 0.6f;
    float linearDamping = 0.05f;
    float angularDamping = 0.05f;
    bool ownLayer = false;
    bool freezeWhenAsleep = false;
    float settleTime = 0;  // 0: no timed freeze
    float motorFrequency = 0;
    float motorDamping = 1;
    float motorTorquePerKg = 0;
    float frictionTorquePerKg = 0;
    bool learnLimits = false;
    float learnedLimitMarginDeg = 0;
    uint32_t stride = kRagdollMinStride;
    std::vector<RagdollPartSettings> parts;
};

/// Parses a ragdoll blob of count floats. Refuses (nullopt, with the reason in error, written for
/// the script that made the blob: the length or version wanted, the part at fault) a null
/// pointer, a short header, another version, no parts, a stride below 12, a blob shorter than its
/// part records and a parent index that is not below the part's own.
std::optional<RagdollSettings> parseRagdollBlob(const float* blob, uint64_t count,
                                                std::string* error = nullptr);

}  // namespace phys
