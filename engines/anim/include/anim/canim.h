#pragma once
/*
 * canim: the animation engine's flat C interface (clip sets).
 *
 * What it does
 * - Clip sets: a skeleton (rig) and the animation clips read from one glTF 2.0 asset (JSON or
 *   GLB, views optionally meshopt-compressed, per-clip metadata under "vorpane" in each
 *   animation's extras) or built from raw track arrays.
 * - Queries of a set's clips (count, name, duration, track count).
 * - Editing: event times and anchor spans written into a clip; slices, copies and left/right
 *   mirrored copies registered as new one-clip sets; a set's rig replaced.
 *
 * What it does not do
 * - It never reads files, never logs and never throws. A bad id, index or input gives the
 *   function's neutral result (0, null, 0.0 or nothing) and leaves every registry unchanged.
 *
 * Ids: clip sets are numbered from 1 in creation order; an id is never reused during a run, also
 * not after canimReset. A failed creation consumes no id. Clip indices use their low 16 bits.
 *
 * Everything runs on the main thread.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Track paths and interpolations of raw track records. */
#define CANIM_PATH_TRANSLATION 0
#define CANIM_PATH_ROTATION 1
#define CANIM_PATH_SCALE 2
#define CANIM_PATH_WEIGHTS 3
#define CANIM_INTERP_LINEAR 0
#define CANIM_INTERP_STEP 1
#define CANIM_INTERP_CUBIC 2

#define CANIM_MAX_EVENTS 250

/// Reads a glTF 2.0 asset (JSON text or GLB) from memory into a new clip set: one clip per
/// animation (named "animation_<index>" when unnamed), the node tree as its rig. Buffers must be
/// embedded (GLB chunk or base64 data URI); meshopt-compressed views are decoded. Channels on
/// unnamed nodes (tracks bind to joints by node name) or with unusable accessors are skipped
/// silently: the clip keeps its other tracks (none, when every channel's node is unnamed).
/// Returns 0 when the asset is malformed, has no animation or more than 65,535 of them.
uint32_t canimClipsLoad(const uint8_t* bytes, uint64_t length);

/// Builds a one-clip set named "clip" from a flat float array:
///   [track count T, duration override D (used when > 0), T records...]
/// a record being [path, interp, width, key count K, K times, width*K*(3 if cubic else 1) values].
/// names: "\n"-separated track names (null = none); a track with an empty name is dropped.
/// Returns 0 on a short, lying or non-finite array and registers nothing.
uint32_t canimClipsFromTracks(const char* names, const float* f, uint32_t count);

/// Number of clips; 0 for an unknown set.
uint16_t canimClipsCount(uint32_t set);
/// The clip's name (owned by the set, valid until it is destroyed); null when there is no clip.
const char* canimClipName(uint32_t set, uint32_t clip);
/// The clip's duration in seconds; 0 when there is no clip.
float canimClipDuration(uint32_t set, uint32_t clip);
/// The clip's track count; 0 when there is no clip.
uint32_t canimClipTrackCount(uint32_t set, uint32_t clip);
/// Destroys a set; an unknown id is ignored.
void canimClipsDestroy(uint32_t set);
/// The ids of the animators with a slot bound to a clip of the set, ascending: fills up to
/// capacity of them and returns how many there are.
uint32_t canimClipsUsers(uint32_t set, uint32_t* out, uint32_t capacity);

/// Replaces the clip's event times (fractions of its duration) by the first min(n, 250) values
/// of f, sorted. n = 0 clears them.
void canimClipsSetEvents(uint32_t set, uint32_t clip, const float* f, uint32_t n);

/// Sets the anchor spans of one joint: n spans of 4 floats [from, to, blend, weight] (fractions
/// of the duration; blend and weight clamped to 0..1; spans with to <= from are dropped), socket
/// names one per line in names, the socket scope in scope. n = 0 with no scope removes the entry.
void canimClipsSetAnchors(uint32_t set, uint32_t clip, const char* joint, const char* scope,
                          const char* names, const float* f, uint32_t n);

