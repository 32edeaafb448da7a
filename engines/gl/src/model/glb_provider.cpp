// The model material provider: for each glTF material, one of the system's own materials (a
// lightmapped surface, its alpha-masked variant, an impostor) armed for the next load, or a
// fallback package from "uberarchive.bin" chosen by the material's key.
#include "glb_provider.h"

#include <gl/cmaterial.h>
#include <gl/cmodel.h>

#include <core/log.h>
#include <core/log_text.h>

#include <simdjson.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "glb_materials.h"
#include "materials.h"
#include "module.h"
#include "glue_calls.h"
#include "lighting_calls.h"
#include "world_calls.h"

namespace gl {

namespace {

// Turns a glTF material into a material instance by reducing it to a key and choosing between the
// armed own materials and a package from the archive. initGlbSupport must have accepted an archive
// first; setNextGlbLightmapped then arms up to three materials, and providerCreateInstance
// consults them for each material it is given. providerFinishAsset files the armed ids under the
// asset and disarms them, so that providerArmFromAsset can bring the same choice back later. These
// steps share one Provider, and a fallback material is created once per package name and reused.
constexpr uint32_t kNone = gfx::kNone;

struct Provider {
    bool ready = false;
    std::vector<uint8_t> archive;
    std::unordered_map<std::string, uint32_t> fallbackByName;  // material id, kNone: not in the archive
    std::vector<uint32_t> fallbackMaterials;                   // in creation order
    uint32_t pendingLightmap = kNone, pendingMasked = kNone, pendingImpostor = kNone;
    // Which own materials were armed when an asset finished; a missing entry means that kind was
    // not armed.
    std::unordered_map<const gltf::Document*, uint32_t> assetLightmap, assetMasked, assetImpostor;
    std::unordered_set<uint32_t> ownHandedOut;  // own materials instanced so far
    std::unordered_set<std::string> warned;     // names told why they are not lightmapped
};

Provider& provider() {
    return fileState<Provider>(module().files.glbProvider);
}


bool impostorTint() { return module().settings.impostorTint; }

bool hasExtension(const std::vector<gltf::Extension>& list, const char* name) {
    for (const gltf::Extension& e : list) {
        if (e.name == name) return true;
    }
    return false;
}

/// The material of an instance id, kNone when the id names no instance or it has no material.
uint32_t materialOfInstance(uint32_t instance) {
    const gfx::MaterialInstanceRecord* r = materialInstanceRecord(instance);
    // The engine must exist by now, which setNextGlbLightmapped ensures by testing glbSupportReady
    // first. The contains test turns down an instance whose material is no longer registered.
    if (!r || !r->info || !module().engine->materials.contains(r->material)) return kNone;
    return r->material;
}

bool materialHas(uint32_t material, const char* parameter) {
    const gfx::MaterialRecord* m = module().engine ? module().engine->materials.get(material) : nullptr;
    return m && m->info && m->info->find(parameter);
}

/// The members of extras that the provider reads; both absent when extras is no JSON object.
struct Extras {
    bool impostor = false;
    std::vector<double> impostorValues;  // the leading numbers of its list
    bool wind = false;
    std::vector<float> windValues;
};

Extras readExtras(const std::string& text) {
    Extras out;
    if (text.empty()) return out;
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    // simdjson returns an error code that is true on failure, so broken JSON and a top level that
    // is no object both leave here with the defaults. The elements read below point into the
    // parser's memory, which is why the numbers are copied into Extras.
    if (parser.parse(simdjson::padded_string(text)).get_object().get(object)) return out;
    simdjson::dom::element value;
    // The key's presence is enough: a value that is no list still sets the flag and leaves the
    // numbers empty, so impostorFromExtras uses its defaults.
    if (!object["impostor"].get(value)) {
        out.impostor = true;
        simdjson::dom::array list;
        if (!value.get_array().get(list)) {
            for (simdjson::dom::element n : list) {
                double d = 0;
                // Reading ends at six numbers or at the first entry that is no number, so [12, 0,
                // "x", 5] yields just 12 and 0.
                if (out.impostorValues.size() == 6 || n.get_double().get(d)) break;
                out.impostorValues.push_back(d);
            }
        }
    }
    simdjson::dom::array wind;
    // Unlike the impostor key, wind counts only when its value is a list; an empty list counts
    // too.
    if (!object["wind"].get_array().get(wind)) {
        out.wind = true;
        for (simdjson::dom::element n : wind) {
            double d = 0;
            if (n.get_double().get(d)) break;
            out.windValues.push_back(static_cast<float>(d));
        }
    }
    return out;
}

/// Whether the key can use the own materials; otherwise tells once per name why not.
bool takes(const GlbMaterialKey& key, const char* label) {
    Provider& p = provider();
    // Nothing armed means that no lightmapping was asked for, so the fallback is taken without a
    // message. The same goes for a masked material while no masked variant is armed.
    if (p.pendingLightmap == kNone) return false;
    if (key.alpha == GlbMaterialKey::Alpha::Mask && p.pendingMasked == kNone) return false;
    // The values -1 (no texture) and 0 (first UV set) both pass; only a map on a later set rules
    // the own materials out.
    const auto onUv1 = [](int8_t uv) { return uv > 0; };
    const bool textures = !onUv1(key.baseColorUv) && !onUv1(key.normalUv) && !onUv1(key.metallicRoughnessUv) &&
                          !onUv1(key.occlusionUv) && !onUv1(key.emissiveUv);
    // The ior flag is left out of this test, so a material whose only extension is
    // KHR_materials_ior still gets an own material.
    if (!key.unlit && !key.specularGlossiness && !key.clearCoat && !key.transmission && !key.sheen && !key.volume &&
        !key.specular && key.alpha != GlbMaterialKey::Alpha::Blend && !key.textureTransforms && textures) {
        return true;
    }
    const std::string name = logSafe(label && *label ? label : "material");
    // The set is keyed by the cleaned name, so materials that share a name, or have none and
    // become "material", produce one message between them.
    if (!p.warned.insert(name).second) return false;
    if (key.alpha == GlbMaterialKey::Alpha::Blend) {
        pkgPrintf("[lightmap] material \"%s\" is BLEND (glass): standard shader, lit real-time, not baked\n", name.c_str());
        return false;
    }
    const auto slot = [](bool on, const char* text) { return on ? text : ""; };
    pkgPrintf("[lightmap] warning: material \"%s\" uses features lightmap.mat lacks (%s%s%s%s%s%s%s%s%s%s%s%s%s) - "
              "standard shader, NOT lightmapped: it takes no light from the atlas, and it stays a real-time shadow "
              "CASTER whose shadow the atlas already holds (doubled within the sun's shadowDistance)\n",
              name.c_str(), slot(onUv1(key.baseColorUv), "base colour map on uv1 "),
              slot(onUv1(key.normalUv), "normal map on uv1 "), slot(onUv1(key.metallicRoughnessUv), "metal-rough map on uv1 "),
              slot(onUv1(key.occlusionUv), "occlusion map on uv1 "), slot(onUv1(key.emissiveUv), "emissive map on uv1 "),
              slot(key.textureTransforms, "uv transform "), slot(key.unlit, "KHR_materials_unlit "),
              slot(key.specularGlossiness, "KHR_materials_pbrSpecularGlossiness "),
              slot(key.clearCoat, "KHR_materials_clearcoat "), slot(key.sheen, "KHR_materials_sheen "),
              slot(key.transmission, "KHR_materials_transmission "), slot(key.volume, "KHR_materials_volume "),
              slot(key.specular, "KHR_materials_specular "));
    return false;
}

/// Impostor settings from extras: grid x, a, b, c, radius, grid y, in that order.
void impostorFromExtras(uint32_t instance, const Extras& extras) {
    // The defaults stand in for numbers the list does not reach. For example, [12, 0, 1, 0, 2.5]
    // gives grid (12, 0) and impostor (0, 1, 0, 2.5), and the log label reads "oct12" because the
    // second grid value stayed 0.
    double v[6] = {8, 0, 0, 0, 1, 0};
    for (size_t i = 0; i < extras.impostorValues.size() && i < 6; ++i) v[i] = extras.impostorValues[i];
    // The first grid value is raised to at least 1 and the second to at least 0, where 0 selects
    // the "oct" label below. The radius on the next line is kept at 0.0001 or more, so it never
    // reaches the material as zero or negative.
    const float grid[2] = {static_cast<float>(std::max(1.0, v[0])), static_cast<float>(std::max(0.0, v[5]))};
    const float impostor[4] = {float(v[1]), float(v[2]), float(v[3]), static_cast<float>(std::max(0.0001, v[4]))};
    writeParameter(instance, "impostorGrid", grid, 2);
    writeParameter(instance, "impostor", impostor, 4);
    const float one = 1.0f;
    writeParameter(instance, "impostorSelfShadow", &one, 1);
    if (module().once.firstImpostor) return;
    module().once.firstImpostor = true;
    char label[64];
    if (grid[1] > 0) {
        std::snprintf(label, sizeof label, "%g\xC3\x97%g", grid[0], grid[1]);
    } else {
        std::snprintf(label, sizeof label, "oct%g", grid[0]);
    }
    pkgPrintf("[impostor] first impostor material: %s, radius %.2f m%s\n", label, v[4],
              impostorTint() ? " (VUVOZI_IMPOSTOR_TINT)" : "");
}

/// An instance of one of the own materials with its start values.
uint32_t ownInstance(const GlbMaterialKey& key, const gltf::Material* m) {
    Provider& p = provider();
    const Extras extras = readExtras(m ? m->extras : std::string());
    // Extras that ask for an impostor while none is armed fall through to the masked or plain
    // lightmapped material.
    const bool impostor = extras.impostor && p.pendingImpostor != kNone;
    // An impostor takes precedence over alpha masking. The masked id cannot be kNone when it is
    // picked, because takes refuses a masked key without one.
    const uint32_t material = impostor ? p.pendingImpostor
                              : key.alpha == GlbMaterialKey::Alpha::Mask ? p.pendingMasked
                                                                         : p.pendingLightmap;
    p.ownHandedOut.insert(material);
    const int32_t made = createMaterialInstance(material);
    if (made < 0) return kNone;
    const uint32_t mi = static_cast<uint32_t>(made);
    const float white[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0}, one = 1.0f, st[4] = {1, 1, 0, 0};
    // takes has already refused normal maps on later UV sets, so a value of 0 or more here means a
    // normal map on the first set.
    const float normal = key.normalUv >= 0 ? 1.0f : 0.0f;
    // The same list is written whichever of the three materials was picked, since writeParameter
    // ignores names a material lacks. The arrays are longer than some parameters need, and the
    // count says how many floats are used.
    writeParameter(mi, "baseColorFactor", white, 4);
    writeParameter(mi, "metallicFactor", zero, 1);
    writeParameter(mi, "roughnessFactor", &one, 1);
    writeParameter(mi, "hasNormalMap", &normal, 1);
    writeParameter(mi, "emissiveFactor", zero, 3);
    writeParameter(mi, "emissiveStrength", &one, 1);
    writeParameter(mi, "lightmapST", st, 4);
    writeParameter(mi, "probeBall", zero, 1);
    writeParameter(mi, "objectProbes", zero, 4);
    lightmapBindOptions(mi);
    // Foliage is recognised by the material having a "benders" parameter, not by anything in the
    // glTF file.
    const bool foliage = materialHas(material, "benders");
    const gfx::MaterialRecord* rec = module().engine->materials.get(material);
    const bool masked = rec && rec->info && rec->info->blending == 3;
    gfx::MaterialInstanceRecord* r = materialInstanceRecord(mi);
    // The condition groups as doubleSided or (foliage and masked): masked foliage gets the
    // double-sided culling value 0 even when the glTF material is single-sided.
    r->culling = key.doubleSided || (foliage && masked) ? 0 : 2;
    if (foliage) {
        foliageSetUpInstance(mi);
        // An empty wind list still gets here, with a count of zero; extras without the list leave
        // the instance as foliageSetUpInstance made it.
        if (extras.wind) foliageProfileFromExtras(mi, extras.windValues.data(), extras.windValues.size());
    }
    if (impostor) impostorFromExtras(mi, extras);
    return mi;
}

/// The fallback material of a package name, made from the archive on first use.
uint32_t fallbackMaterial(const std::string& name) {
    Provider& p = provider();
    auto it = p.fallbackByName.find(name);
    // The stored id may be kNone: a package that failed once is neither read nor logged again
    // until the Provider is reset.
    if (it != p.fallbackByName.end()) return it->second;
    size_t size = 0;
    uint8_t* package = readMaterialArchive(p.archive.data(), p.archive.size(), name.c_str(), &size);
    const int32_t made = package ? createMaterial(package, size) : -1;
    // The package buffer is owned here and released once createMaterial has run; free accepts the
    // null of a package that was not found.
    std::free(package);
    const uint32_t id = made < 0 ? kNone : static_cast<uint32_t>(made);
    if (id == kNone) pkgLogf(3, "loadGlb: the model material archive has no usable package \"%s\"", name.c_str());
    p.fallbackByName[name] = id;
    // Failed packages stay out of this list, so glbProviderMaterials hands out usable ids only.
    if (id != kNone) p.fallbackMaterials.push_back(id);
    return id;
}

uint32_t fallbackInstance(const GlbMaterialKey& key, const char* label) {
    const std::string package = uberPackageName(key);
    const uint32_t material = fallbackMaterial(package);
    const int32_t made = material == kNone ? -1 : createMaterialInstance(material);
    if (made < 0) return kNone;
    const uint32_t mi = static_cast<uint32_t>(made);
    gfx::MaterialInstanceRecord* r = materialInstanceRecord(mi);
    // Only double-sided materials override the culling; the others keep what the new instance came
    // with.
    if (key.doubleSided) r->culling = 0;
    const std::string name = logSafe(label && *label ? label : "material");
    // The names are remembered in module().once rather than in the Provider, so resetting the
    // provider does not by itself repeat the message.
    if (module().once.glbFallbackNames.insert(name).second) {
        const bool screen = r->info && r->info->refractionMode == 2;
        pkgPrintf("[glb] material \"%s\" -> ubershader \"%s\" (specular %d transmission %d volume %d ior %d sheen %d "
                  "clearcoat %d, refraction %s)\n",
                  name.c_str(), package.c_str(), key.specular, key.transmission, key.volume, key.ior, key.sheen,
                  key.clearCoat, screen ? "screen-space" : "none");
    }
    return mi;
}

}  // namespace

GlbMaterialKey glbMaterialKey(const gltf::Document& doc, uint32_t material) {
    GlbMaterialKey key;
    // An index past the list, kNone included, stands for the default material and gets the default
    // key.
    if (material >= doc.materials.size()) return key;
    const gltf::Material& m = doc.materials[material];
    // The cast relies on both enums listing their alpha modes in the same order; reordering either
    // one would pick wrong packages.
    key.alpha = static_cast<GlbMaterialKey::Alpha>(m.alphaMode);
    key.doubleSided = m.doubleSided;
    const auto& ext = m.extensions;
    key.unlit = m.unlit || hasExtension(ext, "KHR_materials_unlit");
    key.specularGlossiness = hasExtension(ext, "KHR_materials_pbrSpecularGlossiness");
    key.clearCoat = hasExtension(ext, "KHR_materials_clearcoat");
    key.transmission = hasExtension(ext, "KHR_materials_transmission");
    key.sheen = hasExtension(ext, "KHR_materials_sheen");
    key.volume = hasExtension(ext, "KHR_materials_volume");
    key.specular = hasExtension(ext, "KHR_materials_specular");
    key.ior = hasExtension(ext, "KHR_materials_ior");
    // Returns -1 without a texture, else the UV set, and as a side effect sets textureTransforms
    // when a used texture carries a transform.
    const auto uv = [&](const gltf::TextureRef& t) -> int8_t {
        if (t.index == gltf::kNone) return -1;
        if (hasExtension(t.extensions, "KHR_texture_transform")) key.textureTransforms = true;
        // The clamp to 127 keeps the set number inside int8_t: an index of 200 would otherwise
        // turn into -56 and no longer count as a later UV set.
        return static_cast<int8_t>(std::min<uint32_t>(t.texCoord, 127));
    };
    key.baseColorUv = uv(m.baseColorTexture);
    key.normalUv = uv(m.normalTexture);
    key.metallicRoughnessUv = uv(m.metallicRoughnessTexture);
    key.occlusionUv = uv(m.occlusionTexture);
    key.emissiveUv = uv(m.emissiveTexture);
    return key;
}

std::string uberPackageName(const GlbMaterialKey& key) {
    static const char* const kBlend[] = {"opaque", "masked", "fade"};
    // Indexed by the alpha mode, so the table must follow the order of GlbMaterialKey::Alpha; the
    // remainder keeps the index below 3.
    const char* blend = kBlend[static_cast<int>(key.alpha) % 3];
    // The order of these tests is the precedence: an unlit material with transmission gets an
    // "unlit_" package. Clear coat, sheen, specular and ior do not affect the name, and
    // "lit_refract" is used whatever the alpha mode.
    if (key.unlit) return std::string("unlit_") + blend;
    if (key.specularGlossiness) return std::string("specgloss_") + blend;
    if (key.transmission || key.volume) return "lit_refract";
    return std::string("lit_") + blend;
}

bool glbSupportReady() { return provider().ready && module().engine; }

uint32_t providerCreateInstance(const gltf::Document& doc, uint32_t material) {
    if (!glbSupportReady()) return kNone;
    const GlbMaterialKey key = glbMaterialKey(doc, material);
    const gltf::Material* m = material < doc.materials.size() ? &doc.materials[material] : nullptr;
    // An unnamed or default material passes null, which the log messages replace with "material".
    const char* label = m && !m->name.empty() ? m->name.c_str() : nullptr;
    return takes(key, label) ? ownInstance(key, m) : fallbackInstance(key, label);
}

void providerFinishAsset(const gltf::Document* asset) {
    Provider& p = provider();
    // The ids are filed before providerClearPending wipes them; the order matters, as does
    // disarming, without which the next load would inherit this choice.
    if (p.pendingLightmap != kNone) p.assetLightmap[asset] = p.pendingLightmap;
    if (p.pendingMasked != kNone) p.assetMasked[asset] = p.pendingMasked;
    if (p.pendingImpostor != kNone) p.assetImpostor[asset] = p.pendingImpostor;
    providerClearPending();
}

void providerArmFromAsset(const gltf::Document* asset) {
    Provider& p = provider();
    const auto from = [&](const std::unordered_map<const gltf::Document*, uint32_t>& map) {
        auto it = map.find(asset);
        return it == map.end() ? kNone : it->second;
    };
    // Replaces whatever was armed, so an asset without entries disarms that kind. The choice then
    // stays armed until it is cleared, finished or replaced.
    p.pendingLightmap = from(p.assetLightmap);
    p.pendingMasked = from(p.assetMasked);
    p.pendingImpostor = from(p.assetImpostor);
}

// The reference is to the live set, which grows as own materials are instanced and is emptied by
// destroyProvider.
const std::unordered_set<uint32_t>& providerOwnMaterials() { return provider().ownHandedOut; }

void providerClearPending() {
    Provider& p = provider();
    p.pendingLightmap = p.pendingMasked = p.pendingImpostor = kNone;
}

// Only drops the archive and the remembered ids; it destroys no material itself, so a caller that
// needs the id lists must read them first.
void destroyProvider() { provider() = Provider{}; }

}  // namespace gl

