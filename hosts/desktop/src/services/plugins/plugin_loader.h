#pragma once
// Native plugins: ".so" files found in the plugin folders, loaded once at start-up. Each exports
// vorpane_plugin_register (and optionally vorpane_plugin_unload) and reaches the host through its
// own VorpaneHostApi record (vorpane/plugin.h): services go to the registry (service_registry.h),
// script methods are installed at dotted paths with the runtime's registered callbacks.
//
// Nothing is ever unloaded from memory: records, libraries and the strings the records point to
// live until the process ends. After unloadAll the loader starts empty, so a host that starts
// again in the same process loads the plugins again. Main thread, except the host functions the API marks as any-thread.
#include <string>
#include <vector>

namespace plugins {

/// The folders to scan, in order: each non-empty piece of VUVOZI_PLUGIN_DIRS (split at ":"), then
/// launchDir + "/plugins" when launchDir is not empty, then the executable's folder + "/plugins".
std::vector<std::string> defaultDirs(const std::string& launchDir);

/// Loads the plugins of every folder; returns how many registered successfully. A file name already
/// taken by an earlier folder (compared in lower case) is reported and skipped.
int loadAll(const std::vector<std::string>& dirs, const std::string& launchDir);

/// Calls each loaded plugin's unload entry point once, in load order (host shutdown, after every
/// WebSocket and service session has been closed), then empties the loader.
void unloadAll();

/// Whether a dotted script path is acceptable to register_method.
bool isDottedPath(const char* path);

}  // namespace plugins