/// New set holding the clip between from and to (seconds); 0 when from < 0 or the range is
/// empty.
uint32_t canimClipsSlice(uint32_t set, uint32_t clip, float from, float to);

/// New set derived from a clip: mirror != 0 mirrors it (then slices it when from >= 0); with
/// mirror 0, from >= 0 slices and from < 0 copies. to < 0 means the clip's end. 0 on failure.
uint32_t canimClipsDerive(uint32_t set, uint32_t clip, int mirror, float from, float to);

/// New set holding the clip mirrored left/right for the set's rig (name + "_M"); 0 when the rig
/// is empty or no track binds to it.
uint32_t canimClipsMirror(uint32_t set, uint32_t clip);

/// Replaces the set's rig by n joints: parents (an index not below the joint's own is a root),
/// "\n"-separated names and 10 rest floats per joint (translation, rotation x y z w, scale).
void canimClipsSetRig(uint32_t set, uint32_t n, const int32_t* parents, const char* names,
                      const float* rest);

/* ---- Animators ----
 *
 * An animator is one skeleton being animated: a copy of a rig, the clips bound to it as slots
 * (each with its own clock and play state), and layers stacked from 0 upwards, each showing one
 * slot or a blend space of looping slots whose clocks run in phase. Per frame: canimAnimatorEvaluate
 * once, then read its events, root motion and morph weights. Changes of a layer's source are
 * smoothed by inertialization (decaying offsets) over 0.4 x the fade time as half-life.
 *
 * Slot indices use their low 16 bits and layer indices their low 8 bits. An unknown animator,
 * slot or layer makes a call do nothing and return its neutral value. Ids count from 1 and are
 * never reused, also not after canimReset.
 */

/* Event codes (canimAnimatorEvents): */
#define CANIM_EVENT_AT_END 0     /* a non-looping slot is at its end */
#define CANIM_EVENT_LOOPED 1     /* a looping slot wrapped (in a blend group: its leader only) */
#define CANIM_EVENT_STOPPED 2    /* a playing slot was cut by a stop or another play */
#define CANIM_EVENT_FINISHED 3   /* a non-looping slot reached its end the first time */
#define CANIM_EVENT_CLIP 4       /* 4 + k: the clip's event k was passed */

/// A new animator over count joints: parents (an index not below the joint's own is a root),
/// "\n"-separated names, 10 rest floats per joint, optional skin flags, and a caller's tag.
/// 0 when count is 0 or parents or rest is null (no id is consumed).
uint32_t canimAnimatorCreate(uint32_t count, const int32_t* parents, const char* names,
                             const float* rest, const uint8_t* skinFlags, int32_t tag);
/// 1 when an animator was destroyed, else 0.
uint32_t canimAnimatorDestroy(uint32_t id);
void canimAnimatorsDestroyTagged(int32_t tag);
uint32_t canimAnimatorCount(void);
uint32_t canimAnimatorShadowedNames(uint32_t id);
uint32_t canimAnimatorJointCount(uint32_t id);
/// Writes 10 rest floats per joint into out and each joint's driven flag into flags (may be null).
void canimAnimatorRest(uint32_t id, float* out, uint8_t* flags);
/// Binds a clip to a new slot on a layer (tracks matched to joints by name and scope); the new
/// slot index, 0xFFFFFFFF when the animator, set or clip does not exist.
uint32_t canimAnimatorBind(uint32_t id, uint32_t clipSet, uint32_t clip, uint32_t layer);
/// Number of the slot's tracks that found a joint (weight tracks included).
uint32_t canimAnimatorBoundTracks(uint32_t id, uint32_t slot);
/// Learns rotation ranges of count joint pairs (2 joint indices each; 8 floats of reference
/// frames each: two quaternions) from every bound clip sampled at 30 frames per second: out gets
/// 6 floats per pair (twist, swing y, swing z as min/max radians). Returns the frames sampled,
/// 0 (out untouched) when there was nothing to learn.
uint32_t canimAnimatorJointRanges(uint32_t id, const int32_t* pairs, uint32_t count,
                                  const float* frames, float* out);
