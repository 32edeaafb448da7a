#pragma once
// The virtual-list model: one VList per list node, kept in the list table with the host's three
// callbacks. The model knows the row keys in order with their estimated and measured heights, the
// running offsets, the scroll offset and viewport, and which rows are mounted; from them it answers
// the visible range, the mount/unmount diff and the edge events. Physical units throughout.
//
// Keys are interned per list: each distinct key text gets a small id that lives while the key is a
// row, has a measured height or is mounted, so a row's position, measured height and item root are
// array reads and inserting rows renumbers positions without rehashing any key.
#include <uicore/engine.h>

#include <core/first_use.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace uicore::vlist {

inline constexpr uint32_t kNone = UINT32_MAX;
/// No row is taller; keeps the offsets of any number of rows finite.
inline constexpr float kMaxRowHeight = 1e12f;

/// The grain of offsets summed from zero heights only.
inline constexpr int kNoGrain = 100;

/// A height as the model counts it: not finite or negative as 0, at most kMaxRowHeight.
float sane_height(float h);

using SyncFn = void (*)(int screen, const void* list, const char** unmount, int unmountCount, const char** mount,
                        int mountCount);
using AdjustFn = void (*)(int screen, const void* list, float offset);
using EdgeFn = void (*)(int screen, const void* list, bool atEnd);

struct Mounted {
    uint32_t key = kNone;  ///< key id
    Handle root = 0;       ///< the row's item root
};

/// Keys to unmount and to mount, as copies (the callbacks may change the list), with their ids.
struct Diff {
    std::vector<std::string> unmount, mount;
    std::vector<uint32_t> unmount_ids, mount_ids;
    bool empty() const { return unmount.empty() && mount.empty(); }
};

class VList {
public:
    VList(uint32_t screen, bool anchor_end, float overscan, float start_threshold, float end_threshold);
    VList(const VList&) = delete;
    VList& operator=(const VList&) = delete;

    // --- rows -------------------------------------------------------------------------------
    std::vector<uint32_t> items;   ///< key ids in display order
    std::vector<float> offsets;    ///< prefix sums of the effective heights
    uint32_t offsets_valid = 0;
    /// Every height summed into the current offsets is a whole multiple of 2^offsets_grain (see
    /// exact_offsets); kNoGrain while they are all 0.
    int offsets_grain = kNoGrain;
    std::vector<Mounted> mounted;  ///< in the order the rows were mounted
    /// Emptied item roots of rows unmounted during the running sync, taken by the rows it mounts
    /// next instead of making new ones; freed when the sync ends.
    std::vector<Handle> spare;
    /// The lists of the last diff, emptied by the next (their room is kept between syncs).
    Diff diff_room;

    uint32_t screen = 0;
    float scroll_offset = 0;
    float row_width = 0;
    float viewport = 0;
    float overscan = -1;
    float start_threshold = 0;
    float end_threshold = 0;
    bool anchor_end = false;
    bool follow_end = true;
    bool at_end = false;    ///< end-edge latch
    bool at_start = false;  ///< start-edge latch
    bool syncing = false;
    bool resync = false;
    bool first_layout = true;
    const uint64_t serial;  ///< tells a re-made model from the one a caller held

    size_t count() const { return items.size(); }

    // --- keys -------------------------------------------------------------------------------
    /// The id of a key text, or none when the list does not know it.
    std::optional<uint32_t> find(std::string_view key) const;
    /// The id of a key text, made when new.
    uint32_t intern(std::string_view key);
    /// As find and intern for a C text (null is the empty key): a text the running sync handed
    /// over is known by its address, without reading or hashing it.
    std::optional<uint32_t> find_c(const char* key) const {
        const uint32_t id = handed(key);
        return id != kNone ? std::optional<uint32_t>(id) : find(c_view(key));
    }
    uint32_t intern_c(const char* key) {
        const uint32_t id = handed(key);
        return id != kNone ? id : intern(c_view(key));
    }
    /// Records the texts a sync hands the host: texts[k] is the key of the diff's k-th id, its
    /// unmounted ones first. They must stay in place and unchanged until unhand. A diff of more than
    /// kMaxHanded keys records none.
    void hand(const char* const* texts, const Diff& d);
    void unhand() { handed_count_ = 0; }
    /// The id of a text the running sync handed over (by address), kNone for any other.
    uint32_t handed(const char* key) const {
        for (size_t k = 0; k < handed_count_; ++k)
            if (handed_[k].text == key) return handed_[k].id;
        return kNone;
    }
    const std::string& key(uint32_t id) const { return text_[id]; }
    /// The key's row position (the key index), kNone when it is not a row.
    uint32_t position(uint32_t id) const {
        uint32_t p = pos_[id];
        if (p >= kNone - 1) return p;
        for (size_t k = epoch_[id]; k < shifts_.size(); ++k)
            if (p >= shifts_[k].from) p += shifts_[k].delta;
        return p;
    }
    std::optional<float> measured(uint32_t id) const;
    void set_measured(uint32_t id, float h);
    /// The mounted root of a key, 0 when not mounted.
    Handle root_of(uint32_t id) const { return root_[id]; }
    /// Records (key, root) as mounted; the root it replaces, or 0.
    Handle mount(uint32_t id, Handle root);
    /// Takes the key out of `mounted` (the others keep their order); its root, or 0.
    Handle unmount(uint32_t id);
    /// Live key ids (rows, measured or mounted keys).
    size_t key_count() const { return index_used_; }
    VList(VList&&) = delete;

