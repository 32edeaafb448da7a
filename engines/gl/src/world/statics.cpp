// Static placements from a "VPST" blob: bare entities and model clones with static bodies.
#include <gl/cbaked.h>
#include <gl/cmodel.h>
#include <gl/cscene.h>
#include <gl/cstatics.h>
#include <gl/physics.h>
#include <physics/cphys.h>

#include <core/log.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "module.h"
#include "world_calls.h"
#include "statics.h"

namespace gl::statics {
namespace {

// Record sizes in 32-bit words. The 11 header words are the 44 bytes staticsBegin demands as a
// minimum.
constexpr uint32_t kHeaderWords = 11, kKindWords = 4, kPlacementWords = 20, kBakeWords = 6;
// Marks a placement without a model. staticsBegin builds these itself as bare entities.
constexpr uint32_t kNoKind = 0xFFFFFFFFu;
using Clock = std::chrono::steady_clock;

/// Placement record fields, in words.
enum Field : uint32_t {
    // Position takes words 2 to 4, rotation 5 to 8 and scale 9 to 11. kPath is a byte offset into
    // the strings, kParams an index into the floats, and kFirstBake with kBakeCount a range of
    // bake records.
    kKind = 0, kPath = 1, kPos = 2, kRot = 5, kScale = 9, kShadows = 12, kShape = 13, kParams = 14,
    kFirstBake = 15, kBakeCount = 16, kParentSlot = 17,
};

// Exists from staticsBegin to staticsEnd. workMs adds up the time spent inside the building calls,
// while started gives the total elapsed time, which also includes the gaps between them.
struct Build {
    uint32_t scene = 0;
    std::vector<uint32_t> parents;
    uint32_t placements = 0, bodies = 0, bakeBound = 0, kindsBuilt = 0;
    double workMs = 0.0;
    Clock::time_point started;
};

// Owns a copy of the whole blob and finds its sections by word offset. It outlives the build,
// because staticsPathOf still reads paths from it after staticsEnd.
struct Registry {
    std::vector<uint32_t> words;
    uint32_t kindCount = 0, placementCount = 0, bakeCount = 0, floatCount = 0, stringBytes = 0;
    size_t placementsAt = 0, bakesAt = 0, floatsAt = 0, stringsAt = 0;  // in words
    std::vector<uint8_t> usable;  // per placement: kUnusable, kUsable or kUsableUnbaked
    std::vector<uint32_t> kindStart, byKind;  // placements of kind k: byKind[kindStart[k] .. kindStart[k + 1])
    // From a built entity to its placement index; filled by place() and thinned by staticsForget.
    std::unordered_map<uint32_t, uint32_t> entityMap;
    std::optional<Build> build;

    const uint32_t* placement(uint32_t i) const { return words.data() + placementsAt + size_t(i) * kPlacementWords; }
    const uint32_t* bake(uint32_t i) const { return words.data() + bakesAt + size_t(i) * kBakeWords; }
    // Copies the bits, since the word is stored as an integer and a numeric conversion would
    // change the value.
    float f32(const uint32_t* at) const {
        float f;
        memcpy(&f, at, 4);
        return f;
    }
    const float* floats() const { return reinterpret_cast<const float*>(words.data() + floatsAt); }
    const char* strings() const { return reinterpret_cast<const char*>(words.data() + stringsAt); }
};

std::optional<Registry>& registry() {
    return fileState<std::optional<Registry>>(module().files.statics);
}

// Kept outside the registry, so staticsRelease does not clear it.
FileAreaWriter gWriter = nullptr;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

/// Floats a body shape reads from the float section.
uint32_t paramCount(uint32_t shape) {
    // Each count ends with three floats of origin. A box (3) has three sizes before them, a sphere
    // (4) one, a cylinder (5) and a capsule (6) two; shapes 1, 2 and 7 have the origin alone.
    static constexpr uint32_t kCounts[8] = {0, 3, 3, 6, 4, 5, 5, 3};
    return shape < 8 ? kCounts[shape] : 0;
}

// Subtracts instead of adding, so first + count cannot overflow. A range of 3 from 4 does not fit
// in 6, because only 2 are left; an empty range starting exactly at the end does fit.
bool fits(uint64_t first, uint64_t count, uint64_t size) { return first <= size && count <= size - first; }

// Both usable states are non-zero, so a plain truth test accepts either; only the binding of bake
// records tells them apart.
enum Usable : uint8_t { kUnusable = 0, kUsable = 1, kUsableUnbaked = 2 };

/// What the reference checks need of the whole blob, made in one pass over it: the last zero byte
/// of the strings and, per bake record, how many records before it point past the floats. Each
/// placement is then checked in constant time, however many records its range spans.
struct Sections {
    // A path starting after this byte would have no terminator inside the section. It stays -1
    // when the strings hold no zero at all.
    int64_t lastZero = -1;
    std::vector<uint32_t> badBefore;  // bakeCount + 1 entries

