/*
 * Keeps one named store in memory as a map and trades it with the host as JSON text. Reads and
 * changes first load the map if needed; changes only raise a pending flag, and save() turns the
 * whole map into text for the host.
 */
#include "script_storage.h"

#include <cstdlib>
#include <cstring>

namespace storage {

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
    // Set even with no host or no text, so later calls work on the map instead of asking again.
    mLoaded = true;
}

const std::string* ScriptStore::get(const HostStorage* host, std::string_view key) {
    ensureLoaded(host);
    auto it = mStorage.find(std::string(key));
    return it == mStorage.end() ? nullptr : &it->second;
}

void ScriptStore::set(const HostStorage* host, std::string_view key, std::string_view value) {
    ensureLoaded(host);
    mStorage.insert_or_assign(std::string(key), std::string(value));
    mSavePending = true;
}

void ScriptStore::remove(const HostStorage* host, std::string_view key) {
    ensureLoaded(host);
    mStorage.erase(std::string(key));
    mSavePending = true;
}

void ScriptStore::select(const HostStorage* host, std::string_view name) {
    std::string next(name);
    if (next == mName) return;
    // Must run before the rename: save() writes the current map under mName.
    save(host);
    mName = std::move(next);
    mStorage.clear();
    mLoaded = false;
}

void ScriptStore::save(const HostStorage* host) {
    if (!mSavePending) return;
    // Cleared even when nothing can be written, so save() does nothing more until another change.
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
