// Stand-in for the lightmaps seen from lights and the environment: the baked statics' shadow
// state is only held here.
#include "../neighbours.h"

namespace gl {
namespace {
bool staticsOutOfMap = false;
}

bool lightmapStaticsOutOfMap() { return staticsOutOfMap; }
void lightmapSetStaticsOutOfMap(bool out) { staticsOutOfMap = out; }

}  // namespace gl
