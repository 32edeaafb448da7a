#pragma once
/*
 * cstats: frame statistics and display pacing of the 3D layer, for platform hosts. Times are
 * averages over the frames since the previous query (which resets them); counts describe the
 * moment of the query. Main thread only.
 */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VuvoziFrameStats {
    float gpuFrameMs;
    float gpuFrameDenoisedMs;
    float cpuUpdateMs;
    float cpuSubmitMs;
    uint32_t cpuFrames;
    uint32_t renderables;
    uint32_t visibleRenderables;
    uint32_t visiblePrimitives;
    uint32_t visibleShadowCasters;
    uint32_t lights;
    uint32_t viewportWidth, viewportHeight;
    uint8_t msaaSamples;  /* 0 when multisampling is off */
    bool fxaa, ssao, bloom, dynamicResolution, postProcessing, sceneDepth, shadows;
    uint8_t shadowType;  /* 0 PCF, 1 VSM, 2 DPCF, 3 PCSS */
    float phaseMs[13];
    float submitSplitMs[4];
} VuvoziFrameStats;

typedef struct FramePacingStats {
    uint32_t frames;
    uint32_t presents;
    uint32_t modeCount;
    uint32_t modeInterval; /* 1..7 refresh periods; 0 with no presents */
    float periodMs;
    float gpuMs;
} FramePacingStats;

/// Fills out (zeroed first) and switches CPU timing on; false without an engine or an open scene with a view.
bool getFrameStats(VuvoziFrameStats* out);
/// Adds one rendered frame's update and submit times (microseconds).
void frameStatsCpuAdd(double updateUs, double submitUs);
/// Adds the four parts of one frame's submit time (microseconds).
void frameStatsSubmitSplit(double views, double main, double overlays, double rest);
/// Starts or stops pacing measurement; each change starts from a clean state.
void setFramePacing(bool on);
/// One rendered frame while pacing is on.
void framePacingFrame(void);
/// Fills out (zeroed first) and resets the counters; false without an engine.
bool getFramePacing(FramePacingStats* out);

#ifdef __cplusplus
}
#endif
