#pragma once
// Curved shapes as cubic Béziers: elliptic and circular arcs (one segment per quarter turn or part
// of one), Canvas-2D arcTo, rectangles and rounded rectangles. Angles in radians from +x towards
// +y. (cpx, cpy) is the drawing's current point, meaningful when hasCurrent.
#include "primitives.h"

namespace dadizaviz {

void appendEllipse(Path& path, bool hasCurrent, float cpx, float cpy, float x, float y, float rx, float ry,
                   float rotation, float start, float end, bool ccw);
void appendArc(Path& path, bool hasCurrent, float cpx, float cpy, float x, float y, float radius, float start,
               float end, bool ccw);
void appendArcTo(Path& path, bool hasCurrent, float cpx, float cpy, float x1, float y1, float x2, float y2,
                 float radius);
void appendRect(Path& path, float x, float y, float w, float h);
void appendRoundRect(Path& path, float x, float y, float w, float h, float radius);

}  // namespace dadizaviz
