#pragma once
// Paint records: every UI node's resolved paint values in one fixed 368-byte record that hosts
// read in place, the writers the value pipeline calls, inheritance of the eleven inherited fields,
// the paint queue with its holds and collection, and the JSON form.
//
// The record is 92 little-endian 32-bit words: the present mask (words 0-3, 128 bits), the dirty
// mask (words 4-7) and the 69 fields from word 8 on. Field i owns bit i of each mask; its first
// word, kind and flags are those of the registry row whose paint slot is i.
#include <uicore/gradient.h>
#include <uicore/shadow.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace uicore {

namespace props_gen {

struct CuiPaint {
    uint64_t present[2];
    uint64_t dirty[2];
    uint32_t words[84];  ///< words 8..91 of the record: words[w - 8]

    uint32_t& word(unsigned w) { return words[w - 8]; }
    uint32_t word(unsigned w) const { return words[w - 8]; }
    float number(unsigned w) const;
    void set_number(unsigned w, float v);
};
static_assert(sizeof(CuiPaint) == 368, "the paint record is a host contract");

}  // namespace props_gen

using props_gen::CuiPaint;

namespace paint {

inline constexpr unsigned kFields = 69;
/// Paint field numbers the library itself names.
enum Field : uint8_t {
    kDisplay = 0,
    kColor = 12,
    kOverlayColor = 23,
    kBorderRadius = 27,
    kTransform = 33,
    kTransformOrigin = 34,
    kFontSize = 37,
    kLineHeight = 41,
    kBoxShadow = 67,
};

inline bool bit(const uint64_t (&mask)[2], unsigned i) { return (mask[i >> 6] >> (i & 63)) & 1; }
inline void set_bit(uint64_t (&mask)[2], unsigned i, bool on) {
    const uint64_t b = uint64_t(1) << (i & 63);
    if (on) mask[i >> 6] |= b;
    else mask[i >> 6] &= ~b;
}

/// The property name of a paint field ("" past the last one).
std::string_view field_name(unsigned field);

}  // namespace paint

namespace paint_json {
/// The length of the leading run of bytes a JSON string holds as they stand (printable ASCII
/// other than a quote and a backslash).
size_t plain_length(std::string_view bytes);
/// Appends `bytes` as a JSON string; ill-formed UTF-8 is written as U+FFFD.
void string(std::string& out, std::string_view bytes);
/// Appends "#rrggbbaa".
void color(std::string& out, uint32_t rgba);
}  // namespace paint_json

// --- C functions (main thread; each does nothing while a layout pass runs) -------------------------
/// The node's record, valid until the node is freed; null for a bad handle.
const CuiPaint* cuiPaintOf(const void* node);
/// The node's record as JSON ("null" for a bad handle); valid until the next call.
const char* cuiPaintJson(const void* node);
/// Appends the text cuiPaintJson gives for the node to out, leaving its buffer alone.
void appendPaintJson(std::string& out, const void* node);
/// Collects the queued records of nodes under no held root; their number (0 during a pass).
int paintCollect();
/// The collected handles and records, never null.
const void* const* paintNodes();
const CuiPaint* paintRecords();
/// Counts holds on a root: nodes under a held root stay queued.
void paintHoldRoot(const void* root, bool hold);
/// A shadow list by id (bit 31: a node's shadow slot), a gradient's layers, an interned text.
const CuiShadow* cuiShadowOf(uint32_t id, int* count);
const CuiGradient* cuiGradientOf(uint32_t id, int* count);
const char* cuiStringOf(uint32_t id);

}  // namespace uicore
