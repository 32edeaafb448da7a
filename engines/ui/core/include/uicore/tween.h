#pragma once
// Tween lanes: animatable UI values as short float arrays. A tween engine reads a node's styled
// value as lanes (`cuiTweenRead`), shows intermediate lanes without touching the node's stored
// styles (`cuiTweenWrite`, straight into its layout style or paint record), and ends with the final
// value written into the inline layer as text (`cuiTweenCommit`) or with the styled value back
// (`cuiTweenRestore`).
//
// Kinds: 0 one number (CSS px for lengths); 1 one number in the unit given as `unit`; 2 a colour
// (red, green, blue, alpha, 0 to 1); 3 a transform function list whose signature (names joined by
// ",", e.g. "translateX,scale") is given as `unit`, one lane per argument; 4 a decomposed transform
// (x, y device px, rotation radians, scale x, scale y); 12 box shadows, nine lanes each (x, y, blur,
// spread device px, red, green, blue, alpha, inset), "boxShadow" only. Other kinds carry only the
// text argument of write and commit.
//
// Property names are hashed and mapped through the registry's aliases. A node handle that is not
// live makes reads fail and writes do nothing; lanes holding NaN or infinities make a write or a
// commit do nothing. Every call but `cuiTweenComposeTransform` and `cuiTweenIsColorProp` does
// nothing during a layout pass. Main thread only.
#include <uicore/engine.h>
#include <uicore/registry.h>
#include <uicore/shadow.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uicore {

/// 1 when the lanes were written (kinds 0 to 4), for kind 12 the lanes written or -1 when they do
/// not fit; 0 on failure. At most `capacity` lanes are written.
int cuiTweenRead(const void* node, const char* prop, int kind, const char* unit, float* lanes, int capacity);
void cuiTweenWrite(const void* node, const char* prop, int kind, const char* unit, const float* lanes, int count,
                   const char* text);
void cuiTweenCommit(const void* node, const char* prop, int kind, const char* unit, const float* lanes, int count,
                    const char* text);
/// Re-applies the styled value, dropping what writes showed.
void cuiTweenRestore(const void* node, const char* prop);
/// A colour text for a colour property as four lanes (theme variables of the node expanded).
bool cuiTweenParseColor(const void* node, const char* prop, const char* text, float out[4]);
/// A transform text as x, y, rotation, scale x, scale y at the node's laid-out size (0 without one).
bool cuiTweenDecomposeTransform(const void* node, const char* text, float out[5]);
/// A box-shadow text as nine lanes per shadow; -1 when it does not parse or fit.
int cuiTweenDecomposeShadow(const void* node, const char* text, float* out, int capacity);
/// Kind 3 (signature in `unit`) or kind 4 lanes as a column-order 3 x 3 matrix.
bool cuiTweenComposeTransform(const void* node, int kind, const char* unit, const float* lanes, int count,
                              float out[9]);
bool cuiTweenIsColorProp(const char* prop);

namespace tween {

/// One function of a transform list.
struct Function {
    std::string name;
    float args[2] = {0, 0};
    int count = 0;
};

using Matrix = std::array<float, 9>;

/// Arguments a function name takes (the "%" names are signature-only percent translations); 0
/// for a name that is no function.
int arg_count(std::string_view name);
/// A transform text as functions; none when it is not a function list.
std::optional<std::vector<Function>> parse_list(std::string_view text);
std::string sig_of(std::span<const Function> list);
/// The lanes of a signature composed left to right (the first function outermost); translations
/// in CSS px times `density`, percent ones of the box size.
std::optional<Matrix> compose_list(std::string_view sig, std::span<const float> lanes, float width, float height,
                                   float density);
/// The number at the start of a text and the rest after spaces.
std::optional<std::pair<float, std::string>> number_and_unit(std::string_view text);
/// Lanes as 0xRRGGBBAA (missing lanes 0).
uint32_t pack(std::span<const float> lanes);
std::array<float, 9> shadow_to_lanes(const CuiShadow& s);
CuiShadow shadow_from_lanes(std::span<const float, 9> lanes);
/// The text a commit writes, none when it writes nothing.
std::optional<std::string> commit_text(int kind, std::string_view unit, std::span<const float> lanes, float density,
                                       const char* text);

int read(Ctx& c, Handle node, uint32_t key, int kind, const char* unit, std::span<float> out);
void write(Ctx& c, Handle node, uint32_t key, int kind, const char* unit, std::span<const float> lanes,
           const char* text);
void commit(Ctx& c, Handle node, uint32_t key, int kind, const char* unit, std::span<const float> lanes,
            const char* text);
void restore(Ctx& c, Handle node, uint32_t key);
std::optional<std::array<float, 4>> parse_color(Ctx& c, Handle node, const registry::PropMeta& row,
                                                std::string_view text);
/// Lanes written (nine per shadow), -1 when the text does not parse or does not fit.
int decompose_shadow(Ctx& c, Handle node, std::string_view text, std::span<float> out);
std::array<float, 5> decompose_transform(Ctx& c, Handle node, std::string_view text);
std::optional<Matrix> compose(Ctx& c, Handle node, int kind, const char* sig, std::span<const float> lanes);
/// The text with the node's theme variables expanded (as it stands without "var(").
std::string resolved(Ctx& c, Handle node, std::string_view text);

}  // namespace tween

namespace transition {
/// The pairs of one flip of layer `l` on the node; applies (or snaps) what it does not pair.
std::vector<Handoff::Pair> collect(Ctx& c, Handle node, uint16_t l, bool enabling);
/// Box-shadow lanes of one side (at most sixteen shadows); none when the value is no shadow list.
std::optional<std::vector<float>> shadow_end(Ctx& c, Handle node, const Resolved& value);
}  // namespace transition
}  // namespace uicore
