#pragma once
// Checks a plugin file before the dynamic loader maps it: a file cut short (an interrupted copy)
// would otherwise be mapped and fault with SIGBUS when the loader touches its missing pages.
#include <string>

namespace plugins {

/// Empty when the file is a shared object of this machine whose ELF header, program headers and
/// every loaded segment lie inside the file; otherwise the reason it is refused.
std::string checkSharedObject(const std::string& path);

}  // namespace plugins
