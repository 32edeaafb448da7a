#pragma once
// Ear-clipping triangulation of a polygon with holes (the published earcut algorithm, in double
// precision): rings are linked lists, holes are bridged to the outer ring leftmost first, ears are
// tested through a z-order hash above 80 points, small self-intersections are cured and a split
// along a valid diagonal is the last resort.
#include <cstdint>
#include <vector>

namespace c2d {

/// Triangulates x, y pairs: the outer ring, then each hole from holeStarts[i] (a point index) to
/// the next start or the end. Appends index triples to out. Every coordinate must be finite.
void earcut(const std::vector<double>& coords, const std::vector<uint32_t>& holeStarts, std::vector<uint32_t>& out);

}  // namespace c2d
