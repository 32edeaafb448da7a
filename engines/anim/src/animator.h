#pragma once
// Animators: a rig copy, slots (clips bound with their own clocks), layers, and the state of
// evaluation, root motion and events.
#include "clip_model.h"
#include "ik_records.h"
#include "sampling.h"
#include "slot_curves.h"

#include <core/line_vector.h>
#include <core/shared_blocks.h>

#include <glm/mat3x3.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace canim {

using mat3 = glm::mat3;

struct BoundTrack {
    const Track* track = nullptr;  // owned by the clip
    int32_t joint = -1;            // -1 for a weight track
};

/// A slot's bound tracks, read only once bound: equal lists (clones of one model bound to one
/// clip) share one block, so sampling many clones reads it from the cache. Each slot keeps its
/// own cursors beside it.
class BoundTracks {
public:
    using List = std::vector<BoundTrack>;
    /// The list shared by every slot bound to an equal one (null for an empty list).
    void assign(List&& list);
    void clear() {
        list_.reset();
        weights_ = 0;
        scales_ = false;
    }
    size_t size() const { return list_ ? list_->size() : 0; }
    /// How many are weight tracks (no joint).
    uint32_t weightCount() const { return weights_; }
    /// Whether any writes a joint's scale.
    bool writesScale() const { return scales_; }
    bool empty() const { return size() == 0; }
    const BoundTrack& operator[](size_t i) const { return (*list_)[i]; }
    const BoundTrack* begin() const { return list_ ? list_->data() : nullptr; }
    const BoundTrack* end() const { return list_ ? list_->data() + list_->size() : nullptr; }

private:
    std::shared_ptr<const List> list_;
    uint32_t weights_ = 0;
    bool scales_ = false;
};

/// What sampling does not read of a bound track: its value at time 0 (what additive layers
/// sample against) and the joint its name matched (a weight track's morph target).
struct TrackFirst {
    float3 t{0.0f};
    quat r = kIdentity;
    float3 s{1.0f};
    int32_t matchedJoint = -1;
};

/// A clip bound with its own clock. What an evaluation reads comes first (with the head of the
/// baked curves, the phase), so a playing slot is read in a few cache lines.
struct alignas(64) Slot {
    const Clip* clip = nullptr;  // null once the clip set is destroyed
    BoundTracks tracks;
    core::LineVector<Cursor> cursors;  // one per bound track, in one line for up to 16
    uint8_t layer = 0;
    uint8_t group = 0;
    uint8_t playing = 0;
    uint8_t loop = 0;
    uint8_t wrapped = 0;
    uint8_t hold = 0;
    uint8_t started = 0;
    uint8_t finished = 0;
    uint8_t endReported = 1;
    uint8_t stopPending = 0;
    uint8_t blendMember = 0;
    uint8_t driveOffsetSet = 0;
    float time = 0.0f;
    float speed = 1.0f;
    float weight = 0.0f;
    uint32_t playSerial = 0;
    float eventPos = 0.0f;
    float startTime = 0.0f;
    float blendWeight = 0.0f;
    float rateRatio = 1.0f;
    float turnScale = 1.0f;
    // Clock drive (curve_motion.cpp): 0 none, 1 along the travelled distance, 2 along the heading.
    int32_t driveMode = 0;
    float driveOffset = 0.0f;
    float driveStart = 0.0f;
    SlotCurves curves;  // baked lazily (slot_curves.cpp); its flags are read each evaluation
    // Read at a play's end or window, in phase groups and by turn correction only.
    float fadeOut = 0.0f;
    float windowFrom = 0.0f;
    float windowTo = -1.0f;
    float phaseOffset = 0.0f;
    float cycles = 0.0f;
    float turnExtra = 0.0f;
    float turnFrom = 0.0f, turnTo = 0.0f;
    uint32_t clipSet = 0;
    uint16_t clipIndex = 0;
    uint32_t boundCount = 0;
    std::vector<TrackFirst> firsts;  // one per track, in the same order (kept apart: sampling reads tracks only)
    FitCache fitCache;

    float duration() const { return clip ? clip->duration : 0.0f; }
};

