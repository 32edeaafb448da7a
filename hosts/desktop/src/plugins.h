#pragma once
// Native plugins: shared libraries that register services and script methods.
#include <string>
#include <vector>

namespace plugins {
std::vector<std::string> defaultDirs(const std::string& launchDir);
/// Loads every plugin found in the folders; returns how many loaded.
int loadAll(const std::vector<std::string>& dirs, const std::string& launchDir);
void unloadAll();
}  // namespace plugins
