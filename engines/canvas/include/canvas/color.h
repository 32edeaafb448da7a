#pragma once
// The canvas colour value: straight (not premultiplied) alpha, each channel 0..1.

namespace dadizaviz {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;
};

}  // namespace dadizaviz
