#pragma once
// What view/ answers the folders below it and the engine's lifetime: pixel reads, warm-up, tone
// mapping, auto exposure, render views, frame statistics and scene depth.
#include <cstdint>

namespace gl {

void refusePixelReads(bool refuse);
void autoExposureWorldGone();
void destroyAllRenderViews();
void warmCleanup();
void resetToneMappingCache();
/// Whether the frame statistics time the CPU side of each frame, and where that time goes.
bool frameStatsCpuOn();
/// The engine is gone: averages, pacing counters and both switches start again as in a new process.
void frameStatsEngineGone();
void addStatsUpdateUs(double us);
/// The update time gathered since the last rendered frame, which starts again from 0.
double takeStatsUpdateUs();
bool framePacingOn();
/// Switches scene-depth sampling of the current scene on or off as its contents need (frame step).
void updateSceneDepth();

}  // namespace gl
