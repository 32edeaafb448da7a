// Level-of-detail groups: registration from model instances, the ground grid, the hooks the
// scene core, physics and model code call, the knobs and the script settings.
#include "lod.h"

#include <gl/clod.h>
#include <gl/cmodel.h>
#include <gl/cscene.h>

#include <core/log.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module.h"
#include "glue_calls.h"
#include "world_calls.h"

namespace gl::lod {

// Rounds down rather than towards zero, so cells on both sides of the origin have equal width:
// with a cell of 16, 0.5 gives column 0 and -0.5 gives -1, where truncation would give 0 for both.
// NaN gives 0. The clamp comes before the cast because converting an out-of-range double to an
// integer is undefined.
int32_t cellColumn(float v, float cell) {
    const double c = std::floor(double(v) / double(cell));
    if (std::isnan(c)) return 0;
    return static_cast<int32_t>(std::clamp(c, double(INT32_MIN), double(INT32_MAX)));
}

namespace {

// An unset variable means on. Text that atoi cannot read as a number counts as 0, so it turns the
// switch off.
bool switchKnob(const char* name) {
    const char* v = envText(name);
    return !v || atoi(v) != 0;
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double (*gClock)() = steadySeconds;

// Removes the first match by moving the last element into its place, so the order of the list is
// not kept. A missing value changes nothing.
template <class T>
void swapErase(std::vector<T>& v, const T& x) {
    auto it = std::find(v.begin(), v.end(), x);
    if (it == v.end()) return;
    *it = v.back();
    v.pop_back();
}

const gfx::EntityRecord* record(uint32_t e) {
    gfx::Engine* en = module().engine.get();
    return en ? en->entities.get(e) : nullptr;
}

/// The renderable of a level holding an impostor material on primitive 0.
bool isImpostor(uint32_t e) {
    gfx::Engine* en = module().engine.get();
    auto it = en->renderables.find(e);
    return it != en->renderables.end() && !it->second.primitives.empty() &&
           isImpostorMaterial(it->second.primitives[0].materialInstance);
}

// Packs the column of x into the high 32 bits and that of z into the low 32. Going through
// uint32_t stops a negative z from spreading its sign bits over x: columns (1, -1) give
// 0x00000001FFFFFFFF. Groups with empty bounds use key 0, which is also the key of cell (0, 0).
int64_t cellKeyOf(const Group& g) {
    if (g.boundsEmpty) return 0;
    const int32_t x = cellColumn(g.center.x, 16.0f);
    const int32_t z = cellColumn(g.center.z, 16.0f);
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(z));
}

Cell* cellOf(const Group& g) {
    return g.cellKey == kNoCell ? nullptr : state().cells.find(g.cellKey);
}

// Members and entries are parallel arrays: index i in both belongs to the same root, so they must
// grow and shrink together. The entry holds copies, so a later change to the group needs
// refreshEntry.
void cellPush(Cell& c, uint32_t root, const Group& g) {
    c.members.push_back(root);
    CellEntry e;
    e.center = g.center;
    e.radius = g.radius;
    e.cullDistance = g.cullDistance;
    e.cullSize = effectiveCullSize(g);
    c.entries.push_back(e);
}

}  // namespace

State& state() {
    // The knobs are read when the state is made (the first use of level of detail).
    std::shared_ptr<void>& slot = module().files.lodGroups;
    // The slot is filled before readKnobs runs, because readKnobs calls state() itself. With the
    // slot still empty that inner call would make another State and recurse without end.
    if (!slot) {
        slot = std::make_shared<State>();
        readKnobs();
    }
    return *static_cast<State*>(slot.get());
}

// The counter is static rather than part of State, so a State made later continues the numbering
// and cannot repeat a version that a caller has remembered.
void animLevelsChanged(State& st) {
    static uint64_t versions = 0;
    st.animLevelVersion = ++versions;
}

void readKnobs() {
    animLevelsChanged(state());
    Settings& s = state().settings;
    // Starts from the defaults, so a second call also drops what scripts have set since, and a
    // variable that is no longer set falls back to its default.
    s = Settings{};
    s.enabled = switchKnob("VUVOZI_LOD");
    s.alternate = switchKnob("VUVOZI_LOD_ALTERNATE");
    s.impostorOn = switchKnob("VUVOZI_IMPOSTOR");
    s.shadowReach = switchKnob("VUVOZI_LOD_SHADOW_REACH");
    s.detachLevels = switchKnob("VUVOZI_LOD_DETACH_LEVELS");
    if (const char* v = envText("VUVOZI_LOD_BIAS")) {
        const float b = static_cast<float>(atof(v));
        // Zero, negative or unreadable text gives 1, yet the bias still counts as pinned, so
        // setLodBias is ignored from then on. The 0.25 to 8 range of setLodBias is not applied to
        // this value.
        s.bias = b > 0.0f ? b : 1.0f;
        s.biasPinned = true;
    }
    if (const char* v = envText("VUVOZI_LOD_FADE")) {
        s.fadeSeconds = std::max(0.0f, static_cast<float>(atof(v)));
        s.fadeForced = true;
    }
    if (const char* v = envText("VUVOZI_LOD_CULLING")) s.cullSizeEnv = static_cast<float>(atof(v));
    if (const char* v = envText("VUVOZI_IMPOSTOR_BATCH")) s.impostorBatch = atoi(v) != 0;
    if (const char* v = envText("VUVOZI_STATIC_BATCH")) s.staticBatch = atoi(v) != 0;
    // Values below 16 are ignored and leave the default cell size standing, as does text that does
    // not parse.
    if (const char* v = envText("VUVOZI_IMPOSTOR_BATCH_CELL"); v && atof(v) >= 16.0) {
        s.impostorCell = static_cast<float>(atof(v));
    }
    if (const char* v = envText("VUVOZI_STATIC_BATCH_CELL"); v && atof(v) >= 16.0) {
        s.staticCell = static_cast<float>(atof(v));
    }
    s.stats = envText("VUVOZI_LOD_STATS") != nullptr;
    s.shadowStats = envText("VUVOZI_SHADOW_STATS") != nullptr;
    if (const char* v = envText("VUVOZI_AB")) {
        const char* colon = strchr(v, ':');
        // The form is a knob name with an optional ":seconds". "lod_culling:5" gives that name and
        // 5 seconds; "lod_culling:0.05" falls back to 3. The negated comparison below also catches
        // NaN.
        s.abKnob.assign(v, colon ? static_cast<size_t>(colon - v) : strlen(v));
        if (colon) s.abSeconds = atof(colon + 1);
        if (!(s.abSeconds > 0.1)) s.abSeconds = 3.0;
    }
}

// A null clock brings back the steady clock, so gClock can be called without a test.
void setClock(double (*clock)()) { gClock = clock ? clock : steadySeconds; }
double now() { return gClock(); }

// True only while the B side is active and the given name is exactly the one under comparison.
// Callers use it to switch their feature off for that side.
bool abHolds(const char* knob) {
    const Settings& s = state().settings;
    return s.abB && s.abKnob == knob;
}

// Reads the digits after the last "_LOD": "tree_LOD2" is 2 and "a_LOD1_LOD3" is 3. No suffix, no
// digits, or any other character after it ("tree_LOD2b") gives 0. A number above kMaxLevel also
// gives 0 but sets tooHigh, so the caller can tell it from a real level 0.
int levelOfName(const std::string& name, bool* tooHigh) {
    *tooHigh = false;
    const size_t at = name.rfind("_LOD");
    if (at == std::string::npos) return 0;
    const size_t from = at + 4;
    if (from == name.size()) return 0;
    uint32_t value = 0;
    for (size_t i = from; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return 0;
        if (value <= kMaxLevel) value = value * 10 + static_cast<uint32_t>(c - '0');  // saturates past 15
    }
    if (value > kMaxLevel) {
        *tooHigh = true;
        return 0;
    }
    return static_cast<int>(value);
}

// The order of precedence is the comparison's B side, the group's own size, the environment, then
// the script default. Negative means not set for the first two sizes, so a group size of exactly 0
// turns size culling off for that group whatever the default says.
float effectiveCullSize(const Group& g) {
    if (abHolds("lod_culling")) return 0.0f;
    const Settings& s = state().settings;
    if (g.cullSize >= 0.0f) return g.cullSize;
    if (s.cullSizeEnv >= 0.0f) return s.cullSizeEnv;
    return s.cullSizeDefault;
}

// Copies the group's culling values into its cell entry and marks the entry dirty. Sleeping groups
// are not in members, so for them this finds nothing; cellPush makes a fresh entry when they wake.
void refreshEntry(Cell& c, const Group& g, uint32_t root) {
    for (size_t i = 0; i < c.members.size(); ++i) {
        if (c.members[i] != root) continue;
        CellEntry& e = c.entries[i];
        e.center = g.center;
        e.radius = g.radius;
        e.cullDistance = g.cullDistance;
        e.cullSize = effectiveCullSize(g);
        e.dirty = 1;
        return;
    }
}

void foldReach(Cell& c, const Group& g) {
    if (g.boundsEmpty) return;
    if (g.cullDistance > 0.0f) {
        c.maxCullReach = std::max(c.maxCullReach, g.cullDistance + g.radius);
    } else {
        c.maxPlainRadius = std::max(c.maxPlainRadius, g.radius);
    }
    const float size = effectiveCullSize(g);
    if (!abHolds("lod_culling") && size > 0.0f) c.maxSizeReach = std::max(c.maxSizeReach, g.radius / size);
}

void bumpAllCells(bool resetSizeReach) {
    State& st = state();
    // Since foldReach only takes maxima, a reach that may have shrunk has to be zeroed and
    // gathered again from the groups. The entries are refreshed too, because they hold a copy of
    // the effective size.
    if (resetSizeReach) {
        for (Cell& c : st.cells) c.maxSizeReach = 0.0f;
        for (auto& [root, g] : st.groups) {
            Cell* c = cellOf(g);
            if (!c) continue;
            foldReach(*c, g);
            refreshEntry(*c, g, root);
        }
    }
    for (Cell& c : st.cells) c.steady = c.evaluated = false;
    ++st.epoch;
}

// Recomputes the group's bounding sphere from its level 0 renderables and returns whether it did
// so. A root without an entity record counts as having the identity transform.
bool refreshBounds(Group& g, uint32_t root, bool force) {
    const gfx::EntityRecord* r = record(root);
    const glm::mat4 world = r ? r->world.get() : glm::mat4(1.0f);
    // The early return needs a bitwise equal root transform. Skinned groups never take it, as the
    // root's transform alone does not tell whether their bounds still hold.
    if (g.boundsValid && memcmp(&world, &g.world, sizeof world) == 0 && !force && !g.skinned) return false;
    gfx::Engine& en = *module().engine;
    // The box starts inside out, so if no renderable contributes, lo stays above hi and the bounds
    // are marked empty below. Centre and radius then keep their former values.
    glm::vec3 lo(std::numeric_limits<float>::max()), hi(-std::numeric_limits<float>::max());
    for (const Renderable& lr : g.levels[0]) {
        const gfx::EntityRecord* er = en.entities.get(lr.entity);
        auto it = en.renderables.find(lr.entity);
        if (!er || it == en.renderables.end()) continue;
        // The box carried by the world transform: centre as a point, extent through |M|.
        const glm::mat3 m(er->world);
        // Absolute values keep the box large enough under rotation: a half extent of 1 on each
        // axis turned 45 degrees about y reaches about 0.707 + 0.707 = 1.414 along x, where signed
        // terms could cancel to 0.
        const glm::mat3 a(glm::abs(m[0]), glm::abs(m[1]), glm::abs(m[2]));
        const glm::vec3 c = glm::vec3(er->world.get() * glm::vec4(it->second.centre, 1.0f));
        const glm::vec3 h = a * it->second.halfExtent;
        lo = glm::min(lo, c - h);
        hi = glm::max(hi, c + h);
    }
    g.boundsEmpty = lo.x > hi.x;
    if (!g.boundsEmpty) {
        g.center = (lo + hi) * 0.5f;
        g.radius = glm::length(hi - lo) * 0.5f;
    }
    g.world = world;
    g.boundsValid = true;
    // The order keeps its own copy of the root transform, which has to follow the group's. Groups
    // outside the order have no index and are skipped.
    if (auto at = state().orderIndex.find(root); at != state().orderIndex.end()) state().orderWorlds[at->second] = world;
    if (!g.skinned && !g.anchored && !g.mover) placeInGrid(g, root);
    return true;
}

// Looks for a skinned or anchored group among the ancestors, not at the entity itself. It sees
// only groups registered by the time of the call. The 64-step limit ends the walk even if the
// parent links form a loop.
bool anchoredOf(uint32_t entity) {
    State& st = state();
    const gfx::EntityRecord* r = record(entity);
    for (int steps = 0; r && r->parent && steps < 64; ++steps) {
        auto it = st.groups.find(r->parent);
        if (it != st.groups.end() && (it->second.skinned || it->second.anchored)) return true;
        r = record(r->parent);
    }
    return false;
}

// Moves the group to the cell of its current centre if that changed, then makes the cell due for
// evaluation. The bounds must be up to date first, since the key comes from them.
void placeInGrid(Group& g, uint32_t root) {
    State& st = state();
    const int64_t key = cellKeyOf(g);
    if (key != g.cellKey) {
        removeFromCell(g, root);
        g.cellKey = key;
        Cell& c = st.cells[key];
        if (g.asleep) {
            c.sleepers.push_back(root);
        } else {
            cellPush(c, root, g);
        }
        if (!g.detached) ++c.attached;
    }
    Cell& c = st.cells[key];
    c.steady = c.evaluated = false;
    c.boxDirty = true;
    c.skip = Cell::Skip::None;
    if (!g.asleep) refreshEntry(c, g, root);
    if (!g.boundsEmpty) {
        // Height range and radius only widen here, so a group that moved or shrank leaves the old
        // extent in them; boxDirty is set with every placement.
        c.minY = std::min(c.minY, g.center.y - g.radius);
        c.maxY = std::max(c.maxY, g.center.y + g.radius);
        c.maxRadius = std::max(c.maxRadius, g.radius);
        foldReach(c, g);
    }
}

// Removes an awake member and its entry (kept side by side) by swapping in the last one.
void eraseMember(Cell& c, uint32_t root) {
    for (size_t i = 0; i < c.members.size(); ++i) {
        if (c.members[i] != root) continue;
        c.members[i] = c.members.back();
        c.entries[i] = c.entries.back();
        c.members.pop_back();
        c.entries.pop_back();
        return;
    }
}

// The asleep flag decides which list is searched, so it must still match the list the group is in.
// Afterwards the key is kNoCell, which makes a repeated call harmless.
void removeFromCell(Group& g, uint32_t root) {
    if (Cell* c = cellOf(g)) {
        if (g.asleep) {
            swapErase(c->sleepers, root);
        } else {
            eraseMember(*c, root);
        }
        if (!g.detached && c->attached > 0) --c->attached;
        c->steady = c->evaluated = false;
    }
    g.cellKey = kNoCell;
}

// To be called after changing a group's settings: the cell is evaluated anew and its entry takes
// the new values. A group outside the grid needs neither and is left alone.
void unsteady(Group& g, uint32_t root) {
    if (Cell* c = cellOf(g)) {
        c->steady = c->evaluated = false;
        refreshEntry(*c, g, root);
    }
}

// The four order arrays share one index per group, and orderIndex maps the root back to it. The
// Group's address is stored, so the group must stay where it is until removeFromOrder.
void appendToOrder(uint32_t root, Group& g) {
    State& st = state();
    st.orderIndex[root] = st.order.size();
    st.order.push_back(root);
    st.orderGroups.push_back(&g);
    st.orderWorlds.push_back(g.world);
    st.orderRecords.push_back(nullptr);
}

void removeFromOrder(uint32_t root) {
    State& st = state();
    auto it = st.orderIndex.find(root);
    if (it == st.orderIndex.end()) return;
    const uint64_t at = it->second;
    st.orderIndex.erase(it);
    const uint32_t last = st.order.back();
    Group* lastGroup = st.orderGroups.back();
    const glm::mat4 lastWorld = st.orderWorlds.back();
    const gfx::EntityRecord* lastRecord = st.orderRecords.back();
    st.order.pop_back();
    st.orderGroups.pop_back();
    st.orderWorlds.pop_back();
    st.orderRecords.pop_back();
    // The last group fills the gap. Removing A from [A, B, C] gives [C, B] with C's index set to
    // 0. If the removed group was itself last, at equals the new size and nothing is moved.
    if (at < st.order.size()) {
        st.order[at] = last;
        st.orderGroups[at] = lastGroup;
        st.orderWorlds[at] = lastWorld;
        st.orderRecords[at] = lastRecord;
        st.orderIndex[last] = at;
    }
    // The cursor may now lie past the shortened end, so it starts over at 0.
    if (st.cursor >= st.order.size()) st.cursor = 0;
}

void setAsleep(Group& g, uint32_t root, bool asleep) {
    // Returning when nothing changes keeps asleepCount right and prevents a second listing in the
    // cell. The flag itself is set only after the group has moved between the lists.
    if (g.asleep == asleep) return;
    State& st = state();
    if (Cell* c = cellOf(g)) {
        if (asleep) {
            eraseMember(*c, root);
            c->sleepers.push_back(root);
        } else {
            swapErase(c->sleepers, root);
            cellPush(*c, root, g);
        }
        c->steady = c->evaluated = false;
    }
    g.asleep = asleep;
    if (asleep) {
        ++st.asleepCount;
    } else if (st.asleepCount > 0) {
        --st.asleepCount;
    }
}

// Moves a group between the dynamic list and the order with its grid cell. Call it only on a real
// change: a second call with true would list the root twice. It does not touch the skinned,
// anchored or mover flags.
void setDynamic(Group& g, uint32_t root, bool dynamic) {
    State& st = state();
    if (dynamic) {
        removeFromCell(g, root);
        batchUpdate(g, root, nullptr);
        removeFromOrder(root);
        st.dynamic.push_back(root);
    } else {
        swapErase(st.dynamic, root);
        appendToOrder(root, g);
        placeInGrid(g, root);
    }
}

}  // namespace gl::lod

