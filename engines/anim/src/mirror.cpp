// Clip mirroring: pair joints by name, reflect the model-space motion, bake local tracks.
#include "mirror.h"

#include "module.h"
#include "sampling.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>

namespace canim {
namespace {

/// Mirrored clips are baked into at most this many output floats.
constexpr uint64_t kMaxMirrorFloats = uint64_t(1) << 25;

// Swaps both words in a single pass, so text already written to out is never matched again:
// "LeftToRight" becomes "RightToLeft". Neither word may be empty, because an empty match would not
// advance i.
std::string swapWord(const std::string& s, const char* a, const char* b) {
    const std::string wa(a), wb(b);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, wa.size(), wa) == 0) {
            out += wb;
            i += wa.size();
        } else if (s.compare(i, wb.size(), wb) == 0) {
            out += wa;
            i += wb.size();
        } else {
            out += s[i++];
        }
    }
    return out;
}

bool isAfterSeparator(char c) {
    return c == ' ' || c == '-' || c == '.' || c == '_' || c == '\t';
}

// Accepts two more characters than the test for what follows, so the L in "rig:L_arm" counts as a
// token but the one in "L:arm" does not.
bool isBeforeSeparator(char c) { return isAfterSeparator(c) || c == ':' || c == '|'; }

// Replaces each c that stands alone between separators or string ends: "Leg_L" becomes "Leg_R",
// while the first L stays because a letter follows it. It works in one direction only, so
// mirrorMap calls it once each way.
std::string swapToken(const std::string& s, char c, char d) {
    std::string out = s;
    const size_t n = s.size();
    for (size_t k = 0; k < n; ++k) {
        if (s[k] != c) continue;
        const bool endOk = k + 1 == n || isAfterSeparator(s[k + 1]);
        if (endOk && (k == 0 || isBeforeSeparator(s[k - 1]))) out[k] = d;
    }
    return out;
}

// The capital after the prefix is what marks it as a side letter: "lArm" becomes "rArm", but
// "lower" is returned unchanged.
std::string swapLeading(const std::string& s, char c, char d) {
    if (s.size() < 2 || s[0] != c || !(s[1] >= 'A' && s[1] <= 'Z')) return s;
    std::string out = s;
    out[0] = d;
    return out;
}

// Model-space pose held as parallel arrays indexed by joint. fk writes by index, so resize must
// run first.
struct MirrorPose {
    std::vector<quat> rot;
    std::vector<float3> pos;
    std::vector<float> scale;

    void resize(size_t n) {
        rot.assign(n, kIdentity);
        pos.assign(n, float3(0.0f));
        scale.assign(n, 1.0f);
    }
};

/// Forward kinematics with uniform scale (the x component of each local scale).
void fk(const Rig& rig, const std::vector<float3>& t, const std::vector<quat>& r,
        const std::vector<float3>& s, MirrorPose& out) {
    // One forward pass works because a parent's index must be lower than its child's: the parent's
    // entries in out are read here as already computed.
    for (size_t i = 0; i < rig.joints.size(); ++i) {
        const int32_t p = rig.joints[i].parent;
        if (p < 0) {
            out.rot[i] = normalizeOrIdentity(r[i]);
            out.pos[i] = t[i];
            out.scale[i] = s[i].x;
        } else {
            const size_t pi = size_t(p);
            out.rot[i] = normalizeOrIdentity(out.rot[pi] * r[i]);
            // The offset is scaled by the parent's accumulated scale before it is rotated. Under
            // an unrotated root at the origin with scale 2, a child translation of 3 ends up 6
            // away.
            out.pos[i] = out.pos[pi] + out.rot[pi] * (t[i] * out.scale[pi]);
            out.scale[i] = out.scale[pi] * s[i].x;
        }
    }
}

// Reflects across the plane through the origin; n must have unit length. With n = (1, 0, 0), the
// point (3, 1, 2) becomes (-3, 1, 2).
float3 reflect(const float3& p, const float3& n) { return p - 2.0f * glm::dot(p, n) * n; }

