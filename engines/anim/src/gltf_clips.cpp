// glTF clip reader: the node tree becomes the rig, each animation a clip.
#include <anim/canim.h>
#include <gltf/gltf.h>

#include <cmath>

#include "clip_meta.h"
#include "module.h"

namespace canim {
namespace {

/// Floats an asset may make the reader hold at once, over all its channels.
constexpr uint64_t kMaxFloats = uint64_t(1) << 26;
// parseClipSet refuses a document with more animations than this before it builds the rig.
constexpr size_t kMaxClips = 65535;

// The columns must be unit length and perpendicular. The branches pick a component that is large
// enough to divide by, so s stays clear of zero. Identity has trace 3, giving s = 4, qw = 1 and
// zeros elsewhere.
quat quatFromBasis(const float3& x, const float3& y, const float3& z) {
    // Trace-based conversion of the rotation matrix with columns x, y, z.
    const float m00 = x.x, m11 = y.y, m22 = z.z;
    const float trace = m00 + m11 + m22;
    float qx, qy, qz, qw;
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        qw = 0.25f * s;
        qx = (y.z - z.y) / s;
        qy = (z.x - x.z) / s;
        qz = (x.y - y.x) / s;
    } else if (m00 > m11 && m00 > m22) {
        // A half turn about x has m00 = 1 and m11 = m22 = -1, so the trace is -1 and this branch
        // runs: s = 4, qx = 1, qw = 0.
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        qw = (y.z - z.y) / s;
        qx = 0.25f * s;
        qy = (y.x + x.y) / s;
        qz = (z.x + x.z) / s;
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        qw = (z.x - x.z) / s;
        qx = (y.x + x.y) / s;
        qy = 0.25f * s;
        qz = (z.y + y.z) / s;
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        qw = (x.y - y.x) / s;
        qx = (z.x + x.z) / s;
        qy = (z.y + y.z) / s;
        qz = 0.25f * s;
    }
    const float len2 = qx * qx + qy * qy + qz * qz + qw * qw;
    // Written as a negated comparison so that a NaN length also ends in identity.
    if (!(len2 > 0.0f) || !std::isfinite(len2)) return kIdentity;
    const float inv = 1.0f / std::sqrt(len2);
    return quatXYZW(qx * inv, qy * inv, qz * inv, qw * inv);
}

// Takes the rest pose from the node's separate translation, rotation and scale, or splits its
// matrix when it has one. The matrix is column-major: three axis columns, with the translation in
// elements 12 to 14.
void restFromNode(const gltf::Node& node, Joint& j) {
    if (!node.hasMatrix) {
        j.restT = float3(node.translation[0], node.translation[1], node.translation[2]);
        j.restR = quatXYZW(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]);
        j.restS = float3(node.scale[0], node.scale[1], node.scale[2]);
        return;
    }
    const gltf::Mat4& m = node.matrix;
    float3 cols[3] = {float3(m[0], m[1], m[2]), float3(m[4], m[5], m[6]), float3(m[8], m[9], m[10])};
    j.restT = float3(m[12], m[13], m[14]);
    for (int c = 0; c < 3; ++c) {
        const float len = glm::length(cols[c]);
        j.restS[c] = len;
        // A collapsed axis keeps its zero column and a scale of 0, which avoids a division by
        // zero.
        if (len != 0.0f) cols[c] /= len;
    }
    j.restR = quatFromBasis(cols[0], cols[1], cols[2]);
}