struct BlendMember {
    uint16_t slot = 0;
    float x = 0.0f, y = 0.0f;
};

/// What a layer shows: 0 nothing, 1 one slot, 2 its blend space, 3 a seeded pose.
/// What a layer's pose comes from: nothing, one playing slot, its blend space, or a pose seeded
/// from outside.
enum SourceKind : uint8_t { kSourceNone = 0, kSourceSlot = 1, kSourceBlend = 2, kSourceSeed = 3 };

struct SourceKey {
    uint8_t kind = kSourceNone;
    int32_t index = -1;
    uint32_t serial = 0;
    bool operator==(const SourceKey&) const = default;
};

/// A local pose: translation, rotation, scale per joint.
struct LocalPose {
    std::vector<float3> t;
    std::vector<quat> r;
    std::vector<float3> s;
    void resize(size_t n) {
        t.assign(n, float3(0.0f));
        r.assign(n, kIdentity);
        s.assign(n, float3(0.0f));
    }
};

/// A layer; what an evaluation reads comes first (three cache lines while its scales stay at
/// rest), the scales, the upper layers' presence and the transition state after it.
struct alignas(64) Layer {
    float weight = 1.0f;
    uint8_t additive = 0;
    uint8_t blend2D = 0;
    uint8_t blendDirty = 1;
    uint8_t blendActive = 0;
    uint8_t holding = 0;
    uint8_t hasLast = 0;
    uint8_t velPending = 0;
    // Bit 0: lastS holds the rest scales, bit 1: prevS does. While both do and the source writes
    // no scale, evaluations neither write nor exchange the scales (restScaleKept).
    uint8_t restScale = 0;
    int32_t current = -1;
    int32_t release = -1;
    float fade = 0.0f;
    float halfLife = 0.0f;
    float velDt = 0.0f;
    SourceKey source;
    std::vector<uint8_t> mask;  // empty: every joint
    std::vector<BlendMember> members;
    std::vector<float3> lastT;
    std::vector<quat> lastR;
    // The last pose's velocities are derived only when a transition reads them: the pose before
    // it is kept, with the step between the two, while velPending is set.
    std::vector<float3> prevT;
    std::vector<quat> prevR;
    std::vector<float3> lastS, prevS;
    float presence = 0.0f, presenceVel = 0.0f, presenceHalfLife = 0.05f;
    uint32_t blendSerial = 0;
    float blendX = 0.0f, blendY = 0.0f;
    float seedFade = 0.0f, anticipation = 0.0f;
    std::vector<float3> offT, offTV, offR, offRV, offS, offSV;
    std::vector<float3> lastTV, lastRV, lastSV;
};

struct Ev {
    uint16_t slot;
    uint8_t code;
};

struct MorphOut {
    int32_t joint;
    uint32_t first;
    uint32_t count;
};

struct ModelPose {
    uint8_t valid = 0;  // first: written every evaluation
    std::vector<float3> positions;
    std::vector<quat> rotations;
    std::vector<float3> scales;
};

struct alignas(64) AnimatorState {
    // What every evaluation reads or writes comes first, together, in as few cache lines as it
    // fits (the state is line-aligned; the look-ahead fetches through pose.valid); root motion,
    // setup, analysis and solver state follow.
    std::vector<Slot> slots;
    std::vector<Layer> layers;
    uint8_t timeFlag = 0;
    uint8_t rootDirty = 1;
    uint8_t rootMode = 0;
    uint8_t inPlace = 0;
    float timeScale = 1.0f;
    float lastStep = 1.0f / 60.0f;
    float sourceAge = 1e9f;
    int32_t rootMotionJoint = -1;
    int32_t headingJoint = -1;
    int32_t rootJoint = -1;
    uint8_t hasWorld = 0;
    uint8_t skipAux = 0;
    // Set while the output is layer 0's last pose (a full-weight base layer with nothing over
    // it): outPose is then filled only when something reads or corrects it (settleOutPose).
    uint8_t outIsBase = 0;
    // Set with outIsBase while layer 0's last scales are the rest's: the output reads restScales.
    uint8_t outRestScale = 0;
    uint8_t statsOn = 0;
    uint8_t frameValid = 0;  // a root-motion frame is pending in frame
    uint8_t feetOn = 0;      // feet locking or hips lowering is on (feetParams 0 or 1)
    // Statistics: whether the base layer's source changed, and its phase; the rest read 0.
    float statChanged = 0.0f;
    float statPhase = 0.0f;
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<float> groupPhase;

