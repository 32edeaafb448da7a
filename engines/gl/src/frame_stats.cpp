// Frame statistics for platform hosts: CPU time accumulators fed by the render path, counts of
// what the open scene and its overlays would draw, the view's settings, and display pacing. The
// renderer here keeps no frame history, so GPU times and presents stay 0.
#include <gl/cstats.h>

#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>

#include "lighting.h"
#include "module.h"
#include "neighbours.h"

namespace gl {
namespace {

// Collects frame statistics in one shared record and hands them to the host. Callers add CPU times
// frame by frame; getFrameStats returns their averages and zeroes the sums, so two readers would
// split the data between them. That same call switches CPU timing on. Visible counts are not
// accumulated: they are worked out at each read by testing the entities' world boxes against the
// camera's frustum. Frame pacing has its own counters, cleared by a successful read or by
// switching pacing on or off.
struct StatsState {
    bool cpuOn = false;
    double statsUpdateUs = 0.0;
    double updateUs = 0.0, submitUs = 0.0;
    double phaseUs[13] = {};
    double submitSplitUs[4] = {};
    uint32_t cpuFrames = 0;
    bool pacingOn = false;
    uint32_t paceFrames = 0, paceSince = 0;
    uint32_t paceStay[8] = {};
    double paceGpuNs = 0.0;
    uint32_t paceGpuFrames = 0;
    int64_t paceLastPresent = -1;
    float pacePeriodMs = 0.0f;
};
StatsState& stats() {
    static StatsState s;
    return s;
}

const char* const kPhases[13] = {
    "d.renderer.cpu_prepare_us",       "d.renderer.cpu_shadows_us",     "d.renderer.cpu_structure_us",
    "d.renderer.cpu_color_us",         "d.renderer.cpu_execute_us",     "d.renderer.cpu_prepare_scene_us",
    "d.renderer.cpu_prepare_cull_us",  "d.renderer.cpu_prepare_shadow_us", "d.renderer.cpu_prepare_ubo_us",
    "d.renderer.cpu_prepare_part_us",  "d.renderer.cpu_scene_loop_us",  "d.renderer.cpu_build_us",
    "d.renderer.cpu_compile_us"};

}  // namespace

bool frameStatsCpuOn() { return stats().cpuOn; }
void addStatsUpdateUs(double us) { stats().statsUpdateUs += us; }
// Reading also zeroes the sum, so the same time is not handed out twice.
double takeStatsUpdateUs() {
    const double us = stats().statsUpdateUs;
    stats().statsUpdateUs = 0.0;
    return us;
}
bool framePacingOn() { return stats().pacingOn; }

Frustum frustumOf(const glm::mat4& clipFromWorld) {
    // glm stores columns, so after the transpose t[0] to t[3] are the rows of the matrix.
    const glm::mat4 t = glm::transpose(clipFromWorld);
    Frustum f;
    // Each plane comes from one clip condition, here x >= -w. An identity matrix gives (1, 0, 0,
    // 1), which keeps points with x >= -1. The planes are not normalised, and intersects does not
    // need them to be, as both sides of its test scale alike.
    f.planes[0] = t[3] + t[0];
    f.planes[1] = t[3] - t[0];
    f.planes[2] = t[3] + t[1];
    f.planes[3] = t[3] - t[1];
    f.planes[4] = t[3] + t[2];
    f.planes[5] = t[3] - t[2];
    return f;
}

// r is the box's reach along the plane's normal. For plane (1, 0, 0, 1) and centre x = -1.5 the
// distance is -0.5: a half width of 0.6 still touches, 0.4 is rejected. A box outside near a
// frustum corner can still pass, so counts may run slightly high.
bool Frustum::intersects(const glm::vec3& centre, const glm::vec3& half) const {
    for (const glm::vec4& p : planes) {
        const float r = std::fabs(p.x) * half.x + std::fabs(p.y) * half.y + std::fabs(p.z) * half.z;
        if (glm::dot(glm::vec3(p), centre) + p.w < -r) return false;
    }
    return true;
}

void countVisible(const gfx::SceneStruct& scene, const Frustum& frustum, uint8_t layers, VuvoziFrameStats& st) {
    if (!scene.hasScene) return;
    // The engine is dereferenced unchecked, so callers must make sure it exists, as getFrameStats
    // does.
    const gfx::Engine& e = *module().engine;
    for (uint32_t entity : scene.entities) {
        const auto r = e.renderables.find(entity);
        if (r == e.renderables.end()) {
            st.lights += e.lights.contains(entity);
            continue;
        }
        ++st.renderables;
        const gfx::EntityRecord* rec = e.entities.get(entity);
        glm::vec3 centre = r->second.centre, half = r->second.halfExtent;
        if (rec) {
            const glm::mat4& m = rec->world;
            centre = glm::vec3(m * glm::vec4(centre, 1.0f));
            const glm::mat3 a(m);
            // Absolute values of the matrix give the world-aligned box around the turned one. A
            // quarter turn about z takes half extents (2, 1, 1) to (1, 2, 1).
            half = glm::vec3(std::fabs(a[0][0]) * half.x + std::fabs(a[1][0]) * half.y + std::fabs(a[2][0]) * half.z,
                             std::fabs(a[0][1]) * half.x + std::fabs(a[1][1]) * half.y + std::fabs(a[2][1]) * half.z,
                             std::fabs(a[0][2]) * half.x + std::fabs(a[1][2]) * half.y + std::fabs(a[2][2]) * half.z);
        }
        // Without an entity record the box is used untransformed and the entity counts as being on
        // layer bit 1.
        const uint8_t mask = rec ? rec->layerMask : 1;
        st.lights += e.lights.contains(entity);
        // Totals are counted before this test, so culled renderables and their lights are still in
        // them.
        if (!(mask & layers) || !frustum.intersects(centre, half)) continue;
        ++st.visibleRenderables;
        st.visiblePrimitives += static_cast<uint32_t>(r->second.primitives.size());
        st.visibleShadowCasters += r->second.castShadows;
    }
}

}  // namespace gl

