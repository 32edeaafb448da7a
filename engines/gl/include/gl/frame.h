#pragma once
/*
 * The per-frame 3D step: a clamped frame delta, then in a fixed order the script's early hook,
 * physics, pose sync, animators, ragdolls, the late hook, the late animation solve, audio,
 * dynamic bones, decals, particles, scene depth and the skinning flush. The script hooks and
 * audio get the real delta; the simulation steps get it times the time scale. Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*GlUpdateFunc)(float seconds);

/// One step when a scene is open; time in microseconds. The first step, a repeated time and a
/// clock that goes back give 0; a gap above 50 ms gives 0.05 s.
void updateFrameUs(uint64_t timeUs);
/// Stores the script's early and late hooks (null: not called).
void setUpdateFuncs(GlUpdateFunc early, GlUpdateFunc late);
/// Stores the fixed-step hook (null clears it).
void setFixedUpdateFunc(GlUpdateFunc fixed);
bool hasFixedUpdate(void);
/// Calls the fixed-step hook with the step length when one is stored (the physics step does).
void dispatchFixedUpdate(float stepSeconds);
/// Scale above 0 is stored, anything else (negative, NaN) stores 0; audio gets the stored value.
void setTimeScale(float scale);
float getTimeScale(void);
/// The last unscaled, clamped delta in seconds.
float getFrameDeltaSeconds(void);

#ifdef __cplusplus
}
#endif
