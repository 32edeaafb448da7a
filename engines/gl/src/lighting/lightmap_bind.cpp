// Binding lightmap pages to the renderables of model instances and other entities: private
// instances with an atlas rectangle, instances shared across clones with a rectangle per
// renderable in its reserved slots, per-object records, and the queries picking and the instance
// batcher make of the result. Parameter stores only: nothing draws with them here.
#include <gl/cbaked.h>
#include <gl/clights.h>
#include <gl/cmaterial.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "baked.h"
#include "glb_materials.h"
#include "glb_ordinals.h"
#include "glb_provider.h"
#include "lod.h"
#include "materials.h"
#include "module.h"
#include "lighting_calls.h"
#include "textures.h"

namespace gl {
namespace {

// Puts a baked page on primitives by editing material instances and recording what was done. Both
// entry points at the bottom go through bind(), which fills one Bind, picks the target renderables
// and calls bindPrimitive() on each primitive. There the instance is either swapped for one shared
// by clones, with the rectangle kept per renderable, or made private and given the rectangle
// itself. The tables in Bindings remember which route an instance took, so queries and later binds
// depend on them until lightmapBindingsReset() drops them.
constexpr uint32_t kNoTexture = 0xFFFFFFFFu;

struct SharedKey {
    uint32_t source, slot, page, aux;
    bool operator==(const SharedKey&) const = default;
};
struct SharedHash {
    // Collisions only cost time, since equality compares all four fields.
    size_t operator()(const SharedKey& k) const {
        return std::hash<uint64_t>()(uint64_t{k.source} ^ (uint64_t{k.slot} * 0x9E3779B97F4A7C15ull) ^ (uint64_t{k.page} << 20) ^
                                     (uint64_t{k.aux} << 40));
    }
};

struct Bindings {
    std::unordered_map<SharedKey, uint32_t, SharedHash> shared;
    std::unordered_map<uint32_t, uint32_t> sharedSource;          // shared instance -> its source
    // Slots run 0 to 5, so a stride of 8 keeps entities apart: entity 3, slot 2 is key 26.
    std::unordered_map<uint64_t, std::array<float, 4>> slotRects;  // entity x 8 + slot
    std::unordered_map<uint32_t, uint32_t> pageOf;                // instance -> lightmap texture
    std::unordered_set<uint32_t> primitiveCopies;                 // duplicated for one primitive
    std::unordered_map<uint32_t, std::vector<float>> objectCubes;  // instance -> 96 float4
    std::vector<uint32_t> owned;                                  // duplicates made here
};

Bindings& bindings() {
    return fileState<Bindings>(module().files.lightmapBindings);
}

bool shareOn() { return module().settings.lightmapShare; }

gfx::MaterialInstanceRecord* record(uint32_t instance) { return instance == gfx::kNone ? nullptr : materialInstanceRecord(instance); }

// A null record or one without material info declares nothing, so the result of record() can be
// passed in unchecked.
bool declares(const gfx::MaterialInstanceRecord* r, const char* name) { return r && r->info && r->info->find(name); }

// Lives for one bind() call. The two copy maps let primitives that used one instance before the
// call share one copy after it.
struct Bind {
    uint32_t page = kNoTexture, aux = kNoTexture;
    uint32_t sampler = 0;
    float rect[4] = {1, 1, 0, 0};
    bool hasRecord = false;
    float header[4] = {0, 0, 0, 0}, tail[4] = {0, 0, 0, 0};
    std::vector<float> cubes;                       // 384 floats with a record
    std::unordered_map<uint32_t, uint32_t> copyOf;  // this call's single-primitive duplicates
    std::unordered_map<uint32_t, uint32_t> writeCopies;
};

// Needs a live engine, which bind() checks first. Returns kNone for an unknown source. Every copy
// goes into owned, the list the reset removes from the engine.
uint32_t duplicate(uint32_t source) {
    gfx::Engine* e = module().engine.get();
    const gfx::MaterialInstanceRecord* r = e->materialInstances.get(source);
    if (!r) return gfx::kNone;
    gfx::MaterialInstanceRecord copy = *r;
    const uint32_t id = e->materialInstances.add(std::move(copy));
    bindings().owned.push_back(id);
    raiseAll(module().hooks.materialCopied, source, id);
    return id;
}

void setPage(uint32_t mi, const Bind& b) {
    gfx::MaterialInstanceRecord* r = record(mi);
    if (!r) return;
    if (declares(r, "lightmapLight")) r->samplers["lightmapLight"] = gfx::TextureBinding{b.page, b.sampler};
    if (b.aux != kNoTexture && declares(r, "lightmapAux")) r->samplers["lightmapAux"] = gfx::TextureBinding{b.aux, b.sampler};
}

// Returns false, changing nothing, when the material lacks the page sampler or the rectangle
// parameter. Otherwise it tries the shared route, then falls through to a private instance.
bool bindPrimitive(gfx::Renderable& rend, uint32_t entity, uint32_t p, bool model, bool single, Bind& b) {
    Bindings& s = bindings();
    uint32_t mi = rend.primitives[p].materialInstance;
    gfx::MaterialInstanceRecord* r = record(mi);
    if (!declares(r, "lightmapLight") || !declares(r, "lightmapST")) return false;
    if (model && glbSupportReady() && !providerOwnMaterials().count(r->material)) return false;

    // The shared route takes single-primitive binds only: six slots limit p to 5, and an object
    // record needs its values in an instance of its own.
    if (model && single && p <= 5 && !b.hasRecord && shareOn() && declares(r, "lightmapSlot1")) {
        // One primitive whose material cannot take a lightmap rules out sharing for the whole
        // renderable; primitives without an instance or record do not count.
        bool allBaked = true;
        for (const gfx::Primitive& other : rend.primitives) {
            const gfx::MaterialInstanceRecord* o = record(other.materialInstance);
            if (other.materialInstance != gfx::kNone && o && !declares(o, "lightmapLight")) allBaked = false;
        }
        uint32_t source = gfx::kNone;
        // A primitive that already uses a shared instance goes back to that instance's source, so
        // rebinding finds the same key instead of copying a copy.
        const auto src = s.sharedSource.find(mi);
        if (src != s.sharedSource.end()) {
            source = src->second;
        } else if (glbMaterialShared(mi)) {
            source = mi;
        }
        if (allBaked && source != gfx::kNone) {
            // The rectangle is left out of the key: two clones with different rectangles on the
            // same page and primitive get the same instance.
            const SharedKey key{source, p, b.page, b.aux};
            uint32_t& shared = s.shared[key];
            // A new key starts at 0, meaning not made yet. An instance whose record has since gone
            // is made again as well.
            if (!shared || !record(shared)) {
                shared = duplicate(source);
                s.sharedSource[shared] = source;
                setPage(shared, b);
                // The instance keeps a neutral rectangle because the real one is per renderable.
                // The slot number is stored plus one, so primitive 2 writes 3 and 0 stays free for
                // "no slot".
                const float identity[4] = {1, 1, 0, 0}, zero[4] = {0, 0, 0, 0};
                const float slot = static_cast<float>(p + 1);
                writeParameter(shared, "lightmapST", identity, 4);
                writeParameter(shared, "lightmapSlot1", &slot, 1);
                writeParameter(shared, "objectProbes", zero, 4);
                s.pageOf[shared] = b.page;
                lightmapBindOptions(shared);
            }
            rend.primitives[p].materialInstance = shared;
            // The rectangle goes to the renderable's reserved slot and is mirrored in slotRects,
            // where lightmapSlotsOf() and lightmapBoundRect() read it.
            setReservedSlot(entity, p, b.rect[0], b.rect[1], b.rect[2], b.rect[3]);
            s.slotRects[uint64_t{entity} * 8 + p] = {b.rect[0], b.rect[1], b.rect[2], b.rect[3]};
            return true;
        }
    }
    // Writing into a shared instance would change every clone using it. Listing the new copy in
    // primitiveCopies stops the step below from duplicating it a second time.
    if (s.sharedSource.count(mi)) {  // leave the shared instance: a private copy of its source
        mi = duplicate(s.sharedSource[mi]);
        s.primitiveCopies.insert(mi);
        rend.primitives[p].materialInstance = mi;
        s.slotRects.erase(uint64_t{entity} * 8 + p);
    }
    if (model && single) {
        // An instance already duplicated for a primitive is written in place, so repeated binds do
        // not pile up copies.
        if (!s.primitiveCopies.count(mi)) {
            uint32_t& copy = b.copyOf[mi];
            if (!copy) {
                copy = duplicate(mi);
                s.primitiveCopies.insert(copy);
            }
            rend.primitives[p].materialInstance = copy;
            mi = copy;
        }
    } else if (model) {
        // Whole-model binds take the instance to write from the glb material code; on kNone the
        // current one is written.
        const uint32_t w = glbMaterialForWriteIn(rend, p, &b.writeCopies);
        if (w != gfx::kNone) mi = w;
    }
    // A source may carry a slot number; 0 marks the rectangle as the instance's own.
    const float zeroSlot = 0.0f;
    writeParameter(mi, "lightmapSlot1", &zeroSlot, 1);
    setPage(mi, b);
    writeParameter(mi, "lightmapST", b.rect, 4);
    s.pageOf[mi] = b.page;
    if (declares(record(mi), "objectProbes")) {
        // Without a record the tail is all zeros, which overwrites the w of 1 left by an earlier
        // record bind.
        writeParameter(mi, "objectProbes", b.tail, 4);
        if (b.hasRecord) {
            if (declares(record(mi), "objectCubes")) s.objectCubes[mi] = b.cubes;
            writeParameter(mi, "objectSlabs", b.header, 4);
        }
    }
    lightmapBindOptions(mi);
    return true;
}

void bakedRenderable(gfx::Renderable& rend, uint32_t entity) {
    // Clears light channel 0 and sets channel 1, leaving the rest: 0x05 becomes 0x06.
    rend.lightChannels = static_cast<uint8_t>((rend.lightChannels & ~1u) | 2u);
    lightmapNoteBakedStatic(entity);
}

// Returns the number of primitives bound; 0 without an engine or when the page is not a known
// texture. A negative ordinal means the whole model, and entities that are not model instances
// ignore it.
uint32_t bind(uint32_t entity, uint32_t page, uint32_t aux, const float rect[4], const float* rec, uint32_t n, int32_t ordinal) {
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    if (!e || !e->textures.get(page)) return 0;
    Bind b;
    b.page = page;
    // An unknown aux texture does not fail the bind; the page goes on without it.
    b.aux = e->textures.get(aux) ? aux : kNoTexture;
    markTextureEngineHeld(page);
    if (b.aux != kNoTexture) markTextureEngineHeld(b.aux);
    const int32_t anisoKnob = lightmapAnisoFrom(module().settings.lightmapAniso.get());
    b.sampler = lightmapPageSampler(lightmapMipsKnob(), anisoKnob, textureAnisotropy());
    std::copy_n(rect, 4, b.rect);
    if (rec) {
        b.hasRecord = true;
        // Record layout: three header values, the count n, 24 floats per cube, three tail values.
        // With n = 2 the cubes fill 4 to 51 and the tail 52 to 54.
        const float head[4] = {rec[0], rec[1], rec[2], static_cast<float>(n)};
        std::copy_n(head, 4, b.header);
        // Always sized for 16 cubes (16 x 24), so the unused ones read as zero.
        b.cubes.assign(384, 0.0f);
        std::copy_n(rec + 4, 24 * n, b.cubes.begin());
        const float tail[4] = {rec[4 + 24 * n], rec[5 + 24 * n], rec[6 + 24 * n], 1.0f};
        std::copy_n(tail, 4, b.tail);
    }
    uint32_t count = 0;
    const auto inst = m.glbInstances.find(entity);
    if (inst != m.glbInstances.end()) {
        if (!rec) lightmapUv1Ensure(entity);
        if (ordinal >= 0) {
            std::vector<std::pair<uint32_t, uint32_t>> pairs;
            primitivesOfOrdinal(entity, static_cast<uint32_t>(ordinal), pairs);
            for (const auto& [target, p] : pairs) {
                const auto it = e->renderables.find(target);
                if (it == e->renderables.end() || p >= it->second.primitives.size()) continue;
                if (bindPrimitive(it->second, target, p, true, true, b)) {
                    ++count;
                    bakedRenderable(it->second, target);
                }
            }
        } else {
            // Copied because binding raises hooks inside the loop, and the list must not change
            // under it.
            const std::vector<uint32_t> targets = inst->second.nodeEntities;
            for (uint32_t target : targets) {
                const auto it = e->renderables.find(target);
                if (it == e->renderables.end()) continue;
                bool any = false;
                for (uint32_t p = 0; p < it->second.primitives.size(); ++p) {
                    if (bindPrimitive(it->second, target, p, true, false, b)) {
                        ++count;
                        any = true;
                    }
                }
                if (any) bakedRenderable(it->second, target);
            }
        }
    } else {
        // An entity may be drawn through other entities; if none are reported, it is its own
        // target.
        std::vector<uint32_t> targets = drawnBy(module().hooks, entity);
        if (targets.empty()) targets.push_back(entity);
        for (uint32_t target : targets) {
            const auto it = e->renderables.find(target);
            if (it == e->renderables.end()) continue;
            bool any = false;
            for (uint32_t p = 0; p < it->second.primitives.size(); ++p) {
                if (bindPrimitive(it->second, target, p, false, false, b)) {
                    ++count;
                    any = true;
                }
            }
            if (any) bakedRenderable(it->second, target);
        }
        // Receiver and ground hook are told about the entity asked for, not its drawn targets, and
        // only once something was bound.
        if (count) lightmapNoteReceiver(entity);
        const auto groundBound = module().hooks.groundLightmapBound;
        if (count && !rec && groundBound) groundBound(entity, b.page, b.aux, b.sampler, b.rect);
    }
    // Raised once, after all primitives are done, so listeners see the finished state.
    if (count) raise(module().hooks.materialsChanged, entity);
    return count;
}

}  // namespace

// Fills all 24 floats even when it returns false; slot k starts at out + 4k.
bool lightmapSlotsOf(uint32_t entity, float out[24]) {
    bool any = false;
    for (uint64_t k = 0; k < 6; ++k) {
        const auto it = bindings().slotRects.find(uint64_t{entity} * 8 + k);
        if (it == bindings().slotRects.end()) {
            std::fill_n(out + 4 * k, 4, 0.0f);
            continue;
        }
        std::copy_n(it->second.begin(), 4, out + 4 * k);
        any = true;
    }
    return any;
}

void lightmapSetSlotRect(uint32_t entity, uint32_t slot, const float* rect) {
    // A slot of 8 or more would land on the next entity's keys.
    if (slot >= 6) return;
    if (rect) {
        bindings().slotRects[uint64_t{entity} * 8 + slot] = {rect[0], rect[1], rect[2], rect[3]};
    } else {
        bindings().slotRects.erase(uint64_t{entity} * 8 + slot);
    }
}

bool lightmapBoundRect(uint32_t entity, uint32_t primitive, uint32_t* texture, float st[4]) {
    gfx::Engine* e = module().engine.get();
    if (!e) return false;
    const auto it = e->renderables.find(entity);
    if (it == e->renderables.end() || primitive >= it->second.primitives.size()) return false;
    const uint32_t mi = it->second.primitives[primitive].materialInstance;
    const Bindings& s = bindings();
    const auto page = s.pageOf.find(mi);
    gfx::MaterialInstanceRecord* r = record(mi);
    if (page == s.pageOf.end() || !declares(r, "lightmapST")) return false;
    // Shared instances hold only the neutral rectangle, so the renderable's slot is read; private
    // ones hold the real one in their parameter.
    if (s.sharedSource.count(mi)) {
        const auto rect = s.slotRects.find(uint64_t{entity} * 8 + primitive);
        if (rect == s.slotRects.end()) return false;
        std::copy_n(rect->second.begin(), 4, st);
    } else {
        // find() points into the parameter array, so the distance from its start is the index into
        // values.
        const size_t index = static_cast<size_t>(r->info->find("lightmapST") - r->info->parameters.data());
        if (index >= r->values.size()) return false;
        std::copy_n(r->values[index].f.begin(), 4, st);
    }
    if (texture) *texture = page->second;
    return true;
}

// The pointer leads into the stored table; do not keep it across lightmapBindingsReset().
const float* lightmapObjectCubesOf(uint32_t instance) {
    const auto it = bindings().objectCubes.find(instance);
    return it == bindings().objectCubes.end() ? nullptr : it->second.data();
}

void lightmapBindingsReset() {
    Bindings& s = bindings();
    // With the engine already gone there is nothing to remove, and only the tables are cleared.
    if (gfx::Engine* e = module().engine.get()) {
        for (uint32_t mi : s.owned) e->materialInstances.remove(mi);
    }
    s = Bindings{};
}

}  // namespace gl

