// Model loading: bytes through the shared glTF reader into a model instance, the load slots that
// hand finished loads out in order, clones of loaded models and the teardown of both.
#include <gl/cbaked.h>
#include <gl/clips.h>
#include <gl/cmodel.h>
#include <gl/texture_loads.h>

#include <core/log.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "baked.h"
#include "glb_loads.h"
#include "glb_materials.h"
#include "glb_ordinals.h"
#include "glb_provider.h"
#include "lod.h"
#include "module.h"
#include "glue_calls.h"
#include "lighting_calls.h"
#include "model_calls.h"
#include "world_calls.h"
#include "texture_loads.h"

namespace gl {

namespace {

using Clock = std::chrono::steady_clock;

/// Loads of one burst, for the summary line.
struct Batch {
    uint32_t assets = 0;
    uint64_t bytes = 0;
    double createMs = 0.0;
    Clock::time_point firstAdmit{};
    bool active = false;
};

struct GlbLoads {
    std::vector<uint32_t> slots;  // root of each busy slot, 0 when idle
    std::unordered_map<uint32_t, uint32_t> imagesPending;  // by root: decodes not yet answered
    std::unordered_map<const gltf::Document*, std::vector<uint32_t>> imageTextures;  // by asset: texture per image
    std::deque<uint32_t> queue, done;
    Batch batch;
    // Every asset read, in order, and the asset of each model root (clones share their source's).
    std::vector<std::shared_ptr<const gltf::Document>> assets;
    std::unordered_map<uint32_t, std::shared_ptr<const gltf::Document>> assetOf;
};

GlbLoads& loads() {
    return fileState<GlbLoads>(module().files.glbLoads);
}

int32_t slotsOverride = -1;  // test seam: the slot count in place of the environment's

/// Slots from the settings (VUVOZI_GLB_LOADS; 0: at once), unless a test overrides them.
uint32_t asyncSlots() {
    return slotsOverride >= 0 ? static_cast<uint32_t>(slotsOverride) : module().settings.glbLoadSlots;
}

/// Clones share their source's material instances (copied on first write) unless
/// VUVOZI_GLB_SHARE_MATERIALS is set to an integer 0; read once.
int32_t shareOverride = -1;  // test seam: sharing on (1) or off (0) in place of the environment's

bool shareMaterials() {
    return shareOverride >= 0 ? shareOverride != 0 : module().settings.glbShareMaterials;
}

/// Whether one of a model's material instances is a plant (foliage) instance.
bool usesFoliage(const std::vector<uint32_t>& instances) {
    if (foliageInstanceCount() == 0) return false;
    for (uint32_t mi : instances) {
        if (foliageIsInstance(mi)) return true;
    }
    return false;
}

struct ImageLoad {
    uint32_t root;
    std::vector<uint32_t> images;  // every image of the asset with these bytes
    const gltf::Document* asset;
};

/// Records a decoded image of an asset and binds it to the instances waiting for it.
void imageDecoded(const gltf::Document* asset, uint32_t image, uint32_t texture) {
    std::vector<uint32_t>& list = loads().imageTextures[asset];
    if (image < list.size()) list[image] = texture;
    glbImageReady(asset, image, texture);
}

/// A decoded (or failed) image of a model: its texture is recorded, a failure keeps the
/// placeholder with one line; the slot finishes when its last image is answered.
void imageDone(unsigned result, void* user) {
    std::unique_ptr<ImageLoad> load(static_cast<ImageLoad*>(user));
    GlbLoads& l = loads();
    auto it = l.imagesPending.find(load->root);
    if (it == l.imagesPending.end()) return;
    if (it->second > 0) --it->second;
    for (const uint32_t image : load->images) {
        if (static_cast<int32_t>(result) >= 0) {
            imageDecoded(load->asset, image, result);
        } else if (result != static_cast<unsigned>(-2)) {
            pkgLogf(2, "loadGlb: image %u of model %u did not decode: its samplers keep the placeholder", image,
                    load->root);
        }
    }
}

/// Starts the decodes of a model's images (those inside the file: buffer views and data URIs),
/// or decodes them now (at once); the number started. Images of identical bytes decode once and
/// share the texture.
uint32_t startImages(uint32_t root, const gltf::Document& doc, bool now) {
    GlbLoads& l = loads();
    l.imageTextures[&doc].assign(doc.images.size(), gfx::kNone);
    struct Group {
        std::vector<uint8_t> owned;  // a data URI's decoded bytes
        std::span<const uint8_t> bytes;
        std::vector<uint32_t> images;
    };
    std::vector<Group> groups;
    std::unordered_multimap<size_t, size_t> byHash;  // hash of the bytes -> group
    for (uint32_t i = 0; i < doc.images.size(); ++i) {
        const gltf::Image& image = doc.images[i];
        Group g;
        if (image.bufferView != gltf::kNone && image.bufferView < doc.bufferViews.size()) {
            g.bytes = doc.bufferViews[image.bufferView].data;
        } else if (gltf::decodeDataUri(image.uri, g.owned)) {
            g.bytes = g.owned;
        } else {
            pkgLogf(2, "loadGlb: image %u of model %u is outside the file: its samplers keep the placeholder", i, root);
            continue;
        }
        const size_t hash =
            std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(g.bytes.data()), g.bytes.size()));
        bool same = false;
        for (auto [it, last] = byHash.equal_range(hash); it != last && !same; ++it) {
            Group& other = groups[it->second];
            if (std::ranges::equal(other.bytes, g.bytes)) {
                other.images.push_back(i);
                same = true;
            }
        }
        if (same) continue;
        g.images.push_back(i);
        byHash.emplace(hash, groups.size());
        groups.push_back(std::move(g));
        if (!groups.back().owned.empty()) groups.back().bytes = groups.back().owned;  // moved storage
    }
    uint32_t started = 0;
    for (Group& g : groups) {
        if (now) {
            const int32_t texture = createModelTextureNow(g.bytes.data(), g.bytes.size());
            for (const uint32_t i : g.images) {
                if (texture >= 0) {
                    imageDecoded(&doc, i, static_cast<uint32_t>(texture));
                } else {
                    pkgLogf(2, "loadGlb: image %u of model %u did not decode: its samplers keep the placeholder", i, root);
                }
            }
            continue;
        }
        ++started;
        ++l.imagesPending[root];
        createModelTextureAsync(g.bytes.data(), g.bytes.size(), imageDone, new ImageLoad{root, std::move(g.images), &doc});
    }
    return started;
}

}  // namespace

