#include "services/storage.h"

#include <core/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/platform.h"
#include "services/resources.h"

namespace storage {
namespace {

constexpr size_t kMaxNameBytes = 96;

std::string g_storageScope = "default";
HostStorage g_table{};

bool isNameByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.' || c == '_';
}

// Writes the whole text to the path, truncating it.
enum class WriteResult { kOk, kCantOpen, kShortWrite };
WriteResult writeWhole(const std::string& path, const char* text, size_t length) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return WriteResult::kCantOpen;
    bool ok = length == 0 || fwrite(text, 1, length, f) == length;
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    return ok ? WriteResult::kOk : WriteResult::kShortWrite;
}

}  // namespace

void setScope(const std::string& scope) { g_storageScope = scope; }

std::string sanitize(std::string_view name) {
    std::string out;
    out.reserve(std::min(name.size(), kMaxNameBytes));
    for (size_t i = 0; i < name.size() && out.size() < kMaxNameBytes; ++i)
        out.push_back(isNameByte(static_cast<unsigned char>(name[i])) ? name[i] : '_');
    // "." and ".." (and any run of dots) would name a folder rather than a file.
    if (out.find_first_not_of('.') == std::string::npos) return "_";
    return out;
}

std::string scopeDir() { return sanitize(g_storageScope); }

std::string dir() { return platform::userDataDir() + "/storage/" + scopeDir(); }

std::string storagePath(std::string_view name) { return dir() + "/" + sanitize(name) + ".json"; }

char* onGetStorage(const char* name) {
    std::vector<uint8_t> bytes = resources::readFile(storagePath(name ? name : ""));
    if (bytes.empty()) return nullptr;
    char* copy = static_cast<char*>(malloc(bytes.size() + 1));
    if (!copy) return nullptr;
    memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

void onSaveStorage(const char* name, const char* text) {
    const std::string path = storagePath(name ? name : "");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string tmp = path + ".tmp";
    const size_t length = text ? strlen(text) : 0;
    switch (writeWhole(tmp, text, length)) {
    case WriteResult::kCantOpen:
        pkgPrintf("[storage] ERROR: can't write %s\n", tmp.c_str());
        return;
    case WriteResult::kShortWrite:
        pkgPrintf("[storage] ERROR: short write %s\n", tmp.c_str());
        return;
    case WriteResult::kOk:
        break;
    }
    // The rename replaces the old file in one step, so a crash leaves either store whole.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        (void)writeWhole(path, text, length);
        remove(tmp.c_str());
    }
}

const HostStorage* table() {
    g_table.get = onGetStorage;
    g_table.save = onSaveStorage;
    return &g_table;
}

}  // namespace storage