void canimAnimatorSetStats(uint32_t id, int32_t on);
/// Copies 28 statistics into out (zeros past 28, or for an unknown animator).
void canimAnimatorStats(uint32_t id, float* out, uint32_t count);
/// "0.2.0".
const char* canimVersion(void);

/// Plays a slot on its layer (a blend member turns its blend space on instead). A playing slot
/// keeps its time unless restart is set; speed may be negative (backwards) or 0.
void canimAnimatorPlay(uint32_t id, uint32_t slot, int32_t loop, int32_t restart, float speed,
                       float layerFade, float fadeOut);
/// Stops a layer's slot or blend space; layer < 0: every layer; slot < 0: whatever plays.
void canimAnimatorStop(uint32_t id, int32_t layer, int32_t slot, float fade);
/// Moves a slot's play head (not below 0); blend-group partners follow to the same phase.
void canimAnimatorSeek(uint32_t id, uint32_t slot, float time);
/// Limits a non-looping play to [from, to] of the clip (to < 0: the clip's end).
void canimAnimatorSlotSetWindow(uint32_t id, uint32_t slot, float from, float to);
float canimAnimatorSlotTime(uint32_t id, uint32_t slot);
float canimAnimatorSlotWeight(uint32_t id, uint32_t slot);
/// Scales the slot's root turn so its clip's authored heading change becomes turn (radians).
void canimAnimatorSlotSetTurn(uint32_t id, uint32_t slot, int32_t enable, float turn);
/// Makes a layer a blend space of count member slots at positions (dims floats each); params
/// (2 floats per member: phase offset, cycles) may be null. count 0 removes the blend space.
void canimAnimatorSetBlend(uint32_t id, uint32_t layer, int32_t dims, const uint16_t* slots,
                           const float* positions, const float* params, float fade, float speed,
                           uint32_t count);
void canimAnimatorSetBlendValue(uint32_t id, uint32_t layer, float x, float y);
void canimAnimatorSetLoopRate(uint32_t id, uint32_t layer, float rate);
/// Layer weight, additive flag and joint mask ("\n"-separated joints, each with its
/// descendants; null or empty: every joint).
void canimAnimatorSetLayer(uint32_t id, uint32_t layer, int32_t additive, const char* mask,
                           float weight);
void canimAnimatorSetLayerAnticipation(uint32_t id, uint32_t layer, float time);
/// Time scale of every clock; flag freezes the clocks (stop reports still come).
void canimAnimatorSetGlobal(uint32_t id, int32_t flag, float scale);
/// Root-motion joint (a name, "*" for the lowest translated joint, null for none) and mode:
/// bits 0-1: 0 polled with canimAnimatorRootMotion, else delivered as frames.
void canimAnimatorSetRootMotion(uint32_t id, const char* name, uint32_t mode);
/// Writes the accumulated horizontal travel (3 floats) and clears it.
void canimAnimatorRootMotion(uint32_t id, float* out);
float canimAnimatorSlotPhase(uint32_t id, uint32_t slot);
float canimAnimatorLayerPhase(uint32_t id, uint32_t layer);
void canimAnimatorSeekPhase(uint32_t id, uint32_t slot, float phase);

/// Evaluates one frame: writes 10 floats per joint (local translation, rotation x y z w, scale)
/// into out and a written flag per joint into flags; returns the number of events.
uint32_t canimAnimatorEvaluate(uint32_t id, int32_t thinned, float* out, uint8_t* flags, float dt);
void canimAnimatorSetWorld(uint32_t id, const float* matrix);
/// A hint that the animator is evaluated soon: starts fetching its state into the cache (stage 0)
/// or, once that has had time to arrive, the arrays its evaluation reads (stage 1). Results never
/// depend on it; an unknown id does nothing.
void canimAnimatorPrefetch(uint32_t id, int32_t stage);
/// An evaluated pose read in place: per joint a local translation (3 floats), rotation (x y z w,
/// 4 floats) and scale (3 floats), in three arrays; valid until the animator is next evaluated,
/// changed or destroyed.
typedef struct CanimPoseView {
    const float* t;
    const float* r;
    const float* s;
    uint32_t count;
} CanimPoseView;

