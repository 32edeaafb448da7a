#pragma once
// The sleep rule the world gives its bodies in place of Bullet's. Plain-Bullet comparisons in the
// tests and benchmarks use it too, so both sides do the same work.
#include <btBulletDynamicsCommon.h>

#include <vector>

namespace phys {

/// How long a body must stay within its window before it may sleep, in seconds. The rule sets
/// Bullet's gDeactivationTime to it: Bullet counts a body's time up and lets it sleep past that.
constexpr btScalar kSleepWindow = 0.5f;

/// m: a settled body rocking between its supports touches each in turn; its support test counts
/// the points within this gap (a box on two boxes of a heap rocked about its diagonal, the points
/// on one side 0.1-0.5 mm apart while it rested on the other).
constexpr btScalar kRockingGap = 0.001f;

/// m: a contact point with a wider gap holds nothing (the held test's), and joins its bodies into
/// one island only while they close it (see islands.h).
constexpr btScalar kHoldingGap = 0.0001f;

/// A contact point bears a body up when its normal leans from level by more than about 3 degrees
/// (the cosine of its angle with gravity): the held test's wedged body needs one, and a sleeper
/// whose support moved off wakes through one (see islands.h).
constexpr btScalar kBearsUp = 0.05f;

/// Where a body was: its centre and its rotation as a quaternion (found once, where the body
/// is, rather than from a matrix at each comparison).
struct SleepPlace {
    btVector3 origin{0, 0, 0};
    btQuaternion rotation = btQuaternion::getIdentity();
};

/// Where a body's sleep window began and how long ago, where it was at the last of its
/// tenth-of-a-second checks and whether it was slow then, and how far its farthest point lies
/// from its centre of mass.
struct SleepWindow {
    SleepPlace start;
    SleepPlace recent;
    // Where it was when the current half second of its window began (next) and the one before
    // (anchor): it strays when it leaves the anchor's 15 mm, an anchor half a second to a second old.
    SleepPlace anchor, next;
    btScalar anchorAge = 0;
    // The heap's window: where it was when the current half second of it began and the one before, and
    // how long it has stayed within reach of that anchor.
    SleepPlace heapAnchor, heapNext;
    btScalar heapAnchorAge = 0, heapAge = 0;
    btScalar speed = 0;  // of its farthest point, averaged over the last tenth of a second
    btScalar age = 0;
    btScalar recentAge = 0;
    bool slow = false;
    bool heldHere = false;  // its points held it at some step since its window began
    btScalar radius = 0.05f;
    int held = -1;  // scratch: the body's slot among this step's support tests
    // Under the soft-contact solver: its support test passed it last step with a point bearing it
    // up. Its island sleeps on the points found after that step's move, and it only where one of
    // them, within the rocking gap, can still bear it up (see islands.h).
    bool borneUp = false;
    // Under the soft-contact solver: the force and turn its contacts left unbalanced, averaged over
    // the steps its support was tested in a row (a ball's, in which it rolled no faster than the
    // sleep speed), and the last of those steps.
    btVector3 unbalanced{0, 0, 0}, unturned{0, 0, 0};
    long testedAt = -2;
};

/// The window of a body, null for bodies left to Bullet's own rule.
using SleepWindowOf = SleepWindow* (*)(const btRigidBody& body);

/// A world's rule: how it finds a body's window, and the scratch of its support test.
struct SleepRule {
    explicit SleepRule(SleepWindowOf of) : windowOf(of) {}
    SleepWindowOf windowOf;
    /// A body about to sleep and its contact points as seen from its centre of mass along gravity.
    struct Held {
        btRigidBody* body;
        SleepWindow* window;
        int count;
        int balls;  // other spheres it touches (when it is one)
        bool settled;  // asked by the heap's window alone
        btScalar x[16], y[16];
        btVector3 push;  // the sum of its contact points' last impulses, each along its normal
        btScalar grip;   // the sum of their impulses times their friction
        btScalar total;  // the sum of their impulses
        btVector3 net;   // the sum of their impulses with friction, and their turn about its centre
        btVector3 turn;
        btVector3 facing;  // the normal of its first point that bears load (zero: none yet)
        bool spread;       // a point bearing load faces another way
        bool under;        // a point bearing load pushes it up
        btScalar weight;   // its weight's impulse over the step
        bool near;         // it has contact points, touching or not
        // Under the soft-contact solver, the points within the rocking gap of a body not settled
        // (a settled body's x and y count them already), and whether what it touches at one of
        // them has slid along it farther than its window lets it stray: a body held in its window
        // whose support slid so, or whose points lie at one place and whose contacts do not
        // balance it, is held by those points only while they still hold its centre of mass.
        int rocking = 0;
        btScalar rx[16] = {}, ry[16] = {};
        bool slid = false;
        // Under the soft-contact solver, those of its points within the rocking gap (x and y when
        // settled, rx and ry when not) that bore load in the step's solve.
        int bearing = 0;
        btScalar bx[16] = {}, by[16] = {};
        // Under the soft-contact solver, a point that bore load in the step's solve and that its
        // support's move left open past the holding gap by its end: what bore the body has left it,
        // and its balance, its friction and where its points lie were found with that support. Not
        // asked of a body the heap's window settled: it rocks among its supports, its points
        // opening and closing.
        bool left = false;
    };
    std::vector<Held> held;
    /// Whether a body stays held while it keeps within its window once its points held it there
    /// (worlds stepped by the soft-contact solver, see useSleepRule).
    bool keepsHeld = false;
    long steps = 0;        // taken so far
    btScalar dt = 0;       // of the step being tested
    btScalar gravity = 0;  // the world's, its length
    btVector3 up{0, 1, 0};  // against it
};

/// A body falls asleep once no point of it has strayed farther than 15 mm (0.03 m/s over half a
/// second) from where it was half a second to a second before, none moved faster than 0.03 m/s on
/// average over the last tenth of a second, and its contacts can hold it. Bullet's own rule (every
/// point below 0.03 m/s at every step of half a second) keeps a stack of boxes awake: its contacts
/// jitter faster than that while it stays in place, and the pile creeps until it falls. A body
/// sliding at 0.1 m/s leaves its window in 0.15 s; one creeping at a few mm/s as a pile settles
/// stays in it (measured from where it was when its window began, balls in a pile of 100 crept
/// 15 mm in 3-10 s each, one or another restarted every few steps, and the pile never slept). A
/// sphere's turning moves none of it from where it lies, so only its centre's path counts against
/// its window; its turning counts in its speed, but not about the vertical: the balls of a pile in
/// a snug pen stand in columns, each column turning about the vertical through its contacts and
/// meshing with its neighbours like gears, where no point slips and nothing but damping slows it;
/// the solver's leftovers spun them up to 0.6 rad/s while their centres stood still.
///
/// A body swinging slowly (a ball rolling in a wide bowl) lingers at each turning point for longer
/// than the window, slow, and its contacts jitter no less than a stack's, so neither its path nor
/// its speed tells the turning point from rest; what does is that nothing holds it there. A body
/// touching something is held only when the line through its centre of mass along gravity passes
/// within a tenth of a millimetre of the hull of its contact points: a ball is held only where the
/// ground under it is level (in a 10 m bowl, within 4 mm of the bottom), a box tipped past its edge
/// not at all. Nor is a body other than a ball whose friction cannot hold it: gravity across the direction its
/// contacts push it in (the sum of their last impulses along their normals, a point with a gap the
/// solver closed included: left out, the boxes in a heap's columns seemed pushed down) must be
/// within the friction of those contacts (weighted by their impulses) times gravity along it. A box placed 0.2
/// degrees past its friction angle slides 5 mm in its first half second, and without this it slept
/// there for good. A ball touching two other balls or more is held (it lies in the pocket they
/// make; one on one ball alone is asked where its point lies); under the soft-contact solver only
/// where its centre lies within 2 mm of the hull of its points or their pushes balance it, for two
/// balls make a saddle, and a ball rolled onto one turns back short of its top as slow as rest. A
/// body that is not held may still
/// sleep after three seconds within 15 mm of one place (a ball wedged against a wall on a slope,
/// held by the wall's push); bodies joined to others by
/// constraints, and bodies touching nothing (a car's chassis on its wheels), are left to the
/// window alone.
///
/// A heap settles by a wider window. Left to the solver, the boxes of a heap of columns in a bin
/// crept up to 50 mm a second and rocked at up to 0.15 m/s for as long as it ran, never within the
/// window (stock Bullet's heap crept more and slept only by its 0.8 m/s threshold). A body other
/// than a ball, not joined, that has kept within 0.1 m of where it was half a second to a second
/// before for half a second (a wake where it lies does not restart this) may sleep while faster
/// than the window allows, if its contacts hold it and their friction would end its motion within
/// two steps (under 2 mu g dt, 0.2 m/s at friction 0.6): friction would have stopped anything but
/// the solver's leftovers. Its support test counts the points within 1 mm, as it rocks from one
/// support to another. A box sliding on ice goes on; what a push, a motor or a moving platform
/// drives is woken by it or kept in a moving island.
///
/// In a world stepped by the soft-contact solver (keepsHeld), a body other than a ball whose points
/// held it once since its window began stays held while it keeps within that window: a box settled
/// on the edges of others rocks between them, the points on one side 0.1-1 mm apart at one step and
/// on the other at the next, and in a heap of 1,000 some five boxes failed the hull test at every
/// step, so the heap, one island, slept only once each of them had kept still for three seconds.
/// One whose points within the rocking gap (1 mm) all lie along one line (within 1 cm of it: at one
/// place, or along one edge) has no supports to rock between, and nothing turns it back about that
/// line: it stays held so only while its contacts balance it (averaged over a tenth of a second, as
/// a wedged body's) or those of the points that bore load in the step's solve hold its centre of
/// mass. A capsule in a bin, struck up on one end, slept on that end's one point 148 mm off its
/// centre, its other end 6 mm up; a box turned up on one edge slept on that edge's two points; and
/// a capsule struck up on one end slept with the hull of its points along its axis through its
/// centre, over a point under its middle 0.5-0.75 mm up that bore nothing. So too where the heap's
/// window asks the points within 1 mm. A capsule or cylinder lying on its side bears on its whole
/// line, its centre over it: asked for balance alone, capsules and cylinders knocked into a roll in
/// a bin of 300 mixed bodies were refused for up to twenty steps after (the knock's turn,
/// 0.003-0.06 m times their weight, lingering in the tenth of a second's average), each keeping the
/// bin, one island, awake, some 37 refusals a drop. A point the solve left open wider than the
/// rocking gap at the step's end is not among the points within it, whatever its speeds: a body
/// struck up on one end slows within the step, and its speeds at the end carried that end's points
/// 0.5 mm where the solve had moved them 1.1-1.5 mm. Once what it touches has slid along it farther
/// than its window lets it stray (a point's two ends that far apart), only its points within the
/// rocking gap hold it: a cube asleep on a drawer pulled from under it kept two points the drawer's
/// edge left 66 mm behind, 23 mm off its centre, and slept again 1.5 mm under the drawer's old top.
/// Its friction is asked at every step still, and a body that strays or creeps out of its window
/// starts again without it. There, too, what a wedged body's contacts leave unbalanced counts
/// averaged over a tenth of a second (their springs give and take step by step), a ball's only over
/// the steps its centre moved no faster than the sleep speed; a body they balance has its friction
/// asked by what its pushes leave over (their sum and its weight within the friction they carry:
/// one squeezed among others is pushed far harder than its weight, their sum leaning any way); and
/// friction's test leaves out gravity across the push too weak to carry a body from rest 15 mm in
/// the three seconds an unheld body waits (a frictionless cube on a level face is pushed off the
/// vertical by rounding alone). There, a point the step opened holds nothing: its gap as their
/// speeds at the step's end would have moved its bodies over the step, or, where the support's move
/// opened it (had the support kept still it would lie within the holding gap), where the solve left
/// them at the step's end; a body one of whose points bore it in the step's solve and that its
/// support's move so opened is not put to sleep in that step (but for one the heap's window
/// settled, rocking among its supports): its balance and friction were found with a support that
/// has left it (a ball held on a saddle by a block's face slept in the step the block began to
/// creep away, stopped within each step by its friction, and stayed asleep 60 mm past the saddle's
/// top). A body whose points push it less than a fiftieth of its weight at the step's end is not
/// held wherever they lie while gravity gives it half a step of free fall or more: nothing bears it
/// (a cube on a slab knocked from under it, its side flush on a wall, slept in the air by the
/// wall's points, which pushed nothing); a load the layered pass carries on a lighter body does not
/// fall. A body whose points all lie a gap away is not held: only one with no points at all is left
/// to its window, and not while it falls (gravity gave it half a step of free fall). The test reads
/// the points found before the step's move, and a body's island sleeps on those found after it: a
/// body the test passed with a point bearing it up sleeps only where one of those, within the
/// rocking gap, can still bear it up (see islands.h).
///
/// Sets the world's internal tick callback, and Bullet's gDeactivationTime (a global) to the window.
void useSleepRule(btDiscreteDynamicsWorld& world, SleepRule& rule);
/// How far the farthest point of a shape lies from its origin, the radius its turning is counted
/// at: exact for spheres, capsules, cylinders and hulls, the corner of its bounds for the rest (a
/// sphere's bounds would count its turning 1.7 times over).
btScalar farthestPoint(const btCollisionShape& shape);
/// Readies a body for the rule, `radius` being the distance of its farthest point from its centre.
void fitSleepRule(btRigidBody& body, SleepWindow& window, btScalar radius);

}  // namespace phys
