#pragma once
// The script world as the loops that hand it queued events see it. A loop takes the epoch before
// its first event and stops as soon as worldEventsOpen(epoch) turns false: a world swap moves the
// epoch, and so does a world asking to be replaced, which is handed no event until it is. One
// check for every such loop (2D contacts and animations, 3D contacts, animator events, the freed
// emitter), so an event of one world never reaches the next. Main thread only.
#include <cstdint>

namespace core {

/// The number of world changes so far.
uint32_t worldEpoch();
/// Whether a loop that began at epoch may hand its next event over.
bool worldEventsOpen(uint32_t epoch);
/// A world swap begins, or queued events were dropped: loops in progress stop.
void worldEpochAdvance();
/// The current world asked to be replaced (true; loops in progress stop and no new one hands it
/// anything), or its replacement was made or failed (false).
void worldSetEnding(bool ending);

}  // namespace core
