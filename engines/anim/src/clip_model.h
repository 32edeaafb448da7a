#pragma once
// The clip model: clip sets, rigs, joints, clips, tracks and their metadata.
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace canim {

using float3 = glm::vec3;
using quat = glm::quat;  // stored x, y, z, w; glm's constructor takes w first

inline quat quatXYZW(float x, float y, float z, float w) { return quat(w, x, y, z); }
inline constexpr quat kIdentity = quat(1.0f, 0.0f, 0.0f, 0.0f);
/// Floats per joint of a flat pose: translation, rotation x y z w, scale.
inline constexpr size_t kPoseStride = 10;

enum : uint8_t { kPathTranslation = 0, kPathRotation = 1, kPathScale = 2, kPathWeights = 3 };
enum : uint8_t { kInterpLinear = 0, kInterpStep = 1, kInterpCubic = 2 };

constexpr size_t kMaxEvents = 250;

struct Joint {
    int32_t parent = -1;  // always below the joint's own index
    std::string name;
    std::string scope;    // ancestors' names from the root down, "/"-joined
    float3 restT{0.0f};
    quat restR = kIdentity;
    float3 restS{1.0f};
    uint8_t driven = 0;
    uint8_t skinned = 0;
};

struct Rig {
    std::vector<Joint> joints;  // parents before children
    std::unordered_map<std::string, int32_t> byName;
    std::unordered_map<std::string, int32_t> byShortName;
    std::unordered_map<std::string, std::vector<int32_t>> allByName;
    uint32_t shadowedCount = 0;
};

struct Track {
    std::string name;
    std::string scope;
    uint8_t path = kPathTranslation;
    uint8_t interp = kInterpLinear;
    uint8_t width = 3;
    std::vector<float> times;   // ascending, at least one key
    std::vector<float> values;  // keys * width * (3 for cubic, else 1)

    size_t groupsPerKey() const { return interp == kInterpCubic ? 3 : 1; }
    /// True when values hold every key's floats.
    bool isComplete() const {
        return !times.empty() && width > 0 &&
               values.size() >= times.size() * width * groupsPerKey();
    }
};

struct ClipMarkSpan {
    float from = 0.0f;
    float to = 0.0f;
    float stillFrom = -1.0f;
    float stillTo = -1.0f;
    float3 at{0.0f};
    int32_t step = -1;
};

struct ClipMarks {
    uint8_t present = 0;
    std::string footName[2];
    std::vector<ClipMarkSpan> feet[2];
    std::string handName[2];
    std::vector<ClipMarkSpan> hands[2];
    uint8_t hasStairs = 0;
    float riser = 0.0f;
    float tread = 0.0f;
    float base = 0.0f;
    int32_t stairDir = 0;
    uint8_t hasVelocity = 0;
    float velocity[2] = {0.0f, 0.0f};
    std::vector<float> heading;
    float headingFps = 0.0f;
};

struct ClipAnchorSpan {
    float from = 0.0f;
    float to = 0.0f;
    std::string target;
    float blend = 0.0f;
    float weight = 0.0f;
};

struct ClipAnchors {
    std::string joint;
    std::string targetScope;
    std::vector<ClipAnchorSpan> spans;  // sorted by from
};

struct Clip {
    std::string name;
    float duration = 0.0f;
    std::vector<Track> tracks;
    std::vector<float> events;  // fractions of duration, ascending, at most kMaxEvents
    ClipMarks marks;
    std::vector<ClipAnchors> anchors;
};

struct ClipSet {
    std::vector<Clip> clips;
    Rig rig;
};

// Rig name tables and joint lookup.

/// Fills a rig from flat arrays (parents, "\n"-separated names, 10 rest floats per joint,
/// optional skin flags) and builds its name tables.
void fillRig(Rig& rig, uint32_t count, const int32_t* parents, const char* names,
             const float* rest, const uint8_t* skinFlags);
/// Rebuilds every joint's scope and the three name tables.
void bindNames(Rig& rig);
/// Joint index for a name (scope picks among equally named joints), -1 when none.
int32_t findJoint(const Rig& rig, const std::string& name, const std::string& scope);
/// The part of a name after its last '|' or ':'.
std::string shortBoneName(const std::string& name);
/// Longest scope kept: a deeper one keeps its last components (lookups compare scopes from the end),
/// so a long chain of named nodes costs memory in step with its names, not their square.
constexpr size_t kMaxScopeBytes = 1024;
/// The scope of a child of parentName, whose own scope is parentScope.
std::string childScope(const std::string& parentScope, const std::string& parentName);

/// The lines of a "\n"-separated text (a text ending with "\n" ends with an empty line); none
/// for null.
std::vector<std::string> splitLines(const char* text);

}  // namespace canim
