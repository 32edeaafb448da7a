// Stand-in for the materials and lightmaps seen from lights and the environment: no "background"
// material is registered, the shader precompiler takes no hints, and the baked statics' shadow
// state is only held here.
#include "../neighbours.h"

namespace gl {
namespace {
bool staticsOutOfMap = false;
}

void precompileHintSunShadows(bool shadows, bool notPcf) { traceNeighbour("precompileHintSunShadows", shadows, notPcf); }
uint32_t createBackgroundMaterialInstance() { return 0xFFFFFFFFu; }
void setBackgroundParameters(uint32_t instance, uint32_t, const float*) {
    traceNeighbour("setBackgroundParameters", instance);
}
bool lightmapStaticsOutOfMap() { return staticsOutOfMap; }
void lightmapSetStaticsOutOfMap(bool out) { staticsOutOfMap = out; }

}  // namespace gl