    // Per-frame outputs.
    struct Step {
        int32_t foot;  // 0 left, 1 right
        float3 position;
    };
    std::vector<Ev> events;
    std::vector<Step> steps;
    std::vector<MorphOut> morphOuts;
    std::vector<float> morphWeights;

    LocalPose layerPose;
    // The rest transforms but the root's, shared by every animator whose rest is otherwise
    // bit-identical (clones of one model placed apart): the copy each evaluation starts from
    // reads one block for all of them, then the root's rest from here.
    std::shared_ptr<const LocalPose> sharedRest;
    float3 rootRestT{0.0f};
    quat rootRestR = kIdentity;
    float3 rootRestS{1.0f};
    // Every joint's rest scale, shared by every animator with the same bytes.
    core::SharedList<float3> restScales;
    // The rig joints' driven flags, kept contiguous for output and shared by every animator with
    // the same flags (setDriven sets one).
    core::SharedList<uint8_t> driven;
    // The cursors the last evaluation sampled with, for the look-ahead to fetch without reading
    // the slot first; only ever a cache hint, never read through.
    const Cursor* hotCursors = nullptr;
    uint32_t hotCursorCount = 0;

    // The post-process's test for work to do and the drive inputs' bookkeeping.
    uint8_t stepWarp = 0;
    uint8_t motionSet = 0;
    uint8_t driveSet = 0;
    uint8_t drivePrevSet = 0;
    // Set while the feet hold their reset state, so idle frames need not write it again.
    uint8_t feetIdle = 0;
    float warpDrop = 0.0f;
    float driveInput[2] = {0.0f, 0.0f};
    float drivePrev[2] = {0.0f, 0.0f};
    // Solvers: IK chains (1-based indices, slots reused), sockets, the late solve's local pose.
    std::vector<IkChain> ikChains;
    ModelPose pose;  // its valid flag is the last field every evaluation reads

