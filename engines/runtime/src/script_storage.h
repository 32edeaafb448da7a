#pragma once
// The script side of key-value storage: the current store held in memory, loaded from the host
// on first use and handed back whole when it changed. Main thread only; no script engine calls.
//
// Every operation takes the host's table as it stands (null when storage is not persistent:
// the store then lives in memory only). Changes mark a save as pending; the caller schedules
// save() for the start of the next tick, so many changes in one tick make one write.
#include <vuvozi/host.gen.h>

#include <string>
#include <string_view>

#include <runtime/storage_text.h>

namespace storage {

class ScriptStore {
public:
    /// The value, or null when the key is absent. Keys, values and store names are kept whole (the
    /// script binding refuses a key or name holding NUL: the host's store name is a C text).
    const std::string* get(const HostStorage* host, std::string_view key);
    void set(const HostStorage* host, std::string_view key, std::string_view value);
    /// Marks a save even when the key was absent.
    void remove(const HostStorage* host, std::string_view key);
    /// Switches to another store. A change still waiting for its save is written to the store
    /// it was made in first, so neither store is lost or overwritten.
    void select(const HostStorage* host, std::string_view name);
    /// Writes the store when a change is waiting; the scheduled save and the shutdown call it.
    void save(const HostStorage* host);

    bool savePending() const { return mSavePending; }
    const std::string& name() const { return mName; }

private:
    void ensureLoaded(const HostStorage* host);

    StringMap mStorage;
    std::string mName = "default";
    bool mLoaded = false;
    bool mSavePending = false;
};

/// The process's store (kept across application worlds).
ScriptStore& scriptStore();

}  // namespace storage
