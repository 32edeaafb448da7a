#pragma once
// Internal side of the model material provider: the key of a glTF material, the choice between
// the system's own (lightmapped, masked, impostor) materials and the fallback packages of
// "uberarchive.bin", and the per-asset memory of that choice for clones.
#include <gltf/gltf.h>

#include <cstdint>
#include <string>
#include <unordered_set>

namespace gl {

/// What of a glTF material decides which material serves it.
struct GlbMaterialKey {
    enum class Alpha : uint8_t { Opaque, Mask, Blend } alpha = Alpha::Opaque;
    bool doubleSided = false;
    bool unlit = false, specularGlossiness = false, clearCoat = false, transmission = false, sheen = false;
    bool volume = false, specular = false, ior = false, textureTransforms = false;
    // Texture coordinate of each texture; -1 when the material has none.
    int8_t baseColorUv = -1, normalUv = -1, metallicRoughnessUv = -1, occlusionUv = -1, emissiveUv = -1;
};

/// The key of glTF material `material` of doc (the default material for kNone or out of range).
GlbMaterialKey glbMaterialKey(const gltf::Document& doc, uint32_t material);
/// The fallback package a key selects: "<shading>_<blend>" ("lit", "unlit", "specgloss"; "opaque",
/// "masked", "fade") or "lit_refract" for transmission and volume.
std::string uberPackageName(const GlbMaterialKey& key);

/// Whether initGlbSupport set model loading up (and teardown has not undone it).
bool glbSupportReady();
/// A new material instance for glTF material `material` of the asset, from an own material or a
/// fallback package; kNone when neither has one. Its start values are set; the glTF values are
/// not (see glb_materials.cpp).
uint32_t providerCreateInstance(const gltf::Document& doc, uint32_t material);
/// After an asset's first instance: the pending materials are cleared, those that were set are
/// remembered for the asset's clones.
void providerFinishAsset(const gltf::Document* asset);
/// Before a clone with its own instances: the asset's remembered materials become pending.
void providerArmFromAsset(const gltf::Document* asset);
/// The own materials instanced so far (the lightmap option setters look for their instances).
const std::unordered_set<uint32_t>& providerOwnMaterials();
/// Clears the pending materials.
void providerClearPending();
/// Teardown of the provider (destroyGlbResources).
void destroyProvider();

}  // namespace gl
