#pragma once
// The host's environment variables: an empty value is the same as an unset one, for every
// variable the host reads (`NAME=` in a service file or a CI step never turns a switch on or
// reads as a malformed value).
#include <cstdlib>

namespace core {

/// The variable's text; null when it is unset or empty.
inline const char* envValue(const char* name) {
    const char* text = std::getenv(name);
    return text && *text ? text : nullptr;
}

}  // namespace core