    uint32_t id = 0;
    int32_t tag = 0;
    float feetParams[12] = {0, 0, 0.35f, 0.1f, 0.08f, 0.12f, 0.15f, 1.0f, 0.6f, 0.35f, 0.12f, 0.2f};
    float worldScale = 1.0f;
    float3 rootTravel{0.0f};
    float rootTurn = 0.0f;
    mat3 rmFrame{1.0f}, rmFrameInv{1.0f};
    float frame[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<uint8_t> auxJoints;
    mat3 rootFrame{1.0f};
    Rig rig;
    LocalPose outPose;  // the output when not left in layer 0's last pose (outIsBase)
    float worldInv[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    mat3 rootFrameInv{1.0f};
    // Root motion.
    int32_t rootNamed = -1;
    uint8_t rootAny = 0;
    float3 velOffset{0.0f}, velOffsetVel{0.0f};
    float rootHalfLife = 0.0f, rootHalfLifeNext = 0.0f;
    float3 lastRootVel{0.0f};
    std::vector<int32_t> rootChildren;
    uint32_t nextSerial = 1;
    float shownVelZ = 0.0f, newVelZ = 0.0f;

    LocalPose memberPose, prevPose;
    LocalPose restPose;  // the rig's rest transforms, kept contiguous for copying

    std::vector<Socket> sockets;
    LocalPose scratch;

    // Pose post-process (post_feet.cpp, post_warp.cpp): feet, step warp and motion drive.
    uint8_t grounded = 1;
    FootLock feet[2];
    float hipDrop = 0.0f, hipDropVel = 0.0f;
    float prevYaw = 0.0f;
    uint8_t prevYawSet = 0;
    float yawRate = 0.0f;
    float strideScale = 1.0f, liftHeight = 0.0f, footPitch = 0.0f, slope = 0.0f;
    float warpParams[9] = {0, 0.85f, 1.2f, 0, 20.0f, 0.15f, 0.2f, 0.25f, 0.15f};
    float3 motion{0.0f};
    float turn = 0.0f, turnVel = 0.0f, strideRatio = 1.0f, strideRatioVel = 0.0f, warpReach = 0.0f;
    float3 motionState{0.0f}, motionVel{0.0f};
    float hipWarp = 0.0f, hipWarpVel = 0.0f;

    // Rig analysis, derived lazily (rig_analysis.cpp).
    struct FootJoint {
        int32_t foot = -1;
        int32_t toe = -1;
    };
    struct MassSeg {
        int32_t joint = -1;
        int32_t end = -1;  // -1: the mass point is the joint itself, else the bone's midpoint
        float share = 0.0f;
    };
    struct KneeAxis {
        float3 axis{0.0f};  // hinge axis in the hip joint's frame
        uint8_t valid = 0;
        float spreadMean = 0.0f;
        float spreadMax = 0.0f;
        float kept = 0.0f;
    };
    FootJoint footJoints[2];  // left, right
    uint8_t feetClassified = 0;
    KneeAxis knees[2];
    uint8_t kneesCalibrated = 0;
    std::vector<MassSeg> massSegs;
    uint8_t bodyMassEstimated = 0;
    float plantAnkle[2] = {0.0f, 0.0f};  // median foot joint height in still contacts
    float plantToe[2] = {0.0f, 0.0f};    // median toe-or-foot height in still contacts
    uint8_t plantValid[2] = {0, 0};
};

/// The animator with that id, null when none.
AnimatorState* findAnimator(uint32_t id);
/// Flags joint j of the animator's rig as driven.
void setDriven(AnimatorState& a, size_t j);
/// Creates layers up to index and sizes their per-joint arrays.
void ensureLayer(AnimatorState& a, size_t index);
/// Stops a slot: not playing, weight 0, its stop reported at the next evaluation unless it ended.
void stopSlot(Slot& s);
/// Moves a slot's play head (and its phase group's other members).
void seekSlot(AnimatorState& a, size_t slot, float t);

// Phase groups.
bool memberCycle(const Slot& s, float& offset, float& cycles);
float memberPhaseAt(const Slot& s, float t);
float memberTimeAtPhase(const Slot& s, float phase);
float groupCycles(const AnimatorState& a, uint8_t group);
float wrapPhase(float x, float c);

/// Phase of a layer's current slot or blend group in [0, 1); -1 when it has none.
float layerPhase(AnimatorState& a, size_t layer);
/// Phase of a slot; -1 when it has none.
float slotPhase(AnimatorState& a, size_t slot);

/// Resolves the root-motion joint and its frames when they are out of date.
void resolveRootJoint(AnimatorState& a);
/// A joint's parent-space frame (rest rotation times scale of its ancestors above joint 0) and its
/// inverse; identity for j < 0 or a singular frame.
void framesOf(const Rig& rig, int32_t j, mat3& frame, mat3& inverse);
/// Heading (radians about +Y, 0 facing +Z) of a pose given the root and heading joints' local
/// rotations; 0 without a root joint.
float poseHeading(const AnimatorState& a, const quat& qRoot, const quat& qHeading);

/// The output pose's arrays, wherever the last evaluation left them.
struct PoseArrays {
    const float3* t;
    const quat* r;
    const float3* s;
};
PoseArrays outputArrays(const AnimatorState& a);
/// Fills outPose when the output was left in layer 0's last pose; call before reading or
/// correcting outPose, and before layer 0's last pose changes outside an evaluation.
void settleOutPose(AnimatorState& a);

/// Model pose from local arrays (parents first).
void forwardKinematics(const std::vector<Joint>& joints, const LocalPose& local, ModelPose& pose);
/// One evaluation of the animator.
void evaluateOne(AnimatorState& a, float dt);
/// Sets the animator's world (16 floats, column-major) and its inverse.
void setWorld(AnimatorState& a, const float* m);
/// A shared block equal to rest but for joint 0, reused while any animator holds one whose other
/// joints have the same bytes.
std::shared_ptr<const LocalPose> sharedRestPose(const LocalPose& rest);

}  // namespace canim
