#pragma once
// gfx: the scene model the 3D layer keeps in place of a renderer. Plain records shaped after the
// renderer calls the layer makes (engine, entity manager with names, transform manager with
// hierarchy, renderables, lights, scenes, views, cameras, material and texture registries), so
// every value set is there to read back. Nothing is drawn. Main thread only.
#include <core/handle_pool.h>
#include <gltf/gltf.h>

#include "gfx_lighting.h"
#include "material_records.h"

#include <glm/glm.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace gfx {

constexpr uint32_t kNone = 0xFFFFFFFFu;

/// One transform of an entity: held in the record, or, while the entity is a joint of an
/// animator, in that animator's joint block, which the animation pass writes in place. Readers
/// and writers go through the cell either way, so every read sees the latest write. A copy holds
/// the value only; a move takes the link along (records moving in their pool keep it).
class TransformCell {
public:
    TransformCell() = default;
    TransformCell(const glm::mat4& m) : mOwn(m) {}  // NOLINT: reads and writes like the matrix
    TransformCell(const TransformCell& other) : mOwn(other.get()) {}
    TransformCell(TransformCell&& other) noexcept : mAt(other.mAt), mOwn(other.mOwn) { other.mAt = nullptr; }
    TransformCell& operator=(const TransformCell& other) { return *this = other.get(); }
    TransformCell& operator=(TransformCell&& other) noexcept {
        if (this != &other) {
            mOwn = other.get();
            mAt = other.mAt;
            other.mAt = nullptr;
        }
        return *this;
    }
    TransformCell& operator=(const glm::mat4& m) {
        ref() = m;
        return *this;
    }
    operator const glm::mat4&() const { return get(); }  // NOLINT
    const glm::mat4& get() const { return mAt ? *mAt : mOwn; }
    glm::mat4& ref() { return mAt ? *mAt : mOwn; }
    glm::vec4& operator[](glm::length_t i) { return ref()[i]; }
    const glm::vec4& operator[](glm::length_t i) const { return get()[i]; }

    /// Moves the value into slot and keeps it there until detach.
    void attach(glm::mat4* slot) {
        *slot = get();
        mAt = slot;
    }
    /// Takes the value back from the slot held, if any.
    void detach() {
        if (mAt) mOwn = *mAt;
        mAt = nullptr;
    }
    const glm::mat4* slot() const { return mAt; }

private:
    glm::mat4* mAt = nullptr;
    glm::mat4 mOwn{1.0f};
};

/// One entity: its transform (kept in both local and world form), hierarchy links, name and the
/// scenes whose renderer scene holds it.
struct EntityRecord {
    TransformCell local;
    TransformCell world;
    uint32_t parent = 0;
    // A model's skin was composed from this world ahead of its flush: a later write is noted.
    uint8_t skinWatch = 0;
    std::vector<uint32_t> children;  // most recently attached first
    std::string name;
    bool hasName = false;
    bool isCamera = false;
    std::vector<uint32_t> scenes;  // ids of the scenes holding it, ascending
    uint8_t layerMask = 1;         // the effective mask its renderable is drawn with
};

/// A primitive's material instance id. Holding an id counts as one use of that instance, so
/// the in-use test reads a count instead of scanning every renderable; copies, moves,
/// assignments and destruction keep the counts exact. Main thread only.
class MaterialUse {
public:
    MaterialUse() = default;
    MaterialUse(uint32_t id) { take(id); }  // NOLINT: reads and writes like the plain id
    MaterialUse(const MaterialUse& other) { take(other.mId); }
    MaterialUse(MaterialUse&& other) noexcept : mId(other.mId), mEpoch(other.mEpoch) { other.mId = kNone; }
    MaterialUse& operator=(const MaterialUse& other) { return *this = other.mId; }
    MaterialUse& operator=(MaterialUse&& other) noexcept;
    MaterialUse& operator=(uint32_t id);
    ~MaterialUse() { drop(); }
    operator uint32_t() const { return mId; }

private:
    void take(uint32_t id);
    void drop();
    uint32_t mId = kNone;
    uint32_t mEpoch = 0;  // uses taken under an older engine count nothing
};

