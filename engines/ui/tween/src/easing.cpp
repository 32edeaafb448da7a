// Easing: the named curves, the text forms and the per-segment eased fraction.
// All arithmetic is single precision, so hosts and tests see the same values on every build.
#include "easing.h"

#include <uitween/zerevo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace zerevo {
namespace {

constexpr float kPi = 3.1415927f;

// The position of a name is its curve id: zerevoParseEasing returns the index and easeNamed
// switches on it, so the order here and the case numbers must change together.
constexpr const char* kEasingNames[ZEREVO_NAMED_CURVES] = {
    "linear",    "inSine",     "outSine",    "inOutSine",   "inQuad",    "outQuad",
    "inOutQuad", "inCubic",    "outCubic",   "inOutCubic",  "inQuart",   "outQuart",
    "inOutQuart", "inExpo",    "outExpo",    "inOutExpo",   "inCirc",    "outCirc",
    "inOutCirc", "inBack",     "outBack",    "inOutBack",   "inElastic", "outElastic",
    "inOutElastic", "inBounce", "outBounce", "inOutBounce", "smoothstep"};

// Four parabolas of equal curvature, each shifted to its own low point (0, 0.75, 0.9375, 0.984375)
// and meeting the next at height 1. For x = 0.5 the second applies: 7.5625 * 0.04545² + 0.75 is
// about 0.7656.
float bounce(float x) {
    if (x < 0.36363637f) return 7.5625f * x * x;
    if (x < 0.72727275f) {
        x -= 0.54545456f;
        return 7.5625f * x * x + 0.75f;
    }
    if (x < 0.90909094f) {
        x -= 0.8181818f;
        return 7.5625f * x * x + 0.9375f;
    }
    x -= 0.95454544f;
    return 7.5625f * x * x + 0.984375f;
}

// A step count read from text: the decimal integer at the start, clamped instead of overflowing.
long leadingInt(const char* s) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    // strtol leaves end at s when it finds no digits; the resulting 0 becomes a single step in
    // zerevoParseEasing.
    return end == s ? 0 : v;
}

}  // namespace

