#pragma once
// The sleep rule the world gives its bodies in place of Bullet's. Plain-Bullet comparisons in the
// tests and benchmarks use it too, so both sides do the same work.
#include <btBulletDynamicsCommon.h>

namespace phys {

/// Where a body's sleep window began, where it was at the last of its tenth-of-a-second checks and
/// whether it was slow then, and how far its farthest point lies from its centre of mass.
struct SleepWindow {
    btTransform start = btTransform::getIdentity();
    btTransform recent = btTransform::getIdentity();
    btScalar recentAge = 0;
    bool slow = false;
    btScalar radius = 0.05f;
};

/// The window of a body, null for bodies left to Bullet's own rule.
using SleepWindowOf = SleepWindow* (*)(const btRigidBody& body);

/// A body falls asleep once no point of it has strayed farther than 15 mm (0.03 m/s over half a
/// second) from where it was half a second before, and none moved faster than 0.03 m/s on average
/// over the last tenth of a second. Bullet's own rule (every point below 0.03 m/s at every step of
/// half a second) keeps a stack of boxes awake: its contacts jitter faster than that while it stays
/// in place, and the pile creeps until it falls. A body sliding at 0.1 m/s leaves its window in
/// 0.15 s; one swinging slowly through a turning point may stay within it for half a second, but
/// is still fast at its end. Sets the world's internal tick callback.
void useSleepRule(btDiscreteDynamicsWorld& world, SleepWindowOf windowOf);
/// Readies a body for the rule, `radius` being the distance of its farthest point from its centre.
void fitSleepRule(btRigidBody& body, SleepWindow& window, btScalar radius);

}  // namespace phys
