// Debian's Bullet with its own solver and sleeping, configured as the host configures its world:
// fixed steps of 1/60 s, friction sqrt(a * b), restitution 0, damping of 0.05 per second as the host
// applies it, the host's margins, Bullet's internal-edge correction on meshes, and (by default) the
// host's 15 iterations in a random order with each island solved alone; ragdoll parts keep the
// host's rolling friction. Nothing of the host's own contact, solver or sleep rules is used.
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletDynamics/ConstraintSolver/btGeneric6DofSpring2Constraint.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "contacts.h"
#include "module.h"
#include "ragdoll.h"
#include "sim.h"
#include "vehicle_scene.h"

namespace proving {

namespace {

// Runs the proving scenes on a plain Bullet discrete world behind the Sim interface. Shapes are
// kept first and named by 1-based handles, and bodies built on them are named by 0-based indices
// into several parallel vectors. Removing a body empties its slot without shifting the others, so
// an index stays valid for the life of the world. Kinematic bodies are moved by step() from stored
// velocities just before Bullet advances. Ragdolls are first built in the cphys world, then copied
// over body by body and joint by joint. Bullet's process-wide callbacks and sleep time are taken
// over on construction and given back on destruction.
constexpr float kDt = 1.0f / 60.0f;
constexpr float kConvexRadius = 0.05f;  // the host's margin
constexpr btScalar kBulletDeactivationTime = 2;  // Bullet's own default

// Replaces Bullet's default rule, which multiplies the two values: 0.5 against 0.8 gives
// sqrt(0.4), about 0.63, where the product would give 0.4. Two equal frictions combine to that
// same value.
btScalar geometricFriction(const btCollisionObject* a, const btCollisionObject* b) {
    return std::sqrt(a->getFriction() * b->getFriction());
}

// Bullet calls this as a contact point is added, for pairs where a body carries the custom
// material flag that body() sets on meshes. It may rewrite the point's normal so that a shape
// sliding over a flat mesh does not catch on the seams between triangles.
bool edgeContact(btManifoldPoint& cp, const btCollisionObjectWrapper* convex, int, int, const btCollisionObjectWrapper* triangle,
                 int part, int index) {
    // The shape handed in is the single triangle being tested, while the collision object still
    // holds the whole mesh, which is where the edge data hangs. Triangles of a height field pass
    // the first test but fail the second, so their contacts stay as Bullet made them.
    if (triangle->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE &&
        triangle->getCollisionObject()->getCollisionShape()->getShapeType() == TRIANGLE_MESH_SHAPE_PROXYTYPE) {
        btAdjustInternalEdgeContacts(cp, triangle, convex, part, index);
    }
    return true;
}

// Keeps a shape together with the buffers it reads. Bullet's mesh array and height field hold
// pointers into these vectors rather than copies, so the vectors must not be resized or freed
// while the shape is in use. Each instance sits behind a unique_ptr, so growing mShapes does not
// move it.
struct OwnedShape {
    std::unique_ptr<btCollisionShape> shape;
    std::vector<float> points;
    std::vector<int> indices;
    std::vector<float> heights;
    std::unique_ptr<btTriangleIndexVertexArray> array;
    std::unique_ptr<btTriangleInfoMap> edges;
    btVector3 offset{0, 0, 0};  // from the caller's origin to Bullet's (height fields are centred)
};

// Broadphase query callback that wakes the dynamic bodies whose bounds overlap the box asked
// about. Objects that are not rigid bodies fail the upcast and are passed over.
struct Wake final : btBroadphaseAabbCallback {
    bool process(const btBroadphaseProxy* proxy) override {
        if (btRigidBody* rb = btRigidBody::upcast(static_cast<btCollisionObject*>(proxy->m_clientObject))) {
            if (!rb->isStaticOrKinematicObject()) rb->activate(true);
        }
        // Returning true lets the query go on to the next overlapping proxy.
        return true;
    }
};

class BulletSim final : public Sim {
public:
    BulletSim(unsigned seed, const Stock& stock)
        : mStock(stock), mSavedFriction(gCalculateCombinedFrictionCallback), mSavedAdded(gContactAddedCallback), mSavedDeactivation(gDeactivationTime) {
        // Runs after the initialiser list has stored the previous globals; the other way round,
        // the destructor would restore this world's own values.
        useOwnGlobals();
        mWorld.setGravity(btVector3(0, -9.81f, 0));
        btContactSolverInfo& info = mWorld.getSolverInfo();
        info.m_numIterations = stock.iterations;
        if (stock.randomOrder) info.m_solverMode |= SOLVER_RANDMIZE_ORDER;
        if (stock.twoFrictionDirections) info.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS;
        // Bullet normally gathers small islands into one solver batch until a minimum size is
        // reached. A minimum of 1 hands over each island by itself.
        if (stock.islandsAlone) info.m_minimumSolverBatchSize = 1;
        // The seed fixes the sequence behind the random constraint order, so the same seed and
        // scene shuffle the same way. It has no effect on the order when randomOrder is off.
        mSolver.setRandSeed(seed);
    }
    // Takes everything out of the world by hand, because the vectors that own the bodies are
    // destroyed before mWorld and it would be left with dangling pointers. Vehicles and
    // constraints go first since they refer to bodies; slots emptied by remove() are skipped.
    ~BulletSim() override {
        for (auto& [chassis, car] : mCars) mWorld.removeVehicle(car.get());
        for (auto& c : mJoints) mWorld.removeConstraint(c.get());
        for (auto& c : mMotors) mWorld.removeConstraint(c.get());
        for (auto& b : mBodies) {
            if (b) mWorld.removeRigidBody(b.get());
        }
        gCalculateCombinedFrictionCallback = mSavedFriction;
        gContactAddedCallback = mSavedAdded;
        gDeactivationTime = mSavedDeactivation;
    }
    const char* name() const override { return "Bullet"; }

