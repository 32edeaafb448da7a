// Stand-in for the rest of the animation module: no skins yet.
#include "../neighbours.h"

namespace gl {

void markJointDirty(uint32_t entity) { traceNeighbour("markJointDirty", entity); }
void onEntityDestroyedAnimation(uint32_t entity) {
    traceNeighbour("onEntityDestroyedAnimation", entity);
    forgetLod(entity);
    releaseGlbClipSet(entity);
    forgetAnimatorsOf(entity);
    onEntityDestroyedDynamicBones(entity);
}
bool isSkinJoint(uint32_t) { return false; }
void flushSkinning() { traceNeighbour("flushSkinning", 0); }

}  // namespace gl
