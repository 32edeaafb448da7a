// Dynamic-bone chains: creation, parameter blocks, targets, particles and the registry.
#include "dyn_chain.h"

#include <anim/canim.h>

#include <algorithm>
#include <cmath>

#include "module.h"

namespace canim {
namespace {

// Builds dynamic-bone chains from a parent table and a rest pose, and lets callers tune, target,
// read and destroy them by id. A chain gets one particle per bone, in bone order, then one tip
// particle beyond each leaf; the simulation relies on bone and particle index being equal. The
// chains live in the registry held by the module, and the C functions look them up there on each
// call. Setters just store values that the next update reads, and an unknown id leaves them
// without effect.
constexpr float kDefaults[kDynChainParams] = {
    1, 0, 0, 0, 0, 0, 60, 1, 0, 0, 0, 0, 0, 1, 0, 0.5f, 4, 0, 0, 0, 0, 0, 1, 0, 0,
};

float3 restTranslation(const float* rest, uint32_t b) {
    return float3(rest[kPoseStride * b], rest[kPoseStride * b + 1], rest[kPoseStride * b + 2]);
}

quat restRotation(const float* rest, uint32_t b) {
    const float* r = rest + kPoseStride * b + 3;
    return glm::normalize(quatXYZW(r[0], r[1], r[2], r[3]));
}

uint32_t create(uint32_t n, const int32_t* parents, const float* rest, const float* boneParams,
                const uint16_t* links, uint32_t linkCount, int32_t tag) {
    if (n == 0 || !parents || !rest || !boneParams || parents[0] != -1) return 0;
    for (uint32_t i = 1; i < n; ++i) {
        // A parent must precede its child, so that one forward pass can build world transforms.
        // Parents {-1, 0, 1} pass, while {-1, 2, 0} give 0, which marks failure because ids start
        // at 1.
        if (parents[i] < 0 || uint32_t(parents[i]) >= i) return 0;
    }
    DynChain c;
    c.tag = tag;
    c.boneCount = n;
    c.parents.assign(parents, parents + n);
    c.boneParams.assign(boneParams, boneParams + size_t(kDynBoneParams) * n);
    std::copy(kDefaults, kDefaults + kDynChainParams, c.params);
    c.appliedCorrection.assign(n, kIdentity);
    c.correction.assign(n, kIdentity);
    c.worldPos.assign(n, float3(0.0f));
    c.worldScale.assign(n, float3(1.0f));
    c.animWorldRot.assign(n, kIdentity);
    c.worldRot.assign(n, kIdentity);
    c.outLocalPos.resize(n);
    for (uint32_t i = 0; i < n; ++i) c.outLocalPos[i] = restTranslation(rest, i);

    std::vector<uint32_t> childBones(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        DynParticle p;
        p.bone = int32_t(i);
        p.parent = parents[i];
        p.restOffset = i == 0 ? float3(0.0f) : restTranslation(rest, i);
        c.particles.push_back(p);
        if (i > 0) ++childBones[size_t(parents[i])];
    }
    std::vector<int32_t> tipOf(n, -1);
    for (uint32_t b = 0; b < n; ++b) {
        if (childBones[b] != 0) continue;
        float3 v = restTranslation(rest, b);
        // The tip extends the leaf by the leaf's own offset. A leaf sitting on its parent borrows
        // the length of the parent's offset, or 0.1 if that is zero too, along Y.
        if (glm::length(v) < 1e-6f) {
            float len = 0.0f;
            if (b > 0) len = glm::length(restTranslation(rest, uint32_t(parents[b])));
            v = float3(0.0f, len > 1e-6f ? len : 0.1f, 0.0f);
        }
        DynParticle tip;
        tip.bone = -1;
        tip.parent = int32_t(b);
        // The offset is in the parent's frame, so the inverse rest rotation brings it into the
        // leaf's own frame, where the tip needs it.
        tip.restOffset = glm::conjugate(restRotation(rest, b)) * v;
        tipOf[b] = int32_t(c.particles.size());
        c.particles.push_back(tip);
    }
    std::vector<uint32_t> childParticles(n, 0);
    std::vector<int32_t> lastChild(n, -1);
    for (size_t i = 1; i < c.particles.size(); ++i) {
        const auto p = size_t(c.particles[i].parent);
        ++childParticles[p];
        lastChild[p] = int32_t(i);
    }
    c.singleChild.assign(n, -1);
    for (uint32_t b = 0; b < n; ++b) {
        // With exactly one child particle, bone or tip, a bone can be aimed at it; a branching
        // bone stays at -1.
        if (childParticles[b] == 1) c.singleChild[b] = lastChild[b];
    }
    if (links && linkCount != 0) {
        for (uint32_t k = 0; k < linkCount; ++k) {
            const uint16_t a = links[2 * size_t(k)], b = links[2 * size_t(k) + 1];
            if (a >= n || b >= n || a == b) continue;
            c.linkPairs.insert(c.linkPairs.end(), {a, b});
            c.linkRest.push_back(0.0f);
            // Two linked leaves get their tips linked as well, so the ends hold their distance
            // too.
            if (tipOf[a] >= 0 && tipOf[b] >= 0) {
                c.linkPairs.insert(c.linkPairs.end(), {uint16_t(tipOf[a]), uint16_t(tipOf[b])});
                c.linkRest.push_back(0.0f);
            }
        }
        if (!c.linkPairs.empty()) {
            // World lengths depend on the root's scale, so they stay 0 here and the first priming
            // measures them from this pose.
            c.restPose.assign(rest, rest + kPoseStride * size_t(n));
            c.linksNeedRest = true;
        }
    }
    DynRegistry& r = dynRegistry();
    const uint32_t id = r.nextId++;
    r.chains.emplace(id, std::move(c));
    return id;
}

}  // namespace

DynRegistry& dynRegistry() { return module().dyn; }

// The pointer stays valid while other chains are added, but not after this chain is destroyed.
DynChain* findDynChain(uint32_t id) {
    auto& chains = dynRegistry().chains;
    auto it = chains.find(id);
    return it == chains.end() ? nullptr : &it->second;
}

}  // namespace canim

