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
    // step of 1,000 boxes drawing numbers. Four numbers are drawn at once, each straight from the
    // last of the four before (x_k = a^k x + c_k), so they do not wait on one another.
    constexpr uint32_t a1 = 1664525u, c1 = 1013904223u;
    constexpr uint32_t a2 = a1 * a1, c2 = a1 * c1 + c1;
    constexpr uint32_t a3 = a2 * a1, c3 = a1 * c2 + c1;
    constexpr uint32_t a4 = a3 * a1, c4 = a1 * c3 + c1;
    const auto pick = [](uint32_t x, int j) { return int((uint64_t(x) * uint64_t(j + 1)) >> 32); };
    int* rows = &order[0];
    uint32_t x = mOrder;
    int j = order.size() - 1;
    for (; j > 3; j -= 4) {
        const uint32_t x1 = x * a1 + c1, x2 = x * a2 + c2, x3 = x * a3 + c3, x4 = x * a4 + c4;
        std::swap(rows[j], rows[pick(x1, j)]);
        std::swap(rows[j - 1], rows[pick(x2, j - 1)]);
        std::swap(rows[j - 2], rows[pick(x3, j - 2)]);
        std::swap(rows[j - 3], rows[pick(x4, j - 3)]);
        x = x4;
    }
    for (; j > 0; --j) {
        x = x * a1 + c1;
        std::swap(rows[j], rows[pick(x, j)]);
    }
    mOrder = x;
}

}  // namespace phys
