// Frame statistics for platform hosts: CPU time accumulators fed by the render path, counts of
// what the open scene and its overlays would draw, the view's settings, and display pacing. The
// renderer here keeps no frame history, so GPU times and presents stay 0.
#include <gl/cstats.h>

#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lighting.h"
#include "module.h"
#include "glue_calls.h"
#include "view_calls.h"

namespace gl {
namespace {

// Running sums between two reads by the host: frameStatsCpuAdd and frameStatsSubmitSplit add,
// getFrameStats averages and clears. The pace fields are a second, separate set that
// getFramePacing reads and clears.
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
    return fileState<StatsState>(module().files.frameStats);
}

// The position in this table is the index into phaseUs and the reported phaseMs, so reordering a
// name changes which figure the host sees.
const char* const kPhases[13] = {
    "d.renderer.cpu_prepare_us",       "d.renderer.cpu_shadows_us",     "d.renderer.cpu_structure_us",
    "d.renderer.cpu_color_us",         "d.renderer.cpu_execute_us",     "d.renderer.cpu_prepare_scene_us",
    "d.renderer.cpu_prepare_cull_us",  "d.renderer.cpu_prepare_shadow_us", "d.renderer.cpu_prepare_ubo_us",
    "d.renderer.cpu_prepare_part_us",  "d.renderer.cpu_scene_loop_us",  "d.renderer.cpu_build_us",
    "d.renderer.cpu_compile_us"};

}  // namespace

bool frameStatsCpuOn() { return stats().cpuOn; }
// Also switches CPU timing and pacing off; the host's next getFrameStats call turns the timing on
// again.
void frameStatsEngineGone() { stats() = StatsState{}; }
void addStatsUpdateUs(double us) { stats().statsUpdateUs += us; }
// Reading empties the sum, so the same time is not handed out twice.
double takeStatsUpdateUs() {
    const double us = stats().statsUpdateUs;
    stats().statsUpdateUs = 0.0;
    return us;
}
bool framePacingOn() { return stats().pacingOn; }

// After the transpose t[i] is row i of the matrix, and each clip test such as -w <= x becomes a
// plane whose inner side is positive. For an identity matrix planes[0] is (1, 0, 0, 1), meaning x
// >= -1. The planes are not normalised.
Frustum frustumOf(const glm::mat4& clipFromWorld) {
    const glm::mat4 t = glm::transpose(clipFromWorld);
    Frustum f;
    f.planes[0] = t[3] + t[0];
    f.planes[1] = t[3] - t[0];
    f.planes[2] = t[3] + t[1];
    f.planes[3] = t[3] - t[1];
    f.planes[4] = t[3] + t[2];
    f.planes[5] = t[3] - t[2];
    return f;
}

// r is the box's reach along the plane normal; both sides scale with the normal's length, so it
// need not be 1. For plane (1, 0, 0, 1) and half.x 0.5, a centre at x = -1.4 is kept and one at
// -1.6 is rejected. A box outside near a frustum corner may still pass, so counts can run slightly
// high.
bool Frustum::intersects(const glm::vec3& centre, const glm::vec3& half) const {
    for (const glm::vec4& p : planes) {
        const float r = std::fabs(p.x) * half.x + std::fabs(p.y) * half.y + std::fabs(p.z) * half.z;
        if (glm::dot(glm::vec3(p), centre) + p.w < -r) return false;
    }
    return true;
}

