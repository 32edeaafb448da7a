// Vertex streams of the four render modes and their static index patterns.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "noise4.h"
#include "system.h"

namespace part {
namespace {

// w = 1 lets the matrix's translation act on points; the 3x3 part below leaves it out for
// directions.
float3 toLocalPoint(const Frame& f, const float3& p) { return float3(f.toLocal * float4(p, 1.0f)); }
float3 toLocalVector(const Frame& f, const float3& v) { return glm::mat3(f.toLocal) * v; }

/// World-space position of a point of the simulation space: f.world * (p, 1) written out in the
/// order of glm's matrix product, (m0 x + m1 y) + (m2 z + m3 1), so that it inlines.
inline float3 toWorld(const System& s, const Frame& f, const float3& p) {
    // The pool already holds world positions in this mode.
    if (s.worldSpace) return p;
    const mat4& m = f.world;
    return float3((m[0] * p.x + m[1] * p.y) + (m[2] * p.z + m[3]));
}

// Samples at the world position whichever space the system simulates in, and scales only the
// colour channels, not alpha.
float4 litColor(const System& s, const Frame& f, float4 color, const float3& simPosition) {
    if (!s.lit || f.light == nullptr) return color;
    float3 world = toWorld(s, f, simPosition);
    // Starts at white, so a sampler that writes nothing leaves the colour as it was.
    float rgb[3] = {1.0f, 1.0f, 1.0f};
    f.light(&world.x, rgb);
    return float4(color.r * rgb[0], color.g * rgb[1], color.b * rgb[2], color.a);
}

// Appends one vertex per survivor in pool order, unsorted. The index count is the stream's whole
// size, so the stream must be empty on entry.
void buildPoints(System& s, const Frame& f) {
    s.pointVertices.reserve(s.particles.size());
    stepPool(s, f.dt, [&](size_t i, float t) {
        const SimParticle& p = s.particles[i];
        // The noise shifts the drawn position only. Writing it back to the particle would make the
        // displacement add up frame after frame.
        float3 pos = p.position + noiseOffset(s, p.position, t);
        PointVertex v;
        v.position = toLocalPoint(f, pos);
        v.color = litColor(s, f, particleColor(s, p, t), pos);
        v.params = evalParams(s, p, t);
        s.pointVertices.push_back(v);
    });
    s.indexCount = static_cast<uint32_t>(s.pointVertices.size());
}

// Quantises squared distances to 16 bits and inverts them, so that an ascending sort puts the
// farthest first. Squared distances 1, 3 and 5 give 0, 32767 and 65535, then keys 65535, 32768 and
// 0, hence the order 2, 1, 0. sortOrder must already hold the indices 0 to n - 1.
void sortBackToFront(System& s, const Frame& f, uint32_t n) {
    s.sortDistances.resize(n);
    s.sortKeys.resize(n);
    s.sortScratch.resize(n);
    float lo = INFINITY, hi = -INFINITY;
    for (uint32_t i = 0; i < n; ++i) {
        float3 d = s.particles[i].position - f.camera;
        float dist = glm::dot(d, d);
        s.sortDistances[i] = dist;
        // With lo and hi as first arguments, a NaN distance compares false and leaves the range
        // intact.
        lo = std::min(lo, dist);
        hi = std::max(hi, dist);
    }
    // When all distances are equal the scale is 0, the keys are equal and the stable sort keeps
    // pool order.
    float scale = hi > lo ? 65535.0f / (hi - lo) : 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        float q = (s.sortDistances[i] - lo) * scale;
        // NaN distances (a non-finite particle) sort as the nearest.
        uint32_t k = q >= 0.0f ? static_cast<uint32_t>(std::min(q, 65535.0f)) : 0u;
        s.sortKeys[i] = static_cast<uint16_t>(~k);
    }
    radixOrder(s.sortKeys.data(), s.sortOrder.data(), s.sortScratch.data(), n);
}

/// The vertex shared by the four corners of one particle's quad (corner not yet set); light: the
/// particle's light factor when sampled beforehand, else null.
QuadVertex quadVertex(const System& s, const Frame& f, const SimParticle& p, float t, const float3& offset,
                      const float3* light) {
    float3 pos = p.position + offset;
    QuadVertex v;
    // In local space the pool is already in the emitter's frame, so the matrix work is skipped.
    if (s.worldSpace) {
        v.position = toLocalPoint(f, pos);
        v.vector = toLocalVector(f, p.velocity);
    } else {
        v.position = pos;
        v.vector = p.velocity;
    }
    // The factor was sampled at this same displaced position, so the product matches what litColor
    // does one point at a time.
    if (light) {
        const float4 c = particleColor(s, p, t);
        v.color = float4(c.r * light->r, c.g * light->g, c.b * light->b, c.a);
    } else {
        v.color = litColor(s, f, particleColor(s, p, t), pos);
    }
    v.params = evalParams(s, p, t);
    return v;
}

/// Noise offsets of the four particles from `first` in pool order (lanes past n stay zero).
void quadNoise(const System& s, uint32_t first, uint32_t lanes, float3* offsets) {
    cpart::f4 amp = {0, 0, 0, 0}, x = {0, 0, 0, 0}, y = {0, 0, 0, 0}, z = {0, 0, 0, 0};
    bool any = false;
    const float fr = s.noiseFrequency, tau = s.noiseTime;
    for (uint32_t l = 0; l < lanes; ++l) {
        // The ramp weakens the noise on young particles: strength 2, ramp 0.5 and age 0.2 give 2 x
        // (1 - 0.5 x 0.8) = 1.2. Ramp 0 keeps full strength at every age.
        amp[l] = s.noiseStrength * (1.0f - s.noiseAgeRamp * (1.0f - s.sortAges[first + l]));
        any = any || amp[l] != 0.0f;
        const float3& p = s.particles[first + l].position;
        x[l] = p.x;
        y[l] = p.y;
        // Adding the noise time to z scrolls the field past the particles.
        z[l] = p.z + tau;
    }
    // Returns without touching offsets, so the caller must have zeroed them.
    if (!any) return;
    // Each output axis reads the same field at a different shift; with equal shifts the three
    // components would move in step.
    cpart::f4 nx = cpart::noise3(fr * (x + 17.1f), fr * (y + 3.7f), fr * (z + 9.2f), s.noiseSeed);
    cpart::f4 ny = cpart::noise3(fr * (x + 5.4f), fr * (y + 11.3f), fr * (z + 2.8f), s.noiseSeed);
    cpart::f4 nz = {0, 0, 0, 0};
    // Planar systems keep nz at zero, which holds particles in their plane and saves one
    // evaluation.
    if (!s.planar) nz = cpart::noise3(fr * (x + 8.9f), fr * (y + 1.2f), fr * (z + 14.6f), s.noiseSeed);
    for (uint32_t l = 0; l < lanes; ++l) {
        if (amp[l] != 0.0f) offsets[l] = float3(amp[l] * nx[l], amp[l] * ny[l], amp[l] * nz[l]);
    }
}

// The order fits writeIndexPattern: corners 0, 1, 2 and 2, 1, 3 form two triangles wound the same
// way.
constexpr glm::vec2 kCorners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};

