#pragma once
// Bodies made as a game spawns them: each clear of those made before it, lifted at its spot until
// it parts from them (a body made inside another is pushed out at speeds nothing gave it).
#include <btBulletDynamicsCommon.h>

#include <vector>

namespace proving {

/// A body's bounding box where it is made: its centre, its axes as columns, its half size.
struct Placed {
    btVector3 centre;
    btMatrix3x3 axes;
    btVector3 half;
};

/// Whether two boxes lie within `margin` of one another, by the separating axes of the two boxes
/// and their edges' crossings.
bool overlap(const Placed& a, const Placed& b, float margin);

/// Lifts each body made through it at its spot until it lies 1 cm clear of those made before it,
/// by the balls around them where both are made as balls, else by their boxes (a ball's box
/// around its ball).
class Spawn {
public:
    /// Where a body within a ball of radius `reach` about p is made.
    btVector3 ball(btVector3 p, float reach);
    /// Where a body within the box `half` turned by q about p is made.
    btVector3 box(btVector3 p, const btQuaternion& q, const btVector3& half);

private:
    struct Made {
        Placed box;
        float reach;  // 0: made as a box
    };
    btVector3 lift(btVector3 p, const Made& me);
    std::vector<Made> mMade;
};

}  // namespace proving
