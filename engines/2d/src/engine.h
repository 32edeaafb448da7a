#pragma once
// The 2D engine's records and its one state object. The tables are indexed by handle; index 0 is
// a placeholder that is never alive.
#include <c2d/c2d.h>
#include <core/uninit_vector.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace c2d {

constexpr float kDegToRad = 0.017453292f;
constexpr float kMinZoom = 1e-6f;

/// A 2D affine matrix: (x, y) maps to (a x + c y + tx, b x + d y + ty).
struct Mat23 {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    void apply(float x, float y, float& ox, float& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    /// The inverse; all zero when the linear part is singular.
    Mat23 inverse() const;
    /// The axis-aligned box (minX, maxX, minY, maxY) of the rectangle x0..x1 by y0..y1 mapped.
    void boundsOf(float x0, float x1, float y0, float y1, float* box) const;
};

/// One sprite-frame clip: frames of four floats (u0, v0, u1, v1).
struct AnimClip {
    std::vector<float> frames;
    float framesPerSecond = 0;
    bool loop = false;
};

/// Payloads of the kinds whose code lives in other files; owned by their entity.
struct Path2D;
struct Text2D;
struct Particles2D;
struct Mesh2D;

struct Tilemap2D {
    int32_t texture = 0;
    int32_t mapWidth = 0;
    int32_t mapHeight = 0;
    float tileWidth = 0;
    float tileHeight = 0;
    int32_t atlasColumns = 1;
    int32_t atlasRows = 1;
    std::vector<int32_t> tiles;  // row-major, row 0 on top
};

enum Kind : uint8_t { kKindNone = 0, kKindSprite = 1, kKindTilemap = 2, kKindPath = 3, kKindText = 4,
                      kKindParticles = 5, kKindMesh = 6 };

struct Entity2D {
    bool alive = false;
    uint32_t serial = 0;
    float x = 0, y = 0;
    float rotation = 0;  // radians
    float scaleX = 1, scaleY = 1;
    int32_t parent = 0;
    int32_t localVersion = 1;
    Mat23 world;
    int32_t worldVersion = 0;
    int32_t seenLocalVersion = 0;
    int32_t seenParentVersion = 0;
    int32_t renderPriority = 4;
    float z = 0;
    bool visible = true;
    bool sortGroup = false;
    bool additive = false;
    uint8_t filter = 0;
    bool repeat = false;
    uint8_t kind = kKindNone;
    int32_t texture = 0;
    float width = 0, height = 0;
    float anchorX = 0.5f, anchorY = 0.5f;
    std::array<float, 4> frame{0, 0, 1, 1};
    std::array<float, 4> color{1, 1, 1, 1};
    bool flipX = false, flipY = false;
    std::vector<AnimClip> clips;
    int32_t currentClip = -1;
    int32_t currentFrame = 0;
    float animTime = 0;
    float animSpeed = 1;
    bool playing = false;
    std::unique_ptr<Tilemap2D> tilemap;
    Path2D* path = nullptr;
    Text2D* text = nullptr;
    Particles2D* particles = nullptr;
    Mesh2D* mesh = nullptr;