    // Builds the Bullet shape for a definition and returns its handle, which is the vector's size
    // after the push: the first shape is 1, and body() subtracts 1 to find it again.
    int shape(const ShapeDef& d) override {
        auto s = std::make_unique<OwnedShape>();
        switch (d.kind) {
            case ShapeDef::Box: {
                auto box = std::make_unique<btBoxShape>(d.half);
                // The margin may take at most half of the thinnest half extent, so a thin box
                // keeps a core. A half extent of 0.5 gets the full 0.05, one of 0.04 gets 0.02.
                // Bullet's box takes the margin out of its inner size, so the outer size does not
                // change.
                box->setMargin(std::min(kConvexRadius, 0.5f * d.half[d.half.minAxis()]));
                s->shape = std::move(box);
                break;
            }
            case ShapeDef::Sphere: s->shape = std::make_unique<btSphereShape>(d.radius); break;
            // Bullet wants the full distance between the two cap centres, hence the doubling: a
            // half height of 0.6 with radius 0.3 gives 1.2 between centres and 1.8 from end to
            // end.
            case ShapeDef::Capsule: s->shape = std::make_unique<btCapsuleShape>(d.radius, 2 * d.halfHeight); break;
            case ShapeDef::Cylinder: {
                auto cylinder = std::make_unique<btCylinderShape>(btVector3(d.radius, d.halfHeight, d.radius));
                cylinder->setMargin(std::min(kConvexRadius, 0.5f * std::min(d.radius, d.halfHeight)));
                s->shape = std::move(cylinder);
                break;
            }
            case ShapeDef::Hull: {
                // As the host does: the hull shrunk by its margin, so its surface stays at the points.
                btConvexHullComputer shrunk;
                // Each face moves inwards by 0.05, but by no more than a quarter of the hull's
                // inner radius: with an inner radius of 0.1 the shrink is 0.025. The call returns
                // the distance really used, and that must become the margin, or the outer surface
                // would no longer meet the given points.
                const float margin = shrunk.compute(d.points.data(), 3 * sizeof(float), int(d.points.size() / 3), kConvexRadius, 0.25f);
                // The hull shape copies these vertices, so the temporary computer may go out of
                // scope. The stride is that of btVector3, which has a fourth, unused component.
                auto hull = std::make_unique<btConvexHullShape>(&shrunk.vertices[0].x(), shrunk.vertices.size(), sizeof(btVector3));
                hull->setMargin(margin);
                s->shape = std::move(hull);
                break;
            }
            case ShapeDef::Mesh: {
                // Copies of the caller's arrays, since the vertex array below stores only pointers
                // and strides. They have to be filled before their data() is taken.
                s->points = d.points;
                s->indices.assign(d.indices.begin(), d.indices.end());
                s->array = std::make_unique<btTriangleIndexVertexArray>(int(s->indices.size() / 3), s->indices.data(), 3 * sizeof(int),
                                                                        int(s->points.size() / 3), s->points.data(), 3 * sizeof(float));
                auto mesh = std::make_unique<btBvhTriangleMeshShape>(s->array.get(), true, true);
                s->edges = std::make_unique<btTriangleInfoMap>();
                // Finds which triangles share edges and at what angle, and attaches the map to the
                // mesh, where edgeContact's correction looks it up. A non-null edges pointer is
                // also what tells body() to ask for the contact callback.
                btGenerateInternalEdgeInfo(mesh.get(), s->edges.get());
                s->shape = std::move(mesh);
                break;
            }
            case ShapeDef::HeightField: {
                s->heights = d.heights;
                const auto [lo, hi] = std::minmax_element(s->heights.begin(), s->heights.end());
                auto field = std::make_unique<btHeightfieldTerrainShape>(int(d.columns), int(d.rows), s->heights.data(), 1.0f, *lo, *hi,
                                                                         1, PHY_FLOAT, false);
                // Spreads samples, one unit apart by default, to the cell size in x and z. Heights
                // keep a scale of 1, so lo and hi can be used unscaled in the offset below.
                field->setLocalScaling(btVector3(d.cell, 1, d.cell));
                // Bullet centres the field on its bounds; the caller's origin is sample (0, 0) at height 0.
                s->offset = btVector3(0.5f * d.cell * float(d.columns - 1), 0.5f * (*lo + *hi), 0.5f * d.cell * float(d.rows - 1));
                s->shape = std::move(field);
                break;
            }
        }
        mShapes.push_back(std::move(s));
        return int(mShapes.size());
    }