// Adds to st without clearing it, so one result can gather the main scene and its overlays. Lights
// and renderables are counted before the layer and frustum tests, the visible figures after them.
void countVisible(const gfx::SceneStruct& scene, const Frustum& frustum, uint8_t layers, VuvoziFrameStats& st) {
    if (!scene.hasScene) return;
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
        // Without an entity record the local box is used as the world box, and the mask below
        // falls back to layer 1.
        if (rec) {
            const glm::mat4& m = rec->world;
            centre = glm::vec3(m * glm::vec4(centre, 1.0f));
            const glm::mat3 a(m);
            // Extents go through the absolute values of the matrix, so they stay positive and
            // enclose the rotated box: a quarter turn about Z makes half sizes (2, 1, 0) into (1,
            // 2, 0).
            half = glm::vec3(std::fabs(a[0][0]) * half.x + std::fabs(a[1][0]) * half.y + std::fabs(a[2][0]) * half.z,
                             std::fabs(a[0][1]) * half.x + std::fabs(a[1][1]) * half.y + std::fabs(a[2][1]) * half.z,
                             std::fabs(a[0][2]) * half.x + std::fabs(a[1][2]) * half.y + std::fabs(a[2][2]) * half.z);
        }
        const uint8_t mask = rec ? rec->layerMask : 1;
        st.lights += e.lights.contains(entity);
        if (!(mask & layers) || !frustum.intersects(centre, half)) continue;
        ++st.visibleRenderables;
        st.visiblePrimitives += static_cast<uint32_t>(r->second.primitives.size());
        st.visibleShadowCasters += r->second.castShadows;
    }
}

namespace {

/// Bits of a float as the mesh key reads them.
uint64_t bitsOf(float v) {
    uint32_t b;
    // Copying the bytes reads the bit pattern without breaking the language's aliasing rules, as a
    // pointer cast would.
    std::memcpy(&b, &v, 4);
    return b;
}

// Tallies for one material name. meshes maps a mesh key to its number of draws, from which the
// report works out how often meshes repeat.
struct DrawRow {
    size_t draws = 0;
    std::set<uint32_t> instances;
    std::set<std::pair<uint32_t, uint64_t>> pairs;
    std::map<uint64_t, size_t> meshes;
};

}  // namespace

// Applies the same layer and frustum tests as countVisible, then sorts each visible primitive into
// a row by material name. Primitives without a material instance record or its info are left out
// of the totals. The rows are summed up only after the loop, since the heading line needs the
// overall pair count.
std::string drawStatsReport(const gfx::SceneStruct& scene, const Frustum& frustum, uint8_t layers) {
    const gfx::Engine& e = *module().engine;
    std::map<std::string, DrawRow> rows;
    size_t visible = 0, atlasDraws = 0, probeDraws = 0;
    size_t byPrimitives[4] = {};
    std::vector<uint32_t> entities(scene.entities.begin(), scene.entities.end());
    std::sort(entities.begin(), entities.end());
    for (uint32_t entity : entities) {
        const auto r = e.renderables.find(entity);
        if (r == e.renderables.end() || r->second.primitives.empty()) continue;
        const gfx::EntityRecord* rec = e.entities.get(entity);
        if (!((rec ? rec->layerMask : 1) & layers)) continue;
        glm::vec3 centre = r->second.centre, half = r->second.halfExtent;
        if (rec) {
            centre = glm::vec3(rec->world.get() * glm::vec4(centre, 1.0f));
            glm::mat3 a(rec->world);
            for (int i = 0; i < 3; ++i) a[i] = glm::abs(a[i]);
            half = a * half;
        }
        if (!frustum.intersects(centre, half)) continue;
        const glm::vec3 c = r->second.centre, h = r->second.halfExtent;
        // The mesh is identified by its local box alone, so different meshes with equal boxes
        // count as one, while the same mesh placed many times keeps one key. Shifts and
        // multipliers spread the six values over 64 bits.
        const uint64_t key = (bitsOf(c.y) << 13) ^ (bitsOf(c.z) << 33) ^ (bitsOf(c.x) * 0xc2b2ae3d27d4eb4full) ^
                             (bitsOf(h.x) * 0x9e3779b97f4a7c15ull) ^ (bitsOf(h.y) << 21) ^ (bitsOf(h.z) << 42);
        bool lightmapped = false;
        for (size_t i = 0; i < r->second.primitives.size(); ++i) {
            const uint32_t id = r->second.primitives[i].materialInstance;
            const gfx::MaterialInstanceRecord* inst = e.materialInstances.get(id);
            if (!inst || !inst->info) continue;
            // A material counts as lightmapped when it has both parameters; the fourth component
            // of objectProbes then tells probe draws (above 0.5) from atlas draws.
            if (inst->info->find("lightmapST") && inst->info->find("objectProbes")) {
                float probes = 0.0f;
                for (size_t k = 0; k < inst->info->parameters.size(); ++k) {
                    if (inst->info->parameters[k].name == "objectProbes") probes = inst->values[k].f[3];
                }
                ++(probes > 0.5f ? probeDraws : atlasDraws);
                lightmapped = true;
            }
            DrawRow& row = rows[inst->info->name];
            ++row.draws;
            row.instances.insert(id);
            row.pairs.insert({id, key ^ i});
            // The primitive index is mixed in so that the parts of one renderable count as
            // separate meshes.
            ++row.meshes[key ^ (uint64_t(i) * 0x100000001b3ull)];
            ++visible;
        }
        // Counts the renderable once, however many of its primitives are lightmapped. Empty ones
        // were skipped above, so the index starts at 0; a renderable with 6 primitives lands in
        // the last slot, 3.
        if (lightmapped) ++byPrimitives[std::min<size_t>(r->second.primitives.size(), 4) - 1];
    }
    size_t pairs = 0;
    for (const auto& [name, row] : rows) pairs += row.pairs.size();
    char line[512];
    std::snprintf(line, sizeof line, "[draw-stats] %zu visible primitives, %zu distinct (material instance, mesh) pairs\n",
                  visible, pairs);
    std::string text = line;
    for (const auto& [name, row] : rows) {
        size_t repeats[4] = {};
        // Adds n and not 1, because the columns count draws: a mesh drawn 5 times adds 5 to the
        // x4-15 column.
        for (const auto& [mesh, n] : row.meshes) repeats[n == 1 ? 0 : n <= 3 ? 1 : n <= 15 ? 2 : 3] += n;
        std::snprintf(line, sizeof line,
                      "[draw-stats]   %-28s draws %6zu  material instances %6zu  distinct meshes %6zu  | draws by how "
                      "often their mesh repeats: x1 %zu, x2-3 %zu, x4-15 %zu, x16+ %zu\n",
                      name.c_str(), row.draws, row.instances.size(), row.meshes.size(), repeats[0], repeats[1],
                      repeats[2], repeats[3]);
        text += line;
    }
    std::snprintf(line, sizeof line,
                  "[draw-stats] lightmapped draws: %zu with an atlas rect, %zu small statics (probe cubes); their "
                  "renderables by primitive count: 1 = %zu, 2 = %zu, 3 = %zu, 4+ = %zu\n",
                  atlasDraws, probeDraws, byPrimitives[0], byPrimitives[1], byPrimitives[2], byPrimitives[3]);
    return text + line;
}

