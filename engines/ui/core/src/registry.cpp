/*
 * Answers questions about style properties from generated tables: which META row a hash names,
 * what code a keyword has, which row belongs to a layout slot. The hash lookups share one path,
 * from entry_of to a candidate entry and then a comparison of its stored key. They differ in how
 * they read the row byte: below 128 it is a row, 128 to 254 is an alias of that value minus 128,
 * and 255 is no row. Further down, set_keyword turns keyword text into the codes of a
 * KeywordStyle.
 */
#include <uicore/registry.h>

namespace uicore {
namespace {

// Branch-free halving over sorted hashes: the first probe is the middle row, each step keeps the
// half that can hold the key (an add of a masked half), one equality test ends it. Returns the
// index of the row that holds the key, or N.
template <typename T, size_t N, typename Key>
size_t search(const std::array<T, N>& rows, uint32_t key, Key key_of) {
    size_t base = 0;
    size_t n = N;
    // A key that is present stays inside [base, base + n), and N must be at least 1. With N = 5
    // and the key in row 4, base goes 0, 2, 3, 4 while n goes 5, 3, 2, 1.
    while (n > 1) {
        const size_t half = n / 2;
        base += static_cast<size_t>(key_of(rows[base + half]) <= key) * half;
        n -= half;
    }
    return key_of(rows[base]) == key ? base : N;
}

}  // namespace

namespace registry {

// One multiply, two loads and a compare: the generated index answers what a search of the sorted
// rows would.
inline uint8_t entry_of(uint32_t key) {
    const props_gen::PerfectIndex& x = props_gen::INDEX;
    return x.slots[(key * x.multiplier) >> x.shift];
}

// Refuses aliases: a row byte of 130 gives null here, while the lookup below follows it to
// META[2]. The key comparison is needed because entry_of yields an entry for unknown hashes too.
const PropMeta* find(uint32_t key) {
    const uint8_t e = entry_of(key);
    const uint8_t row = props_gen::INDEX.rows[e];
    return props_gen::INDEX.keys[e] == key && row < 128 ? &props_gen::META[row] : nullptr;
}

const PropMeta* lookup(uint32_t key) {
    const uint8_t e = entry_of(key);
    const uint8_t row = props_gen::INDEX.rows[e];
    return props_gen::INDEX.keys[e] == key && row != 255 ? &props_gen::META[row & 127] : nullptr;
}

const PropMeta* find_sorted(uint32_t key) {
    const size_t i = search(props_gen::META, key, [](const PropMeta& r) { return r.hash; });
    return i < props_gen::META.size() ? &props_gen::META[i] : nullptr;
}

// A key that is not an alias comes back unchanged, unknown ones included, so the result does not
// prove that a row exists.
uint32_t resolve_alias(uint32_t key) {
    const uint8_t e = entry_of(key);
    const uint8_t row = props_gen::INDEX.rows[e];
    return props_gen::INDEX.keys[e] == key && row >= 128 && row != 255 ? props_gen::META[row & 127].hash : key;
}

std::optional<uint8_t> enum_code(const PropMeta& row, uint32_t keyword_hash) {
    for (const props_gen::KeywordCode& k : row.keywords)
        if (k.hash == keyword_hash) return k.code;
    return std::nullopt;
}

// Unpacks kind, index and group from the low three bytes: 0x020301 is kind 1, index 3, group 2.
// The group must match for kinds 0 and 1 and is ignored for 2 to 4. Among several matches the
// lowest layout.row wins, and on a tie the earlier META row stays.
const PropMeta* layout_row(uint32_t packed) {
    const uint8_t kind = packed & 0xFF, index = (packed >> 8) & 0xFF, group = (packed >> 16) & 0xFF;
    if (kind > 4) return nullptr;
    const PropMeta* best = nullptr;
    for (const PropMeta& r : props_gen::META) {
        if (!r.has_layout || r.layout.kind != kind || r.layout.index != index) continue;
        if (kind <= 1 && r.layout.group != group) continue;
        if (!best || r.layout.row < best->layout.row) best = &r;
    }
    return best;
}

}  // namespace registry

namespace props_gen {
namespace {

struct Word {
    std::string_view text;
    uint8_t code;
};

// Leaves out untouched when no word matches, which is how set_keyword keeps the old code on an
// unknown keyword.
template <size_t N>
bool lookup(const Word (&words)[N], std::string_view w, uint8_t& out) {
    for (const Word& k : words)
        if (k.text.size() == w.size() && k.text == w) {
            out = k.code;
            return true;
        }
    return false;
}

constexpr Word kDirection[] = {{"row", 0}, {"column", 1}, {"row-reverse", 2}, {"column-reverse", 3}};
constexpr Word kJustify[] = {{"flex-start", 0},    {"flex-end", 1},     {"center", 2},
                             {"space-between", 3}, {"space-around", 4}, {"space-evenly", 5}};
constexpr Word kAlign[] = {{"stretch", 0}, {"flex-start", 1}, {"flex-end", 2}, {"center", 3}, {"baseline", 4}};
constexpr Word kAlignSelf[] = {{"auto", 255},    {"stretch", 0}, {"flex-start", 1},
                               {"flex-end", 2}, {"center", 3},  {"baseline", 4}};
constexpr Word kPosition[] = {{"relative", 0}, {"absolute", 1}};
constexpr Word kWrap[] = {{"nowrap", 0}, {"wrap", 1}, {"wrap-reverse", 2}};
constexpr Word kBoxSizing[] = {{"content-box", 0}, {"border-box", 1}};
constexpr Word kDisplay[] = {{"flex", 0}, {"none", 1}};
constexpr Word kOverflow[] = {{"visible", 0}, {"hidden", 1}, {"scroll", 2}};
constexpr Word kScroll[] = {{"vertical", 1}, {"horizontal", 0}};

}  // namespace

void set_keyword(KeywordStyle& s, uint8_t field, std::string_view w) {
    switch (field) {
        case 0: lookup(kDirection, w, s.flex_direction); break;
        case 1: lookup(kJustify, w, s.justify_content); break;
        case 2: lookup(kAlign, w, s.align_items); break;
        case 3: lookup(kAlignSelf, w, s.align_self); break;
        case 4: lookup(kPosition, w, s.position); break;
        case 5: lookup(kWrap, w, s.flex_wrap); break;
        case 6: lookup(kBoxSizing, w, s.box_sizing); break;
        case 7: lookup(kDisplay, w, s.display); break;
        case 8: lookup(kOverflow, w, s.overflow); break;
        case 9:
            // kScroll shares the codes of kDirection: vertical is column (1), horizontal is row
            // (0). The 2 below is the code of scroll in kOverflow and is set whether or not the
            // word matched.
            lookup(kScroll, w, s.flex_direction);
            s.overflow = 2;
            break;
        default: break;
    }
}

}  // namespace props_gen
}  // namespace uicore