/// Depth-first pre-order over every root, in node order; returns node index → joint index.
void rigFromGltf(const gltf::Document& doc, Rig& rig) {
    // Marks by node index the nodes that some skin uses; joint indices outside the node list are
    // ignored.
    std::vector<uint8_t> skinJoint(doc.nodes.size(), 0);
    for (const gltf::Skin& skin : doc.skins) {
        for (uint32_t n : skin.joints) {
            if (n < skinJoint.size()) skinJoint[n] = 1;
        }
    }
    rig.joints.reserve(doc.nodes.size());
    // The reader refused cycles and second parents, so each node is visited once.
    std::vector<std::pair<uint32_t, int32_t>> stack;  // node, parent joint
    for (uint32_t root = 0; root < doc.nodes.size(); ++root) {
        if (doc.nodes[root].parent != gltf::kNone) continue;
        stack.push_back({root, -1});
        while (!stack.empty()) {
            // Copied by value, since pop_back destroys the stack entry.
            const auto [n, parent] = stack.back();
            stack.pop_back();
            const gltf::Node& node = doc.nodes[n];
            Joint j;
            j.parent = parent;
            j.name = node.name;
            restFromNode(node, j);
            j.driven = j.skinned = skinJoint[n];
            // The joint's index is the list size before the push. Children are stacked only
            // afterwards, so a parent's index is always lower than its child's.
            const int32_t self = int32_t(rig.joints.size());
            rig.joints.push_back(std::move(j));
            // Pushed in reverse so the first child is popped first: for children 4 and 7, node 4
            // and its whole subtree become joints before node 7.
            for (auto c = node.children.rbegin(); c != node.children.rend(); ++c) {
                if (*c < doc.nodes.size()) stack.push_back({*c, self});
            }
        }
    }
    bindNames(rig);
}

/// Scope of a node from the reader's parents, built once per node (no recursion).
const std::string& nodeScope(const gltf::Document& doc, uint32_t node,
                             std::unordered_map<uint32_t, std::string>& cache) {
    auto hit = cache.find(node);
    if (hit != cache.end()) return hit->second;
    std::vector<uint32_t> chain;  // node and its ancestors without a cached scope
    uint32_t n = node;
    // The climb stops at a root or at a cached ancestor; the length test also ends it if the
    // parent links should loop.
    while (n != gltf::kNone && !cache.count(n) && chain.size() <= doc.nodes.size()) {
        chain.push_back(n);
        n = doc.nodes[n].parent;
    }
    // Runs from the outermost node down, so the parent's scope is cached before its child needs
    // it. For C under B under root A, A gets an empty scope, B's is built from A's name and C's
    // from B's scope and name.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const uint32_t p = doc.nodes[*it].parent;
        std::string scope;
        if (p != gltf::kNone) scope = childScope(cache[p], doc.nodes[p].name);
        cache[*it] = std::move(scope);
    }
    // The reference points into the cache and stays valid when later nodes are inserted.
    return cache[node];
}

// Equal neighbouring times pass, and so does an empty list.
bool sortedFinite(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i]) || (i > 0 && v[i] < v[i - 1])) return false;
    }
    return true;
}