using namespace gl;

bool getFrameStats(VuvoziFrameStats* out) {
    if (!out) return false;
    std::memset(out, 0, sizeof *out);
    StatsState& st = stats();
    // Set before the checks below, so even a call that returns false starts the timing for later
    // reads.
    st.cpuOn = true;
    Module& m = module();
    gfx::SceneStruct* s = m.currentScene;
    if (!m.engine || !s || !s->hasView) return false;
    if (st.cpuFrames > 0) {
        // Turns a sum in microseconds into milliseconds per frame: 25000 over 10 frames gives 2.5.
        const double k = 0.001 / st.cpuFrames;
        out->cpuUpdateMs = float(st.updateUs * k);
        out->cpuSubmitMs = float(st.submitUs * k);
        for (int i = 0; i < 13; ++i) out->phaseMs[i] = float(st.phaseUs[i] * k);
        for (int i = 0; i < 4; ++i) out->submitSplitMs[i] = float(st.submitSplitUs[i] * k);
        out->cpuFrames = st.cpuFrames;
    }
    // Reached only with an open scene that has a view; the earlier return leaves the sums to grow.
    st.updateUs = st.submitUs = 0.0;
    std::fill(std::begin(st.phaseUs), std::end(st.phaseUs), 0.0);
    std::fill(std::begin(st.submitSplitUs), std::end(st.submitSplitUs), 0.0);
    st.cpuFrames = 0;
    if (s->camera) {
        const auto cam = m.engine->cameras.find(s->camera);
        const gfx::EntityRecord* camEntity = m.engine->entities.get(s->camera);
        if (cam != m.engine->cameras.end() && camEntity) {
            glm::dmat4 proj = glm::make_mat4(cam->second.projection);
            // A camera with no projection set is treated as having an identity one.
            if (!cam->second.hasProjection) proj = glm::dmat4(1.0);
            // The inverse of the camera's world matrix takes world to view space, and the
            // projection then takes that to clip space.
            const glm::mat4 clip = glm::mat4(proj) * glm::inverse(camEntity->world);
            const Frustum f = frustumOf(clip);
            countVisible(*s, f, s->view.visibleLayers, *out);
            for (uint32_t id : s->overlays) {
                if (const gfx::SceneStruct* o = findScene(id)) {
                    // Overlays are tested against the main camera's frustum but with their own
                    // layers; one without a view counts all eight layers.
                    countVisible(*o, f, o->hasView ? o->view.visibleLayers : 0xFF, *out);
                }
            }
        }
    }
    const gfx::View& v = s->view;
    out->viewportWidth = v.viewport[2];
    out->viewportHeight = v.viewport[3];
    out->msaaSamples = v.msaaEnabled ? v.msaaSamples : 0;
    out->fxaa = v.antiAliasing == gfx::View::AntiAliasing::Fxaa;
    out->ssao = v.post.ao.enabled;
    out->bloom = v.post.bloom.enabled;
    out->dynamicResolution = v.dynEnabled;
    out->postProcessing = v.postProcessing;
    out->sceneDepth = s->sceneDepthOn;
    out->shadows = true;
    // A shadow type above 3 is reported as 0.
    out->shadowType = static_cast<uint8_t>(v.post.shadowType) <= 3 ? static_cast<uint8_t>(v.post.shadowType) : 0;
    return true;
}