// Expects t in 0..1 and does not clamp it; curve 16, for example, takes the root of a negative
// number above 1. The result may leave 0..1 for the back and elastic curves.
float easeNamed(int id, float t) {
    switch (id) {
    case 1: return 1.0f - std::cos(t * kPi * 0.5f);
    case 2: return std::sin(t * kPi * 0.5f);
    case 3: return (std::cos(kPi * t) - 1.0f) * -0.5f;
    case 4: return t * t;
    case 5: return 1.0f - (1.0f - t) * (1.0f - t);
    case 6: return t < 0.5f ? 2.0f * t * t : 1.0f - 0.5f * (2.0f - 2.0f * t) * (2.0f - 2.0f * t);
    case 7: return t * t * t;
    case 8: return 1.0f - std::pow(1.0f - t, 3.0f);
    case 9: return t < 0.5f ? 4.0f * t * t * t : 1.0f - 0.5f * std::pow(2.0f - 2.0f * t, 3.0f);
    case 10: return t * t * t * t;
    case 11: return 1.0f - std::pow(1.0f - t, 4.0f);
    case 12: return t < 0.5f ? 8.0f * t * t * t * t : 1.0f - 0.5f * std::pow(2.0f - 2.0f * t, 4.0f);
    // The exponential does not reach 0 by itself: at t = 0 it gives 2^-10, about 0.001, so the end
    // point is returned exactly. Curve 14 does the same at t = 1.
    case 13: return t == 0.0f ? 0.0f : std::exp2(10.0f * t - 10.0f);
    case 14: return t == 1.0f ? 1.0f : 1.0f - std::exp2(-10.0f * t);
    case 15:
        if (t == 0.0f) return 0.0f;
        if (t == 1.0f) return 1.0f;
        // Both halves give 0.5 at t = 0.5, so the curve has no jump where they join.
        return t < 0.5f ? 0.5f * std::exp2(20.0f * t - 10.0f) : 0.5f * (2.0f - std::exp2(10.0f - 20.0f * t));
    case 16: return 1.0f - std::sqrt(1.0f - t * t);
    case 17: return std::sqrt(1.0f - (t - 1.0f) * (t - 1.0f));
    case 18: {
        if (t < 0.5f) return 0.5f * (1.0f - std::sqrt(1.0f - 4.0f * t * t));
        const float x = 2.0f - 2.0f * t;
        return 0.5f * (std::sqrt(1.0f - x * x) + 1.0f);
    }
    // The factors differ by exactly 1, so the curve ends at 1 while dipping below 0 on the way: t
    // = 0.5 gives about -0.088.
    case 19: return 2.70158f * t * t * t - 1.70158f * t * t;
    case 20: {
        const float x = t - 1.0f;
        return 1.0f + 2.70158f * std::pow(x, 3.0f) + 1.70158f * x * x;
    }
    case 21: {
        if (t < 0.5f) return 0.5f * (2.0f * t) * (2.0f * t) * (7.189819f * t - 2.5949094f);
        const float x = 2.0f * t - 2.0f;
        return 0.5f * (x * x * (3.5949094f * x + 2.5949094f) + 2.0f);
    }
    case 22:
        if (t == 0.0f) return 0.0f;
        if (t == 1.0f) return 1.0f;
        // The sine repeats every 0.3 of t (10 * 0.3 * 2.0943952 is a full turn) while the
        // exponential grows towards the end.
        return std::exp2(10.0f * t - 10.0f) * std::sin((10.0f * t - 10.75f) * -2.0943952f);
    case 23:
        if (t == 0.0f) return 0.0f;
        if (t == 1.0f) return 1.0f;
        return std::exp2(-10.0f * t) * std::sin((10.0f * t - 0.75f) * 2.0943952f) + 1.0f;
    case 24: {
        if (t == 0.0f) return 0.0f;
        if (t == 1.0f) return 1.0f;
        const float s = std::sin((20.0f * t - 11.125f) * 1.3962635f);
        return t < 0.5f ? -0.5f * std::exp2(20.0f * t - 10.0f) * s : 0.5f * std::exp2(10.0f - 20.0f * t) * s + 1.0f;
    }
    case 25: return 1.0f - bounce(1.0f - t);
    case 26: return bounce(t);
    // Each half replays bounce at double speed and half height, mirrored in the first: t = 0.25
    // gives 0.5 * (1 - bounce(0.5)), about 0.117.
    case 27: return t < 0.5f ? 0.5f * (1.0f - bounce(1.0f - 2.0f * t)) : 0.5f * (1.0f + bounce(2.0f * t - 1.0f));
    case 28: return t * t * (3.0f - 2.0f * t);
    // Id 0, the linear curve, also lands here along with ids that have no curve.
    default: return t;
    }
}

// The curve runs from (0,0) to (1,1) with control points (x1,y1) and (x2,y2). Newton steps find
// the parameter s at which x(s) equals u, then y(s) is returned. With 0.25, 0.1, 0.25, 1 and u =
// 0.5, the first step has error -0.1875 and slope 0.75, which moves s from 0.5 to 0.75.
float easeBezier(const float p[4], float u) {
    const float x1 = p[0], y1 = p[1], x2 = p[2], y2 = p[3];
    const float a = 3.0f * x1 - 3.0f * x2 + 1.0f;
    const float b = 3.0f * x2 - 6.0f * x1;
    float s = u;
    for (int i = 0; i < 8; ++i) {
        const float slope = 3.0f * a * s * s + 2.0f * b * s + 3.0f * x1;
        const float err = ((a * s + b) * s + 3.0f * x1) * s - u;
        // A nearly flat slope would throw s far away on division, so the current estimate is kept;
        // a tiny error means it is already close enough.
        if (std::fabs(slope) < 1e-6f || std::fabs(err) < 1e-6f) break;
        s -= err / slope;
    }
    // Newton steps can overshoot the curve's parameter range. Only s is clamped, so y values
    // outside 0..1 remain possible for overshooting curves.
    s = std::fmin(std::fmax(s, 0.0f), 1.0f);
    const float ay = 1.0f - 3.0f * y2 + 3.0f * y1;
    const float by = 3.0f * y2 - 6.0f * y1;
    return ((ay * s + by) * s + 3.0f * y1) * s;
}