namespace gl {

using namespace lod;

// Sorts the model's renderables into levels by node name, applies settings that arrived before the
// model, and then stores the group, lists it as ordered or dynamic, and computes its bounds.
// Nothing happens without an engine or a model instance under this root.
void registerLodGroup(uint32_t root) {
    Module& m = module();
    auto inst = m.glbInstances.find(root);
    if (inst == m.glbInstances.end() || !m.engine) return;
    const gfx::GlbInstance& gi = inst->second;
    State& st = state();
    Group g;
    g.root = root;
    g.asset = gi.document.get();
    bool tooHigh = false;
    // Levels per node first, so each level's list is sized once.
    std::vector<int8_t>& levelOf = st.scratchLevels;
    // -1 marks nodes without a renderable, which the second pass skips. With no renderable at all,
    // top stays -1 and the level list is empty.
    levelOf.assign(gi.nodeEntities.size(), -1);
    size_t counts[kMaxLevel + 1] = {};
    int top = -1;
    gfx::Engine& en = *m.engine;
    for (size_t n = 0; n < gi.nodeEntities.size(); ++n) {
        const uint32_t e = gi.nodeEntities[n];
        if (!e || !en.renderables.contains(e)) continue;
        int level = 0;
        const gfx::EntityRecord* r = en.entities.get(e);
        if (r && r->hasName) {
            bool high = false;
            level = levelOfName(r->name, &high);
            tooHigh |= high;
        }
        levelOf[n] = static_cast<int8_t>(level);
        ++counts[level];
        top = std::max(top, level);
    }
    g.levels.resize(static_cast<size_t>(top + 1));
    for (int l = 0; l <= top; ++l) g.levels[l].reserve(counts[l]);
    for (size_t n = 0; n < gi.nodeEntities.size(); ++n) {
        if (levelOf[n] < 0) continue;
        int32_t skin = -1;
        if (gi.document && n < gi.document->nodes.size() && gi.document->nodes[n].skin != gltf::kNone) {
            skin = static_cast<int32_t>(gi.document->nodes[n].skin);
        }
        g.levels[levelOf[n]].push_back(Renderable{gi.nodeEntities[n], skin, 0, nullptr});
    }
    if (tooHigh) {
        pkgLogf(1, "[lod] model %u: a level suffix above %d counts as level 0", root, kMaxLevel);
    }
    // A group needs something at level 0, since its bounds come from there. The pending settings
    // have not been consumed at this point and stay stored.
    if (g.levels.empty() || g.levels[0].empty()) return;
    if (!st.settings.impostorOn && g.levels.size() >= 2) {
        // The search starts at level 1, so level 0 is kept even if it holds an impostor itself.
        for (size_t l = 1; l < g.levels.size(); ++l) {
            const bool impostor = std::any_of(g.levels[l].begin(), g.levels[l].end(),
                                              [](const Renderable& lr) { return isImpostor(lr.entity); });
            if (!impostor) continue;
            for (const Renderable& lr : g.levels[l]) {
                st.hidden.insert(lr.entity);
                applyLayerMask(lr.entity);
            }
            g.levels.resize(l);
            break;
        }
    }
    // setLod, lodSetCull and setLodCulling may be called before the model is registered. Their
    // values wait under the root and are taken over once here.
    if (auto it = st.pendingForce.find(root); it != st.pendingForce.end()) {
        g.forcedMesh = it->second.mesh;
        g.forcedLevel = it->second.level;
        st.pendingForce.erase(it);
    }
    if (auto it = st.pendingCull.find(root); it != st.pendingCull.end()) {
        g.cullDistance = it->second;
        st.pendingCull.erase(it);
    }
    if (auto it = st.pendingCullSize.find(root); it != st.pendingCullSize.end()) {
        g.cullSize = it->second;
        st.pendingCullSize.erase(it);
    }
    // A clone registered under a root that already has a group replaces it.
    if (st.groups.contains(root)) forgetLod(root);
    // From here on the stored group is used, not the moved-from local, because appendToOrder keeps
    // its address. The old group was forgotten first, as the order and its cell still referred to
    // it.
    Group& stored = st.groups[root] = std::move(g);
    animLevelsChanged(st);
    stored.skinned = std::any_of(stored.levels[0].begin(), stored.levels[0].end(),
                                 [](const Renderable& lr) { return lr.skin >= 0; });
    stored.anchored = anchoredOf(root);
    stored.visible = isVisible(root);
    if (!stored.skinned && !stored.anchored && !stored.mover) {
        appendToOrder(root, stored);
    } else {
        st.dynamic.push_back(root);
    }
    // Must follow appendToOrder, which copied a transform not yet computed: the forced refresh
    // writes the real one into the order and also places a static group in the grid.
    refreshBounds(stored, root, true);
    if (stored.levels.size() >= 2) applyFirstLevel(stored);
}

void forgetLod(uint32_t entity) {
    State& st = state();
    auto it = st.groups.find(entity);
    // The entity may be a plain renderable or one of no interest here; then only its hidden and
    // detached marks can exist.
    if (it == st.groups.end()) {
        if (!st.hidden.empty() || !st.detached.empty()) {
            st.hidden.erase(entity);
            st.detached.erase(entity);
        }
        return;
    }
    Group& g = it->second;
    for (auto& level : g.levels) {
        for (Renderable& lr : level) {
            st.hidden.erase(lr.entity);
            st.detached.erase(lr.entity);
            if (lr.batch) {
                // The batch is left while its pointer is still known, and its draws are dropped
                // because they were built with this member.
                lodbatch::leave(lr.batch, lr.entity);
                lodbatch::dropDraws(lr.batch);
                st.batchOwner.erase(lr.entity);
                lr.batch = nullptr;
            }
        }
    }
    g.batchedCount = 0;
    st.batchRecheck.erase(entity);
    if (g.asset) lodbatch::forgetAsset(g.asset);
    // The group must leave its cell, the order and the lists before it is erased below:
    // removeFromCell reads its key and asleep flag, and the order holds a pointer to it.
    removeFromCell(g, entity);
    removeFromOrder(entity);
    swapErase(st.dynamic, entity);
    st.moved.erase(entity);
    swapErase(st.fading, entity);
    if (g.asleep && st.asleepCount > 0) --st.asleepCount;
    st.groups.erase(it);
    animLevelsChanged(st);
}

// Empties all registrations but keeps the settings, apart from the script's default culling size.
// The version is raised so that remembered animation levels are seen as outdated.
void destroyAllLod() {
    State& st = state();
    lodbatch::destroyAll();
    st.batchOwner.clear();
    st.batchRecheck.clear();
    st.groups.clear();
    st.hidden.clear();
    st.detached.clear();
    st.pendingForce.clear();
    st.pendingCull.clear();
    st.pendingCullSize.clear();
    st.settings.cullSizeDefault = 0.0f;
    st.cells.clear();
    st.order.clear();
    st.orderGroups.clear();
    st.orderWorlds.clear();
    st.orderRecords.clear();
    st.orderIndex.clear();
    st.dynamic.clear();
    st.moved.clear();
    st.fading.clear();
    st.cursor = 0;
    st.asleepCount = 0;
    st.animLevels.clear();
    animLevelsChanged(st);
}

// Takes any entity, not just group roots. With no groups registered nothing is recorded, which
// keeps the set from growing unused.
void lodNoteMoved(uint32_t entity) {
    State& st = state();
    if (!st.groups.empty()) st.moved.insert(entity);
}

// The entity may be a group's root or a batched renderable; batchOwner leads from the latter to
// its root. The group is only queued, and no batch changes during the call.
void lodNoteMaterials(uint32_t entity) {
    State& st = state();
    if (st.groups.contains(entity)) {
        st.batchRecheck.insert(entity);
    } else if (auto it = st.batchOwner.find(entity); it != st.batchOwner.end()) {
        st.batchRecheck.insert(it->second);
    }
}

void lodRebatchAll() {
    State& st = state();
    for (auto& [root, g] : st.groups) {
        if (g.batchable != 0) st.batchRecheck.insert(root);
    }
}

void lodOnSceneRemove(uint32_t entity) {
    State& st = state();
    if (auto it = st.batchOwner.find(entity); it != st.batchOwner.end()) {
        auto g = st.groups.find(it->second);
        // Passes the whole owning group to batchUpdate, not just the removed renderable.
        if (g != st.groups.end()) batchUpdate(g->second, g->first, nullptr);
    }
    if (!st.detached.empty()) st.detached.erase(entity);
}

void lodOnSceneDestroyed(uint32_t scene) {
    traceNeighbour("lodOnSceneDestroyed", scene);
    State& st = state();
    std::erase_if(st.detached, [scene](const auto& kv) { return kv.second == scene; });
    lodbatch::sceneDestroyed(scene);
}

// The callback must not add or remove detached entries, as the map is being walked while it runs.
void lodForEachDetached(uint32_t scene, const std::function<void(uint32_t)>& fn) {
    for (const auto& [entity, s] : state().detached) {
        if (s == scene) fn(entity);
    }
}

bool lodIsHidden(uint32_t entity) { return state().hidden.contains(entity); }

// A registered group's own level comes before one set through lodSetAnimLevel, which serves
// entities without a group. With level of detail off the answer is 0 for both.
int32_t lodAnimLevel(uint32_t root) {
    const State& st = state();
    if (!st.settings.enabled || (st.groups.empty() && st.animLevels.empty())) return 0;
    auto it = st.groups.find(root);
    if (it != st.groups.end()) return it->second.level;
    auto seam = st.animLevels.find(root);
    return seam == st.animLevels.end() ? 0 : seam->second;
}

uint64_t lodAnimLevelVersion() { return state().animLevelVersion; }

void lodSetAnimLevel(uint32_t entity, int32_t level) {
    animLevelsChanged(state());
    // Level 0 is stored as no entry, since lodAnimLevel returns 0 for a missing one. The version
    // rises even if the level is unchanged.
    if (level == 0) {
        state().animLevels.erase(entity);
    } else {
        state().animLevels[entity] = level;
    }
}

void lodSetPlant(uint32_t root, bool plant) {
    auto it = state().groups.find(root);
    if (it == state().groups.end()) return;
    it->second.plant = plant;
    unsteady(it->second, root);
}

void lodSetCull(uint32_t root, float distance) {
    State& st = state();
    auto it = st.groups.find(root);
    if (it == st.groups.end()) {
        st.pendingCull[root] = distance;
        return;
    }
    Group& g = it->second;
    // Zero or less means no distance limit, and foldReach then counts only the radius. Shortening
    // the distance leaves the cell's larger reach in place, as foldReach only widens; the entry
    // does get the new distance.
    g.cullDistance = distance > 0.0f ? distance : 0.0f;
    if (Cell* c = cellOf(g)) {
        foldReach(*c, g);
        c->steady = c->evaluated = false;
        refreshEntry(*c, g, root);
    }
}

void lodNoteCast(uint32_t root, bool cast) {
    auto it = state().groups.find(root);
    if (it == state().groups.end()) return;
    it->second.castsShadows = it->second.castingNow = cast;
    unsteady(it->second, root);
}

void lodSetFoliageCast(float distance) {
    Settings& s = state().settings;
    // The variable is read at the first call after the settings were reset and kept in the
    // statics. If it is set, its value replaces every distance passed in, including zero and
    // negative ones.
    const char* env = s.foliageEnvRead ? nullptr : envText("VUVOZI_FOLIAGE_CAST");
    static bool envSet = false;
    static float envValue = 0.0f;
    if (!s.foliageEnvRead) {
        s.foliageEnvRead = true;
        envSet = env != nullptr;
        if (env) envValue = static_cast<float>(atof(env));
    }
    s.foliageCast = envSet ? envValue : (distance > 0.0f ? distance : 0.0f);
    bumpAllCells(false);
}

void lodSelect(gfx::SceneStruct* scene) { lod::select(scene); }

}  // namespace gl