/// How many primitives hold the material instance.
uint32_t materialUses(uint32_t instance);
/// Engine teardown: every count restarts at 0 and older holders no longer count.
void resetMaterialUses();

/// One primitive of a renderable: its kind, interleaved vertices and 16-bit indices.
struct Primitive {
    enum class Type : uint8_t { Triangles, Lines, Points } type = Type::Triangles;
    std::vector<uint8_t> vertices;  // kVertexBytes per vertex (see meshes.cpp)
    std::vector<uint16_t> indices;
    MaterialUse materialInstance = kNone;  // kNone: built without a material
    uint32_t assetIndexCount = 0;       // model primitives: geometry stays in the asset, its index count
};

/// Six free four-float slots of a renderable, or an ambient cube in them.
struct RenderableSlots {
    std::array<float, 24> values{};
    float first = 1.0f, second = 1.0f;
    bool cube = false;
};

struct Renderable {
    std::vector<Primitive> primitives;
    std::optional<RenderableSlots> slots;  // none: the materials' reserved data is left alone
    std::optional<float> lodFade;
    glm::vec3 centre{0.0f}, halfExtent{0.0f};  // the box in the entity's space
    uint8_t priority = 4;
    bool castShadows = true;
    bool receiveShadows = true;
    bool culling = true;
    uint8_t lightChannels = 1;    // bit i: light channel i is on
    uint32_t instanceBuffer = 0;  // instanced: the instance buffer's handle (0 none)
    uint32_t instanceCount = 1;
    // Skinning and morphing (nothing is drawn): the model skin attached, -1 for none; bone
    // matrices of its last refresh (inverse of the renderable's world x joint world x inverse
    // bind, one per joint) and how many refreshes there were; morph target weights as last set.
    int32_t skin = -1;
    std::vector<glm::mat4> bones;
    uint32_t boneRefreshes = 0;
    std::vector<float> morphWeights;
};

/// Renderables by entity. Each removal (and each new or replaced map) takes a fresh stamp from
/// one counter shared by all maps, so a Renderable* kept beside the stamp it was found at is
/// valid while stamp() still returns it.
class RenderableMap : public std::unordered_map<uint32_t, Renderable> {
    using Base = std::unordered_map<uint32_t, Renderable>;

public:
    RenderableMap() = default;
    RenderableMap(const RenderableMap& o) : Base(o) {}
    RenderableMap(RenderableMap&& o) noexcept : Base(std::move(o)) { o.restamp(); }
    RenderableMap& operator=(const RenderableMap& o) {
        Base::operator=(o);
        restamp();
        return *this;
    }
    RenderableMap& operator=(RenderableMap&& o) noexcept {
        Base::operator=(std::move(o));
        restamp();
        o.restamp();
        return *this;
    }
    ~RenderableMap() = default;
    template <class... A>
    auto erase(A&&... a) {
        restamp();
        return Base::erase(std::forward<A>(a)...);
    }
    template <class... A>
    auto extract(A&&... a) {
        restamp();
        return Base::extract(std::forward<A>(a)...);
    }
    void clear() noexcept {
        restamp();
        Base::clear();
    }
    void swap(RenderableMap& o) noexcept {
        Base::swap(o);
        restamp();
        o.restamp();
    }
    uint64_t stamp() const { return mStamp; }

private:
    static uint64_t next() {
        static uint64_t counter = 0;
        return ++counter;
    }
    void restamp() { mStamp = next(); }
    uint64_t mStamp = next();
};

/// Per-instance world transforms and, once set, six reserved four-float vectors per instance.
struct InstanceBufferRecord {
    uint32_t count = 0;
    std::vector<glm::mat4> transforms;
    std::vector<glm::vec4> reserved;  // empty, or 6 x count
};