    // Creates a rigid body on a shape handle and returns its index. Several bodies may share one
    // shape.
    int body(int shape, Motion motion, float mass, const btVector3& p, const btQuaternion& q, float friction) override {
        OwnedShape& s = *mShapes[size_t(shape - 1)];
        // Bullet takes zero mass to mean immovable, so the mass given for a static or kinematic
        // body is ignored and its inertia stays zero.
        const float m = motion == Motion::Dynamic ? mass : 0.0f;
        btVector3 inertia(0, 0, 0);
        if (m > 0) s.shape->calculateLocalInertia(m, inertia);
        btRigidBody::btRigidBodyConstructionInfo info(m, nullptr, s.shape.get(), inertia);
        // The offset is in the shape's own frame, so it is turned by q before being added. It is
        // zero for everything but height fields.
        info.m_startWorldTransform = btTransform(q, p + quatRotate(q, s.offset));
        info.m_friction = friction;
        info.m_restitution = 0;
        info.m_linearDamping = info.m_angularDamping = phys::bulletDamping(0.05f, kDt);
        auto body = std::make_unique<btRigidBody>(info);
        if (motion == Motion::Kinematic) {
            // Zero mass has made the body static, so that flag is swapped for the kinematic one.
            // This must precede addRigidBody, which leaves static bodies out of its list of moving
            // ones and puts them to sleep; Bullet would then not work out a kinematic body's
            // velocity.
            body->setCollisionFlags((body->getCollisionFlags() & ~btCollisionObject::CF_STATIC_OBJECT) |
                                    btCollisionObject::CF_KINEMATIC_OBJECT);
            body->setActivationState(DISABLE_DEACTIVATION);
        }
        // Without this flag Bullet does not call the contact-added callback for the pair. One
        // flagged body in a pair is enough, so only the mesh's body needs it.
        if (s.edges) body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        if (mStock.keepAwake && m > 0) body->setActivationState(DISABLE_DEACTIVATION);
        mWorld.addRigidBody(body.get());
        // The index is the size before the push. The five containers filled from here on must grow
        // together, as body indices address them all.
        mIndexOf[body.get()] = int(mBodies.size());
        mBodies.push_back(std::move(body));
        mKinematicVelocity.emplace_back(0, 0, 0);
        mKinematicSpin.emplace_back(0, 0, 0);
        mOffsets.push_back(s.offset);
        return int(mBodies.size() - 1);
    }

