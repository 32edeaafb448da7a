#pragma once
// Internal side of the material instances of loaded models: one per glTF material and instance
// (shared with clones when sharing is on), the glTF values written onto them, image bindings that
// wait for their decode, and the private copies made on the first write to a shared instance.
#include <gltf/gltf.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gfx.h"

namespace gl {

/// Writes floats to the instance's parameter of that name when its material has it (floats,
/// ints and bools by their first value); silently nothing otherwise.
void writeParameter(uint32_t instance, const char* name, const float* values, size_t count);

/// A new material instance for glTF material `material` of the asset (kNone: the default
/// material), from the provider, with the material's factors and textures written onto it;
/// kNone when none could be made.
uint32_t glbMakeMaterialInstance(const std::shared_ptr<const gltf::Document>& asset, uint32_t material);
/// Records the instances of an asset's first instance (clones sharing them are made from these).
void glbNoteFirstInstance(const gltf::Document* asset, const std::vector<uint32_t>& instances);
/// The instances of the asset's first instance, null before one exists.
const std::vector<uint32_t>* glbFirstInstanceMaterials(const gltf::Document* asset);
/// Marks instances as shared by several model instances: a write first makes a private copy.
void glbMarkShared(const std::vector<uint32_t>& instances);
/// A decoded image of an asset: bound to every instance waiting for it.
void glbImageReady(const gltf::Document* asset, uint32_t image, uint32_t texture);
/// The writable instance of a renderable's primitive (see glbMaterialForWrite), with an optional
/// map from shared instance to its copy so that many primitives of one caller get one copy.
uint32_t glbMaterialForWriteIn(gfx::Renderable& renderable, uint32_t primitive,
                               std::unordered_map<uint32_t, uint32_t>* remap);
/// Whether an instance is shared by several model instances.
bool glbMaterialShared(uint32_t instance);
/// Teardown: destroys every instance made for models and the copies, and forgets the lists.
void destroyGlbMaterials();

}  // namespace gl
