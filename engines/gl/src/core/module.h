#pragma once
// The 3D layer's one state object: the engine, the scene list, the open scene, the host-facing
// flags and the visibility containers. glShutdown (and the engine tear-down) reset it.
#include "gfx.h"
#include "hooks.h"
#include "settings.h"
#include "skinning.h"

#include <gl/animators.h>

#include <core/shared_blocks.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct CanimPoseView;

namespace gl {

/// An animator's link to the scene: its joints' entities and the buffers poses travel through.
/// What the per-frame pass reads comes first, so an animator's pass touches few of its lines.
struct AnimatorRec {
    uint32_t modelEntity = 0;
    float dtAccum = 0.0f;  // time gathered while thinned out by level of detail
    uint32_t drivenCharacter = 0;  // the character root motion moved last pass; 0 when none
    // The model's animation level as of the hooks' level version levelSeen (0: not versioned).
    int32_t level = 0;
    // Solvers: ground probing for the feet (IK chains and sockets following entities below).
    bool probeGround = false;
    // ownedByModel: each joint's owner (below) is 0 or the model itself (a pass composing its
    // skins marks none).
    bool ownedByModel = false;
    std::vector<uint32_t> joints;   // entity per joint, in the animator's joint order
    std::vector<uint8_t> jointFlags;
    // The skinned model owning each joint (0: none) as of the skins' owner version ownersSeen.
    std::vector<uint32_t> jointOwners;
    uint64_t ownersSeen = UINT64_MAX;

    // Index of each joint's parent joint (-1 for the model), from creation; one list for every
    // animator over the same joint tree.
    core::SharedList<int32_t> jointParents;
    // The joints' transforms while their entity records hold them here (gfx::TransformCell):
    // joint i's world in line i, its local in line joints + i. Present only when every joint's
    // record was linked at creation, so the pass writes transforms here without touching them.
    struct alignas(64) Line {
        glm::mat4 m;
    };
    std::unique_ptr<Line[]> block;
    glm::mat4& blockWorld(size_t i) { return block[i].m; }
    glm::mat4& blockLocal(size_t i) { return block[joints.size() + i].m; }
    glm::mat4 modelRest{1.0f};  // the model's local transform at creation: joint 0's rest
    // The joints' records while the entity pool's layout and the hierarchy stay as they were
    // when read; flatWorld: the model's subtree is exactly the joints, each under its parent
    // joint, so worlds are written in joint order without walking the hierarchy.
    struct JointRecords {
        std::vector<gfx::EntityRecord*> records;
        const gfx::EntityRecord* modelParent = nullptr;
        const gfx::Engine* engine = nullptr;
        uint64_t layout = UINT64_MAX;
        uint64_t hierarchy = UINT64_MAX;
        bool flatWorld = false;
    } jointRecs;

    // How the pass composes the bones of its model's skins while the joint worlds are at hand:
    // per attached renderable, its joint index and its skin joints' indices. Made again when
    // the skins' version or the shared-joints version moves; model null: left to the flush.
    struct SkinPart {
        int32_t at = -1;  // the renderable's joint index
        SkinTarget* box = nullptr;  // the bounds target boxed with it, if any
        // The target's reach per joint, measured when planned: the pass reads no target.
        const float* reach = nullptr;
        const std::vector<glm::mat4>* inverseBind = nullptr;
        core::SharedList<int32_t> joints;  // shared by the plans of clones
    };
    struct SkinPlan {
        uint64_t skins = UINT64_MAX;
        uint64_t shared = UINT64_MAX;
        SkinModel* model = nullptr;
        SkinModel::Early* early = nullptr;  // the model's, one per part
        std::vector<SkinPart> parts;  // in the model's attached order
        std::vector<uint32_t> watched;  // the renderables and skin joints, ascending
    } skinPlan;

    // Read by the pass only now and then (the plan's watched list too).
    std::vector<float> pose;  // 10 floats per joint, when the evaluation is not read in place
    uint64_t levelSeen = 0;
    struct IkRec {
        uint32_t chain = 0;
        uint32_t nodes[3] = {0, 0, 0};  // target position, pole position, target rotation
        float params[20] = {};
    };
    struct SocketRec {
        std::string scope;
        std::string name;
        uint32_t entity = 0;
    };
    std::vector<IkRec> ikRecs;
    std::vector<SocketRec> sockets;
};

/// Animators by id in one dense array in ascending id order, the order of the per-frame pass.
class AnimatorTable {
public:
    /// Aligned to cache lines, so a record's head (all the pass reads) takes the fewest.
    struct alignas(64) Entry {
        uint32_t first;
        AnimatorRec second;
    };
    using iterator = std::vector<Entry>::iterator;

