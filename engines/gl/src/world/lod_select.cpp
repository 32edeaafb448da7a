// The once-a-frame level-of-detail pass: fades, written transforms, movement checks, the ground
// grid walk with its skips, per-group evaluation, the A/B switch and the statistics report.
#include "lod.h"

#include <gl/cscene.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "lighting.h"
#include "module.h"

namespace gl::lod {

namespace {

// Picks a detail level for each group once per pass, from the group's size on screen, and holds
// out of the scene what is too small, too far or out of view. select drives the pass: it advances
// fades, refreshes groups whose transforms were written, samples static groups for movement and
// evaluates moving ones, and only then walks the ground grid. The shared state() links the steps,
// and frameOf must have filled a Frame before any test runs. walkCells tries to settle a whole
// cell first, then a member from its cached CellEntry, and calls evaluate when neither is enough.
// Batches are rebuilt last, once membership has settled.
constexpr float kThreshold[3] = {0.3f, 0.12f, 0.05f};

struct Frame {
    glm::vec4 planes[6];  // left, right, bottom, top, far, near; normals out
    glm::vec3 camera{0.0f};
    glm::vec3 forward{0.0f, 0.0f, -1.0f};
    float tanHalfFov = 0.0f;
    gfx::SceneStruct* scene = nullptr;
    bool sun = false;
    glm::vec3 sunDir{0.0f};
    // Shadow reach.
    bool reachActive = false;
    float maxTravel = 0.0f;
    glm::vec4 reachPlanes[6];
    float foliageFactor = 0.0f;
    bool statsFrame = false;
};

// The normals point out of the volume, so a positive distance is outside and a sphere fails once
// its centre is more than r beyond one plane. Planes are tested one at a time, so a sphere near a
// corner can pass without touching the volume; the error is on the side of keeping.
bool sphereInPlanes(const glm::vec4* planes, glm::vec3 c, float r) {
    for (int i = 0; i < 6; ++i) {
        if (glm::dot(glm::vec3(planes[i]), c) + planes[i].w > r) return false;
    }
    return true;
}

// Subtracting dot(abs(n), h) gives the signed distance of the box corner lying deepest inside the
// plane. If even that corner is outside, the whole box is. Like the sphere test, it may keep a box
// that sits just off a corner of the volume.
bool boxInPlanes(const glm::vec4* planes, glm::vec3 c, glm::vec3 h) {
    for (int i = 0; i < 6; ++i) {
        const glm::vec3 n(planes[i]);
        if (glm::dot(n, c) + planes[i].w - glm::dot(glm::abs(n), h) > 0.0f) return false;
    }
    return true;
}

// The opposite corner to boxInPlanes: the one farthest out must still be strictly inside all six
// planes. The negated comparison makes a NaN count as not inside, so callers fall back to testing
// members singly.
bool boxWhollyInside(const glm::vec4* planes, glm::vec3 c, glm::vec3 h) {
    for (int i = 0; i < 6; ++i) {
        const glm::vec3 n(planes[i]);
        if (!(glm::dot(glm::abs(n), h) + glm::dot(n, c) + planes[i].w < 0.0f)) return false;
    }
    return true;
}

// Tests whether a sphere sliding along the sun direction, as its shadow does, can get behind each
// plane within maxTravel. s is how far the sphere lies outside, k how fast it moves outward. With
// s = 6 and k = -0.5 it needs 12 units of travel, so a maxTravel of 10 rejects it. A k near zero
// or positive never brings it back in. Each plane is judged alone, so the answer errs towards
// keeping the group.
bool sweptSphereInside(const Frame& f, glm::vec3 c, float r) {
    for (int i = 0; i < 6; ++i) {
        const glm::vec3 n(f.reachPlanes[i]);
        const float s = glm::dot(n, c) + f.reachPlanes[i].w - r;
        if (s >= 0.0f) {
            const float k = glm::dot(n, f.sunDir);
            if (k >= -1e-6f || f.maxTravel < s / -k) return false;
        }
    }
    return true;
}

// The radius as a fraction of half the viewport height at that distance. A radius of 1 at distance
// 20 with tanHalfFov 0.5 gives 1 / (20 * 0.5) = 0.1. A camera inside the sphere gets 1, which also
// keeps a zero distance out of the division.
float screenSize(const Frame& f, glm::vec3 center, float radius) {
    const float d = glm::length(f.camera - center);
    if (d <= radius) return 1.0f;
    return radius / (d * f.tanHalfFov);
}

/// The level reached from `level` with hysteresis: a quarter more size to go finer.
int levelWithHysteresis(int level, float s, float bias) {
    // With bias 1, a group at level 1 needs a size of 0.375 to reach level 0 but falls back only
    // below 0.3, so a size wavering between the two causes no flicker. Either loop may cross
    // several levels in one call. A larger bias raises the thresholds and so gives coarser levels
    // sooner.
    int b = level;
    while (b > 0 && s >= kThreshold[b - 1] * bias * 1.25f) --b;
    while (b < 3 && s < kThreshold[b] * bias) ++b;
    return b;
}

// Distance from the camera to the plant or to the path of its shadow, whichever is nearer, less
// the radius; it is negative when the camera is within that reach.
float foliageDistance(const Frame& f, glm::vec3 center, float radius) {
    if (f.sun && f.sunDir.y < -0.05f) {
        // The segment runs from the centre along the sun direction until it has dropped by one
        // radius. With sunDir.y = -0.5 and radius 4 it is 8 units long. The -0.05 limit above
        // keeps a nearly level sun from stretching it without bound.
        const glm::vec3 v = f.sunDir * (radius / -f.sunDir.y);
        const float vv = glm::dot(v, v);
        // t is the camera's projection onto the segment, clamped to its ends. The vv test covers a
        // zero radius, where the segment shrinks to a point.
        const float t = vv > 0.0f ? std::clamp(glm::dot(f.camera - center, v) / vv, 0.0f, 1.0f) : 0.0f;
        return glm::length(f.camera - (center + v * t)) - radius;
    }
    return glm::length(f.camera - center) - radius;
}

// The first renderable of the finest level speaks for the whole group. It reads the live
// castShadows flag, which evaluate itself switches for plants, so a plant beyond the casting
// distance is no longer kept for its shadow.
bool firstCastsShadows(const Group& g) {
    if (g.levels.empty() || g.levels[0].empty()) return false;
    const gfx::Engine& en = *module().engine;
    auto it = en.renderables.find(g.levels[0][0].entity);
    return it != en.renderables.end() && it->second.castShadows;
}

void countLevel(int level) {
    if (state().settings.stats) ++state().stats.hist[std::clamp(level, 0, 3)];
}

/// Chooses the group's level and whether it is held out; true when it is not visible.
bool evaluate(const Frame& f, Group& g, CellEntry* entry) {
    State& st = state();
    const Settings& set = st.settings;
    const float D = set.foliageCast;
    // Shadow casting of plants is settled before any visibility test, so it is also updated for
    // groups that end up held out. With D = 40 a plant starts casting below 40 and stops at 43.
    // Renderables are touched only when the answer flips, and on all levels, so a later mesh
    // switch needs no further change.
    if (D > 0.0f && g.plant && g.castsShadows && !g.boundsEmpty) {
        const float d = foliageDistance(f, g.center, g.radius);
        const bool casting = d < (g.castingNow ? D + 3.0f : D);
        if (casting != g.castingNow) {
            g.castingNow = casting;
            gfx::Engine& en = *module().engine;
            for (const auto& level : g.levels) {
                for (const Renderable& lr : level) {
                    if (auto it = en.renderables.find(lr.entity); it != en.renderables.end()) {
                        it->second.castShadows = casting;
                    }
                }
            }
        }
    }
    bool detach = false, culled = false, outside = false;
    // Level 3 is the result for a group that is hidden, out of view or beyond its cull distance,
    // since the size is not measured then.
    int b = 3;
    const float bias = set.bias;
    if (g.boundsEmpty || !g.visible) {
        detach = true;
    } else {
        bool go = true;
        if (!sphereInPlanes(f.planes, g.center, g.radius)) {
            // A group outside the view stays in the scene when its shadow can still fall into it,
            // and then goes through the distance and size tests like a visible one.
            if (f.reachActive && firstCastsShadows(g) && sweptSphereInside(f, g.center, g.radius)) {
                ++st.stats.reach;
            } else {
                detach = outside = true;
                go = false;
            }
        }
        const float d = glm::length(f.camera - g.center);
        // Measured to the near side of the sphere, so a large group is not dropped while part of
        // it is within range. A cullDistance of 0 turns the test off.
        if (go && g.cullDistance > 0.0f && g.cullDistance < d - g.radius) {
            detach = true;
            go = false;
        }
        if (go) {
            const float s = screenSize(f, g.center, g.radius);
            b = levelWithHysteresis(g.level, s, bias);
            const float w = effectiveCullSize(g);
            // A group already held out must grow a quarter past the limit to return. With w = 0.01
            // and bias 1 it leaves below 0.01 and comes back at 0.0125.
            if (w * bias > 0.0f && s < w * bias * (g.detached ? 1.25f : 1.0f)) {
                detach = culled = true;
                b = 3;
            }
        }
    }
    g.culled = culled;
    if (const int level = g.forcedLevel >= 0 ? g.forcedLevel : b; level != g.level) {
        g.level = level;
        animLevelsChanged(st);
    }
    // The mesh follows forcedMesh or the measured level, not forcedLevel, and is capped by the
    // levels that exist: a group with two levels shows mesh 1 when b is 3.
    const int m = std::min(static_cast<int>(g.levels.size()) - 1, g.forcedMesh >= 0 ? g.forcedMesh : b);
    if (m != g.meshLevel) applyMeshLevel(g, m, f.scene);
    // The order from here matters. setDetached and detachedInView come before batchUpdate, which
    // reads the latter, and batchUpdate clears synced when membership changed, so syncLevels must
    // come after it to move those renderables in or out of the scene.
    if (detach != g.detached) setDetached(g, detach, f.scene);
    // Separates groups culled within the view from those merely outside it. batchUpdate makes the
    // first kind leave their batches, while the second kind may keep their place as the camera
    // turns.
    g.detachedInView = detach && !outside;
    batchUpdate(g, g.root, f.scene);
    if (!g.synced) syncLevels(g, f.scene);
    countLevel(g.level);
    // Copies what walkCells needs to repeat this decision without looking up the group. Any new
    // input to the choice above has to be cached here too, or the cached path will miss its
    // changes.
    if (entry) {
        entry->center = g.center;
        entry->radius = g.radius;
        entry->cullDistance = g.cullDistance;
        entry->cullSize = effectiveCullSize(g);
        entry->level = static_cast<uint8_t>(g.level);
        entry->detached = g.detached;
        entry->castingNow = g.castingNow;
        entry->shadowCaster = firstCastsShadows(g);
        entry->foliageCaster = D > 0.0f && g.plant && g.castsShadows && !g.boundsEmpty;
        // Hidden, boundless or forced groups are marked so that walkCells sends them through
        // evaluate each time it reaches them, as the cached test knows nothing of those cases.
        entry->cacheable = g.visible && !g.boundsEmpty && g.forcedMesh < 0 && g.forcedLevel < 0;
        entry->dirty = 0;
        entry->epoch = st.epoch;
    }
    return !g.visible;
}

// Fills the camera part of the Frame and returns false without a camera, in which case select
// drops the whole pass.
bool frameOf(gfx::SceneStruct* scene, Frame& f) {
    gfx::Engine& en = *module().engine;
    const gfx::EntityRecord* cam = en.entities.get(scene->camera);
    if (!scene->camera || !cam) return false;
    const float fovDeg = cameraFovDeg(*scene);
    f.tanHalfFov = std::tan(fovDeg * 0.5f * 3.14159265358979f / 180.0f);
    const gfx::View& v = scene->view;
    const float aspect = v.viewport[2] && v.viewport[3] ? float(v.viewport[2]) / float(v.viewport[3]) : 1.0f;
    // Keeps near above zero and far at least twice near, so the projection stays well defined for
    // a zero or inverted range.
    const float nearP = std::max(scene->nearPlane, 1e-4f);
    const float farP = std::max(scene->farPlane, nearP * 2.0f);
    const glm::mat4 proj = glm::perspective(glm::radians(fovDeg), aspect, nearP, farP);
    const glm::mat4 pv = proj * glm::inverse(cam->world.get());
    // glm stores columns, so the rows of the combined matrix are gathered by hand. Sums and
    // differences of the rows give the six clip planes, for a clip depth running from -w to w.
    const glm::vec4 r0(pv[0][0], pv[1][0], pv[2][0], pv[3][0]), r1(pv[0][1], pv[1][1], pv[2][1], pv[3][1]);
    const glm::vec4 r2(pv[0][2], pv[1][2], pv[2][2], pv[3][2]), r3(pv[0][3], pv[1][3], pv[2][3], pv[3][3]);
    const glm::vec4 inward[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 - r2, r3 + r2};
    // Negating turns the normals outward, and dividing by the normal's length makes dot(n, p) + w
    // a distance in world units, as the tests against radii require.
    for (int i = 0; i < 6; ++i) f.planes[i] = -inward[i] / glm::length(glm::vec3(inward[i]));
    f.camera = glm::vec3(cam->world[3]);
    f.forward = glm::normalize(-glm::vec3(cam->world[2]));
    // With no renderer scene this is null: setDetached and syncLevels then return at once, and
    // batchUpdate makes members leave their batches.
    f.scene = scene->hasScene ? scene : nullptr;
    return true;
}

double microsSince(double t0) { return (now() - t0) * 1e6; }

// Flips the named knob between its A and B sides every abSeconds. The first call only announces A
// and starts the clock, so A gets a full interval.
void abSwitch() {
    State& st = state();
    Settings& s = st.settings;
    if (s.abKnob.empty()) return;
    const double t = now();
    if (!st.abStarted) {
        st.abStarted = true;
        st.abNext = t + s.abSeconds;
        printf("[ab] %s = A\n", s.abKnob.c_str());
        fflush(stdout);
        return;
    }
    if (t < st.abNext) return;
    st.abNext = t + s.abSeconds;
    s.abB = !s.abB;
    printf("[ab] %s = %s\n", s.abKnob.c_str(), s.abB ? "B" : "A");
    fflush(stdout);
    // walkCells reads this knob afresh on each pass and no batch or scene membership depends on
    // it, so nothing has to be rebuilt.
    if (s.abKnob == "lod_alternate") return;
    // A null scene makes each group leave its batches, and the cleared synced flag forces a new
    // scene sync, so the next evaluation settles both under the side now in force.
    for (auto& [root, g] : st.groups) {
        batchUpdate(g, root, nullptr);
        g.synced = false;
    }
    bumpAllCells(true);
}

/// Whether everything a cell's skip depends on equals the previous pass's; remembers this one.
bool sameView(const Frame& f) {
    std::vector<float>& last = state().lastView;
    // At most 59 floats are stored: 24 for the planes, 3 for the camera, 5 flags, then 24 and 3
    // more while the shadow reach is active. Adding an input means checking this size.
    float now[64];
    size_t n = 0;
    auto put = [&](const float* v, size_t count) {
        std::copy_n(v, count, now + n);
        n += count;
    };
    put(&f.planes[0].x, 24);
    put(&f.camera.x, 3);
    const float flags[5] = {f.tanHalfFov, f.reachActive ? 1.0f : 0.0f, f.maxTravel, f.foliageFactor, 0.0f};
    put(flags, 5);
    if (f.reachActive) {
        put(&f.reachPlanes[0].x, 24);
        put(&f.sunDir.x, 3);
    }
    // The comparison is exact, so the smallest camera movement counts as a new view. Turning the
    // shadow reach on or off changes the length from 32 to 59 and so differs as well.
    const bool same = last.size() == n && std::equal(last.begin(), last.end(), now);
    last.assign(now, now + n);
    return same;
}

// Tries the cheapest answer first for each cell: repeat last pass's skip, reject the box, skip a
// distant steady cell, let a cell wait its turn, and only then walk the members. Each shortcut
// still adds to the level histogram when statistics are on, so the totals cover the skipped
// groups.
void walkCells(const Frame& f, bool viewSame) {
    State& st = state();
    const Settings& set = st.settings;
    const float bias = set.bias;
    std::vector<uint32_t> sleepers;
    for (Cell& c : st.cells) {
        if (c.members.empty()) continue;
        // With the view unchanged, a cell skipped last pass and untouched since is skipped again.
        if (viewSame && c.skip != Cell::Skip::None) {
            if (c.skip == Cell::Skip::Unchanged) {
                // Every member's cached outcome held last pass and nothing changed since.
                if (c.evaluated) {
                    ++st.stats.cells;
                    st.stats.evaluated += c.members.size();
                    if (set.stats) {
                        for (int l = 0; l < 4; ++l) st.stats.hist[l] += c.levelCounts[l];
                    }
                    continue;
                }
            } else if (c.skip == Cell::Skip::OutOfView ? c.attached == 0 && !c.boxDirty : c.steady) {
                if (c.skip == Cell::Skip::Steady) ++st.stats.skipped;
                if (set.stats) st.stats.hist[3] += static_cast<uint32_t>(c.members.size());
                continue;
            }
        }
        // Cleared before the tests, so a cell that takes none of the skipping exits below is
        // looked at afresh next pass.
        c.skip = Cell::Skip::None;
        const int32_t cx = c.cx, cz = c.cz;
        // The cell's 16-unit square grown by its largest radius, so that it holds the members'
        // whole spheres and not just their centres. With cx = 2 and R = 3, x runs from 29 to 51,
        // giving centre 40 and half size 11.
        if (c.boxDirty) {
            const float R = c.maxRadius;
            const glm::vec3 lo(16.0f * cx - R, c.minY - R, 16.0f * cz - R);
            const glm::vec3 hi(16.0f * (float(cx) + 1.0f) + R, c.maxY + R, 16.0f * (float(cz) + 1.0f) + R);
            c.boxCenter = (lo + hi) * 0.5f;
            c.boxHalf = (hi - lo) * 0.5f;
            c.boxDirty = false;
        }
        const glm::vec3 bc = c.boxCenter, bh = c.boxHalf;
        const glm::vec3 lo = bc - bh, hi = bc + bh;
        // A minimum height above the maximum means no member has contributed bounds, so the cell
        // is treated as out of view.
        const bool hasBounds = c.minY <= c.maxY;
        bool inView = hasBounds && boxInPlanes(f.planes, bc, bh);
        // The box is replaced by its enclosing sphere for the shadow test, which is looser but can
        // only keep more.
        if (!inView && f.reachActive && hasBounds) inView = sweptSphereInside(f, bc, glm::length(bh));
        if (!inView) {
            if (set.stats) st.stats.hist[3] += static_cast<uint32_t>(c.members.size());
            if (c.attached == 0) {
                c.skip = Cell::Skip::OutOfView;
                continue;
            }
            // The first pass out of view holds out the members still attached. After that attached
            // is 0, and the cell is passed over without touching its members until it comes back
            // into view.
            c.steady = c.evaluated = false;
            for (size_t i = 0; i < c.members.size(); ++i) {
                auto it = st.groups.find(c.members[i]);
                if (it == st.groups.end()) continue;
                Group& g = it->second;
                if (const int level = g.forcedLevel >= 0 ? g.forcedLevel : 3; level != g.level) {
                    g.level = level;
                    animLevelsChanged(st);
                }
                if (!g.detached) setDetached(g, true, f.scene);
                // Both flags describe groups culled within the view. Leaving detachedInView false
                // lets members keep their batches while the cell is out of sight.
                g.culled = g.detachedInView = false;
                // evaluate is not run here, so the cached entry is brought into line by hand;
                // otherwise the next cached comparison would start from an outdated level.
                c.entries[i].level = static_cast<uint8_t>(g.level);
                c.entries[i].detached = 1;
            }
            c.attached = 0;
            continue;
        }
        const bool inside = boxWhollyInside(f.planes, bc, bh);
        bool steadyNow = false;
        if (inside && f.tanHalfFov > 0.0f) {
            // Solves the size formula for the distance at which the largest plain radius drops to
            // the last threshold, 0.05. With radius 2, bias 1 and tanHalfFov 0.5 that is 2 / 0.025
            // = 80. The lines below raise it to cover cull distances, cull sizes and the foliage
            // casting band, so that beyond it no member's outcome can change.
            float reach = c.maxPlainRadius / (bias * 0.05f * f.tanHalfFov);
            reach = std::max(reach, c.maxCullReach);
            if (c.maxSizeReach > 0.0f) reach = std::max(reach, c.maxSizeReach / (f.tanHalfFov * bias));
            if (set.foliageCast > 0.0f) reach = std::max(reach, c.maxRadius * f.foliageFactor + set.foliageCast + 3.0f);
            const glm::vec3 nearest = glm::clamp(f.camera, lo, hi);
            steadyNow = glm::length(f.camera - nearest) > reach;
            // One walk with the cell already beyond its reach is needed before it may be skipped.
            // That walk settles the members at their final state and sets c.steady.
            if (steadyNow && c.steady) {
                c.skip = Cell::Skip::Steady;
                ++st.stats.skipped;
                if (set.stats) st.stats.hist[3] += static_cast<uint32_t>(c.members.size());
                continue;
            }
        }
        ++st.stats.cells;
        // Lets half the cells wait each pass in a checkerboard. Cell (2, 3) has odd parity, so it
        // waits when passFrame is even and is walked when it is odd. Only cells wholly in view now
        // and at their last walk may wait; one at the edge of the view needs its answer at once.
        if (set.alternate && !abHolds("lod_alternate") && inside && c.wasInside && c.evaluated &&
            ((static_cast<uint32_t>(cx) ^ static_cast<uint32_t>(cz) ^ st.passFrame) & 1u)) {
            ++st.stats.deferred;
            if (set.stats) {
                for (int l = 0; l < 4; ++l) st.stats.hist[l] += c.levelCounts[l];
            }
            continue;
        }
        // The box contains the members' spheres, so when it lies wholly inside the view no member
        // needs its own frustum test.
        const bool skipFrustum = inside && !abHolds("lod_inside");
        // Remembered so that the cell's own share of the histogram can be taken as a difference
        // after the walk.
        const uint32_t histBefore[4] = {st.stats.hist[0], st.stats.hist[1], st.stats.hist[2], st.stats.hist[3]};
        st.stats.evaluated += c.members.size();
        sleepers.clear();
        bool anyFull = false;
        for (size_t i = 0; i < c.members.size(); ++i) {
            const uint32_t root = c.members[i];
            CellEntry& e = c.entries[i];
            // The cached entry is trusted only if it is clean, cacheable and stamped with the
            // current epoch.
            bool full = e.dirty || !e.cacheable || e.epoch != st.epoch;
            if (!full && e.foliageCaster) {
                const float d = foliageDistance(f, e.center, e.radius);
                const float D = set.foliageCast;
                // Uses the same 3-unit band as evaluate. A change of casting has to reach the
                // renderables, which only evaluate does, so it forces the full path.
                full = (d < (e.castingNow ? D + 3.0f : D)) != static_cast<bool>(e.castingNow);
            }
            if (!full) {
                bool pDetached = false;
                int pLevel = 3;
                bool decided = false;
                // From here the tests repeat those of evaluate on the cached values, in the same
                // order and with the same margins. The two must be changed together, or cached
                // members would settle differently from fully evaluated ones.
                if (!skipFrustum && !sphereInPlanes(f.planes, e.center, e.radius)) {
                    if (f.reachActive && e.shadowCaster && sweptSphereInside(f, e.center, e.radius)) {
                        ++st.stats.reach;
                    } else {
                        pDetached = decided = true;
                    }
                }
                if (!decided) {
                    const float d = glm::length(f.camera - e.center);
                    if (e.cullDistance > 0.0f && e.cullDistance < d - e.radius) {
                        pDetached = true;
                    } else {
                        const float s = screenSize(f, e.center, e.radius);
                        pLevel = levelWithHysteresis(e.level, s, bias);
                        if (e.cullSize * bias > 0.0f && s < e.cullSize * bias * (e.detached ? 1.25f : 1.0f)) {
                            pDetached = true;
                            pLevel = 3;
                        }
                    }
                    if (pDetached) pLevel = 3;
                }
                // The outcome equals the one already applied, so the member is done without a
                // group lookup. Any difference falls through to evaluate, which applies it.
                if (pDetached == static_cast<bool>(e.detached) && pLevel == e.level) {
                    countLevel(e.level);
                    continue;
                }
            }
            auto it = st.groups.find(root);
            if (it == st.groups.end()) continue;
            anyFull = true;
            // Hidden groups are collected and put to sleep after the loop, because sleeping can
            // take members out of the very list being walked.
            if (evaluate(f, it->second, &e)) sleepers.push_back(root);
        }
        for (uint32_t root : sleepers) {
            auto it = st.groups.find(root);
            if (it == st.groups.end()) continue;
            setAsleep(it->second, root, true);
            // Being asleep is one of batchUpdate's reasons to leave, so this call takes the
            // group's renderables out of their batches.
            if (it->second.batchedCount) batchUpdate(it->second, root, f.scene);
        }
        // Sleeping may have removed the cell's members; the cell reference stays valid.
        c.steady = steadyNow;
        c.evaluated = true;
        c.wasInside = inside;
        // Set only when each member was settled from its cache. After a full evaluation the cell
        // gets one more ordinary walk, which confirms that the new state holds.
        if (!anyFull && !steadyNow) c.skip = Cell::Skip::Unchanged;
        if (set.stats) {
            for (int l = 0; l < 4; ++l) c.levelCounts[l] = static_cast<uint16_t>(st.stats.hist[l] - histBefore[l]);
        }
    }
}

// Prints averages over a window of 120 passes, the same count at which select calls it, so the
// divisor and that test must stay equal. Group and batch totals are the values of the moment, not
// averages.
void printStats(const Frame& f) {
    State& st = state();
    Stats& s = st.stats;
    const Settings& set = st.settings;
    const char* fades = st.fadeOn ? "on" : (set.fadeSeconds > 0.0f ? "off: no TAA" : "off");
    printf("[lod] %zu groups (%zu movers, %zu asleep), levels/frame 0:%.1f 1:%.1f 2:%.1f 3:%.1f, fading %zu (%s), "
           "scene renderables %zu, held out %zu, kept for their shadow %.0f, cells %zu/%zu visible (%zu waiting "
           "their frame) + %zu steady skipped, evaluated %.0f/frame\n",
           st.groups.size(), st.dynamic.size(), static_cast<size_t>(st.asleepCount), s.hist[0] / 120.0,
           s.hist[1] / 120.0, s.hist[2] / 120.0, s.hist[3] / 120.0, st.fading.size(), fades,
           f.scene ? f.scene->entities.size() : size_t{0}, st.detached.size(), s.reach / 120.0,
           static_cast<size_t>(s.cells / 120), st.cells.size(), static_cast<size_t>(s.deferred / 120),
           static_cast<size_t>(s.skipped / 120), s.evaluated / 120.0);
    printf("[lod] instance batches: %zu impostors + %zu lightmapped statics in %zu batches, %zu draws\n",
           size_t(lodbatch::memberCount(lodbatch::Kind::Impostor)),
           size_t(lodbatch::memberCount(lodbatch::Kind::LightmappedStatic)), size_t(lodbatch::batchCount()),
           size_t(lodbatch::drawCount()));
    printf("[lod] steps us/frame: written %.0f | round-robin %.0f | movers %.0f | grid %.0f | batches %.0f\n",
           s.stepUs[0] / 120, s.stepUs[1] / 120, s.stepUs[2] / 120, s.stepUs[3] / 120, s.stepUs[4] / 120);
    printf("[lod] in scene by size (%% of viewport height) groups/renderables: <0.1 %zu/%zu  0.1-0.2 %zu/%zu  "
           "0.2-0.4 %zu/%zu  0.4-0.8 %zu/%zu  0.8-1.6 %zu/%zu  >=1.6 %zu/%zu; out by LOD culling %zu groups\n",
           size_t(s.sizeGroups[0]), size_t(s.sizeRenderables[0]), size_t(s.sizeGroups[1]),
           size_t(s.sizeRenderables[1]), size_t(s.sizeGroups[2]), size_t(s.sizeRenderables[2]),
           size_t(s.sizeGroups[3]), size_t(s.sizeRenderables[3]), size_t(s.sizeGroups[4]),
           size_t(s.sizeRenderables[4]), size_t(s.sizeGroups[5]), size_t(s.sizeRenderables[5]),
           size_t(s.sizeCulled));
    fflush(stdout);
    const Stats keep = s;
    // Clears the pass counter along with the sums, which starts the next window.
    s = Stats{};
    (void)keep;
}

// A snapshot of a single pass, not an average. Held-out groups are counted only if their size
// culled them, and the rest are sorted by screen size: 0.003 is below the third edge, 0.004, and
// lands in bucket 2, printed as 0.2-0.4 percent.
void sizeCensus(const Frame& f) {
    State& st = state();
    Stats& s = st.stats;
    for (auto& [root, g] : st.groups) {
        if (g.detached) {
            if (g.culled) ++s.sizeCulled;
            continue;
        }
        if (g.asleep || g.boundsEmpty || g.levels.empty()) continue;
        const float size = screenSize(f, g.center, g.radius);
        const float edges[5] = {0.001f, 0.002f, 0.004f, 0.008f, 0.016f};
        int bucket = 5;
        for (int i = 0; i < 5; ++i) {
            if (size < edges[i]) {
                bucket = i;
                break;
            }
        }
        ++s.sizeGroups[bucket];
        // meshLevel is clamped because a group may have fewer levels than the mesh number
        // suggests; only the renderables of the shown level are counted.
        const int shown = std::clamp(g.meshLevel, 0, static_cast<int>(g.levels.size()) - 1);
        s.sizeRenderables[bucket] += g.levels[shown].size();
    }
}

/// The one shadow census of a run, on the 120th pass with a renderer scene.
void shadowStatsOnce(gfx::SceneStruct* scene) {
    State& st = state();
    if (!st.settings.shadowStats || st.shadowStatsDone || !scene || !scene->hasScene || !module().engine) return;
    // Counts only the calls that got past the test above, so passes without a renderer scene do
    // not use up the wait.
    if (++st.shadowStatCalls < 120) return;
    st.shadowStatsDone = true;
    gfx::Engine& en = *module().engine;
    size_t renderables = 0, cast = 0, receive = 0;
    std::map<std::string, size_t> casters;
    for (uint32_t e : scene->entities) {
        auto it = en.renderables.find(e);
        if (it == en.renderables.end()) continue;
        ++renderables;
        receive += it->second.receiveShadows;
        if (!it->second.castShadows) continue;
        ++cast;
        const gfx::EntityRecord* r = en.entities.get(e);
        ++casters[r && r->hasName ? r->name : std::string("(unnamed)")];
    }
    printf("[shadow-stats] %zu renderables, %zu cast, %zu receive\n", renderables, cast, receive);
    size_t shown = 0;
    // The map is ordered by name, so the 40 lines printed are the first names alphabetically, not
    // those with the most casters.
    for (const auto& [name, count] : casters) {
        if (shown == 40) break;
        printf("[shadow-stats]   caster %s x%zu\n", name.c_str(), count);
        ++shown;
    }
    if (casters.size() > shown) printf("[shadow-stats] ... and %zu more names\n", casters.size() - shown);
    fflush(stdout);
}

}  // namespace

void select(gfx::SceneStruct* scene) {
    State& st = state();
    Settings& set = st.settings;
    // Runs before the enabled test, so the census also works with level selection switched off.
    shadowStatsOnce(scene);
    if (!set.enabled || !scene || st.groups.empty() || !module().engine) return;
    Frame f;
    if (!frameOf(scene, f)) return;
    const double t = now();
    // The step is 0 on the first pass and at most 0.05 s, so a long stall cannot finish a fade in
    // one jump: after a 2 s pause a 0.5 s fade moves on by a tenth.
    float dt = st.hadPass ? static_cast<float>(std::min(t - st.lastPass, 0.05)) : 0.0f;
    if (dt < 0.0f) dt = 0.0f;
    st.lastPass = t;
    st.hadPass = true;
    st.fadeOn = set.fadeSeconds > 0.0f && (set.fadeForced || scene->taaEnabled);
    // Fades.
    for (size_t i = 0; i < st.fading.size();) {
        const uint32_t root = st.fading[i];
        auto it = st.groups.find(root);
        if (it == st.groups.end()) {
            // The group is gone, so the last root takes its slot. The index stays put to visit
            // that root next.
            st.fading[i] = st.fading.back();
            st.fading.pop_back();
            continue;
        }
        Group& g = it->second;
        g.fadeT += set.fadeSeconds > 0.0f ? dt / set.fadeSeconds : 1.0f;
        if (!st.fadeOn || g.fadeT >= 1.0f) {
            // finishFade takes the group off the fading list by moving the last root into its
            // place, which is why i is not advanced. Only with the fade over may batchUpdate let
            // the group join a batch, and the sync then holds out the level that was fading.
            finishFade(g);
            batchUpdate(g, root, f.scene);
            g.synced = false;
            syncLevels(g, f.scene);
            continue;
        }
        fadeShares(g);
        ++i;
    }
    // Shadow reach.
    float shadowFar = 0.0f;
    f.sun = sunShadowVolume(f.sunDir, shadowFar);
    if (f.sun && set.shadowReach) {
        f.reachActive = true;
        f.maxTravel = 2.0f * shadowFar;
        for (int i = 0; i < 6; ++i) f.reachPlanes[i] = f.planes[i];
        // Plane 4 is the far plane. It is replaced by one facing forward at shadowFar from the
        // camera, so shadows are looked for no deeper into the view than they are drawn.
        f.reachPlanes[4] = glm::vec4(f.forward, -(glm::dot(f.forward, f.camera) + shadowFar));
    }
    // Written transforms.
    double mark = now();
    std::vector<uint32_t> stack;
    gfx::Engine& en = *module().engine;
    for (uint32_t moved : st.moved) {
        if (!en.entities.get(moved)) continue;
        stack.assign(1, moved);
        // Walks the subtree below the written entity, as groups further down move with it. At most
        // 256 entities are visited for each written one.
        for (int visits = 0; !stack.empty() && visits < 256; ++visits) {
            const uint32_t id = stack.back();
            stack.pop_back();
            const gfx::EntityRecord* r = en.entities.get(id);
            if (!r) continue;
            // Children are pushed before the group lookup, so an entity that is not itself a group
            // still passes the walk on to its descendants.
            for (uint32_t child : r->children) stack.push_back(child);
            auto it = st.groups.find(id);
            if (it == st.groups.end()) continue;
            Group& g = it->second;
            g.visible = isVisible(id);
            if (g.visible && g.asleep) setAsleep(g, id, false);
            unsteady(g, id);
            const bool before = g.skinned || g.anchored || g.mover;
            g.anchored = anchoredOf(id);
            // The group joins the dynamic list only when it first gains a reason to be there, and
            // the branch below handles losing the last one. before has to be read ahead of the new
            // anchored value for this to work.
            if ((g.skinned || g.anchored) && !before) {
                setDynamic(g, id, true);
            } else if (!g.skinned && !g.anchored && g.mover != before) {
                setDynamic(g, id, g.mover);
            }
            refreshBounds(g, id, true);
            if (g.batchedCount) {
                for (const auto& level : g.levels) {
                    for (const Renderable& lr : level) lodbatch::touch(lr.batch);
                }
            }
        }
    }
    if (!st.moved.empty()) st.moved.clear();  // clear() wipes every bucket, even when empty
    st.stats.stepUs[0] += microsSince(mark);
    // Round-robin movement check of static groups.
    mark = now();
    // A sixteenth of the static groups per pass, rounded up: 100 groups give 7 visits, so a full
    // round takes at most 16 passes.
    const size_t visits = (st.order.size() + 15) / 16;
    // The cached record pointers are used only while the engine and its slot count are those they
    // were taken under; otherwise they are dropped and looked up again.
    if (en.entities.slotCount() != st.orderRecordSlots || &en != st.orderRecordEngine) {
        std::fill(st.orderRecords.begin(), st.orderRecords.end(), nullptr);
        st.orderRecordSlots = en.entities.slotCount();
        st.orderRecordEngine = &en;
    }
    // Touch the visits' transforms first: their loads overlap instead of waiting in turn.
    for (size_t v = 0, at = st.cursor; v < visits && !st.order.empty(); ++v, at = (at + 1) % st.order.size()) {
        const gfx::EntityRecord*& r = st.orderRecords[at];
        if (!r) r = en.entities.get(st.order[at]);
        if (r) __builtin_prefetch(&r->world.get());
    }
    for (size_t v = 0; v < visits && !st.order.empty(); ++v) {
        const uint32_t root = st.order[st.cursor];
        const size_t at = st.cursor;
        st.cursor = (st.cursor + 1) % st.order.size();
        // The world as last seen sits in a flat list: an unchanged group costs no group lookup.
        const gfx::EntityRecord* r = st.orderRecords[at] ? st.orderRecords[at] : en.entities.get(root);
        const glm::mat4 world = r ? r->world.get() : glm::mat4(1.0f);
        // A bitwise comparison is enough here: a zero that merely changed sign looks different,
        // but costs no more than one needless bounds check.
        if (memcmp(&world, &st.orderWorlds[at], sizeof world) == 0) continue;
        Group& g = *st.orderGroups[at];
        if (g.asleep) continue;
        const bool wasValid = g.boundsValid;
        // Bounds that become valid for the first time are not movement, so a group turns into a
        // mover only if it already had valid bounds and they changed.
        if (refreshBounds(g, root, false) && wasValid) {
            g.mover = true;
            g.stillFrames = 0;
            setDynamic(g, root, true);
            if (st.cursor > 0) --st.cursor;
        }
    }
    st.stats.stepUs[1] += microsSince(mark);
    // Moving groups.
    mark = now();
    for (size_t i = 0; i < st.dynamic.size();) {
        const uint32_t root = st.dynamic[i];
        auto it = st.groups.find(root);
        if (it == st.groups.end() || it->second.asleep) {
            ++i;
            continue;
        }
        Group& g = it->second;
        // Bounds are refreshed ahead of evaluate so that the level is chosen for this pass's
        // position. No cache entry is passed, so the choice is made in full on each pass.
        const bool changed = refreshBounds(g, root, false);
        if (evaluate(f, g, nullptr)) setAsleep(g, root, true);
        if (g.mover && !g.skinned && !g.anchored) {
            if (changed) {
                g.stillFrames = 0;
            } else if (++g.stillFrames >= 600) {
                g.mover = false;
                setDynamic(g, root, false);
                continue;
            }
        }
        ++i;
    }
    st.stats.evaluated += st.dynamic.size();
    st.stats.stepUs[2] += microsSince(mark);
    ++st.passFrame;
    abSwitch();
    // Batch re-checks.
    std::unordered_set<uint32_t> recheck;
    // Swapped out first, so roots queued from here on wait for the next pass and the set being
    // walked does not change.
    recheck.swap(st.batchRecheck);
    for (uint32_t root : recheck) {
        auto it = st.groups.find(root);
        if (it == st.groups.end()) continue;
        Group& g = it->second;
        // The group first leaves its batches through the null scene. Its signatures and batchable
        // are then reset to unknown, so the second batchUpdate works them out again before it
        // decides on joining.
        if (g.batchedCount) batchUpdate(g, root, nullptr);
        for (auto& level : g.levels) {
            for (Renderable& lr : level) lr.signature = 0;
        }
        g.batchable = -1;
        batchUpdate(g, root, f.scene);
        if (!g.synced) syncLevels(g, f.scene);
    }
    f.foliageFactor = 0.0f;
    if (set.foliageCast > 0.0f) {
        f.foliageFactor = 1.0f;
        // The sphere's radius plus the length of its shadow segment, in radii. With sunDir.y =
        // -0.5 this is 1 + 2 = 3, which walkCells multiplies by the cell's largest radius.
        if (f.sun && f.sunDir.y < -0.05f) f.foliageFactor = 1.0f - 1.0f / f.sunDir.y;
    }
    mark = now();
    // sameView is called on every pass that gets here, because it also stores the view for the
    // next comparison.
    walkCells(f, sameView(f));
    st.stats.stepUs[3] += microsSince(mark);
    if (set.stats) {
        // frames is raised further down, so 119 here marks the 120th pass, and the census is taken
        // just before the report that prints it.
        f.statsFrame = st.stats.frames == 119;
        if (f.statsFrame) sizeCensus(f);
    }
    mark = now();
    std::vector<uint32_t>& rejected = st.rejected;
    rejected.clear();
    // Runs after the steps that change membership, so each batch is rebuilt with this pass's
    // result. Rejected entities are traced to their groups and queued, and the next pass
    // reconsiders them.
    lodbatch::rebuild(f.scene, &rejected);
    for (uint32_t e : rejected) {
        if (auto it = st.batchOwner.find(e); it != st.batchOwner.end()) st.batchRecheck.insert(it->second);
    }
    st.stats.stepUs[4] += microsSince(mark);
    if (set.stats && ++st.stats.frames >= 120) printStats(f);
}

}  // namespace gl::lod