float stepCount(float param) {
    // Counts far beyond any screen's resolution behave like a continuous curve anyway.
    constexpr float kMaxSteps = 16777216.0f;
    // Written as a negation so that NaN, like zero and negative counts, becomes one step and
    // easeSteps never divides by zero.
    if (!(param >= 1.0f)) return 1.0f;
    return std::trunc(std::fmin(param, kMaxSteps));
}

// With p[1] equal to 1 the jump comes at the start of each step, otherwise at its end. For 4 steps
// and u = 0.3 that gives ceil(1.2) / 4 = 0.5 against floor(1.2) / 4 = 0.25.
float easeSteps(const float p[4], float u) {
    const float n = stepCount(p[0]);
    if (p[1] == 1.0f) return std::fmin(std::ceil(u * n) / n, 1.0f);
    return std::floor(u * n) / n;
}

// Interpolates between 65 samples that span 64 equal intervals: u = 0.3 gives x = 19.2, a fifth of
// the way from c[19] to c[20].
float easeSampled(const float* c, float u) {
    const float x = u * 64.0f;
    int i = static_cast<int>(x);
    if (i < 0) i = 0;
    if (i > 64) i = 64;
    // Keeps the upper index within the table: for i = 64 next is 64 too, so the difference is 0
    // and u = 1 returns c[64].
    const int next = (i < 63 ? i : 63) + 1;
    return c[i] + (x - static_cast<float>(i)) * (c[next] - c[i]);
}

}  // namespace zerevo

extern "C" float zerevoEaseNamed(int curve, float t) { return zerevo::easeNamed(curve, t); }

extern "C" bool zerevoParseEasing(const char* text, int* kind, float params[4]) {
    if (!text || !kind || !params) return false;
    std::string_view s(text);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    // Cleared before any parsing, so parameters a form does not use are 0, and so are all four
    // when the text is refused.
    for (int i = 0; i < 4; ++i) params[i] = 0.0f;
    if (s.empty()) return false;
    if (s == "ease") {
        *kind = 2;
        params[0] = 0.25f, params[1] = 0.1f, params[2] = 0.25f, params[3] = 1.0f;
        return true;
    }
    if (s == "linear") {
        *kind = 0;
        return true;
    }
    if (s == "steps") {
        *kind = 3;
        params[0] = 1.0f;
        return true;
    }
    // strtol and sscanf need a terminated string, and the view has none at its trimmed end.
    const std::string t(s);
    if (s.starts_with("steps(")) {
        const long n = zerevo::leadingInt(t.c_str() + 6);
        *kind = 3;
        // Missing, zero and negative counts become one step. "steps(5, start)" gives the
        // parameters 5, 1, 0, 0.
        params[0] = n < 2 ? 1.0f : static_cast<float>(n);
        params[1] = s.find("start") != std::string_view::npos ? 1.0f : 0.0f;
        return true;
    }
    if (s.starts_with("cubic-bezier(")) {
        // Parsed into a local array so that a partial match leaves params at zero.
        float v[4];
        if (std::sscanf(t.c_str(), "cubic-bezier( %f , %f , %f , %f )", &v[0], &v[1], &v[2], &v[3]) != 4)
            return false;
        *kind = 2;
        for (int i = 0; i < 4; ++i) params[i] = v[i];
        return true;
    }
    // Aliases are rewritten to table names, so the lookup below handles both; the plain in and out
    // forms mean the quadratic curves.
    if (s == "in" || s == "easeIn" || s == "ease-in") s = "inQuad";
    else if (s == "out" || s == "easeOut" || s == "ease-out") s = "outQuad";
    else if (s == "inOut" || s == "easeInOut" || s == "ease-in-out") s = "inOutQuad";
    for (int i = 0; i < ZEREVO_NAMED_CURVES; ++i) {
        // The comparison is exact and case-sensitive: "inQuad" sits at index 4 and yields kind 1
        // with params[0] = 4.
        if (s == zerevo::kEasingNames[i]) {
            *kind = i == 0 ? 0 : 1;
            params[0] = i == 0 ? 0.0f : static_cast<float>(i);
            return true;
        }
    }
    return false;
}
