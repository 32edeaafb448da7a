#pragma once
// What voices ask of spatial sources.
#include <cstdint>

namespace audio {

struct Voice;

bool sourceAlive(uint32_t source);
/// The bus of voices played on the source without one.
int sourceDefaultBus(uint32_t source);
/// Distance gain used by stealing: min distance / distance beyond the min distance, else 1.
float sourceGain(const Voice& v);
void sourceAttachVoice(uint32_t source, uint32_t slot);
void sourceDropVoice(uint32_t source, uint32_t slot);

}  // namespace audio
