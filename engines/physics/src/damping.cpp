// The damping Bullet is given (see contacts.h).
#include <algorithm>
#include <cmath>

#include "contacts.h"

namespace phys {

btScalar bulletDamping(btScalar d, btScalar dt) {
    const double keep = std::max(0.0, 1.0 - double(d) * double(dt));
    return btScalar(std::min(1.0, std::max(0.0, 1.0 - std::pow(keep, 1.0 / double(dt)))));
}

}  // namespace phys