    // Bookkeeping that keeps every walk proportional to the part of the world it visits.
    std::vector<int32_t> children;  // live children, ascending handles
    int32_t sceneCount = 0;         // live scenes whose members hold this entity
    uint32_t mark = 0;              // scratch stamp of one operation (Engine::stamp)
    // What resolveChain found for one build or pick (valid while chainMark is that stamp).
    uint32_t chainMark = 0;
    bool chainVisible = true;
    int32_t chainGroupRoot = 0;
};

struct Scene2D {
    std::array<float, 4> clearColor{0.06f, 0.07f, 0.1f, 1.0f};
    bool hasClearColor = false;
    float cameraX = 0, cameraY = 0;
    float zoom = 1;
    float cameraRotation = 0;  // radians
    std::vector<int32_t> members;
    bool ySort = false;
    float viewWidth = 0, viewHeight = 0;
};

struct Texture2D {
    bool alive = false;
    uint32_t image = 0;  // GPU layer handles; 0 when none was made
    uint32_t view = 0;
    int32_t width = 0, height = 0;
};

struct Target {
    uint32_t colorImage = 0;  // 0 marks a free entry
    uint32_t depthImage = 0;
    uint32_t colorView = 0;
    uint32_t depthView = 0;
    int32_t width = 0, height = 0;
    bool rendered = false;
};

/// One vertex as the GPU layer reads it (40 bytes).
struct V2D {
    float x, y, u, v, r, g, b, a, mode, param;
};
static_assert(sizeof(V2D) == 40);

struct Batch {
    int32_t texture;
    int32_t sampler;
    int32_t firstIndex;
    int32_t indexCount;
};

struct DrawItem {
    int32_t entity;
    int32_t priority;
    float z;
    int32_t passKey;
    float y;
    int32_t groupRoot;
    float ownZ;
    int32_t subPass;
    int32_t pass;
    int32_t texture;
    int32_t sampler;
    Mat23 matrix;
};

/// The nine keys of a draw item and its gathering position packed into words compared in order,
/// so the per-frame sort compares integers.
struct SortKey {
    uint64_t w[4];
    uint32_t item;  // index into the frame's items
};

/// The view values handed to the path, text and mesh emitters.
struct View2D {
    float unitsPerPixel;
    float pixelsPerUnit;
    bool unrotated;
    float originX;
    float originY;
};

/// The cull square around the camera.
struct CamBox {
    float minX, maxX, minY, maxY;
    bool culls(float bMinX, float bMaxX, float bMinY, float bMaxY) const {
        return bMinX > maxX || bMaxX < minX || bMinY > maxY || bMaxY < minY;
    }
};

/// Renderer resources of the GPU layer.
struct Renderer {
    uint32_t shader = 0;
    uint32_t pipeline = 0;
    std::array<uint32_t, 5> samplers{};
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0;
    uint32_t vertexCapacity = 0;  // vertices
    uint32_t indexCapacity = 0;   // indices
};

struct Engine {
    bool initialised = false;
    bool headless = false;
    int32_t viewportWidth = 1, viewportHeight = 1;
    float density = 1.0f;
    std::array<float, 4> defaultClearColor{0.06f, 0.07f, 0.1f, 1.0f};
    float timeScale = 1.0f;
    C2dUpdateFn earlyUpdate = nullptr;
    C2dUpdateFn lateUpdate = nullptr;
    double lastFrameTime = 0.0;
    int32_t activeScene = 0;
    int32_t presentTarget = 0;
    void* currentDrawable = nullptr;
    void* currentDepthStencil = nullptr;
    std::vector<Target> targets = std::vector<Target>(1);

    std::vector<Entity2D> entities;
    std::vector<int32_t> freeEntities;  // last in, first out
    uint32_t serialCounter = 0;
    // Live scenes by handle; a destroyed scene leaves nothing behind and its handle is not reused.
    std::map<int32_t, Scene2D> scenes;
    int32_t lastScene = 0;
    std::vector<Texture2D> textures;
    int32_t whiteTexture = 0;
    bool defaultFilterLinear = false;

    // Frame lists, emptied at each build and keeping their storage.
    std::vector<DrawItem> items;
    std::vector<SortKey> keys;
    std::vector<SortKey> keysScratch;
    core::UninitVector<V2D> vertices;  // grown uninitialised: particle quads are written in place
    core::UninitVector<uint32_t> indices;
    std::vector<Batch> batches;
    Renderer renderer;

    // Scratch lists of the walks, kept between calls.
    std::vector<int32_t> walk;
    std::vector<int32_t> subtree;
    uint32_t stampCounter = 0;