/// One frame of an animator as a host runs it, with one lookup: world (16 floats; null keeps the
/// last) set as canimAnimatorSetWorld, an evaluation as canimAnimatorEvaluate (its event count
/// into *events), the root-motion frame handed out as canimAnimatorRootMotionFrame (into
/// rootFrame, 4 floats; its mode into *rootMode), the morph output count into *morphs and the
/// output pose in place into *view (the same values out receives). Any pointer may be null; an
/// unknown id writes zeros (a view of no joints).
void canimAnimatorRunFrame(uint32_t id, const float* world, int32_t thinned, float* out, uint8_t* flags,
                           float dt, uint32_t* events, float* rootFrame, int32_t* rootMode, uint32_t* morphs,
                           CanimPoseView* view);
/// Makes pose (10 floats per joint) the base layer's last pose, cross-fading from it.
void canimAnimatorSeedPose(uint32_t id, const float* pose, float blend);
/// Copies up to count events of the last evaluation as (slot, code) pairs; returns how many.
uint32_t canimAnimatorEvents(uint32_t id, uint16_t* out, uint32_t count);
/// Hands out and clears the pending root-motion frame (x, y, z, turn); returns the mode.
int32_t canimAnimatorRootMotionFrame(uint32_t id, float* out);
uint32_t canimAnimatorStepCount(uint32_t id);
int32_t canimAnimatorStep(uint32_t id, uint32_t index, float* out);
uint32_t canimAnimatorMorphCount(uint32_t id);
/// The morph weights of output index (valid until the next evaluation); null when none.
const float* canimAnimatorMorph(uint32_t id, uint32_t index, int32_t* joint, uint32_t* count);

/* ---- Dynamic-bone chains ----
 *
 * A chain is a small tree of bones (hair, a tail, a cloth strip) whose rotations follow the
 * animated pose with springy secondary motion. Every bone, and one tip point beyond every leaf
 * bone, is a particle simulated in world space: integrated, pulled towards its animated place,
 * kept at its bone length, limited in angle, pushed out of sphere and capsule colliders and a
 * floor plane, then turned back into joint-local rotations. Bones are given parents first
 * (parents[0] = -1, 0 <= parents[i] < i); particles 0..n-1 are the bones, then one tip per leaf.
 *
 * Chain parameters (25 floats, canimDynDefaults): 0 weight (1), 1 root follow, 2-4 extra
 * acceleration, 5 link stiffness, 6 substep rate (60), 7 teleport distance (1), 8 floor on,
 * 9-11 floor point, 12-14 floor normal (0, 1, 0), 15 floor friction (0.5), 16 iterations (4,
 * 1..8), 17 push-direction mode, 18-20 push direction, 21 target pull in the iterations,
 * 22 segment collisions (1), 23 spin, 24 spin smoothing time. Bone parameters (7 per bone):
 * radius, stiffness, damping, gravity, angle limit (degrees), mass (< 0 kinematic), push radius.
 * Collider records: 8 floats in world space, point A, point B, radius, directional flag.
 *
 * Ids count from 1 and are never reused, also not after canimReset; an unknown id makes a call
 * do nothing and return 0.
 */

/// A new chain of boneCount bones: 10 rest floats and 7 bone parameters per bone, optional
/// distance links (linkCount pairs of bone indices; bad pairs are skipped). 0 when refused.
uint32_t canimDynCreate(uint32_t boneCount, const int32_t* parents, const float* rest,
                        const float* boneParams, const uint16_t* links, uint32_t linkCount,
                        int32_t tag);