using namespace gl;

uint32_t lightmapApply(uint32_t entity, uint32_t page, uint32_t aux, float su, float sv, float ou, float ov, int32_t ordinal) {
    // Scale first, then offset, the order lightmapBoundRect() hands back.
    const float rect[4] = {su, sv, ou, ov};
    return bind(entity, page, aux, rect, nullptr, 0, ordinal);
}

uint32_t lightmapObjectApply(uint32_t entity, uint32_t page, uint32_t aux, const float* rec, uint32_t length, int32_t ordinal) {
    // 31 is the shortest record: one cube of 24 floats plus 7 others. It also makes reading rec[3]
    // below valid.
    if (!rec || length < 31) return 0;
    const float n = rec[3];
    // Written as a negated range so that NaN is refused too, before the cast to an integer.
    if (!(n >= 1.0f && n <= 16.0f) || n != std::floor(n)) return 0;
    const uint32_t count = static_cast<uint32_t>(n);
    // The length must match exactly: 16 cubes need 391 floats.
    if (length != 24 * count + 7 || (rec[0] != 0.0f && rec[0] != 1.0f && rec[0] != 2.0f)) return 0;
    const float rect[4] = {0, 0, 0, 0};
    return bind(entity, page, aux, rect, rec, count, ordinal);
}
