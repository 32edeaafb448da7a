// Dynamic bones on 3D entities: chains of bone entities and colliders on entities, the settings
// blob, and the per-frame read, step and write-back.
#include <gl/dynbones.h>

#include <anim/canim.h>
#include <core/log.h>
#include <gl/physics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module.h"
#include "glue_calls.h"
#include "physics_glue.h"
#include "transform_math.h"

namespace gl {
namespace {

constexpr uint32_t kHeader = 28;
constexpr uint32_t kChainParams = 25;
constexpr uint32_t kBoneParams = 7;

/// The blob's integer at index i, or -1 when it is not a finite value in [0, 2^32).
int64_t blobInt(const float* blob, uint32_t i) {
    const double v = double(blob[i]);
    if (!std::isfinite(v) || v < 0.0 || v >= 4294967296.0) return -1;
    return int64_t(v);  // truncation toward zero
}

/// Bone count and stride of a blob whose bone records fit it for n bones; false otherwise.
bool boneRecordsFit(const float* blob, uint32_t blobCount, uint32_t n, uint64_t* stride) {
    const int64_t count = blobInt(blob, 1), s = blobInt(blob, 2);
    if (count != int64_t(n) || s < int64_t(kBoneParams)) return false;
    // 64-bit: n < 2^32 and s < 2^32, so the product cannot wrap.
    if (uint64_t(blobCount) < uint64_t(kHeader) + uint64_t(n) * uint64_t(s)) return false;
    *stride = uint64_t(s);
    return true;
}

void gatherBoneParams(const float* blob, uint32_t n, uint64_t stride, std::vector<float>& out) {
    out.resize(size_t(n) * kBoneParams);
    for (uint32_t i = 0; i < n; ++i) {
        const float* rec = blob + kHeader + uint64_t(i) * stride;
        std::copy(rec, rec + kBoneParams, out.begin() + std::ptrdiff_t(size_t(i) * kBoneParams));
    }
}

/// Whether every chain parameter and every bone record's 7 parameters are finite.
bool settingsFinite(const float* blob, uint32_t n, uint64_t stride) {
    for (uint32_t k = 3; k < kHeader; ++k) {
        if (!std::isfinite(blob[k])) return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const float* rec = blob + kHeader + uint64_t(i) * stride;
        if (!std::all_of(rec, rec + kBoneParams, [](float v) { return std::isfinite(v); })) return false;
    }
    return true;
}

// Past these the chain's arithmetic overflows a float and its particles turn NaN: the lightest
// simulated bone (its inverse mass, 1e6, against the heaviest's weight, 1e7 kg), the strongest
// acceleration (about 1,000 g: 2.8 m per 1/60 s), the largest radius or floor point coordinate (a
// squared distance of 1e12).
constexpr float kMinBoneMass = 1e-6f, kMaxBoneMass = 1e7f;
constexpr float kMaxAcceleration = 1e4f;
constexpr float kMaxRadius = 1e6f;
// A link moves its two particles by this fraction of their error each pass: above 2 they end
// farther off than they started, and the error grows each pass until it overflows.
constexpr float kMaxLinkStiffness = 2.0f;

/// Whether the chain's acceleration and link stiffness and each bone's mass, gravity, stiffness,
/// damping and radii are inside the bounds above (n bones of stride floats; 0 checks the chain
/// only); false with one warning line naming `call`, the float and its value.
bool settingsHold(const char* call, const float* blob, uint32_t n, uint64_t stride) {
    const double accel = std::sqrt(double(blob[5]) * blob[5] + double(blob[6]) * blob[6] + double(blob[7]) * blob[7]);
    if (accel > kMaxAcceleration) {
        pkgLogf(2, "%s: extra acceleration (%g, %g, %g) (floats 5 to 7) is above %g m/s²", call, double(blob[5]),
                double(blob[6]), double(blob[7]), double(kMaxAcceleration));
        return false;
    }
    if (blob[8] > kMaxLinkStiffness) {
        pkgLogf(2, "%s: link stiffness %g (float 8) is above %g", call, double(blob[8]), double(kMaxLinkStiffness));
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = kHeader + uint64_t(i) * stride;
        const float* rec = blob + at;
        const auto line = [&](const char* what, uint64_t k, const char* bound) {
            pkgLogf(2, "%s: bone %u's %s %g (float %llu) is %s", call, i, what, double(rec[k]),
                    static_cast<unsigned long long>(at + k), bound);
            return false;
        };
        if (std::fabs(rec[3]) > kMaxAcceleration) return line("gravity", 3, "beyond ±1e+04 m/s²");
        // Fractions of the motion taken (stiffness) or kept (damping) per 1/60 s: below 0 each
        // step multiplies the bone's offset or speed by more than 1, until it overflows.
        if (rec[1] < 0) return line("stiffness", 1, "below 0");
        if (rec[2] < 0) return line("damping", 2, "below 0");
        if (rec[5] > 0 && (rec[5] < kMinBoneMass || rec[5] > kMaxBoneMass))
            return line("mass", 5, "outside 1e-06 to 1e+07 kg (negative: kinematic)");
        if (std::fabs(rec[0]) > kMaxRadius) return line("radius", 0, "beyond 1e+06 m");
        if (std::fabs(rec[6]) > kMaxRadius) return line("push radius", 6, "beyond 1e+06 m");
    }
    return true;
}

/// Whether a collider's points and radius are within kMaxRadius; false with one warning line.
bool colliderHolds(const char* call, std::initializer_list<float> values) {
    for (float v : values) {
        if (std::fabs(v) > kMaxRadius) {
            pkgLogf(2, "%s: collider value %g is beyond %g m", call, double(v), double(kMaxRadius));
            return false;
        }
    }
    return true;
}

void pushChainParams(const DynRec& rec) {
    float p[kChainParams];
    std::copy(rec.params, rec.params + kChainParams, p);
    if (rec.floorMode == 0) {
        p[8] = 0.0f;
    } else if (rec.floorMode == 1) {
        p[8] = 1.0f;
        std::copy(rec.floorPoint, rec.floorPoint + 3, p + 9);
        std::copy(rec.floorNormal, rec.floorNormal + 3, p + 12);
    }
    canimDynSet(rec.chain, p, kChainParams);
}

DynRec* findRec(uint32_t id) {
    auto& recs = module().dynRecs;
    auto it = recs.find(id);
    return it == recs.end() ? nullptr : &it->second;
}

bool finiteAll(std::initializer_list<float> values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

/// The collider's world record: both points through the world matrix, the radius scaled by the
/// largest axis scale so a scaled entity's collider keeps its shape.
void worldCollider(const glm::mat4& w, const float* shape, float* out) {
    const glm::vec3 a(w * glm::vec4(shape[0], shape[1], shape[2], 1.0f));
    const glm::vec3 b(w * glm::vec4(shape[3], shape[4], shape[5], 1.0f));
    const float scale = std::max({glm::length(glm::vec3(w[0])), glm::length(glm::vec3(w[1])), glm::length(glm::vec3(w[2]))});
    const float v[8] = {a.x, a.y, a.z, b.x, b.y, b.z, shape[6] * scale, shape[7]};
    std::copy(v, v + 8, out);
}

}  // namespace

void onEntityDestroyedDynamicBones(uint32_t entity) {
    Module& m = module();
    for (auto it = m.dynRecs.begin(); it != m.dynRecs.end();) {
        const DynRec& rec = it->second;
        if (rec.owner == entity || std::find(rec.bones.begin(), rec.bones.end(), entity) != rec.bones.end()) {
            canimDynDestroy(rec.chain);
            it = m.dynRecs.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(m.dynColliders, [entity](const auto& e) { return e.second.entity == entity; });
}

void destroyAllDynamicBones() {
    module().dynRecs.clear();
    module().dynColliders.clear();
}

void updateDynamicBones(float dt) {
    traceNeighbour("updateDynamicBones", 0, dt);  // keeps the frame step's order observable
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    if (m.dynRecs.empty() || !e) return;
    if (!std::isfinite(dt) || dt < 0.0f) dt = 0.0f;

    // Colliders' world records for this pass, by collider id.
    m.dynColliderWorld.clear();
    for (const auto& [id, col] : m.dynColliders) {
        const gfx::EntityRecord* r = e->entities.get(col.entity);
        if (!r) continue;
        float rec[8];
        worldCollider(r->world, col.shape, rec);
        m.dynColliderWorld.emplace(id, std::array<float, 8>{});
        std::copy(rec, rec + 8, m.dynColliderWorld[id].begin());
    }

    m.dynWriteList.clear();
    for (auto& [id, rec] : m.dynRecs) {
        if (rec.bones.empty()) continue;
        if (rec.owner != 0 && m.hooks.animationLevel && m.hooks.animationLevel(rec.owner) > 2) continue;
        const gfx::EntityRecord* root = e->entities.get(rec.bones[0]);
        if (!root) continue;
        float frame[kPoseFloats] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
        if (root->parent) {
            if (const gfx::EntityRecord* p = e->entities.get(root->parent)) decomposeTransform(p->world, frame);
        }
        for (size_t i = 0; i < rec.bones.size(); ++i) {
            const gfx::EntityRecord* b = e->entities.get(rec.bones[i]);
            if (!b) continue;
            // Unchanged since this layer wrote it: keep the animated pose read before.
            if (rec.writtenFlags[i] && std::memcmp(&b->local.get(), &rec.written[i], sizeof(glm::mat4)) == 0) continue;
            decomposeTransform(b->local, &rec.pose[kPoseFloats * i]);
        }
        rec.colliderData.clear();
        for (uint32_t cid : rec.colliderIds) {
            auto it = m.dynColliderWorld.find(cid);
            if (it != m.dynColliderWorld.end()) rec.colliderData.insert(rec.colliderData.end(), it->second.begin(), it->second.end());
        }
        if (rec.floorMode == 2) {
            float p[kChainParams];
            std::copy(rec.params, rec.params + kChainParams, p);
            p[8] = 0.0f;
            const glm::vec3 at(root->world[3]);
            float hit[7] = {0, 0, 0, 0, 1, 0, 0};
            if (physicsProbeGround(rec.owner, hit, at.x, at.y + 0.3f, at.z, at.x, at.y - 4.0f, at.z) == 1) {
                p[8] = 1.0f;
                std::copy(hit, hit + 6, p + 9);
            }
            canimDynSet(rec.chain, p, kChainParams);
        }
        rec.outRot.resize(4 * rec.bones.size());
        rec.outPos.resize(3 * rec.bones.size());
        canimDynUpdate(rec.chain, frame, rec.pose.data(), rec.colliderData.data(),
                       uint32_t(rec.colliderData.size() / 8), rec.outRot.data(), rec.outPos.data(), dt);
        m.dynWriteList.push_back(&rec);
    }

    for (DynRec* rec : m.dynWriteList) {
        bool any = false;
        for (size_t i = 0; i < rec->bones.size(); ++i) {
            gfx::EntityRecord* b = e->entities.get(rec->bones[i]);
            if (!b) continue;
            const float* r = &rec->outRot[4 * i];
            const float* t = &rec->outPos[3 * i];
            const float* s = &rec->pose[kPoseFloats * i + 7];
            const float p[kPoseFloats] = {t[0], t[1], t[2], r[0], r[1], r[2], r[3], s[0], s[1], s[2]};
            b->local = composeTransform(p);
            rec->written[i] = b->local;
            rec->writtenFlags[i] = 1;
            markJointDirty(rec->bones[i]);
            any = true;
        }
        // Every bone lies under bone 0, so one walk refreshes the chain's world transforms.
        if (any && e->entities.get(rec->bones[0])) updateWorld(rec->bones[0]);
    }
}

}  // namespace gl

using namespace gl;

extern "C" {

uint32_t dynamicBoneCreate(uint32_t owner, const uint32_t* bones, uint32_t boneCount, const float* blob,
                           uint32_t blobCount, const uint16_t* links, uint32_t linkCount) {
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    if (boneCount == 0 || !blob || !bones || !e) return 0;
    if (blobCount < kHeader || blobInt(blob, 0) != 1) {
        if (blobCount == 0) {
            pkgLogf(2, "dynamicBoneCreate: unsupported settings blob (version none)");
        } else {
            pkgLogf(2, "dynamicBoneCreate: unsupported settings blob (version %.9g)", double(blob[0]));
        }
        return 0;
    }
    uint64_t stride = 0;
    if (!boneRecordsFit(blob, blobCount, boneCount, &stride)) {
        pkgLogf(2, "dynamicBoneCreate: blob / bone count mismatch");
        return 0;
    }
    if (!settingsFinite(blob, boneCount, stride)) {
        pkgLogf(2, "dynamicBoneCreate: non-finite settings value");
        return 0;
    }
    if (!settingsHold("dynamicBoneCreate", blob, boneCount, stride)) return 0;
    std::vector<int32_t> parents(boneCount, -1);
    std::vector<float> pose(size_t(boneCount) * kPoseFloats);
    for (uint32_t i = 0; i < boneCount; ++i) {
        const gfx::EntityRecord* r = e->entities.get(bones[i]);
        if (!r) {
            pkgLogf(2, "dynamicBoneCreate: bone %u has no transform", i);
            return 0;
        }
        if (i > 0) {
            const uint32_t* at = std::find(bones, bones + i, r->parent);
            if (r->parent == 0 || at == bones + i) {
                pkgLogf(2, "dynamicBoneCreate: bone %u is not a child of an earlier bone", i);
                return 0;
            }
            parents[i] = int32_t(at - bones);
        }
        decomposeTransform(r->local, &pose[kPoseFloats * size_t(i)]);
    }
    std::vector<float> boneParams;
    gatherBoneParams(blob, boneCount, stride, boneParams);
    const uint32_t id = m.nextDynRecId++;
    const uint32_t chain = canimDynCreate(boneCount, parents.data(), pose.data(), boneParams.data(), links,
                                          linkCount, int32_t(id));
    if (!chain) return 0;
    DynRec& rec = m.dynRecs[id];
    rec.chain = chain;
    rec.owner = owner;
    rec.bones.assign(bones, bones + boneCount);
    rec.pose = std::move(pose);
    rec.written.assign(boneCount, glm::mat4(1.0f));
    rec.writtenFlags.assign(boneCount, 0);
    std::copy(blob + 3, blob + 3 + kChainParams, rec.params);
    pushChainParams(rec);
    return id;
}

void dynamicBoneDestroy(uint32_t chain) {
    auto& recs = module().dynRecs;
    auto it = recs.find(chain);
    if (it == recs.end()) return;
    canimDynDestroy(it->second.chain);
    recs.erase(it);
}

void dynamicBoneSet(uint32_t chain, const float* blob, uint32_t blobCount) {
    DynRec* rec = findRec(chain);
    if (!rec || !blob || blobCount < kHeader || !settingsFinite(blob, 0, 0)) return;
    uint64_t stride = 0;
    const auto n = uint32_t(rec->bones.size());
    const bool bonesFit = boneRecordsFit(blob, blobCount, n, &stride) && settingsFinite(blob, n, stride);
    if (!settingsHold("dynamicBoneSet", blob, bonesFit ? n : 0, stride)) return;
    std::copy(blob + 3, blob + 3 + kChainParams, rec->params);
    if (bonesFit) {
        std::vector<float> boneParams;
        gatherBoneParams(blob, n, stride, boneParams);
        canimDynSetBoneParams(rec->chain, boneParams.data(), uint32_t(boneParams.size()));
    }
    pushChainParams(*rec);
}

void dynamicBoneSetFloor(uint32_t chain, int32_t mode, float px, float py, float pz, float nx, float ny, float nz) {
    DynRec* rec = findRec(chain);
    if (!rec) return;
    if (!(std::fabs(px) <= kMaxRadius && std::fabs(py) <= kMaxRadius && std::fabs(pz) <= kMaxRadius)) {
        pkgLogf(2, "dynamicBoneSetFloor: floor point (%g, %g, %g) is beyond %g m", double(px), double(py), double(pz),
                double(kMaxRadius));
        return;
    }
    rec->floorMode = mode == 1 || mode == 2 ? uint32_t(mode) : 0u;
    const float p[3] = {px, py, pz};
    std::copy(p, p + 3, rec->floorPoint);
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 1e-6f && std::isfinite(len)) {
        const float n[3] = {nx / len, ny / len, nz / len};
        std::copy(n, n + 3, rec->floorNormal);
    } else {
        const float n[3] = {0, 1, 0};
        std::copy(n, n + 3, rec->floorNormal);
    }
    pushChainParams(*rec);
}

void dynamicBoneReset(uint32_t chain) {
    if (DynRec* rec = findRec(chain)) canimDynReset(rec->chain);
}

void dynamicBoneTargets(uint32_t chain, const float* targets, int32_t count) {
    DynRec* rec = findRec(chain);
    if (!rec) return;
    canimDynTargets(rec->chain, targets, targets && count > 0 ? uint32_t(count) : 0u);
}

void dynamicBoneSetColliders(uint32_t chain, const uint32_t* ids, uint32_t count) {
    DynRec* rec = findRec(chain);
    if (!rec) return;
    if (ids) {
        rec->colliderIds.assign(ids, ids + count);
    } else {
        rec->colliderIds.clear();
    }
}

int32_t dynamicBoneParticles(uint32_t chain, float* out, int32_t count) {
    DynRec* rec = findRec(chain);
    if (!rec || !out || count <= 0) return 0;
    return int32_t(canimDynParticles(rec->chain, out, uint32_t(count)));
}

uint32_t dynamicBoneParticlesInto(uint32_t chain, const float* out, uint32_t count) {
    // The row hands the script's own (writable) typed array as a read view.
    const auto room = int32_t(std::min<uint32_t>(count, 0x7FFFFFFFu));
    return uint32_t(dynamicBoneParticles(chain, const_cast<float*>(out), room));
}

uint32_t dynamicBoneColliderCreate(uint32_t entity, float ax, float ay, float az, float bx, float by, float bz,
                                   float radius, float flag) {
    Module& m = module();
    gfx::Engine* e = m.engine.get();
    if (!e || !e->entities.get(entity)) return 0;
    if (!finiteAll({ax, ay, az, bx, by, bz, radius, flag})) {
        pkgLogf(2, "dynamicBoneColliderCreate: non-finite collider value");
        return 0;
    }
    if (!colliderHolds("dynamicBoneColliderCreate", {ax, ay, az, bx, by, bz, radius})) return 0;
    const uint32_t id = m.nextDynColliderId++;
    DynCollider& c = m.dynColliders[id];
    c.entity = entity;
    const float shape[8] = {ax, ay, az, bx, by, bz, radius, flag};
    std::copy(shape, shape + 8, c.shape);
    return id;
}

void dynamicBoneColliderSet(uint32_t collider, float ax, float ay, float az, float bx, float by, float bz,
                            float radius, float flag) {
    auto& cols = module().dynColliders;
    auto it = cols.find(collider);
    if (it == cols.end()) return;
    if (!finiteAll({ax, ay, az, bx, by, bz, radius, flag})) {
        pkgLogf(2, "dynamicBoneColliderSet: non-finite collider value");
        return;
    }
    if (!colliderHolds("dynamicBoneColliderSet", {ax, ay, az, bx, by, bz, radius})) return;
    const float shape[8] = {ax, ay, az, bx, by, bz, radius, flag};
    std::copy(shape, shape + 8, it->second.shape);
}

void dynamicBoneColliderDestroy(uint32_t collider) { module().dynColliders.erase(collider); }

}  // extern "C"
