#pragma once
// Locomotion controllers: a simulated character trajectory (velocity and yaw springs, the root
// motion bank, a three-point prediction), the state machine that picks and times the clips of
// its entries, and motion matching over a feature database of those clips. A controller refers
// to its animator by id only.
#include "animator.h"
#include "ik.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace canim {

/// What an entry's clip is for; a controller's shown kind uses the same numbers, with
/// kShownScriptedStop for a scripted stop (never an entry) and -1 before anything is shown.
enum EntryKind : int32_t {
    kEntryIdle = 0,
    kEntryGait = 1,
    kEntryStart = 2,
    kEntryStop = 3,
    kEntryPivot = 4,
    kEntryTurn = 6,
    kShownScriptedStop = 7,
    kEntryStrafe = 8,
};

struct Entry {
    uint16_t slot = 0;
    int32_t kind = kEntryIdle;  // an EntryKind
    float value = 0.0f;  // degrees; >= 1000 for a directional clip: measured from the clip
    float speed = 0.0f;  // m/s; <= 0: the clip's baked average speed
    int32_t gait = 0;    // negative: any gait
};

constexpr int kMatchFeatures = 27;

struct MatchFrame {
    uint16_t slot = 0;
    float time = 0.0f;
    float features[kMatchFeatures] = {};
};

constexpr int kLocoParams = 35;
/// Slots of a controller's tuning block (canimLocoSetParams), by meaning; units in the names.
enum LocoParam : int {
    kHalfLifeGait0Sec = 0,     // velocity spring while mode <= 0; stops and loop-rate smoothing too
    kHalfLifeGaitUpSec = 1,    // velocity spring while mode > 0
    kYawHalfLifeSec = 2,       // yaw spring
    kGait0SpeedMps = 3,        // > 0 overrides the gait list
    kGait1SpeedMps = 4,
    kGait2SpeedMps = 5,        // gait 2 and above
    kMovingInput = 6,          // least speed input that counts as moving
    kStartAngleDeg = 7,        // move-to-facing angle from which starts and pivots are chosen
    kBlendSec = 9,             // default blend and fade; margin before a clip's end in exit timing
    kStopFadeSec = 10,         // fade into stops and back to idle
    kVelocitySource = 14,      // integer: 2 root motion drives the velocity; 1 root-motion mode 6, else 4
    kMotionMatching = 15,      // > 0.5: motion matching instead of the state machine
    kMatchIntervalSec = 16,    // motion-matching search interval
    kMatchFadeSec = 17,        // fade of a motion-matching jump
    kTurnInPlaceDeg = 18,      // facing angle from which turns in place are chosen
    kMaxYawRateDegPerSec = 19, // 0: unlimited
    kStopHalfLifeSec = 20,     // velocity spring while stopping (<= 0: the moving half-life)
    kRootVelocitySlackMps = 21,  // largest deviation from the clips' velocity (velocity source 2)
    kYawScaleTolerance = 22,   // clip turns stretch to between 1 - value and 1 + value
    kHandOverFit = 23,         // fit score at or below which a start or pivot hands over to the loop
    kGaitReturnFraction = 24,  // fraction of gait speed that returns a stop straight to the loop
    kExitContacts = 25,        // further foot contacts before a fit-based exit (nearest integer)
    kStopOffsetCostPerSec = 26,  // stop choice: cost per second of start offset, added to 0.25
    kStopGoodFit = 28,         // stop choice: pose-fit cost at or below which a stop is good
    kStopFitWeight = 29,       // stop choice: weight of the pose-fit cost
    kRateSplitExponent = 30,   // splits the speed ratio between travel scale and playback rate
    kMinTravelScale = 31,      // <= 0: 0.85
    kMaxTravelScale = 32,      // <= 0: 1.15
    kFixedTravelScale = 33,    // > 0: fixed travel scale of gait loops
    kFixedRate = 34,           // > 0: fixed playback rate of gait loops
};
constexpr int kLocoRead = 27;
constexpr int kStopRecords = 8;
constexpr int kStopRecordFloats = 9;

