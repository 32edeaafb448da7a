// The first half of an update: emitter tracking, emission counts and spawning.
#include <glm/gtc/type_ptr.hpp>

#include <cmath>

#include "system.h"

namespace part {
namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Both uniforms are drawn even in the planar case, so the two branches move the generator by the
// same amount. Planar example: u1 = 0.25 gives theta = pi / 2 and the direction (0, 1, 0).
float3 randomDirection(Pcg32& rng, bool planar) {
    float u1 = rng.uniform();
    float u2 = rng.uniform();
    if (planar) {
        float theta = kTwoPi * u1;
        return float3(std::cos(theta), std::sin(theta), 0.0f);
    }
    // Equal steps of z cut equal areas from a sphere, so a uniform z spreads directions evenly,
    // without crowding at the poles. With u1 = 0.75, z is 0.5 and the ring radius r is about
    // 0.866.
    float z = 2.0f * u1 - 1.0f;
    float phi = kTwoPi * u2;
    float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return float3(std::cos(phi) * r, std::sin(phi) * r, z);
}

/// The whole part of an accumulator, taken out of it. A non-finite accumulator is emptied.
uint64_t takeWhole(float& accumulator) {
    if (!std::isfinite(accumulator)) {
        // Positive infinity asks for the largest count. NaN fails the comparison and gives 0, as
        // negative infinity does.
        uint64_t whole = accumulator > 0.0f ? UINT32_MAX : 0;
        accumulator = 0.0f;
        return whole;
    }
    // The fraction stays behind for the next update: 2.7 returns 2 and leaves 0.7. A negative
    // value returns 0 but still loses its whole part, so -1.5 becomes -0.5.
    float whole = std::trunc(accumulator);
    accumulator -= whole;
    if (whole <= 0.0f) return 0;
    // The clamp keeps the count within 32 bits, which updateSystem relies on when it stores the
    // count in lastRequested.
    return whole >= 4294967295.0f ? UINT32_MAX : static_cast<uint64_t>(whole);
}

// The curve passes through p1 at t = 0 and p2 at t = 1; p0 and p3 shape the tangents. The weight
// of p3 is 0.5 * (t^3 - t^2), a term updateSystem repeats in its path correction, so the two must
// change together.
float3 catmullRom(const float3& p0, const float3& p1, const float3& p2, const float3& p3, float t) {
    float t2 = t * t, t3 = t2 * t;
    return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                   (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t3);
}

quat slerp(quat a, quat b, float frac) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation. Flipping b when the dot product is negative makes the blend
    // take the shorter arc.
    if (d < 0.0f) {
        b = quat(-b.w, -b.x, -b.y, -b.z);
        d = -d;
    }
    float wa, wb;
    // For nearly equal rotations sinTheta approaches zero and the division would blow up, so plain
    // linear weights are used. The final normalization restores unit length.
    if (d > 0.9995f) {
        wa = 1.0f - frac;
        wb = frac;
    } else {
        float theta = std::acos(d);
        float sinTheta = std::sin(theta);
        wa = std::sin((1.0f - frac) * theta) / sinTheta;
        wb = std::sin(frac * theta) / sinTheta;
    }
    return normalizeOrIdentity(quat(a.w * wa + b.w * wb, a.x * wa + b.x * wb,
                                    a.y * wa + b.y * wb, a.z * wa + b.z * wb));
}

// Each step can be inverted, so different inputs give different outputs. spawnOne relies on this
// to get several values from one seed.
uint32_t lowbias32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

}  // namespace