/// Writes the 25 default chain parameters.
void canimDynDefaults(float* out);
/// Copies the first min(count, 25) chain parameters.
void canimDynSet(uint32_t id, const float* values, uint32_t count);
/// Copies the first min(count, 7 x bones) bone parameters.
void canimDynSetBoneParams(uint32_t id, const float* values, uint32_t count);
/// The next update places the chain on its animated pose again.
void canimDynReset(uint32_t id);
/// Replaces the targets by count records of 5 floats (bone index, x, y, z, weight); bad bone
/// indices are skipped; count 0 or null clears them.
void canimDynTargets(uint32_t id, const float* records, uint32_t count);
/// Copies up to count particle positions (3 floats each); returns how many.
uint32_t canimDynParticles(uint32_t id, float* out, uint32_t count);
void canimDynDestroy(uint32_t id);
void canimDynDestroyTagged(int32_t tag);
/// Prints one "[dyn-trace]" line for each of the next substeps substeps.
void canimDynSetTrace(int32_t substeps);
/// Advances a chain by dt: root is the world transform (10 floats) of bone 0's parent frame,
/// pose the animated local transforms (10 floats per bone). Writes local rotations (4 per bone)
/// and, when outPos is given, local translations (3 per bone). Returns the substeps run (1..4),
/// 0 when the chain was only placed or not advanced.
int32_t canimDynUpdate(uint32_t id, const float* root, const float* pose, const float* colliders,
                       uint32_t colliderCount, float* outRot, float* outPos, float dt);

/* ---- IK chains and sockets ----
 *
 * An IK chain on an animator is either a two-bone chain (kind 0: root, middle, tip, each the
 * parent of the next at any depth) whose tip is placed on a target, or an aim chain (any other
 * kind) that turns one joint's axis towards a target. Chains are addressed by 1-based indices
 * (0 = none) that stay valid for the animator's life; a destroyed chain's slot is reused by the
 * next creation, which starts from the defaults.
 *
 * Parameters (20 floats): 0-2 target point (world), 3-5 pole point (world), 6 use the pole
 * (> 0.5), 7 weight (1; runs when > 0.0001), 8-11 target rotation (world, x y z w; identity),
 * 12 rotation weight (0), 13-15 aim axis in the tip's space (0, 0, -1), 16 largest aim
 * correction in degrees (80), 17 enabled (1; runs when > 0.5), 18 anchor smoothing half-life
 * (0.05 s), 19 default anchor blend (0).
 *
 * Sockets are named points (scope, name) on a joint with a local offset (7 floats: position,
 * rotation x y z w). A two-bone chain anchored to a socket keeps its tip where the evaluated
 * animation put it relative to the socket's joint, moving to sockets named by the clips' anchor
 * spans. Chains run in canimAnimatorLateSolve, after the evaluation.
 */

/// A chain from "\n"-separated joint names (kind 0: root, middle, tip). 0 when refused.
uint32_t canimAnimatorIkCreate(uint32_t id, int32_t kind, const char* names);
/// A chain from joint indices (kinds other than 0 use only tip). 0 when refused.
uint32_t canimAnimatorIkCreateJoints(uint32_t id, int32_t kind, int32_t root, int32_t mid,
                                     int32_t tip);
/// Copies the first min(count, 20) parameters (also into a destroyed chain's slot).
void canimAnimatorIkSet(uint32_t id, uint32_t index, const float* params, uint32_t count);
void canimAnimatorIkDestroy(uint32_t id, uint32_t index);
/// Anchors a two-bone chain to the socket name (null or empty: none); a new name restarts the
/// anchor smoothing.
void canimAnimatorIkAnchor(uint32_t id, uint32_t index, const char* name);
/// Copies min(count, 20) parameters of an active chain; 0 when there is none.
int32_t canimAnimatorIkGet(uint32_t id, uint32_t index, float* out, uint32_t count);
/// Writes 4 floats: remaining distance (two-bone) or angle (aim, radians), anchor offset length,
/// anchor offset angle, the weight used. 0 for no active chain.
int32_t canimAnimatorIkState(uint32_t id, uint32_t index, float* out);
/// Creates, updates or (offset null) removes the socket (scope null = empty). An update with a
/// joint outside the rig changes nothing.
void canimAnimatorSetSocket(uint32_t id, const char* scope, const char* name, int32_t joint,
                            const float* offset);
/// Hands a socket a world matrix (16 floats, column-major): the next late solve that runs
/// re-anchors the socket to its joint at that transform.
void canimAnimatorSocketSetWorld(uint32_t id, const char* scope, const char* name,
                                 const float* matrix);
