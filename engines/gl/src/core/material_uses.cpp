// Use counts of material instances held by renderable primitives.
#include <vector>

#include "gfx.h"
#include "module.h"

namespace gfx {

namespace {

// Counts, per material instance id, how many MaterialUse objects hold it. Assigning an id drops
// the old count and takes the new one, while a move hands the count over unchanged. A reset clears
// the counts and starts a new epoch, so a holder from before it no longer subtracts from the new
// ones.
struct Uses {
    std::vector<uint32_t> counts;  // by instance id
    uint32_t epoch = 1;
};

Uses& uses() {
    return gl::fileState<Uses>(gl::module().files.materialUses);
}

}  // namespace

void MaterialUse::take(uint32_t id) {
    mId = id;
    if (id == kNone) return;
    Uses& u = uses();
    mEpoch = u.epoch;
    if (id >= u.counts.size()) u.counts.resize(static_cast<size_t>(id) + 1, 0);
    ++u.counts[id];
}

void MaterialUse::drop() {
    Uses& u = uses();
    if (mId != kNone && mEpoch == u.epoch && mId < u.counts.size() && u.counts[mId] > 0) --u.counts[mId];
    mId = kNone;
}

MaterialUse& MaterialUse::operator=(uint32_t id) {
    // The same id from an older epoch goes on, since its count was cleared.
    if (id == mId && mEpoch == uses().epoch) return *this;
    drop();
    take(id);
    return *this;
}

MaterialUse& MaterialUse::operator=(MaterialUse&& other) noexcept {
    if (this != &other) {
        drop();
        mId = other.mId;
        mEpoch = other.mEpoch;
        other.mId = kNone;
    }
    return *this;
}

uint32_t materialUses(uint32_t instance) {
    const Uses& u = uses();
    return instance < u.counts.size() ? u.counts[instance] : 0;
}

void resetMaterialUses() {
    Uses& u = uses();
    u.counts.clear();
    ++u.epoch;
}

}  // namespace gfx
