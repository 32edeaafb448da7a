#pragma once
// The style property registry: 121 constant rows sorted by the FNV-1a hash of the camelCase name,
// 18 aliases, keyword codes and the layout keyword writer. The rows are generated at build time
// from src/props.table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace uicore {
namespace props_gen {

struct KeywordCode {
    uint32_t hash;  // FNV-1a of the keyword
    uint8_t code;
};

/// Row number (0..56), kind (0 size, 1 edge, 2 gap, 3 number, 4 keyword), index within the kind,
/// group (edges: 0 padding, 1 margin, 2 border width, 3 inset) and two bytes of the layout bridge.
struct LayoutRow {
    uint8_t row = 0;
    uint8_t kind = 0;
    uint8_t index = 0;
    uint8_t group = 0;
    uint8_t byte0 = 0;
    uint8_t byte1 = 0;
};

/// Value kinds.
enum Kind : uint8_t { kNone, kNumber, kColour, kKeyword, kString, kTransform, kOrigin, kGradient, kShadows };
/// Flag bits.
enum Flag : uint8_t {
    kFlagColour = 1,
    kFlagDensity = 2,
    kFlagNumericPaint = 4,
    kFlagInherited = 8,
    kFlagTextMetrics = 16,
    kFlagLayout = 32,
};

struct PropMeta {
    std::string_view name;
    uint32_t hash;
    float default_number;
    bool default_number_applies;        // numeric rows without a default keyword
    const char* default_keyword;        // null when absent ("" is present)
    const char* theme_key;              // null when none
    std::span<const uint32_t> longhands;
    std::span<const KeywordCode> keywords;
    std::span<const std::string_view> keyword_names;  // by code
    std::span<const uint8_t> special;   // special layout keywords
    bool has_special;                   // layout rows: present, possibly empty
    bool has_layout;
    LayoutRow layout;
    uint8_t flags;
    uint8_t paint_slot;    // 255: none
    uint8_t paint_field;   // 255: none
    uint8_t default_code;
    uint8_t kind;
    uint8_t category;
};

struct AliasPair {
    uint32_t alias;
    uint32_t target;
};

extern const std::array<PropMeta, 121> META;

/// A collision-free index over the row and alias hashes, made by the generator: the slot
/// (key * multiplier) >> shift names an entry (0: the empty name's hash, which is no property);
/// an entry's row has bit 7 set for an alias, whose low bits name the target row.
struct PerfectIndex {
    uint32_t multiplier;
    uint32_t shift;
    std::array<uint32_t, 1 + 121 + 18> keys;
    std::array<uint8_t, 1 + 121 + 18> rows;
    std::array<uint8_t, 2048> slots;
};
extern const PerfectIndex INDEX;
extern const std::array<AliasPair, 18> ALIAS;

/// The enumeration fields of a layout style that keywords write.
struct KeywordStyle {
    uint8_t flex_direction = 1;  // row 0, column 1, row-reverse 2, column-reverse 3
    uint8_t justify_content = 0;
    uint8_t align_items = 0;
    uint8_t align_self = 255;    // 255: auto
    uint8_t position = 0;
    uint8_t flex_wrap = 0;
    uint8_t box_sizing = 1;
    uint8_t display = 0;
    uint8_t overflow = 0;
};

/// Writes a layout keyword (field 0 flexDirection .. 9 scrollDirection) into the style; an unknown
/// word changes nothing, except that any scrollDirection makes the node scroll.
void set_keyword(KeywordStyle& style, uint8_t field, std::string_view word);

}  // namespace props_gen

namespace registry {

using props_gen::PropMeta;

/// FNV-1a 32 of the bytes.
constexpr uint32_t hash(std::string_view bytes) {
    uint32_t h = 0x811C9DC5u;
    for (char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 0x01000193u;
    return h;
}

/// The row of a hash, or null.
const PropMeta* find(uint32_t key);
/// The row of a property's or an alias's hash in one step: find(resolve_alias(key)).
const PropMeta* lookup(uint32_t key);
/// The same answer as find by branch-free halving over the sorted rows (first probe: row 60).
const PropMeta* find_sorted(uint32_t key);
/// The canonical hash of an alias hash, else the hash itself.
uint32_t resolve_alias(uint32_t key);
/// A name's hash mapped through the aliases.
inline uint32_t key_hash(std::string_view name) { return resolve_alias(hash(name)); }
/// The code of a keyword hash in the row's list.
std::optional<uint8_t> enum_code(const PropMeta& row, uint32_t keyword_hash);
/// The row whose layout row matches kind (bits 0-7), index (8-15) and, for sizes and edges,
/// group (16-23).
const PropMeta* layout_row(uint32_t packed);

}  // namespace registry
}  // namespace uicore
