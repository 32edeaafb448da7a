// Transforms and hierarchy through the C interface.
#include "scene_fixture.h"

#include "world_fixture.h"

namespace {

using gltest::expectNear;
using gltest::Mat;
using gltest::position;
using gltest::world;

class Transforms : public gltest::SceneTest {};

// Matrices are column-major, so the translation sits in elements 12 to 14.
Mat translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

TEST_F(Transforms, ParentingKeepsOrComposesTheWorldPose) {
    const uint32_t p = createEntity(), c = createEntity();
    setPosition(p, 10, 0, 0);
    setEulerAngles(p, 0, 90, 0, 0);
    setPosition(c, 1, 2, 3);
    const Mat before = world(c);
    // With true the world pose is kept and the local one is recomputed; with false, as for d
    // below, the local pose is kept and the entity moves with its new parent.
    setParent(c, p, true);
    expectNear(world(c), before);

    const uint32_t d = createEntity();
    setPosition(d, 1, 0, 0);
    setParent(d, p, false);
    expectNear(gltest::local(d), translation(1, 0, 0));
    const auto pos = position(d);  // (1,0,0) turned 90 degrees about y, then moved by 10 on x
    EXPECT_NEAR(pos[0], 10.0f, 1e-4f);
    EXPECT_NEAR(pos[2], -1.0f, 1e-4f);

    // Detaching with true keeps the world pose, so z stays at -1 instead of returning to the local
    // 0.
    setParentNull(d, true);
    EXPECT_EQ(getParent(d), 0u);
    EXPECT_NEAR(position(d)[2], -1.0f, 1e-4f);
}

TEST_F(Transforms, ChildrenComeMostRecentFirst) {
    const uint32_t p = createEntity(), a = createEntity(), b = createEntity();
    setParent(a, p, false);
    setParent(b, p, false);
    EXPECT_EQ(getChildCount(p), 2u);
    EXPECT_EQ(getChild(p, 0), b);
    EXPECT_EQ(getChild(p, 1), a);
    EXPECT_EQ(getChild(p, 2), 0u);
    uint32_t out[4] = {};
    // Starts at child 1 and takes up to 10, so b is skipped and a is the one id written. The
    // result is the number written.
    EXPECT_EQ(getChildrenIter(p, out, 1, 10), 1);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(getChildrenIter(p, out, 0, 0), 0);
    // Moves a under its former sibling: p has to lose it, as an entity has one parent at a time.
    setParent(a, b, false);
    EXPECT_EQ(getChildCount(p), 1u);
    EXPECT_EQ(getParent(a), b);
}

TEST_F(Transforms, RotationSettersKeepScaleAndTranslation) {
    const uint32_t e = createEntity();
    setScale(e, 2, 3, 4);
    setPosition(e, 5, 6, 7);
    setQuaternion(e, 0, 0, 0, 2);  // normalised: identity
    expectNear(gltest::local(e), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1});

    struct Case {
        const char* what;
        float x, y, z;
        uint8_t orderA, orderB;
        bool same;
    };
    // With one non-zero angle the other two rotations are the identity, so the order cannot
    // matter. With two or more it does, unless both numbers mean the same order, as 0 and 5 do.
    const Case cases[] = {
        {"one angle, orders 0 and 1", 90, 0, 0, 0, 1, true},
        {"two angles, orders 0 and 1", 90, 45, 0, 0, 1, false},
        {"order 5 is order 0", 30, 45, 60, 0, 5, true},
        {"orders 2 and 3 differ", 30, 45, 60, 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t a = createEntity(), b = createEntity();
        setEulerAngles(a, c.x, c.y, c.z, c.orderA);
        setEulerAngles(b, c.x, c.y, c.z, c.orderB);
        const Mat ma = world(a), mb = world(b);
        float diff = 0;
        // The largest difference over the 16 elements decides whether the two poses count as the
        // same.
        for (int i = 0; i < 16; ++i) diff = std::max(diff, std::fabs(ma[i] - mb[i]));
        EXPECT_EQ(diff < 1e-4f, c.same);
    }
}

TEST_F(Transforms, RefusedInputChangesNothing) {
    rttest::LogCapture log;
    const uint32_t e = createEntity();
    setPosition(e, 1, 2, 3);
    setEulerAngles(e, 10, 20, 30, 1);
    const Mat before = world(e);
    setEulerAngles(e, 45, 0, 0, 9);
    // A zero quaternion has no direction to normalise, and a NaN would spread through the matrix.
    // Both are refused with a log line, hence the count of 2 below.
    setQuaternion(e, 0, 0, 0, 0);
    setQuaternion(e, NAN, 0, 0, 1);
    setMatrix(e, nullptr);
    // Tolerance 0: a refused call must leave the matrix bit for bit equal in value, not merely
    // close.
    expectNear(world(e), before, 0);
    EXPECT_EQ(log.count("setEulerAngles: order 9 is none of 0..5"), 1);
    EXPECT_EQ(log.count("setQuaternion:"), 2);

    const uint32_t flat = createEntity();
    // The x column has length 0, so it has no direction that a new scale could stretch. setScale
    // leaves the whole matrix alone, including the two columns it could have scaled.
    const Mat zeroColumn = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 0, 0, 1};
    setMatrix(flat, zeroColumn.data());
    setScale(flat, 2, 2, 2);
    expectNear(world(flat), zeroColumn, 0);

