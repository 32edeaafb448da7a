#pragma once
// Level of detail: groups made from loaded model instances, the ground grid that indexes them,
// the per-frame selection with its fades, holding out and batch membership, settings and knobs.
// Main thread only.
#include "gfx.h"
#include "lod_batch.h"

#include <glm/glm.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gl::lod {

constexpr uint32_t kNoSignature = 0xFFFFFFFFu;
constexpr int64_t kNoCell = std::numeric_limits<int64_t>::min();
constexpr int kMaxLevel = 15;  // a name suffix above this counts as level 0

struct Renderable {
    uint32_t entity = 0;
    int32_t skin = -1;
    uint32_t signature = 0;
    lodbatch::Batch* batch = nullptr;
};

struct Group {
    uint32_t root = 0;
    const void* asset = nullptr;  // the model asset its instance was built from
    bool boundsValid = false;
    bool skinned = false;
    bool boundsEmpty = true;
    bool anchored = false;
    bool mover = false;
    int32_t stillFrames = 0;
    bool detached = false;
    bool asleep = false;
    int64_t cellKey = kNoCell;
    glm::mat4 world{1.0f};
    glm::vec3 center{0.0f};
    float radius = 0.0f;
    std::vector<std::vector<Renderable>> levels;
    int32_t meshLevel = 0;
    int32_t level = 0;
    int32_t fadeFrom = -1;
    float fadeT = 0.0f;
    bool applied = false;
    bool synced = false;
    int32_t forcedMesh = -1;
    int32_t forcedLevel = -1;
    float cullDistance = 0.0f;
    float cullSize = -1.0f;
    bool culled = false;
    bool detachedInView = false;
    int8_t batchable = -1;
    uint16_t batchedCount = 0;
    bool plant = false;
    bool castsShadows = true;
    bool castingNow = true;
    bool visible = true;
};

struct CellEntry {
    glm::vec3 center{0.0f};
    float radius = 0.0f;
    float cullDistance = 0.0f;
    float cullSize = 0.0f;
    uint8_t level = 0;
    uint8_t detached = 0;
    uint8_t castingNow = 1;
    uint8_t shadowCaster = 0;
    uint8_t foliageCaster = 0;
    uint8_t cacheable = 0;
    uint8_t dirty = 1;
    uint32_t epoch = 0;
};

struct Cell {
    // What a pass reads to skip a cell comes first, within one cache line.
    std::vector<uint32_t> members;
    // What the last pass did with a cell it did not enter, kept while the view stays put.
    enum class Skip : uint8_t { None, OutOfView, Steady, Unchanged } skip = Skip::None;
    bool boxDirty = true;
    bool steady = false;
    bool evaluated = false;
    bool wasInside = false;
    uint32_t attached = 0;
    int32_t cx = 0, cz = 0;
    int64_t key = 0;
    // The cell's box for the frustum tests, recomputed when boxDirty.
    glm::vec3 boxCenter{0.0f}, boxHalf{0.0f};
    std::vector<CellEntry> entries;
    std::vector<uint32_t> sleepers;
    float minY = std::numeric_limits<float>::infinity();
    float maxY = -std::numeric_limits<float>::infinity();
    float maxRadius = 0.0f;
    float maxPlainRadius = 0.0f;
    float maxCullReach = 0.0f;
    float maxSizeReach = 0.0f;
    uint16_t levelCounts[4] = {0, 0, 0, 0};
};

/// Ground cells in one address-stable list walked each pass, indexed by key.
class CellTable {
public:
    Cell* find(int64_t key) {
        auto it = mIndex.find(key);
        return it == mIndex.end() ? nullptr : &mCells[it->second];
    }
    /// The cell of that key, made empty when missing.
    Cell& operator[](int64_t key) {
        auto [it, made] = mIndex.try_emplace(key, static_cast<uint32_t>(mCells.size()));
        if (!made) return mCells[it->second];
        Cell& c = mCells.emplace_back();
        c.key = key;
        c.cx = static_cast<int32_t>(static_cast<uint64_t>(key) >> 32);
        c.cz = static_cast<int32_t>(static_cast<uint32_t>(key));
        return c;
    }
    bool contains(int64_t key) const { return mIndex.contains(key); }
    size_t size() const { return mCells.size(); }
    void clear() {
        mCells.clear();
        mIndex.clear();
    }
    auto begin() { return mCells.begin(); }
    auto end() { return mCells.end(); }

private:
    std::deque<Cell> mCells;  // never shrinks but by clear, so cell references stay valid
    std::unordered_map<int64_t, uint32_t> mIndex;
};

