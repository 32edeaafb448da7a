#pragma once
// The resources module: the runtime and launch folders, whole-file reads and the numbered fetch
// buffers. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace res {

/// The first of exeDir + "/runtime", "/assets", "/../Resources/runtime" that holds "initial.js",
/// else the fallback; logs the choice.
std::string resolveAssetsDir(const std::string& exeDir, const std::string& fallback);
void setAssetsDir(const std::string& dir);
const std::string& assetsDir();
void setLaunchDir(const std::string& dir);
const std::string& launchDir();

/// The whole file; empty when it cannot be opened.
std::vector<uint8_t> readFile(const std::string& path);

}  // namespace res
