#pragma once
// Ear-clipping triangulation of a polygon with holes (the published earcut algorithm, in double
// precision): rings are linked lists, holes are bridged to the outer ring leftmost first, ears are
// tested through a z-order hash above 80 points, small self-intersections are cured and a split
// along a valid diagonal is the last resort.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace c2d {

/// Inner-loop steps one triangulation of n points may take: a fixed floor (small polygons test
/// every point for every ear) plus kEarcutStepsPerPoint * n * ceil(log2 n). Ordinary outlines stay
/// far below it; rings that wind over themselves would otherwise cost up to n^3 in the splits.
constexpr uint64_t kEarcutBaseSteps = 1u << 20;
constexpr uint64_t kEarcutStepsPerPoint = 64;
uint64_t earcutBudget(size_t points);

/// Triangulates x, y pairs: the outer ring, then each hole from holeStarts[i] (a point index) to
/// the next start or the end. Appends index triples to out. Every coordinate must be finite.
/// Returns false when the budget ran out first: out then holds the triangles found until then.
/// `steps`, when given, receives the inner-loop steps taken (the work the budget bounds).
bool earcut(const std::vector<double>& coords, const std::vector<uint32_t>& holeStarts, std::vector<uint32_t>& out,
            uint64_t* steps = nullptr);

}  // namespace c2d
