#pragma once
// The canvas value types: the affine matrix, the path of verbs and coordinates, paints (a colour
// or a linear or radial gradient with normalised stops), stroke and font settings and the small
// enumerations the draw list stores. Plain values with no shared state.
#include <canvas/color.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace dadizaviz {

/// Affine map (x, y) -> (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
    float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, e = 0.0f, f = 0.0f;

    static Matrix rotation(float angle);
    /// this × m: applies m first, then this.
    [[nodiscard]] Matrix mul(const Matrix& m) const;
    /// The inverse into out; false (out untouched) when |det| ≤ 1e-12 or det is not a number.
    [[nodiscard]] bool invert(Matrix& out) const;
    void map(float x, float y, float& ox, float& oy) const {
        ox = a * x + c * y + e;
        oy = b * x + d * y + f;
    }
    /// Exact comparison of the six floats (a NaN component never compares equal).
    bool operator==(const Matrix& o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && e == o.e && f == o.f;
    }
    bool operator!=(const Matrix& o) const { return !(*this == o); }
};

enum class FillRule : int32_t { NONZERO = 0, EVENODD = 1 };
enum class TextAlign : int32_t { LEFT = 0, CENTER = 1, RIGHT = 2, START = 3, END = 4 };
enum class TextBaseline : int32_t { ALPHABETIC = 0, TOP = 1, MIDDLE = 2, BOTTOM = 3, HANGING = 4, IDEOGRAPHIC = 5 };
enum class PaintKind : int32_t { COLOR = 0, LINEAR = 1, RADIAL = 2 };
enum class Spread : int32_t { PAD = 0, REFLECT = 1, REPEAT = 2 };
enum class LineJoin : int32_t { MITER = 0, ROUND = 1, BEVEL = 2 };
enum class LineCap : int32_t { BUTT = 0, ROUND = 1, SQUARE = 2 };
enum class PathVerb : int32_t { Move = 0, Line = 1, Quad = 2, Cubic = 3, Close = 4 };

/// Coordinates after each verb code (Move, Line, Quad, Cubic, Close).
constexpr int kVerbCoords[5] = {2, 2, 4, 6, 0};

struct Stop {
    float offset = 0.0f;
    Color color;
};

struct PaintData {
    int32_t kind = static_cast<int32_t>(PaintKind::COLOR);
    float alpha = 1.0f;
    Color color;
    Matrix matrix;
    float fx = 0.0f, fy = 0.0f;
    float r0 = 0.0f;
    int32_t spread = static_cast<int32_t>(Spread::PAD);
    std::vector<Stop> stops;

    static PaintData linear(float x0, float y0, float x1, float y1);
    static PaintData radial(float x0, float y0, float r0, float x1, float y1, float r1);
    /// Clamps, sorts and spreads the stops into the form the draw list carries; fewer than two
    /// stops turn the paint into a colour.
    void normalize();
};

struct StrokeData {
    float width = 1.0f;
    int32_t join = static_cast<int32_t>(LineJoin::MITER);
    int32_t cap = static_cast<int32_t>(LineCap::BUTT);
    float miterLimit = 10.0f;
    float dashOffset = 0.0f;
    std::vector<float> dash;
};

struct FontData {
    std::string family = "sans-serif";
    float size = 10.0f;
    int32_t weight = 400;
    bool italic = false;
};

/// Segments one after another in data: a verb code (as a float) and its coordinates.
class Path {
public:
    std::vector<float> data;
    bool hasCurrent = false;
    float current[2] = {0.0f, 0.0f};
    float start[2] = {0.0f, 0.0f};

    void moveTo(float x, float y);
    void lineTo(float x, float y);
    void quadTo(float cx, float cy, float x, float y);
    void cubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void close();
    /// Replays other through this path's own operations, each point mapped through m when given;
    /// an unknown verb or a segment short of its coordinates ends the replay.
    void append(const Path& other, const Matrix* m = nullptr);
    /// Starts the path at (x, y) without recording a verb.
    void setCurrent(float x, float y) {
        hasCurrent = true;
        current[0] = start[0] = x;
        current[1] = start[1] = y;
    }
    bool empty() const { return data.empty(); }
    /// Empties the path (no segments, no current point), keeping its storage.
    void clear() {
        data.clear();
        hasCurrent = false;
        current[0] = current[1] = start[0] = start[1] = 0.0f;
        mLastIsClose = false;
    }

private:
    /// Appends a verb and its coordinates.
    void push(PathVerb verb, std::initializer_list<float> coords) {
        const size_t n = data.size();
        data.resize(n + 1 + coords.size());
        float* p = data.data() + n;
        *p++ = static_cast<float>(verb);
        for (float v : coords) *p++ = v;
        mLastIsClose = false;
    }

    bool mLastIsClose = false;
};

}  // namespace dadizaviz