struct Loco {
    uint32_t animator = 0;
    float params[kLocoParams] = {};
    std::vector<Entry> entries;
    std::vector<Entry> gaitList;
    uint8_t gaitListDirty = 1;
    float3 moveDir{0.0f};
    float speedInput = 0.0f;
    float3 facing{0.0f};
    int32_t mode = 0;
    float3 prevFacing{0.0f};
    uint8_t turnRequested = 0;
    float3 position{0.0f}, velocity{0.0f}, acceleration{0.0f}, goalVelocity{0.0f};
    uint8_t stepped = 0;
    float yaw = 0.0f, yawVelocity = 0.0f;
    float3 clipVelocity{0.0f};
    float rootYawDelta = 0.0f;
    float3 bank{0.0f};
    float bankTime = 0.0f;
    float3 appliedVelocity{0.0f};
    float lastDt = 0.0f, yawRate = 0.0f, travelled = 0.0f, turned = 0.0f;
    float3 predictedPos[3] = {float3(0.0f), float3(0.0f), float3(0.0f)};
    float3 predictedDir[3] = {float3(0.0f), float3(0.0f), float3(0.0f)};
    uint8_t clipTurning = 0;
    float yawScale = 1.0f, remainingTurn = 0.0f, exitTime = -1.0f;
    float stopToken = 0.0f;
    uint8_t stopPending = 0;
    float stopRequest[16] = {};
    float stopIdleFade = 0.0f, stopSpeedScale = 0.0f, stopScaleFrom = 0.0f, stopScaleTo = 0.0f;
    float stopYawCorrection = 0.0f, stopYawDuration = 0.0f, stopYawProgress = 0.0f;
    float stopShiftInput[2] = {};
    float stopShiftDistance = 0.0f, stopShiftDuration = 0.0f, stopShiftElapsed = 0.0f;
    float stopShiftDir[2] = {};
    uint8_t holdYaw = 0, facingJump = 0, strafeMode = 0;
    float strafeSpeed = 0.0f;
    int32_t state = 0;
    uint32_t transitions = 0;
    int32_t shownSlot = -1;
    int32_t kind = -1;
    int32_t gait = 0;
    float stateTime = 0.0f, clipTime = 0.0f, idleTime = 0.0f;
    int32_t loopGait = 0, previousLoopGait = 0;
    float sinceGaitChange = 1e9f;
    int32_t lastMode = 0;
    float modeTime = 1e9f;
    float rate = 1.0f, travelScale = 1.0f;
    float stopPhaseError = -1.0f;
    int32_t stopSteps = -1;
    float stopWait = -1.0f, deferPhase = -1.0f, deferUntil = 0.0f;
    float stopRecords[kStopRecords][kStopRecordFloats] = {};
    uint32_t stopRecordCount = 0;
    int32_t lastRootMotionMode = -1;
    std::vector<MatchFrame> matchFrames;
    float featureScale[kMatchFeatures] = {};
    uint8_t matchBuilt = 0;
    float searchTimer = 1e9f;
    int32_t matchSlot = -1;
    float matchTime = 0.0f;
    float3 prevFeet[2] = {float3(0.0f), float3(0.0f)};
    uint8_t prevFeetValid = 0;
};

/// The controller with that id, null when none.
Loco* findLoco(uint32_t id);
/// The gait loops sorted by speed, rebuilt first when dirty.
const std::vector<Entry>& gaits(Loco& l);
/// Speed of gait g in m/s (parameters 3-5, else the gait list, else 1).
float gaitSpeedOf(AnimatorState& a, Loco& l, int g);
/// Speed of one gait-list entry: its own, else its slot's baked average speed (>= 0.1), else 1.
float entrySpeed(AnimatorState& a, const Entry& e);

/// Environment switch of the stop and step traces (looked up once).
bool stopTraceOn();
/// Angle wrapped into [-pi, pi].
float wrapAngle(float x);
/// A script float taken as an integer: NaN gives 0, the range is clamped first.
int32_t toInt(float x, int32_t lo, int32_t hi);
/// Closed-form displacement and velocity of the velocity spring tau seconds ahead.
void springAhead(const float3& v, const float3& a, const float3& g, float y, float tau,
                 float3& disp, float3& vel);

/// One state-machine update (after the motion exchange).
void locoStateUpdate(AnimatorState& a, Loco& l, float dt);
/// Rebuilds the motion-matching database; its frame count.
uint32_t buildMatchDatabase(AnimatorState& a, Loco& l);
/// One motion-matching step.
void matchUpdate(AnimatorState& a, Loco& l, float dt);
/// Index of the cheapest frame for query q (early-out partial sums), -1 when none qualifies.
int32_t matchSearch(const AnimatorState& a, const Loco& l, const float* q);

}  // namespace canim
