#pragma once
// Key-value storage: one flat JSON object of strings per store and scope.
#include <string>

namespace storage {
void setScope(const std::string& scope);
}
