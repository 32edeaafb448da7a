// Which animators play clips of a set (for warnings before the set goes away).
#include <anim/canim.h>

#include <algorithm>
#include <vector>

#include "animator.h"
#include "module.h"

// Collects the ids of animators with at least one slot holding a clip of the set, and writes them
// in ascending order.
extern "C" uint32_t canimClipsUsers(uint32_t set, uint32_t* out, uint32_t capacity) {
    return canim::guarded("canimClipsUsers", 0u, [&] {
        std::vector<uint32_t> ids;
        for (const auto& [id, a] : canim::module().animators) {
            const bool uses = std::any_of(a.slots.begin(), a.slots.end(),
                                          [set](const canim::Slot& s) { return s.clip && s.clipSet == set; });
            if (uses) ids.push_back(id);
        }
        std::sort(ids.begin(), ids.end());
        // Writes at most capacity ids, yet the full count is returned, so a null out can ask for
        // the size.
        if (out) std::copy_n(ids.begin(), std::min<size_t>(capacity, ids.size()), out);
        return uint32_t(ids.size());
    });
}