    explicit Sections(const Registry& g) {
        for (int64_t k = int64_t(g.stringBytes) - 1; k >= 0 && lastZero < 0; --k) {
            if (g.strings()[k] == 0) lastZero = k;
        }
        badBefore.resize(size_t(g.bakeCount) + 1);
        for (uint32_t b = 0; b < g.bakeCount; ++b) {
            const uint32_t* r = g.bake(b);
            // Only records with 0xFFFFFFFF in word 1 refer to the floats, by first index and
            // length. If record 2 of 4 is bad, the counts are 0, 0, 0, 1, 1: records 0 to 1
            // compare equal and pass, records 1 to 2 differ and fail.
            badBefore[b + 1] = badBefore[b] + (r[1] == 0xFFFFFFFFu && !fits(r[2], r[3], g.floatCount));
        }
    }

    /// Whether every reference of placement i stays inside its section.
    bool referencesFit(const Registry& g, uint32_t i) const {
        const uint32_t* p = g.placement(i);
        const uint32_t path = p[kPath];
        // An offset at or past the end of the strings is accepted here, because pathOf reads it as
        // an empty path.
        if (path < g.stringBytes && int64_t(path) > lastZero) return false;
        if (!fits(p[kParams], paramCount(p[kShape]), g.floatCount)) return false;
        // Has to come before the lookup below, which would otherwise index past badBefore.
        if (!fits(p[kFirstBake], p[kBakeCount], g.bakeCount)) return false;
        return badBefore[size_t(p[kFirstBake]) + p[kBakeCount]] == badBefore[p[kFirstBake]];
    }
};

/// Marks placements usable (counting those that are not) and, where bake ranges overlap, keeps the
/// records with the placement of the lower first record only: binding then costs at most one call
/// per record, not placements x records.
void classify(Registry& g, uint32_t& skipped, uint32_t& shared) {
    const Sections sections(g);
    g.usable.assign(g.placementCount, kUnusable);
    std::vector<uint32_t> baked;
    for (uint32_t i = 0; i < g.placementCount; ++i) {
        if (!sections.referencesFit(g, i)) {
            ++skipped;
            continue;
        }
        g.usable[i] = kUsable;
        if (g.placement(i)[kBakeCount] > 0) baked.push_back(i);
    }
    // Ties go to the lower placement index, so the owner of a shared range does not depend on how
    // the sort treats equal items.
    std::sort(baked.begin(), baked.end(), [&g](uint32_t a, uint32_t b) {
        const uint32_t fa = g.placement(a)[kFirstBake], fb = g.placement(b)[kFirstBake];
        return fa != fb ? fa < fb : a < b;
    });
    // End of the last range that was kept. With ranges 0-3, 2-7 and 5-5, the second overlaps and
    // loses its records; it does not move end, so the third still keeps its own.
    uint64_t end = 0;
    for (const uint32_t i : baked) {
        const uint32_t* p = g.placement(i);
        if (p[kFirstBake] < end) {
            g.usable[i] = kUsableUnbaked;
            ++shared;
        } else {
            end = uint64_t(p[kFirstBake]) + p[kBakeCount];
        }
    }
    // The usable placements of each kind, in placement order (a counting sort).
    g.kindStart.assign(size_t(g.kindCount) + 1, 0);
    // Counts go one slot up, so that the running sum turns them into start positions. Kinds 1, 0,
    // 1 give counts 0, 1, 2, then starts 0, 1, 3, and byKind becomes 1, 0, 2.
    for (uint32_t i = 0; i < g.placementCount; ++i) {
        const uint32_t k = g.placement(i)[kKind];
        if (g.usable[i] && k < g.kindCount) ++g.kindStart[k + 1];
    }
    for (uint32_t k = 0; k < g.kindCount; ++k) g.kindStart[k + 1] += g.kindStart[k];
    g.byKind.resize(g.kindStart[g.kindCount]);
    // A separate write position per kind, since advancing kindStart itself would lose the range
    // starts.
    std::vector<uint32_t> next(g.kindStart.begin(), g.kindStart.end() - 1);
    for (uint32_t i = 0; i < g.placementCount; ++i) {
        const uint32_t k = g.placement(i)[kKind];
        if (g.usable[i] && k < g.kindCount) g.byKind[next[k]++] = i;
    }
}

// The view ends at the first zero byte. referencesFit ensures there is one, so this may be called
// for usable placements only.
std::string_view pathOf(const Registry& g, uint32_t i) {
    const uint32_t off = g.placement(i)[kPath];
    return off < g.stringBytes ? std::string_view(g.strings() + off) : std::string_view();
}

// Needs an open build, from which it takes the scene and the parents. It applies the recorded
// transform, parent and name, adds the entity to the scene and records which placement it came
// from.
void place(Registry& g, uint32_t i, uint32_t e) {
    const uint32_t* p = g.placement(i);
    setPosition(e, g.f32(p + kPos), g.f32(p + kPos + 1), g.f32(p + kPos + 2));
    setQuaternion(e, g.f32(p + kRot), g.f32(p + kRot + 1), g.f32(p + kRot + 2), g.f32(p + kRot + 3));
    setScale(e, g.f32(p + kScale), g.f32(p + kScale + 1), g.f32(p + kScale + 2));
    const std::vector<uint32_t>& parents = g.build->parents;
    const uint32_t slot = p[kParentSlot];
    // An unknown slot falls back to the first parent, which exists because staticsBegin refuses an
    // empty list. A parent of 0 leaves the entity without one.
    const uint32_t parent = slot < parents.size() ? parents[slot] : parents[0];
    if (parent != 0) setParent(e, parent, false);
    const std::string_view path = pathOf(g, i);
    // The name is the part after the last slash: "props/rocks/big" gives "big", and a path without
    // a slash is used whole.
    const size_t cut = path.rfind('/');
    setName(e, std::string(cut == std::string_view::npos ? path : path.substr(cut + 1)).c_str());
    addEntityToScene(g.build->scene, e);
    g.entityMap[e] = i;
}

// Gives the entity a static body, or none if the shape is 0, unknown or cannot be built. Shapes 1
// and 2 come from the entity's own mesh, so bare entities skip them.
void buildBody(Registry& g, uint32_t e, uint32_t i, bool model) {
    const uint32_t* p = g.placement(i);
    const uint32_t shape = p[kShape];
    if (shape == 0 || shape > 7 || (!model && shape <= 2)) return;
    const float* f = g.floats() + p[kParams];
    const float sx = g.f32(p + kScale), sy = g.f32(p + kScale + 1), sz = g.f32(p + kScale + 2);
    uint32_t id = 0;
    // Right for shapes 1, 2 and 7, whose floats are the origin only. The other cases move it past
    // their sizes.
    const float* origin = f;
    switch (shape) {
        case 1:
        case 2: id = physicsBuildMeshFromEntity(e, shape == 2, sx, sy, sz); break;
        case 3: id = physicsBuildBox(f[0], f[1], f[2]), origin = f + 3; break;
        case 4: id = physicsBuildSphere(f[0]), origin = f + 1; break;
        case 5: id = physicsBuildCylinder(f[0], f[1]), origin = f + 2; break;
        case 6: id = physicsBuildCapsule(f[0], f[1]), origin = f + 2; break;
        // The box is sized by the placement's scale, halved because the builder takes half sizes:
        // a scale of 4 gives 2.
        default: id = physicsBuildBox(sx / 2, sy / 2, sz / 2); break;
    }
    if (id == 0) return;
    if (!(origin[0] == 0.0f && origin[1] == 0.0f && origin[2] == 0.0f)) {
        physicsSetShapeOrigin(id, origin[0], origin[1], origin[2]);
    }
    // Must precede the release of the shape below, as the body takes its reference here.
    if (physicsCreateBody(e, id, CPHYS_STATIC, 0.0f, false, false) != 0) ++g.build->bodies;
    if (shape > 2) physicsDestroyShape(id);  // the body keeps its own reference; model shapes are shared
}

}  // namespace

bool hasRegistry() { return registry().has_value(); }
// False after staticsEnd even though hasRegistry() stays true, because only the build part is
// dropped.
bool buildOpen() { return registry() && registry()->build.has_value(); }

}  // namespace gl::statics

