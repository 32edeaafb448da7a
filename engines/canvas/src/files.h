#pragma once
// Whole-file reads through the reader the host installed (ac_set_file_reader): the library never
// opens a path itself, so where files may come from is the host's rule.
#include <cstdint>
#include <optional>
#include <vector>

namespace dadizaviz {

/// The file's bytes; nothing, with one error line naming fn and the reason, when no reader is
/// installed or it refuses or cannot read the path.
std::optional<std::vector<uint8_t>> readWholeFile(const char* fn, const char* path);

}  // namespace dadizaviz
