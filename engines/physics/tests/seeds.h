#pragma once
// Closed forms that must hold whatever the solver's order draws: tests run their scenes over many
// seeds of it.
#include "module.h"
#include "physics_fixture.h"

namespace phys_test {

/// Seeds of the solver's order each closed form is run at.
constexpr unsigned kSeeds = 20;

/// A fresh world whose solver order draws from `seed`.
inline void freshWorld(unsigned seed) {
    phys::setSolverSeed(seed);
    cphysShutdown();
    cphysInit();
}

/// PhysicsTest, giving the module back its solver seed and kind, however the test ended.
class SeededTest : public PhysicsTest {
protected:
    void TearDown() override {
        phys::setSolverSeed(0);
        phys::setSolverKind(phys::kDefaultSolverKind);
        PhysicsTest::TearDown();
    }
};

}  // namespace phys_test