using namespace gl;

void initGlbSupport(const uint8_t* archive, size_t size) {
    if (!engineOr("initGlbSupport")) return;
    // No archive: loadGlb says what is missing. An archive without the default material's package
    // serves no model.
    if (!archive || size == 0) return;
    size_t probe = 0;
    // Probes for the package that uberPackageName gives the default key. Only its presence
    // matters, so the buffer is released at once, and a failed probe leaves an earlier archive in
    // place.
    uint8_t* package = readMaterialArchive(archive, size, "lit_opaque", &probe);
    std::free(package);
    if (!package) {
        pkgLogf(3, "initGlbSupport: the archive (%zu bytes) holds no model materials", size);
        return;
    }
    Provider& p = provider();
    p = Provider{};
    // Copied because packages are read from it later, on the first use of each name.
    p.archive.assign(archive, archive + size);
    p.ready = true;
}

void setNextGlbLightmapped(uint32_t lightmap, uint32_t masked, uint32_t impostor) {
    Provider& p = provider();
    if (!glbSupportReady()) return;
    // Ordered: the first id without a material clears its own choice and every later one.
    p.pendingLightmap = materialOfInstance(lightmap);
    // If the masked id names no material, the impostor is dropped as well, even when its own id is
    // good.
    p.pendingMasked = p.pendingLightmap == kNone ? kNone : materialOfInstance(masked);
    p.pendingImpostor = p.pendingMasked == kNone ? kNone : materialOfInstance(impostor);
}

const uint32_t* glbProviderMaterials(uint32_t* count) {
    const Provider& p = provider();
    const bool ready = glbSupportReady() && !p.fallbackMaterials.empty();
    if (count) *count = ready ? static_cast<uint32_t>(p.fallbackMaterials.size()) : 0;
    // The pointer leads into the provider's vector, so it can go stale as soon as another fallback
    // material is created or the provider is reset.
    return ready ? p.fallbackMaterials.data() : nullptr;
}

bool isImpostorMaterial(uint32_t materialInstance) {
    const gfx::MaterialInstanceRecord* r = module().engine ? materialInstanceRecord(materialInstance) : nullptr;
    // Decided by the material having the parameter, so it also holds for impostor instances that
    // were not made by ownInstance.
    return r && r->info && r->info->find("impostorGrid");
}
