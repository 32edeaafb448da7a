// The second half of an update: particle motion, death, spin, curves and noise displacement (the
// usual case of a particle's step and record is inline in system.h).
#include <cmath>

#include "noise4.h"
#include "system.h"

namespace part {

void stepLifeAndGround(const System& s, SimParticle& p, float dt, float t) {
    if (s.velocityLifeActive) {
        float life[4];
        for (int k = 0; k < 4; ++k) {
            life[k] = evalScalar(s.velocityLifeCurves[k], t, p.velocityLifeBase[k], p.random[k]);
        }
        // The first curve pushes along the particle's heading, the other three along the axes.
        // This changes the position and not the velocity, so drag does not act on it. With life[0]
        // = 2, heading (0, 1, 0) and dt = 0.1 the particle rises by 0.2.
        p.position += dt * float3(life[1] + life[0] * p.direction.x, life[2] + life[0] * p.direction.y,
                                  life[3] + life[0] * p.direction.z);
    }
    float floor = s.groundHeight + s.groundOffset;
    if (s.groundEnabled && p.position.y < floor) {
        p.position.y = floor;
        if (p.velocity.y < 0.0f) {
            p.velocity.y = -p.velocity.y * s.groundBounce;
            // Cutting small rebounds to zero ends the endless series of ever lower bounces. A fall
            // at 2 with bounce 0.5 leaves at 1, while one at 0.1 stops.
            if (p.velocity.y < 0.08f) p.velocity.y = 0.0f;
            p.spin *= 0.6f;
        }
        p.velocity.x *= s.groundFactor;
        p.velocity.z *= s.groundFactor;
        p.spin *= s.groundFactor;
        // Compares the squared speed, so particles slower than 0.01 come to rest.
        if (p.velocity.y == 0.0f && glm::dot(p.velocity, p.velocity) < 1e-4f) {
            p.velocity = float3(0.0f);
            p.spin = float3(0.0f);
        }
    }
}

float4 curvedParams(const System& s, const SimParticle& p, float t) {
    return float4(evalScalar(s.paramCurves[0], t, p.params[0], p.random[0]),
                  evalScalar(s.paramCurves[1], t, p.params[1], p.random[1]),
                  evalScalar(s.paramCurves[2], t, p.params[2], p.random[2]),
                  evalScalar(s.paramCurves[3], t, p.params[3], p.random[3]));
}

float4 curvedColor(const System& s, const SimParticle& p, float t) {
    return p.color * s.colorCurve.eval(t, p.random[4]);
}

void stepRibbon(System& s, float dt) {
    for (SimParticle& p : s.particles) {
        p.age += dt;
        // Velocity changes before position, so the new speed already counts in this step.
        p.velocity += s.acceleration * dt;
        if (s.dragFactor != 1.0f) p.velocity *= s.dragFactor;
        p.position += p.velocity * dt;
    }
    // Ribbons keep spawn order: only the leading run of dead particles leaves.
    size_t dead = 0;
    while (dead < s.particles.size() && s.particles[dead].age * s.particles[dead].invLifetime >= 1.0f) {
        ++dead;
    }
    if (dead > 0) s.particles.erase(s.particles.begin(), s.particles.begin() + static_cast<long>(dead));
}

void applySpin(SimParticle& p, float dt) {
    float omega = glm::length(p.spin);
    if (!(omega > 1e-6f)) return;
    // Quaternions use half the angle: 2 radians per second over 0.1 seconds gives h = 0.1, a turn
    // of 0.2.
    float h = omega * dt * 0.5f;
    float3 axis = p.spin / omega * std::sin(h);
    quat dq(std::cos(h), axis.x, axis.y, axis.z);
    p.rotation = normalizeOrIdentity(dq * p.rotation);
}

float3 noiseOffset(const System& s, const float3& pos, float t) {
    if (!s.noiseEnabled) return float3(0.0f);
    // The ramp weakens the noise early in life: with a ramp of 0.5 the strength is half at birth
    // and full at t = 1.
    float amp = s.noiseStrength * (1.0f - s.noiseAgeRamp * (1.0f - t));
    if (amp == 0.0f) return float3(0.0f);
    float f = s.noiseFrequency, tau = s.noiseTime;
    // One call: lane 0 the x component, lane 1 y, lane 2 z.
    cpart::f4 x = {f * (pos.x + 17.1f), f * (pos.x + 5.4f), f * (pos.x + 8.9f), 0.0f};
    cpart::f4 y = {f * (pos.y + 3.7f), f * (pos.y + 11.3f), f * (pos.y + 1.2f), 0.0f};
    cpart::f4 z = {f * (pos.z + tau + 9.2f), f * (pos.z + tau + 2.8f), f * (pos.z + tau + 14.6f), 0.0f};
    cpart::f4 n = cpart::noise3(x, y, z, s.noiseSeed);
    return float3(amp * n[0], amp * n[1], s.planar ? 0.0f : amp * n[2]);
}

}  // namespace part
