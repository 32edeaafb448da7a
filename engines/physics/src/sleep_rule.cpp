// The sleep rule (see sleep_rule.h).
#include "sleep_rule.h"

#include <algorithm>
#include <cmath>

#include "islands.h"
#include "soft_step.h"

namespace phys {

namespace {

constexpr btScalar kSleepSpeed = 0.03f;  // m/s
constexpr btScalar kStray = kSleepSpeed * kSleepWindow;
constexpr btScalar kCheck = 0.1f;  // s, over which a body's recent speed is averaged
// m, from the hull of the contact points: the contacts' own jitter, so a ball in a 10 m bowl is held
// only within 4 mm of the bottom.
constexpr btScalar kHeldWithin = 0.0001f;
// s in its window before a body nothing holds may sleep: longer than a slowly swinging body lingers
// at a turning point, short enough that a ball wedged on a slope by a wall still sleeps.
constexpr btScalar kUnheldWindow = 3.0f;
// A body with more contact points is held: it rests on faces (a face keeps four points, a hull's
// face it bears on, under the soft-contact solver, up to twelve, so sixteen means two faces or more
// under it) and the hull test's cost grows with the points.
constexpr int kHeldPoints = 16;
// Other balls a ball touching them is held by: a ball in a pile lies in the pocket its neighbours
// make, its points on them and on the walls spread around it, the hull of their projections rarely
// within kHeldWithin of its centre (in piles of 100 balls one or another was refused every half
// second, and the pile never slept). A ball on one ball alone is asked where its point lies.
constexpr int kHeldAmongBalls = 2;
// m: under the soft-contact solver a ball among balls is held where its centre lies this near the
// hull of its points, what friction over its points' 5 mm patches (2/3 mu a at friction 0.6) turns
// back, or where their pushes balance it (squeezed between others): two balls make a saddle, not a
// pocket, and a ball rolled onto one turns back short of its top as slow as rest.
constexpr btScalar kBallReach = 0.002f;
// m: points this near one line bear a body at one place or along one edge (a contact patch's
// breadth): a body held in its window on such points alone rocks about nothing.
constexpr btScalar kOnePlace = 0.01f;
// The heap's window: m a body may stray from its anchor, half a second to a second old (the boxes of
// a heap in a bin, left to the solver, strayed up to 50 mm a second and their tops rocked at 0.15
// m/s; with a second's window twice as wide, a heap of 1,000 slept 0.5-1 s after stock Bullet's)...
constexpr btScalar kHeapStray = 0.1f;
// ...and s between the anchor's moves, the least a body stays within its reach before it settles.
constexpr btScalar kHeapStep = 0.5f;
// A body whose contacts bear it from two directions at least (their normals this far apart, about
// 10 degrees) and whose last impulses balance its weight within these shares is held wherever its
// points lie: a piece of rubble wedged between others, its centre outside the hull of its points
// seen along gravity, is held; a box balanced on its edge, every normal alike, is not. One of those
// points must bear it up (kBearsUp): friction on level sides alone holds nothing that can slip.
// The soft-contact solver's twist rows count in its turn: a box on two corners of its face, pressed
// by one lying on it, is held about the vertical by them (left out, it was refused for seconds).
constexpr btScalar kSpreadCos = 0.985f;
constexpr btScalar kBalancedForce = 0.05f;  // of its weight
constexpr btScalar kBalancedTurn = 0.002f;  // m: its weight's turn this far off its centre
constexpr btScalar kBearing = 0.02f;        // of its weight: a point bearing load
// Steps within which a settled body's contacts' friction must be able to end its motion.
constexpr btScalar kHeapStopSteps = 2.0f;
// m/s^2: under the soft-contact solver, gravity across its contacts' push beyond their friction
// that carries a body from rest less than its window's reach in the time an unheld body waits
// before it sleeps all the same (kUnheldWindow): a frictionless column's cubes, their push off the
// vertical by their rounding (1e-7 to 1e-6 of their weight), each waited those three seconds.
constexpr btScalar kUnheldDrift = 2 * kStray / (kUnheldWindow * kUnheldWindow);

// How far any point of a body of the given radius lies from where it was at `from`. The turn is
// 2 sin(angle / 2), found from the chord between the two rotations' quaternions, c = 2 sin(angle /
// 4): from their dot product, 1 - d * d cancels in float arithmetic and showed up to 1.4e-3 rad for a
// body that had not moved (10 mm at the corners of a 10 m slab, which then never slept).
btScalar strayed(const SleepPlace& from, const SleepPlace& to, btScalar radius) {
    const btQuaternion& a = from.rotation;
    const btQuaternion& b = to.rotation;
    const btScalar c2 = std::min((a - b).length2(), (a + b).length2());
    const btScalar turn = 2 * std::sqrt(c2 * std::max(btScalar(0), 1 - c2 / 4));
    return (to.origin - from.origin).length() + radius * turn;
}

SleepPlace placeOf(const btTransform& t) { return {t.getOrigin(), t.getRotation()}; }

// How far a sphere's surface moved from where it was at `from` by its turning across `up` (its
// rolling), with its centre's path.
btScalar rolled(const SleepPlace& from, const SleepPlace& to, btScalar radius, const btVector3& up) {
    btQuaternion d = to.rotation * from.rotation.inverse();
    if (d.w() < 0) d = -d;
    const btVector3 v(d.x(), d.y(), d.z());
    const btVector3 across = v - up * v.dot(up);  // 2 sin(angle / 2) times the part of the axis across up
    return (to.origin - from.origin).length() + radius * 2 * across.length();
}

bool round(const btCollisionObject& o) { return o.getCollisionShape()->getShapeType() == SPHERE_SHAPE_PROXYTYPE; }

btScalar cross(btScalar ax, btScalar ay, btScalar bx, btScalar by) { return ax * by - ay * bx; }

// Distance from (0, 0) to the segment from a to b.
btScalar toSegment(btScalar ax, btScalar ay, btScalar bx, btScalar by) {
    const btScalar dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
    const btScalar t = l2 > 0 ? std::clamp(-(ax * dx + ay * dy) / l2, btScalar(0), btScalar(1)) : btScalar(0);
    return std::hypot(ax + t * dx, ay + t * dy);
}

// Whether (0, 0) lies within `within` of the convex hull of the points.
bool nearHull(const btScalar* x, const btScalar* y, int n, btScalar within) {
    if (n > kHeldPoints) return true;  // held: many points
    if (n == 0) return false;
    int order[kHeldPoints];
    for (int i = 0; i < n; ++i) {
        if (x[i] * x[i] + y[i] * y[i] <= within * within) return true;
        order[i] = i;
    }
    std::sort(order, order + n, [&](int a, int b) { return x[a] < x[b] || (x[a] == x[b] && y[a] < y[b]); });
    // Andrew's monotone chain, counter-clockwise; collinear and repeated points dropped.
    int hull[2 * kHeldPoints + 1];
    int k = 0;
    auto turnsLeft = [&](int a, int b, int i) {
        return cross(x[b] - x[a], y[b] - y[a], x[i] - x[a], y[i] - y[a]) > 0;
    };
    for (int j = 0; j < n; ++j) {
        while (k >= 2 && !turnsLeft(hull[k - 2], hull[k - 1], order[j])) --k;
        hull[k++] = order[j];
    }
    for (int j = n - 2, lower = k + 1; j >= 0; --j) {
        while (k >= lower && !turnsLeft(hull[k - 2], hull[k - 1], order[j])) --k;
        hull[k++] = order[j];
    }
    k = std::max(k - 1, 1);
    bool inside = k >= 3;
    btScalar nearest = BT_LARGE_FLOAT;
    for (int j = 0; j < k; ++j) {
        const int a = hull[j], b = hull[(j + 1) % k];
        // (0, 0) is left of every counter-clockwise edge when inside.
        if (cross(x[b] - x[a], y[b] - y[a], -x[a], -y[a]) < 0) inside = false;
        nearest = std::min(nearest, toSegment(x[a], y[a], x[b], y[b]));
    }
    return inside || nearest <= within;
}

// Whether the points lie within kOnePlace of one line, that through the two farthest apart: they bear
// a body at one place or along one edge, about which nothing turns it back.
bool oneLine(const btScalar* x, const btScalar* y, int n) {
    if (n > kHeldPoints) return false;
    int a = 0, b = 0;
    btScalar far = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const btScalar d = std::hypot(x[j] - x[i], y[j] - y[i]);
            if (d > far) far = d, a = i, b = j;
        }
    }
    if (far <= kOnePlace) return true;
    for (int i = 0; i < n; ++i) {
        if (std::abs(cross(x[b] - x[a], y[b] - y[a], x[i] - x[a], y[i] - y[a])) > kOnePlace * far) return false;
    }
    return true;
}