/// Copies v to `corners` records from quad, each with its own corner (the first only when compact).
void writeCorners(QuadVertex* quad, const QuadVertex& v, size_t corners) {
    for (size_t c = 0; c < corners; ++c) {
        // Copies everything in front of corner, so a field placed after corner in QuadVertex would
        // be missed.
        std::memcpy(&quad[c], &v, offsetof(QuadVertex, corner));
        quad[c].corner = kCorners[c];
    }
}

/// Unsorted, unlit quads without noise: each depends on its own particle only, so it is written
/// as the particle is stepped, in one pass over the pool, field by field into its first record
/// (what quadVertex gives for it) and copied to the other corners. stepPool reports each live
/// particle at its final place and never moves it afterwards.
template <size_t Corners>
void stepAndWriteQuads(System& s, const Frame& f) {
    // Sized for the whole pool before stepping, since the pool only shrinks and the raw pointer
    // below must stay valid.
    s.quadVertices.resize(s.particles.size() * Corners);
    QuadVertex* const out = s.quadVertices.data();
    size_t n = 0;
    stepPool(s, f.dt, [&](size_t i, float t) {
        const SimParticle& p = s.particles[i];
        // Indices arrive as 0, 1, 2 without gaps. If A dies in the pool A, B, C, then C moves to
        // slot 0 and is stepped and written there, followed by B at slot 1.
        QuadVertex* const quad = out + Corners * i;
        const float3 pos = p.position + float3(0.0f);  // the zero offset, as quadVertex adds it (-0 is +0)
        if (s.worldSpace) {
            quad->position = toLocalPoint(f, pos);
            quad->vector = toLocalVector(f, p.velocity);
        } else {
            quad->position = pos;
            quad->vector = p.velocity;
        }
        quad->color = particleColor(s, p, t);
        quad->params = evalParams(s, p, t);
        quad->corner = kCorners[0];
        for (size_t c = 1; c < Corners; ++c) {
            std::memcpy(&quad[c], quad, offsetof(QuadVertex, corner));
            quad[c].corner = kCorners[c];
        }
        // Ends as the number of survivors, or stays 0 when none are left.
        n = i + 1;
    });
    s.quadVertices.resize(n * Corners);
    s.indexCount = static_cast<uint32_t>(n * 6);
}