// Ties a source track to the joint it drives. The pointer refers into the source clip's tracks,
// and each track keeps its own cursor from one sampled frame to the next.
struct Bound {
    const Track* track;
    size_t joint;
    Cursor cursor;
};

}  // namespace

// Tries the renamings in the listed order and takes the first one that exists in the rig. The
// result need not be one-to-one: two joints can name the same partner, which mirrorClip has to
// allow for.
std::vector<int32_t> mirrorMap(const Rig& rig) {
    std::vector<int32_t> map(rig.joints.size());
    for (size_t i = 0; i < rig.joints.size(); ++i) {
        const std::string& s = rig.joints[i].name;
        const std::string candidates[] = {
            swapWord(s, "Left", "Right"), swapWord(s, "left", "right"),
            swapWord(s, "LEFT", "RIGHT"), swapToken(s, 'L', 'R'),
            swapToken(s, 'R', 'L'),       swapToken(s, 'l', 'r'),
            swapToken(s, 'r', 'l'),       swapLeading(s, 'l', 'r'),
            swapLeading(s, 'L', 'R'),     swapLeading(s, 'r', 'l'),
            swapLeading(s, 'R', 'L'),
        };
        map[i] = int32_t(i);
        for (const std::string& c : candidates) {
            // A renaming that changed nothing would find the joint's own name and end the search
            // before the later patterns had a turn.
            if (c == s) continue;
            auto it = rig.byName.find(c);
            if (it != rig.byName.end()) {
                map[i] = it->second;
                break;
            }
        }
    }
    return map;
}