// The gap a point found before the step has once the step moved its bodies at their speeds.
btScalar gapAfterStep(const btManifoldPoint& p, const btPersistentManifold& m, btScalar dt) {
    return p.getDistance() + partingSpeed(p, m) * dt;
}

// How far the step moved a point's other body off it along the normal: where that body's point is
// now against where it was found (the first body's point when `first`).
btScalar supportMovedOff(const btManifoldPoint& p, const btPersistentManifold& m, bool first) {
    const btCollisionObject& other = first ? *m.getBody1() : *m.getBody0();
    const btVector3& found = first ? p.getPositionWorldOnB() : p.getPositionWorldOnA();
    const btVector3 now = other.getWorldTransform()(first ? p.m_localPointB : p.m_localPointA);
    return (found - now).dot(first ? p.m_normalWorldOnB : -p.m_normalWorldOnB);
}

// Whether the solve left a point it saw open past the holding gap by its support's move: had the
// support kept still, the point would lie within the gap. A support pushed away and stopped by its
// friction within the step has opened the point while its speed at the end closes it. A body
// bouncing or rocking on what holds it opens its points itself, the solve's gap at the step's end
// swinging with its springs; its speeds judge those (read by the solve's gap wherever it is open,
// 0.3 % of the points in reach of the bodies asked in a bin of 300 mixed bodies were open with
// their speeds closing them, 95 % of them on boxes, capsules and cylinders, and 55-58 drops of 200
// did not rest by their time against 48).
bool supportOpened(const btManifoldPoint& p, const btPersistentManifold& m, bool first) {
    const btScalar at = SoftStep::separationOf(p);
    return at > kHoldingGap && at - supportMovedOff(p, m, first) <= kHoldingGap;
}

