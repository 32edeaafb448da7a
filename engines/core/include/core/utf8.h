#pragma once
// The one UTF-8 codec of the system.
//
// Decoding is strict in what it accepts and lenient in what it returns: every ill-formed sequence
// (a stray continuation byte, an overlong form, an encoded surrogate, a code point above U+10FFFF,
// a sequence cut short) becomes one U+FFFD per maximal ill-formed subpart, and decoding resumes at
// the next byte that could start a character, so the text around it is kept. NUL bytes are kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

constexpr uint32_t kReplacementChar = 0xFFFD;

/// Decodes the character starting at s[i] (i < n): returns its code point (U+FFFD for an
/// ill-formed sequence) and advances i past the bytes it used.
uint32_t decodeUtf8Char(const unsigned char* s, size_t n, size_t& i);

/// True when the bytes are well-formed UTF-8 (NUL allowed).
bool isValidUtf8(std::string_view bytes);

/// Appends the bytes as UTF-16 code units.
void utf8ToUtf16(std::string_view bytes, std::vector<uint16_t>& out);

/// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

/// Appends UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
void utf16ToUtf8(const uint16_t* units, size_t count, std::string& out);

}  // namespace core

/// Appends a code point as UTF-8 (1 to 4 bytes); surrogates and values above U+10FFFF, which have
/// no UTF-8 form, become U+FFFD.
void appendUtf8(std::string& out, uint32_t codePoint);
