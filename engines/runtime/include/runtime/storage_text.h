#pragma once
// The text of a key-value store: one flat JSON object whose keys and values are strings.
//
// The writer gives {"k": "v", "k2": "v2"} (entries in map order, no line breaks). The reader is
// lenient: besides quoted strings it takes bare keys and values (a bare value is kept as its
// text, so true and 12 read as "true" and "12"), a trailing comma, and white space anywhere
// between tokens. It stops at the first fault and keeps the pairs read before it. Pure code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace storage {

using StringMap = std::unordered_map<std::string, std::string>;

/// Where and why a reading stopped.
struct ParseError {
    size_t position = 0;
    std::string message;
};

/// Empties map, then reads text into it; true when the whole text was read. error (optional)
/// receives the fault.
bool parseFlatObjectToMap(std::string_view text, StringMap& map, ParseError* error = nullptr);

/// The store text of a map.
std::string mapToJsonStringObject(const StringMap& map);

/// Appends text escaped for a JSON string: \b \t \n \f \r \" \\, other bytes below 0x20 as
/// \u00XX; every other byte (UTF-8 included) unchanged.
void appendJsonEscaped(std::string& out, std::string_view text);

}  // namespace storage
