// Stand-in for sun shadows: plain (not moment) shadow maps.
#include "../neighbours.h"

namespace gl {

bool sunShadowsUseMoments() { return false; }

}  // namespace gl