/// Runs the enabled chains on pose (10 floats per joint, local) and writes the joints they
/// changed back, flagging them in changed (one byte per joint). world (16 floats, may be null)
/// is the animator's parent world matrix. Returns the number of chains solved.
uint32_t canimAnimatorLateSolve(uint32_t id, const float* world, float* pose, uint8_t* changed);

/* ---- Feet, step warp and motion drive ----
 *
 * Every evaluation ends in a post-process that corrects the pose: planted feet are locked to a
 * world anchor, feet follow the ground the host probes for them, the hips are lowered so a leg
 * can reach lower ground, each leg is bent by a two-bone solve towards its goal and each foot is
 * turned to the ground normal. Step warping reshapes strides (scale, swing lift, slope, pitch);
 * the motion drive turns and scales a blend space's strides towards a commanded velocity.
 *
 * Per frame the host calls canimAnimatorSetWorld, canimAnimatorEvaluate, then for side 0 and 1
 * canimAnimatorFootProbe and, for each probe it casts, canimAnimatorSetGround, then
 * canimAnimatorSetGrounded: the answers are used by the next evaluation.
 *
 * Feet parameters (12 floats, defaults in brackets): 0 ground adaptation on (> 0.5) [0], 1 foot
 * locking on [0], 2 largest hips lowering, m [0.35], 3 largest anchor lag, m [0.1], 4 half-life
 * base of contact-in and lock weight [0.08], 5 of contact-out and release decay [0.12], 6 of the
 * hips lowering [0.15], 7 turn to the ground normal [1], 8 half probe length, m [0.6], 9 still
 * speed, m/s [0.35], 10 contact height, m [0.12], 11 lock speed, m/s [0.2].
 * Warp parameters (9 floats): 0 stride warp on [0], 1 smallest [0.85] and 2 largest [1.2] stride
 * ratio, 3 turn warp on [0], 4 largest turn, degrees [20], 5 turn half-life base [0.15], 6 least
 * speed for the drive, m/s [0.2], 7 largest hips offset, m [0.25], 8 stride half-life base [0.15].
 * With "VUVOZI_ANIM_TRACE" set, releases of planted feet print "[unlock] ..." and planted feet
 * "[lockgoal] ..." lines on stderr.
 */
/// Writes the 12 default feet parameters.
void canimAnimatorFeetDefaults(float* out);
/// Copies the first min(count, 12) feet parameters.
void canimAnimatorSetFeetParams(uint32_t id, const float* params, uint32_t count);
/// Whether the character stands on ground (locking and ground adaptation need it); initially 1.
void canimAnimatorSetGrounded(uint32_t id, int32_t grounded);
/// The vertical segment (from, to: 3 floats each, world) to probe under a foot; 0 when the side
/// has no foot or no evaluation has tracked it yet.
int32_t canimAnimatorFootProbe(uint32_t id, uint32_t side, float* from, float* to);
/// The probe's answer: hit != 0 with its point and normal (normalised; too short: up); a miss
/// keeps the last point and normal.
void canimAnimatorSetGround(uint32_t id, uint32_t side, int32_t hit, const float* point,
                            const float* normal);
/// 8 floats: locked (1/0), lock weight, anchor x y z, goal x y z (world). 0 for side > 1.
int32_t canimAnimatorFootState(uint32_t id, uint32_t side, float* out);
/// The joint's model-space position (3 floats) in the last evaluated pose; 0 for a bad joint.
int32_t canimAnimatorJointPosition(uint32_t id, int32_t joint, float* out);
/// Step warping on or off: stride scale (not above 0: 1), swing lift (m), extra foot pitch and
/// ground slope (degrees).
void canimAnimatorSetStepWarp(uint32_t id, int32_t on, float scale, float lift, float pitch,
                              float slope);
/// Writes the 9 default warp parameters.
void canimAnimatorWarpDefaults(float* out);
/// Copies the first min(count, 9) warp parameters.
void canimAnimatorSetWarpParams(uint32_t id, const float* params, uint32_t count);
/// The commanded world velocity of the motion drive.
void canimAnimatorSetMotion(uint32_t id, float x, float y, float z);

