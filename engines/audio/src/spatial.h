#pragma once
// Spatial sources, the listener, occlusion, reverb zones and the binaural selection: what the
// rest of the engine asks of them.
#include <cstdint>

namespace audio {

struct Source;
struct Voice;

/// The live source of a handle, null when dead or out of range.
Source* sourceAt(uint32_t source);
bool sourceAlive(uint32_t source);
/// The bus of voices played on the source without one.
int sourceDefaultBus(uint32_t source);
/// Distance gain used by stealing: min distance / distance beyond the min distance, else 1.
float sourceGain(const Voice& v);
/// A voice starts playing through the source: joins its list, gets its settings and occlusion.
void sourceAttachVoice(uint32_t source, uint32_t slot);
void sourceDropVoice(uint32_t source, uint32_t slot);
/// Frees the source's record (its voices already stopped); the handle is reused later.
void sourceRelease(uint32_t source);
/// Recomputes a spatial voice's gains and doppler pitch from its source and the listener.
void applySource(uint32_t slot);

/// The binaural renderer's target for the direction of the source from the listener.
int32_t hrtfTargetFor(uint32_t source);

/// Per-tick steps.
void updateOcclusion(float dt);
void updateZones();
void updateHrtf();
/// The world reset: sources, zones and the listener back to their defaults; binaural off.
void resetSpatial();
/// Destroys the renderer and every voice's binaural state (the mixer no longer runs).
void shutdownHrtf();

}  // namespace audio