    iterator begin() { return mRecs.begin(); }
    iterator end() { return mRecs.end(); }
    bool empty() const { return mRecs.empty(); }
    size_t size() const { return mRecs.size(); }
    void clear() { mRecs.clear(); }
    iterator find(uint32_t id) {
        const iterator it = lowerBound(id);
        return it != mRecs.end() && it->first == id ? it : mRecs.end();
    }
    AnimatorRec& at(uint32_t id) {
        const iterator it = find(id);
        if (it == mRecs.end()) throw std::out_of_range("no animator of that id");
        return it->second;
    }
    /// The record of id, made empty when there is none.
    AnimatorRec& operator[](uint32_t id) {
        iterator it = lowerBound(id);
        if (it == mRecs.end() || it->first != id) it = mRecs.insert(it, Entry{id, AnimatorRec{}});
        return it->second;
    }
    iterator erase(iterator it) { return mRecs.erase(it); }

private:
    iterator lowerBound(uint32_t id) {
        // New ids are the largest: the last entry answers most lookups of a fresh animator.
        if (mRecs.empty() || mRecs.back().first < id) return mRecs.end();
        return std::lower_bound(mRecs.begin(), mRecs.end(), id,
                                [](const Entry& e, uint32_t key) { return e.first < key; });
    }
    std::vector<Entry> mRecs;
};

/// A dynamic-bone chain's link to the scene (record ids are this layer's, not canim's chain ids).
struct DynRec {
    uint32_t chain = 0;  // canim chain id
    uint32_t owner = 0;
    std::vector<uint32_t> bones;      // parents first; bone 0 is the root
    std::vector<float> pose;          // animated local transform per bone, 10 floats
    std::vector<glm::mat4> written;   // local matrix last written per bone
    std::vector<uint8_t> writtenFlags;
    std::vector<uint32_t> colliderIds;
    float params[25] = {};
    uint32_t floorMode = 0;  // 0 none, 1 fixed plane, 2 ground under the root bone
    float floorPoint[3] = {0, 0, 0};
    float floorNormal[3] = {0, 1, 0};
    std::vector<float> colliderData;  // scratch: 8 floats per collider
    std::vector<float> outRot, outPos;
};

/// A dynamic-bone collider: entity and 8 values in its local space (A, B, radius, flag).
struct DynCollider {
    uint32_t entity = 0;
    float shape[8] = {};
};

/// Writes the animator's flagged joints' poses (from view, one per joint, when given; else from
/// its pose) as local transforms (marking each joint's skinned model dirty), then refreshes the
/// model's world transforms once. composing: the pass composes
/// the model's bones itself when the worlds were written in joint order, so the model is not
/// marked; returns whether they were.
bool writeJoints(gfx::Engine& e, AnimatorRec& rec, bool composing = false, const CanimPoseView* view = nullptr);
/// Links the joints' transforms to a new block of the animator, unless another animator holds
/// one of them already.
void holdJoints(gfx::Engine& e, AnimatorRec& rec);
/// Gives the joints' transforms back to their records and frees the block (before the animator
/// goes).
void releaseJoints(AnimatorRec& rec);
/// The animator's plan for composing its model's skins in the pass, made again when the skins
/// or the animators sharing entities changed; its model is null when the flush keeps them.
const AnimatorRec::SkinPlan& planEarlySkins(gfx::Engine& e, AnimatorRec& rec);
/// Composes the bones and boxes of the planned model from the joint worlds just written, for the
/// flush to store; movedFrom: where this animator's moves start in the watched-moves list.
/// False (nothing listed) when a renderable's world has no inverse.
bool composeEarlySkins(const AnimatorRec& rec, size_t movedFrom);
/// Casts the pending foot probes of an evaluated animator that probes the ground and hands the
/// answers back; modelHeight (the model entity's world y) stands in for ground without physics.
void probeFeet(uint32_t animator, const AnimatorRec& rec, float modelHeight);

struct PendingAnimatorStep {
    uint32_t animator;
    int32_t side;
    float x, y, z;  // world position
};

struct PendingAnimatorEvent {
    uint32_t animator;
    uint16_t slot;
    uint8_t code;
};

/// The frame step's clock, hooks and statistics; not reset by the engine tear-down.
struct FrameStep {
    int64_t lastTimeUs = 0;
    float frameDeltaSeconds = 0.0f;
    float timeScale = 1.0f;
    bool updatedThisFrame = false;
    void (*early)(float) = nullptr;
    void (*late)(float) = nullptr;
    void (*fixed)(float) = nullptr;
    // Statistics switches, from the settings when the module starts.
    bool animStats = false;
    bool phaseStats = false;
    double evalSum = 0, evalMax = 0, skinSum = 0, skinMax = 0;
    int32_t statFrames = 0;
    double phaseSum[10] = {}, phaseMax[10] = {}, phaseMark = 0;
};

/// The records the files above the core keep, held by the module without their types (as the
/// script record is), each made on first use by its file's accessor through fileState().
struct FileStates {
    std::shared_ptr<void> materialUses;                                          // core
    std::shared_ptr<void> materials, materialProcess;                           // assets
    std::shared_ptr<void> lights, lightGrid, lightmapBindings, lightmapOptions,  // lighting
        lightmapStatics, shadowDebug;
    std::shared_ptr<void> foliage, lodGroups, lodBatches, statics;              // world
    std::shared_ptr<void> glbLoads, glbMaterials, glbProvider;                  // model
    std::shared_ptr<void> autoExposure, frameStats, post, renderPath,           // view
        renderTargets, warmUp;
};

/// Lines printed once per process; kept across engines.
struct OnceLines {
    std::set<std::string> missingUniform, droppedAlpha, otherType;  // material name "." parameter
    std::unordered_set<std::string> glbFallbackNames;                // told their ubershader
    bool firstImpostor = false, hdrPages = false, noBackground = false;
};

/// The file's record of type T held in slot, made when the slot is empty.
template <class T>
T& fileState(std::shared_ptr<void>& slot) {
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
}

struct Module {
    Module() {
        frame.animStats = settings.animStats;
        frame.phaseStats = settings.phaseStats;
    }