/* Rig analysis. Feet and toes are found from joint names and the hierarchy on first need and
 * kept until canimAnimatorSetFeet. */
/// Names each side's foot joint, optionally followed by "\n" and its toe joint (null or empty:
/// that side has none); both null or empty return to automatic classification. Discards the
/// body-mass estimate.
void canimAnimatorSetFeet(uint32_t id, const char* left, const char* right);
/// The foot (toe 0) or toe (toe != 0) joint of side 0 (left) or 1 (right); -1 when none.
int32_t canimAnimatorFootJoint(uint32_t id, uint32_t side, int32_t toe);
/// Knee hinge of side 0/1 calibrated from the bound clips: out (8 floats) = axis in the hip's
/// frame (3), mean and largest spread (radians), measurements kept, plant heights of the ankle
/// and the toe (-1e9 without still contacts). 1 when the side has an axis, else 0 (out untouched).
int32_t canimAnimatorKneeAxis(uint32_t id, uint32_t side, float* out);
/// Knee pole direction (3) and axis (3), model space, for a slot's clip at time (below 0: the
/// slot's time; clamped to the clip). 1 on success, else 0 (out untouched).
int32_t canimAnimatorSlotKneePole(uint32_t id, uint32_t slot, uint32_t side, float* out, float time);

/* Baked slot curves, sampled once per slot at up to 60 Hz on first read. A negative time reads
 * the slot's current time; times are clamped to the clip. Kinds: 0 gait phase (cycles; only with
 * a phase), 1 distance, 2 heading (turn since the start), 3 speed, 4 direction x, 5 direction z,
 * 6 heading offset. */
/// Copies the first min(capacity, length) values of a curve (out may be null); its length, 0 on
/// failure, for an unknown kind, an empty curve or kind 0 without a phase.
uint32_t canimAnimatorSlotCurve(uint32_t id, uint32_t slot, uint32_t kind, float* out, uint32_t capacity);
/// A curve at a time (kind 0: the slot's phase); on failure -1 for kind 0, else 0.
float canimAnimatorSlotCurveAt(uint32_t id, uint32_t slot, uint32_t kind, float time);
/// out (8): phase start (-1 without), phase span (0 without), has phase, turn start, turn end,
/// first lift, total turn, total distance. 1, or 0 on failure.
int32_t canimAnimatorSlotMarks(uint32_t id, uint32_t slot, float* out);
/// out (4): sample interval, total distance, average speed, in place (1/0). 1 for any slot with
/// a clip, else 0.
int32_t canimAnimatorSlotCurveInfo(uint32_t id, uint32_t slot, float* out);
/// Contact spans of the left foot, right foot, left hand, right hand: 8 floats each (kind, from,
/// to, point x y z, still from, still to) for the first capacity spans. The total span count.
uint32_t canimAnimatorSlotContacts(uint32_t id, uint32_t slot, float* out, uint32_t capacity);
/// Stair treads: out[0] the riser, then each tread height while it fits. The tread count.
uint32_t canimAnimatorSlotTreads(uint32_t id, uint32_t slot, float* out, uint32_t capacity);
/// out (11) at a time: centre of mass (3), its velocity (3), angular momentum (3), left and right
/// foot load. 1, or 0 on failure or without body-mass segments.
int32_t canimAnimatorSlotPhysics(uint32_t id, uint32_t slot, float* out, float time);
/// The 37-float gait feature vector at a time; 37, or 0 on failure or without both feet.
uint32_t canimAnimatorSlotFeatures(uint32_t id, uint32_t slot, float* out, float time);

/* Curve-driven playback. A driven slot's clock follows an input along its baked distance (mode
 * 1, input a) or heading (mode 2, input b) curve, anchored at its first driven evaluation so that
 * the input's value then maps to the curve value start, and never runs backwards. */
