/*
 * Holds a global epoch counter and an ending flag; starting an ending also advances the epoch, so
 * earlier stamps stay closed afterwards.
 */
#include <core/world_epoch.h>

namespace core {
namespace {

uint32_t g_epoch = 0;
bool g_ending = false;

}  // namespace

uint32_t worldEpoch() { return g_epoch; }

bool worldEventsOpen(uint32_t epoch) { return epoch == g_epoch && !g_ending; }

void worldEpochAdvance() { ++g_epoch; }

void worldSetEnding(bool ending) {
    if (ending) ++g_epoch;
    g_ending = ending;
}

}  // namespace core
