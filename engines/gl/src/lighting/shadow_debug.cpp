// Sun shadow diagnostics (VUVOZI_SHADOW_DEBUG): the fit log and the shadow-atlas overlay switched
// on once per engine, and every 120 rendered frames a report of the renderables in the sun's map
// when it changed.
#include <core/log.h>
#include <core/log_text.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lighting.h"
#include "module.h"

namespace gl {
namespace {

// The engine pointers are compared by address and never dereferenced, so they may outlive the
// engine they name.
struct DebugState {
    const gfx::Engine* fitLogOn = nullptr;  // the engine each switch was applied to
    const gfx::Engine* overlayOn = nullptr;
    uint64_t frame = 0;
    std::string last;
};
DebugState& debugState() {
    return fileState<DebugState>(module().files.shadowDebug);
}

const char* shadowTypeName(gfx::ShadowType t) {
    switch (t) {
        case gfx::ShadowType::Vsm: return "VSM";
        case gfx::ShadowType::Dpcf: return "DPCF";
        case gfx::ShadowType::Pcss: return "PCSS";
        default: return "PCF";
    }
}

/// The entity's and its ancestors' names, outermost first, while the label stays within 60 characters.
std::string label(const gfx::Engine& e, uint32_t entity) {
    std::vector<const std::string*> names;  // innermost first
    size_t width = 0;
    // Walks up the parents until id 0 or a missing record. Unnamed ancestors are stepped over and
    // cost no width.
    for (uint32_t id = entity; id != 0;) {
        const gfx::EntityRecord* r = e.entities.get(id);
        if (!r) break;
        if (r->hasName && !r->name.empty()) {
            // The innermost name is taken whatever its length; the limit applies from the second
            // on. The 3 is the width of " > ": "wheel" under "car" counts 5 + 3 + 3 = 11.
            if (!names.empty() && width + r->name.size() + 3 > 60) break;
            width += r->name.size() + (names.empty() ? 0 : 3);
            names.push_back(&r->name);
        }
        id = r->parent;
    }
    std::string text;
    // With no name anywhere on the path the entity number stands in, as in "#42".
    if (names.empty()) return text.append("#").append(std::to_string(entity));
    // Names were gathered from the inside out, so they are written backwards, with a separator
    // after all but the innermost.
    for (size_t i = names.size(); i-- > 0;) text.append(*names[i]).append(i ? " > " : "");
    return text;
}

struct Row {
    float largest;
    std::string text;
};

}  // namespace

// Forgetting the engine pointers makes the next tick apply the switches again, even if a new
// engine sits at the old address.
void resetShadowDebug() { debugState() = DebugState{}; }

void shadowDebugTick() {
    shadowDebugTickWith(module().settings.shadowDebug);
}

void shadowDebugTickWith(int mode) {
    Module& m = module();
    gfx::SceneStruct* s = m.currentScene;
    // Ticks that stop here do not advance the frame counter, so the 120-frame rhythm counts ticks
    // with a scene and debugging switched on.
    if (!s || !s->hasScene || !m.engine || mode <= 0) return;
    gfx::Engine& e = *m.engine;
    DebugState& d = debugState();
    const gfx::ShadowType type = sunShadowType();
    const bool moments = type == gfx::ShadowType::Vsm || type == gfx::ShadowType::Pcss;
    // The two switches are tracked apart, each with its own engine pointer.
    if (d.fitLogOn != &e) {
        d.fitLogOn = &e;
        e.debugProperties["d.shadowmap.log_directional_fit"] = 1.0f;
    }
    if (d.overlayOn != &e) {
        // The overlay settings are read once per engine. A later change of shadow type, mode or
        // environment values does not reach the overlay until resetShadowDebug or another engine.
        d.overlayOn = &e;
        e.debugProperties["d.shadowmap.display_shadow_texture"] = 1.0f;
        const EnvSettings& set = m.settings;
        const double scale = set.shadowDebugScale.value_or(0.35);
        // The defaults follow the shadow type in force at this moment; an explicit setting wins
        // over them, and so does an explicit 0.
        const int channel = static_cast<int>(set.shadowDebugChannel.value_or(moments ? 2.0 : 0.0));
        const double power = set.shadowDebugPower.value_or(moments ? 0.18 : 1.0);
        const int level = static_cast<int>(set.shadowDebugLevel.value_or(0.0));
        e.debugProperties["d.shadowmap.display_shadow_texture_scale"] = float(scale);
        e.debugProperties["d.shadowmap.display_shadow_texture_channel"] = float(channel);
        e.debugProperties["d.shadowmap.display_shadow_texture_power"] = float(power);
        e.debugProperties["d.shadowmap.display_shadow_texture_level"] = float(level);
        if (mode > 1) e.debugProperties["d.shadowmap.visualize_cascades"] = 1.0f;
        pkgPrintf("[shadowdebug] the shadow atlas is drawn over the frame: channel %d, power %.2f, level %d, scale %.2f\n",
                  channel, power, level, scale);
    }
    // The first report falls on tick 60 (counter 59), then on 180, 300 and so on, which gives the
    // scene time to load before the first one.
    if (d.frame++ % 120 != 59) return;

    size_t renderables = 0;
    std::vector<Row> rows;
    std::vector<uint32_t> entities(s->entities.begin(), s->entities.end());
    std::sort(entities.begin(), entities.end());  // equal extents keep a stable order
    for (uint32_t entity : entities) {
        const auto it = e.renderables.find(entity);
        if (it == e.renderables.end()) continue;
        ++renderables;
        const gfx::Renderable& r = it->second;
        // Under VSM and PCSS a renderable that only receives shadows is listed too; under the
        // other types just the casters are.
        if (!r.castShadows && !(r.receiveShadows && moments)) continue;
        glm::vec3 c = r.centre, h = r.halfExtent;
        if (const gfx::EntityRecord* rec = e.entities.get(entity)) {
            c = glm::vec3(rec->world.get() * glm::vec4(r.centre, 1.0f));
            glm::mat3 a(rec->world);
            // Taking absolute columns gives the half extent of the axis-aligned box around the
            // transformed one. A half extent of (2, 1, 1) turned 45 degrees about Z becomes about
            // (2.12, 2.12, 1).
            for (int i = 0; i < 3; ++i) a[i] = glm::abs(a[i]);
            h = a * r.halfExtent;
        }
        char line[256];
        std::snprintf(line, sizeof line,
                      "[shadowdebug]   %-44s at (%7.2f %6.2f %7.2f) half (%6.2f %6.2f %6.2f) cast %d recv %d ch0 %d ch1 %d\n",
                      logSafe(label(e, entity)).c_str(), c.x, c.y, c.z, h.x, h.y, h.z, r.castShadows ? 1 : 0,
                      r.receiveShadows ? 1 : 0, r.lightChannels & 1 ? 1 : 0, r.lightChannels & 2 ? 1 : 0);
        // The largest world half extent is the sort key, which puts the objects most likely to
        // stretch the sun's fit at the top.
        rows.push_back(Row{std::max({h.x, h.y, h.z}), line});
    }
    // The sort is stable, so equal sizes keep the entity order from above. Without that the text
    // could differ between reports of an unchanged scene and defeat the comparison below.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.largest > b.largest; });
    std::string joined;
    for (const Row& row : rows) joined += row.text;
    // The comparison covers the row text alone, so a report appears when a listed object moves,
    // changes its flags, or enters or leaves the list.
    if (joined == d.last) return;
    d.last = joined;
    pkgPrintf("[shadowdebug] %zu of %zu renderable(s) are in the sun's map (%s%s):\n%s", rows.size(), renderables,
              shadowTypeName(type), moments ? ": every receiver casts" : "", joined.c_str());
    std::fflush(stdout);
}

}  // namespace gl