using namespace gl;
namespace st = gl::statics;

void setFileAreaWriter(FileAreaWriter writer) { st::gWriter = writer; }

// Returns the writer's own result, or logs and returns false while no writer is set.
bool st::writeInFileArea(const char* caller, const char* path, const uint8_t* bytes, size_t length,
                         bool makeFolders) {
    if (!st::gWriter) {
        pkgLogf(3, "%s: no file area to write '%s' into", caller, path);
        return false;
    }
    return st::gWriter(caller, path, bytes, length, makeFolders);
}

bool staticsWrite(const char* path, const uint8_t* bytes, uint32_t length) {
    if (!path || !bytes) return false;
    return st::writeInFileArea("staticsWrite", path, bytes, length, true);
}

// Drops any earlier registry first, so a failed call leaves none. Returns the number of kinds to
// pass to staticsBuildKind; 0 means either failure or a blob without kinds, whose bare placements
// are then already built.
uint32_t staticsBegin(uint32_t scene, const uint32_t* parents, uint32_t parentCount, const uint8_t* blob,
                      size_t length) {
    std::optional<st::Registry>& slot = st::registry();
    slot.reset();
    // The length test stands before memcmp, so a short blob is not read past its end.
    if (!blob || length < 44 || length % 4 != 0 || memcmp(blob, "VPST", 4) != 0 || !parents || parentCount == 0) {
        return 0;
    }
    uint32_t head[st::kHeaderWords];
    // Copied out, so the caller's bytes need not be aligned for 32-bit reads.
    memcpy(head, blob, sizeof head);
    if (head[1] != 2) return 0;
    // Summed in 64 bits so that huge counts cannot wrap to a small size. With 2 kinds, 3
    // placements, 1 bake record, 9 floats and 10 string bytes it is 11 + 8 + 60 + 6 + 9 + 3 = 97
    // words; the string bytes round up to whole words.
    const uint64_t need = st::kHeaderWords + uint64_t(st::kKindWords) * head[6] +
                          uint64_t(st::kPlacementWords) * head[7] + uint64_t(st::kBakeWords) * head[8] + head[9] +
                          (uint64_t(head[10]) + 3) / 4;
    if (length / 4 < need) return 0;
    if (!findScene(scene) || scene == gfx::kNone) {
        pkgLogf(3, "staticsBegin: scene %u does not exist", scene);
        return 0;
    }
    // Filled locally and moved into the slot at the end, so the shared state does not show a
    // half-built registry.
    st::Registry g;
    g.words.resize(length / 4);
    memcpy(g.words.data(), blob, length);
    g.kindCount = head[6];
    g.placementCount = head[7];
    g.bakeCount = head[8];
    g.floatCount = head[9];
    g.stringBytes = head[10];
    g.placementsAt = st::kHeaderWords + size_t(st::kKindWords) * g.kindCount;
    g.bakesAt = g.placementsAt + size_t(st::kPlacementWords) * g.placementCount;
    g.floatsAt = g.bakesAt + size_t(st::kBakeWords) * g.bakeCount;
    g.stringsAt = g.floatsAt + g.floatCount;
    st::Build b;
    b.scene = scene;
    b.parents.assign(parents, parents + parentCount);
    b.started = st::Clock::now();
    g.build = std::move(b);
    g.entityMap.reserve(g.placementCount);
    uint32_t skipped = 0, shared = 0;
    // Reads records through the section offsets, so those have to be set by now, and it must run
    // before any placement is built.
    st::classify(g, skipped, shared);
    if (skipped) pkgLogf(2, "[static] %u placement(s) refer past the blob's sections - skipped", skipped);
    if (shared) {
        pkgLogf(2, "[static] %u placement(s) share bake records with an earlier range - built without them", shared);
    }
    for (uint32_t i = 0; i < g.placementCount; ++i) {
        if (!g.usable[i] || g.placement(i)[st::kKind] != st::kNoKind) continue;
        const uint32_t e = createEntity();
        if (!e) continue;
        st::place(g, i, e);
        st::buildBody(g, e, i, false);
        ++g.build->placements;
    }
    g.build->workMs += st::msSince(g.build->started);
    slot = std::move(g);
    return slot->kindCount;
}