// Returns a point in the emitter's own space. The number of draws depends on the shape, so
// changing a case also changes the random values its particles get afterwards.
float3 sampleShape(const Shape& shape, Pcg32& rng, bool planar) {
    const float3& c = shape.center;
    const float R = shape.radius;
    switch (shape.kind) {
    case 1: {
        float u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform();
        // The center serves as one corner of the box: with c.x = 2, boxMax.x = 6 and u1 = 0.25, x
        // is 3.
        return float3(c.x + (shape.boxMax.x - c.x) * u1, c.y + (shape.boxMax.y - c.y) * u2,
                      c.z + (shape.boxMax.z - c.z) * u3);
    }
    case 2: {
        if (!(R > 0.0f)) return c;
        float u1 = rng.uniform(), u2 = rng.uniform();
        // The square root makes the density even over the area: u1 = 0.25 gives r = R / 2, and
        // that inner disc holds a quarter of the area.
        float r = R * std::sqrt(u1), theta = kTwoPi * u2;
        if (planar) return float3(c.x + r * std::cos(theta), c.y + r * std::sin(theta), c.z);
        return float3(c.x + r * std::cos(theta), c.y, c.z + r * std::sin(theta));
    }
    case 3:
    case 4: {
        if (!(R > 0.0f)) return c;
        float3 dir = randomDirection(rng, planar);
        // Folding the lower half of the sphere upwards keeps the directions even over the dome.
        if (shape.kind == 4) dir.y = std::fabs(dir.y);
        float u3 = rng.uniform();
        float r;
        if (planar) {
            // Even over the area of a ring whose inner radius is w * R. Thickness 0 puts the
            // points on the rim, thickness 1 fills the disc.
            float w = 1.0f - shape.thickness;
            r = R * std::sqrt(w * w + u3 * (1.0f - w * w));
        } else {
            float inner = (1.0f - shape.thickness) * R;
            float inner3 = inner * inner * inner;
            // Volume grows with the cube of the radius, hence the cube root. With thickness 1 and
            // u3 = 0.125, r is R / 2.
            r = std::cbrt(u3 * (R * R * R - inner3) + inner3);
        }
        return c + dir * r;
    }
    case 5: {
        float u1 = rng.uniform(), u2 = rng.uniform();
        float u3 = shape.length > 0.0f ? rng.uniform() : 0.0f;
        float inner = (1.0f - shape.thickness) * R;
        float rr = std::sqrt(std::max(0.0f, u2 * (R * R - inner * inner) + inner * inner));
        float h = shape.length > 0.0f ? shape.length * u3 : 0.0f;
        float tanAngle = std::tan(shape.angle);
        // The flare at height h is scaled by how far out the base point lies, so points move along
        // straight lines. With R = 1, rr = 0.5, a tangent of 1 and h = 2, spread is 1 and radial
        // 1.5. A zero radius has no such ratio and takes the full flare.
        float spread = R > 0.0f ? (rr / R) * tanAngle * h : tanAngle * h;
        float radial = rr + spread;
        if (planar) {
            float u4 = rng.uniform();
            return float3(u4 < 0.5f ? c.x - radial : c.x + radial, c.y + h, c.z);
        }
        float theta = kTwoPi * u1;
        return float3(c.x + radial * std::cos(theta), c.y + h, c.z + radial * std::sin(theta));
    }
    default:
        return c;
    }
}

float3 sampleVelocity(const Velocity& v, const float3& position, Pcg32& rng, bool planar) {
    if (v.speedMin == 0.0f && v.speedMax == 0.0f) return float3(0.0f);
    float speed = v.speedMin == v.speedMax ? v.speedMin : rng.lerp(v.speedMin, v.speedMax);
    float3 d;
    switch (v.mode) {
    case 0: return randomDirection(rng, planar) * speed;
    // The vector is not normalized here, so without the random spread below its length scales the
    // speed.
    case 1: d = v.vector; break;
    case 2: d = position - v.vector; break;
    case 3: d = v.vector - position; break;
    default: return float3(0.0f);
    }
    if (v.mode >= 2) {
        float len2 = glm::dot(d, d);
        // A particle exactly on the reference point has no direction towards or away from it, so
        // it gets a random one instead of a division by zero.
        d = len2 > 0.0f ? d / std::sqrt(len2) : randomDirection(rng, planar);
    }
    if (v.rnd) {
        float3 e, f;
        if (planar) {
            e = float3(-d.y, d.x, 0.0f);
            f = float3(0.0f);
        } else {
            // The cross product with the z axis vanishes when d lies along z, so the y axis takes
            // over there. e and f then span the plane perpendicular to d.
            e = std::fabs(d.z) > 0.999f ? glm::cross(d, float3(0, 1, 0)) : glm::cross(d, float3(0, 0, 1));
            float le = glm::length(e);
            if (le > 0.0f) e /= le;
            f = glm::cross(d, e);
        }
        float u1 = rng.uniform(), u2 = rng.uniform();
        // Tangents turn the angles into sideways offsets. For a unit d, an angle of 45 degrees
        // gives a = 1, and d + e normalized leans by exactly 45 degrees.
        float a = std::tan(v.rndMin[0] + (v.rndMax[0] - v.rndMin[0]) * u1);
        float b = std::tan(v.rndMin[1] + (v.rndMax[1] - v.rndMin[1]) * u2);
        d = d + a * e + b * f;
        float len2 = glm::dot(d, d);
        if (len2 > 0.0f) d /= std::sqrt(len2);
    }
    return d * speed;
}

