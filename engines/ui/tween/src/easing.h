#pragma once
// The easing functions the evaluation calls per segment (fraction u strictly inside 0..1).

namespace zerevo {

float easeNamed(int id, float t);
float easeBezier(const float params[4], float u);
/// The step count of a steps easing's first parameter: at least 1, truncated.
float stepCount(float param);
float easeSteps(const float params[4], float u);
/// A 65-sample curve spanning 0..1.
float easeSampled(const float* curve, float u);

}  // namespace zerevo
