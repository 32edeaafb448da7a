// Box-box pairs (see contacts.h).
#include <BulletCollision/CollisionDispatch/btBoxBoxDetector.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>
#include <memory>

#include "contacts.h"
#include "manifold_pair.h"
#include "sleep_rule.h"

namespace phys {

namespace {

// A point found with the boxes moved together counts only when it presses within about 45 degrees
// of the move.
constexpr btScalar kAlongMove = 0.7f;

// m: how far a kept corner may slide along the face and still be the same.
constexpr btScalar kStillSlide = 0.001f;

// The points of one box-box test, held until the pair decides which test to keep.
struct HeldPoints final : btDiscreteCollisionDetectorInterface::Result {
    struct Point {
        btVector3 normalOnB, pointOnB;
        btScalar depth;
    };
    Point points[4];
    int count = 0;
    void setShapeIdentifiersA(int, int) override {}
    void setShapeIdentifiersB(int, int) override {}
    void addContactPoint(const btVector3& normalOnB, const btVector3& pointOnB, btScalar depth) override {
        if (count < 4) points[count++] = {normalOnB, pointOnB, depth};
    }
};

// The square of twice the area the four points span, taken in their best order.
btScalar spanned(const btVector3& a, const btVector3& b, const btVector3& c, const btVector3& d) {
    return btMax(btMax((a - b).cross(c - d).length2(), (a - c).cross(b - d).length2()), (a - d).cross(b - c).length2());
}

// A full set of points (the test reports four corners of a patch at most) is the patch as the
// test sees it: the manifold keeps no point beside it but the kept corners a resting box rocks
// off by a hair. Kept, a corner the test no longer reports made the manifold, holding four, throw
// out one the test did report to take that one in, and find it anew in the same place at the next
// step. But the test reports only corners that press in: as a box rocks by microns on another,
// the corners of the side lifting leave the four it reports all on the other side, and dropped
// they let that side sink within the step (a box kept awake on a static box, turned 30 degrees,
// sank 0.7 mm on either side in turn and rocked at 4 cm/s for good). So the kept corners within
// kRockingGap of the face (the gap the sleep rule's support test counts) that have not slid stand
// beside the four found, and the four of them all that span most with the deepest among them are
// held, kept ones first within 1 % of that span; the points found and not held are not added.
// Points whose depths the boxes' moves in the step (`travel`) may put in either order, or within
// 1 % of the deepest (pushing within 1 % as hard), are all the deepest: held to the one deepest by
// a hair, a patch of five corners on two crates rocking in a column swapped a kept corner for one
// the test found at every few steps, each found anew without its push's place or its slip, and
// the kicks (1-2 mm/s up) kept the column swaying.
void dropPointsNotFound(btPersistentManifold& m, HeldPoints& found, btScalar within, btScalar travel) {
    if (found.count < 4) return;
    const btTransform& ta = m.getBody0()->getWorldTransform();
    const btTransform& tb = m.getBody1()->getWorldTransform();
    const auto apart = [](const btVector3& at, const btManifoldPoint& p) {
        return btMin(at.distance2(p.m_positionWorldOnA), at.distance2(p.m_positionWorldOnB));
    };
    struct Candidate {
        btVector3 at;
        btScalar depth;
        int kept;   // the manifold's point it is or lies nearest within `within`, -1 for none
        int found;  // its index among the points found, -1 for a kept one
    };
    Candidate c[4 + MANIFOLD_CACHE_SIZE];
    int n = 0;
    for (int k = 0; k < found.count; ++k) {
        int kept = -1;
        btScalar nearest = within * within;
        for (int j = 0; j < m.getNumContacts(); ++j) {
            const btScalar d = apart(found.points[k].pointOnB, m.getContactPoint(j));
            if (d < nearest) nearest = d, kept = j;
        }
        c[n++] = {found.points[k].pointOnB, found.points[k].depth, kept, k};
    }
    bool seen[MANIFOLD_CACHE_SIZE] = {};
    for (int j = 0; j < m.getNumContacts(); ++j) {
        const btManifoldPoint& p = m.getContactPoint(j);
        for (int k = 0; k < found.count && !seen[j]; ++k) seen[j] = apart(found.points[k].pointOnB, p) < within * within;
        if (seen[j]) continue;
        const btVector3 onB = tb(p.m_localPointB);
        const btVector3 d = ta(p.m_localPointA) - onB;
        const btScalar depth = d.dot(p.m_normalWorldOnB);
        if (depth < kRockingGap && (d - p.m_normalWorldOnB * depth).length2() < kStillSlide * kStillSlide) c[n++] = {onB, depth, j, -1};
    }
    if (n == 4) {
        for (int j = m.getNumContacts() - 1; j >= 0; --j) {
            if (!seen[j]) m.removeContactPoint(j);
        }
        return;
    }
    btScalar deepestDepth = c[0].depth;
    for (int i = 1; i < n; ++i) deepestDepth = btMin(deepestDepth, c[i].depth);
    bool deepest[4 + MANIFOLD_CACHE_SIZE];
    const btScalar tie = btMax(travel, btFabs(deepestDepth) * btScalar(0.01));
    for (int i = 0; i < n; ++i) deepest[i] = c[i].depth <= deepestDepth + tie;
    int held[4] = {0, 1, 2, 3};
    btScalar most = -1;
    int mostKept = -1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                for (int k = j + 1; k < n; ++k) {
                    for (int l = k + 1; l < n; ++l) {
                        if (!deepest[i] && !deepest[j] && !deepest[k] && !deepest[l]) continue;
                        const btScalar area = spanned(c[i].at, c[j].at, c[k].at, c[l].at);
                        if (pass == 0) {
                            most = btMax(most, area);
                            continue;
                        }
                        if (area < most * btScalar(0.99 * 0.99)) continue;  // squares: within 1 %
                        const int kept = (c[i].kept >= 0) + (c[j].kept >= 0) + (c[k].kept >= 0) + (c[l].kept >= 0);
                        if (kept > mostKept) {
                            mostKept = kept;
                            held[0] = i, held[1] = j, held[2] = k, held[3] = l;
                        }
                    }
                }
            }
        }
    }
    bool keep[MANIFOLD_CACHE_SIZE] = {}, add[4] = {};
    for (const int i : held) {
        if (c[i].kept >= 0) keep[c[i].kept] = true;
        if (c[i].found >= 0) add[c[i].found] = true;
    }
    for (int j = m.getNumContacts() - 1; j >= 0; --j) {
        if (!keep[j]) m.removeContactPoint(j);
    }
    int count = 0;
    for (int k = 0; k < found.count; ++k) {
        if (add[k]) found.points[count++] = found.points[k];
    }
    found.count = count;
}