// Adds the points of a contact that touch to a body's support test, seen from its centre of mass.
void addPoints(SleepRule& rule, const btCollisionObject* o, const btPersistentManifold& m, bool first,
               const btVector3& u, const btVector3& v) {
    const btRigidBody* rb = btRigidBody::upcast(o);
    if (!rb) return;
    SleepWindow* w = rule.windowOf(*rb);
    if (!w || w->held < 0) return;
    SleepRule::Held& h = rule.held[size_t(w->held)];
    h.near = true;
    // The points were found before this step moved the body: seen from where its centre was then.
    const btVector3 c = rb->getCenterOfMassPosition() - rb->getLinearVelocity() * rule.dt;
    bool onBall = round(*rb) && round(*(first ? m.getBody1() : m.getBody0()));
    const bool solved = sameIsland(*m.getBody0(), *m.getBody1());
    for (int i = 0; i < m.getNumContacts(); ++i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        // The normal points from the second body to the first. A point with a gap pushed too when
        // the solver closed it this step; one between two islands keeps an impulse of some past step.
        if (solved || p.getDistance() <= kHoldingGap) {
            const btVector3 normal = first ? p.m_normalWorldOnB : -p.m_normalWorldOnB;
            const btVector3 impulse = normal * p.m_appliedImpulse +
                                      (first ? 1 : -1) * (p.m_lateralFrictionDir1 * p.m_appliedImpulseLateral1 +
                                                          p.m_lateralFrictionDir2 * p.m_appliedImpulseLateral2);
            h.net += impulse;
            h.turn += ((first ? p.getPositionWorldOnA() : p.getPositionWorldOnB()) - c).cross(impulse) + normal * SoftStep::twistOf(p);
            if (p.m_appliedImpulse > kBearing * h.weight) {
                if (h.facing.isZero()) h.facing = normal;
                else if (normal.dot(h.facing) < kSpreadCos) h.spread = true;
                h.under = h.under || normal.dot(rule.up) > kBearsUp;
            }
            h.push += p.m_normalWorldOnB * (first ? p.m_appliedImpulse : -p.m_appliedImpulse);
            h.grip += p.m_appliedImpulse * p.m_combinedFriction;
            h.total += p.m_appliedImpulse;
        }
        // Under the soft-contact solver a point the step opened holds nothing: a ball launched off
        // the balls under and over it fell asleep in the air, 0.7 mm above both. One its support's
        // move opened has left the body, and one that bore it in the step's solve so opened keeps
        // it awake that step.
        const bool inReach = p.getDistance() <= (rule.keepsHeld ? kRockingGap : (h.settled ? kRockingGap : kHoldingGap));
        const bool bore = rule.keepsHeld && !h.settled && solved && p.m_appliedImpulse > kBearing * h.weight;
        if (!inReach && !bore) continue;
        const bool left = rule.keepsHeld && solved && supportOpened(p, m, first);
        if (bore && left) h.left = true;
        if (!inReach) continue;
        btScalar after = rule.keepsHeld ? gapAfterStep(p, m, rule.dt) : p.getDistance();
        if (left) after = std::max(after, SoftStep::separationOf(p));
        // Within the rocking gap, a point the solve left open wider than that at the step's end
        // holds nothing either: a body struck up on one end slows within the step, its speeds at
        // the end carrying that end's points less than half as far as the solve moved them.
        const btScalar rockingAfter = rule.keepsHeld && solved ? std::max(after, SoftStep::separationOf(p)) : after;
        const btScalar gap = h.settled ? kRockingGap : kHoldingGap;
        if (h.settled) after = rockingAfter;
        const btVector3 d = (first ? p.getPositionWorldOnA() : p.getPositionWorldOnB()) - c;
        const bool bears = rule.keepsHeld && solved && p.m_appliedImpulse > kBearing * h.weight && h.bearing < kHeldPoints &&
                           (h.settled ? p.getDistance() <= gap && after <= gap : rockingAfter <= kRockingGap);
        if (bears) {
            h.bx[h.bearing] = d.dot(u);
            h.by[h.bearing] = d.dot(v);
            ++h.bearing;
        }
        if (rule.keepsHeld && !h.settled && rockingAfter <= kRockingGap && h.rocking <= kHeldPoints) {
            if (h.rocking < kHeldPoints) {
                h.rx[h.rocking] = d.dot(u);
                h.ry[h.rocking] = d.dot(v);
            }
            ++h.rocking;
            const btVector3 apart = p.getPositionWorldOnA() - p.getPositionWorldOnB();
            h.slid = h.slid || (apart - p.m_normalWorldOnB * apart.dot(p.m_normalWorldOnB)).length2() > kStray * kStray;
        }
        if (p.getDistance() > gap || after > gap) continue;
        if (onBall) {
            ++h.balls;
            onBall = false;
        }
        if (h.count > kHeldPoints) continue;  // held: many points
        if (h.count == kHeldPoints) {
            h.count = kHeldPoints + 1;
            continue;
        }
        h.x[h.count] = d.dot(u);
        h.y[h.count] = d.dot(v);
        ++h.count;
    }
}