    // --- rows -------------------------------------------------------------------------------
    /// Replaces every row; keys given twice keep their first occurrence. Measured heights and
    /// mounted rows stay.
    void set_rows(const std::vector<std::string_view>& keys, const std::vector<float>& estimates_in);
    /// Inserts rows before `at` (≤ count); keys already rows or given twice are dropped. The sum of
    /// the inserted rows' effective heights.
    float insert_rows(uint32_t at, const std::vector<std::string_view>& keys, const std::vector<float>& estimates_in);
    /// Removes the row at `pos` with its measured height; the rows after it keep their positions
    /// and offsets current.
    void remove_row(uint32_t pos);

    // --- model ------------------------------------------------------------------------------
    float height_of(uint32_t pos) const;
    void ensure_offsets();
    float total();
    /// The gap above the content of an end-anchored list shorter than its viewport.
    float base_offset();
    /// (first, last); (-1, -2) when nothing is visible.
    std::pair<int32_t, int32_t> visible_range();
    Diff diff();
    /// End (true) then start (false) events, updating the latches.
    std::vector<bool> edges();
    /// Re-records the positions of the rows from `pos` on (of every row while moves are pending).
    void rebuild_index_from(uint32_t pos);
    /// Lowers offsets_valid to `pos`.
    void invalidate_from(uint32_t pos) { offsets_valid = std::min<uint32_t>(offsets_valid, pos); }

private:
    static std::string_view c_view(const char* s) { return s ? std::string_view(s) : std::string_view(); }

    // The texts the running sync handed the host, by address, with their ids. Emptied when the
    // sync's callback returns and whenever an id is freed (a freed id may name another key next).
    struct Handed {
        const char* text;
        uint32_t id;
    };
    static constexpr size_t kMaxHanded = 64;
    std::array<Handed, kMaxHanded> handed_;
    size_t handed_count_ = 0;

    // Where the last visible_range found its two edges: a scroll step moves them by a few rows, so
    // the next search starts there instead of bisecting every offset.
    size_t near_above_ = 0, near_starts_ = 0;

    // Key texts by id, in blocks that never move (a text stays put while ids are added): an id
    // finds its text with a shift and a mask.
    class Texts {
    public:
        std::string& operator[](uint32_t id) { return blocks_[id >> kBits][id & kMask]; }
        const std::string& operator[](uint32_t id) const { return blocks_[id >> kBits][id & kMask]; }
        size_t size() const { return size_; }
        void emplace_back() {
            if ((size_ & kMask) == 0) blocks_.push_back(std::make_unique<std::string[]>(kMask + 1));
            ++size_;
        }

    private:
        static constexpr unsigned kBits = 5;
        static constexpr uint32_t kMask = (1u << kBits) - 1;
        std::vector<std::unique_ptr<std::string[]>> blocks_;
        size_t size_ = 0;
    };

    // Per key id, kept apart so the offsets, renumbering and diff loops stream through arrays.
    Texts text_;
    std::vector<float> measured_;           ///< NaN when none
    std::vector<float> estimate_;           ///< the row's estimated height (sane) while a row
    std::vector<uint32_t> pos_;             ///< kNone when not a row
    std::vector<Handle> root_;              ///< 0 when not mounted
    std::vector<uint8_t> epoch_;            ///< how many of shifts_ pos_ already holds