/// A set of live entity ids without allocation per member: one slot per entity index, holding
/// the id (with its generation) while it is in the set.
class EntitySet {
public:
    bool contains(uint32_t e) const {
        const uint32_t i = e & kIndexMask;
        return e && i < mSlots.size() && mSlots[i] == e;
    }
    /// True when added.
    bool insert(uint32_t e) {
        if (!e) return false;
        const uint32_t i = e & kIndexMask;
        if (i >= mSlots.size()) mSlots.resize(std::max<size_t>(i + 1, mSlots.size() * 2), 0);
        if (mSlots[i] == e) return false;
        if (mSlots[i] == 0) ++mCount;
        mSlots[i] = e;  // a stale id of the same slot is replaced: that entity is gone
        return true;
    }
    /// The number removed (0 or 1).
    size_t erase(uint32_t e) {
        if (!contains(e)) return 0;
        mSlots[e & kIndexMask] = 0;
        --mCount;
        return 1;
    }
    bool empty() const { return mCount == 0; }
    size_t size() const { return mCount; }
    void clear() {
        mSlots.clear();
        mCount = 0;
    }

private:
    static constexpr uint32_t kIndexMask = core::HandlePool<gfx::EntityRecord>::kIndexMask;
    std::vector<uint32_t> mSlots;
    size_t mCount = 0;
};

struct Force {
    int32_t mesh = -1, level = -1;
};

/// Settings read from the environment (readKnobs) and changed by the script entries.
struct Settings {
    bool enabled = true;
    float bias = 1.0f;
    bool biasPinned = false;
    bool biasWarned = false;
    bool impostorOn = true;
    float fadeSeconds = 0.2f;
    bool fadeForced = false;
    bool shadowReach = true;
    bool detachLevels = true;
    bool alternate = true;
    float cullSizeEnv = -1.0f;
    float cullSizeDefault = 0.0f;
    bool stats = false;
    bool shadowStats = false;
    std::string abKnob;
    double abSeconds = 3.0;
    bool abB = false;
    // Instance batching by kind (impostors, lightmapped statics) and the kinds' cell sizes.
    bool impostorBatch = true;
    bool staticBatch = true;
    float impostorCell = 128.0f;
    float staticCell = 64.0f;
    // Foliage shadow switching distance; VUVOZI_FOLIAGE_CAST is read at the first lodSetFoliageCast.
    float foliageCast = 0.0f;
    bool foliageEnvRead = false;
};

struct Stats {
    uint32_t hist[4] = {0, 0, 0, 0};
    uint64_t cells = 0, evaluated = 0, skipped = 0, deferred = 0, reach = 0;
    double stepUs[5] = {0, 0, 0, 0, 0};
    uint32_t frames = 0;
    uint64_t sizeGroups[6] = {}, sizeRenderables[6] = {}, sizeCulled = 0;
};