void buildQuads(System& s, const Frame& f) {
    const size_t corners = s.compactQuads ? 1 : 4;
    // Sorting needs every distance first, and noise works on groups of four, so the single pass is
    // taken only when none of these features is on.
    if (!f.hasCamera && !s.lit && !s.noiseEnabled) {
        if (s.compactQuads) stepAndWriteQuads<1>(s, f);
        else stepAndWriteQuads<4>(s, f);
        return;
    }
    s.sortAges.clear();
    // Lit with the many-point sampler: the displaced world positions first, then one call for
    // all, in the order the one-point sampler would be called. Without noise the positions are
    // taken while stepping, when each particle is at hand.
    const bool lightAll = s.lit && f.light && f.lightMany;
    const bool pointsWhileStepping = lightAll && !s.noiseEnabled;
    s.lightPoints.clear();
    stepPool(s, f.dt, [&](size_t i, float t) {
        // Survivors are reported in ascending order, so entry i belongs to particle i once the
        // pool has settled.
        s.sortAges.push_back(t);
        if (pointsWhileStepping) s.lightPoints.push_back(toWorld(s, f, s.particles[i].position + float3(0.0f)));
    });
    const auto n = static_cast<uint32_t>(s.particles.size());
    s.sortOrder.resize(n);
    // Serves as the draw order when nothing is sorted, and as the starting permutation radixOrder
    // needs.
    for (uint32_t i = 0; i < n; ++i) s.sortOrder[i] = i;
    if (f.hasCamera && n >= 2) sortBackToFront(s, f, n);

    // Particles are visited in pool order (sequential reads; noise lanes are independent, so
    // grouping by pool order gives the same values) and each quad is written at its draw rank.
    s.sortScratch.resize(n);
    // The sort is finished with its scratch buffer, so it now holds the inverse of sortOrder: an
    // order of 2, 0, 1 gives ranks 1, 2, 0.
    uint32_t* rank = s.sortScratch.data();
    for (uint32_t k = 0; k < n; ++k) rank[s.sortOrder[k]] = k;
    s.quadVertices.resize(size_t(n) * corners);
    QuadVertex* out = s.quadVertices.data();
    // An empty pool must not get here, as element 0 is addressed below.
    if (lightAll && n > 0) {
        s.lightFactors.resize(n);
        if (s.noiseEnabled) {
            // Zeroed each time because quadNoise skips particles whose amplitude is zero.
            s.lightOffsets.assign(n, float3(0.0f));
            s.lightPoints.resize(n);
            for (uint32_t g = 0; g < n; g += 4) quadNoise(s, g, std::min(4u, n - g), &s.lightOffsets[g]);
            for (uint32_t i = 0; i < n; ++i) s.lightPoints[i] = toWorld(s, f, s.particles[i].position + s.lightOffsets[i]);
        }
        // Both arrays are passed as flat floats, three per particle, in pool order.
        f.lightMany(&s.lightPoints[0].x, n, &s.lightFactors[0].x);
    }
    for (uint32_t g = 0; g < n; g += 4) {
        const uint32_t lanes = std::min(4u, n - g);
        float3 offsets[4] = {float3(0.0f), float3(0.0f), float3(0.0f), float3(0.0f)};
        if (s.noiseEnabled) {
            if (lightAll) {
                // Reuses the offsets behind the light samples, so each quad is drawn where it was
                // lit and the noise is not evaluated twice.
                std::copy_n(&s.lightOffsets[g], lanes, offsets);
            } else {
                quadNoise(s, g, lanes, offsets);
            }
        }
        for (uint32_t l = 0; l < lanes; ++l) {
            const QuadVertex v = quadVertex(s, f, s.particles[g + l], s.sortAges[g + l], offsets[l],
                                            lightAll ? &s.lightFactors[g + l] : nullptr);
            writeCorners(out + corners * rank[g + l], v, corners);
        }
    }
    s.indexCount = n * 6;
}