    // Filled with 7 so that a write by the refused axis would show. Axis 3 is valid and gives the
    // position.
    float out[3] = {7, 7, 7};
    getWorldDirection(e, 7, out);
    EXPECT_EQ(out[0], 7.0f);
    getWorldDirection(e, 3, out);
    EXPECT_EQ(out[0], position(e)[0]);
    EXPECT_EQ(log.count("getWorldDirection: axis 7"), 1);
}

TEST_F(Transforms, WorldMatrixInverseAndSetWorldMatrixUnderAParent) {
    const uint32_t p = createEntity(), c = createEntity();
    setEulerAngles(p, 20, 30, 40, 0);
    setScale(p, 2, 2, 2);
    setPosition(p, 1, -2, 3);
    setParent(c, p, false);
    const Mat target = translation(5, 6, 7);
    // The parent is rotated, scaled and moved, so the child's local matrix has to become the
    // parent's inverse times the target for its world pose to match.
    setWorldMatrix(c, target.data());
    expectNear(world(c), target);

    Mat inv{};
    getWorldMatrixInverse(p, inv.data());
    // The inverse times the world matrix must be the identity, which translation(0, 0, 0) spells
    // out.
    const glm::mat4 product = glm::make_mat4(inv.data()) * glm::make_mat4(world(p).data());
    expectNear(*reinterpret_cast<const Mat*>(&product[0][0]), translation(0, 0, 0));
}

TEST_F(Transforms, CyclesAndUnknownIdsAreRefused) {
    rttest::LogCapture log;
    const uint32_t a = createEntity(), b = createEntity(), c = createEntity();
    setParent(b, a, false);
    setParent(c, b, false);
    // The chain is a, b, c from the top. Putting a under itself or under c would close a loop and
    // make walks up or down endless, so both are refused with one line each.
    setParent(a, a, false);
    setParent(a, c, false);
    EXPECT_EQ(getParent(a), 0u);
    EXPECT_EQ(log.count("or one of its descendants"), 2);

    destroyEntity(c);
    const uint32_t reused = createEntity();  // takes c's slot with a new generation
    EXPECT_NE(reused, c);
    // The old id carries the old generation, so the call is refused and logged instead of moving
    // the entity that now has the slot.
    setPosition(c, 1, 1, 1);
    EXPECT_EQ(position(reused)[0], 0.0f);
    EXPECT_EQ(getChildCount(b), 0u);
    EXPECT_EQ(log.count("setPosition: entity"), 1);
}

// A walk that recursed once per level would risk overflowing the stack at this depth, so moving,
// collecting and destroying a subtree must not depend on recursion.
TEST_F(Transforms, AChainHundredThousandDeepIsBuiltMovedAndDestroyed) {
    constexpr int kDepth = 100000;
    std::vector<uint32_t> chain{createEntity()};
    for (int i = 1; i < kDepth; ++i) {
        const uint32_t e = createEntity();
        setPosition(e, 0, 1, 0);
        setParent(e, chain.back(), false);
        chain.push_back(e);
    }
    setPosition(chain.front(), 5, 0, 0);
    const auto leaf = position(chain.back());
    EXPECT_FLOAT_EQ(leaf[0], 5.0f);
    // The 99999 entities below the root add 1 in y each, and floats hold whole numbers of this
    // size exactly.
    EXPECT_FLOAT_EQ(leaf[1], float(kDepth - 1));
    std::vector<uint32_t> ids;
    gl::collectSubtree(chain.front(), ids);
    // collectSubtree leaves out the entity it starts from, hence one less than the depth.
    EXPECT_EQ(ids.size(), size_t(kDepth - 1));
    setVisible(chain.front(), false);
    EXPECT_FALSE(isVisible(chain[200]));
    EXPECT_TRUE(isVisible(chain[300]));  // more than 255 steps below the hidden root
    destroyEntity(chain.front());
    EXPECT_FALSE(entityExists(chain.back()));
}

}  // namespace