namespace {

// frac is the moment of birth within the update: near 0 is its start, 1 its end. A full pool
// returns before spawnCounter moves, so a dropped spawn does not shift the seeds of later
// particles.
void spawnOne(System& s, const Frame& f, const float3& delta, float frac, const quat& q) {
    if (s.particles.size() >= s.capacity) return;
    uint64_t k = s.spawnCounter++;
    // The particle has its own generator, seeded from its number and the system seed, so its
    // values do not depend on how spawns are split over updates. The order of draws below matters:
    // an added or moved draw changes what follows it.
    Pcg32 rng = Pcg32::seeded(splitMix64((k * 0xD2B74407B1CE6E93ull) ^ s.seed));
    SimParticle p;
    p.position = sampleShape(s.shape, rng, s.planar);

    float3 shapeDir(0.0f);
    const Shape& shape = s.shape;
    if (shape.kind == 3 || shape.kind == 4) {
        float3 off = p.position - shape.center;
        float len = glm::length(off);
        if (len > 1e-6f) shapeDir = off / len;
    } else if (shape.kind == 5) {
        if (shape.angle > 1e-4f) {
            // The cone's slanted lines meet radius / tan(angle) below the center, for example 1
            // unit below for radius 1 and 45 degrees. The direction from that apex matches the
            // flare in sampleShape.
            float3 apex = shape.center - float3(0.0f, shape.radius / std::tan(shape.angle), 0.0f);
            float3 off = p.position - apex;
            float len = glm::length(off);
            shapeDir = len > 1e-6f ? off / len : float3(0, 1, 0);
        } else {
            shapeDir = float3(0, 1, 0);
        }
    }
    bool hasShapeDir = shapeDir != float3(0.0f);

    if (s.velocity.mode == 0 && hasShapeDir &&
        (s.velocity.speedMin != 0.0f || s.velocity.speedMax != 0.0f)) {
        // A copy in mode 1 sends the particle along the shape's direction while keeping the
        // configured speed range and random spread.
        Velocity radial = s.velocity;
        radial.mode = 1;
        radial.vector = shapeDir;
        p.velocity = sampleVelocity(radial, p.position, rng, s.planar);
    } else {
        p.velocity = sampleVelocity(s.velocity, p.position, rng, s.planar);
    }

    if (hasShapeDir) {
        p.direction = shapeDir;
    } else {
        float len = glm::length(p.velocity);
        // Without a shape direction the heading comes from the velocity, and a particle at rest
        // gets a random one. The velocity-over-life curves push along this vector, so it must have
        // a length.
        p.direction = len > 1e-6f ? p.velocity / len : randomDirection(rng, s.planar);
    }

    for (int i = 0; i < 4; ++i) {
        const ScalarCurve& c = s.velocityLifeCurves[i];
        p.velocityLifeBase[i] = c.baseMin == c.baseMax ? c.baseMin : rng.lerp(c.baseMin, c.baseMax);
    }

    if (s.worldSpace) {
        // The transform below places the particle at the emitter's current position; this moves it
        // back along the path. With delta.x = 10 and frac = 0.25 the offset is -7.5.
        float3 offset = -(1.0f - frac) * delta;
        if (s.smoothPath && s.historyCount >= 3) {
            const float3* h = s.pathHistory;
            // The fourth spline point is not known yet and is extrapolated from the last two. h[2]
            // is subtracted because f.world already contains that position.
            offset = catmullRom(h[0], h[1], h[2], 2.0f * h[2] - h[1], frac) - h[2];
        }
        p.position = float3(f.world * float4(p.position, 1.0f)) + offset;
        glm::mat3 basis(f.world);
        p.velocity = basis * p.velocity + s.inheritVelocity * s.emitterVelocity;
        p.direction = basis * p.direction;
        p.rotation = s.hasPrevRotation ? slerp(s.prevRotation, q, frac) : q;
    }

    for (int axis = 0; axis < 3; ++axis) {
        float lo = s.angularVelocityMin[axis], hi = s.angularVelocityMax[axis];
        p.spin[axis] = lo == hi ? lo : rng.lerp(lo, hi);
    }
    if (s.worldSpace) p.spin = p.rotation * p.spin;

    // The particle has already lived for the rest of the update: with dt = 0.1 and frac = 0.25 its
    // age starts at 0.075.
    p.age = (1.0f - frac) * f.dt;
    float lifetime = s.lifetimeMin == s.lifetimeMax ? s.lifetimeMin : rng.lerp(s.lifetimeMin, s.lifetimeMax);
    lifetime = std::max(lifetime, 0.0001f);
    p.invLifetime = 1.0f / lifetime;

    // One draw serves the four channels, so the color lies on the straight line between the two
    // ends.
    float u = rng.uniform();
    p.color = s.colorCurve.baseMin + (s.colorCurve.baseMax - s.colorCurve.baseMin) * u;
    for (int i = 0; i < 4; ++i) {
        const ScalarCurve& c = s.paramCurves[i];
        p.params[i] = c.baseMin == c.baseMax ? c.baseMin : rng.lerp(c.baseMin, c.baseMax);
    }
    p.seed = rng.next();
    for (uint32_t i = 0; i < 5; ++i) {
        // The top 24 bits fit a float exactly, so the result lies in [0, 1) and cannot round up to
        // 1.
        p.random[i] = static_cast<float>(lowbias32(p.seed ^ (i * 0x9E3779B9u)) >> 8) * 0x1p-24f;
    }
    s.particles.push_back(p);
}

}  // namespace

