// Stand-in for the lightmap bindings of static placements: nothing is bound.
#include "../neighbours.h"
#include "../statics.h"

namespace gl {

uint32_t staticsLightmapApply(uint32_t entity, uint32_t, uint32_t, const float*, uint32_t ordinal) {
    traceNeighbour("staticsLightmapApply", entity, static_cast<float>(ordinal));
    return 0;
}
uint32_t staticsLightmapObjectApply(uint32_t entity, uint32_t, uint32_t, const float*, uint32_t length, uint32_t) {
    traceNeighbour("staticsLightmapObjectApply", entity, static_cast<float>(length));
    return 0;
}

}  // namespace gl