void frameStatsCpuAdd(double updateUs, double submitUs) {
    StatsState& st = stats();
    st.updateUs += updateUs;
    st.submitUs += submitUs;
    if (gfx::Engine* e = module().engine.get()) {
        for (int i = 0; i < 13; ++i) {
            const auto it = e->debugProperties.find(kPhases[i]);
            // A missing property adds nothing, yet the frame still counts below, which lowers that
            // phase's average.
            if (it != e->debugProperties.end()) st.phaseUs[i] += it->second;
        }
    }
    ++st.cpuFrames;
}

void frameStatsSubmitSplit(double views, double main, double overlays, double rest) {
    double* p = stats().submitSplitUs;
    p[0] += views;
    p[1] += main;
    p[2] += overlays;
    p[3] += rest;
}

void setFramePacing(bool on) {
    StatsState& st = stats();
    // Setting the same state again keeps the running counts; a real change starts them from zero.
    if (st.pacingOn == on) return;
    st.pacingOn = on;
    st.paceSince = st.paceFrames = 0;
    st.paceGpuNs = 0.0;
    st.paceGpuFrames = 0;
    std::fill(std::begin(st.paceStay), std::end(st.paceStay), 0u);
    st.paceLastPresent = -1;
}

void framePacingFrame(void) {
    StatsState& st = stats();
    ++st.paceFrames;
    if (++st.paceSince < 8) return;
    st.paceSince = 0;
    // The history read every 8th frame is empty here: no presents and no GPU times to count.
}

bool getFramePacing(FramePacingStats* out) {
    if (!out) return false;
    std::memset(out, 0, sizeof *out);
    StatsState& st = stats();
    if (!module().engine) return false;
    out->frames = st.paceFrames;
    // Bucket 0 is left out. The strict comparison keeps the shorter interval on a tie: 5 presents
    // each at intervals 1 and 2 report 1.
    for (int b = 1; b <= 7; ++b) {
        out->presents += st.paceStay[b];
        if (st.paceStay[b] > out->modeCount) {
            out->modeCount = st.paceStay[b];
            out->modeInterval = uint32_t(b);
        }
    }
    out->periodMs = st.pacePeriodMs;
    // Nanoseconds to milliseconds: 8000000 over 2 frames gives 4.
    if (st.paceGpuFrames > 0) out->gpuMs = float(st.paceGpuNs / st.paceGpuFrames * 1e-6);
    // The period, the last present and the count towards the next eighth frame carry over to the
    // next read.
    st.paceFrames = 0;
    st.paceGpuNs = 0.0;
    st.paceGpuFrames = 0;
    std::fill(std::begin(st.paceStay), std::end(st.paceStay), 0u);
    return true;
}
