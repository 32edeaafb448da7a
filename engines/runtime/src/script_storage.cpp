#include "script_storage.h"

#include <cstdlib>
#include <cstring>

namespace storage {
namespace {

// Keys and values cross as NUL-terminated texts.
std::string_view cutAtNul(std::string_view s) { return s.substr(0, std::min(s.size(), s.find('\0'))); }

}  // namespace

void ScriptStore::ensureLoaded(const HostStorage* host) {
    if (mLoaded) return;
    if (host && host->get) {
        mStorage.clear();
        if (char* text = host->get(mName.c_str())) {
            // A store that does not read whole keeps the entries before the fault.
            (void)parseFlatObjectToMap(text, mStorage);
            free(text);
        }
    }
    mLoaded = true;
}

const std::string* ScriptStore::get(const HostStorage* host, std::string_view key) {
    ensureLoaded(host);
    auto it = mStorage.find(std::string(cutAtNul(key)));
    if (it == mStorage.end()) return nullptr;
    if (it->second.find('\0') == std::string::npos) return &it->second;
    mCut.assign(cutAtNul(it->second));
    return &mCut;
}

void ScriptStore::set(const HostStorage* host, std::string_view key, std::string_view value) {
    ensureLoaded(host);
    mStorage.insert_or_assign(std::string(cutAtNul(key)), std::string(cutAtNul(value)));
    mSavePending = true;
}

void ScriptStore::remove(const HostStorage* host, std::string_view key) {
    ensureLoaded(host);
    mStorage.erase(std::string(cutAtNul(key)));
    mSavePending = true;
}

void ScriptStore::select(const HostStorage* host, std::string_view name) {
    std::string next(cutAtNul(name));
    if (next == mName) return;
    save(host);
    mName = std::move(next);
    mStorage.clear();
    mLoaded = false;
}

void ScriptStore::save(const HostStorage* host) {
    if (!mSavePending) return;
    mSavePending = false;
    // An unloaded map is not the store's content; writing it would empty the file.
    if (!mLoaded || !host || !host->save) return;
    host->save(mName.c_str(), mapToJsonStringObject(mStorage).c_str());
}

ScriptStore& scriptStore() {
    static ScriptStore sStore;
    return sStore;
}

}  // namespace storage