void forgetGlbAsset(uint32_t root) { loads().assetOf.erase(root); }

void setGlbShareMaterials(int32_t share) { shareOverride = share; }

void setGlbLoadSlots(int32_t slots) { slotsOverride = std::min(slots, 64); }

uint32_t glbImageTexture(uint32_t root, uint32_t image) {
    auto asset = loads().assetOf.find(root);
    if (asset == loads().assetOf.end()) return gfx::kNone;
    auto it = loads().imageTextures.find(asset->second.get());
    return it == loads().imageTextures.end() || image >= it->second.size() ? gfx::kNone : it->second[image];
}

uint32_t cloneGlb(uint32_t source) {
    traceNeighbour("cloneGlb", source);
    GlbLoads& l = loads();
    auto it = l.assetOf.find(source);
    if (it == l.assetOf.end() || !module().glbInstances.count(source)) return 0;  // destroyed roots are gone
    const std::shared_ptr<const gltf::Document> asset = it->second;
    uint32_t root = 0;
    const std::vector<uint32_t>* first = glbFirstInstanceMaterials(asset.get());
    if (shareMaterials() && first) {
        // The first instance's material instances serve the clone too; writes copy them first.
        root = glbInstanceFromDocument(asset, first);
        if (root) glbMarkShared(*first);
    } else {
        providerArmFromAsset(asset.get());  // the same own materials as the first load
        root = glbInstanceFromDocument(asset);
        providerClearPending();
    }
    if (!root) return 0;
    l.assetOf[root] = asset;
    if (first && usesFoliage(*first)) lodSetPlant(root, true);
    registerGlbCloneClips(source, root);
    const float fadeEnd = foliageAssetFadeEnd(asset.get());
    if (fadeEnd > 0.0f) lodSetCull(root, fadeEnd);
    return root;
}