    /// A fresh stamp for Entity2D::mark (wrapping clears every mark first).
    uint32_t stamp();
};

/// The one engine (defined in engine.cpp); inline so the hot loops read it without a call.
extern Engine g_engine;
inline Engine& engine() { return g_engine; }

/// The GPU layer's reports as one "[vuvozi-2d] " line each. A panic-level report is logged like an
/// error: the process goes on.
void gpuLogHook(const char* tag, uint32_t level, uint32_t item, const char* message, uint32_t line, const char* file);

// ---- lookups: null for a handle that is <= 0, past the table or dead
inline Entity2D* liveEntity(int32_t e) {
    Engine& g = engine();
    return e >= 1 && size_t(e) < g.entities.size() && g.entities[size_t(e)].alive ? &g.entities[size_t(e)] : nullptr;
}
Scene2D* liveScene(int32_t s);
Texture2D* liveTexture(int32_t t);

// ---- entities, scenes and hierarchy (entities.cpp)
const Mat23& entityWorldMatrix(int32_t e);
/// e and its live descendants in pre-order, children in ascending handle order.
void collectSubtree(int32_t e, std::vector<int32_t>& out);
void sceneInsert(Scene2D& scene, const std::vector<int32_t>& handles);
void sceneErase(Scene2D& scene, const std::vector<int32_t>& handles);
/// Whether the entity and all its ancestors are visible.
bool visibleChain(int32_t e);
/// The highest ancestor-or-self with the sort-group flag; 0 when none.
int32_t groupRoot(int32_t e);
/// Brings the world matrix, visibility and group root of e and its ancestors up to date for one
/// stamp; ancestors resolved under the same stamp are not walked again, so resolving every member
/// of a scene costs O(entities) whatever the depth.
void resolveChain(int32_t e, uint32_t stamp);
/// The scene's view size: its recorded size when > 0, else viewport / density, per axis.
void sceneViewSize(const Scene2D& scene, float& vw, float& vh);

// ---- sprites (sprites.cpp)
bool entityDrawsOver(const Scene2D& scene, int32_t a, int32_t b);
/// The sprite's local box: x0, x1 (left, right), y0, y1 (top, bottom; y up so y0 > y1 normally).
void spriteLocalBox(const Entity2D& e, float& x0, float& x1, float& y0, float& y1);

// ---- textures (textures.cpp)
void storeTexture(int32_t t, const uint8_t* pixels, int32_t w, int32_t h, bool mipmaps);
void destroyAllTextures();
void ensureWhiteTextureUploaded();
int32_t textureCreateDynamic(int32_t width, int32_t height);
/// Uploads the first `rows` rows of level 0 from `pixels` (RGBA, the texture's width a row).
void textureUploadDynamic(int32_t t, const uint8_t* pixels, int32_t rows, int32_t levels);
/// The number of levels of a full chain (at most 16); 1 without mipmaps or for 1 x 1.
int32_t mipLevelCount(int32_t w, int32_t h, bool mipmaps);
/// Premultiplied copy of RGBA pixels: (c x a + 127) / 255, alpha 255 copied exactly.
void premultiply(const uint8_t* in, size_t pixelCount, uint8_t* out);
/// The levels after the first of a mip chain, one after another (2 x 2 box filter, edges clamped).
void buildMipChain(const uint8_t* level0, int32_t w, int32_t h, int32_t levels, std::vector<uint8_t>& out);

// ---- geometry (geometry.cpp)
void batchFor(int32_t texture, int32_t sampler);
void rendererRun(int32_t texture, int32_t sampler);
uint32_t rendererVertex(float x, float y, float u, float v, float r, float g, float b, float a, float mode,
                        float param);
void rendererTriangle(uint32_t i0, uint32_t i1, uint32_t i2);
void insetUV(int32_t texture, bool enabled, float& u0, float& v0, float& u1, float& v1);
void emitQuad(int32_t texture, int32_t sampler, const Mat23& m, float x0, float x1, float y0, float y1, const float* u,
              const float* v, float r, float g, float b, float a, float mode);
void emitSprite(const Entity2D& e, const Mat23& m, int32_t sampler);
void emitTilemap(const Entity2D& e, const Mat23& m, int32_t sampler, const CamBox& box);

// ---- draw list (draw_list.cpp)
void buildDrawList(Scene2D& scene, float vw, float vh);
int32_t rendererReadDrawList(Scene2D& scene, float* floats, int32_t fcap, int32_t* ints, int32_t icap,
                             int32_t* counts);

// ---- renderer (renderer.cpp)
void rendererInit();
void rendererShutdown();
void rendererDrawScene(Scene2D& scene, float vw, float vh);
/// The upload and draw half of rendererDrawScene, over the lists already built.
void rendererDrawBuilt(const Scene2D& scene, float vw, float vh);

// ---- tilemaps (tilemaps.cpp)
/// Frees every payload of the entity (tilemap, path, text, particles, mesh) and its clips.
void freePayloads(int32_t handle, Entity2D& e);

}  // namespace c2d