// Whether what a body's contacts leave unbalanced, force and turn, is within its weight's shares.
bool balanced(const SleepRule::Held& h, const btVector3& force, const btVector3& turn) {
    return h.weight > 0 && force.length() <= kBalancedForce * h.weight && turn.length() <= kBalancedTurn * h.weight;
}

// Whether the friction of a body's contacts can hold it against gravity: gravity across the
// direction its contacts push it in within their friction times gravity along it, give or take
// `slack`. A body whose contacts pushed nothing in the last step is not asked.
//
// In a world stepped by the soft-contact solver, a body its contacts balance (`byLeftover`) is asked
// by what the pushes leave over: their sum and the body's weight within the friction those pushes
// carry. A body squeezed among others is pushed far harder than its weight bears, and the sum of
// those pushes may lean any way: prisms in a heap, each balanced by its last impulses within 1e-4
// of its weight, were refused at every step with their pushes' sum 60-150 degrees from the
// vertical, and the heap, one island, never slept. Where the pushes bear the weight along their
// own line the two tests agree (a box on a slope: its weight's share across the slope, m g sin a,
// within mu m g cos a). One its impulses do not balance is asked as before: a light cube under a
// 1,000 kg load, pushed 1,000 times its weight, would pass whatever the load did to it.
bool frictionHolds(const SleepRule::Held& h, const btVector3& gravity, btScalar slack, bool byLeftover) {
    const btScalar load = h.push.length();
    if (!(load > 0)) return true;
    const btScalar g = gravity.length();
    if (byLeftover) return (h.push + gravity / g * h.weight).length() <= h.grip + slack / g * h.weight;
    const btVector3 n = h.push / load;
    const btScalar along = -gravity.dot(n);
    const btScalar across = (gravity + n * along).length();
    return across <= h.grip / load * along + slack;
}