    // Rows moved since the index was last rebuilt, oldest first: a position recorded before a
    // move at or after `from` is off by `delta`. Inserting or removing rows records one move
    // instead of renumbering every row after them; the index is rebuilt when kMaxShifts are pending.
    struct Shift {
        uint32_t from;
        uint32_t delta;  ///< added modulo 2^32
    };
    static constexpr size_t kMaxShifts = 64;
    std::vector<Shift> shifts_;
    /// Records the rows from `from` on as moved by `delta`, or renumbers every row.
    void moved(uint32_t from, uint32_t delta);
    void place(uint32_t id, uint32_t pos) {
        pos_[id] = pos;
        epoch_[id] = static_cast<uint8_t>(shifts_.size());
    }

    // The key index: ids hashed by their text in one open-addressed array (linear probing, at
    // most three quarters full); a slot holds the text's 32-bit hash above id + 1, 0 when empty.
    std::vector<uint64_t> index_;
    size_t index_used_ = 0;
    std::vector<uint32_t> free_;
    // Ids of keys found or handed out lately, by the top bits of their hash: a key the diff has
    // just handed out is found again without a probe of the index (a cache miss in a large list).
    // Holds only ids in the index (cleared when an id leaves it).
    static constexpr unsigned kRecentBits = 8;
    mutable std::array<uint32_t, 1u << kRecentBits> recent_;
    static size_t recent_slot(uint32_t hash) { return hash >> (32 - kRecentBits); }

    std::optional<uint32_t> find_hashed(std::string_view key, uint32_t hash) const;
    void index_add(uint32_t id, uint32_t hash);
    void index_remove(uint32_t id);
    /// Room for `n` keys without regrowing.
    void index_reserve(size_t n);

    void release_if_unused(uint32_t id);
    /// Whether offsets[0..n] (current) are the exact sums of their heights.
    bool exact_offsets(uint32_t n) const;
    /// After `m` rows were inserted at `at` into offsets current and exact for the old rows: sums
    /// the new rows and moves the rest by their height; false when the moved rows' sums could
    /// round, leaving them to be recomputed.
    bool shift_offsets(uint32_t at, uint32_t m);
};

/// The list table: one model per list node and the host's callbacks.
struct Lists {
    SyncFn on_sync = nullptr;
    AdjustFn on_adjust = nullptr;
    EdgeFn on_edge = nullptr;

    /// A row that left its item root (a spare root now).
    struct Release {
        Handle row, root;
    };
    /// The rows released while the change count (engine::CHANGES) stood at `released_at`: a
    /// sync's few, good while it stands there.
    std::vector<Release> released;
    uint64_t released_at = 0;
    /// False notes no release: every row comes back as any adopted node does (tests compare).
    bool note_releases = true;
    /// Rows adopted back through their notes.
    uint64_t noted_adopts = 0;

    VList* find(Handle node) const { return node && node == last_node_ ? last_ : find_other(node); }
    /// Makes `list` the model of `node`, freeing the one it replaces.
    void put(Handle node, std::unique_ptr<VList> list);
    /// Takes the model of `node` out of the table; null when it has none.
    std::unique_ptr<VList> take(Handle node);

private:
    VList* find_other(Handle node) const;

    std::unordered_map<Handle, std::unique_ptr<VList>> lists_;
    // The node last found and its model: a scroll step asks for its list a dozen times.
    mutable Handle last_node_ = 0;
    mutable VList* last_ = nullptr;
};

/// The table, made empty on first use; kept at exit, past every static that may free nodes.
inline Lists& table() { return core::FirstUse<Lists, true>::get(); }

// --- operations behind the C functions (vlist_api.cpp) ---------------------------------------
/// Clamps the scroll offset to the content and reports it through adjust.
void set_scroll(Handle node, float y);
/// Runs up to four mount/unmount passes through the sync callback.
void sync(Handle node);
void check_edges(Handle node);
/// The offset of a key's row (with the anchored gap), NaN when none.
float offset_of(Handle node, std::string_view key);
/// Sets `follow_end` of a node's list; nothing without one.
void with(Handle node);
/// The content height a list node reports: its total, at least the viewport when end-anchored.
std::optional<float> content_height(Handle node);
/// Drops the model of a freed node, freeing its mounted item roots.
void forget(Handle node);
/// Whether a note that holds says a row left `root` (as vlistItemReleased found it then).
bool released_root(Handle root);

}  // namespace uicore::vlist
