#pragma once
// The automation script (VUVOZI_SCRIPT) and the camera overrides (VUVOZI_CAMERA, VUVOZI_VIEW).
#include <cstdint>
#include <string>

namespace script {
/// Loads the script file; false when it cannot be read.
bool load(const std::string& path);
/// One frame's step; bit 0 of the result is set when the script has ended.
int step(int64_t nowMs, int frame);
void afterFrame(bool rendered);
}  // namespace script

namespace icam {
void initFromEnv();
void apply();
}  // namespace icam
