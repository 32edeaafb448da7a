#pragma once
// The small value types of the layout tree: node ids, edit errors, layouts and change records.
#include <cstdint>
#include <optional>

namespace uilayout {

/// A node handle: (generation, slot index). Generation 0 is "no node", so an absent reference
/// (no parent, no sibling, no host) takes no more room than a NodeId. A slot's generation grows
/// each time the slot is freed (from the largest u32 to 1), so old ids become stale.
struct NodeId {
    uint32_t generation = 0;
    uint32_t index = 0;

    bool is_some() const { return generation != 0; }
    bool operator==(const NodeId&) const = default;
};

/// Why a `try_` edit refused; a refused edit changes nothing.
enum class EditError : uint8_t { Stale, Cycle, ViewportRoot, NotRoot, BadBefore };

/// The error's text ("a stale NodeId: the node was destroyed", ...).
const char* edit_error_text(EditError error);

/// Success or the edit's error.
struct EditResult {
    std::optional<EditError> error;
    bool ok() const { return !error.has_value(); }
};

/// A node's layout: 18 f32. Positions are relative to the parent's border-box origin.
struct NodeLayout {
    float x = 0, y = 0;
    float width = 0, height = 0;
    float margin[4] = {};   ///< left, top, right, bottom
    float padding[4] = {};
    float border[4] = {};
    float content_width = 0, content_height = 0;
};

/// A node whose published layout the last pass wrote.
struct Change {
    NodeId node;
    bool moved = false;
    bool resized = false;
    bool other = false;
};

/// The size a root is laid out in: fixed (an axis may be undefined) or a host node's box.
struct Viewport {
    enum class Kind : uint8_t { Fixed, Hosted };
    Kind kind = Kind::Fixed;
    std::optional<float> width, height;  ///< Fixed
    NodeId host;                         ///< Hosted

    static Viewport fixed(std::optional<float> width, std::optional<float> height) {
        return {Kind::Fixed, width, height, {}};
    }
    static Viewport hosted(NodeId host) { return {Kind::Hosted, {}, {}, host}; }
};

}  // namespace uilayout
