// Stand-in for model skins: nothing is bound; calls are only traced.
#include "../neighbours.h"

namespace gl {

void glbAttachSkin(uint32_t root, int32_t, uint32_t entity) { traceNeighbour("glbAttachSkin", entity, float(root)); }
void glbDetachSkin(uint32_t root, int32_t, uint32_t entity) { traceNeighbour("glbDetachSkin", entity, float(root)); }
void glbUpdateBoneMatrices(uint32_t root) { traceNeighbour("glbUpdateBoneMatrices", root); }
void setSkinCullBounds(uint32_t root, bool on) { traceNeighbour("setSkinCullBounds", root, on ? 1.0f : 0.0f); }

}  // namespace gl