// Under the soft-contact solver a body resting among others trades momentum with them through its
// contacts' springs, a step's impulses over its weight and the next one's under it: a box pinched
// between the boxes above and below it in a heap rocked at 1-2 cm/s, each step's impulses leaving
// 3-25 % of its weight unbalanced, and the heap slept a second late. What they leave unbalanced
// counts averaged over a tenth of a second (kCheck) of the steps it was tested in a row; a body
// tipping or sliding is pushed one way step after step. A ball has no faces to rock on: one whose
// centre moves faster than the sleep speed (not `rests`) rolls, and its average starts again once it
// is that slow. A ball rolling down a saddle after a block creeping off caught it at 4.4 cm/s and
// slept in the step after: the strike's turn and the roll's, the other way, averaged to balance
// while its points turned it at 13 mm times its weight. A prism jittering in a heap at 4-50 mm/s,
// its spin reversing step by step, trades momentum as a box does: asked so too, a heap of 1,000
// prisms was still awake at its end in 11 drops of 60 against 7.
void balanceOverSteps(const SleepRule& rule, SleepWindow& w, bool rests, btVector3& force, btVector3& turn) {
    const btScalar share = w.testedAt == rule.steps - 1 ? std::min(rule.dt / kCheck, btScalar(1)) : btScalar(1);
    w.unbalanced += (force - w.unbalanced) * share;
    w.unturned += (turn - w.unturned) * share;
    w.testedAt = rests ? rule.steps : -2;
    force = w.unbalanced;
    turn = w.unturned;
}

// Puts a body about to sleep to its support test; `settled` by the heap's window alone.
void askHeld(SleepRule& rule, btRigidBody& rb, SleepWindow& w, bool settled) {
    w.held = int(rule.held.size());
    const btScalar weight = rb.getInvMass() > 0 ? rule.gravity * rule.dt / rb.getInvMass() : 0;
    const btVector3 zero(0, 0, 0);
    rule.held.push_back({&rb, &w, 0, 0, settled, {}, {}, zero, 0, 0, zero, zero, zero, false, false, weight, false});
}

