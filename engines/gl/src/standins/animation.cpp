// Stand-in for the animation module: no skins, nothing to tell.
#include "../neighbours.h"

namespace gl {

void markJointDirty(uint32_t entity) { traceNeighbour("markJointDirty", entity); }
void onEntityDestroyedAnimation(uint32_t entity) {
    traceNeighbour("onEntityDestroyedAnimation", entity);
    releaseGlbClipSet(entity);
    forgetAnimatorsOf(entity);
}
bool isSkinJoint(uint32_t) { return false; }

}  // namespace gl
