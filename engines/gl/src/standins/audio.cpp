// Stand-in for the audio module's part in the 3D step: nothing to update.
#include "../neighbours.h"

namespace gl {

void updateAudio(float dt) { traceNeighbour("updateAudio", 0, dt); }
void audioSetTimeScale(float scale) { traceNeighbour("audioSetTimeScale", 0, scale); }

}  // namespace gl
