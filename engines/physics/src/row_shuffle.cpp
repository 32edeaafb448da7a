// The rows' random order: a new one each iteration, from a sequence each island starts afresh from
// the seed and the step's number.
//
// In Bullet's fixed order the same corner of each box in a stack takes the first share of every
// iteration's impulse, the boxes tip the same way step after step and a tall stack creeps sideways
// until it falls. Left to Bullet, one sequence runs through every row solved anywhere in the
// world, so an island's order depended on what else the world held.
#include "contact_solver.h"

#include <utility>

namespace phys {

void ContactSolver::startSequence() {
    // splitmix64 of the seed and the step: nearby seeds and steps give unrelated sequences.
    uint64_t z = (uint64_t(mSeed) << 32 | (mStep & 0xFFFFFFFFu)) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    mOrder = uint32_t(z ^ (z >> 31));
}

void ContactSolver::shuffle(btAlignedObjectArray<int>& order) {
    // Fisher-Yates on a 32-bit congruential sequence (Numerical Recipes' constants, full period),
    // the range taken from its high bits by a multiply: Bullet's own shuffle spent a tenth of a
    // step of 1,000 boxes drawing numbers.
    int* rows = &order[0];
    uint32_t x = mOrder;
    for (int j = order.size() - 1; j > 0; --j) {
        x = x * 1664525u + 1013904223u;
        std::swap(rows[j], rows[int((uint64_t(x) * uint64_t(j + 1)) >> 32)]);
    }
    mOrder = x;
}

}  // namespace phys
