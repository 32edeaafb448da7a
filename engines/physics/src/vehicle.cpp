// Wheeled vehicles: the registry, creation from a settings blob, tuning, driver inputs, the state
// read-out and reset. The per-step simulation is in vehicle_step.cpp.
#include "vehicle.h"

#include <algorithm>
#include <string>

#include "module.h"

namespace phys {

namespace {

constexpr float kDegToRad = 0.017453292519943295f;
constexpr float kRadToDeg = 57.29577951308232f;

Vehicles& vehicles() { return module().vehicles; }

// Null when there is no world or the id is unknown, so callers need one check for both. The
// pointer goes into a map node: it stays valid while other vehicles come and go, and dies when
// this record is erased.
Vehicle* findVehicle(uint32_t id) {
    if (!world()) return nullptr;
    auto& r = vehicles().records;
    auto it = r.find(id);
    return it == r.end() ? nullptr : &it->second;
}

// Creation and tuning both parse through here, so a refused record is logged once under the
// caller's name and comes back as an empty optional.
std::optional<VehicleSettings> parseOrLog(const char* fn, const float* blob, uint32_t count) {
    std::string why;
    std::optional<VehicleSettings> s = parseVehicleBlob(blob, count, &why);
    if (!s) logError("%s: settings record refused: %s", fn, why.c_str());
    return s;
}

// The chassis shape with its centre of mass moved by (0, shift, 0); the geometry stays in place.
ShapeRef shiftedCentreOfMass(const ShapeRef& shape, float shift) {
    // The shift goes into a copy, because the shape found by id may serve other bodies, whose
    // centre of mass must not move.
    auto shifted = std::make_shared<Shape>(*shape);
    shifted->geometryCom += btVector3(0, shift, 0);
    auto compound = std::make_shared<btCompoundShape>(false, 1);
    // Bullet takes a body's origin as its centre of mass, so the geometry is hung at minus the
    // centre. With the centre moved from y = 0.5 to 0.2, the child sits at -0.2. The compound does
    // not own its child; the copy's own geometry reference has to outlive it.
    compound->addChildShape(btTransform(btQuaternion::getIdentity(), -shifted->geometryCom),
                            shifted->geometry.get());
    shifted->centred = compound;
    return shifted;
}

float lowestLocalY(const Shape& shape) {
    btVector3 lo, hi;
    shape.geometry->getAabb(btTransform(btQuaternion::getIdentity(), shape.offset), lo, hi);
    return lo.y();
}

bool entityHasVehicle(uint32_t entity) {
    for (const auto& [id, v] : vehicles().records) {
        if (v.entity == entity) return true;
    }
    return false;
}

// Takes away only the chassis body; the caller erases the record. The body is looked up first
// because it may already be gone.
void removeVehicle(Vehicle& v) {
    World* w = world();
    if (!w) return;
    if (findBody(v.body)) cphysBodyRemove(v.body);
}

void zeroWheelState(VehicleWheel& wheel) {
    wheel.angularVelocity = 0;
    wheel.rotationAngle = 0;
}

}  // namespace

float curveValue(const Curve& c, float x) {
    if (c.empty()) return 0;
    // Written as a negated comparison so that a NaN x also takes the first value.
    if (!(x > c.front().x)) return c.front().y;
    for (size_t i = 1; i < c.size(); ++i) {
        // The first point at or beyond x ends the segment. On the default lateral curve, x = 1.5
        // lies between (0, 0) and (3, 1.2) and gives 1.2 × 1.5 / 3 = 0.6. Two points with the same
        // x make a step: that x itself reads the first of them, anything above starts from the
        // last.
        if (x <= c[i].x) {
            const CurvePoint& a = c[i - 1];
            const CurvePoint& b = c[i];
            const float span = b.x - a.x;
            return span > 0 ? a.y + (b.y - a.y) * (x - a.x) / span : b.y;
        }
    }
    return c.back().y;
}

// Runs at creation and on every retune. Optional settings and empty curves leave the vehicle's
// present value alone, so creation has to fill in the default curves before calling it; the other
// tunable fields are overwritten.
bool applyVehicleTuning(Vehicle& v, const VehicleSettings& s) {
    v.engineMaxTorque = s.engineMaxTorque;
    v.engineMinRpm = s.engineMinRpm;
    v.engineMaxRpm = s.engineMaxRpm;
    if (s.engineInertia) v.engineInertia = *s.engineInertia;
    if (s.engineAngularDamping) v.engineDamping = *s.engineAngularDamping;
    v.idleRpm = s.engineMinRpm;
    if (!s.engineCurve.empty()) v.engineCurve = s.engineCurve;
    if (s.clutchStrength) v.clutchStrength = *s.clutchStrength;
    v.maxClutchTorque = s.maxClutchTorque;
    v.limitedSlipRatio = s.limitedSlipRatio;

    bool changed = false;
    const size_t n = std::min(v.wheels.size(), s.wheels.size());
    for (size_t i = 0; i < n; ++i) {
        VehicleWheel& w = v.wheels[i];
        const WheelSettings& ws = s.wheels[i];
        // Compared before the assignments below, which would otherwise hide the difference.
        changed |= w.radius != ws.radius || w.frequency != ws.suspensionFrequency ||
                   w.damping != ws.suspensionDamping;
        w.radius = ws.radius;
        w.frequency = ws.suspensionFrequency;
        w.damping = ws.suspensionDamping;
        w.maxSteerAngle = ws.maxSteerAngle;
        w.gripScale = ws.gripScale;
        w.frictionCoupling = ws.frictionCoupling;
        if (!ws.lateral.empty()) w.lateral = ws.lateral;
        if (!ws.longitudinal.empty()) w.longitudinal = ws.longitudinal;
        // Derived from the curve now in force, new or kept, so it has to follow the curve
        // assignment.
        w.peakSlipAngle = peakSlipAngle(w.lateral);
    }
    v.maxSteerAngle = 0;
    for (const VehicleWheel& w : v.wheels) v.maxSteerAngle = std::max(v.maxSteerAngle, w.maxSteerAngle);
    // A smaller steering lock takes effect at once on a wheel already turned further. The limit
    // starts from 0 above, so the clamp's bounds cannot cross.
    v.steerAngle = std::clamp(v.steerAngle, -v.maxSteerAngle, v.maxSteerAngle);

    v.steerSim = s.steerSim;
    v.steerInertia = s.steerInertia;
    v.steerDamping = s.steerDamping;
    v.steerLowSpeedFriction = s.steerLowSpeedFriction;
    v.mechanicalTrail = s.mechanicalTrail;
    v.pneumaticTrail = s.pneumaticTrail;
    v.trailPastPeak = s.trailPastPeak;
    v.maxSteerTorque = s.maxSteerTorque;
    v.steerStiffness = s.steerStiffness;
    v.feedbackReduction = s.feedbackReduction;
    v.maxSteerRate = s.maxSteerRate;
    v.endStopZone = s.endStopZone;
    v.endStopStiffness = s.endStopStiffness;
    v.endStopDamping = s.endStopDamping;
    v.steerFriction = s.steerFriction;
    v.torqueSlewTime = s.torqueSlewTime;
    // The vehicle's own mass from creation, whatever this blob says.
    v.downforceCoef = aeroCoefficient(v.mass, s.downforceG);
    // Uses the creation mass too, as downforce does.
    v.dragCoef = aeroCoefficient(v.mass, s.dragG);
    v.barStiffness.resize(v.antiRollBars.size());
    for (size_t i = 0; i < v.antiRollBars.size(); ++i) {
        // antiRollStiffness scales with the mass in the blob; the factor swaps that for the
        // creation mass. A 1,500 kg vehicle retuned with a 1,000 kg blob gets 1.5 times the
        // computed value.
        v.barStiffness[i] = antiRollStiffness(s, v.antiRollBars[i]) * (v.mass / s.mass);
    }
    v.maxPitchRollRad = s.maxPitchRollDeg * kDegToRad;
    return changed;
}

void destroyAllVehicles() {
    auto& r = vehicles().records;
    // The bodies go first, since their handles are held only in the records that clear() drops.
    for (auto& [id, v] : r) removeVehicle(v);
    r.clear();
}

}  // namespace phys

