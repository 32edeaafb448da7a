// The 3D scene's audio glue: bindings of sources, zones and the listener to entities, and the
// per-frame step that copies their transforms into the engine and probes occlusion.
#include <audio/audio_glue.h>
#include <audio/caud.h>

#include <cmath>
#include <unordered_map>

#include "glue_scene.h"

namespace {

// Holds a source's last position so that velocity can be derived from it. While hasPrev is false,
// prev is no real position and the velocity comes out as zero.
struct Bound {
    uint32_t entity = 0;
    float prev[3] = {0, 0, 0};
    bool hasPrev = false;
};

struct Glue {
    std::unordered_map<uint32_t, Bound> sources;
    std::unordered_map<uint32_t, uint32_t> zones;
    uint32_t listenerEntity = 0;
    float listenerPrev[3] = {0, 0, 0};
    bool listenerHasPrev = false;
    uint32_t occlusionCursor = 0;
    const AudioSceneAccess* scene = &audio::kSceneAccess;
};

Glue& glue() {
    static Glue g;
    return g;
}

/// Velocity from the movement since the previous frame, at most 60 long; then p becomes prev.
void velocity(const float* p, float* prev, bool& hasPrev, float dt, float* v) {
    v[0] = v[1] = v[2] = 0.0f;
    // The first frame after a binding has no previous position, and a dt near zero would blow up
    // the quotient; both give zero velocity.
    if (dt > 0.00001f && hasPrev) {
        for (int i = 0; i < 3; ++i) v[i] = (p[i] - prev[i]) / dt;
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Scales the whole vector, so its direction survives: 3 units in 0.02 s give 150, and each
        // component is multiplied by 0.4.
        if (len > 60.0f) {
            for (int i = 0; i < 3; ++i) v[i] *= 60.0f / len;
        }
    }
    for (int i = 0; i < 3; ++i) prev[i] = p[i];
    hasPrev = true;
}

/// Position (column 3), forward (-column 2, normalised) and up (column 1, normalised).
void pose(const float* m, float* position, float* forward, float* up) {
    for (int i = 0; i < 3; ++i) position[i] = m[12 + i];
    const float lf = std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]);
    const float lu = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
    for (int i = 0; i < 3; ++i) {
        forward[i] = lf > 0.0f ? -m[8 + i] / lf : 0.0f;
        up[i] = lu > 0.0f ? m[4 + i] / lu : 0.0f;
    }
}

// Sends three parallel probes from the source towards the listener, 0.5 apart in the horizontal
// plane, and returns the share that hit: 0, 1/3, 2/3 or 1.
float occlusionOf(const Glue& g, uint32_t entity, const float* s, const float* l) {
    const float d[3] = {l[0] - s[0], l[1] - s[1], l[2] - s[2]};
    const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Also keeps dist away from zero for the divisions below and reach at about 0.1 or more.
    if (dist < 0.7f) return 0.0f;
    const float u[3] = {d[0] / dist, d[1] / dist, d[2] / dist};
    // The horizontal perpendicular of u. It shrinks to nothing when the listener is straight above
    // or below, and the x axis then takes its place.
    float side[3] = {-u[2], 0.0f, u[0]};
    float len = std::sqrt(side[0] * side[0] + side[2] * side[2]);
    if (len < 0.001f) {
        side[0] = 1.0f;
        side[2] = 0.0f;
        len = 1.0f;
    }
    const float off[3] = {side[0] / len * 0.5f, 0.0f, side[2] / len * 0.5f};
    // Ends the probes 0.6 short of the listener: at a distance of 5 they are 4.4 long.
    const float reach = dist - 0.6f;
    int hits = 0;
    for (float k : {-1.0f, 0.0f, 1.0f}) {
        const float from[3] = {s[0] + off[0] * k, s[1] + off[1] * k, s[2] + off[2] * k};
        const float to[3] = {from[0] + u[0] * reach, from[1] + u[1] * reach, from[2] + u[2] * reach};
        if (g.scene->probe(entity, from, to) > 0) ++hits;  // -1: no physics world, no hit
    }
    return float(hits) / 3.0f;
}

}  // namespace

void audioSetSceneAccess(const AudioSceneAccess* access) {
    // Only the pointer is kept, so the table must outlive its use here; null brings back the
    // default.
    glue().scene = access ? access : &audio::kSceneAccess;
}

extern "C" {

void audioAttachSource(uint32_t source, uint32_t entity) {
    if (source == 0 || entity == 0) return;
    // Attaching again drops the old position, so a jump between entities does not count as
    // movement.
    glue().sources[source] = Bound{entity, {0, 0, 0}, false};
}

void audioDetachSource(uint32_t source) { glue().sources.erase(source); }

void audioAttachZone(uint32_t zone, uint32_t entity) {
    if (zone == 0 || entity == 0) return;
    glue().zones[zone] = entity;
}

void audioDetachZone(uint32_t zone) { glue().zones.erase(zone); }

void audioSetListener(uint32_t entity) {
    Glue& g = glue();
    g.listenerEntity = entity;
    g.listenerHasPrev = false;
}

void audioResetBindings(void) {
    Glue& g = glue();
    g.sources.clear();
    g.zones.clear();
    g.listenerEntity = 0;
    g.listenerHasPrev = false;
    g.occlusionCursor = 0;
}

void updateAudio(float dt) {
    Glue& g = glue();
    if (!caudHasSupport() || !g.scene->sceneOpen()) return;
    float m[16];
    bool listener = false;
    float lp[3], lf[3], lu[3];
    // Falls back to the camera when no listener entity is set or its matrix cannot be read. With
    // neither, no listener pose is sent and occlusion is skipped.
    if ((g.listenerEntity && g.scene->worldMatrix(g.listenerEntity, m)) || g.scene->cameraMatrix(m)) {
        pose(m, lp, lf, lu);
        float v[3];
        velocity(lp, g.listenerPrev, g.listenerHasPrev, dt, v);
        caudListenerSetPose(lp, lf, lu, v);
        listener = true;
    }
    for (auto& [source, b] : g.sources) {
        if (!g.scene->worldMatrix(b.entity, m)) continue;
        float p[3], f[3], u[3], v[3];
        pose(m, p, f, u);
        velocity(p, b.prev, b.hasPrev, dt, v);
        caudSourceSetPose(source, p, f, v);
    }
    for (const auto& [zone, entity] : g.zones) {
        if (g.scene->worldMatrix(entity, m)) caudZoneSetPose(zone, m);
    }
    if (!listener || g.sources.empty()) return;
    // Spreads the probing over frames: with 20 sources, successive frames start at 0, 8, 16 and 4.
    // A pass stops at the end of the map without wrapping.
    const size_t skip = g.occlusionCursor % g.sources.size();
    size_t index = 0;
    int budget = 8;
    for (const auto& [source, b] : g.sources) {
        if (budget == 0) break;
        if (index++ < skip) continue;
        if (!caudSourceOcclusionEnabled(source) || !g.scene->worldMatrix(b.entity, m)) continue;
        // Spent only on sources that are probed, so a frame makes at most 24 probes.
        --budget;
        const float s[3] = {m[12], m[13], m[14]};
        caudSourceSetOcclusion(source, occlusionOf(g, b.entity, s, lp));
    }
    g.occlusionCursor += 8;
}

}  // extern "C"
