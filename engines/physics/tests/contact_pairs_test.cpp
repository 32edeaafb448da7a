// The face and capsule pairs' test of convex shapes lying apart, against Bullet's closest points it
// spares.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "manifold_pair.h"

namespace {

struct Found final : btDiscreteCollisionDetectorInterface::Result {
    void setShapeIdentifiersA(int, int) override {}
    void setShapeIdentifiersB(int, int) override {}
    void addContactPoint(const btVector3&, const btVector3&, btScalar) override { found = true; }
    bool found = false;
};

// A prism of `corners` / 2 sides, 0.5 m across and 0.5 m long, with a margin inside its corners.
std::unique_ptr<btConvexHullShape> prism(int corners) {
    auto hull = std::make_unique<btConvexHullShape>();
    for (int i = 0; i < corners; ++i) {
        const float angle = float(2 * M_PI) * float(i % (corners / 2)) / float(corners / 2);
        hull->addPoint(btVector3(0.21f * std::cos(angle), i < corners / 2 ? -0.21f : 0.21f, 0.21f * std::sin(angle)), false);
    }
    hull->recalcLocalAabb();
    hull->setMargin(0.04f);
    return hull;
}

// A wedge whose origin lies off its middle: it reaches farther one way than the other.
std::unique_ptr<btConvexHullShape> wedge() {
    auto hull = std::make_unique<btConvexHullShape>();
    for (const float z : {-0.3f, 0.3f}) {
        for (const btVector3& p : {btVector3(-0.1f, -0.2f, z), btVector3(0.6f, -0.2f, z), btVector3(-0.1f, 0.3f, z)}) hull->addPoint(p, false);
    }
    hull->recalcLocalAabb();
    hull->setMargin(0.04f);
    return hull;
}

bool apart(const btConvexShape& a, const btConvexShape& b, const btTransform& ta, const btTransform& tb, btScalar reach) {
    phys::ShapeReach ra, rb;
    ra.of(&a);
    rb.of(&b);
    return phys::convexApart(&a, &b, ta, tb, a.getMargin() + b.getMargin() + reach, ra.ball, rb.ball);
}

// Shapes said to lie apart are ones Bullet's closest points find nothing within reach of, over
// poses from overlapping to well apart, far from the origin too, and the test spares some.
TEST(ContactPairs, ConvexShapesApartHaveNoClosestPoints) {
    std::vector<std::unique_ptr<btConvexShape>> shapes;
    shapes.push_back(prism(12));
    shapes.push_back(prism(8));
    shapes.push_back(wedge());
    shapes.push_back(std::make_unique<btBoxShape>(btVector3(0.25f, 0.1f, 0.4f)));
    shapes.push_back(std::make_unique<btCylinderShape>(btVector3(0.3f, 0.2f, 0.3f)));
    shapes[3]->setMargin(0.04f);
    shapes[4]->setMargin(0.04f);
    shapes.push_back(std::make_unique<btCapsuleShape>(0.15f, 0.5f));  // its margin its radius
    const btDispatcherInfo info;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    const auto turn = [&] {
        const btVector3 axis(unit(random) - 0.5f, unit(random) - 0.5f, unit(random) - 0.5f);
        return btQuaternion(axis.length() > 1e-3f ? axis.normalized() : btVector3(0, 1, 0), unit(random) * float(2 * M_PI));
    };
    int spared = 0, asked = 0;
    for (const auto& a : shapes) {
        for (const auto& b : shapes) {
            phys::ShapeReach ra, rb;
            ra.of(a.get());
            rb.of(b.get());
            for (int i = 0; i < 1500; ++i) {
                const btVector3 base = i % 3 == 0 ? btVector3(0, 0, 0) : btVector3(1500, 40, -700) * unit(random);
                const btVector3 dir = quatRotate(turn(), btVector3(1, 0, 0));
                const btTransform ta(turn(), base + dir * ((ra.ball + rb.ball) * (0.3f + unit(random))));
                const btTransform tb(turn(), base);
                const btScalar reach = 0.1f * unit(random);
                ++asked;
                if (!apart(*a, *b, ta, tb, reach)) continue;
                ++spared;
                Found out;
                phys::closestConvexPoints(a.get(), b.get(), ta, tb, reach, info, out);
                ASSERT_FALSE(out.found) << "shapes " << a->getShapeType() << " and " << b->getShapeType() << " at pose " << i;
            }
        }
    }
    EXPECT_GT(spared, asked / 10);
}

// Two boxes face to face along x: apart exactly when their gap passes the reach and both margins
// (by the rounding slack of a millimetre), wherever they lie.
TEST(ContactPairs, BoxesFaceToFaceApartByTheirGap) {
    btBoxShape box(btVector3(0.5f, 0.5f, 0.5f));
    box.setMargin(0.04f);
    struct Case {
        float gap, reach;
        bool apart;
    };
    for (const Case& c : {Case{0.2f, 0.1f, true}, Case{0.2f, 0.15f, false}, Case{0.05f, 0.0f, false}, Case{-0.1f, 0.0f, false}, Case{1.0f, 0.5f, true}}) {
        for (const btVector3& at : {btVector3(0, 0, 0), btVector3(-300, 2, 100)}) {
            const btTransform ta(btQuaternion::getIdentity(), at + btVector3(1 + c.gap, 0, 0));
            const btTransform tb(btQuaternion::getIdentity(), at);
            EXPECT_EQ(apart(box, box, ta, tb, c.reach), c.apart) << "gap " << c.gap << " reach " << c.reach;
        }
    }
}

}  // namespace

