#pragma once
// UTF-8 encoding shared by every reader that turns escapes or UTF-16 units into text.
#include <cstdint>
#include <string>

/// Appends a code point as UTF-8 (1 to 4 bytes); surrogates and values above U+10FFFF, which have
/// no UTF-8 form, become U+FFFD.
void appendUtf8(std::string& out, uint32_t codePoint);
