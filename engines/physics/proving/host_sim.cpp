// The host's world through cphys; states and contacts read from its Bullet bodies.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "module.h"
#include "physics_fixture.h"
#include "ragdoll_figure.h"
#include "sim.h"
#include "vehicle_scene.h"

namespace proving {

namespace {

// Drives the cphys world through its own calls and reads results straight from the Bullet bodies
// inside it. Callers use small indices into mIds, which holds the cphys ids; track() adds each new
// body there and to the pointer map that contact gathering needs. The world is global, so the
// constructor replaces any that was running and the destructor shuts it down. Vehicles have a
// second id, kept apart from their chassis body's id, and characters get no index. hostFigure(),
// at the end, builds the ragdoll for both this class and the Bullet one.
class HostSim final : public Sim {
public:
    HostSim(unsigned seed, int maxBodies) {
        phys::setSolverSeed(seed);
        // Clears any world left by an earlier run, so that the limits and gravity configured next
        // apply to the one cphysInit starts. Two HostSim objects cannot live side by side, as the
        // second would shut down the first one's world.
        cphysShutdown();
        cphysConfigure(maxBodies, 0, -9.81f, 0);
        cphysInit();
    }
    ~HostSim() override {
        cphysShutdown();
        // Puts the seed back to 0, so this run's value does not carry over to later worlds.
        phys::setSolverSeed(0);
    }
    const char* name() const override { return "host"; }

    // Returns the cphys shape id unchanged as the handle, and body() passes it back as it is. An
    // unknown kind gives 0.
    int shape(const ShapeDef& d) override {
        switch (d.kind) {
            case ShapeDef::Box: return int(cphysShapeBox(d.half.x(), d.half.y(), d.half.z()));
            case ShapeDef::Sphere: return int(cphysShapeSphere(d.radius));
            // The half height comes before the radius here, the reverse of Bullet's own capsule
            // constructor.
            case ShapeDef::Capsule: return int(cphysShapeCapsule(d.halfHeight, d.radius));
            case ShapeDef::Cylinder: return int(cphysShapeCylinder(d.halfHeight, d.radius));
            case ShapeDef::Hull:
                // Hulls and meshes share one call: a hull passes no indices and a 1 after them, a
                // mesh passes its triangles and a 0. The count is in points, so 24 floats make 8.
                return int(cphysShapeMesh(d.points.data(), uint32_t(d.points.size() / 3), nullptr, 0, 1, 1, 1, 1));
            case ShapeDef::Mesh:
                return int(cphysShapeMesh(d.points.data(), uint32_t(d.points.size() / 3), d.indices.data(),
                                          uint32_t(d.indices.size()), 0, 1, 1, 1));
            case ShapeDef::HeightField:
                return int(cphysShapeHeightField(d.heights.data(), uint32_t(d.heights.size()), d.columns, d.rows, nullptr, 0,
                                                 d.cell, 1, 1, 1));
        }
        return 0;
    }

    // Returns the new index, or -1 if cphys refuses the body; in that case nothing is tracked.
    int body(int shape, Motion motion, float mass, const btVector3& p, const btQuaternion& q, float friction) override {
        // Position, then quaternion with w last, then a scale of 1 on each axis.
        const float pose[10] = {p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.w(), 1, 1, 1};
        const int type = motion == Motion::Static ? CPHYS_STATIC : motion == Motion::Kinematic ? CPHYS_KINEMATIC : CPHYS_DYNAMIC;
        const uint32_t id = cphysBodyCreate(mNextEntity++, uint32_t(shape), type, mass, 0, 0, 1, pose);
        if (!id) return -1;
        cphysBodySetFriction(id, friction);
        return track(id);
    }

    void remove(int body) override {
        // Must come first: the pointer is found through the id, which is gone after the next two
        // lines. The slot stays, so later indices do not shift.
        mIndexOf.erase(rigid(body));
        cphysBodyRemove(mIds[size_t(body)]);
        mIds[size_t(body)] = 0;
    }
    void setVelocity(int body, const btVector3& v) override {
        cphysBodySetLinearVelocity(mIds[size_t(body)], v.x(), v.y(), v.z());
    }
    void setSpin(int body, const btVector3& w) override {
        cphysBodySetAngularVelocity(mIds[size_t(body)], w.x(), w.y(), w.z());
    }
    void setPosition(int body, const btVector3& p) override { cphysBodySetPosition(mIds[size_t(body)], p.x(), p.y(), p.z()); }
    void step() override { phys_test::runSteps(1); }

    bool exists(int body) const override { return rigid(body) != nullptr; }

    // Gives a default state when the id no longer finds a body. Kinematic velocity comes from the
    // host's own record, matching how BulletSim reports the requested one.
    BodyState state(int body) const override {
        BodyState s;
        const phys::Body* b = phys::findBody(mIds[size_t(body)]);
        if (!b) return s;
        const btRigidBody& rb = *b->rb;
        s.position = rb.getCenterOfMassPosition();
        s.rotation = rb.getOrientation();
        s.velocity = b->motion == CPHYS_KINEMATIC ? b->kinematicLinear : rb.getLinearVelocity();
        s.spin = rb.getAngularVelocity();
        s.asleep = rb.getActivationState() == ISLAND_SLEEPING;
        return s;
    }

