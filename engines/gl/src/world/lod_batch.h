#pragma once
// Instance batches: copies of one model part (same node, material instances, shadow and light
// channel settings) lying in one square ground cell are drawn by instanced renderables of at most
// 64 instances each. The level-of-detail selection decides membership; the batcher never shows or
// hides members. Impostors (a material with "impostorGrid") and lightmapped statics (every
// material's "lightmapSlot1" above 0.5) batch; a static's six lightmap slot vectors travel in the
// instance buffer's reserved per-instance slots. Main thread only.
//
// Order: signatureOf before any join with its id; join/leave/touch/dropDraws at any time;
// rebuild once a frame after the frame's joins and leaves; forgetAsset before a model asset
// goes; sceneDestroyed before a scene goes; destroyAll before the engine goes.
#include "gfx.h"

#include <compare>
#include <cstdint>
#include <vector>

namespace gl::lodbatch {

/// The prototype id of a renderable that cannot be batched.
constexpr uint32_t kNoProto = 0xFFFFFFFFu;
/// Instances per draw: the renderer's automatic-instancing limit.
constexpr uint32_t kMaxInstances = 64;

enum class Kind : uint8_t { Impostor = 0, LightmappedStatic = 1 };

struct Key {
    int32_t cellX = 0, cellZ = 0;
    uint32_t proto = 0;
    bool mirrored = false;
    auto operator<=>(const Key&) const = default;
};

struct Batch {
    Key key;
    std::vector<uint32_t> members;  // join order, except where leave moved the last one
    std::vector<uint32_t> draws;    // instanced renderables, in build order
    std::vector<uint32_t> buffers;  // their instance buffers, same order
    uint32_t scene = gfx::kNone;    // id of the scene last rebuilt into; kNone when none
    bool dirty = false;
};

/// The prototype id of a renderable of the model rooted at root, made on first sight;
/// kNoProto when it cannot be batched. Callers cache the answer.
uint32_t signatureOf(uint32_t root, uint32_t renderable);
Kind kindOf(uint32_t proto);
/// Joins the batch of the proto in the ground cell of (x, z); the batch stays at that address
/// until a rebuild finds it empty.
Batch* join(uint32_t proto, float x, float z, uint32_t renderable);
void leave(Batch* batch, uint32_t renderable);
void touch(Batch* batch);
void dropDraws(Batch* batch);
/// Forgets the prototype keys of a model asset (the prototypes keep their ids).
void forgetAsset(const void* asset);
/// Rebuilds every queued batch into the scene; members that cannot be drawn go to rejected.
/// A null scene leaves the queue as it is.
void rebuild(gfx::SceneStruct* scene, std::vector<uint32_t>* rejected);
void sceneDestroyed(uint32_t scene);
void destroyAll();

uint64_t memberCount(Kind kind);
uint64_t batchCount();
uint64_t drawCount();

}  // namespace gl::lodbatch
