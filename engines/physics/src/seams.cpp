// Contacts at the seams between flush static boxes (see seams.h).
#include "seams.h"

namespace phys {

namespace {

// A floor of flush box tiles is one flat surface, but each tile is a box whose edges Bullet rounds
// by its margin: between two tiles lies a groove of two rounded edges. A ball or capsule rolling
// over it dips in and meets the far tile's edge at a slant (a 0.5 m ball at 4 m/s on tiles with
// 5 cm margins: normals leaning 5 degrees back, 0.37 m/s upwards, a 12 mm hop at each seam, and
// speed lost at each). A contact on an edge whose neighbouring face is covered by a flush static
// box is a contact with the face continued.

// A contact's normal leaves a face of the box along an axis when it has more than this of it.
constexpr btScalar kAcross = btScalar(1e-4);
// m: how far past the edge a neighbour is looked for, and how flush its face must be.
constexpr btScalar kFlush = btScalar(1e-3);

bool inside(const btCollisionObject& o, const btVector3& world) {
    if (o.getCollisionShape()->getShapeType() != BOX_SHAPE_PROXYTYPE) return false;
    const btVector3 half = static_cast<const btBoxShape*>(o.getCollisionShape())->getHalfExtentsWithMargin();
    const btVector3 p = o.getWorldTransform().invXform(world).absolute();
    return p.x() <= half.x() && p.y() <= half.y() && p.z() <= half.z();
}

// Static boxes other than `self` whose bounds meet a point's surroundings.
struct Near final : btBroadphaseAabbCallback {
    explicit Near(const btCollisionObject* self) : self(self) {}
    bool process(const btBroadphaseProxy* proxy) override {
        const auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (o != self && o->isStaticObject() && count < kRoom) found[count++] = o;
        return true;
    }
    static constexpr int kRoom = 16;
    const btCollisionObject* self;
    const btCollisionObject* found[kRoom] = {};
    int count = 0;
};

}  // namespace

bool acrossFlushSeam(btBroadphaseInterface* broadphase, const btCollisionObjectWrapper* box, const btConvexShape* other,
                     const btTransform& otherAt, btVector3& normal, btVector3& onBox, btScalar& depth, bool ahead) {
    const btCollisionObject* self = box->getCollisionObject();
    if (!broadphase || !self->isStaticObject() || box->getCollisionShape()->getShapeType() != BOX_SHAPE_PROXYTYPE) return false;
    const btTransform& t = box->getWorldTransform();
    const btVector3 half = static_cast<const btBoxShape*>(box->getCollisionShape())->getHalfExtentsWithMargin();
    const btVector3 n = t.getBasis().transpose() * normal;
    // The edge or corner the contact lies on: the faces the normal leaves by and, in the soft
    // solver's worlds (`ahead`), whose rounding holds the point. A point far from a face, its normal
    // tilted towards it by the closest-point search's error, is not on that face's edge (taken as
    // one, the edge sat at the box's far end). The impulse solver's worlds keep the normal's faces.
    btVector3 edge = t.invXform(onBox);
    const btScalar rounding = box->getCollisionShape()->getMargin();
    btVector3 out(0, 0, 0);  // per axis: the side of the box the normal leaves by, or 0
    int across = 0;
    for (int i = 0; i < 3; ++i) {
        const bool leaves = btFabs(n[i]) > kAcross, lies = (n[i] > 0 ? edge[i] : -edge[i]) > half[i] - rounding - kFlush;
        if (leaves && (lies || !ahead)) out[i] = n[i] > 0 ? 1 : -1, ++across;
    }
    if (across < 2) return false;
    for (int i = 0; i < 3; ++i) edge[i] = out[i] != 0 ? out[i] * half[i] : btClamped(edge[i], -half[i], half[i]);
    Near near(self);
    const btVector3 at = t(edge), reach(2 * kFlush, 2 * kFlush, 2 * kFlush);
    broadphase->aabbTest(at - reach, at + reach, near);
    if (near.count == 0) return false;
    // The face leaving along axis k is covered where a neighbour holds the point just past it and
    // just inside the other faces, and none holds the point just past all of them: the faces
    // there lie flush with the box's (not in a corner where a step rises).
    const auto held = [&](const btVector3& local) {
        for (int j = 0; j < near.count; ++j) {
            if (inside(*near.found[j], t(local))) return true;
        }
        return false;
    };
    btVector3 over = edge;
    for (int i = 0; i < 3; ++i) over[i] += out[i] * kFlush;
    if (held(over)) return false;
    // The faces the edge leaves open: the contact stands on them continued. In the soft solver's
    // worlds only the edge's own faces count: a normal's error along another axis is not a face
    // (where the edge's faces were both covered, as a lower stair box's at the foot of the riser,
    // that error became the face, a push sideways as deep as the body's radius).
    btVector3 kept = ahead ? btVector3(0, 0, 0) : n;
    int covered = 0;
    for (int k = 0; k < 3; ++k) {
        if (out[k] == 0) continue;
        btVector3 under = edge;
        for (int i = 0; i < 3; ++i) under[i] += (i == k ? 1 : -1) * out[i] * kFlush;
        const bool coveredHere = held(under);
        covered += coveredHere ? 1 : 0;
        kept[k] = coveredHere ? 0 : n[k];
    }
    if (covered == 0 || (ahead ? covered == across : kept.length2() < btScalar(1e-12))) return false;
    const btVector3 face = t.getBasis() * kept.normalized();
    const btVector3 deepest = otherAt(other->localGetSupportingVertex(otherAt.getBasis().transpose() * -face));
    const btScalar below = (deepest - at).dot(face);
    // Over the face continued the body lies as deep as at the edge, or as deep as the groove
    // between the rounded edges lets it sink; deeper, it is not over that face. A body a gap apart
    // from the edge (a point held as far ahead as the step's travel) is over it while it lies no
    // deeper than the groove: left on the edge, the point's plane, leaning back by up to 40
    // degrees, stood in the way of a ball rolling over the seam at 5.6 m/s within the step, and it
    // hopped 21 mm.
    if (below < (ahead ? btMin(depth, btScalar(0)) : depth) - box->getCollisionShape()->getMargin()) return false;
    normal = face;
    depth = below;
    onBox = deepest - face * below;
    return true;
}

}  // namespace phys