struct State {
    std::unordered_map<uint32_t, Group> groups;
    EntitySet hidden;
    std::unordered_map<uint32_t, uint32_t> detached;  // renderable -> scene id it was taken from
    CellTable cells;
    std::vector<uint32_t> order;
    std::vector<Group*> orderGroups;     // the groups of order, same positions
    std::vector<glm::mat4> orderWorlds;  // their world transforms as last seen, same positions
    // Their entity records, found once: a live root's record stays put while the entity pool keeps
    // its slot count (it only grows). Null until looked up; all dropped when the pool grows.
    std::vector<const gfx::EntityRecord*> orderRecords;
    size_t orderRecordSlots = 0;
    const gfx::Engine* orderRecordEngine = nullptr;
    std::unordered_map<uint32_t, uint64_t> orderIndex;
    uint64_t cursor = 0;
    std::vector<uint32_t> dynamic;
    std::unordered_set<uint32_t> moved;
    std::unordered_map<uint32_t, Force> pendingForce;
    std::unordered_map<uint32_t, float> pendingCull;
    std::unordered_map<uint32_t, float> pendingCullSize;
    std::unordered_map<uint32_t, uint32_t> batchOwner;
    std::unordered_map<uint32_t, int32_t> animLevels;  // test seam: levels of entities without a group
    std::unordered_set<uint32_t> batchRecheck;
    std::vector<uint32_t> fading;
    std::vector<uint32_t> rejected;     // scratch of the batch rebuild
    std::vector<int8_t> scratchLevels;  // scratch of a registration: level per node
    uint64_t asleepCount = 0;
    uint32_t epoch = 1;
    // Moves whenever an animation level lodAnimLevel reports may have changed; process-wide
    // values, so a state made again never repeats an older one.
    uint64_t animLevelVersion = 0;
    // Per-pass state of the selection.
    bool fadeOn = false;
    double lastPass = 0.0;
    bool hadPass = false;
    uint32_t passFrame = 0;
    double abNext = 0.0;
    bool abStarted = false;
    // The previous pass's view; cell skips are kept while it is unchanged.
    std::vector<float> lastView;
    uint32_t shadowStatCalls = 0;
    bool shadowStatsDone = false;
    Stats stats;
    Settings settings;
};

State& state();

/// Re-reads every knob from the environment (done once at start; tests call it after setenv).
void readKnobs();
/// Notes that the animation level of some root may have changed (see State::animLevelVersion).
void animLevelsChanged(State& st);
/// Test seam: the clock of the selection pass in seconds; null restores the steady clock.
void setClock(double (*clock)());
double now();

// Knob states of the A/B switch.
bool abHolds(const char* knob);

/// The level a node name asks for: the decimal digits after its last "_LOD" when they run to the
/// end of the name, else 0. Saturates; *tooHigh is set when the value is above kMaxLevel.
int levelOfName(const std::string& name, bool* tooHigh);

// Group operations shared by registration and the per-frame pass.
float effectiveCullSize(const Group& g);
bool refreshBounds(Group& g, uint32_t root, bool force);
bool anchoredOf(uint32_t entity);
/// The column of coordinate v in cells of the given size: far ones keep to the edge columns, NaN
/// goes to column 0.
int32_t cellColumn(float v, float cell);
void placeInGrid(Group& g, uint32_t root);
void removeFromCell(Group& g, uint32_t root);
void unsteady(Group& g, uint32_t root);
void appendToOrder(uint32_t root, Group& g);
void removeFromOrder(uint32_t root);
void setAsleep(Group& g, uint32_t root, bool asleep);
void setDynamic(Group& g, uint32_t root, bool dynamic);
void foldReach(Cell& c, const Group& g);
void refreshEntry(Cell& c, const Group& g, uint32_t root);
void bumpAllCells(bool resetSizeReach);

// Switching (lod_switch.cpp).
void applyMeshLevel(Group& g, int level, gfx::SceneStruct* scene);
/// Registration's applyMeshLevel(g, 0, null) for a new group whose renderables were all just found.
void applyFirstLevel(Group& g);
void finishFade(Group& g);
void fadeShares(Group& g);
void syncLevels(Group& g, gfx::SceneStruct* scene);
void setDetached(Group& g, bool detached, gfx::SceneStruct* scene);
void batchUpdate(Group& g, uint32_t root, gfx::SceneStruct* scene);

/// The per-frame pass for one scene (run by rendering hosts only).
void select(gfx::SceneStruct* scene);

}  // namespace gl::lod

namespace gl {
void registerLodGroup(uint32_t root);
void forgetLod(uint32_t entity);
void destroyAllLod();
void lodNoteMaterials(uint32_t entity);
void lodRebatchAll();
void lodForEachDetached(uint32_t scene, const std::function<void(uint32_t)>& fn);
int32_t lodAnimLevel(uint32_t root);
uint64_t lodAnimLevelVersion();
void lodSetPlant(uint32_t root, bool plant);
void lodSetCull(uint32_t root, float distance);
void lodNoteCast(uint32_t root, bool cast);
void lodSetFoliageCast(float distance);
void lodSelect(gfx::SceneStruct* scene);
}  // namespace gl