struct Camera {
    uint32_t entity = 0;
    double projection[16] = {};
    double nearPlane = 0.01, farPlane = 1000.0;
    double fovVertDeg = 60.0;
    bool hasProjection = false;
    bool customProjection = false;
    float aperture = 16.0f, shutterSpeed = 1.0f / 125.0f, sensitivity = 100.0f;  // exposure
    float focusDistance = 10.0f;
};

/// What drawing would have used; validated and stored only.
struct View {
    uint32_t viewport[4] = {0, 0, 0, 0};  // left, bottom, width, height
    uint32_t camera = 0;                   // entity of its camera
    bool translucent = false;
    bool stencil = false;
    bool postProcessing = true;
    uint8_t visibleLayers = 0xFF;
    bool msaaEnabled = false;
    uint8_t msaaSamples = 1;
    enum class AntiAliasing { None, Fxaa } antiAliasing = AntiAliasing::Fxaa;
    float upscaling = 1.0f;
    bool taaEnabled = false;
    float taaFeedback = 0.12f, taaSharpness = 0.0f, taaViewmodelBand = 0.0f;
    float dynMinScale = 1.0f, dynMaxScale = 1.0f;
    bool dynEnabled = false;
    std::array<std::array<float, 4>, 4> materialGlobals{};
    bool sceneDepthSampling = false;  // scene depth resolved for materials drawn after opaque
    uint32_t sceneDepthSwitches = 0;  // setSceneDepthSamplingEnabled calls
    PostOptions post;
    bool luminanceTarget = false;  // the meter target is attached (auto exposure)
    uint32_t renderTarget = kNone;  // the colour texture of the view's render target; kNone: the swap chain
    bool sceneDetached = false;     // clearRender took the scene off the view until it is opened again
    bool linearGrading = false;     // stereo eye buffers in sRGB: grading outputs linear colour
};

/// The per-scene records of other subsystems, keyed by entity.
struct BoxCollider {
    glm::vec3 centre{0.0f}, halfExtent{0.0f};
    bool active = true;
};
struct SphereCollider {
    glm::vec3 centre{0.0f};
    float radius = 0.0f;
    bool active = true;
};
struct Collider {
    bool isSphere = false;
    BoxCollider box;
    SphereCollider sphere;
};
/// A vertex attribute of an interleaved buffer (the renderer library's names).
struct VertexAttribute {
    enum class Name : uint8_t { Position, Tangents, Color, Uv0, Custom0, Custom1, Custom2, Custom3, Custom4, Uv1 };
    enum class Type : uint8_t { Float2, Float3, Float4, UByte4 };
    Name name;
    Type type;
    uint32_t offset;
    bool normalized = false;
};

/// A vertex buffer as drawing would have used it: one interleaved buffer and its uploaded bytes.
struct VertexBufferRecord {
    uint32_t vertexCount = 0;
    uint32_t stride = 0;
    std::vector<VertexAttribute> attributes;
    std::vector<uint8_t> bytes;  // vertexCount x stride, as last uploaded
    uint64_t uploads = 0;        // setBufferAt calls
    uint64_t uploadedBytes = 0;  // bytes those calls carried
};

struct IndexBufferRecord {
    bool is32Bit = false;
    std::vector<uint32_t> indices;  // as uploaded (16-bit buffers keep the low 16 bits)
};

/// Primitive 0 of a renderable built by a subsystem: what it would draw and in which order.
struct PrimitiveRecord {
    enum class Type : uint8_t { Points, Triangles } type = Type::Triangles;
    uint32_t indexOffset = 0;
    uint32_t indexCount = 0;
    uint16_t blendOrder = 0;
    uint32_t materialInstance = kNone;
};