// After Bullet's own activation pass of each step. Bullet counts a body's deactivation time up
// every step (its thresholds are out of reach) and restarts it when something wakes the body; here
// it restarts too when the body strays from its window, and the body may only sleep while slow
// and held.
void afterStep(btDynamicsWorld* dynamics, btScalar dt) {
    auto& world = *static_cast<btDiscreteDynamicsWorld*>(dynamics);
    SleepRule& rule = *static_cast<SleepRule*>(world.getWorldUserInfo());
    const btVector3 gravity = world.getGravity();
    const bool weighs = gravity.length2() > btScalar(1e-6);
    rule.held.clear();
    ++rule.steps;
    rule.dt = dt;
    rule.gravity = gravity.length();
    if (rule.gravity > 0) rule.up = -gravity / rule.gravity;
    btAlignedObjectArray<btRigidBody*>& moving = world.getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); ++i) {
        btRigidBody& rb = *moving[i];
        const int state = rb.getActivationState();
        if (state == ISLAND_SLEEPING || state == DISABLE_DEACTIVATION) continue;
        SleepWindow* w = rule.windowOf(rb);
        if (!w) continue;
        w->held = -1;
        w->borneUp = false;
        const SleepPlace now = placeOf(rb.getWorldTransform());
        // Woken (or new) since the last step, or strayed from where it was a window or two ago: a
        // window starts here. A sphere turning about its centre stays where it was.
        const bool woken = rb.getDeactivationTime() <= dt * btScalar(1.5);
        const bool ball = round(rb);
        const btScalar reach = ball ? btScalar(0) : w->radius;
        // The heap's window outlives a wake: a body woken where it lay keeps it.
        if (strayed(w->heapAnchor, now, reach) > kHeapStray) {
            w->heapAnchor = w->heapNext = now;
            w->heapAge = w->heapAnchorAge = 0;
        } else {
            w->heapAge += dt;
            w->heapAnchorAge += dt;
            if (w->heapAnchorAge >= kHeapStep) {
                w->heapAnchor = w->heapNext;
                w->heapNext = now;
                w->heapAnchorAge = 0;
            }
        }
        // Only a free body with weight is asked whether its contacts hold it.
        const bool askable = weighs && rb.getInvMass() > 0 && rb.getNumConstraintRefs() == 0;
        const bool settled = askable && !ball && w->heapAge >= kHeapStep;
        if (woken || strayed(w->anchor, now, reach) > kStray) {
            w->start = w->recent = w->anchor = w->next = now;
            w->age = w->recentAge = w->anchorAge = 0;
            w->slow = w->heldHere = false;
            // A settled body goes on counting towards sleep: its contacts decide.
            if (settled && !woken) {
                if (state == WANTS_DEACTIVATION) askHeld(rule, rb, *w, true);
                continue;
            }
            if (!woken) rb.setDeactivationTime(0);
            if (state == WANTS_DEACTIVATION) rb.setActivationState(ACTIVE_TAG);
            continue;
        }
        // Crept out of its long window at under 15 mm a half second (a settling pile): it may
        // sleep where it is held, but sleeps unheld only after three seconds within 15 mm.
        if (strayed(w->start, now, reach) > kStray) {
            w->start = now;
            w->age = 0;
            w->heldHere = false;
        }
        w->anchorAge += dt;
        if (w->anchorAge >= kSleepWindow) {
            w->anchor = w->next;
            w->next = now;
            w->anchorAge = 0;
        }
        w->age += dt;
        w->recentAge += dt;
        if (w->recentAge >= kCheck) {
            const btScalar moved = ball && weighs ? rolled(w->recent, now, w->radius, gravity.normalized()) : strayed(w->recent, now, w->radius);
            w->slow = moved <= kSleepSpeed * w->recentAge;
            w->speed = moved / w->recentAge;
            w->recent = now;
            w->recentAge = 0;
        }
        if (state != WANTS_DEACTIVATION) continue;
        // A sleeper woken with its island keeps its time towards sleep and the speed it slept at;
        // under the soft-contact solver the springs under a body that has begun to fall still push
        // it up as they let out, so a body faster now than a step of free fall is not slow.
        if (rule.keepsHeld && w->slow && rb.getLinearVelocity().length() > rule.gravity * dt) w->slow = false;
        if (w->slow) {
            if (askable && w->age < kUnheldWindow) askHeld(rule, rb, *w, false);
        } else if (settled) {
            askHeld(rule, rb, *w, true);
        } else {
            rb.setActivationState(ACTIVE_TAG);
        }
    }
    if (rule.held.empty()) return;
    btVector3 u, v;
    btPlaneSpace1(gravity.normalized(), u, v);
    btDispatcher& dispatcher = *world.getDispatcher();
    for (int i = 0; i < dispatcher.getNumManifolds(); ++i) {
        const btPersistentManifold& m = *dispatcher.getManifoldByIndexInternal(i);
        if (m.getNumContacts() == 0) continue;
        addPoints(rule, m.getBody0(), m, true, u, v);
        addPoints(rule, m.getBody1(), m, false, u, v);
    }
    for (SleepRule::Held& h : rule.held) {
        h.window->held = -1;
        if (h.count == 0) {  // touching nothing
            // Under the soft-contact solver, one whose points all lie a gap away has left what held
            // it or is about to land: only a body with no points at all (a car's chassis on its
            // wheels) is left to its window, and not while it falls: gravity gave it half a step of
            // free fall or more (a cube on a drawer pulled from under it touched nothing in the
            // step the drawer's edge passed, fell at g through it and slept in the air).
            const bool falls = -h.body->getLinearVelocity().dot(rule.up) >= btScalar(0.5) * rule.gravity * rule.dt;
            if (h.settled || (rule.keepsHeld && (h.near || falls))) h.body->setActivationState(ACTIVE_TAG);
            continue;
        }
        // Settled by the heap's window alone: only with motion its contacts' friction would end
        // within two steps (0.2 m/s at friction 0.6), over the last tenth of a second and now (a
        // piece of rubble that began to tip over slept 0.1 s into it, turning at 1 rad/s).
        if (h.settled) {
            const btScalar stops = h.total > 0 ? kHeapStopSteps * h.grip / h.total * rule.gravity * rule.dt : 0;
            const btScalar now = h.body->getLinearVelocity().length() + h.body->getAngularVelocity().length() * h.window->radius;
            if (!(stops > 0 && h.window->speed <= stops && now <= stops)) {
                h.body->setActivationState(ACTIVE_TAG);
                continue;
            }
        }
        // A ball rolls down any slope whatever its friction: where its points lie is its test.
        const bool ball = round(*h.body);
        // Many points hold, and so do two balls or more a ball rests among, and contacts from two
        // directions that balance a body.
        btVector3 force = h.net + gravity.normalized() * h.weight, turn = h.turn;
        if (rule.keepsHeld) balanceOverSteps(rule, *h.window, !ball || h.body->getLinearVelocity().length() <= kSleepSpeed, force, turn);
        const bool even = balanced(h, force, turn);
        const bool wedged = h.spread && h.under && even;
        // Under the soft-contact solver a ball among balls is held where their hull or their pushes
        // hold it (kBallReach): one rolled onto the saddle of two balls turns back short of its top,
        // as slow as rest for longer than the window, and slept there with its weight's turn unborne.
        const bool amongBalls = h.balls >= kHeldAmongBalls && (!rule.keepsHeld || even || nearHull(h.x, h.y, h.count, kBallReach));
        // Under the soft-contact solver, a ball whose points bore no load (kBearing of its weight)
        // at the step's end flies with what it touches: where they lie holds nothing. The top ball
        // of a column tossed by a strike at its foot slept at the top of its flight, its one point
        // closed but bearing nothing, and hung there as the column fell from under it. A ball has no
        // friction test; other bodies keep theirs (judged by this rule too, a 1,000 kg cube standing
        // on a 1 kg one, carried by the layered pass, stayed awake).
        if (rule.keepsHeld && ball && h.facing.isZero()) {
            h.body->setActivationState(ACTIVE_TAG);
            continue;
        }
        // The held window keeps a body rocking between supports; one borne along one line alone
        // (at one place, along one edge or a capsule's side) has none across it, and is held there
        // only while its contacts balance it or those of its points that bore it in the step's
        // solve hold its centre of mass: unbalanced, it tips about that line. So too the heap's
        // window's points within the rocking gap: a capsule lying on its side bears on its whole
        // line, its centre over it, while one struck up on one end hangs over the line's points
        // under its middle, within the gap but open and bearing nothing.
        const auto overBearing = [&] { return nearHull(h.bx, h.by, h.bearing, kHeldWithin); };
        const auto knifeEdge = [&] { return rule.keepsHeld && h.settled && !even && oneLine(h.x, h.y, h.count) && !overBearing(); };
        const bool over = h.count > kHeldPoints || amongBalls || (!ball && wedged) ||
                          (nearHull(h.x, h.y, h.count, kHeldWithin) && !knifeEdge()) ||
                          (rule.keepsHeld && !ball && !h.settled && h.window->heldHere &&
                           (!h.slid || nearHull(h.rx, h.ry, h.rocking, kHeldWithin)) && (even || !oneLine(h.rx, h.ry, h.rocking) || overBearing()));
        if (over && !h.settled) h.window->heldHere = true;
        // Under the soft-contact solver a body whose points push it less than a share of its weight
        // at the step's end, and that gravity gave half a step of free fall, is not held wherever
        // they lie: nothing bears it (a prism in a heap, its side flush on a bin's walls, slept in
        // the air in the step the prism under it was knocked away: its points on the walls held it,
        // and the friction of points that push nothing is not asked). A load the layered pass
        // carries on a lighter body does not fall, its points' impulses aside.
        const bool falls = -h.body->getLinearVelocity().dot(rule.up) >= btScalar(0.5) * rule.gravity * rule.dt;
        const bool borne = !rule.keepsHeld || !falls || h.total > kBearing * h.weight;
        const btScalar slack = rule.keepsHeld ? kUnheldDrift : 0;
        if (!over || !borne || h.left || (!ball && !frictionHolds(h, gravity, slack, rule.keepsHeld && even))) {
            h.body->setActivationState(ACTIVE_TAG);
        } else {
            h.window->borneUp = rule.keepsHeld && h.under;
        }
    }
}

}  // namespace