// Picks the vector that spans the ribbon at a point. explicitSide is true when the result is a
// real side direction and false when it is just the tangent. Orientations 1 to 3 select the
// particle's rotated x, y or z axis, so the value must not exceed 3.
float3 ribbonSide(const System& s, const Frame& f, const SimParticle& p, const float3& point,
                  const float3& tangent, bool& explicitSide) {
    explicitSide = false;
    if (s.ribbonOrient == 0) return tangent;
    float3 axis(0.0f);
    axis[static_cast<int>(s.ribbonOrient) - 1] = 1.0f;
    float3 side = p.rotation * axis;
    float len = glm::length(side);
    // Written as a negation so that a NaN length falls back as well.
    if (!(len > 1e-4f)) return tangent;
    side /= len;
    explicitSide = true;
    if (!f.hasCamera) return side;
    float3 c = point - f.camera;
    float cl = glm::length(c);
    if (!(cl > 1e-4f)) return side;
    c /= cl;
    // Perpendicular to both the path and the view ray, so this is the side that turns the ribbon
    // toward the camera. It vanishes when looking along the path, and the particle's own side is
    // kept.
    float3 m = glm::cross(tangent, c);
    float ml = glm::length(m);
    if (!(ml > 1e-4f)) return side;
    m /= ml;
    // Both signs face the camera equally; taking the one nearer to side keeps the blend from
    // flipping the ribbon or passing through zero.
    if (glm::dot(m, side) < 0.0f) m = -m;
    if (s.ribbonEdgeBlend > 1e-4f) {
        float cs = glm::dot(c, side);
        // Sine of the angle between view ray and side, near 0 when the ribbon is seen edge-on. The
        // test guards the root against rounding above 1.
        float sn = cs * cs >= 1.0f ? 0.0f : std::sqrt(1.0f - cs * cs);
        float w = 0.0f;
        if (sn < s.ribbonEdgeBlend) {
            // Smooth weight that reaches 0 at the threshold, so nothing jumps there. A blend of
            // 0.4 and a sine of 0.1 give k = 0.75 and w = 0.84.
            float k = 1.0f - sn / s.ribbonEdgeBlend;
            w = k * k * (3.0f - 2.0f * k);
        }
        side = side + (m - side) * w;
        float l2 = glm::dot(side, side);
        if (l2 > 0.0f) side /= std::sqrt(l2);
    }
    return side;
}

