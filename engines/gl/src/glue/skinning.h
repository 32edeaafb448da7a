#pragma once
// Skins of loaded models: which entity is a joint of which model, which models moved a joint
// since the last flush, and the skinned-bounds record of each model. Main thread only.
#include <core/shared_blocks.h>

#include <glm/glm.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace gltf {
struct Document;
}  // namespace gltf

namespace gfx {
struct Engine;
struct EntityRecord;
struct Renderable;
}  // namespace gfx

namespace gl {

/// One skinned renderable of a model.
struct SkinTarget {
    uint32_t entity = 0;
    uint32_t skin = 0;     // skin index in the model instance
    float radius = 0.0f;   // largest half-extent of the renderable's box as loaded
    // Per joint: the farthest corner of the loaded box from the joint in bind space; empty until
    // the first flush. Equal for the targets of clones, which share it.
    core::SharedList<float> reach;
    glm::vec3 loadedCentre{0.0f}, loadedHalf{0.0f};  // the renderable's box as loaded
};

struct SkinBoundsRec {
    std::vector<SkinTarget> targets;
    uint8_t enabled = 1;  // boxes follow the joints only when exactly 1
};

/// One skin's inverse bind matrices as read from a document (empty: none), shared by every
/// instance of that document; holding the document keeps its address from being reused.
struct SkinBinds {
    std::shared_ptr<const gltf::Document> document;
    std::vector<glm::mat4> matrices;
    bool fewer = false;  // the asset has fewer than the skin's joints (logged per instance)
};

/// What a model's skins need at each refresh: inverse bind matrices and deformed renderables.
struct SkinModel {
    // Bones (and boxes) the animation pass composed while its joint worlds were at hand, per
    // attached renderable; the flush swaps them in unless the model's entities moved since.
    // The pass and the flush reach them through the plan and the listing, not this record.
    struct Early {
        std::vector<glm::mat4> bones;
        glm::vec3 lo{0.0f}, hi{0.0f};
        float pad = 0.0f;
        // The renderable entity of its attached entry, set when planned, and that entity's
        // renderable as of that renderables stamp (null: not looked up yet).
        uint32_t entity = 0;
        SkinTarget* box = nullptr;  // the target it is boxed for; null: its box is not stored
        // First entry only: SkinState::flushes + 1 while its model is listed in SkinState::early.
        uint64_t listed = 0;
        gfx::Renderable* renderable = nullptr;
        uint64_t stamp = 0;
    };
    std::vector<Early> early;
    std::vector<std::shared_ptr<const SkinBinds>> inverseBind;  // per skin
    std::vector<std::vector<uint32_t>> targets;       // per skin: renderable entities it deforms
    std::vector<std::pair<uint32_t, uint32_t>> attached;  // (renderable, skin) refreshed now
    // Per skin, its joints' records (null: gone) as of the entity pool layout `jointLayout` of
    // engine `jointEngine`; read again when either moves.
    std::vector<std::vector<const gfx::EntityRecord*>> jointRecords;
    const gfx::Engine* jointEngine = nullptr;
    uint64_t jointLayout = UINT64_MAX;
};

/// Model roots to refresh at the next flush: a plain list (a root may come more than once until
/// the flush settles it), so marking costs no allocation once the list has grown.
class DirtyRoots {
public:
    void insert(uint32_t root) {
        if (!mRoots.empty() && mRoots.back() == root) return;
        mRoots.push_back(root);
        // Marks without flushes settle now and then, so the list stays about the roots' count.
        if (mRoots.size() >= mSettleAt) mSettleAt = std::max<size_t>(1024, 2 * settle().size());
    }
    size_t erase(uint32_t root) { return std::erase(mRoots, root); }
    size_t count(uint32_t root) const { return std::count(mRoots.begin(), mRoots.end(), root) ? 1 : 0; }
    bool empty() const { return mRoots.empty(); }
    void clear() { mRoots.clear(); }
    /// Each root once, in ascending order.
    const std::vector<uint32_t>& settle() {
        std::sort(mRoots.begin(), mRoots.end());
        mRoots.erase(std::unique(mRoots.begin(), mRoots.end()), mRoots.end());
        return mRoots;
    }

private:
    std::vector<uint32_t> mRoots;
    size_t mSettleAt = 1024;
};

/// A model whose bones the animation pass composed, as of the skins' version it did so at.
struct EarlySkin {
    uint32_t root = 0;
    uint32_t count = 0;
    SkinModel::Early* entries = nullptr;  // the model's, valid while the skins' version stays
    uint64_t version = 0;
};

struct SkinState {
    std::unordered_map<uint32_t, uint32_t> jointOwner;  // joint entity -> model root
    uint64_t ownerVersion = 0;                           // moves on each change of jointOwner
    // Moves on every change of models, attached renderables, bounds records and on entity
    // teardown: records held across it are read again.
    uint64_t version = 0;
    std::vector<EarlySkin> early;
    uint64_t flushes = 0;
    bool composeInPass = true;  // off: every skin is composed at the flush (tests compare both)
    // Entities marked skinWatch whose world was written since the last flush.
    std::vector<uint32_t> watchedMoved;
    DirtyRoots dirtySkins;
    std::unordered_map<uint32_t, SkinBoundsRec> skinBounds;
    std::unordered_map<uint32_t, SkinModel> models;     // by model root
    std::unordered_map<uint32_t, uint32_t> targetOwner;  // skinned renderable -> model root
    // Inverse bind matrices by (document, skin, joint count), while an instance holds them.
    std::map<std::tuple<const gltf::Document*, uint32_t, size_t>, std::weak_ptr<const SkinBinds>> binds;
    size_t bindsSwept = 0;               // the size of binds after its last sweep of unheld entries
    std::vector<uint8_t> boxed;          // scratch of the flush: targets boxed with their bones
    core::SharedList<float>::Blocks reaches;  // the targets' reach lists, one per equal list
};

/// Records the joints and skinned renderables of the model instance rooted at root.
void registerGlbJoints(uint32_t root);
/// The model root whose skin the joint entity belongs to; 0 when none.
uint32_t jointOwnerOf(uint32_t joint);
/// Adds the root to the skins refreshed at the next flush.
void markSkinDirty(uint32_t root);
/// Notes that the world of an entity marked skinWatch was written.
void noteWatchedMove(uint32_t entity);
/// Erases the root's skinned-bounds record.
void forgetSkinBounds(uint32_t root);
/// Forgets the entity as joint, dirty root, bounds record and skinned model (entity teardown).
void forgetSkinEntity(uint32_t entity);
/// Empties every skin registry (animation teardown).
void destroyAllSkins();

// Level-of-detail switching attaches skins through glbAttachSkin and glbDetachSkin (glue_calls.h).
/// The first skin of the model rooted at root that deforms the entity; -1 when none.
int32_t glbSkinOf(uint32_t root, uint32_t entity);
}  // namespace gl