    // Deletes the body and leaves a null slot; a second call on the same index does nothing.
    void remove(int body) override {
        btRigidBody* rb = mBodies[size_t(body)].get();
        if (!rb) return;
        // A game wakes what rested on a body it removes: Bullet leaves it asleep in the air.
        btVector3 lo, hi;
        // The bounds are read while the body is still in the world, and the query runs after it
        // has left, so only neighbours are met. Growing the box by 0.05 on each side also reaches
        // bodies resting with a small gap.
        rb->getAabb(lo, hi);
        mWorld.removeRigidBody(rb);
        Wake wake;
        mWorld.getBroadphase()->aabbTest(lo - btVector3(0.05f, 0.05f, 0.05f), hi + btVector3(0.05f, 0.05f, 0.05f), wake);
        // The map is keyed by raw pointer, so the entry goes before the body is freed and its
        // address can be reused.
        mIndexOf.erase(rb);
        mBodies[size_t(body)].reset();
    }
    // A dynamic body takes the velocity at once. For a kinematic one it is only stored and applied
    // on every later step() until changed.
    void setVelocity(int body, const btVector3& v) override {
        btRigidBody* rb = mBodies[size_t(body)].get();
        if (!rb) return;
        if (rb->isKinematicObject()) mKinematicVelocity[size_t(body)] = v;
        else rb->setLinearVelocity(v);
        // Setting a velocity does not wake a sleeping body in Bullet, so it is woken here.
        rb->activate(true);
    }
    // Only kinematic bodies take a spin; for others the call has no effect.
    void setSpin(int body, const btVector3& w) override {
        btRigidBody* rb = mBodies[size_t(body)].get();
        if (!rb || !rb->isKinematicObject()) return;
        mKinematicSpin[size_t(body)] = w;
        rb->activate(true);
    }
    void setPosition(int body, const btVector3& p) override {
        btRigidBody* rb = mBodies[size_t(body)].get();
        if (!rb) return;
        btTransform t = rb->getWorldTransform();
        // Keeps the present rotation and adds the turned offset as body() does, so p means the
        // same point in both.
        t.setOrigin(p + quatRotate(t.getRotation(), mOffsets[size_t(body)]));
        rb->setWorldTransform(t);
        rb->activate(true);
    }
    // Advances by one fixed step. Kinematic bodies are moved first because Bullet derives their
    // velocity from the change of transform during the step, and contacts need that velocity to
    // carry or push things. At 3 m/s a body moves 0.05 per step.
    void step() override {
        for (size_t i = 0; i < mBodies.size(); ++i) {
            btRigidBody* rb = mBodies[i].get();
            if (!rb || !rb->isKinematicObject() || (mKinematicVelocity[i].isZero() && mKinematicSpin[i].isZero())) continue;
            btTransform t;
            btTransformUtil::integrateTransform(rb->getWorldTransform(), mKinematicVelocity[i], mKinematicSpin[i], kDt, t);
            rb->setWorldTransform(t);
        }
        // Zero substeps makes Bullet take a single step of exactly kDt, with no time carried over
        // between calls.
        mWorld.stepSimulation(kDt, 0);
    }
    bool exists(int body) const override { return mBodies[size_t(body)] != nullptr; }
    // A removed body yields a default BodyState. For kinematic bodies the velocity reported is the
    // one requested, not the one Bullet derived. Bodies with deactivation disabled do not read as
    // asleep.
    BodyState state(int body) const override {
        BodyState s;
        const btRigidBody* rb = mBodies[size_t(body)].get();
        if (!rb) return s;
        s.position = rb->getCenterOfMassPosition();
        s.rotation = rb->getOrientation();
        s.velocity = rb->isKinematicObject() ? mKinematicVelocity[size_t(body)] : rb->getLinearVelocity();
        s.spin = rb->getAngularVelocity();
        s.asleep = rb->getActivationState() == ISLAND_SLEEPING;
        return s;
    }
    btVector3 unitInertia(int body) const override {
        const btRigidBody* rb = mBodies[size_t(body)].get();
        return rb ? perKilogram(*rb) : btVector3(0, 0, 0);
    }
    // Makes one list per slot, removed bodies included, so the outer index is the body index.
    void touches(std::vector<std::vector<Touch>>& out) const override {
        out.assign(mBodies.size(), {});
        gatherTouches(*mWorld.getDispatcher(), mIndexOf, out);
    }

