#include "services/storage.h"

#include <core/log.h>
#include <runtime/storage_text.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "services/resources.h"

namespace storage {
namespace {

std::string g_storageScope = "default";
HostStorage g_table{};

bool isNameByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.' || c == '_';
}

// Writes the whole text to a new file at path (replacing one of that name); with `durable` the
// bytes reach the disk before it returns, so a rename that follows never publishes an empty file
// after a power cut.
bool writeWhole(const std::string& path, const char* text, size_t length, bool durable) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            text += n;
            length -= static_cast<size_t>(n);
        }
    }
    if (ok && durable) ok = ::fsync(fd) == 0;
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok) errno = saved;
    return closed && ok;
}

// The folder's entry of a rename reaches the disk too.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// "NAME.json.PID.tmp": a store's temporary file, as onSaveStorage names them.
bool isStoreTemporary(const std::string& name) {
    static const std::string kTail = ".tmp";
    if (name.size() <= kTail.size() || name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
        return false;
    const std::string stem = name.substr(0, name.size() - kTail.size());
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot + 1 == stem.size()) return false;
    for (size_t i = dot + 1; i < stem.size(); ++i)
        if (stem[i] < '0' || stem[i] > '9') return false;
    const std::string json = ".json";
    return dot > json.size() && stem.compare(dot - json.size(), json.size(), json) == 0;
}

// Holds an advisory lock on a scope's folder while a store in it is written, so two processes of
// one scope publish their stores one after the other.
class StoreLock {
public:
    explicit StoreLock(const std::string& folder) : mFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (mFd >= 0) (void)::flock(mFd, LOCK_EX);
    }
    ~StoreLock() {
        if (mFd >= 0) ::close(mFd);  // closing releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    int mFd;
};

// Saves of a store that failed since its last good one. A store is saved at every frame that
// changes it, so a store that cannot be written tells of its first failure only, and of the count
// once a save works again.
std::unordered_map<std::string, uint32_t> g_failedSaves;

/// Whether this failure of the store at path is the first of its run (the caller logs it).
bool firstFailure(const std::string& path) { return g_failedSaves[path]++ == 0; }

void saved(const std::string& path) {
    const auto it = g_failedSaves.find(path);
    if (it == g_failedSaves.end()) return;
    pkgLogf(2, "[storage] %s saved again: %u save%s failed before this one", path.c_str(), it->second,
            it->second == 1 ? "" : "s");
    g_failedSaves.erase(it);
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

namespace {

// Writes the store's text beside its file, flushes it to disk and renames it over; failures are
// printed and leave the old file in place. The writer thread's.
void writeStore(const std::string& path, const std::string& whole) {
    const char* text = whole.c_str();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // The temporary name is this process's own: a server and a client of one scope never write
    // through the same file.
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    const size_t length = whole.size();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    StoreLock lock(folder);
    if (!writeWhole(tmp, text, length, true)) {
        if (firstFailure(path)) pkgPrintf("[storage] ERROR: can't write %s: %s\n", tmp.c_str(), strerror(errno));
        ::unlink(tmp.c_str());
        return;
    }
    // The rename replaces the old file in one step, so a reader or a crash sees either store whole.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        if (firstFailure(path)) pkgLogf(3, "[storage] can't save %s: %s", path.c_str(), strerror(errno));
        ::unlink(tmp.c_str());
        return;
    }
    syncFolder(folder);
    saved(path);
}

// Saves run on a thread of their own, so a large store never holds a frame: each store's latest
// text waits for its write, replacing a text still waiting (latest wins).
struct Writer {
    std::mutex mx;
    std::condition_variable work;
    std::condition_variable idle;
    std::map<std::string, std::shared_ptr<const std::string>> waiting;
    std::string writingPath;
    std::shared_ptr<const std::string> writing;
    std::thread thread;
    bool stopping = false;
};

// Never destroyed: a process that exits without the shutdown (a second signal) leaves at most a
// temporary file, which the next start removes.
Writer& writer() {
    static Writer* w = new Writer;
    return *w;
}

void writerLoop() {
    Writer& w = writer();
    std::unique_lock lock(w.mx);
    for (;;) {
        w.work.wait(lock, [&] { return w.stopping || !w.waiting.empty(); });
        if (w.waiting.empty()) return;
        auto next = w.waiting.begin();
        w.writingPath = next->first;
        w.writing = std::move(next->second);
        w.waiting.erase(next);
        lock.unlock();
        writeStore(w.writingPath, *w.writing);
        lock.lock();
        w.writingPath.clear();
        w.writing.reset();
        if (w.waiting.empty()) w.idle.notify_all();
    }
}

// The text a save still holds for path (waiting or being written), else null. Under the lock.
std::shared_ptr<const std::string> unwrittenLocked(const std::string& path) {
    Writer& w = writer();
    if (const auto it = w.waiting.find(path); it != w.waiting.end()) return it->second;
    return w.writingPath == path ? w.writing : nullptr;
}

}  // namespace

