#pragma once
// Dynamic-bone chains: the chain record, its particles and the chain registry. The stepping lives
// in dyn_update.cpp.
#include "clip_model.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace canim {

constexpr uint32_t kDynChainParams = 25;
constexpr uint32_t kDynBoneParams = 7;

/// One simulated point: a bone's origin, or the extra point beyond a leaf bone (bone -1).
struct DynParticle {
    int32_t bone = -1;
    int32_t parent = -1;     // always a bone index; -1 only for particle 0
    float3 restOffset{0.0f}; // in the parent's local frame, before the parent's scale
    float3 pos{0.0f};
    float3 vel{0.0f};
};

struct DynChain {
    int32_t tag = 0;
    uint32_t boneCount = 0;
    std::vector<int32_t> parents;
    std::vector<float> boneParams;  // 7 per bone
    std::vector<DynParticle> particles;
    std::vector<int32_t> singleChild;
    std::vector<uint16_t> linkPairs;
    std::vector<float> linkRest;
    std::vector<float> restPose;  // 10 per bone, kept only while link lengths are unmeasured
    bool linksNeedRest = false;
    std::vector<float> targets;   // 4 per bone or empty
    float params[kDynChainParams] = {};
    bool primed = false;
    bool restart = true;
    float3 prevRootPos{0.0f};
    float3 prevRootScale{1.0f};
    quat prevRootRot = kIdentity;
    float3 omega{0.0f};
    float3 smoothedOmega{0.0f};
    float3 prevRootVel{0.0f};

    // Simulation state.
    std::vector<float3> refVel;
    float3 prevRootBonePos{0.0f};
    std::vector<float> prevColliders;
    std::vector<float3> worldPos, worldScale;
    std::vector<float3> inertiaPos, inertiaScale;
    std::vector<quat> inertiaRot;
    std::vector<quat> animWorldRot, worldRot, correction, appliedCorrection;
    std::vector<float3> outLocalPos;
    std::vector<float3> pushAnchor;
    std::vector<uint8_t> pushAnchorValid;
    std::vector<float3> substepStart, contactNormal;
    std::vector<int32_t> contactCollider;
    std::vector<float3> traceNormal, pushDir;
    std::vector<uint8_t> contactState, prevContactState, childContact;
    std::vector<float3> limitNormal;
    std::vector<uint8_t> limitHit;
    // Contact-trace memory, kept per chain so chains never disturb each other's counts.
    std::vector<float3> lastN;
    std::vector<int32_t> lastCol;
    // Per-update scratch: interpolated colliders and collider velocities.
    std::vector<float> colCur, colPrev;
    std::vector<float3> colVel;
};

struct DynRegistry {
    std::unordered_map<uint32_t, DynChain> chains;
    uint32_t nextId = 1;  // never reset: ids are not reused during a run
    int32_t traceSubsteps = 0;
};

/// Collider records handed to one substep: 8 floats each (A, B, radius, directional flag), with
/// the velocities of A and B (2 per collider) or null.
struct DynColliders {
    const float* rec = nullptr;
    uint32_t count = 0;
    const float3* vel = nullptr;
};

struct DynFloor {
    bool on = false;
    float3 point{0.0f};
    float3 normal{0.0f, 1.0f, 0.0f};
};

/// Pushes p out of the colliders (up to four passes), then out of the floor: 0 untouched, 1 a
/// collider pushed (the last push decides normal, index and t), 2 the floor. A hint (push
/// direction) lets a directional collider moving against it push along it, limited to its
/// speed times time when time > 0.
int dynPushOut(float3& p, float radius, const DynColliders& cols, const DynFloor& floor, float3* normal,
               const float3* hint, float time, int32_t* outIndex, float* outT);

DynRegistry& dynRegistry();
DynChain* findDynChain(uint32_t id);

}  // namespace canim