// A pair reaching ahead holds only the points found this step: each takes over the kept point it
// lies nearest, with its impulse, and is kept where it was found. Over every way three new points
// may match three kept ones, some kept points going and new ones taking their places.
TEST(ContactPairs, HoldingOnlyNewPointsKeepsEachWhereItWasFound) {
    btBoxShape box(btVector3(1, 1, 1));
    btCollisionObject a, b;
    a.setCollisionShape(&box);
    b.setCollisionShape(&box);
    const btCollisionObjectWrapper wa(nullptr, &box, &a, a.getWorldTransform(), -1, -1);
    const btCollisionObjectWrapper wb(nullptr, &box, &b, b.getWorldTransform(), -1, -1);
    const btVector3 kept[3] = {btVector3(-0.6f, 0, 0), btVector3(0, 0, 0), btVector3(0.6f, 0, 0)};
    const btVector3 up(0, 1, 0);
    for (int code = 0; code < 64; ++code) {
        // New point i matches kept point match[i], or none (3): far from every kept point.
        const int match[3] = {code % 4, code / 4 % 4, code / 16};
        if ((match[0] < 3 && (match[0] == match[1] || match[0] == match[2])) || (match[1] < 3 && match[1] == match[2])) continue;
        SCOPED_TRACE(testing::Message() << "matches " << match[0] << match[1] << match[2]);
        btPersistentManifold m(&a, &b, 0, 0.35f, 0.02f);
        for (int k = 0; k < 3; ++k) {
            btManifoldPoint p(kept[k], kept[k], up, 0);
            p.m_appliedImpulse = float(k + 1);
            m.addManifoldPoint(p);
        }
        btVector3 fresh[3];
        for (int i = 0; i < 3; ++i) fresh[i] = match[i] < 3 ? kept[match[i]] + btVector3(0.05f, 0, 0.05f) : btVector3(0.6f * float(i - 1), 0, 1);
        btManifoldResult out(&wa, &wb);
        out.setPersistentManifold(&m);
        phys::holdOnly(m, fresh, 3, [&](int i) { out.addContactPoint(up, fresh[i], 0); }, true);
        EXPECT_EQ(m.getNumContacts(), 3);
        for (int i = 0; i < 3; ++i) {
            int at = -1;
            for (int k = 0; k < 3; ++k) {
                if (m.getContactPoint(k).m_localPointA.distance(fresh[i]) < 1e-5f) at = k;
            }
            if (at < 0) {
                ADD_FAILURE() << "new point " << i << " lost";
                continue;
            }
            EXPECT_LT(m.getContactPoint(at).m_positionWorldOnB.distance(fresh[i]), 1e-5f);
            EXPECT_EQ(m.getContactPoint(at).m_appliedImpulse, match[i] < 3 ? float(match[i] + 1) : 0.0f) << "new point " << i;
        }
    }
}
