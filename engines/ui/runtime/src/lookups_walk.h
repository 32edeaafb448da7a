#pragma once
// The lookups over a given list of displayed roots (pkgDebugDump and the others pass the roots
// displayed now). Main thread only.
#include <string>
#include <string_view>
#include <vector>

#include "widgets.h"

namespace lookups {

/// Appends text as a JSON string; ill-formed UTF-8 is written as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);
/// {"roots":[{"kind":..,"node":..},...]}; valid until the next call.
const char* debugDumpOf(const std::vector<DisplayedRoot>& roots);
void* findNodeIn(const std::vector<DisplayedRoot>& roots, const char* query);
int emptyEditablesIn(const std::vector<DisplayedRoot>& roots, void** out, int capacity);

}  // namespace lookups
