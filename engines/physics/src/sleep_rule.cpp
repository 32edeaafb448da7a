// The sleep rule (see sleep_rule.h).
#include "sleep_rule.h"

#include <algorithm>
#include <cmath>

namespace phys {

namespace {

constexpr btScalar kSleepSpeed = 0.03f;  // m/s
constexpr btScalar kWindow = 0.5f;       // s, Bullet's gDeactivationTime while a world lives
constexpr btScalar kStray = kSleepSpeed * kWindow;
constexpr btScalar kCheck = 0.1f;  // s, over which a body's recent speed is averaged

// How far any point of a body of the given radius lies from where it was at `from`.
btScalar strayed(const btTransform& from, const btTransform& to, btScalar radius) {
    const btScalar d = std::fabs(from.getRotation().dot(to.getRotation()));
    const btScalar turn = 2 * std::sqrt(std::max(btScalar(0), 1 - d * d));  // at least the angle's sine
    return (to.getOrigin() - from.getOrigin()).length() + radius * turn;
}

// After Bullet's own activation pass of each step. Bullet counts a body's deactivation time up
// every step (its thresholds are out of reach) and restarts it when something wakes the body; here
// it restarts too when the body strays from its window, and the body may only sleep while slow.
void afterStep(btDynamicsWorld* world, btScalar dt) {
    const auto windowOf = reinterpret_cast<SleepWindowOf>(world->getWorldUserInfo());
    btAlignedObjectArray<btRigidBody*>& moving = static_cast<btDiscreteDynamicsWorld*>(world)->getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
        btRigidBody& rb = *moving[i];
        const int state = rb.getActivationState();
        if (state == ISLAND_SLEEPING || state == DISABLE_DEACTIVATION) continue;
        SleepWindow* w = windowOf(rb);
        if (!w) continue;
        const btTransform& now = rb.getWorldTransform();
        // Woken (or new) since the last step, or strayed from its window: a window starts here.
        const bool woken = rb.getDeactivationTime() <= dt * btScalar(1.5);
        if (woken || strayed(w->start, now, w->radius) > kStray) {
            w->start = w->recent = now;
            w->recentAge = 0;
            w->slow = false;
            if (!woken) rb.setDeactivationTime(0);
            if (state == WANTS_DEACTIVATION) rb.setActivationState(ACTIVE_TAG);
            continue;
        }
        w->recentAge += dt;
        if (w->recentAge >= kCheck) {
            w->slow = strayed(w->recent, now, w->radius) <= kSleepSpeed * w->recentAge;
            w->recent = now;
            w->recentAge = 0;
        }
        if (state == WANTS_DEACTIVATION && !w->slow) rb.setActivationState(ACTIVE_TAG);
    }
}

}  // namespace

void useSleepRule(btDiscreteDynamicsWorld& world, SleepWindowOf windowOf) {
    world.setInternalTickCallback(afterStep, reinterpret_cast<void*>(windowOf));
}

void fitSleepRule(btRigidBody& body, SleepWindow& window, btScalar radius) {
    window.radius = radius;
    window.start = window.recent = body.getWorldTransform();
    window.recentAge = 0;
    window.slow = false;
    body.setSleepingThresholds(BT_LARGE_FLOAT, BT_LARGE_FLOAT);
}

}  // namespace phys