void destroyGlbResources() {
    traceNeighbour("destroyGlbResources", 0);
    loads() = GlbLoads{};  // loads in flight are abandoned: their roots are never handed out
    lightmapUv1Reset();
    lightVolumeClear();
    lightmapStaticsReset();
    lightmapBindingsReset();
    lightmapOptionsReset();
    destroyGlbMaterials();
    foliageReset();
    destroyProvider();
    resetOrdinalTables();
    destroyAllLod();
    destroyAnimationResources();
}

}  // namespace gl

using namespace gl;

uint32_t loadGlb(const uint8_t* bytes, size_t size) {
    if (!glbSupportReady()) {
        pkgPrintf("[vuvozi-gl] loadGlb: GLB support is not initialized - the bundle must preload \"uberarchive\"\n");
        return 0;
    }
    GlbLoads& l = loads();
    // The whole call counts as held by the script thread: reading the model and building it.
    struct Held {
        double& ms;
        Clock::time_point start = Clock::now();
        ~Held() { ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
    } held{l.batch.createMs};
    gltf::LoadResult result = gltf::load(bytes, bytes ? size : 0);
    ++l.batch.assets;
    l.batch.bytes += size;
    if (!result) {
        providerClearPending();
        pkgLogf(3, "loadGlb: %s", result.error.c_str());
        return 0;
    }
    const uint32_t root = glbInstanceFromDocument(result.document);
    providerFinishAsset(result.document.get());  // clones of this asset get the same choice
    if (!root) return 0;
    const std::vector<uint32_t>& materials = module().glbInstances.at(root).materialInstances;
    glbNoteFirstInstance(result.document.get(), materials);
    if (foliageInstanceCount() > 0) foliageBindAsset(root);
    if (usesFoliage(materials)) lodSetPlant(root, true);
    // The model's animations become its clip set (read again by the animation engine).
    if (!result.document->animations.empty()) registerGlbClips(root, bytes, size);
    l.assets.push_back(result.document);
    l.assetOf[root] = result.document;
    const uint32_t n = asyncSlots();
    if (n == 0) {
        startImages(root, *result.document, true);  // everything loaded before the call returns
        lightmapUv1AssetReady(root);
        l.done.push_back(root);
    } else {
        if (l.slots.empty()) l.slots.assign(n, 0);
        l.queue.push_back(root);
    }
    return root;
}

uint32_t glbPollLoads(uint32_t* out, uint32_t capacity) {
    if (!glbSupportReady()) return 0;
    GlbLoads& l = loads();
    // Busy slots finish once their images are answered (buffers live inside the asset).
    auto finished = [&](uint32_t root) {
        auto it = l.imagesPending.find(root);
        return it == l.imagesPending.end() || it->second == 0;
    };
    for (uint32_t& slot : l.slots) {
        if (slot && finished(slot)) l.done.push_back(slot), slot = 0;
    }
    for (uint32_t& slot : l.slots) {
        if (l.queue.empty()) break;
        if (slot) continue;
        if (!l.batch.active) {
            l.batch.active = true;
            l.batch.firstAdmit = Clock::now();
        }
        slot = l.queue.front();
        l.queue.pop_front();
        auto asset = l.assetOf.find(slot);
        if (asset != l.assetOf.end()) startImages(slot, *asset->second, false);
        lightmapUv1AssetReady(slot);
        if (finished(slot)) l.done.push_back(slot), slot = 0;  // nothing to decode: done at admission
    }
    uint32_t written = 0;
    while (!l.done.empty() && written < capacity && out) {
        out[written++] = l.done.front();
        l.done.pop_front();
    }
    bool busy = false;
    for (uint32_t slot : l.slots) busy = busy || slot != 0;
    if (l.batch.active && l.queue.empty() && l.done.empty() && !busy) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - l.batch.firstAdmit).count();
        pkgPrintf("[glb] loads: %u asset(s), %.1f MB, createAsset %.0f ms on the JS thread, textures done %.0f ms "
                  "after the first admit (%d slot(s))\n",
                  l.batch.assets, double(l.batch.bytes) / 1e6, l.batch.createMs, ms, int(asyncSlots()));
        l.batch = Batch{};
    }
    return written;
}