using namespace phys;

extern "C" {

// Returns the new vehicle's id, or 0 after a refusal. Settings, shape and entity are checked
// before the world is ensured, so a call refused for one of those does not bring a world into
// being.
uint32_t cphysVehicleCreate(uint32_t entity, uint32_t chassisShapeId, const float* blob,
                            uint32_t blobLength, const float* pose) {
    const char* fn = "cphysVehicleCreate";
    return guarded(fn, 0u, [&]() -> uint32_t {
        const std::optional<VehicleSettings> s = parseOrLog(fn, blob, blobLength);
        if (!s) return 0;
        ShapeRef shape = findShape(chassisShapeId);
        if (!shape) {
            logError("%s: no chassis shape %u", fn, chassisShapeId);
            return 0;
        }
        if (isTriangleMesh(*shape)) {
            logError("%s: a chassis cannot use a triangle mesh (shape %u)", fn, chassisShapeId);
            return 0;
        }
        // The automatic shift is half the height of the shape's lowest point: a chassis reaching
        // down to y = -0.6 has its centre of mass lowered by 0.3 m. The blob's own shift is
        // ignored in that case.
        const float shift = s->autoCenterOfMass ? 0.5f * lowestLocalY(*shape) : s->centerOfMassShiftY;
        if (shift != 0 && std::isfinite(shift)) shape = shiftedCentreOfMass(shape, shift);
        if (entity == 0) {
            logError("%s: entity 0", fn);
            return 0;
        }
        ensureWorld();
        if (entityHasVehicle(entity)) {
            logError("%s: entity %u already carries a vehicle", fn, entity);
            return 0;
        }
        // The body gets chassisMass, which is 0 when the blob has no positive mass, while v.mass
        // below falls back to the default vehicle mass. Nothing has been registered yet, so a
        // failure here leaves no record to undo.
        const uint32_t body =
            createBodyWithShape(entity, shape, CPHYS_DYNAMIC, s->chassisMass, false, false, true, pose);
        if (!body) return 0;

        Vehicle v;
        v.body = body;
        v.entity = entity;
        v.mass = s->mass;
        v.engineCurve = defaultEngineCurve();
        v.differentials = s->differentials;
        v.antiRollBars = s->antiRollBarPairs;
        v.wheels.resize(s->wheels.size());
        for (size_t i = 0; i < s->wheels.size(); ++i) {
            const WheelSettings& ws = s->wheels[i];
            VehicleWheel& w = v.wheels[i];
            // These wheel fields are set only here; a later retune does not touch them.
            w.attach = btVector3(ws.position[0], ws.position[1], ws.position[2]);
            w.width = ws.width;
            w.suspensionMax = ws.suspensionMax;
            w.suspensionMin = ws.suspensionMin;
            // The suspension starts fully extended.
            w.suspensionLength = ws.suspensionMax;
            w.inertia = ws.inertia;
            // The defaults must be in place before applyVehicleTuning, which replaces a curve only
            // when the blob carries one.
            w.lateral = defaultLateralCurve();
            w.longitudinal = defaultLongitudinalCurve();
        }
        applyVehicleTuning(v, *s);
        // Needs the rpm limits that the tuning call has just set.
        v.engineRpm = std::clamp(v.idleRpm, v.engineMinRpm, v.engineMaxRpm);
        // Ids start at 1, which keeps 0 free to mean failure.
        const uint32_t id = vehicles().nextId++;
        vehicles().records.emplace(id, std::move(v));
        if (Body* b = findBody(body)) b->vehicle = true;
        return id;
    });
}

void cphysVehicleDestroy(uint32_t id) {
    auto& r = vehicles().records;
    auto it = r.find(id);
    if (it == r.end()) return;
    removeVehicle(it->second);
    r.erase(it);
}

// The blob is read in full, as for creation, but only its tunable part is applied: mass,
// attachment points, suspension travel, differentials and bar pairs stay as created. The wheel
// count must match, because wheels are paired by index.
void cphysVehicleSetTuning(uint32_t id, const float* blob, uint32_t blobLength) {
    const char* fn = "cphysVehicleSetTuning";
    Vehicle* v = findVehicle(id);
    if (!v) return;
    guardedVoid(fn, [&] {
        const std::optional<VehicleSettings> s = parseOrLog(fn, blob, blobLength);
        if (!s) return;
        if (s->wheels.size() != v->wheels.size()) {
            logError("%s: the blob has %zu wheels, vehicle %u has %zu", fn, s->wheels.size(), id,
                     v->wheels.size());
            return;
        }
        if (applyVehicleTuning(*v, *s)) {
            // A sleeping chassis would not settle to its new ride height, so a changed radius or
            // spring wakes it.
            if (Body* b = findBody(v->body)) b->rb->activate(true);
        }
    });
}

uint32_t cphysVehicleBodyId(uint32_t id) {
    const Vehicle* v = findVehicle(id);
    return v ? v->body : 0;
}

uint32_t cphysVehicleWheelCount(uint32_t id) {
    const Vehicle* v = findVehicle(id);
    return v ? uint32_t(v->wheels.size()) : 0;
}

// Returns the number of vehicles even when it exceeds capacity, so a caller can ask with capacity
// 0 and then allocate. Either array may be null; entries come in ascending id order.
uint32_t cphysVehicleList(uint32_t* ids, uint32_t* entities, uint32_t capacity) {
    if (!world()) return 0;
    uint32_t n = 0;
    for (const auto& [id, v] : vehicles().records) {
        if (n < capacity) {
            if (ids) ids[n] = id;
            if (entities) entities[n] = v.entity;
        }
        ++n;
    }
    return n;
}

// Floats 0 to 4 are throttle, steering, steering torque scale, gear ratio and clutch, then one
// brake torque per wheel. A value that is missing or not finite keeps what was set before.
void cphysVehicleSetInput(uint32_t id, const float* input, uint32_t count) {
    Vehicle* v = findVehicle(id);
    if (!v || !input) return;
    auto take = [&](uint32_t i, float& field, float lo, float hi) {
        if (i < count && std::isfinite(input[i])) field = std::clamp(input[i], lo, hi);
    };
    const float before[5] = {v->throttle, v->steering, v->steerTorqueScale, v->gearRatio, v->clutch};
    take(0, v->throttle, 0, 1);
    take(1, v->steering, -1, 1);
    take(2, v->steerTorqueScale, 0, 1);
    // The gear ratio alone has no range: zero and negative ratios pass through.
    if (count > 3 && std::isfinite(input[3])) v->gearRatio = input[3];
    take(4, v->clutch, 0, 1);
    const float after[5] = {v->throttle, v->steering, v->steerTorqueScale, v->gearRatio, v->clutch};
    // Any change wakes the chassis: a parked car whose brakes are released must roll.
    bool changed = !std::equal(before, before + 5, after);
    bool braking = false;
    for (size_t i = 0; i < v->wheels.size() && 5 + i < count; ++i) {
        const float t = input[5 + i];
        if (!std::isfinite(t)) continue;
        const float torque = std::max(t, 0.0f);
        changed |= torque != v->wheels[i].brakeTorque;
        v->wheels[i].brakeTorque = torque;
        braking |= t > 0;
    }
    // Held throttle, steering or brakes wake the chassis on every call, changed or not, so it
    // cannot fall asleep under a driver who is acting on it.
    if (changed || v->throttle != 0 || v->steering != 0 || braking) {
        if (Body* b = findBody(v->body)) b->rb->activate(true);
    }
}

// Writes 11 floats for the vehicle and then 11 per wheel.
void cphysVehicleGetState(uint32_t id, float* out, uint32_t capacity) {
    if (!out || capacity == 0) return;
    // Zeroed first, so an unknown vehicle, a wheel off the ground or spare room at the end reads
    // as zeros.
    std::fill(out, out + capacity, 0.0f);
    const Vehicle* v = findVehicle(id);
    if (!v) return;
    const Body* b = findBody(v->body);
    if (!b) return;
    const btRigidBody& rb = *b->rb;
    const btVector3 lin = rb.getLinearVelocity(), ang = rb.getAngularVelocity();
    // The chassis faces -Z in its own frame, so float 0 is negative when it rolls backwards.
    const btVector3 forward = rb.getWorldTransform().getBasis() * btVector3(0, 0, -1);
    int touching = 0;
    for (const VehicleWheel& w : v->wheels) touching += w.contact ? 1 : 0;
    const float head[11] = {lin.dot(forward), v->engineRpm, float(touching), lin.x(), lin.y(),
                            lin.z(), ang.x(), ang.y(), ang.z(), v->steerAngle * kRadToDeg,
                            v->aligningTorque};
    std::copy(head, head + std::min<uint32_t>(capacity, 11), out);
    // Turns impulses of one step into average forces: 50 N·s over 1/60 s reads as 3,000 N.
    const float invDt = v->stepDt > 0 ? 1.0f / v->stepDt : 0.0f;
    // A wheel is written only when its whole block fits. With capacity 40, wheels 0 and 1 fill
    // floats 11 to 32 and a third, which needs 44, is left out. The 64-bit arithmetic keeps the
    // sum from wrapping.
    for (size_t j = 0; j < v->wheels.size() && 22 + 11 * uint64_t(j) <= capacity; ++j) {
        const VehicleWheel& w = v->wheels[j];
        float* o = out + 11 + 11 * j;
        o[2] = w.lateralVelocity < 0 ? -w.lateralSlipDeg : w.lateralSlipDeg;
        o[3] = w.suspensionLength;
        o[4] = w.steerAngle * kRadToDeg;
        o[9] = w.angularVelocity;
        // Off the ground only slip, suspension length, steering angle and spin are reported;
        // contact and forces stay at zero.
        if (!w.contact) {
            o[1] = w.longitudinalSlip;
            continue;
        }
        o[0] = 1;
        // The stored slip is unsigned. It is reported as negative when the slip speed runs against
        // the direction of travel; if either speed is zero it stays positive.
        const bool opposite = (w.longitudinalVelocity < 0) != (w.slipSpeed < 0) &&
                              w.longitudinalVelocity != 0 && w.slipSpeed != 0;
        o[1] = opposite ? -w.longitudinalSlip : w.longitudinalSlip;
        const float lateral = std::fabs(w.lateralImpulse) * invDt;
        // The lateral force is reported with the sign opposite to the sideways velocity it
        // resists.
        o[5] = w.lateralVelocity < 0 ? lateral : -lateral;
        const float longitudinal = std::fabs(w.longitudinalImpulse) * invDt;
        o[6] = w.slipSpeed >= 0 ? longitudinal : -longitudinal;
        o[7] = w.lateralVelocity;
        o[8] = w.slipSpeed;
        // Spring and bump stop together, floored at zero so that the reported load is never a
        // pull.
        o[10] = std::max(0.0f, w.suspensionImpulse + w.stopImpulse) * invDt;
    }
}

void cphysVehicleReset(uint32_t id, float px, float py, float pz, float qx, float qy, float qz,
                       float qw) {
    Vehicle* v = findVehicle(id);
    if (!v) return;
    // Both pose checks come before any change, so a refused reset leaves the vehicle exactly as it
    // was.
    if (!finite3(px, py, pz) || !finite3(qx, qy, qz) || !std::isfinite(qw)) {
        logError("cphysVehicleReset: pose (%g, %g, %g), (%g, %g, %g, %g) is not finite", px, py, pz,
                 qx, qy, qz, qw);
        return;
    }
    btQuaternion q(qx, qy, qz, qw);
    // Finite components can still overflow when squared: one of 1e20 gives an infinite length.
    if (!withinWorld(px, py, pz) || !std::isfinite(q.length2())) {
        logError("cphysVehicleReset: position (%g, %g, %g) is farther than %g m out, or rotation (%g, %g, %g, %g) "
                 "is too large to normalise",
                 px, py, pz, double(kMaxCoordinate), qx, qy, qz, qw);
        return;
    }
    // A quaternion shorter than 0.001 has no dependable direction to normalise and counts as no
    // rotation.
    q = q.length2() < 1e-6f ? btQuaternion::getIdentity() : q.normalized();
    if (Body* b = findBody(v->body)) {
        // Both setters place the body, wake it and set the record's previous and current pose.
        cphysBodySetRotation(v->body, q.x(), q.y(), q.z(), q.w());
        cphysBodySetPosition(v->body, px, py, pz);
        // The pose setters leave motion to be cleared here; otherwise the vehicle would carry its
        // old speed into the new place.
        b->rb->setLinearVelocity(btVector3(0, 0, 0));
        b->rb->setAngularVelocity(btVector3(0, 0, 0));
        b->rb->clearForces();
    }
    // Driver inputs return to a new record's defaults, so the caller has to send them again after
    // a reset.
    v->throttle = v->steering = 0;
    v->steerTorqueScale = 1;
    v->rightInput = v->brakeInput = 0;
    v->steerTorque = v->steerAngle = v->steerRate = v->aligningTorque = 0;
    // Back to idle, held within the rpm limits.
    v->engineRpm = std::min(v->engineMaxRpm, std::max(v->engineMinRpm, v->idleRpm));
    v->gear = 0;
    v->clutchFriction = 0;
    v->gearRatio = v->clutch = 1;
    for (VehicleWheel& w : v->wheels) {
        w.brakeTorque = 0;
        zeroWheelState(w);
    }
}

}  // extern "C"