/// A particle system on an entity; its buffers exist while its geometry is built.
struct ParticleSystemRecord {
    uint32_t entity = 0;
    uint32_t materialInstance = kNone;
    std::unique_ptr<VertexBufferRecord> vertexBuffer;
    std::unique_ptr<IndexBufferRecord> indexBuffer;
    int32_t geometryVersion = 0;
    int32_t mode = -1;
    int32_t blendOrder = 0;
    uint8_t priority = 4;
    bool visible = true;
    PrimitiveRecord primitive;
};

/// A decal set: up to capacity boxes drawn with one material.
struct DecalSetRecord {
    uint32_t entity = 0;
    uint32_t materialInstance = kNone;
    std::unique_ptr<VertexBufferRecord> vertexBuffer;
    std::unique_ptr<IndexBufferRecord> indexBuffer;
    uint32_t capacity = 0;
    uint32_t slots = 0;  // slots held so far: they grow with the decals placed, up to capacity
    uint32_t cursor = 0;
    std::vector<float> vertices;  // slots x 216: the CPU image of the vertex buffer
    std::vector<float> records;   // slots x 27
    std::vector<double> births;   // decal clock at the add; negative: a free slot
    std::vector<uint8_t> dirty;
    bool anyDirty = false;
    uint32_t liveCount = 0;
    uint8_t drawnWithDepth = 1;
    PrimitiveRecord primitive;
};

