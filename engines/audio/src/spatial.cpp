// Spatial sources: none exist yet, so every voice plays non-spatial.
#include "spatial.h"

namespace audio {

bool sourceAlive(uint32_t) { return false; }
int sourceDefaultBus(uint32_t) { return 1; }
float sourceGain(const Voice&) { return 1.0f; }
void sourceAttachVoice(uint32_t, uint32_t) {}
void sourceDropVoice(uint32_t, uint32_t) {}

}  // namespace audio