// Draws a strip through all particles and on to the emitter: n particles give n + 1 path points, n
// + 1 vertex pairs and n segments.
void buildRibbon(System& s, const Frame& f) {
    stepRibbon(s, f.dt);
    const size_t n = s.particles.size();
    if (n == 0) return;
    s.pathPoints.resize(n + 1);
    for (size_t i = 0; i < n; ++i) {
        const SimParticle& p = s.particles[i];
        s.pathPoints[i] = p.position + noiseOffset(s, p.position, p.age * p.invLifetime);
    }
    // The end point is the emitter itself: its translation in world space, the origin in local
    // space.
    s.pathPoints[n] = s.worldSpace ? float3(f.world[3]) : float3(0.0f);
    s.quadVertices.reserve((n + 1) * 2);
    for (size_t e = 0; e <= n; ++e) {
        // The emitter point has no particle of its own, so it borrows the last one's look at age
        // 0.
        const SimParticle& p = s.particles[std::min(e, n - 1)];
        float t = e < n ? p.age * p.invLifetime : 0.0f;
        float tc = std::min(t, 1.0f);
        // Inner points take the direction between their two neighbours; the end points use the
        // single segment they touch.
        size_t next = std::min(e + 1, n);
        size_t prev = e == 0 ? 0 : e - 1;
        float3 tangent = s.pathPoints[next] - s.pathPoints[prev];
        float tl = glm::length(tangent);
        // Coincident points have no direction, so a fixed axis avoids dividing by zero.
        tangent = tl > 1e-6f ? tangent / tl : float3(1, 0, 0);
        bool explicitSide = false;
        float3 vec = ribbonSide(s, f, p, s.pathPoints[e], tangent, explicitSide);

        QuadVertex v;
        v.position = toLocalPoint(f, s.pathPoints[e]);
        v.vector = toLocalVector(f, vec);
        v.color = litColor(s, f, particleColor(s, p, tc), s.pathPoints[e]);
        v.params = evalParams(s, p, tc);
        // Overwrites the curve's value to mark whether vector holds a side or a tangent.
        v.params.y = explicitSide ? 1.0f : 0.0f;
        // corner.x carries the age along the strip, shifted by half, and corner.y tells the two
        // edges apart.
        v.corner = glm::vec2(tc - 0.5f, -0.5f);
        s.quadVertices.push_back(v);
        v.corner.y = 0.5f;
        s.quadVertices.push_back(v);
    }
    s.indexCount = static_cast<uint32_t>(n * 6);
}

// Clamps and rounds each channel to a byte, red lowest: (1, 0.5, 0, 1) becomes 0xFF0080FF. NaN
// fails the comparison and gives 0.
uint32_t packColor(const float4& c) {
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        float v = c[ch];
        uint32_t b = v > 0.0f ? static_cast<uint32_t>(std::min(v, 1.0f) * 255.0f + 0.5f) : 0u;
        out |= b << (8 * ch);
    }
    return out;
}

void buildMeshes(System& s, const Frame& f) {
    const auto vertexCount = static_cast<uint32_t>(s.meshVertices.size());
    s.meshGpuVertices.reserve(s.particles.size() * vertexCount);
    // World-space rotations need the emitter's rotation taken out, as toLocalPoint does for
    // positions.
    const quat qInv = s.worldSpace ? rotationOf(f.toLocal) : kIdentity;
    stepPool(s, f.dt, [&](size_t i, float t) {
        SimParticle& p = s.particles[i];
        // Must come before p.rotation is read below, or the mesh would lag one frame behind its
        // spin.
        applySpin(p, f.dt);
        float3 pos = p.position + noiseOffset(s, p.position, t);
        float4 params = evalParams(s, p, t);
        uint32_t color = packColor(particleColor(s, p, t));
        // The first parameter scales positions uniformly; q stays unscaled for the tangent frames.
        glm::mat3 r = glm::mat3_cast(p.rotation) * params[0];
        quat q = s.worldSpace ? normalizeOrIdentity(qInv * p.rotation) : p.rotation;
        for (const MeshVertex& mv : s.meshVertices) {
            MeshGpuVertex v;
            float3 local = pos + r * mv.position;
            v.position = s.worldSpace ? toLocalPoint(f, local) : local;
            quat tf = q * mv.tangentFrame;
            // A quaternion and its negation are the same rotation, so negating restores the mesh
            // vertex's sign of w, which the product may have flipped, without turning the frame.
            if ((tf.w < 0.0f) != (mv.tangentFrame.w < 0.0f)) tf = quat(-tf.w, -tf.x, -tf.y, -tf.z);
            v.tangentFrame = float4(tf.x, tf.y, tf.z, tf.w);
            v.color = color;
            v.uv = mv.uv;
            s.meshGpuVertices.push_back(v);
        }
    });
    const auto instances = static_cast<uint32_t>(s.meshGpuVertices.size() / vertexCount);
    s.indexCount = instances * static_cast<uint32_t>(s.meshIndices.size());
}

}  // namespace

