#pragma once
// Static placements seen from tests, and the lightmap bindings of their bake records.
#include <cstddef>
#include <cstdint>

namespace gl {

/// Binds a lightmap page with an atlas rectangle (u scale, v scale, u offset, v offset) to the
/// model instance's baked primitive of that ordinal (0xFFFFFFFF: every one); the number bound.
uint32_t staticsLightmapApply(uint32_t entity, uint32_t page, uint32_t aux, const float rect[4], uint32_t ordinal);
/// The same with a per-object record of length floats.
uint32_t staticsLightmapObjectApply(uint32_t entity, uint32_t page, uint32_t aux, const float* record,
                                    uint32_t length, uint32_t ordinal);

namespace statics {
/// Whether a registry exists and whether its build is open.
bool hasRegistry();
bool buildOpen();
/// Writes bytes to a path in the application's file area through the host's writer (see
/// FileAreaWriter); false, with one line beginning with caller, when refused or without a writer.
bool writeInFileArea(const char* caller, const char* path, const uint8_t* bytes, size_t length, bool makeFolders);
}  // namespace statics

}  // namespace gl