void useSleepRule(btDiscreteDynamicsWorld& world, SleepRule& rule) {
    world.setInternalTickCallback(afterStep, &rule);
    gDeactivationTime = kSleepWindow;
}

btScalar farthestPoint(const btCollisionShape& shape) {
    switch (shape.getShapeType()) {
        case SPHERE_SHAPE_PROXYTYPE:
            return static_cast<const btSphereShape&>(shape).getRadius();
        case CAPSULE_SHAPE_PROXYTYPE: {
            const auto& capsule = static_cast<const btCapsuleShape&>(shape);
            return capsule.getHalfHeight() + capsule.getRadius();
        }
        case CYLINDER_SHAPE_PROXYTYPE: {
            const btVector3 h = static_cast<const btCylinderShape&>(shape).getHalfExtentsWithMargin();
            return std::hypot(h.x(), h.y());
        }
        case CONVEX_HULL_SHAPE_PROXYTYPE: {
            const auto& hull = static_cast<const btConvexHullShape&>(shape);
            btScalar far = 0;
            for (int i = 0; i < hull.getNumPoints(); ++i) far = std::max(far, hull.getScaledPoint(i).length());
            return far + hull.getMargin();
        }
        case COMPOUND_SHAPE_PROXYTYPE: {
            const auto& compound = static_cast<const btCompoundShape&>(shape);
            btScalar far = 0;
            for (int i = 0; i < compound.getNumChildShapes(); ++i) {
                far = std::max(far, compound.getChildTransform(i).getOrigin().length() + farthestPoint(*compound.getChildShape(i)));
            }
            return far;
        }
        default: {
            btVector3 centre;
            btScalar radius = 0;
            shape.getBoundingSphere(centre, radius);
            return radius + centre.length();
        }
    }
}

void fitSleepRule(btRigidBody& body, SleepWindow& window, btScalar radius) {
    window.radius = radius;
    window.start = window.recent = window.anchor = window.next = placeOf(body.getWorldTransform());
    window.age = window.recentAge = window.anchorAge = 0;
    window.slow = window.heldHere = false;
    window.speed = 0;
    window.heapAnchor = window.heapNext = window.start;
    window.heapAge = window.heapAnchorAge = 0;
    body.setSleepingThresholds(BT_LARGE_FLOAT, BT_LARGE_FLOAT);
}

}  // namespace phys