// Whether a point of the manifold has slid along the surfaces by more than half its breaking
// threshold since it was last found (a point breaks at the whole threshold).
bool keptPointsSlid(const btPersistentManifold& m, btScalar breaking) {
    const btTransform& ta = m.getBody0()->getWorldTransform();
    const btTransform& tb = m.getBody1()->getWorldTransform();
    const btScalar reach = breaking * btScalar(0.5);
    for (int i = 0; i < m.getNumContacts(); ++i) {
        const btManifoldPoint& p = m.getContactPoint(i);
        const btVector3 d = ta(p.m_localPointA) - tb(p.m_localPointB);
        const btVector3 slide = d - p.m_normalWorldOnB * d.dot(p.m_normalWorldOnB);
        if (slide.length2() > reach * reach) return true;
    }
    return false;
}

// How fast the point of `o` at `at` moves; a kinematic body at the speed the step moves it, a
// static one still.
btVector3 velocityAt(const btCollisionObject* o, const btVector3& at) {
    const btRigidBody* rb = btRigidBody::upcast(o);
    return rb && (rb->getInvMass() != 0 || rb->isKinematicObject()) ? pointVelocity(o, at) : btVector3(0, 0, 0);
}

// A box touching another on a face (`n` from b to a, the face's normal within about a degree)
// along an edge or a corner: adds to `found` the corners of the other box a gap above that face,
// over it, whose gap the bodies' speeds there close within the step of dt, nearest first, up to
// four points in all. The test reports only corners that press in, so a box rocking on an edge
// had its landing corner found once it had sunk in a step's travel, and the spring's push out
// lifted the box by that much at every landing: it kept all its turn and more. Gravity is left
// out, as the islands leave it out of the gaps that join bodies.
void addLandingCorners(HeldPoints& found, const btVector3& n, const btCollisionObject* a, const btCollisionObject* b,
                       const btBoxShape& boxA, const btBoxShape& boxB, btScalar dt, btScalar travel) {
    constexpr btScalar kOnFace = 0.9998f;
    HeldPoints::Point landing[8];
    int count = 0;
    // The corners of one box (half size `half`, at `t`) over the other's face whose outward normal
    // is `out` (half size `halfF`, at `tf`); `sign` is +1 for a's corners over b's face.
    const auto gather = [&](const btTransform& t, const btVector3& half, const btTransform& tf, const btVector3& halfF, const btVector3& out,
                            btScalar sign) {
        const btMatrix3x3& basis = tf.getBasis();
        int k = -1;
        for (int j = 0; j < 3 && k < 0; ++j) {
            if (std::fabs(basis.getColumn(j).dot(out)) > kOnFace) k = j;
        }
        if (k < 0) return;
        const btScalar plane = out.dot(tf.getOrigin()) + halfF[k];
        // Each corner's gap is the centre's and its half extents' along `out`: corners no speed
        // closes within the step, and touching ones, are passed over without their places.
        const btScalar centre = out.dot(t.getOrigin()) - plane, slack = btScalar(1e-4) + travel * btScalar(1e-3);
        btScalar along[3];
        for (int j = 0; j < 3; ++j) along[j] = half[j] * out.dot(t.getBasis().getColumn(j));
        if (centre - std::fabs(along[0]) - std::fabs(along[1]) - std::fabs(along[2]) > travel + slack) return;
        for (int c = 0; c < 8; ++c) {
            const btScalar near = centre + (c & 1 ? along[0] : -along[0]) + (c & 2 ? along[1] : -along[1]) + (c & 4 ? along[2] : -along[2]);
            if (near > travel + slack || near < -slack) continue;
            const btVector3 corner = t(btVector3(c & 1 ? half.x() : -half.x(), c & 2 ? half.y() : -half.y(), c & 4 ? half.z() : -half.z()));
            const btScalar gap = out.dot(corner) - plane;
            if (!(gap > 0)) continue;  // touching: the test's
            const btVector3 rel = corner - tf.getOrigin();
            bool over = true;
            for (int j = 0; j < 3 && over; ++j) over = j == k || std::fabs(rel.dot(basis.getColumn(j))) <= halfF[j];
            if (!over) continue;
            const btVector3 onB = sign > 0 ? corner - n * gap : corner;
            const btVector3 onA = onB + n * gap;
            const btScalar approach = -(velocityAt(a, onA) - velocityAt(b, onB)).dot(n);
            if (gap > approach * dt || count == 8) continue;
            int at = count++;
            for (; at > 0 && landing[at - 1].depth > gap; --at) landing[at] = landing[at - 1];
            landing[at] = {n, onB, gap};
        }
    };
    gather(a->getWorldTransform(), boxA.getHalfExtentsWithMargin(), b->getWorldTransform(), boxB.getHalfExtentsWithMargin(), n, 1);
    gather(b->getWorldTransform(), boxB.getHalfExtentsWithMargin(), a->getWorldTransform(), boxA.getHalfExtentsWithMargin(), -n, -1);
    for (int i = 0; i < count && found.count < 4; ++i) found.addContactPoint(landing[i].normalOnB, landing[i].pointOnB, landing[i].depth);
}