/// One channel as a track; false when the channel is unusable (it is then skipped).
bool readChannel(const gltf::Document& doc, const gltf::Animation& anim,
                 const gltf::AnimationChannel& ch, uint64_t& budget,
                 std::unordered_map<uint32_t, std::string>& scopes, Track& track) {
    if (ch.node >= doc.nodes.size() || ch.sampler >= anim.samplers.size()) return false;
    const gltf::AnimationSampler& s = anim.samplers[ch.sampler];
    if (s.input >= doc.accessors.size() || s.output >= doc.accessors.size()) return false;
    const gltf::Node& node = doc.nodes[ch.node];
    // Tracks carry the node's name, so a channel on a nameless node is dropped.
    if (node.name.empty()) return false;
    switch (ch.path) {
        case gltf::AnimationChannel::Path::Translation: track.path = kPathTranslation; break;
        case gltf::AnimationChannel::Path::Rotation: track.path = kPathRotation; break;
        case gltf::AnimationChannel::Path::Scale: track.path = kPathScale; break;
        case gltf::AnimationChannel::Path::Weights: track.path = kPathWeights; break;
        default: return false;
    }
    switch (s.interpolation) {
        case gltf::AnimationSampler::Interpolation::Step: track.interp = kInterpStep; break;
        case gltf::AnimationSampler::Interpolation::CubicSpline: track.interp = kInterpCubic; break;
        default: track.interp = kInterpLinear; break;
    }
    const gltf::Accessor& in = doc.accessors[s.input];
    const gltf::Accessor& out = doc.accessors[s.output];
    const uint64_t keys = in.count;
    // Must come before the width calculation, which divides by keys.
    if (keys == 0) return false;
    const uint64_t inFloats = keys * gltf::componentCount(in.type);
    const uint64_t outFloats = uint64_t(out.count) * gltf::componentCount(out.type);
    const uint64_t groups = track.groupsPerKey();
    uint64_t width = 3;
    if (track.path == kPathRotation) width = 4;
    // The number of weights is not stored with the channel, so it is derived from the data: 40
    // floats over 10 keys with one group per key give a width of 4.
    if (track.path == kPathWeights) width = outFloats / keys / groups;
    // More than 255 morph targets do not fit the 8-bit width: skipped, not truncated.
    if (width == 0 || width > 255 || outFloats < keys * width * groups) return false;
    // Checked before the accessors are expanded, so huge counts are refused without allocating for
    // them. A channel that does not fit is skipped, yet a smaller one after it may still be read.
    if (inFloats + outFloats > budget) return false;
    budget -= inFloats + outFloats;

    const std::vector<float> input = gltf::floats(in);
    std::vector<float> values = gltf::floats(out);
    // Guarantees that the strided read of the times below stays inside input.
    if (input.size() != inFloats || values.size() != outFloats) return false;
    const size_t stride = gltf::componentCount(in.type);
    track.times.resize(size_t(keys));
    for (size_t k = 0; k < keys; ++k) track.times[k] = input[k * stride];
    if (!sortedFinite(track.times)) return false;
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    track.width = uint8_t(width);
    track.name = node.name;
    track.scope = nodeScope(doc, ch.node, scopes);
    track.values = std::move(values);
    return true;
}

// Builds into a local set and moves it out at the end, so the caller's set is untouched on
// failure.
bool parseClipSet(const uint8_t* bytes, uint64_t length, ClipSet& set) {
    if (!bytes || length == 0 || length > SIZE_MAX) return false;
    const gltf::LoadResult loaded = gltf::load(bytes, size_t(length));
    if (!loaded) return false;
    const gltf::Document& doc = *loaded.document;
    if (doc.animations.empty() || doc.animations.size() > kMaxClips) return false;

    ClipSet out;
    rigFromGltf(doc, out.rig);
    // The scope cache and the float budget outlive the loop: they are shared by the channels of
    // all animations in the document.
    std::unordered_map<uint32_t, std::string> scopes;
    uint64_t budget = kMaxFloats;
    out.clips.reserve(doc.animations.size());
    for (size_t i = 0; i < doc.animations.size(); ++i) {
        const gltf::Animation& anim = doc.animations[i];
        Clip clip;
        // The number is the position in the document, so an unnamed third animation becomes
        // "animation_2".
        clip.name = anim.name.empty() ? "animation_" + std::to_string(i) : anim.name;
        readClipMeta(anim.extras, clip.marks);
        for (const gltf::AnimationChannel& ch : anim.channels) {
            // A fresh track per channel, because readChannel may have filled part of it before
            // refusing.
            Track track;
            if (!readChannel(doc, anim, ch, budget, scopes, track)) continue;
            // back() exists and is the latest time, since readChannel accepts only tracks with at
            // least one key and sorted times.
            clip.duration = std::fmax(clip.duration, track.times.back());
            clip.tracks.push_back(std::move(track));
        }
        // Added even when no channel was usable, so clip indices match the document's animation
        // indices.
        out.clips.push_back(std::move(clip));
    }
    set = std::move(out);
    return true;
}

}  // namespace
}  // namespace canim

// Returns 0 when the bytes give no clip set; otherwise the set is moved into registerSet and its
// result is returned.
extern "C" uint32_t canimClipsLoad(const uint8_t* bytes, uint64_t length) {
    return canim::guarded("canimClipsLoad", 0u, [&]() -> uint32_t {
        canim::ClipSet set;
        if (!canim::parseClipSet(bytes, length, set)) return 0;
        return canim::registerSet(std::move(set));
    });
}