    int car(const btVector3& p) override {
        // Bullet's ray-cast vehicle with the host's test car's chassis, wheels and suspension
        // travel; its tuning is Bullet's demo car's.
        auto s = std::make_unique<OwnedShape>();
        s->shape = std::make_unique<btBoxShape>(btVector3(phys_test::kCarHalfWidth, phys_test::kCarHalfHeight, phys_test::kCarHalfLength));
        s->shape->setMargin(kConvexRadius);
        mShapes.push_back(std::move(s));
        // Going through body() gives the chassis a normal index, so state, touches and removal
        // work on it as on other bodies.
        const int chassis = body(int(mShapes.size()), Motion::Dynamic, 1200, p, btQuaternion::getIdentity(), 0.6f);
        btRaycastVehicle::btVehicleTuning tuning;
        tuning.m_suspensionStiffness = 20;
        tuning.m_suspensionCompression = 4.4f;
        tuning.m_suspensionDamping = 2.3f;
        tuning.m_frictionSlip = 1.0f;
        auto car = std::make_unique<btRaycastVehicle>(tuning, mBodies[size_t(chassis)].get(), &mRaycaster);
        // Axes by number: x is right, y is up and z is forward.
        car->setCoordinateSystem(0, 1, 2);
        for (int w = 0; w < 4; ++w) {
            // Wheels 0 and 1 are front, even ones are left. Wheel 3 is therefore rear right, at +x
            // and +z, since the front lies towards -z.
            const bool front = w < 2, left = w % 2 == 0;
            const btVector3 at(left ? -phys_test::kWheelX : phys_test::kWheelX, phys_test::kWheelY,
                               front ? -phys_test::kWheelZ : phys_test::kWheelZ);
            car->addWheel(at, btVector3(0, -1, 0), btVector3(-1, 0, 0), 0.3f, phys_test::kWheelRadius, tuning, front);
        }
        mWorld.addVehicle(car.get());
        mCars[chassis] = std::move(car);
        return chassis;
    }
    void carInput(int chassis, float throttle, float brake) override {
        auto it = mCars.find(chassis);
        if (it == mCars.end()) return;
        for (int w = 0; w < 4; ++w) {
            // The vehicle's forward axis is +z while the car drives towards -z, so the force is
            // negative: full throttle puts -3000 on each of wheels 2 and 3.
            if (w >= 2) it->second->applyEngineForce(-3000 * throttle, w);  // rear drive, forward is -z
            it->second->setBrake(brake / phys_test::kWheelRadius, w);
        }
        mBodies[size_t(chassis)]->activate(true);
    }