// How far apart two boxes lie along the faces of either (b's faces 0-2, a's faces 3-5).
class BoxFaces {
public:
    BoxFaces(const btTransform& ta, const btTransform& tb, const btBoxShape& boxA, const btBoxShape& boxB)
        : mD(ta.getOrigin() - tb.getOrigin()),
          mA(ta.getBasis()),
          mB(tb.getBasis()),
          mHalfA(boxA.getHalfExtentsWithMargin()),
          mHalfB(boxB.getHalfExtentsWithMargin()) {}

    /// The gap along a face's axis (negative where the boxes overlap along it); `axis` is the
    /// face's axis and `along` how far a's centre lies from b's along it.
    btScalar gap(int face, btVector3& axis, btScalar& along) const {
        const bool ofB = face < 3;
        const int k = ofB ? face : face - 3;
        const btMatrix3x3& other = ofB ? mA : mB;
        const btVector3& otherHalf = ofB ? mHalfA : mHalfB;
        axis = (ofB ? mB : mA).getColumn(k);
        along = mD.dot(axis);
        btScalar extent = (ofB ? mHalfB : mHalfA)[k];
        for (int j = 0; j < 3; ++j) extent += std::fabs(axis.dot(other.getColumn(j))) * otherHalf[j];
        return std::fabs(along) - extent;
    }

private:
    btVector3 mD;
    const btMatrix3x3 &mA, &mB;
    btVector3 mHalfA, mHalfB;
};

