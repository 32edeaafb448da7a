// Material instances of loaded models: made by the provider per glTF material, given the
// material's factors and textures, shared with clones and copied on the first write.
#include "glb_materials.h"

#include <gl/cmaterial.h>
#include <gl/cmodel.h>

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>

#include "glb_provider.h"
#include "lod.h"
#include "materials.h"
#include "module.h"
#include "glue_calls.h"
#include "world_calls.h"

namespace gl {

namespace {

// Creates material instances for glTF assets, fills in their factors and connects textures as
// images finish decoding. glbMakeMaterialInstance binds decoded images at once and queues a
// binding for the others, which glbImageReady serves later. Model instances may name the same
// material instance, so a writer first asks glbMaterialForWrite or glbMaterialForWriteIn for an
// id, and a shared instance is swapped for a copy there. The functions meet in one state object
// keyed by document address, which destroyGlbMaterials empties at teardown.
constexpr uint32_t kNone = gfx::kNone;

/// A sampler of an instance waiting for an image.
struct Binding {
    uint32_t instance;
    std::string parameter;
    uint8_t wrapS, wrapT;
};

// Document pointers serve here as keys only: they are compared, never dereferenced, so an entry
// may outlast its asset.
struct GlbMaterials {
    // An id stays in this set until teardown, so after a sharing clone the source model copies on
    // write as well.
    std::unordered_set<uint32_t> shared;  // used by several model instances: copied on write
    std::vector<uint32_t> owned;          // the copies
    std::unordered_map<const gltf::Document*, std::vector<uint32_t>> made;       // by asset, every instance
    std::unordered_map<const gltf::Document*, std::vector<uint32_t>> firstMis;   // by asset
    // An ordered map, since std::pair has no std::hash. An image that fails to decode never
    // reaches glbImageReady, so its bindings stay here until teardown.
    std::map<std::pair<const gltf::Document*, uint32_t>, std::vector<Binding>> waiting;  // by (asset, image)
    std::map<std::pair<const gltf::Document*, uint32_t>, uint32_t> images;                // decoded textures
};

GlbMaterials& state() {
    return fileState<GlbMaterials>(module().files.glbMaterials);
}

/// glTF wrap modes as the setters number them: 0 clamp, 1 repeat, 2 mirrored repeat.
uint8_t wrapOf(uint32_t gl) { return gl == 33071 ? 0 : gl == 33648 ? 2 : 1; }

/// The numbers of one extension's JSON object, read on demand.
class ExtensionValues {
public:
    ExtensionValues(const std::vector<gltf::Extension>& list, const char* name) {
        for (const gltf::Extension& e : list) {
            // simdjson returns an error code, so the negation means success. JSON that does not
            // parse to an object leaves the extension not found, just as if it were absent.
            if (e.name == name && !mParser.parse(simdjson::padded_string(e.json)).get_object().get(mObject)) {
                mFound = true;
            }
        }
    }
    bool found() const { return mFound; }
    /// Up to n numbers of a member (a number or an array of numbers); how many were read.
    size_t numbers(const char* member, float* out, size_t n) const {
        if (!mFound) return 0;
        simdjson::dom::element v;
        if (mObject[member].get(v)) return 0;
        double d = 0;
        // A lone number fills out[0] only. The DOM's get_double also accepts integers, so "ior": 2
        // reads as 2.0.
        if (!v.get_double().get(d)) {
            out[0] = static_cast<float>(d);
            return 1;
        }
        simdjson::dom::array a;
        if (v.get_array().get(a)) return 0;
        size_t k = 0;
        for (simdjson::dom::element x : a) {
            // Stops at the first element that is not a number and ignores extras: with n = 3, [1,
            // 2, 3, 4] gives 3 and [1, "a", 3] gives 1. Elements of out beyond the returned count
            // keep what the caller put there.
            if (k == n || x.get_double().get(d)) break;
            out[k++] = static_cast<float>(d);
        }
        return k;
    }
    /// A texture reference member ({"index", "texCoord"}); index kNone when absent.
    gltf::TextureRef texture(const char* member) const {
        gltf::TextureRef t;
        simdjson::dom::object o;
        if (!mFound || mObject[member].get_object().get(o)) return t;
        uint64_t index = 0, uv = 0;
        // The range is checked before narrowing; otherwise an index of 4294967296 would wrap to 0
        // and name a real texture.
        if (!o["index"].get_uint64().get(index) && index < kNone) t.index = static_cast<uint32_t>(index);
        if (!o["texCoord"].get_uint64().get(uv)) t.texCoord = static_cast<uint32_t>(std::min<uint64_t>(uv, 255));
        return t;
    }

private:
    // Owns the memory that mObject points into, so it has to live as long as the object and must
    // not parse anything else while mObject is in use.
    simdjson::dom::parser mParser;
    simdjson::dom::object mObject;
    bool mFound = false;
};

/// Binds texture t of the asset to a sampler now when its image is decoded, else once it is.
void bindTexture(uint32_t instance, const char* parameter, const gltf::Document& doc, const gltf::TextureRef& t) {
    // Also catches an absent reference, whose index is kNone.
    if (t.index >= doc.textures.size()) return;
    const gfx::MaterialInstanceRecord* r = materialInstanceRecord(instance);
    const gfx::MaterialParameter* p = r && r->info ? r->info->find(parameter) : nullptr;
    // Materials differ in the samplers they declare, so a texture the material has no sampler for
    // is dropped here and callers need not check.
    if (!p || p->kind != gfx::MaterialParameter::Kind::Sampler) return;
    const gltf::Texture& texture = doc.textures[t.index];
    if (texture.source >= doc.images.size()) return;
    // Without a sampler both axes repeat, which is glTF's default.
    uint8_t s = 1, w = 1;
    if (texture.sampler < doc.samplers.size()) {
        s = wrapOf(doc.samplers[texture.sampler].wrapS);
        w = wrapOf(doc.samplers[texture.sampler].wrapT);
    }
    GlbMaterials& st = state();
    const auto key = std::make_pair(&doc, texture.source);
    auto done = st.images.find(key);
    // The first instance of an asset is built before its decodes start, so it takes the waiting
    // path; a later clone with its own materials can find the texture already here.
    if (done != st.images.end()) {
        setUniformTexture(instance, parameter, done->second, s, w);
    } else {
        st.waiting[key].push_back(Binding{instance, parameter, s, w});
    }
}

/// The glTF material's own values over the provider's start values.
void applyGltfMaterial(uint32_t mi, const gltf::Document& doc, uint32_t material) {
    static const gltf::Material kDefault;  // glTF's default material
    // kNone lies past the end of the list and so selects the default material.
    const gltf::Material& m = material < doc.materials.size() ? doc.materials[material] : kDefault;
    const ExtensionValues specGloss(m.extensions, "KHR_materials_pbrSpecularGlossiness");
    float v[4];
    if (specGloss.found()) {
        // The glTF defaults are set first because numbers() leaves them in place for a missing
        // member or the tail of a short array.
        float diffuse[4] = {1, 1, 1, 1}, specular[3] = {1, 1, 1}, gloss = 1;
        specGloss.numbers("diffuseFactor", diffuse, 4);
        specGloss.numbers("specularFactor", specular, 3);
        specGloss.numbers("glossinessFactor", &gloss, 1);
        writeParameter(mi, "baseColorFactor", diffuse, 4);
        writeParameter(mi, "specularFactor", specular, 3);
        writeParameter(mi, "glossinessFactor", &gloss, 1);
        bindTexture(mi, "baseColorMap", doc, specGloss.texture("diffuseTexture"));
        bindTexture(mi, "specularGlossinessMap", doc, specGloss.texture("specularGlossinessTexture"));
    } else {
        writeParameter(mi, "baseColorFactor", m.baseColorFactor.data(), 4);
        writeParameter(mi, "metallicFactor", &m.metallicFactor, 1);
        writeParameter(mi, "roughnessFactor", &m.roughnessFactor, 1);
        bindTexture(mi, "baseColorMap", doc, m.baseColorTexture);
        bindTexture(mi, "metallicRoughnessMap", doc, m.metallicRoughnessTexture);
    }
    writeParameter(mi, "emissiveFactor", m.emissiveFactor.data(), 3);
    // In the other alpha modes the provider's start value stays.
    if (m.alphaMode == gltf::Material::AlphaMode::Mask) writeParameter(mi, "alphaCutoff", &m.alphaCutoff, 1);
    writeParameter(mi, "normalScale", &m.normalTexture.scale, 1);
    writeParameter(mi, "aoStrength", &m.occlusionTexture.scale, 1);
    // Extension values where the material has none: glTF's defaults.
    const float one = 1.0f, ior = 1.5f;
    // These defaults must come before the kFactors loop, which overwrites them when the material
    // has the extension.
    writeParameter(mi, "emissiveStrength", &one, 1);
    writeParameter(mi, "specularStrength", &one, 1);
    writeParameter(mi, "ior", &ior, 1);
    bindTexture(mi, "normalMap", doc, m.normalTexture);
    bindTexture(mi, "occlusionMap", doc, m.occlusionTexture);
    bindTexture(mi, "emissiveMap", doc, m.emissiveTexture);
    // Extensions whose factors the fallback packages carry.
    struct Factor {
        const char* extension;
        const char* member;
        const char* parameter;
        size_t count;
    };
    static const Factor kFactors[] = {
        {"KHR_materials_emissive_strength", "emissiveStrength", "emissiveStrength", 1},
        {"KHR_materials_clearcoat", "clearcoatFactor", "clearCoatFactor", 1},
        {"KHR_materials_clearcoat", "clearcoatRoughnessFactor", "clearCoatRoughnessFactor", 1},
        {"KHR_materials_sheen", "sheenColorFactor", "sheenColorFactor", 3},
        {"KHR_materials_sheen", "sheenRoughnessFactor", "sheenRoughnessFactor", 1},
        {"KHR_materials_transmission", "transmissionFactor", "transmissionFactor", 1},
        {"KHR_materials_volume", "thicknessFactor", "thicknessFactor", 1},
        {"KHR_materials_ior", "ior", "ior", 1},
        {"KHR_materials_specular", "specularFactor", "specularStrength", 1},
    };
    for (const Factor& f : kFactors) {
        const ExtensionValues ext(m.extensions, f.extension);
        // A partly read value is skipped, so a sheenColorFactor of two numbers changes nothing,
        // and v is used only once fully written.
        if (ext.numbers(f.member, v, f.count) == f.count) writeParameter(mi, f.parameter, v, f.count);
    }
}

}  // namespace

// Writes to the named uniform of exactly this instance, without checking for sharing; a name the
// material does not declare is ignored. Parameters and values run in parallel, so the index found
// in one addresses the other.
void writeParameter(uint32_t instance, const char* name, const float* values, size_t count) {
    gfx::MaterialInstanceRecord* r = materialInstanceRecord(instance);
    if (!r || !r->info || !values || count == 0) return;
    const auto& params = r->info->parameters;
    for (size_t i = 0; i < params.size() && i < r->values.size(); ++i) {
        const gfx::MaterialParameter& p = params[i];
        if (p.name != name || p.kind != gfx::MaterialParameter::Kind::Uniform) continue;
        const auto t = static_cast<gfx::UniformType>(p.type);
        gfx::ParameterValue& slot = r->values[i];
        switch (t) {
            case gfx::UniformType::Float:
            case gfx::UniformType::Float2:
            case gfx::UniformType::Float3:
            case gfx::UniformType::Float4: {
                // The component count comes from the enum distance, which relies on Float to
                // Float4 being consecutive. Four values written to a Float3 give min(4, 2 + 1) = 3
                // copied.
                const size_t n = std::min<size_t>(count, static_cast<size_t>(t) - static_cast<size_t>(gfx::UniformType::Float) + 1);
                std::copy_n(values, n, slot.f.begin());
                break;
            }
            case gfx::UniformType::Bool:
            case gfx::UniformType::Int:
            // Only the first value is used, truncated toward zero: 2.9 is stored as 2.
            case gfx::UniformType::Uint: slot.i[0] = static_cast<int32_t>(values[0]); break;
            default: break;
        }
        return;
    }
}

uint32_t glbMakeMaterialInstance(const std::shared_ptr<const gltf::Document>& asset, uint32_t material) {
    const uint32_t mi = providerCreateInstance(*asset, material);
    if (mi == kNone) return kNone;
    applyGltfMaterial(mi, *asset, material);
    // Recorded so that teardown can remove it; copies made on write go into owned instead.
    state().made[asset.get()].push_back(mi);
    return mi;
}

void glbNoteFirstInstance(const gltf::Document* asset, const std::vector<uint32_t>& instances) {
    // emplace keeps an existing entry, so the first list noted for an asset stands.
    state().firstMis.emplace(asset, instances);
}

// The pointer refers to the stored list and stays valid until destroyGlbMaterials, because
// unordered_map does not move its elements when it grows.
const std::vector<uint32_t>* glbFirstInstanceMaterials(const gltf::Document* asset) {
    auto it = state().firstMis.find(asset);
    return it == state().firstMis.end() ? nullptr : &it->second;
}

void glbMarkShared(const std::vector<uint32_t>& instances) {
    for (uint32_t mi : instances) {
        // Slots of materials that no primitive uses hold kNone.
        if (mi != kNone) state().shared.insert(mi);
    }
}

void glbImageReady(const gltf::Document* asset, uint32_t image, uint32_t texture) {
    GlbMaterials& st = state();
    const auto key = std::make_pair(asset, image);
    // Stored even when nothing waits, so that instances made later bind at once.
    st.images[key] = texture;
    auto it = st.waiting.find(key);
    if (it == st.waiting.end()) return;
    for (const Binding& b : it->second) setUniformTexture(b.instance, b.parameter.c_str(), texture, b.wrapS, b.wrapT);
    st.waiting.erase(it);
}

bool glbMaterialShared(uint32_t instance) { return state().shared.count(instance) != 0; }

// Returns an id that may be written without affecting other models, or kNone if the primitive is
// out of range or its instance is gone. With remap, primitives that shared an instance get one
// common copy across calls; without it, each primitive written gets its own.
uint32_t glbMaterialForWriteIn(gfx::Renderable& renderable, uint32_t primitive,
                               std::unordered_map<uint32_t, uint32_t>* remap) {
    gfx::Engine* e = module().engine.get();
    if (!e || primitive >= renderable.primitives.size()) return kNone;
    const uint32_t mi = renderable.primitives[primitive].materialInstance;
    if (!e->materialInstances.contains(mi)) return kNone;
    GlbMaterials& st = state();
    if (!st.shared.count(mi)) return mi;  // this instance's own
    uint32_t copy = kNone;
    if (remap) {
        auto it = remap->find(mi);
        if (it != remap->end()) copy = it->second;
    }
    if (copy == kNone) {
        // Duplicated into a local first, so adding to the table does not depend on the source
        // record staying in place.
        gfx::MaterialInstanceRecord duplicate = *e->materialInstances.get(mi);
        copy = e->materialInstances.add(std::move(duplicate));
        st.owned.push_back(copy);
        if (remap) (*remap)[mi] = copy;
        foliageCopyInstance(mi, copy);
        // Images still decoding reach the copy too.
        for (auto& [key, list] : st.waiting) {
            // The length is fixed before the loop because push_back grows the same list; the
            // appended entries name the copy and need no visit.
            const size_t n = list.size();
            for (size_t i = 0; i < n; ++i) {
                if (list[i].instance == mi) list.push_back(Binding{copy, list[i].parameter, list[i].wrapS, list[i].wrapT});
            }
        }
    }
    // The copy is not in shared, so the next write to this primitive returns it directly.
    renderable.primitives[primitive].materialInstance = copy;
    return copy;
}

void destroyGlbMaterials() {
    GlbMaterials& st = state();
    // Model teardown: the models' renderables go with it, so the instances are freed at once
    // (ids are never reused: a primitive still naming one finds nothing).
    if (gfx::Engine* e = module().engine.get()) {
        for (uint32_t mi : st.owned) e->materialInstances.remove(mi);
        for (const auto& [asset, list] : st.made) {
            for (uint32_t mi : list) e->materialInstances.remove(mi);
        }
    }
    // Runs even without an engine. A stale entry could otherwise match a new document allocated at
    // an old address and hand it the wrong texture.
    st = GlbMaterials{};
}

}  // namespace gl

using namespace gl;

uint32_t glbMaterialForWrite(uint32_t entity, uint32_t primitive) {
    gfx::Engine* e = module().engine.get();
    if (!e) return kNone;
    auto it = e->renderables.find(entity);
    if (it == e->renderables.end() || primitive >= it->second.primitives.size()) return kNone;
    // Called while the primitive still names its old instance, before the next line may swap in a
    // copy.
    lodNoteMaterials(entity);
    return glbMaterialForWriteIn(it->second, primitive, nullptr);
}