    /// The environment's settings, read once here, when the module starts.
    const EnvSettings settings = readSettings();
    /// What the core calls in the folders above it; kept across engines.
    Hooks hooks;
    /// The records of the files above the core; kept across engines (each file's own tear-down
    /// clears what an engine held).
    FileStates files;
    OnceLines once;
    std::unique_ptr<gfx::Engine> engine;
    // The entity pool of the last engine, emptied: the next engine goes on from it, so no entity id
    // is handed out twice in the process.
    core::HandlePool<gfx::EntityRecord> spentEntities;
    std::vector<std::unique_ptr<gfx::SceneStruct>> scenes;
    gfx::SceneStruct nullScene;
    gfx::SceneStruct* currentScene = nullptr;
    uint32_t viewportWidth = 0, viewportHeight = 0;  // pkgSetViewport
    uint32_t currentViewportWidth = 0, currentViewportHeight = 0;  // setViewport
    float lastPerspScale = 0.0f;
    float hostRenderScale = 1.0f;
    float densityX = 1.0f, densityY = 1.0f;
    int postOff = -1;  // from the settings on first use
    bool headless = false;
    bool isGLViewCreated = false;
    bool isReadyToRender = false;
    bool castShadowsGlobal = true;
    bool receiveShadowsGlobal = true;
    float lastRaycastDistance = 0.0f;
    FrameStep frame;

    // Loaded model instances by root entity (registry order: ascending root id).
    std::map<uint32_t, gfx::GlbInstance> glbInstances;

    // Visibility and layers.
    std::unordered_set<uint32_t> hiddenEntities;
    std::unordered_map<uint32_t, uint8_t> explicitLayers;
    bool warmShowAll = false;

    // Script callbacks (update hooks, events, the pending warm-up render's completion): a record
    // the binding layer makes and alone reads (bind/script_refs.h); null until a script sets one.
    std::shared_ptr<void> scriptRefs;
    // The polls made for the pending warm-up render.
    int32_t warmRenderCounter = 0;
    // Clip set of each loaded model's root entity; a model and its clones share one id.
    std::unordered_map<uint32_t, uint32_t> glbClipSets;
    // Animators over entity subtrees, by animator id, and the per-pass event scratch.
    // Off: animators leave their joints' transforms in the entity records (tests compare both).
    bool holdJointBlocks = true;
    AnimatorTable animators;
    // Animators over each entity; sharedJoints moves when an entity gains a second or loses it.
    std::unordered_map<uint32_t, uint32_t> animatedEntities;
    uint64_t sharedJoints = 0;
    // Joint index lists (parents, skin joints) shared by animators of equal models.
    core::SharedList<int32_t>::Blocks jointLists;
    std::vector<PendingAnimatorEvent> pendingEvents;
    std::vector<uint16_t> eventPairs;
    AnimatorEventFn animatorEventFunc = nullptr;
    std::vector<PendingAnimatorStep> pendingSteps;
    void (*animatorStepFunc)(uint32_t, int32_t, float, float, float) = nullptr;
    // Joint owners, dirty skins and skinned bounds of loaded models.
    SkinState skins;
    // Dynamic-bone chains and colliders; ids never reused during a run.
    std::map<uint32_t, DynRec> dynRecs;
    std::map<uint32_t, DynCollider> dynColliders;
    uint32_t nextDynRecId = 1;
    uint32_t nextDynColliderId = 1;
    std::unordered_map<uint32_t, std::array<float, 8>> dynColliderWorld;  // scratch of one pass
    std::vector<DynRec*> dynWriteList;
    uint32_t animationPasses = 0;  // passes that found animators; spreads thinned evaluation
    // Scratch list of a subtree walk (kept to reuse its storage).
    std::vector<uint32_t> subtreeIds;
    // Scratch stack of world-matrix updates: entities with their parent's world.
    std::vector<std::pair<uint32_t, const glm::mat4*>> worldStack;
    // Scratch stack of a joint-order check: entities with their parent's joint index.
    std::vector<std::pair<uint32_t, int32_t>> jointStack;