    // Returns the body indices in part order. Since cphys holds one world, one already running is
    // shut down here, so no HostSim may be in use across this call.
    std::vector<int> ragdoll(const btVector3& p, float jointFriction) override {
        // The host builds the figure (its parts' capsules, masses, inertia, damping and joint
        // frames, activated); this world gets copies of its bodies and cone-twist joints, stepped by
        // Bullet's own solver. The host's world goes once they are copied.
        cphysShutdown();
        cphysInit();
        std::vector<int> out;
        const phys::Ragdoll* r = phys::builtRagdoll(hostFigure(p, 1, jointFriction));
        for (size_t i = 0; r && i < r->parts.size(); ++i) {
            const btRigidBody& src = *phys::partBody(r->parts[i])->rb;
            const btCollisionShape* shape = src.getCollisionShape();
            auto copy = std::make_unique<OwnedShape>();
            if (shape->getShapeType() == CAPSULE_SHAPE_PROXYTYPE) {
                const auto* c = static_cast<const btCapsuleShape*>(shape);
                copy->shape = std::make_unique<btCapsuleShape>(c->getRadius(), 2 * c->getHalfHeight());
            } else if (shape->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
                copy->shape = std::make_unique<btSphereShape>(static_cast<const btSphereShape*>(shape)->getRadius());
            } else {
                // Ends the copying early. The list is then shorter than the part list, so the loop
                // below makes no joints and the caller gets only the bodies copied so far.
                break;  // a part shape the copy does not know
            }
            btRigidBody::btRigidBodyConstructionInfo info(r->parts[i].mass, nullptr, copy->shape.get(), r->parts[i].inertia);
            info.m_startWorldTransform = src.getWorldTransform();
            info.m_friction = src.getFriction();
            info.m_linearDamping = src.getLinearDamping();
            info.m_angularDamping = src.getAngularDamping();
            info.m_rollingFriction = src.getRollingFriction();
            info.m_spinningFriction = src.getSpinningFriction();
            auto body = std::make_unique<btRigidBody>(info);
            if (mStock.keepAwake) body->setActivationState(DISABLE_DEACTIVATION);
            body->setLinearVelocity(src.getLinearVelocity());
            body->setAngularVelocity(src.getAngularVelocity());
            mWorld.addRigidBody(body.get());
            mShapes.push_back(std::move(copy));
            mIndexOf[body.get()] = int(mBodies.size());
            out.push_back(int(mBodies.size()));
            mBodies.push_back(std::move(body));
            mKinematicVelocity.emplace_back(0, 0, 0);
        mKinematicSpin.emplace_back(0, 0, 0);
            mOffsets.emplace_back(0, 0, 0);
        }
        // A second pass, because a joint needs both of its bodies to exist. part.parent is a part
        // number, and out turns it into an index in this world, which may already hold other
        // bodies.
        for (size_t i = 0; r && out.size() == r->parts.size() && i < r->parts.size(); ++i) {
            const phys::RagdollPart& part = r->parts[i];
            if (!part.joint) continue;
            auto c = std::make_unique<btConeTwistConstraint>(*mBodies[size_t(out[size_t(part.parent)])], *mBodies[size_t(out[i])],
                                                             part.joint->getAFrame(), part.joint->getBFrame());
            c->setLimit(part.joint->getSwingSpan1(), part.joint->getSwingSpan2(), part.joint->getTwistSpan(), 1.0f, part.joint->getBiasFactor());
            c->setDamping(0);
            // True turns off collision between the two linked bodies, whose shapes may overlap at
            // the joint.
            mWorld.addConstraint(c.get(), true);
            mJoints.push_back(std::move(c));
            if (part.motor && part.motor->frictionImpulse > 0) {
                // The joint's friction as Bullet's own: a free six-axis joint whose turning motors
                // hold the parts' relative spin at zero with at most the friction's torque.
                auto m = std::make_unique<btGeneric6DofSpring2Constraint>(*mBodies[size_t(out[size_t(part.parent)])], *mBodies[size_t(out[i])],
                                                                          part.joint->getAFrame(), part.joint->getBFrame());
                m->setLinearLowerLimit(btVector3(1, 1, 1));  // lower above upper: free
                m->setLinearUpperLimit(btVector3(-1, -1, -1));
                m->setAngularLowerLimit(btVector3(1, 1, 1));
                m->setAngularUpperLimit(btVector3(-1, -1, -1));
                // In this constraint axes 0 to 2 are linear and 3 to 5 angular, so only turning is
                // resisted.
                for (int axis = 3; axis < 6; ++axis) {
                    m->enableMotor(axis, true);
                    m->setTargetVelocity(axis, 0);
                    m->setMaxMotorForce(axis, part.maxFrictionTorque);
                }
                mWorld.addConstraint(m.get(), true);
                mMotors.push_back(std::move(m));
            }
        }
        cphysShutdown();
        useOwnGlobals();  // the host's world set its own and cleared them when it went
        return out;
    }

private:
    /// Bullet keeps these in globals: they are set while this world lives.
    static void useOwnGlobals() {
        gDeactivationTime = kBulletDeactivationTime;
        gCalculateCombinedFrictionCallback = geometricFriction;
        gContactAddedCallback = edgeContact;
    }

    Stock mStock;
    // Order matters from here down: the world is built from the four members before it and is
    // destroyed before them. Likewise shapes outlive bodies, and the raycaster outlives the cars
    // that point to it.
    btDefaultCollisionConfiguration mConfig;
    btCollisionDispatcher mDispatcher{&mConfig};
    btDbvtBroadphase mBroadphase;
    btSequentialImpulseConstraintSolver mSolver;
    btDiscreteDynamicsWorld mWorld{&mDispatcher, &mBroadphase, &mSolver, &mConfig};
    std::vector<std::unique_ptr<OwnedShape>> mShapes;
    std::vector<std::unique_ptr<btRigidBody>> mBodies;
    std::vector<std::unique_ptr<btConeTwistConstraint>> mJoints;
    std::vector<std::unique_ptr<btGeneric6DofSpring2Constraint>> mMotors;  // the joints' friction
    btDefaultVehicleRaycaster mRaycaster{&mWorld};
    std::map<int, std::unique_ptr<btRaycastVehicle>> mCars;  // by chassis index
    // Parallel to mBodies, with an entry for each slot even when the body is not kinematic.
    std::vector<btVector3> mKinematicVelocity, mKinematicSpin, mOffsets;
    std::unordered_map<const btCollisionObject*, int> mIndexOf;
    CalculateCombinedCallback mSavedFriction;
    ContactAddedCallback mSavedAdded;
    btScalar mSavedDeactivation;
};

}  // namespace

std::unique_ptr<Sim> bulletSim(unsigned seed, const Stock& stock) { return std::make_unique<BulletSim>(seed, stock); }

}  // namespace proving