    btVector3 unitInertia(int body) const override {
        const btRigidBody* rb = rigid(body);
        return rb ? perKilogram(*rb) : btVector3(0, 0, 0);
    }

    void touches(std::vector<std::vector<Touch>>& out) const override {
        // Sized by mIds, removed bodies included, so the outer index is the body index.
        out.assign(mIds.size(), {});
        gatherTouches(*phys::world()->world.getDispatcher(), mIndexOf, out);
    }

    // Creates the vehicle and tracks its chassis as an ordinary body, so the index returned works
    // with state() and the rest. mCars leads from that index back to the vehicle id that
    // carInput() needs.
    int car(const btVector3& p) override {
        const std::vector<float> blob = phys_test::carBlob();
        const auto pose = phys_test::poseAt(p.x(), p.y(), p.z());
        const uint32_t id = cphysVehicleCreate(mNextEntity++, phys_test::carChassis(), blob.data(), uint32_t(blob.size()), pose.data());
        if (!id) return -1;
        const int chassis = track(cphysVehicleBodyId(id));
        mCars[chassis] = id;
        return chassis;
    }
    void carInput(int chassis, float throttle, float brake) override {
        auto it = mCars.find(chassis);
        if (it == mCars.end()) return;
        // Throttle goes in the first slot and the same brake value in each of the last four.
        const float input[9] = {throttle, 0, 1, 1, 1, brake, brake, brake, brake};
        cphysVehicleSetInput(it->second, input, 9);
    }

    bool character(const btVector3& p) override {
        const uint32_t shape = cphysShapeCapsule(0.6f, 0.3f);
        // p is the point on the ground. The capsule's centre is 0.6 + 0.3 = 0.9 above its lowest
        // point, and 0.02 more starts it clear of the floor: with p.y at 0 the centre is at 0.92.
        const auto pose = phys_test::poseAt(p.x(), p.y() + 0.9f + 0.02f, p.z());
        return shape && cphysCharacterCreate(mNextEntity++, shape, pose.data(), 0) != 0;
    }

    std::vector<int> ragdoll(const btVector3& p, float jointFriction) override {
        const uint32_t id = hostFigure(p, mNextEntity, jointFriction);
        // hostFigure() uses two entity numbers per part, so the counter skips that many to keep
        // later ones distinct. It does so even when creation failed, and the result is then an
        // empty list.
        mNextEntity += 2 * kFigureParts;
        std::vector<int> out;
        for (uint32_t k = 0; id && k < cphysRagdollPartCount(id); ++k) out.push_back(track(cphysRagdollBodyId(id, k)));
        return out;
    }

private:
    // Appends the id and returns its index. The pointer map gets an entry only if the body is
    // found.
    int track(uint32_t id) {
        mIds.push_back(id);
        if (const phys::Body* b = phys::findBody(id)) mIndexOf[b->rb.get()] = int(mIds.size() - 1);
        return int(mIds.size() - 1);
    }
    const btRigidBody* rigid(int body) const {
        const phys::Body* b = phys::findBody(mIds[size_t(body)]);
        return b ? b->rb.get() : nullptr;
    }

    uint32_t mNextEntity = 1;
    std::vector<uint32_t> mIds;  // cphys body ids by index, 0 once removed
    std::unordered_map<int, uint32_t> mCars;  // vehicle ids by chassis index
    std::unordered_map<const btCollisionObject*, int> mIndexOf;
};

}  // namespace

// Builds the figure at p in the running cphys world and activates it. Returns the ragdoll id, or 0
// if creating or activating fails.
uint32_t hostFigure(const btVector3& p, uint32_t firstEntity, float jointFriction) {
    std::vector<uint32_t> pairs;
    std::vector<float> parts, poses;
    const std::vector<float> blob = figureBlob(jointFriction);
    uint32_t entity = firstEntity;
    for (const FigurePart& f : kFigure) {
        // Two consecutive numbers per part: starting from 1, the pairs are (1, 2), (3, 4) and so
        // on.
        pairs.insert(pairs.end(), {entity, entity + 1});
        entity += 2;
        // Thirteen floats per part: a ten-float pose with no rotation and unit scale, then a
        // second point. Both positions are shifted by p, which is why the root pose below stays at
        // the origin.
        parts.insert(parts.end(), {f.jx + p.x(), f.jy + p.y(), f.jz + p.z(), 0, 0, 0, 1, 1, 1, 1, f.tx + p.x(), f.ty + p.y(), f.tz + p.z()});
        // The same ten-float pose again, so activation starts each part where it was created.
        poses.insert(poses.end(), {f.jx + p.x(), f.jy + p.y(), f.jz + p.z(), 0, 0, 0, 1, 1, 1, 1});
    }
    const float root[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    const uint32_t id = cphysRagdollCreate(root, pairs.data(), uint32_t(pairs.size()), parts.data(), blob.data(), uint32_t(blob.size()));
    return id && cphysRagdollActivate(id, poses.data(), nullptr, 0, 0, 1.0f) ? id : 0;
}

std::unique_ptr<Sim> hostSim(unsigned seed, int maxBodies) { return std::make_unique<HostSim>(seed, maxBodies); }

}  // namespace proving