using namespace canim;

extern "C" {

uint32_t canimDynCreate(uint32_t boneCount, const int32_t* parents, const float* rest,
                        const float* boneParams, const uint16_t* links, uint32_t linkCount,
                        int32_t tag) {
    return guarded("canimDynCreate", 0u, [&] {
        return create(boneCount, parents, rest, boneParams, links, linkCount, tag);
    });
}

void canimDynDefaults(float* out) {
    if (out) std::copy(kDefaults, kDefaults + kDynChainParams, out);
}

// Overwrites the front of the block: count 3 changes the first three parameters and leaves the
// rest. Surplus values are ignored.
void canimDynSet(uint32_t id, const float* values, uint32_t count) {
    DynChain* c = findDynChain(id);
    if (!c || !values || count == 0) return;
    std::copy(values, values + std::min(count, kDynChainParams), c->params);
}

// count is in floats, so 7 changes bone 0 alone.
void canimDynSetBoneParams(uint32_t id, const float* values, uint32_t count) {
    DynChain* c = findDynChain(id);
    if (!c || !values || count == 0) return;
    const size_t n = std::min<size_t>(count, c->boneParams.size());
    std::copy(values, values + n, c->boneParams.begin());
}

void canimDynReset(uint32_t id) {
    if (DynChain* c = findDynChain(id)) c->restart = true;
}

// Replaces the whole set: a bone without a record falls to weight 0, which the simulation skips,
// and null records clear them all. A record is bone index, world x, y, z and weight; the last one
// for a bone wins.
void canimDynTargets(uint32_t id, const float* records, uint32_t count) {
    DynChain* c = findDynChain(id);
    if (!c) return;
    guarded("canimDynTargets", 0, [&] {
        c->targets.assign(4 * size_t(c->boneCount), 0.0f);
        if (!records) return 0;
        for (uint32_t k = 0; k < count; ++k) {
            const float* r = records + 5 * size_t(k);
            // Compared before truncation: NaN and huge indices never reach an integer.
            if (!(r[0] > -1.0f && r[0] < float(c->boneCount))) continue;
            // An index such as -0.4 truncates to bone 0.
            const auto b = size_t(std::max(0, int32_t(r[0])));
            std::copy(r + 1, r + 5, c->targets.begin() + std::ptrdiff_t(4 * b));
        }
        return 0;
    });
}

// Returns how many positions were written, bones first and then tips.
uint32_t canimDynParticles(uint32_t id, float* out, uint32_t count) {
    DynChain* c = findDynChain(id);
    if (!c || !out) return 0;
    const auto n = uint32_t(std::min<size_t>(count, c->particles.size()));
    for (uint32_t i = 0; i < n; ++i) {
        const float3& p = c->particles[i].pos;
        out[3 * size_t(i)] = p.x;
        out[3 * size_t(i) + 1] = p.y;
        out[3 * size_t(i) + 2] = p.z;
    }
    return n;
}

void canimDynDestroy(uint32_t id) { dynRegistry().chains.erase(id); }

void canimDynDestroyTagged(int32_t tag) {
    std::erase_if(dynRegistry().chains, [tag](const auto& e) { return e.second.tag == tag; });
}

// The count is shared by the chains and falls by one with each substep of whichever chain runs.
void canimDynSetTrace(int32_t substeps) { dynRegistry().traceSubsteps = substeps; }

}  // extern "C"
