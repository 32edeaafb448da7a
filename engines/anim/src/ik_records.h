#pragma once
// Records of the solvers kept per animator: IK chains and sockets.
#include "clip_model.h"

#include <array>
#include <cstdint>
#include <string>

namespace canim {

constexpr size_t kIkParams = 20;

/// One IK chain: kind 0 is a two-bone chain (root, middle, tip), any other kind aims the tip.
struct IkChain {
    int32_t kind = 0;
    int32_t root = -1;
    int32_t mid = -1;
    int32_t tip = -1;
    // 0-2 target, 3-5 pole, 6 use pole, 7 weight, 8-11 target rotation, 12 rotation weight,
    // 13-15 aim axis, 16 largest aim correction (degrees), 17 enabled, 18 anchor half-life,
    // 19 default anchor blend.
    std::array<float, kIkParams> params{0, 0, 0, 0, 0, 0, 0, 1, 0, 0,
                                        0, 1, 0, 0, 0, -1, 80, 1, 0.05f, 0};
    uint8_t active = 1;
    std::string anchorName;
    float3 capturedPos{0.0f};
    quat capturedRot = kIdentity;
    uint8_t captured = 0;
    float3 smoothPos{0.0f};
    float3 smoothVel{0.0f};
    quat smoothRot = kIdentity;
    float3 smoothAngVel{0.0f};
    uint8_t smoothStarted = 0;
    float smoothBlend = 0.0f;
    float smoothBlendVel = 0.0f;
    float residual = 0.0f;
    float appliedWeight = 0.0f;
};

/// A named point fixed to a joint by a local offset; (scope, name) is its key.
struct Socket {
    std::string scope;
    std::string name;
    int32_t joint = -1;
    float3 offsetPos{0.0f};
    quat offsetRot = kIdentity;
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    uint8_t hasWorld = 0;
};

/// One foot of the pose post-process: its lock on a world anchor, the ground under it and the
/// blends that move the leg between the animation and the anchor.
struct FootLock {
    uint8_t locked = 0;
    float weight = 0.0f;
    float weightVel = 0.0f;
    float3 anchor{0.0f};
    quat anchorRot = kIdentity;
    float clearance = -1.0f;  // anchor height above the ground hit when planted; -1 without a hit
    uint8_t groundHit = 0;
    float3 groundPoint{0.0f};
    float3 groundNormal{0.0f, 1.0f, 0.0f};
    float3 prevFoot{0.0f};
    uint8_t tracked = 0;  // prevFoot and the probe segment hold values
    float3 probeFrom{0.0f};
    float3 probeTo{0.0f};
    float3 goal{0.0f};
    uint8_t goalSet = 0;
    float footHeight = 0.0f;
    float contact = 0.0f;
    float contactVel = 0.0f;
    float3 releaseOffset{0.0f};
};

}  // namespace canim