/// One scene; field defaults are those of a new scene.
struct SceneStruct {
    bool hasView = true;
    View view;
    uint32_t camera = 0;  // camera entity; an overlay shares its parent's
    bool hasScene = true;
    std::unordered_set<uint32_t> entities;  // the renderer scene
    uint32_t id = 0;
    float fov = 60.0f, nearPlane = 0.01f, farPlane = 1000.0f;
    bool hasCustomProjection = false;
    std::array<double, 16> customProjection{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float customNear = 0.01f, customFar = 1000.0f;
    uint32_t backgroundEntity = 0;
    uint32_t backgroundMaterialInstance = kNone;
    bool backgroundShown = false;
    float renderScale = 1.0f;
    bool dynamicResolution = false;
    float minRenderScale = 0.5f;
    bool msaaEnabled = false;
    uint8_t msaaSamples = 4;
    bool taaEnabled = false;
    float taaFeedback = 0.12f, taaSharpness = 0.0f, taaRenderScale = 1.0f, taaViewmodelBand = 0.0f;
    uint32_t environmentTexture = kNone;
    float environmentIntensity = 0.0f;
    std::vector<uint32_t> renderViews;
    std::array<float, 27> sphericalHarmonics{};
    bool hasSphericalHarmonics = false;
    bool hasSkybox = true;  // the renderer scene shows `skybox`
    std::array<float, 4> skyboxColour{0.1f, 0.25f, 0.57f, 1.0f};
    Skybox skybox{true, {0.1f, 0.25f, 0.57f, 1.0f}, kNone};
    uint32_t skyboxTexture = kNone;       // owned: made from a KTX1 file
    uint32_t environmentCubemap = kNone;  // made by createIblLight
    std::optional<IndirectLight> indirectLight;
    std::vector<uint32_t> overlays;
    std::unordered_map<uint32_t, ParticleSystemRecord> particleSystems;
    std::unordered_map<uint32_t, DecalSetRecord> decalSets;
    bool sceneDepthOn = false;
    std::array<float, 41> gradingParams{};
    bool hasGradingParams = false;
    std::vector<float> colorLut;
    uint8_t colorLutSize = 0;
    std::shared_ptr<const ColorGrading> colorGrading;  // null: none
    uint32_t overlayParent = kNone;
    bool dofEnabled = false;
    float dofReferenceAperture = 0.0f, dofBlurScale = 1.0f;
    float aperture = 16.0f, shutterSpeed = 0.008f, sensitivity = 100.0f;
    bool autoExposure = false;
    float aeMinOffset = -2.0f, aeMaxOffset = 3.0f, aeStrength = 0.6f, aeKey = 0.18f;
    float aeTimeDown = 0.4f, aeTimeUp = 1.2f, aeHysteresis = 0.25f;
    float aeLowPercentile = 0.4f, aeHighPercentile = 0.95f;
    float exposureOffset = 0.0f, exposureTarget = 0.0f, meteredEv = 0.0f;
    bool metered = false;
    std::unordered_map<uint32_t, Collider> colliders;
};


/// One loaded model instance: its root entity, the reader's document, the entity of each glTF
/// node (0 for none), the joint entities of each skin and the material instance of each glTF
/// material, the default material last (kNone: none made).
struct GlbInstance {
    uint32_t root = 0;
    std::shared_ptr<const gltf::Document> document;
    std::vector<uint32_t> nodeEntities;
    std::vector<std::vector<uint32_t>> skinJoints;
    std::vector<uint32_t> materialInstances;
};

/// The engine configuration's sizes, in MiB.
struct EngineConfig {
    int commandBufferMB = 3;
    int perRenderPassArenaMB = 3;
    int driverHandleArenaMB = 32;
    int minCommandBufferMB = 1;
    int perFrameCommandsMB = 8;
    bool extraDirectionalLights = false;  // up to four directional lights beyond the main one
};

/// The engine: entity manager with names, transform manager, renderable and light records, the
/// bare material, material-instance and texture registries.
struct Engine {
    core::HandlePool<EntityRecord> entities;
    /// The name a destroyed entity was given, by entity slot: its old id still answers getName.
    /// One per slot (the last named entity destroyed there), so the record stays as small as the
    /// pool however many entities come and go.
    struct RetiredName {
        uint32_t entity = 0;
        std::string name;
    };
    std::unordered_map<uint32_t, RetiredName> retiredNames;
    RenderableMap renderables;
    core::HandlePool<InstanceBufferRecord> instanceBuffers;
    std::unordered_set<uint32_t> meshBuffers;  // entities whose renderable was built from arrays
    std::unordered_map<uint32_t, Light> lights;
    std::unordered_map<uint32_t, Camera> cameras;
    Registry<MaterialRecord> materials;
    Registry<MaterialInstanceRecord> materialInstances;
    Registry<TextureRecord> textures;
    EngineConfig config;
    bool automaticInstancing = false;
    bool hasSwapChain = false;
    // Renderer debug properties: shadow-map switches (1 true, 0 false) and CPU phase counters (us).
    std::unordered_map<std::string, float> debugProperties{
        {"d.shadowmap.focus_shadowcasters", 1.0f}, {"d.shadowmap.far_uses_shadowcasters", 1.0f},
        {"d.shadowmap.log_directional_fit", 0.0f}, {"d.shadowmap.dzn", -1.0f}, {"d.shadowmap.dzf", 1.0f},
        {"d.renderer.cpu_prepare_us", 0.0f}, {"d.renderer.cpu_shadows_us", 0.0f},
        {"d.renderer.cpu_structure_us", 0.0f}, {"d.renderer.cpu_color_us", 0.0f},
        {"d.renderer.cpu_execute_us", 0.0f}, {"d.renderer.cpu_prepare_scene_us", 0.0f},
        {"d.renderer.cpu_prepare_cull_us", 0.0f}, {"d.renderer.cpu_prepare_shadow_us", 0.0f},
        {"d.renderer.cpu_prepare_ubo_us", 0.0f}, {"d.renderer.cpu_prepare_part_us", 0.0f},
        {"d.renderer.cpu_scene_loop_us", 0.0f}, {"d.renderer.cpu_build_us", 0.0f},
        {"d.renderer.cpu_compile_us", 0.0f}};
    uint32_t swapChainSize[2] = {0, 0};
    // Moves on every change of a parent link or a children list; with entities.layoutVersion()
    // it tells caches of record pointers along a hierarchy when to look again.
    uint64_t hierarchyVersion = 0;
};

}  // namespace gfx