// Samples the source at a fixed rate, carries each joint's model-space motion over to its partner,
// then converts back to local tracks. src and out must be different objects, because out is
// cleared before the name, events and marks are read from src.
bool mirrorClip(const Rig& rig, const Clip& src, Clip& out) {
    const size_t n = rig.joints.size();
    if (n == 0) return false;
    const std::vector<int32_t> mirror = mirrorMap(rig);
    std::vector<int32_t> inverse(n, -1);
    // When several joints map to the same partner, the highest index wins because it is written
    // last.
    for (size_t i = 0; i < n; ++i) inverse[size_t(mirror[i])] = int32_t(i);
    // A joint no other joint maps to follows its own mirrored motion.
    std::vector<int32_t> sourceOf(n);
    for (size_t j = 0; j < n; ++j) {
        if (inverse[j] < 0) inverse[j] = int32_t(j);
        sourceOf[j] = inverse[j];
    }

    std::vector<float3> restT(n), restS(n);
    std::vector<quat> restR(n);
    for (size_t i = 0; i < n; ++i) {
        restT[i] = rig.joints[i].restT;
        restR[i] = rig.joints[i].restR;
        restS[i] = rig.joints[i].restS;
    }
    MirrorPose rest;
    rest.resize(n);
    fk(rig, restT, restR, restS, rest);

    float3 sum(0.0f);
    for (size_t i = 0; i < n; ++i) {
        // Comparing indices counts a mutual pair once: for joints 4 and 7, only 4 adds their
        // separation.
        if (int32_t(i) < mirror[i]) sum += glm::abs(rest.pos[i] - rest.pos[size_t(mirror[i])]);
    }
    float3 normal(1.0f, 0.0f, 0.0f);
    // The mirror axis is the one along which pairs lie furthest apart in the rest pose. Sums of
    // (0.2, 0.1, 1.4) choose Z; with no pairs all sums are zero and X stays.
    if (sum.y > sum.x || sum.z > sum.x) {
        normal = sum.y >= sum.z ? float3(0.0f, 1.0f, 0.0f) : float3(0.0f, 0.0f, 1.0f);
    }

    std::vector<Bound> bound;
    std::vector<uint8_t> has(3 * n, 0);
    for (const Track& t : src.tracks) {
        // Only translation, rotation and scale get past this, which keeps the index into has,
        // three flags per joint, within that joint's group.
        if (t.path == kPathWeights || t.path > kPathWeights || !t.isComplete()) continue;
        if (t.width != (t.path == kPathRotation ? 4 : 3)) continue;
        const int32_t j = findJoint(rig, t.name, t.scope);
        if (j < 0) continue;
        bound.push_back({&t, size_t(j), Cursor{}});
        has[3 * size_t(j) + t.path] = 1;
    }
    if (bound.empty()) return false;

    float g = 1.0f / 30.0f;
    for (const Bound& b : bound) {
        const std::vector<float>& times = b.track->times;
        for (size_t k = 1; k < times.size(); ++k) {
            const float gap = times[k] - times[k - 1];
            // Nearly coincident keys are ignored, since their tiny gap would otherwise push the
            // rate to its upper limit.
            if (gap > 0.0001f && gap < g) g = gap;
        }
    }
    // The closest key spacing sets the rate: a gap of 1/60 s gives 60 fps, while 0.002 s would
    // give 500 and is held to 120.
    const float fps = std::clamp(std::round(1.0f / g), 30.0f, 120.0f);
    const float d = src.duration;
    const double frames = std::max(1.0, std::round(double(std::max(d, 0.0f)) * fps));
    uint64_t floatsPerFrame = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t k = size_t(inverse[i]);
        // Joint i receives the channels its source joint has, so the size is counted from the
        // source's flags.
        floatsPerFrame += (has[3 * k] ? 3 : 0) + (has[3 * k + 1] ? 4 : 0) + (has[3 * k + 2] ? 3 : 0);
    }
    // Dividing the limit avoids an overflowing product: at 10 floats per frame, up to 3355443
    // samples fit. An infinite duration also fails here, before the conversion to an integer.
    if (!(frames + 1 <= double(kMaxMirrorFloats / std::max<uint64_t>(floatsPerFrame, 1)))) {
        return false;
    }
    const uint64_t frameCount = uint64_t(frames);

    std::vector<float> times;
    std::vector<std::vector<float>> outT(n), outR(n), outS(n);
    std::vector<float3> localT(n), localS(n);
    std::vector<quat> localR(n);
    MirrorPose pose, target;
    pose.resize(n);
    target.resize(n);
    for (uint64_t f = 0; f <= frameCount; ++f) {
        // Rounding the frame count can overshoot the end: 1.02 s at 30 fps gives 31 frames, and
        // the last time, 1.0333, is clamped to 1.02.
        const float t = d > 0.0f ? std::min(float(double(f) / fps), d) : 0.0f;
        times.push_back(t);
        // Starting each frame from the rest pose keeps joints and channels without a track at
        // rest.
        localT = restT;
        localR = restR;
        localS = restS;
        for (Bound& b : bound) {
            switch (b.track->path) {
                case kPathTranslation: localT[b.joint] = sampleVec3(*b.track, t, b.cursor); break;
                case kPathRotation: localR[b.joint] = sampleQuat(*b.track, t, b.cursor); break;
                default: localS[b.joint] = sampleVec3(*b.track, t, b.cursor); break;
            }
        }
        fk(rig, localT, localR, localS, pose);
        for (size_t j = 0; j < n; ++j) {
            const size_t i = size_t(sourceOf[j]);
            // Measures the source's model-space rotation away from rest. Applying its mirror to
            // the target's own rest rotation means the two joints' rest axes need not mirror each
            // other.
            const quat delta = normalizeOrIdentity(pose.rot[i] * glm::conjugate(rest.rot[i]));
            const float3 v(delta.x, delta.y, delta.z);
            // Keeps the part along the normal and flips the rest, which is how a rotation
            // reflects: with an X normal, (x, y, z, w) becomes (x, -y, -z, w).
            const float3 mv = 2.0f * glm::dot(normal, v) * normal - v;
            const quat m = normalizeOrIdentity(quatXYZW(mv.x, mv.y, mv.z, delta.w));
            target.rot[j] = normalizeOrIdentity(m * rest.rot[j]);
            target.pos[j] = reflect(pose.pos[i], normal);
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t k = size_t(inverse[i]);
            const int32_t p = rig.joints[i].parent;
            if (has[3 * k + 1]) {
                const quat r = p < 0 ? target.rot[i]
                                     : normalizeOrIdentity(glm::conjugate(target.rot[size_t(p)]) *
                                                           target.rot[i]);
                outR[i].insert(outR[i].end(), {r.x, r.y, r.z, r.w});
            }
            if (has[3 * k]) {
                float3 lt = target.pos[i];
                if (p >= 0) {
                    const size_t pi = size_t(p);
                    // A zero parent scale is replaced by 1 to keep the division finite.
                    const float ps = rest.scale[pi] != 0.0f ? rest.scale[pi] : 1.0f;
                    lt = glm::conjugate(target.rot[pi]) * (target.pos[i] - target.pos[pi]) / ps;
                }
                outT[i].insert(outT[i].end(), {lt.x, lt.y, lt.z});
            }
            if (has[3 * k + 2]) {
                // Scale is taken from the source joint's local value without going through model
                // space.
                const float3 s = localS[k];
                outS[i].insert(outS[i].end(), {s.x, s.y, s.z});
            }
        }
    }

    // The failure returns that leave out untouched all lie above this point.
    out = Clip{};
    out.name = src.name + "_M";
    out.duration = d;
    out.events = src.events;
    auto addTrack = [&](size_t joint, uint8_t path, uint8_t width, std::vector<float>& values) {
        if (values.empty()) return;
        Track t;
        t.name = rig.joints[joint].name;
        t.scope = rig.joints[joint].scope;
        t.path = path;
        t.interp = kInterpLinear;
        t.width = width;
        t.times = times;
        t.values = std::move(values);
        out.tracks.push_back(std::move(t));
    };
    for (size_t i = 0; i < n; ++i) {
        addTrack(i, kPathTranslation, 3, outT[i]);
        addTrack(i, kPathRotation, 4, outR[i]);
        addTrack(i, kPathScale, 3, outS[i]);
    }

    const float3 nrm = normal;
    if (src.marks.present) {
        out.marks = src.marks;
        // Both sides are read from src.marks, so filling one side cannot disturb the values the
        // other still needs.
        for (int side = 0; side < 2; ++side) {
            out.marks.feet[side] = src.marks.feet[1 - side];
            out.marks.hands[side] = src.marks.hands[1 - side];
            for (ClipMarkSpan& s : out.marks.feet[side]) s.at = reflect(s.at, nrm);
            for (ClipMarkSpan& s : out.marks.hands[side]) s.at = reflect(s.at, nrm);
        }
        // Reflection reverses the sense of a turn, hence the sign change.
        for (float& h : out.marks.heading) h = -h;
    }
    if (src.marks.hasVelocity) {
        out.marks.hasVelocity = 1;
        // Velocity holds only X and Z, so a Y normal leaves it unchanged; an X normal turns (1.5,
        // 2) into (-1.5, 2).
        const float mx = nrm.x, mz = nrm.z;
        const float vx = src.marks.velocity[0], vz = src.marks.velocity[1];
        const float dot = vx * mx + vz * mz;
        out.marks.velocity[0] = vx - 2.0f * dot * mx;
        out.marks.velocity[1] = vz - 2.0f * dot * mz;
    }
    return !out.tracks.empty();
}

}  // namespace canim

using namespace canim;

// Returns the id of a new set holding only the mirrored clip, or 0 when the clip is missing,
// mirroring fails or an exception is caught. The source set is left as it was.
extern "C" uint32_t canimClipsMirror(uint32_t set, uint32_t clip) {
    return guarded("canimClipsMirror", 0u, [&]() -> uint32_t {
        const Clip* src = findClip(set, clip);
        if (!src) return 0;
        const Rig& rig = findSet(set)->rig;
        Clip out;
        if (!mirrorClip(rig, *src, out)) return 0;
        return addSingleClip(std::move(out), &rig);
    });
}