// Prints a single report per process, on the eighth call made while the setting is on. Calls with
// the setting off do not advance the counter, and an engine restart does not reset it.
void drawStatsOnce(const gfx::SceneStruct& scene, const Frustum& frustum, uint8_t layers) {
    const bool enabled = module().settings.drawStats;
    static int calls = 0;
    if (!enabled || ++calls != 8) return;
    // Straight to standard output, not through the log.
    std::fputs(drawStatsReport(scene, frustum, layers).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace gl

using namespace gl;

// Returns averages since the previous successful call and starts a new period. The first call also
// turns CPU timing on, so its own CPU figures are normally still 0. Without an engine, scene or
// view it returns false with out zeroed, and the sums gathered so far are kept.
bool getFrameStats(VuvoziFrameStats* out) {
    if (!out) return false;
    std::memset(out, 0, sizeof *out);
    StatsState& st = stats();
    st.cpuOn = true;
    Module& m = module();
    gfx::SceneStruct* s = m.currentScene;
    if (!m.engine || !s || !s->hasView) return false;
    if (st.cpuFrames > 0) {
        // Turns a sum of microseconds into mean milliseconds: 24000 over 8 frames gives 3. The
        // frame count is checked first because it is the divisor.
        const double k = 0.001 / st.cpuFrames;
        out->cpuUpdateMs = float(st.updateUs * k);
        out->cpuSubmitMs = float(st.submitUs * k);
        for (int i = 0; i < 13; ++i) out->phaseMs[i] = float(st.phaseUs[i] * k);
        for (int i = 0; i < 4; ++i) out->submitSplitMs[i] = float(st.submitSplitUs[i] * k);
        out->cpuFrames = st.cpuFrames;
    }
    st.updateUs = st.submitUs = 0.0;
    std::fill(std::begin(st.phaseUs), std::end(st.phaseUs), 0.0);
    std::fill(std::begin(st.submitSplitUs), std::end(st.submitSplitUs), 0.0);
    st.cpuFrames = 0;
    if (s->camera) {
        const auto cam = m.engine->cameras.find(s->camera);
        const gfx::EntityRecord* camEntity = m.engine->entities.get(s->camera);
        if (cam != m.engine->cameras.end() && camEntity) {
            glm::dmat4 proj = glm::make_mat4(cam->second.projection);
            if (!cam->second.hasProjection) proj = glm::dmat4(1.0);
            // Projection times the inverse of the camera's world matrix takes world points to clip
            // space, the form frustumOf expects. A camera with no projection set uses the
            // identity.
            const glm::mat4 clip = glm::mat4(proj) * glm::inverse(camEntity->world.get());
            const Frustum f = frustumOf(clip);
            countVisible(*s, f, s->view.visibleLayers, *out);
            if (s->hasScene) drawStatsOnce(*s, f, s->view.visibleLayers);
            // Overlays are tested against the main camera's frustum, not one of their own; an
            // overlay without a view counts on all eight layers.
            for (uint32_t id : s->overlays) {
                if (const gfx::SceneStruct* o = findScene(id)) {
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
    // A value outside 0 to 3 is reported as 0.
    out->shadowType = static_cast<uint8_t>(v.post.shadowType) <= 3 ? static_cast<uint8_t>(v.post.shadowType) : 0;
    return true;
}

// Call once per frame: cpuFrames, raised here, is the divisor for these sums and also for those of
// frameStatsSubmitSplit. Phases are looked up by name in the engine's debug properties, and one
// that is absent adds nothing.
void frameStatsCpuAdd(double updateUs, double submitUs) {
    StatsState& st = stats();
    st.updateUs += updateUs;
    st.submitUs += submitUs;
    if (gfx::Engine* e = module().engine.get()) {
        for (int i = 0; i < 13; ++i) {
            const auto it = e->debugProperties.find(kPhases[i]);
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

// Setting the current value again changes nothing, so a host may repeat the call without losing
// counts; a real change in either direction restarts them.
void setFramePacing(bool on) {
    StatsState& st = stats();
    if (st.pacingOn == on) return;
    st.pacingOn = on;
    st.paceSince = st.paceFrames = 0;
    st.paceGpuNs = 0.0;
    st.paceGpuFrames = 0;
    std::fill(std::begin(st.paceStay), std::end(st.paceStay), 0u);
    st.paceLastPresent = -1;
}

// Counts the frame whether or not pacing is on; framePacingOn lets a caller check that first.
void framePacingFrame(void) {
    StatsState& st = stats();
    ++st.paceFrames;
    if (++st.paceSince < 8) return;
    st.paceSince = 0;
    // The history read every 8th frame is empty here: no presents and no GPU times to count.
}

// Reports the counts since the last read and then clears them; paceSince is left alone, so the
// eight-frame rhythm runs on across reads.
bool getFramePacing(FramePacingStats* out) {
    if (!out) return false;
    std::memset(out, 0, sizeof *out);
    StatsState& st = stats();
    if (!module().engine) return false;
    out->frames = st.paceFrames;
    for (int b = 1; b <= 7; ++b) {
        out->presents += st.paceStay[b];
        // Finds the fullest slot: 10 in slot 1 and 50 in slot 2 give 60 presents and a
        // modeInterval of 2. On a tie the lower slot stays, and with no counts both mode fields
        // remain 0.
        if (st.paceStay[b] > out->modeCount) {
            out->modeCount = st.paceStay[b];
            out->modeInterval = uint32_t(b);
        }
    }
    out->periodMs = st.pacePeriodMs;
    if (st.paceGpuFrames > 0) out->gpuMs = float(st.paceGpuNs / st.paceGpuFrames * 1e-6);
    st.paceFrames = 0;
    st.paceGpuNs = 0.0;
    st.paceGpuFrames = 0;
    std::fill(std::begin(st.paceStay), std::end(st.paceStay), 0u);
    return true;
}
