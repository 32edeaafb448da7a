#pragma once
// The interpreter benchmarks' drawing: a 100,000-op stream mixing transforms, saves, paths with
// arcs, fills, strokes, colours and text, with its string table.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace canvasbench {

inline constexpr int kOps = 100000;
inline const char* const kStrings[] = {"red", "rgba(0, 128, 255, 0.5)", "bold 14px sans-serif", "Hello, canvas"};

/// A drawing of kOps ops mixing transforms, saves, paths with arcs, fills, strokes, colours and text.
inline std::vector<float> makeStream() {
    std::vector<float> s;
    int ops = 0;
    auto op = [&](std::initializer_list<float> v) {
        s.insert(s.end(), v);
        ++ops;
    };
    for (int i = 0; ops < kOps; ++i) {
        const float x = static_cast<float>(i % 97), y = static_cast<float>(i % 89);
        op({0});                                   // SAVE
        op({2, x, y});                             // TRANSLATE
        op({4, 0.1f * static_cast<float>(i % 7)}); // ROTATE
        op({9, static_cast<float>(i % 2)});        // FILL_STYLE
        op({23});                                  // PATH_BEGIN
        op({25, 0, 0});                            // MOVE_TO
        op({26, 10, 0});                           // LINE_TO
        op({28, 12, 2, 14, 6, 10, 10});            // BEZIER_TO
        op({29, 5, 5, 5, 0, 4.5f, 0});             // ARC
        op({30, 0, 10, 0, 0, 3});                  // ARC_TO
        op({24});                                  // PATH_CLOSE
        op({34, 0});                               // FILL
        op({13, 2});                               // LINE_WIDTH
        op({10, 1});                               // STROKE_STYLE
        op({35});                                  // STROKE
        op({33, 0, 0, 20, 10, 3});                 // ROUND_RECT
        op({19, 2});                               // FONT
        op({40, 3, 1, 2, 0});                      // FILL_TEXT
        op({1});                                   // RESTORE
        op({37, x, y, 4, 4});                      // FILL_RECT
    }
    return s;
}

inline const std::vector<float>& stream() {
    static const std::vector<float> s = makeStream();
    return s;
}

}  // namespace canvasbench
