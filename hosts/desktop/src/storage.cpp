/*
 * Holds one file-local scope string, which setScope overwrites.
 */
#include "storage.h"

namespace storage {
namespace {
std::string g_scope;
}
void setScope(const std::string& scope) { g_scope = scope; }
}  // namespace storage
