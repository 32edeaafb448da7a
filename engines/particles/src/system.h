#pragma once
// The particle system record, the particle record and the maths they share.
#include <core/uninit_vector.h>
#include <particles/part_vertex.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include <array>
#include <memory>
#include <utility>
#include <cstdint>
#include <vector>

namespace part {

using float3 = glm::vec3;
using float4 = glm::vec4;
using quat = glm::quat;  // stored x, y, z, w; constructed as quat(w, x, y, z)
using mat4 = glm::mat4;  // column major; column 3 holds the translation

inline const quat kIdentity{1.0f, 0.0f, 0.0f, 0.0f};

/// PCG32 (XSH-RR): every random decision of a particle is one step of its own generator.
struct Pcg32 {
    uint64_t state = 0;
    uint64_t increment = 0;

    /// Standard seeding with sequence 54.
    static Pcg32 seeded(uint64_t initState) {
        Pcg32 g;
        g.increment = 109;
        g.state = (initState + 109) * 6364136223846793005ull + 109;
        return g;
    }
    uint32_t next() {
        uint64_t old = state;
        state = old * 6364136223846793005ull + increment;
        auto x = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        auto rot = static_cast<uint32_t>(old >> 59);
        return (x >> rot) | (x << ((32u - rot) & 31u));
    }
    /// Uniform in [0, 1).
    float uniform() { return static_cast<float>(next() >> 8) * 0x1p-24f; }
    float lerp(float a, float b) { return a + (b - a) * uniform(); }
};

uint64_t splitMix64(uint64_t x);

template <class T>
using Stream = core::UninitVector<T>;

struct Shape {
    uint8_t kind = 0;  // 0 point, 1 box, 2 circle, 3 sphere, 4 hemisphere, 5 cone
    float3 center{0.0f};
    float3 boxMax{0.0f};
    float radius = 0.0f;
    float thickness = 1.0f;
    float angle = 0.0f;
    float length = 0.0f;
};

struct Velocity {
    uint8_t mode = 0;  // 0 random, 1 along vector, 2 away from point, 3 toward point
    float3 vector{0.0f};
    float speedMin = 0.0f;
    float speedMax = 0.0f;
    bool rnd = false;
    float rndMin[2] = {0.0f, 0.0f};
    float rndMax[2] = {0.0f, 0.0f};
};

constexpr int kMaxCurveKeys = 8;

template <class T>
struct Curve {
    uint8_t count = 0;
    bool additive = false;
    bool varies = false;
    T baseMin{};
    T baseMax{};
    std::array<float, kMaxCurveKeys> times{};
    std::array<T, kMaxCurveKeys> valuesA{};
    std::array<T, kMaxCurveKeys> valuesB{};