// Clones the model once per usable placement of the kind and returns how many clones were made. It
// needs an open build, and a second call for the same kind makes a second set.
uint32_t staticsBuildKind(uint32_t kind, uint32_t model, const uint32_t* lightmaps, uint32_t lightmapCount) {
    std::optional<st::Registry>& slot = st::registry();
    if (!slot || !slot->build || model == 0 || kind >= slot->kindCount) return 0;
    st::Registry& g = *slot;
    const auto t0 = st::Clock::now();
    // Lightmaps come as page and aux pairs; an odd last entry is ignored, so 5 entries make 2
    // pairs.
    const uint32_t pairs = lightmaps ? lightmapCount / 2 : 0;
    uint32_t made = 0;
    for (uint32_t at = g.kindStart[kind]; at < g.kindStart[kind + 1]; ++at) {
        const uint32_t i = g.byKind[at];
        const uint32_t* p = g.placement(i);
        const uint32_t clone = cloneEntity(model);
        // A failed clone loses this placement only and is left out of the count.
        if (!clone) continue;
        st::place(g, i, clone);
        const uint32_t bits = p[st::kShadows];
        if ((bits & 3u) != 3u) setGlbShadows(clone, bits & 1u, bits & 2u);
        // A placement whose bake range overlapped an earlier one is still built, but binds no
        // records.
        const uint32_t bakes = g.usable[i] == st::kUsable ? p[st::kBakeCount] : 0;
        for (uint32_t k = 0; pairs > 0 && k < bakes; ++k) {
            const uint32_t* r = g.bake(p[st::kFirstBake] + k);
            uint32_t bound = 0;
            // Word 1 picks the pair, so 3 means entries 6 and 7. Words 2 to 5 are then the
            // rectangle and word 0 is the ordinal.
            if (r[1] < pairs) {
                float rect[4];
                memcpy(rect, r + 2, sizeof rect);
                bound = staticsLightmapApply(clone, lightmaps[2 * r[1]], lightmaps[2 * r[1] + 1], rect, r[0]);
            } else if (r[1] == 0xFFFFFFFFu) {
                // Here words 2 and 3 are a range of floats, already checked by referencesFit, and
                // the first pair is used.
                bound = staticsLightmapObjectApply(clone, lightmaps[0], lightmaps[1], g.floats() + r[2], r[3], r[0]);
            }
            // Adds one per record that bound something, however much it bound.
            g.build->bakeBound += bound > 0;
        }
        st::buildBody(g, clone, i, true);
        ++made;
    }
    g.build->placements += made;
    ++g.build->kindsBuilt;
    g.build->workMs += st::msSince(t0);
    return made;
}

