#pragma once
// Text forms of layout values, as the tree dump writes them.
#include <uilayout/value.h>

#include <string>

namespace uilayout::debug {

/// Shortest decimal form of an f32, without a decimal point for whole numbers (2, 2.5); non-finite
/// values print as "NaN", "inf" and "-inf".
std::string f32(float v);
/// The same, with whole numbers keeping one decimal (2.0).
std::string f32_debug(float v);
/// "auto", "10px", "50%", "0.5·var3" or "calc(…)".
std::string length(const Length& l);
/// One length when all four are equal, else top, right, bottom and left.
std::string edges(const Edges<Length>& e);

}  // namespace uilayout::debug
