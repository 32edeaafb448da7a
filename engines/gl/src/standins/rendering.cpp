// Stand-in for the drawing-side parts of the scene core (pixel reads, warm-up, tone mapping, auto
// exposure, render views, frame statistics): nothing to refuse, clean or time yet.
#include "../neighbours.h"

namespace gl {

void refusePixelReads(bool) { traceNeighbour("refusePixelReads", 0); }

}  // namespace gl