// Closes the build and returns the placements built since staticsBegin, bare ones included. A
// second call returns 0, while path lookups go on working.
uint32_t staticsEnd(void) {
    std::optional<st::Registry>& slot = st::registry();
    if (!slot || !slot->build) return 0;
    const st::Build& b = *slot->build;
    pkgPrintf("[static] built %u placement(s) of %u kind(s): %u bodies, %u bake record(s) bound, %.0f ms of work over %.0f ms\n",
            b.placements, b.kindsBuilt, b.bodies, b.bakeBound, b.workMs, st::msSince(b.started));
    // b refers into the build, so the count is copied out before the reset destroys it.
    const uint32_t placements = b.placements;
    slot->build.reset();
    return placements;
}

// Null for an entity not built from the blob, an empty string for a placement without a path.
// Other results point into the registry and are valid until the next staticsBegin or
// staticsRelease.
const char* staticsPathOf(uint32_t entity) {
    const std::optional<st::Registry>& slot = st::registry();
    if (!slot) return nullptr;
    auto it = slot->entityMap.find(entity);
    if (it == slot->entityMap.end()) return nullptr;
    const uint32_t off = slot->placement(it->second)[st::kPath];
    return off < slot->stringBytes ? slot->strings() + off : "";
}

namespace gl {

// Removes the link, so the id no longer yields the old path if another entity comes to use it.
void staticsForget(uint32_t entity) {
    traceNeighbour("staticsForget", entity);
    if (st::registry()) st::registry()->entityMap.erase(entity);
}

// Ends any open build too and invalidates the pointers staticsPathOf returned. The entities and
// bodies already built are not touched.
void staticsRelease() {
    traceNeighbour("staticsRelease", 0);
    st::registry().reset();
}

namespace {
// 0xFFFFFFFF binds every baked primitive; other ordinals past the signed range name none.
bool ordinalOf(uint32_t ordinal, int32_t* out) {
    // Values from 0x80000000 up would turn negative in the cast, so all but 0xFFFFFFFF are
    // refused; that one becomes -1.
    if (ordinal != 0xFFFFFFFFu && ordinal > 0x7FFFFFFFu) return false;
    *out = ordinal == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(ordinal);
    return true;
}
}  // namespace

// An ordinal that names nothing returns 0 without a call to lightmapApply, so the caller counts
// the record as unbound.
uint32_t staticsLightmapApply(uint32_t entity, uint32_t page, uint32_t aux, const float rect[4], uint32_t ordinal) {
    int32_t o = 0;
    return ordinalOf(ordinal, &o) ? lightmapApply(entity, page, aux, rect[0], rect[1], rect[2], rect[3], o) : 0;
}

// Same ordinal rule as staticsLightmapApply, but it passes on a float record and its length in
// place of a rectangle.
uint32_t staticsLightmapObjectApply(uint32_t entity, uint32_t page, uint32_t aux, const float* record, uint32_t length,
                                    uint32_t ordinal) {
    int32_t o = 0;
    return ordinalOf(ordinal, &o) ? lightmapObjectApply(entity, page, aux, record, length, o) : 0;
}

}  // namespace gl
