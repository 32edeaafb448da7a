// Locomotion controllers for scripts: canim's controller calls under the script names.
#include <gl/anim_loco.h>

#include <anim/canim.h>

#include <algorithm>

namespace {

/// The rows view the script's typed array in place; the controller fills it.
float* writable(const float* p) { return const_cast<float*>(p); }

}  // namespace

extern "C" {

// The id canim returns goes back unchanged and is what the other calls take as loco; nothing is
// checked here, so a stale or zero id reaches canim as it is.
uint32_t locoCreate(uint32_t animator) { return canimLocoCreate(animator); }
void locoDestroy(uint32_t loco) { canimLocoDestroy(loco); }
void locoSetParams(uint32_t loco, const float* values, uint32_t count) {
    canimLocoSetParams(loco, values, count);
}
// out64 must have room for 64 floats. All are zeroed first, so a slot canim leaves unwritten reads
// 0 and not old memory.
void locoDefaults(float* out64) {
    std::fill(out64, out64 + 64, 0.0f);
    canimLocoDefaults(out64);
}
// kind and tag change only in sign: a tag of 0xFFFFFFFF reaches canim as -1.
void locoSetEntry(uint32_t loco, uint16_t slot, uint32_t kind, float value, float speed, uint32_t tag) {
    canimLocoSetEntry(loco, slot, int32_t(kind), value, speed, int32_t(tag));
}
void locoClearSet(uint32_t loco) { canimLocoClearSet(loco); }
void locoSetInput(uint32_t loco, const float* values, uint32_t count) {
    canimLocoSetInput(loco, values, count);
}
void locoStep(uint32_t loco, float dt, float x, float y, float z) { canimLocoStep(loco, dt, x, y, z); }
void locoUpdate(uint32_t loco, float dt) { canimLocoUpdate(loco, dt); }
// state is an output despite its const: canim writes through it, so it must point to writable
// memory.
void locoRead(uint32_t loco, const float* state, uint32_t count) {
    canimLocoRead(loco, writable(state), count);
}
// records is filled in place too.
uint32_t locoStopReport(uint32_t loco, const float* records, uint32_t capacity) {
    return canimLocoStopReport(loco, writable(records), capacity);
}
int32_t locoBuildDatabase(uint32_t loco) { return int32_t(canimLocoBuildDatabase(loco)); }

}  // extern "C"