void updateSystem(System& s, const float* world, const float* camera, float dt,
                  Frame::LightSampler light, Frame::LightSamplerMany lightMany) {
    if (!std::isfinite(dt)) dt = 0.0f;
    s.indexCount = 0;
    // The exponential makes drag independent of the step size: with drag 2, two steps of 0.05 damp
    // exactly as much as one of 0.1, a factor of about 0.819.
    s.dragFactor = s.drag > 0.0f ? std::exp(-s.drag * dt) : 1.0f;
    s.groundFactor = s.groundEnabled ? std::exp(-s.groundFriction * dt) : 1.0f;
    s.pointVertices.clear();
    s.quadVertices.clear();
    s.meshGpuVertices.clear();
    if (!s.visible) {
        // Tracking is dropped while hidden, so the first update after showing the system does not
        // spread spawns over the distance moved in between.
        s.forgetEmitter();
        return;
    }
    if (s.renderMode == 3 && (s.meshVertices.empty() || s.meshIndices.empty())) return;

    Frame f;
    f.dt = dt;
    f.light = light;
    f.lightMany = light ? lightMany : nullptr;
    if (world) f.world = glm::make_mat4(world);

    // Emitter tracking.
    float3 P(f.world[3]);
    float3 delta(0.0f);
    bool moved = dt > 0.0f && s.hasPrevPosition;
    if (moved) {
        delta = P - s.prevPosition;
        s.emitterVelocity = delta / dt;
    } else {
        s.emitterVelocity = float3(0.0f);
    }
    s.prevPosition = P;
    s.hasPrevPosition = true;

    // The previous update's rate particles were placed on a spline whose last point was a
    // guess; now that the emitter's position is known, move them onto the true spline.
    size_t live = s.particles.size();
    if (s.smoothPath && s.lastSpawned > 0 && s.historyCount >= 3 && live >= s.lastSpawned) {
        const float3& p1 = s.pathHistory[1];
        const float3& p2 = s.pathHistory[2];
        // The difference between the true position and the extrapolated one. It must be taken
        // before the history shifts below, while entries 1 and 2 still hold the earlier positions.
        float3 error = P - (2.0f * p2 - p1);
        for (uint32_t i = 0; i < s.lastSpawned; ++i) {
            float u = static_cast<float>(i + 1) / static_cast<float>(s.lastRequested);
            s.particles[live - s.lastSpawned + i].position += 0.5f * (u * u * u - u * u) * error;
        }
    }

    s.lastSpawned = 0;
    s.lastRequested = 0;
    if (!moved || s.historyCount == 0) {
        // With no usable earlier position the history restarts from one point. Two further moving
        // updates bring the count to 3, the least the spline accepts.
        s.pathHistory[0] = s.pathHistory[1] = s.pathHistory[2] = P;
        s.historyCount = 1;
    } else {
        s.pathHistory[0] = s.pathHistory[1];
        s.pathHistory[1] = s.pathHistory[2];
        s.pathHistory[2] = P;
        if (s.historyCount <= 2) ++s.historyCount;
    }

    // Emission count: rate and distance share one accumulator.
    s.rateAccumulator += s.rate * dt;
    if (s.rateOverDistance > 0.0f) {
        // Distance keeps its own fraction and passes on whole particles: 3 units at 0.5 per unit
        // plus a remainder of 0.2 is 1.7, so 1 is added and 0.7 stays.
        float d = glm::length(delta) * s.rateOverDistance + s.distanceRemainder;
        float whole = std::isfinite(d) ? std::trunc(d) : 0.0f;
        s.distanceRemainder = std::isfinite(d) ? d - whole : 0.0f;
        s.rateAccumulator += whole;
    }
    uint64_t n = takeWhole(s.rateAccumulator);

    quat q = s.worldSpace ? rotationOf(f.world) : kIdentity;

    // Spawns beyond a full pool are dropped (they would not move the counters either).
    size_t before = s.particles.size();
    for (uint64_t i = 0; i < n && s.particles.size() < s.capacity; ++i) {
        // Births are spaced evenly over the update: n = 4 gives 0.25, 0.5, 0.75 and 1, the last at
        // the emitter's current position.
        spawnOne(s, f, delta, static_cast<float>(i + 1) / static_cast<float>(n), q);
    }
    s.lastSpawned = static_cast<uint32_t>(s.particles.size() - before);
    s.lastRequested = static_cast<uint32_t>(n);

    // Bursts are born at the end of the update, with age 0. The whole count is taken even if the
    // pool is full, so the excess is not carried over.
    uint64_t bursts = takeWhole(s.burstAccumulator);
    for (uint64_t i = 0; i < bursts && s.particles.size() < s.capacity; ++i) {
        spawnOne(s, f, delta, 1.0f, q);
    }

    // Stored after spawning, because spawnOne blends from the previous rotation to q.
    s.prevRotation = q;
    s.hasPrevRotation = s.worldSpace;
    if (s.noiseEnabled) s.noiseTime += s.noiseScroll * dt;

    if (s.worldSpace) {
        f.toLocal = inverseAffine(f.world);
        if (camera) {
            f.hasCamera = true;
            f.camera = float3(camera[0], camera[1], camera[2]);
        }
    } else if (camera) {
        f.hasCamera = true;
        // Local particles need the camera in the emitter's space; world-space ones use it as
        // given.
        f.camera = float3(inverseAffine(f.world) * float4(camera[0], camera[1], camera[2], 1.0f));
    }
    buildStream(s, f);
}

}  // namespace part
