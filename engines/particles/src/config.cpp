// The configuration stream: tagged float records, each checked whole before it is applied.
#include <core/log.h>

#include <cmath>

#include "system.h"

namespace part {
namespace {

// Applies a stream of tagged float records to a particle system. applyConfig cuts the stream into
// records, applyRecord picks the handling by tag, and a refused record comes back as a message
// that is printed here while the walk goes on. Values are checked before the system is written, so
// a refused record leaves the earlier settings as they were. Records take effect in stream order,
// and a change of space, render mode or mesh can also drop live particles.
void report(const char* text) { pkgPrintf("[vuvozi-particles] %s\n", text); }

float clamp01(float v) {
    if (!(v > 0.0f)) return 0.0f;  // NaN too
    return v < 1.0f ? v : 1.0f;
}

float3 vec3At(const float* v) { return float3(v[0], v[1], v[2]); }
float4 vec4At(const float* v) { return float4(v[0], v[1], v[2], v[3]); }

// Reads one time from every stride floats. Times must lie in 0..1 and rise strictly, so 0, 0.5,
// 0.5 is refused and neighbouring keys never share a time. The negated comparisons refuse NaN as
// well, and a count of 0 passes.
bool validTimes(const float* first, int count, int stride) {
    float previous = 0.0f;
    for (int k = 0; k < count; ++k) {
        float t = first[k * stride];
        if (!(t >= 0.0f && t <= 1.0f)) return false;
        if (k > 0 && !(t > previous)) return false;
        previous = t;
    }
    return true;
}

bool applyShape(System& s, const float* v, int64_t n) {
    if (n < 1) return false;
    // Minimum lengths by kind, counting the kind value itself. Kind 1 needs 1 + 3 for the centre +
    // 3 for boxMax = 7.
    static constexpr int64_t kMinValues[6] = {4, 7, 5, 6, 6, 8};
    int64_t kind = truncInt(v[0]);
    // The range test has to come before the table lookup, which uses kind as its index.
    if (kind < 0 || kind > 5 || n < kMinValues[kind]) return false;
    // Starting from a fresh Shape returns the fields this kind does not set to their defaults, so
    // nothing of the previous shape remains.
    Shape shape;
    shape.kind = static_cast<uint8_t>(kind);
    shape.center = vec3At(v + 1);
    switch (kind) {
    case 1: shape.boxMax = vec3At(v + 4); break;
    case 2: shape.radius = v[4]; break;
    case 3:
    case 4:
        shape.radius = v[4];
        shape.thickness = clamp01(v[5]);
        break;
    case 5:
        shape.radius = v[4];
        shape.angle = v[5];
        shape.length = v[6];
        shape.thickness = clamp01(v[7]);
        break;
    default: break;
    }
    s.shape = shape;
    return true;
}

// Reads six floats, which the caller has already checked for. The rnd fields are left alone, so a
// velocityRnd record may come before or after this one.
void applyVelocity(System& s, const float* v) {
    int64_t mode = truncInt(v[0], 255);
    Velocity& vel = s.velocity;
    // Kept as a byte; modes above 3 give no velocity.
    vel.mode = static_cast<uint8_t>(mode >= 0 && mode <= 255 ? mode : 255);
    vel.vector = vec3At(v + 1);
    vel.speedMin = v[4];
    vel.speedMax = v[5];
    if (vel.mode == 1) {
        float len = glm::length(vel.vector);
        // A zero vector has no direction and dividing by its length would give NaN, so the mode
        // drops to 0.
        if (len == 0.0f) {
            vel.mode = 0;
        } else {
            // With both speeds 0 the vector's length supplies the speed: (0, 3, 4) gives speed 5
            // and direction (0, 0.6, 0.8). Otherwise the given speeds stay and the length is
            // discarded.
            if (vel.speedMin == 0.0f && vel.speedMax == 0.0f) vel.speedMin = vel.speedMax = len;
            vel.vector /= len;
        }
    }
}

// paramCurve and velocityLife records share one layout.
bool readScalarCurve(const float* v, int64_t n, int& slot, ScalarCurve& curve) {
    // The layout is slot, additive flag, base minimum, base maximum and key count, then time,
    // value A and value B per key. Two keys therefore need 5 + 6 = 11 floats.
    if (n < 5) return false;
    int64_t slotValue = truncInt(v[0]);
    int64_t count = truncInt(v[4]);
    if (slotValue < 0 || slotValue > 3 || count < 0 || count > kMaxCurveKeys || n < 5 + 3 * count) {
        return false;
    }
    if (!validTimes(v + 5, static_cast<int>(count), 3)) return false;
    ScalarCurve c;
    c.count = static_cast<uint8_t>(count);
    c.additive = v[1] != 0.0f;
    c.baseMin = v[2];
    c.baseMax = v[3];
    for (int k = 0; k < count; ++k) {
        c.times[k] = v[5 + 3 * k];
        c.valuesA[k] = v[6 + 3 * k];
        c.valuesB[k] = v[7 + 3 * k];
        // One key whose two values differ marks the whole curve as varying; NaN counts as
        // different.
        if (!(c.valuesA[k] == c.valuesB[k])) c.varies = true;
    }
    slot = static_cast<int>(slotValue);
    curve = c;
    return true;
}

// Eight floats of base colours come first, then the key count, then nine floats per key: the time,
// colour A and colour B. Two keys need 9 + 18 = 27 floats. The curve is built aside and replaces
// the old one only once it is complete.
bool applyColorCurve(System& s, const float* v, int64_t n) {
    if (n < 9) return false;
    int64_t count = truncInt(v[8]);
    if (count < 0 || count > kMaxCurveKeys || n < 9 + 9 * count) return false;
    if (!validTimes(v + 9, static_cast<int>(count), 9)) return false;
    Curve<float4> c;
    c.baseMin = vec4At(v);
    c.baseMax = vec4At(v + 4);
    c.count = static_cast<uint8_t>(count);
    for (int k = 0; k < count; ++k) {
        const float* key = v + 9 + 9 * k;
        c.times[k] = key[0];
        c.valuesA[k] = vec4At(key + 1);
        c.valuesB[k] = vec4At(key + 5);
        for (int ch = 0; ch < 4; ++ch) {
            if (!(key[1 + ch] == key[5 + ch])) c.varies = true;
        }
    }
    s.colorCurve = c;
    return true;
}

float3 safeNormalize(const float3& v, float minLength, const float3& fallback) {
    float len = glm::length(v);
    // A NaN length fails this comparison too and yields the fallback.
    return len > minLength ? v / len : fallback;
}

// Derives a frame from the normal alone, without the uvs. The reference is the Y axis unless the
// normal nearly lies along it, where the cross product would shrink towards zero; X is used then.
// Normal (0, 0, 1) gives b = (-1, 0, 0) and t = (0, -1, 0).
quat tangentFrameOf(const float3& normal) {
    float3 n = safeNormalize(normal, 1e-6f, float3(0, 0, 1));
    float3 ref = std::fabs(n.y) < 0.999f ? float3(0, 1, 0) : float3(1, 0, 0);
    float3 b = glm::cross(n, ref);
    if (glm::dot(b, b) > 0.0f) b = glm::normalize(b);
    float3 t = glm::cross(n, b);
    if (glm::dot(t, t) > 0.0f) t = glm::normalize(t);
    return packTangentFrame(t, b, n);
}

enum class MeshResult { ok, bad, indexOutOfRange };

// The two counts are followed by all positions, all normals, all uvs and then the indices. A
// single triangle with three vertices needs 2 + 24 + 3 = 29 floats.
MeshResult applyMesh(System& s, const float* v, int64_t n) {
    if (n < 2) return MeshResult::bad;
    int64_t vertexCount = truncInt(v[0]);
    int64_t indexCount = truncInt(v[1]);
    if (vertexCount < 1 || vertexCount > 65536 || indexCount < 3 ||
        n < 2 + 8 * vertexCount + indexCount) {
        return MeshResult::bad;
    }
    const float* positions = v + 2;
    const float* normals = positions + 3 * vertexCount;
    const float* uvs = normals + 3 * vertexCount;
    const float* indices = uvs + 2 * vertexCount;
    std::vector<uint32_t> newIndices(static_cast<size_t>(indexCount));
    for (int64_t i = 0; i < indexCount; ++i) {
        int64_t index = truncInt(indices[i]);
        // One bad index refuses the whole mesh. The system has not been touched yet, so it keeps
        // its previous mesh.
        if (index < 0 || index >= vertexCount) return MeshResult::indexOutOfRange;
        newIndices[i] = static_cast<uint32_t>(index);
    }
    std::vector<MeshVertex> newVertices(static_cast<size_t>(vertexCount));
    for (int64_t i = 0; i < vertexCount; ++i) {
        MeshVertex& mv = newVertices[i];
        mv.position = vec3At(positions + 3 * i);
        mv.uv = glm::vec2(uvs[2 * i], uvs[2 * i + 1]);
        mv.tangentFrame = tangentFrameOf(vec3At(normals + 3 * i));
    }
    s.meshVertices = std::move(newVertices);
    s.meshIndices = std::move(newIndices);
    // The capacity depends on the mesh, so it is recomputed after the new mesh is in place.
    // Particles beyond it are then cut from the end, and the version moves so that callers rebuild
    // their index buffer.
    s.updateCapacity();
    if (s.particles.size() > s.capacity) s.particles.resize(s.capacity);
    ++s.geometryVersion;
    return MeshResult::ok;
}

// Applies one record; returns the message of a refused record, or null.
const char* applyRecord(System& s, int64_t tag, const float* v, int64_t n) {
    // The cases are the CPART_TAG_ numbers of the public header. Each one checks only its minimum
    // length, so surplus values are ignored.
    switch (tag) {
    case 1:
        return applyShape(s, v, n) ? nullptr : "shape: bad record";
    case 2:
        // The negated tests refuse NaN along with zero or negative lifetimes. Equal bounds such as
        // 2, 2 are accepted.
        if (n < 2 || !(v[0] > 0.0f) || !(v[1] >= v[0])) return "lifetime: bad record";
        s.lifetimeMin = v[0];
        s.lifetimeMax = v[1];
        return nullptr;
    case 3:
        if (n < 1 || !(v[0] >= 0.0f)) return "rate: bad record";
        s.rate = v[0];
        return nullptr;
    case 4:
        if (n < 6) return "velocity: bad record";
        applyVelocity(s, v);
        return nullptr;
    case 5:
        if (n < 5) return "velocityRnd: bad record";
        s.velocity.rnd = v[0] != 0.0f;
        s.velocity.rndMin[0] = v[1];
        s.velocity.rndMin[1] = v[2];
        s.velocity.rndMax[0] = v[3];
        s.velocity.rndMax[1] = v[4];
        return nullptr;
    case 6:
        if (n < 3) return "acceleration: bad record";
        s.acceleration = vec3At(v);
        return nullptr;
    case 7:
        if (n < 1) return "drag: bad record";
        s.drag = v[0];
        return nullptr;
    case 8:
        if (n < 3) return "noise: bad record";
        s.noiseStrength = v[0];
        s.noiseEnabled = v[0] != 0.0f;
        // A frequency that is not above zero keeps the earlier one, and the record still counts as
        // good. The fourth value is optional, and leaving it out resets the ramp to 0.
        if (v[1] > 0.0f) s.noiseFrequency = v[1];
        s.noiseScroll = v[2];
        s.noiseAgeRamp = n >= 4 ? v[3] : 0.0f;
        return nullptr;
    case 9: {
        if (n < 1) return "seed: bad record";
        float value = v[0];
        // Seed 0 is accepted but leaves the current seed in place.
        if (value == 0.0f) return nullptr;
        // A seed that names no integer cannot be converted; refuse it rather than guess.
        if (!std::isfinite(value)) return "seed: bad record";
        uint64_t bits;
        // Values from 2^63 up do not fit a signed 64-bit integer and convert straight to unsigned;
        // from 2^64 up they become the largest value.
        if (value >= 18446744073709551616.0f) bits = UINT64_MAX;
        else if (value >= 9223372036854775808.0f) bits = static_cast<uint64_t>(value);
        else bits = static_cast<uint64_t>(truncInt(value, 0));  // negatives wrap modulo 2^64
        s.seed = splitMix64(bits);
        s.noiseSeed = static_cast<uint32_t>(s.seed & 0x7FFFFFFFu);
        return nullptr;
    }
    case 10: {
        int slot = 0;
        ScalarCurve c;
        if (!readScalarCurve(v, n, slot, c)) return "paramCurve: bad record";
        s.paramCurves[slot] = c;
        return nullptr;
    }
    case 11:
        return applyColorCurve(s, v, n) ? nullptr : "colorCurve: bad record";
    case 12: {
        if (n < 1) return "space: bad record";
        bool world = v[0] != 0.0f;
        // Live particles belong to the old space, so a real change removes them and forgets the
        // emitter. Sending the same setting again disturbs nothing.
        if (world != s.worldSpace) {
            s.particles.clear();
            s.forgetEmitter();
        }
        s.worldSpace = world;
        return nullptr;
    }
    case 13:
        if (n < 1) return "inheritVelocity: bad record";
        s.inheritVelocity = v[0];
        return nullptr;
    case 14:
        if (n < 1 || !(v[0] >= 0.0f)) return "rateOverDistance: bad record";
        s.rateOverDistance = v[0];
        return nullptr;
    case 15: {
        // An empty record becomes mode -1, so the range test below refuses it too.
        int64_t mode = n < 1 ? -1 : truncInt(v[0]);
        if (mode < 0 || mode > 3) return "renderMode: bad record";
        // Without this early return, resending the current mode would clear the particles and
        // force an index rebuild.
        if (mode == s.renderMode) return nullptr;
        s.renderMode = static_cast<uint8_t>(mode);
        s.particles.clear();
        s.updateCapacity();
        ++s.geometryVersion;
        return nullptr;
    }
    case 16:
        switch (applyMesh(s, v, n)) {
        case MeshResult::bad: return "mesh: bad record";
        case MeshResult::indexOutOfRange: return "mesh: index out of range";
        default: return nullptr;
        }
    case 17:
        if (n < 6) return "angularVelocity: bad record";
        s.angularVelocityMin = vec3At(v);
        s.angularVelocityMax = vec3At(v + 3);
        return nullptr;
    case 18:
        if (n < 5) return "ground: bad record";
        s.groundEnabled = v[0] != 0.0f;
        s.groundHeight = v[1];
        s.groundOffset = v[2];
        s.groundBounce = clamp01(v[3]);
        s.groundFriction = v[4] >= 0.0f ? v[4] : 0.0f;
        return nullptr;
    case 19: {
        int slot = 0;
        ScalarCurve c;
        if (!readScalarCurve(v, n, slot, c)) return "velocityLife: bad record";
        s.velocityLifeCurves[slot] = c;
        // Worked out again over all slots, so emptying one curve does not switch off the others. A
        // curve counts once it has keys or a base other than zero.
        s.velocityLifeActive = false;
        for (const ScalarCurve& curve : s.velocityLifeCurves) {
            if (curve.count > 0 || curve.baseMin != 0.0f || curve.baseMax != 0.0f) {
                s.velocityLifeActive = true;
            }
        }
        return nullptr;
    }
    case 20: {
        if (n < 1) return "order: bad record";
        int64_t order = truncInt(v[0], 0);
        // Limits the order to 32 bits: 3e9 becomes 2147483647.
        s.order = static_cast<int32_t>(std::clamp<int64_t>(order, INT32_MIN, INT32_MAX));
        return nullptr;
    }
    case 21:
        if (n < 1) return "smoothPath: bad record";
        s.smoothPath = v[0] != 0.0f;
        // Switching smoothing off empties the history, so switching it on later does not continue
        // from old path points.
        if (!s.smoothPath) {
            s.historyCount = 0;
            s.lastSpawned = 0;
            s.lastRequested = 0;
        }
        return nullptr;
    case 22: {
        if (n < 2) return "ribbonOrient: bad record";
        int64_t axis = truncInt(v[0]);
        // An axis outside 0..3 is taken as 0 instead of refusing the record.
        s.ribbonOrient = axis >= 0 && axis <= 3 ? static_cast<uint32_t>(axis) : 0u;
        s.ribbonEdgeBlend = clamp01(v[1]);
        return nullptr;
    }
    case 23:
        if (n < 1) return "lit: bad record";
        s.lit = v[0] != 0.0f;
        return nullptr;
    case 24:
        if (n < 1) return "planar: bad record";
        s.planar = v[0] != 0.0f;
        return nullptr;
    default:
        return nullptr;  // unknown tags are skipped silently
    }
}

}  // namespace

// For the stream 3, 1, 50, 7, 1, 0.2 the walk sets rate 50 at d = 0, moves on by n + 2 = 3, sets
// drag 0.2 and ends at d = 6. A single float left at the end is ignored without a message.
void applyConfig(System& s, const float* data, uint32_t count) {
    if (data == nullptr || count < 2) return;
    // 64 bits wide, so d + 2 + n cannot wrap for a 32-bit count.
    uint64_t d = 0;
    while (d + 2 <= count) {
        // A negative, non-finite or oversized count cannot be walked: it ends the stream.
        float nValue = data[d + 1];
        // Tested before the cast, because converting NaN or an out-of-range float to an integer is
        // undefined. A large count may round up as a float, so the integer test below decides
        // exactly.
        if (!(nValue >= 0.0f) || !(nValue <= static_cast<float>(count))) {
            report("config: truncated record");
            return;
        }
        auto n = static_cast<uint64_t>(nValue);
        if (d + 2 + n > count) {
            report("config: truncated record");
            return;
        }
        int64_t tag = truncInt(data[d]);
        if (tag >= 1 && tag <= 24) {
            if (const char* message = applyRecord(s, tag, data + d + 2, static_cast<int64_t>(n))) {
                report(message);
            }
        }
        // Runs for refused and unknown records as well, so the next tag is found either way.
        d += n + 2;
    }
}

}  // namespace part