using namespace gl::lod;

extern "C" {

// An environment bias takes precedence and the refusal is printed once. Otherwise 20 becomes 8,
// 0.1 becomes 0.25, and zero or less returns to 1. All cells are then due for evaluation, as the
// bias is shared by all groups.
void setLodBias(float bias) {
    Settings& s = state().settings;
    if (s.biasPinned) {
        if (!s.biasWarned) {
            s.biasWarned = true;
            printf("[lod] setLodBias(%g) ignored: VUVOZI_LOD_BIAS=%g is set\n", bias, s.bias);
            fflush(stdout);
        }
        return;
    }
    s.bias = bias > 0.0f ? std::clamp(bias, 0.25f, 8.0f) : 1.0f;
    bumpAllCells(false);
}

void setLodCulling(uint32_t entity, float size) {
    State& st = state();
    // Any negative size becomes -1, meaning follow the environment or the default, while 0 turns
    // size culling off for this entity. Sizes above 1 become 1.
    if (size < 0.0f) size = -1.0f;
    size = std::min(size, 1.0f);
    auto it = st.groups.find(entity);
    if (it == st.groups.end()) {
        st.pendingCullSize[entity] = size;
        return;
    }
    Group& g = it->second;
    g.cullSize = size;
    if (Cell* c = cellOf(g)) {
        foldReach(*c, g);
        c->steady = c->evaluated = false;
        refreshEntry(*c, g, entity);
    }
}

void setLodCullingDefault(float size) {
    state().settings.cullSizeDefault = size > 0.0f ? std::min(size, 1.0f) : 0.0f;
    // The size reach has to be rebuilt, because a larger default shortens it: for radius 2, going
    // from 0.1 to 0.4 takes the reach from 20 to 5, and the old maximum would otherwise remain.
    bumpAllCells(true);
}

void setLod(uint32_t entity, int32_t meshLevel, int32_t level) {
    State& st = state();
    // Negative values become -1, which forces nothing, and larger ones are capped at 3: setLod(e,
    // 7, -2) stores mesh 3 and level -1.
    const int32_t mesh = meshLevel < 0 ? -1 : std::min(meshLevel, 3);
    const int32_t lvl = level < 0 ? -1 : std::min(level, 3);
    auto it = st.groups.find(entity);
    if (it == st.groups.end()) {
        st.pendingForce[entity] = Force{mesh, lvl};
        return;
    }
    it->second.forcedMesh = mesh;
    it->second.forcedLevel = lvl;
    unsteady(it->second, entity);
}

}  // extern "C"
