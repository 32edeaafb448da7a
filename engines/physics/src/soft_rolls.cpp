// The soft-step solver's warm start of rolling friction (see soft_step.h). Each substep starts the
// points' pushes and friction from what they carried at the last; rolling friction started from
// none let loose what it had balanced before the solve took it back: a hand on the ground, pressed
// by another figure's foot, spun at 150-340 rad/s within the substep and left the pile at 1 m/s.
#include "soft_step.h"

namespace phys {

void SoftStep::warmStartRolls() {
    for (const Roll& r : mRolls) {
        const Point& p = mPoints[size_t(r.point)];
        State& A = mStates[size_t(p.a)];
        State& B = mStates[size_t(p.b)];
        A.w += r.turnA[0] * r.impulse[0] + r.turnA[1] * r.impulse[1];
        B.w -= r.turnB[0] * r.impulse[0] + r.turnB[1] * r.impulse[1];
    }
}

}  // namespace phys