void canimAnimatorSetDriveInput(uint32_t id, float a, float b);
/// Mode 0 none, 1 distance, 2 heading (others: 0); the next driven evaluation re-anchors.
void canimAnimatorSetSlotDrive(uint32_t id, uint32_t slot, int32_t mode, float start);
/// The clip's baked total turn (radians); 0 without a clip.
float canimAnimatorSlotTurn(uint32_t id, uint32_t slot);
/// The clip time at which the baked heading reaches angle (radians); 0 without a clip.
float canimAnimatorSlotTimeAtTurn(uint32_t id, uint32_t slot, float angle);

/* Pose fitting between two slots (feet, toes, knees and the root in the clip's heading frame). */
/// Scores of the source slot's baked samples against the target (mode 0 phase-matched, else the
/// same time), cached until the feet or the root change; copies min(n, capacity). n, 0 on failure.
uint32_t canimAnimatorSlotFit(uint32_t id, uint32_t source, uint32_t target, int32_t mode, float* out,
                              uint32_t capacity);
/// The first source time whose score is at most threshold (snap: the next foot contact start at
/// or after it, when there is one); -1 when none.
float canimAnimatorSlotExit(uint32_t id, uint32_t source, uint32_t target, float threshold, int32_t snap,
                            int32_t mode);
/// Phase offset and speed ratio that line two cyclic clips up: out (4) = offset (cycles), ratio,
/// cost, margin to the best offset at least 0.2 cycles away. 1, or 0 on failure.
int32_t canimAnimatorSlotAlign(uint32_t id, uint32_t slotA, uint32_t slotB, float offset, float scale,
                               float* out);

/* ---- Locomotion controllers ----
 *
 * A controller drives one animator (by id) as a walking character: clip entries (slot, kind
 * 0 idle / 1 gait loop / 2 start / 3 stop / 4 pivot / 6 turn in place / 8 strafe clip, value in
 * degrees, speed in m/s, gait index, negative = any), 35 tuning floats, per-frame input (move x z,
 * speed 0..1, facing x z, gait; from 16 floats a stop request with a new token > 0), a trajectory
 * step and an update that runs the state machine or, with parameter 15 > 0.5, motion matching.
 * Ids count from 1 and are never reused; unknown ids do nothing. With VUVOZI_LOCO_STOP_TRACE set
 * the stop choice and the step write "[stop]" and "[step]" lines to standard error, as the other
 * animation traces do.
 */
uint32_t canimLocoCreate(uint32_t animator);
/// Writes the 35 default parameters.
void canimLocoDefaults(float* out);
void canimLocoDestroy(uint32_t loco);
/// Copies min(count, 35) parameters.
void canimLocoSetParams(uint32_t loco, const float* values, uint32_t count);
/// Adds or updates the entry keyed by (slot, kind).
void canimLocoSetEntry(uint32_t loco, uint32_t slot, int32_t kind, float value, float speed,
                       int32_t gait);
void canimLocoClearSet(uint32_t loco);
/// Movement input (at least 6 floats) and stop requests (16 to 23 floats).
void canimLocoSetInput(uint32_t loco, const float* values, uint32_t count);
/// Advances the simulated trajectory from the character position (x, y, z); dt <= 0: nothing.
void canimLocoStep(uint32_t loco, float dt, float x, float y, float z);
void canimLocoUpdate(uint32_t loco, float dt);
/// Copies min(count, 27) read-out floats (state, speed, velocity, yaw, yaw rate, phase,
/// transitions, three predicted points, remaining turn, shown time, exit time, stop figures).
void canimLocoRead(uint32_t loco, float* out, uint32_t count);
/// Copies min(capacity, stored) records of 9 floats of the last stop choice; how many.
uint32_t canimLocoStopReport(uint32_t loco, float* out, uint32_t capacity);
/// Rebuilds the motion-matching database; its frame count, 0 on failure.
uint32_t canimLocoBuildDatabase(uint32_t loco);
int32_t canimLocoMatchSlot(uint32_t loco);
float canimLocoMatchTime(uint32_t loco);

/// Destroys every locomotion controller, every animator, every dynamic-bone chain, then every
/// clip set. Ids keep counting.
void canimReset(void);

#ifdef __cplusplus
}
#endif