// Counting sort by low byte into scratch, then by high byte back into order. order must hold a
// permutation of 0 to n - 1, since the counts are taken over all n keys.
void radixOrder(const uint16_t* keys, uint32_t* order, uint32_t* scratch, uint32_t n) {
    uint32_t lowCount[257] = {};
    uint32_t highCount[257] = {};
    for (uint32_t i = 0; i < n; ++i) {
        ++lowCount[(keys[i] & 0xFF) + 1];
        ++highCount[(keys[i] >> 8) + 1];
    }
    // Counts were stored one slot up, so the running sum turns entry b into the first output slot
    // for byte b: low bytes 3, 1, 3 start at slot 0 for 1 and slot 1 for 3.
    for (int b = 0; b < 256; ++b) {
        lowCount[b + 1] += lowCount[b];
        highCount[b + 1] += highCount[b];
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t idx = order[i];
        scratch[lowCount[keys[idx] & 0xFF]++] = idx;
    }
    // Equal high bytes keep the order of the first pass, which is what makes the two passes sort
    // the full key.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t idx = scratch[i];
        order[highCount[keys[idx] >> 8]++] = idx;
    }
}

void buildStream(System& s, const Frame& f) {
    switch (s.renderMode) {
    case 1: buildQuads(s, f); break;
    case 2: buildRibbon(s, f); break;
    case 3: buildMeshes(s, f); break;
    default: buildPoints(s, f); break;
    }
}

// Sized by capacity, not by live particles. Survivors are packed at the front, so the pattern can
// stay fixed while indexCount says how much of it is in use.
uint32_t indexPatternCount(const System& s) {
    switch (s.renderMode) {
    case 1:
    case 2: return s.capacity * 6;
    case 3: return s.capacity * static_cast<uint32_t>(s.meshIndices.size());
    default: return s.capacity;
    }
}

// out must have room for indexPatternCount(s) entries; the cases of both functions have to stay in
// step.
void writeIndexPattern(const System& s, uint32_t* out) {
    switch (s.renderMode) {
    case 1:
    case 2: {
        const uint32_t step = s.renderMode == 1 ? 4 : 2;  // ribbon segments share a vertex pair
        for (uint32_t q = 0; q < s.capacity; ++q) {
            // Segment 1 of a ribbon gets 2, 3, 4, 4, 3, 5 and shares vertices 2 and 3 with segment
            // 0, while quad 1 starts afresh at 4.
            uint32_t b = step * q;
            const uint32_t six[6] = {b, b + 1, b + 2, b + 2, b + 1, b + 3};
            std::memcpy(out + 6 * size_t(q), six, sizeof six);
        }
        break;
    }
    case 3: {
        const auto vertexCount = static_cast<uint32_t>(s.meshVertices.size());
        size_t o = 0;
        for (uint32_t i = 0; i < s.capacity; ++i) {
            // Shifts the mesh's indices to each copy's own vertices: index 5 in copy 2 of a
            // 24-vertex mesh becomes 53.
            for (uint32_t m : s.meshIndices) out[o++] = i * vertexCount + m;
        }
        break;
    }
    default:
        for (uint32_t i = 0; i < s.capacity; ++i) out[i] = i;
        break;
    }
}

}  // namespace part