    // Particle systems whose renderable has nothing to draw (drawn with layer mask 0).
    std::unordered_set<uint32_t> emptyParticles;
    // Decal clock in seconds of scaled frame time.
    double decalClock = 0.0;
    // Depth-based effects on (1) or off (0); -1 until VUVOZI_SOFT_PARTICLES is read.
    int depthEffects = -1;
};

Module& module();

/// Test seam: receives (function name, entity, time or scale) from every stand-in call; null by default.
using NeighbourTrace = void (*)(const char* fn, uint32_t entity, float value);
void setNeighbourTrace(NeighbourTrace trace);
void traceNeighbour(const char* fn, uint32_t entity, float value = 0.0f);
/// The global depth-effects switch (read from VUVOZI_SOFT_PARTICLES on first use).
bool depthEffectsOn();

/// The live engine, or null (and one error line naming fn) when none exists.
gfx::Engine* engineOr(const char* fn);
/// The live entity record, or null with one error line naming fn.
gfx::EntityRecord* entityOr(const char* fn, uint32_t entity);
/// The scene of that id, or null with one error line naming fn.
gfx::SceneStruct* sceneOr(const char* fn, uint32_t scene);
/// The scene of that id or null, silently.
gfx::SceneStruct* findScene(uint32_t scene);
/// The first scene (in id order) whose renderer scene holds the entity, else the null scene.
gfx::SceneStruct* getScene(uint32_t entity);

/// The entities of the model instance rooted at root; false when it is no model root.
bool glbInstanceEntities(uint32_t root, std::vector<uint32_t>& out);
/// Pre-order ids of the entity's descendants (not the entity itself), children in child order.
void collectSubtree(uint32_t entity, std::vector<uint32_t>& out);
/// Recomputes the world matrices of the entity's subtree from its parent's.
void updateWorld(uint32_t entity);
/// Frees every 3D record, the scenes and the engine (the full tear-down order).
void teardownEngine();
/// Creates a fresh engine (tearing down the previous one first).
void createEngineRecords();

/// One frame step at a time in microseconds (frame_step.cpp).
void stepFrameUpdates(int64_t timeUs);

// Scenes (scenes.cpp).
void setViewport(uint32_t width, uint32_t height);
/// Makes the scene current; a missing id is refused (false).
void openScene(uint32_t id);
void closeScene();

// Particle systems (particle_systems.cpp).
/// The entity's particle system record in the first scene holding one, else the null scene's.
gfx::ParticleSystemRecord* getParticleSystem(uint32_t entity);

// Visibility (visibility.cpp).
void updateVisible(uint32_t child, uint32_t oldParent, uint32_t newParent);
void forgetVisibility(uint32_t entity);
void applyLayerMask(uint32_t entity);
bool isRendered(uint32_t entity);
void destroyAllVisibility();

/// The vertical field of view in degrees of the scene's camera (scenes.cpp).
float cameraFovDeg(const gfx::SceneStruct& s);
/// The world ray from the scene's camera through view point (x, y) in script pixels, direction
/// of unit length in camera space; false without camera, renderer scene or viewport.
bool cameraRay(const gfx::SceneStruct& s, float x, float y, glm::vec3& origin, glm::vec3& direction);
/// Widens [lo, hi] by the skinned vertices of a skinned model node, in root space (picking.cpp).
bool skinnedNodeBounds(uint32_t entity, const glm::mat4& rootInverse, glm::vec3& lo, glm::vec3& hi);

/// Builds entities (names, local transforms, hierarchy under a new root) and renderables (one
/// per mesh node, boxed by its POSITION bounds) from a reader document and registers the model
/// instance; its root entity, 0 without an engine. With model loading set up, its primitives get
/// the material instances of their glTF materials: those given (a clone sharing them), else new
/// ones. Stands in for model loading in tests and benchmarks (glb_instances.cpp).
uint32_t glbInstanceFromDocument(std::shared_ptr<const gltf::Document> document,
                                 const std::vector<uint32_t>* sharedMaterials = nullptr);
/// Forgets the model instance rooted at entity (entity teardown).
void forgetGlbInstance(uint32_t entity);

// Meshes (meshes.cpp).
void destroyMeshBuffers(uint32_t entity);
void destroyAllMeshBuffers();

}  // namespace gl
