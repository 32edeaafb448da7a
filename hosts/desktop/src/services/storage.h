#pragma once
// Key-value storage, host side: one file per store and scope below the user data folder, each
// holding one flat JSON object of strings. The script side keeps the store in memory and hands
// the whole text over; this side names, reads and writes the files, the writes on a thread of
// their own. Called from the main thread.
//
// Layout: <user data>/storage/<sanitized scope>/<sanitized store name>.json
#include <vuvozi/host.gen.h>

#include <string>
#include <string_view>

namespace storage {

/// The longest store or scope folder name.
constexpr size_t kMaxNameBytes = 96;

/// Sets the scope (one per application); called once at start-up, before any script runs.
void setScope(const std::string& scope);
/// A name made safe as one path component: bytes other than ASCII letters, digits, '-', '.' and
/// '_' become '_'; cut to 96 bytes; an empty result or one of only full stops becomes "_".
std::string sanitize(std::string_view name);
/// The sanitized scope (also names the scope's folders of the cache and the file area).
std::string scopeDir();
/// The scope's storage folder.
std::string dir();
/// The file of one store.
std::string storagePath(std::string_view name);

/// The store's text as a malloc'd NUL-terminated copy (caller frees); null when the file is
/// missing, empty or unreadable.
char* onGetStorage(const char* name);
/// Hands the store's text to the writer thread and returns: the text replaces one of that store
/// still waiting (the latest wins). The thread writes it beside the old file, flushes it to disk
/// and renames it over; failures are printed and leave the old file in place. Until it is on disk,
/// onGetStorage answers this text.
void onSaveStorage(const char* name, const char* text);
/// Whether a save of the store is still waiting or being written.
bool onSaving(const char* name);
/// Waits until every save handed over is on disk (or failed).
void flush();
/// Writes what waits, then ends the writer thread (shutdown; a later save starts it again).
void stopWriter();

/// Removes the scope folder's temporary files of saves that never finished (a process killed
/// mid-save); logs how many and answers that count. Called at start-up before any store is read.
int removeStaleTemporaries();

/// The HostStorage table: get and save; this host has no secure operations.
const HostStorage* table();

}  // namespace storage
