#include "automation.h"

// The automation script and the camera overrides arrive with their own issue.
namespace script {
bool load(const std::string&) { return false; }
int step(int64_t, int) { return 0; }
void afterFrame(bool) {}
}  // namespace script

namespace icam {
void initFromEnv() {}
void apply() {}
}  // namespace icam