    /// The keyed value at t (count > 0), r selecting between values A and B.
    T eval(float t, float r) const {
        auto value = [&](int i) { return varies ? valuesA[i] + (valuesB[i] - valuesA[i]) * r : valuesA[i]; };
        if (t <= times[0]) return value(0);
        if (t >= times[count - 1]) return value(count - 1);
        int j = 0;
        while (j + 2 < count && !(t <= times[j + 1])) ++j;
        return value(j) + (value(j + 1) - value(j)) * ((t - times[j]) / (times[j + 1] - times[j]));
    }
};

using ScalarCurve = Curve<float>;

/// Result of a scalar curve for a particle with base b and selector r.
inline float evalScalar(const ScalarCurve& c, float t, float b, float r) {
    if (c.count == 0) return b;
    float v = c.eval(t, r);
    return c.additive ? v + b : v * b;
}

struct MeshVertex {
    float3 position{0.0f};
    glm::vec2 uv{0.0f};
    quat tangentFrame = kIdentity;
};

struct SimParticle {
    float3 position{0.0f};
    float3 velocity{0.0f};
    float age = 0.0f;
    float invLifetime = 0.0f;
    uint32_t seed = 0;
    float4 color{0.0f};
    float4 params{0.0f};
    quat rotation = kIdentity;
    float3 spin{0.0f};
    float3 direction{0.0f};
    float4 velocityLifeBase{0.0f};
    float random[5] = {0, 0, 0, 0, 0};
};

struct System {
    std::vector<SimParticle> particles;
    Stream<PointVertex> pointVertices;
    Stream<QuadVertex> quadVertices;
    Stream<MeshGpuVertex> meshGpuVertices;
    uint32_t indexCount = 0;
    std::vector<float> sortAges;
    std::vector<uint32_t> sortOrder;
    std::vector<float> sortDistances;
    std::vector<uint16_t> sortKeys;
    std::vector<uint32_t> sortScratch;
    std::vector<float3> pathPoints;  // ribbon path, reused
    std::vector<float3> lightOffsets;  // quads lit many at a time: noise offsets, world positions, factors
    std::vector<float3> lightPoints;
    std::vector<float3> lightFactors;
    float dragFactor = 1.0f;
    float groundFactor = 1.0f;
    uint32_t capacityRequested = 1000;
    uint8_t renderMode = 0;
    uint32_t capacity = 1000;
    uint32_t geometryVersion = 1;
    float rate = 5.0f;
    Shape shape;
    Velocity velocity;
    float drag = 0.0f;
    float3 acceleration{0.0f};
    ScalarCurve paramCurves[4];
    ScalarCurve velocityLifeCurves[4];
    bool velocityLifeActive = false;
    Curve<float4> colorCurve;
    float lifetimeMin = 5.0f;
    float lifetimeMax = 5.0f;
    float rateAccumulator = 0.0f;
    float burstAccumulator = 0.0f;
    bool worldSpace = false;
    float inheritVelocity = 0.0f;
    float rateOverDistance = 0.0f;
    float distanceRemainder = 0.0f;
    bool hasPrevPosition = false;
    float3 prevPosition{0.0f};
    float3 emitterVelocity{0.0f};
    uint32_t ribbonOrient = 0;
    float ribbonEdgeBlend = 0.0f;
    quat prevRotation = kIdentity;
    bool hasPrevRotation = false;
    bool smoothPath = false;
    float3 pathHistory[3] = {float3(0.0f), float3(0.0f), float3(0.0f)};
    uint32_t historyCount = 0;
    uint32_t lastSpawned = 0;
    uint32_t lastRequested = 0;
    std::vector<MeshVertex> meshVertices;
    std::vector<uint32_t> meshIndices;
    float3 angularVelocityMin{0.0f};
    float3 angularVelocityMax{0.0f};
    bool groundEnabled = false;
    float groundHeight = 0.0f;
    float groundOffset = 0.0f;
    float groundBounce = 0.3f;
    float groundFriction = 8.0f;
    int32_t order = 0;
    bool lit = false;
    bool planar = false;
    uint64_t seed = 0;
    uint64_t spawnCounter = 0;
    float noiseFrequency = 0.01f;
    uint32_t noiseSeed = 0;
    float noiseStrength = 0.0f;
    float noiseScroll = 0.0f;
    float noiseAgeRamp = 0.0f;
    bool noiseEnabled = false;
    float noiseTime = 0.0f;
    bool visible = true;
    bool compactQuads = false;  // quad mode writes one vertex per particle (cpartSetCompactQuads)