void onSaveStorage(const char* name, const char* text) {
    auto whole = std::make_shared<const std::string>(text ? text : "");
    const std::string path = storagePath(name ? name : "");
    Writer& w = writer();
    std::lock_guard lock(w.mx);
    w.waiting[path] = std::move(whole);
    if (!w.thread.joinable()) {
        w.stopping = false;
        w.thread = std::thread(writerLoop);
    }
    w.work.notify_one();
}

bool onSaving(const char* name) {
    const std::string path = storagePath(name ? name : "");
    Writer& w = writer();
    std::lock_guard lock(w.mx);
    return unwrittenLocked(path) != nullptr;
}

void flush() {
    Writer& w = writer();
    std::unique_lock lock(w.mx);
    w.idle.wait(lock, [&] { return w.waiting.empty() && !w.writing; });
}

void stopWriter() {
    Writer& w = writer();
    std::thread thread;
    {
        std::lock_guard lock(w.mx);
        w.stopping = true;
        w.work.notify_one();
        thread = std::move(w.thread);
    }
    if (thread.joinable()) thread.join();  // the thread writes what waits before it ends
}

char* onGetStorage(const char* name) {
    const std::string path = storagePath(name ? name : "");
    std::shared_ptr<const std::string> unwritten;
    {
        std::lock_guard lock(writer().mx);
        unwritten = unwrittenLocked(path);
    }
    // A save not yet on disk is the store's content.
    if (unwritten) {
        char* copy = static_cast<char*>(malloc(unwritten->size() + 1));
        if (copy) memcpy(copy, unwritten->c_str(), unwritten->size() + 1);
        return copy;
    }
    std::vector<uint8_t> bytes = resources::readFile(path);
    if (bytes.empty()) return nullptr;
    // A damaged store loads the entries before the damage; the next save would drop the rest, so
    // the file is kept aside first.
    StringMap entries;
    ParseError damage;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!parseFlatObjectToMap(text, entries, &damage)) {
        const std::string aside = path + ".bad";
        const bool kept = writeWhole(aside, text.data(), text.size(), false);
        pkgLogf(2, "[storage] %s is damaged at byte %zu (%s): %zu entr%s loaded; %s", path.c_str(),
                  damage.position, damage.message.c_str(), entries.size(), entries.size() == 1 ? "y" : "ies",
                  kept ? ("the file is kept as " + aside).c_str() : "could not keep a copy");
    }
    char* copy = static_cast<char*>(malloc(bytes.size() + 1));
    if (!copy) return nullptr;
    memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

int removeStaleTemporaries() {
    const std::string folder = dir();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return 0;
    // Every writer holds the folder's lock from creating its temporary file until it is renamed
    // or removed: under the lock, any that is there was left by a process that died meanwhile.
    StoreLock lock(folder);
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!isStoreTemporary(name) || !entry.is_regular_file(ec)) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    if (removed > 0)
        pkgLogf(1, "[storage] removed %d temporary file(s) left by interrupted saves in %s", removed, folder.c_str());
    return removed;
}

const HostStorage* table() {
    g_table.get = onGetStorage;
    g_table.save = onSaveStorage;
    g_table.saving = onSaving;
    return &g_table;
}

}  // namespace storage