// Whether a face of either box separates them by `reach` or more (most pairs tested are that far
// apart, and the exact test would find nothing); else `lift` is the normal (from b to a) of the face
// that separates them most, times `reach`. `last` is the face that separated them when last asked
// (-1 for none), asked first: boxes move little in a step. Only b's faces were asked once, by where
// a's centre lies: a box on a long ramp, seen from the box, lies beyond its side, and the move found
// nothing (a box placed exactly on a turned box away from its middle fell freely for a step).
bool apartBy(const BoxFaces& faces, btScalar reach, int& last, btVector3& lift) {
    btVector3 axis;
    btScalar along;
    if (last >= 0 && faces.gap(last, axis, along) >= reach) return true;
    btScalar widest = -BT_LARGE_FLOAT;
    btVector3 n(0, 0, 0);
    for (int face = 0; face < 6; ++face) {
        const btScalar gap = faces.gap(face, axis, along);
        if (gap >= reach) {
            last = face;
            return true;
        }
        if (gap > widest) {
            widest = gap;
            n = along < 0 ? -axis : axis;
        }
    }
    last = -1;
    lift = n * reach;
    return false;
}

// Bullet's box-box pair, with the contact points of a sliding box kept up to date. Left to Bullet,
// a box sliding on another loses its points and tips (and a slow slide loses speed each time) in
// two ways: the exact test reports only corners that press in, so the kept points of corners
// riding a hair above stay where they were until they break; and a new point takes over a kept
// one only within the breaking threshold, so a box sliding farther than that in a step gets fresh
// points beside its kept ones and loses most of them. Here, when the test finds fewer points than
// the manifold holds and a kept point has slid half way to breaking, the boxes are tested again
// with the first moved onto the second along the manifold's normal by its breaking threshold
// (every corner found is reported at its true distance), and the reach of a new point grows by how
// far the boxes move in the step. Boxes at rest on each other keep their points without the
// second test. Reaching ahead (ContactPairs::reachAhead), boxes a gap apart that their speeds may
// close within the step are tested moved together by it, and the manifold holds those points
// until the next step.
class BoxBoxPair final : public SoleWriterPair {
public:
    BoxBoxPair(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
               const btCollisionObjectWrapper* b, const ContactPairs& pairs)
        : SoleWriterPair(ci, a, b),
          mPairs(pairs),
          mReachA(static_cast<const btBoxShape*>(a->getCollisionShape())->getHalfExtentsWithMargin().length()),
          mReachB(static_cast<const btBoxShape*>(b->getCollisionShape())->getHalfExtentsWithMargin().length()) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& info, btManifoldResult* out) override {
        if (!mManifold) return;
        out->setPersistentManifold(mManifold);
        const auto& boxA = *static_cast<const btBoxShape*>(a->getCollisionShape());
        const auto& boxB = *static_cast<const btBoxShape*>(b->getCollisionShape());
        const bool made = a->getCollisionObject() == mManifold->getBody0();  // in the order the pair was made
        const btScalar travel = info.m_timeStep * speedBound(a, b, made ? mReachA : mReachB, made ? mReachB : mReachA);
        // Reaching ahead, the manifold holds, and keeps until the next step, the points as far
        // apart as the boxes may close in the step; those within the breaking threshold it holds
        // anyway, so it widens only for boxes moving faster than that a step.
        const btScalar reach = mPairs.reachAhead ? btMax(mReach, travel) : mReach;
        if (mPairs.reachAhead) mManifold->setContactBreakingThreshold(reach);
        // Most pairs tested hold no points and lie apart: a face separating them by the breaking
        // threshold leaves the exact test nothing to find, and the manifold is not read.
        btVector3 nearLift(0, 0, 0);
        if (mLeftEmpty || mManifold->getNumContacts() == 0) {
            mLeftEmpty = true;
            const BoxFaces faces(a->getWorldTransform(), b->getWorldTransform(), boxA, boxB);
            if (apartBy(faces, reach, mApartFace, nearLift) && mReach > 0) return;
        }
        btDiscreteCollisionDetectorInterface::ClosestPointInput input;
        input.m_maximumDistanceSquared = BT_LARGE_FLOAT;
        input.m_transformA = a->getWorldTransform();
        input.m_transformB = b->getWorldTransform();
        btBoxBoxDetector detector(&boxA, &boxB);
        HeldPoints found;
        detector.getClosestPoints(input, found, info.m_debugDraw);
        btVector3 lift(0, 0, 0);
        bool onlyAlong = false;  // keep only points pressing along the move
        HeldPoints unmoved;  // the first test's points, while the boxes moved together are tested
        if (found.count < mManifold->getNumContacts() && mManifold->getBody0() == a->getCollisionObject() &&
            keptPointsSlid(*mManifold, mReach)) {
            // The manifold's normal points from b to a.
            lift = mManifold->getContactPoint(0).m_normalWorldOnB * mReach;
            input.m_transformA.getOrigin() -= lift;
            found.count = 0;
            detector.getClosestPoints(input, found, info.m_debugDraw);
        } else if (found.count < 4 && !nearLift.isZero()) {
            // Boxes placed exactly touching in a turned frame miss some or all corners by rounding
            // errors, and the box tips or falls freely for a step; test them again moved together.
            lift = nearLift;
            onlyAlong = true;
            input.m_transformA.getOrigin() -= lift;
            if (mPairs.reachAhead) unmoved = found;
            found.count = 0;
            detector.getClosestPoints(input, found, info.m_debugDraw);
        }
        bool landingHeld = false;  // corners closing a gap within the step complete the points found
        if (mPairs.reachAhead && lift.isZero() && found.count > 0 && found.count < 4) {
            const int touching = found.count;
            addLandingCorners(found, found.points[0].normalOnB, a->getCollisionObject(), b->getCollisionObject(), boxA, boxB, info.m_timeStep,
                              travel);
            landingHeld = found.count > touching;
        }
        if (found.count == 0) {
            out->refreshContactPoints();
            mLeftEmpty = mManifold->getNumContacts() == 0;
            return;
        }
        // The manifold matches new points to kept ones within its breaking threshold.
        const btScalar breaking = reach;
        mManifold->setContactBreakingThreshold(mReach + travel);
        // Found anew at every step, without its push's place or where its friction began to stick,
        // such a point let a tall column of crates turned on each other sway in a circle for
        // seconds (soft-contact worlds; the impulse solver's points are as they were).
        // Four made up with landing corners are no patch the test found.
        if (mPairs.reachAhead && lift.isZero() && !landingHeld) dropPointsNotFound(*mManifold, found, mReach + travel, travel);
        const btScalar liftLength = onlyAlong ? lift.length() : btScalar(0);
        for (int i = 0; i < found.count; ++i) {
            const HeldPoints::Point& p = found.points[i];
            const btScalar along = p.normalOnB.dot(lift);
            // Moved together, boxes side by side a few millimetres apart overlap across the move
            // too where one stands a little higher: a point pressing across the move is made by
            // the move alone (it held a cube over a gap between two others in the air).
            if (liftLength > 0 && along < kAlongMove * liftLength) continue;
            const btScalar depth = p.depth + along;
            if (depth <= breaking) {
                out->addContactPoint(p.normalOnB, p.pointOnB, depth);
                unmoved.count = 0;
            }
        }
        // Boxes overlapping across the move (an edge on an edge) press along no face: where the
        // pairs reach ahead the points of the first test deeper than the move hold them (dropped,
        // two cubes passed through each other).
        for (int i = 0; i < unmoved.count; ++i) {
            const HeldPoints::Point& p = unmoved.points[i];
            if (p.depth < -mReach) out->addContactPoint(p.normalOnB, p.pointOnB, p.depth);
        }
        mManifold->setContactBreakingThreshold(breaking);
        out->refreshContactPoints();
        mLeftEmpty = mManifold->getNumContacts() == 0;
    }

private:
    const ContactPairs& mPairs;
    // Each box's reach from its centre (its angular motion disc, its half extents' length: Bullet
    // finds it from the box's bounds, at a cost that showed in every pair's test), in the order the
    // pair was made; a body given a new shape is paired anew.
    const btScalar mReachA, mReachB;
    int mApartFace = -1;  // the face that last separated the boxes (see apartBy)
};

}  // namespace

void useBoxBoxPair(btCollisionDispatcher& dispatcher, ContactPairs& pairs) {
    auto& boxBox = pairs.makers.emplace_back(std::make_unique<PairWithCreate<BoxBoxPair, ContactPairs>>(pairs));
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, BOX_SHAPE_PROXYTYPE, boxBox.get());
}

}  // namespace phys