    System(uint32_t id, uint32_t capacityArg);
    /// Clears the emitter history (hiding, a change of simulation space).
    void forgetEmitter();
    /// Recomputes capacity for the render mode and mesh.
    void updateCapacity();
};

/// Everything one update needs besides the system.
struct Frame {
    using LightSampler = void (*)(const float* position, float* rgb);
    using LightSamplerMany = void (*)(const float* positions, uint32_t count, float* rgb);
    mat4 world{1.0f};
    mat4 toLocal{1.0f};  // inverse emitter matrix in world space, identity in local space
    bool hasCamera = false;
    float3 camera{0.0f};  // in the simulation space
    float dt = 0.0f;
    LightSampler light = nullptr;
    LightSamplerMany lightMany = nullptr;  // used with light, by quads
};

// maths.cpp
mat4 inverseAffine(const mat4& m);
/// Standard matrix-to-quaternion conversion, normalised (identity for a degenerate result).
quat quatFromMatrix(const glm::mat3& m);
/// Rotation of the matrix's basis, each column normalised when longer than 1e-8.
quat rotationOf(const mat4& m);
quat normalizeOrIdentity(const quat& q);
quat packTangentFrame(const float3& t, const float3& b, const float3& n);
/// Safe truncation toward zero for floats that stand for integers (NaN gives fallback).
int64_t truncInt(float v, int64_t fallback = -1);

// config.cpp
void applyConfig(System& s, const float* data, uint32_t count);

// emit.cpp
void updateSystem(System& s, const float* world, const float* camera, float dt,
                  Frame::LightSampler light, Frame::LightSamplerMany lightMany = nullptr);

// motion.cpp (stepParticle, evalParams and particleColor are below, inline)
/// What stepParticle does after the plain motion: velocity over life, then the ground.
void stepLifeAndGround(const System& s, SimParticle& p, float dt, float t);
/// evalParams with at least one curve.
float4 curvedParams(const System& s, const SimParticle& p, float t);
/// particleColor with a colour curve.
float4 curvedColor(const System& s, const SimParticle& p, float t);
/// Noise displacement of one particle at normalised age t (zero when noise is off).
float3 noiseOffset(const System& s, const float3& position, float t);
/// Steps the pool (modes 0, 1, 3), swapping dead particles out; calls onLive(index, t) per survivor.
template <class F>
void stepPool(System& s, float dt, F&& onLive);
void stepRibbon(System& s, float dt);
void applySpin(SimParticle& p, float dt);

// streams.cpp
void buildStream(System& s, const Frame& f);
uint32_t indexPatternCount(const System& s);
void writeIndexPattern(const System& s, uint32_t* out);
/// Stable back-to-front order of n keys (the farthest first) by two byte passes.
void radixOrder(const uint16_t* keys, uint32_t* order, uint32_t* scratch, uint32_t n);

// Per particle and frame: the usual case inline, so that the stream builders' loops hold it whole;
// velocity over life, the ground and curves out of line (motion.cpp).

/// Ages and moves p by dt; false when it has died (t: its normalised age).
inline bool stepParticle(const System& s, SimParticle& p, float dt, float& t) {
    p.age += dt;
    t = p.age * p.invLifetime;
    if (t >= 1.0f) return false;
    p.velocity += s.acceleration * dt;
    if (s.dragFactor != 1.0f) p.velocity *= s.dragFactor;
    p.position += p.velocity * dt;
    if (s.velocityLifeActive || s.groundEnabled) stepLifeAndGround(s, p, dt, t);
    return true;
}

/// The four parameter-curve values at normalised age t.
inline float4 evalParams(const System& s, const SimParticle& p, float t) {
    const ScalarCurve* c = s.paramCurves;
    if ((c[0].count | c[1].count | c[2].count | c[3].count) == 0) return p.params;
    return curvedParams(s, p, t);
}

/// Base colour x colour curve at normalised age t.
inline float4 particleColor(const System& s, const SimParticle& p, float t) {
    if (s.colorCurve.count == 0) return p.color;
    return curvedColor(s, p, t);
}

template <class F>
void stepPool(System& s, float dt, F&& onLive) {
    auto& pool = s.particles;
    size_t i = 0;
    while (i < pool.size()) {
        float t = 0.0f;
        if (!stepParticle(s, pool[i], dt, t)) {
            pool[i] = pool.back();
            pool.pop_back();
            continue;
        }
        onLive(i, t);
        ++i;
    }
}

}  // namespace part
