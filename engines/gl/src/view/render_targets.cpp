// Render textures (2D or cube, LDR or HDR, optionally a prefiltered environment cube) and render
// views drawing a scene into them from an entity's point of view. Drawing is the render path's;
// here the records are made, checked and torn down.
#include <gl/crender.h>

#include <core/log.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "lighting.h"
#include "materials.h"
#include "module.h"
#include "glue_calls.h"
#include "view_calls.h"

namespace gl {
namespace {

// Keeps the registry of render textures, their prefilter sets and the render views drawing into
// them, all in one TargetState shared by the functions below. createRenderTexture registers a
// target, createRenderView ties a scene and an entity to it, and renderRenderViews works out the
// cameras and notes the faces drawn. Once six faces of a prefiltered cube have been drawn its set
// turns dirty, and runRenderTexturePrefilters consumes that mark, so it has to follow
// renderRenderViews to pick up the same frame's faces. When a texture goes, renderViewsTextureGone
// destroys the views that draw into it.
constexpr uint32_t kR11G11B10F = 0x8C3A, kSrgb8A8 = 0x8C43;
constexpr uint32_t kMaxEdge = 4096;

// Working state of one prefiltered cube, stored under the id of its output texture. The set owns
// source: createRenderTexture makes it and it is removed together with the set, while the caller
// is only given the output id.
struct PrefilterSet {
    uint32_t source = gfx::kNone;  // the cube the views draw into
    uint16_t sampleCount = 256;
    bool dirty = false;
    uint32_t runs = 0;  // times the cube was filtered
};

/// Direction and up vector of each cube face, in the renderer's order (+X, -X, +Y, -Y, +Z, -Z).
constexpr float kFaces[6][2][3] = {{{1, 0, 0}, {0, -1, 0}},  {{-1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {0, 0, 1}},
                                   {{0, -1, 0}, {0, 0, -1}}, {{0, 0, 1}, {0, -1, 0}},  {{0, 0, -1}, {0, -1, 0}}};

// Totals over the sampled runs. runs keeps counting while timing is on, whereas timedRuns, cubes
// and both sums return to zero after each report.
struct PrefilterStats {
    int on = -1;  // -1 until VUVOZI_PREFILTER_STATS is read
    uint32_t runs = 0, timedRuns = 0, cubes = 0;
    double cpuUs = 0.0, allUs = 0.0;
};

// nextId starts at 1 because createRenderView returns 0 for failure, and destroyAllRenderViews
// leaves it alone so that old ids are not handed out again. Views sit behind unique_ptr, so a
// RenderView keeps its address when the map rehashes.
struct TargetState {
    std::unordered_set<uint32_t> renderTextures;
    std::map<uint32_t, PrefilterSet> prefilterSets;  // map order: the order prefilters run in
    std::unordered_map<uint32_t, std::unique_ptr<RenderView>> views;
    uint32_t nextId = 1;
    bool prefilterPending = false;
    PrefilterStats stats;
};
TargetState& targets() {
    return fileState<TargetState>(module().files.renderTargets);
}

// Replaces unusable values by defaults; NaN fails the comparisons and ends there too. Needs cube,
// width and height to be set already. The far plane is compared with the corrected near plane:
// near 0 and far 0.005 give 0.01 and 1000.
void applyViewProjection(RenderView& v, float fov, float nearPlane, float farPlane) {
    v.fovDeg = (fov > 0.0f && fov < 180.0f) ? fov : 60.0f;
    v.nearPlane = nearPlane > 0.0f ? nearPlane : 0.01f;
    v.farPlane = farPlane > v.nearPlane ? farPlane : 1000.0f;
    // Six square views of 90 degrees meet edge to edge around a point, so a cube overrides the
    // caller's angle.
    if (v.cube) v.fovDeg = 90.0f;
    v.aspect = v.cube ? 1.0f : float(v.width) / float(v.height);
}

// Frees only the depth texture, which the view owns; the colour target belongs to the render
// texture and may serve other views.
void freeRenderView(RenderView& v) {
    gfx::Engine* e = module().engine.get();
    if (!e) return;
    if (v.depthTexture != gfx::kNone) e->textures.remove(v.depthTexture);
}

}  // namespace

// Converts all four channels alike, alpha included, by clamping to 0..1 and rounding to nearest:
// 0.5 becomes 127.5 + 0.5, so 128. With flipRows and a height of 3, output row 0 reads input row
// 2.
void floatPixelsToRgba8(const float* src, uint32_t width, uint32_t height, bool flipRows, uint8_t* out) {
    const size_t row = size_t(width) * 4;
    for (uint32_t y = 0; y < height; ++y) {
        const float* in = src + size_t(flipRows ? height - 1 - y : y) * row;
        uint8_t* o = out + size_t(y) * row;
        for (size_t i = 0; i < row; ++i) {
            const float v = in[i];
            // NaN reads as 0 (the first comparison is false for it).
            o[i] = !(v >= 0.0f) ? 0 : v > 1.0f ? 255 : static_cast<uint8_t>(v * 255.0f + 0.5f);
        }
    }
}

bool renderTexturePrefilterPending() { return targets().prefilterPending; }

// A result of 0 means either that the cube has not been filtered yet or that the texture has no
// prefilter set.
uint32_t prefilterRuns(uint32_t texture) {
    const auto it = targets().prefilterSets.find(texture);
    return it == targets().prefilterSets.end() ? 0 : it->second.runs;
}

// Returns the matrix left by the last renderRenderViews that drew this face, so a skipped frame
// still reports the older camera. A 2D view only fills face 0.
glm::mat4 renderViewCamera(uint32_t view, uint32_t face) {
    const auto it = targets().views.find(view);
    return it == targets().views.end() || face >= 6 ? glm::mat4(1.0f) : it->second->cameras[face];
}

void renderRenderViews(gfx::SceneStruct& scene) {
    TargetState& st = targets();
    Module& m = module();
    if (!m.engine) return;
    const bool flip = materialBackend() != Backend::OpenGL;
    const gfx::Camera* sceneCamera = nullptr;
    if (scene.camera) {
        const auto it = m.engine->cameras.find(scene.camera);
        if (it != m.engine->cameras.end()) sceneCamera = &it->second;
    }
    const std::vector<uint32_t> ids = scene.renderViews;  // a view may go while drawing
    for (uint32_t id : ids) {
        const auto found = st.views.find(id);
        if (found == st.views.end()) continue;
        RenderView& v = *found->second;
        if (!v.enabled) continue;
        const uint32_t c = v.frameCounter++;
        // The counter is taken before its increment, so an interval of 3 draws on counts 0, 3 and
        // 6. Disabled views do not reach this point and their count stands still.
        if (v.interval >= 2 && c % v.interval != 0) continue;
        const gfx::EntityRecord* r = m.engine->entities.get(v.entity);
        if (!r) continue;
        const glm::dmat4 w(r->world.get());
        const glm::dvec3 p(w[3]);
        // Exposure follows the scene's camera; when there is none, the view keeps the values it
        // had.
        if (sceneCamera) {
            v.aperture = sceneCamera->aperture;
            v.shutterSpeed = sceneCamera->shutterSpeed;
            v.sensitivity = sceneCamera->sensitivity;
        }
        if (!v.cube) {
            glm::dvec3 x(w[0]), y(w[1]), z(w[2]);
            // A zero-length axis cannot be normalized and would fill the camera with NaN, so an
            // entity scaled to nothing skips the frame.
            if (glm::dot(x, x) <= 0.0 || glm::dot(y, y) <= 0.0 || glm::dot(z, z) <= 0.0) continue;
            y = glm::normalize(y);
            // Normalizing the axes strips the entity's scale and leaves rotation and position. Y
            // is mirrored on backends other than OpenGL.
            v.cameras[0] = glm::mat4(glm::dmat4(glm::dvec4(glm::normalize(x), 0.0), glm::dvec4(flip ? -y : y, 0.0),
                                                glm::dvec4(glm::normalize(z), 0.0), glm::dvec4(p, 1.0)));
            noteViewDrawn(scene.id, v.id, 0);
            continue;
        }
        for (uint32_t i = 0; i < v.facesPerUpdate; ++i) {
            const uint32_t f = (v.nextFace + i) % 6;
            const glm::dvec3 d(kFaces[f][0][0], kFaces[f][0][1], kFaces[f][0][2]);
            const glm::dvec3 u(kFaces[f][1][0], kFaces[f][1][1], kFaces[f][1][2]);
            // The columns are right, up, backward and position, as a camera looks along its
            // negative Z. Only the position comes from the entity: the faces stay aligned to the
            // world axes however it is rotated.
            v.cameras[f] = glm::mat4(glm::dmat4(glm::dvec4(glm::cross(d, u), 0.0), glm::dvec4(flip ? -u : u, 0.0),
                                                glm::dvec4(-d, 0.0), glm::dvec4(p, 1.0)));
            noteViewDrawn(scene.id, v.id, f);
        }
        // Faces are taken in turn across updates: starting at 4 with four per update draws 4, 5, 0
        // and 1, and the next update starts at 2.
        v.nextFace = (v.nextFace + v.facesPerUpdate) % 6;
        if (v.prefilterTexture == gfx::kNone) continue;
        v.facesSinceFilter += v.facesPerUpdate;
        if (v.facesSinceFilter >= 6) {
            // The remainder is carried over rather than dropped. At four faces per update the
            // count goes 4, then 8 which filters and leaves 2, then 6 which filters and leaves 0.
            // At most six faces are added at a time, so one subtraction is enough.
            v.facesSinceFilter -= 6;
            const auto set = st.prefilterSets.find(v.prefilterTexture);
            if (set != st.prefilterSets.end()) set->second.dirty = true;
            st.prefilterPending = true;
        }
    }
}

void runRenderTexturePrefilters() {
    TargetState& st = targets();
    st.prefilterPending = false;
    gfx::Engine* e = module().engine.get();
    if (!e) return;
    PrefilterStats& ps = st.stats;
    if (ps.on < 0) ps.on = module().settings.prefilterStats ? 1 : 0;
    // Every 30th run is timed; the short circuit keeps runs from counting while statistics are
    // off.
    const bool timed = ps.on && ++ps.runs % 30 == 0;
    const auto start = std::chrono::steady_clock::now();
    uint32_t cubes = 0;
    for (auto& [id, set] : st.prefilterSets) {
        if (!set.dirty) continue;
        // Cleared before the output is looked up, so a set whose texture is missing is not tried
        // again until new faces arrive.
        set.dirty = false;
        gfx::TextureRecord* out = e->textures.get(id);
        if (!out) continue;
        // The source's mip chain is generated and filtered into the output's five levels.
        ++set.runs;
        ++out->uploads;
        ++cubes;
    }
    // A timed run that filtered nothing is left out, since it would pull the averages down.
    if (!timed || cubes == 0) return;
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ps.cpuUs += us;
    ps.allUs += us;  // no GPU work to wait for
    ps.cubes += cubes;
    if (++ps.timedRuns < 10) return;
    pkgPrintf("[prefilter] %u runs timed (1 in 30): %.2f cubes/run, cpu %.0f us, cpu+gpu %.0f us per run\n",
              ps.timedRuns, double(ps.cubes) / ps.timedRuns, ps.cpuUs / ps.timedRuns, ps.allUs / ps.timedRuns);
    ps.timedRuns = ps.cubes = 0;
    ps.cpuUs = ps.allUs = 0.0;
}

// The pointer is borrowed and stays valid until the view is destroyed.
const RenderView* findRenderView(uint32_t id) {
    const auto it = targets().views.find(id);
    return it == targets().views.end() ? nullptr : it->second.get();
}

void destroyAllRenderViews() {
    traceNeighbour("destroyAllRenderViews", 0);
    TargetState& st = targets();
    gfx::Engine* e = module().engine.get();
    for (auto& [id, v] : st.views) freeRenderView(*v);
    if (e) {
        for (auto& [id, set] : st.prefilterSets) e->textures.remove(set.source);
    }
    st.views.clear();
    for (auto& s : module().scenes) {
        if (s) s->renderViews.clear();
    }
    st.renderTextures.clear();
    st.prefilterSets.clear();
    st.prefilterPending = false;
}

}  // namespace gl

using namespace gl;

bool isRenderTexture(uint32_t texture) { return targets().renderTextures.contains(texture); }
bool isPrefilteredRenderTexture(uint32_t texture) { return targets().prefilterSets.contains(texture); }


// Ignores textures that are not registered here. Views of a prefiltered cube draw into its source,
// so they are matched by that id rather than by the output's.
void renderViewsTextureGone(uint32_t texture) {
    TargetState& st = targets();
    if (!st.renderTextures.erase(texture)) return;
    uint32_t drawn = texture;
    const auto set = st.prefilterSets.find(texture);
    if (set != st.prefilterSets.end()) drawn = set->second.source;
    std::vector<uint32_t> gone;
    for (const auto& [id, v] : st.views)
        if (v->target == drawn) gone.push_back(id);
    // destroyRenderView erases from the map, which would invalidate the iterator of the loop
    // above; hence the separate list.
    for (uint32_t id : gone) destroyRenderView(id);
    if (set != st.prefilterSets.end()) {
        if (gfx::Engine* e = module().engine.get()) e->textures.remove(set->second.source);
        st.prefilterSets.erase(set);
    }
}


uint32_t createRenderTexture(uint32_t width, uint32_t height, uint32_t flags, uint32_t sampleCount) {
    gfx::Engine* e = module().engine.get();
    if (!e) return gfx::kNone;
    const bool cube = flags & 1, hdr = flags & 2, prefilter = flags & 4;
    if (cube) height = width;
    if (width < 1 || width > kMaxEdge || height < 1 || height > kMaxEdge) return gfx::kNone;
    // The output has five levels, and an edge of 16 is the smallest that halves four times: 16, 8,
    // 4, 2, 1.
    if (prefilter && (width < 16 || !cube || !hdr || (width & (width - 1)) != 0)) {
        pkgPrintf("[vuvozi-gl] createRenderTexture: PREFILTER is an HDR cube (flags 7) of a power-of-two edge "
                  "16..%u - refused flags %u, edge %u\n",
                  kMaxEdge, flags, width);
        return gfx::kNone;
    }
    gfx::TextureRecord t;
    t.width = width;
    t.height = height;
    t.format = hdr ? kR11G11B10F : kSrgb8A8;
    t.sampler = cube ? 2 : 0;
    t.renderTarget = true;
    PrefilterSet set;
    if (prefilter) {
        gfx::TextureRecord source = t;
        // A full chain down to one texel: an edge of 256 gives 9 levels.
        source.levels = static_cast<uint32_t>(std::log2(double(width))) + 1;
        set.source = e->textures.add(source);
        set.sampleCount = static_cast<uint16_t>(sampleCount == 0 ? 256 : std::min<uint32_t>(sampleCount, 2048));
        t.levels = 5;
    }
    const uint32_t id = e->textures.add(t);
    targets().renderTextures.insert(id);
    if (prefilter) targets().prefilterSets[id] = set;
    return id;
}

uint32_t createRenderView(uint32_t scene, uint32_t texture, uint32_t entity, uint8_t layers, float fov,
                          float nearPlane, float farPlane, uint32_t flags) {
    Module& m = module();
    gfx::SceneStruct* s = m.engine ? findScene(scene) : nullptr;
    if (!s) return 0;
    if (s->overlayParent != gfx::kNone) {
        pkgPrintf("[vuvozi-gl] createRenderView: scene %u is an overlay - no render view\n", scene);
        return 0;
    }
    const gfx::TextureRecord* tex = m.engine->textures.get(texture);
    if (!isRenderTexture(texture) || !tex) {
        pkgPrintf("[vuvozi-gl] createRenderView: texture %u is not a render texture\n", texture);
        return 0;
    }
    if (!m.engine->entities.get(entity)) {
        pkgPrintf("[vuvozi-gl] createRenderView: entity %u has no transform\n", entity);
        return 0;
    }
    TargetState& st = targets();
    auto v = std::make_unique<RenderView>();
    v->id = st.nextId++;
    v->scene = scene;
    v->entity = entity;
    v->target = texture;
    const auto set = st.prefilterSets.find(texture);
    if (set != st.prefilterSets.end()) {
        // The view is redirected to the source cube, while prefilterTexture remembers the output
        // whose set must be marked dirty.
        v->target = set->second.source;
        v->prefilterTexture = texture;
    }
    const gfx::TextureRecord* drawn = m.engine->textures.get(v->target);
    v->cube = drawn->sampler == 2;
    v->width = drawn->width;
    v->height = drawn->height;
    v->visibleLayers = layers;
    v->shadows = !(flags & 1);
    // An HDR target keeps the unprocessed scene colours, so post-processing is left to the LDR
    // format.
    v->postProcessing = drawn->format != kR11G11B10F;
    if (drawn->format == kR11G11B10F) {
        gfx::TextureRecord depth;
        depth.width = v->width;
        depth.height = v->height;
        depth.renderTarget = true;
        v->depthTexture = m.engine->textures.add(depth);
    }
    // Copied once at creation; later changes to the scene's view are not carried over here.
    if (s->hasView) {
        v->fog = s->view.post.fog;
        v->materialGlobals = s->view.materialGlobals;
    }
    applyViewProjection(*v, fov, nearPlane, farPlane);
    const uint32_t id = v->id;
    st.views[id] = std::move(v);
    s->renderViews.push_back(id);
    return id;
}

void setRenderViewOptions(uint32_t view, bool enabled, uint32_t interval, uint32_t facesPerUpdate) {
    const auto it = targets().views.find(view);
    if (it == targets().views.end()) return;
    RenderView& v = *it->second;
    v.enabled = enabled;
    v.interval = interval == 0 ? 1 : interval;
    v.facesPerUpdate = std::clamp<uint32_t>(facesPerUpdate, 1, 6);
    // Restarting the count makes the next frame draw whatever the interval, provided the view is
    // enabled.
    v.frameCounter = 0;
}

void setRenderViewProjection(uint32_t view, float fov, float nearPlane, float farPlane) {
    const auto it = targets().views.find(view);
    if (it != targets().views.end()) applyViewProjection(*it->second, fov, nearPlane, farPlane);
}

void destroyRenderView(uint32_t view) {
    TargetState& st = targets();
    const auto it = st.views.find(view);
    if (it == st.views.end() || !module().engine) return;
    // Ownership moves out of the map first, because the scene id and the depth texture are still
    // needed after the entry is erased.
    std::unique_ptr<RenderView> v = std::move(it->second);
    st.views.erase(it);
    if (gfx::SceneStruct* s = findScene(v->scene)) {
        auto& list = s->renderViews;
        list.erase(std::remove(list.begin(), list.end(), view), list.end());
    }
    freeRenderView(*v);
}
