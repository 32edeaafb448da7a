#include "plugins.h"

// Plugin loading arrives with the plugins issue.
namespace plugins {
std::vector<std::string> defaultDirs(const std::string&) { return {}; }
int loadAll(const std::vector<std::string>&, const std::string&) { return 0; }
void unloadAll() {}
}  // namespace plugins
