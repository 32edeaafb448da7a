#pragma once
// caud: the audio engine's flat interface as the host uses it. Main thread only.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CaudConfig {
    uint32_t sampleRate;    /* 0: the engine's default */
    uint32_t periodMs;      /* device period */
    uint32_t monoVoices;    /* 0: default */
    uint32_t stereoVoices;  /* 0: default */
    uint8_t noDevice;       /* mix without an output device */
    uint8_t pitchFollowsTimeScale;
} CaudConfig;

/// The binaural renderer's operations table (opaque to the host).
typedef struct CaudHrtfOps CaudHrtfOps;

const CaudHrtfOps* caudHrtfKemar(void);
void caudUseBinaural(const CaudHrtfOps* ops);

/// Non-zero on success; 0 with the reason in caudLastError().
int caudInit(const CaudConfig* config);
/// The running engine's sample rate; 0 without an engine.
uint32_t caudSampleRate(void);
/// The last error text; never null.
const char* caudLastError(void);
void caudShutdown(void);

/// Steps the engine once per tick.
void audioTick(void);
/// On a world swap: resets the per-world audio state.
void audioShutdownWorld(void);
#ifdef __cplusplus
}
#endif
