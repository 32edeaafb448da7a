/*
 * Keeps byte buffers in memory under numeric ids and fills them from local files, URL downloads
 * and bytes handed over by callers. A local path or URL is first looked up in a shared path table;
 * on a miss the data is read or downloaded, stored under a fresh id, and the id is recorded for
 * the next lookup. The buffer getters then hand out malloc'd copies by id, while code inside the
 * host can borrow the stored vector directly. All of it shares one state object without a lock, so
 * calls must stay on one thread, and the folders must be set before local files are asked for.
 */
#include "services/resources.h"

#include <runtime/device_cache.h>
#include <runtime/jsb.h>
#include <core/log.h>
#include <core/log_text.h>
#include <vuvozi/host.gen.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <new>
#include <cerrno>
#include <unistd.h>
#include <fcntl.h>
#include <unordered_map>
#include <unordered_set>

#include "services/http/fetch_request.h"
#include "services/http/http_client.h"
#include "services/io_pool.h"

namespace resources {
namespace {

// Both markers share the path table with real ids. They can't collide, since ids start at 100 and
// only grow, so a negative entry means "no bytes".
constexpr int32_t kDownloading = -2;
constexpr int32_t kFailed = -1;

// The module's state, reset by its shutdown; members keep the names the design gives this state.
struct ResourceState {
    std::unordered_map<int32_t, std::vector<uint8_t>> g_idToBytes;
    int32_t g_nextId = 100;
    // Holds local paths and URLs alike. A URL entry may also be kDownloading or kFailed; a local
    // path is entered only after a successful read.
    std::unordered_map<std::string, int32_t> g_pathToId;
    std::unordered_map<std::string, std::string> localFiles;  // local path -> the file read (links followed)
    int32_t g_pendingRequests = 0;
    // URLs for which a device-cache copy was already asked for, so that repeated requests don't
    // write it again.
    std::unordered_set<std::string> g_urlKept;
    std::unordered_set<int32_t> releasable;  // buffers of network fetches: freed with their last handle
    void (*g_onUrlReady)(const char* url) = nullptr;
    std::string g_assetsDir;
    std::string g_launchDir;
    // Filled on first use by onGetSystemBuffer; empty means not loaded yet.
    std::vector<uint8_t> g_ibl, g_uber, g_materials;
    HostFetch g_table{};
};

ResourceState& state() {
    static ResourceState s;
    return s;
}

// Every new buffer passes through here, which is what keeps ids unique whatever the source of the
// bytes.
int32_t store(std::vector<uint8_t> data) {
    ResourceState& st = state();
    const int32_t id = st.g_nextId++;
    st.g_idToBytes[id] = std::move(data);
    return id;
}

// Resolves links and ".." to an absolute path; the result is empty when the path doesn't exist.
// Callers use that emptiness as the "not found" answer.
std::string canonical(const std::string& path) {
    if (path.empty()) return {};
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Both arguments must come from canonical, as this compares text only. The slash test stops a
// sibling with the same prefix: for root "/opt/app", the file "/opt/app2/x" matches the first 8
// characters but has '2' at index 8. The root folder itself is not within itself.
bool within(const std::string& file, const std::string& root) {
    if (root.empty()) return false;
    // "/" already ends in the separator, so the test for a slash after the root would fail for
    // "/x".
    if (root == "/") return true;
    return file.size() > root.size() && file.compare(0, root.size(), root) == 0 && file[root.size()] == '/';
}

// A copy of [first, first + n) in a malloc'd block, with a zero byte after it when asked.
uint8_t* copyOut(const uint8_t* first, size_t n, bool terminator, size_t* outLength) {
    auto* block = static_cast<uint8_t*>(malloc(n + 1));  // never malloc(0): an empty copy is not null
    if (!block) {
        if (outLength) *outLength = 0;
        return nullptr;
    }
    if (n > 0) memcpy(block, first, n);
    if (terminator) block[n] = 0;
    if (outLength) *outLength = n;
    return block;
}

}  // namespace

std::string resolveAssetsDir(const std::string& exeDir, const std::string& fallback) {
    static const char* const kSuffixes[] = {"/runtime", "/assets", "/../Resources/runtime"};
    std::string chosen = fallback;
    for (const char* suffix : kSuffixes) {
        // The first suffix whose folder holds a readable initial.js wins, so the order of the list
        // is the priority.
        std::string dir = exeDir + suffix;
        if (FILE* f = fopen((dir + "/initial.js").c_str(), "rb")) {
            fclose(f);
            chosen = dir;
            break;
        }
    }
    pkgPrintf("[desktop] runtime assets: %s\n", chosen.c_str());
    return chosen;
}

void setAssetsDir(const std::string& dir) { state().g_assetsDir = dir; }
const std::string& assetsDir() { return state().g_assetsDir; }
void setLaunchDir(const std::string& dir) { state().g_launchDir = dir; }
const std::string& launchDir() { return state().g_launchDir; }

std::vector<uint8_t> readFile(const std::string& path, size_t limit) {
    std::vector<uint8_t> out;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; its type is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    // Folders read as missing; FIFOs, sockets and devices are refused with a line: only regular
    // files have a size to trust and an end to reach.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            pkgLogf(2, "[res] %s: not a regular file, not read", path.c_str());
        ::close(fd);
        return out;
    }
    // Checked before the resize, so an oversized file never costs its memory.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        pkgLogf(3, "[res] %s: %lld bytes, more than the %zu it may take; not read", path.c_str(),
                static_cast<long long>(st.st_size), limit);
        ::close(fd);
        return out;
    }
    if (st.st_size > 0) {
        try {
            out.resize(static_cast<size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            pkgLogf(2, "[res] %s: too large to read", path.c_str());
            ::close(fd);
            return {};
        }
        size_t got = 0;
        // One read may return fewer bytes than asked, so this continues until the size from fstat
        // is reached. An interrupted call is retried; end of file or another error stops the loop.
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // Drops the zero-filled tail when the file shrank after fstat. Bytes appended since then
        // are not picked up.
        out.resize(got);
    }
    ::close(fd);
    return out;
}

int32_t fetchLocal(const char* pathText) {
    ResourceState& st = state();
    const std::string path = pathText ? pathText : "";
    // A failed read isn't recorded below, so a file that appears later is found by the next call.
    if (auto it = st.g_pathToId.find(path); it != st.g_pathToId.end()) return it->second;

    std::vector<std::string> candidates = {path};
    if (!st.g_launchDir.empty()) {
        candidates.push_back(st.g_launchDir + "/assets/" + path);
        candidates.push_back(st.g_launchDir + "/" + path);
    }
    candidates.push_back(st.g_assetsDir + "/" + path);

    // Each candidate is resolved and checked before a byte of it is read: a file outside the two
    // folders (also through a link inside them) costs a stat, never a read.
    std::vector<uint8_t> data;
    std::string from;
    bool refused = false;
    bool anyFound = false;  // a candidate that exists, inside the folders or not
    const std::string assets = canonical(st.g_assetsDir), launch = canonical(st.g_launchDir);
    for (const std::string& candidate : candidates) {
        // Without this, an empty path would turn the later candidates into the folders themselves.
        if (path.empty()) break;
        const std::string file = canonical(candidate);
        if (file.empty()) continue;
        anyFound = true;
        if (!within(file, assets) && !within(file, launch)) {
            struct stat info {};
            // Only a non-empty regular file outside the folders counts as refused; an outside
            // folder or empty file just sets anyFound. The flag affects the messages alone, and a
            // later candidate can still succeed.
            refused = refused || (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0);
            continue;
        }
        // A buffer a script could not take whole as bytes is not read.
        std::vector<uint8_t> got = readFile(file, jsb::kMaxBufferBytes);
        // Empty files, folders and unreadable files all come back empty, and the search moves on
        // to the next candidate.
        if (got.empty()) continue;
        data = std::move(got);
        from = file;
        break;
    }
    if (data.empty()) {
        if (refused)
            pkgLogf(2, "[res] fetchLocal('%s'): outside the runtime and launch folders",
                      logSafe(redactUrl(path)).c_str());
        const char* why = path.empty() ? "no path given"
                          : refused    ? "outside the runtime and launch folders"
                          : anyFound   ? "not a regular file with bytes to read"
                                       : "no such file in the launch folder, its assets/ or the runtime folder";
        pkgPrintf("[res] fetchLocal('%s') -> -1: %s\n", logSafe(redactUrl(path)).c_str(), why);
        return -1;
    }
    // Taken before the move below empties the vector.
    const size_t size = data.size();
    const int32_t id = store(std::move(data));
    st.g_pathToId[path] = id;
    // Keyed by the path as asked but holding the resolved file, so forgetFile can find every
    // spelling that led to the same file.
    st.localFiles[path] = std::move(from);
    pkgPrintf("[res] fetchLocal('%s') -> id %d (%zu bytes)\n", logSafe(redactUrl(path)).c_str(), id, size);
    return id;
}

// The pointer refers to the vector inside the map. Storing more buffers doesn't move it, but it
// dangles once this entry is erased by onRelease or shutdown.
const std::vector<uint8_t>* bytes(int32_t id) {
    ResourceState& st = state();
    auto it = st.g_idToBytes.find(id);
    return it == st.g_idToBytes.end() ? nullptr : &it->second;
}

bool has(int32_t id) { return state().g_idToBytes.count(id) != 0; }

int32_t put(std::vector<uint8_t> data) { return store(std::move(data)); }

int32_t putReleasable(std::vector<uint8_t> data) {
    const int32_t id = store(std::move(data));
    state().releasable.insert(id);
    return id;
}

namespace {

// The last handle of a buffer went: a network fetch's body is freed; local assets and buffers
// the host made itself stay, as scripts may ask for them again.
void onRelease(int32_t id) {
    ResourceState& st = state();
    // Erasing from the set doubles as the test: ids stored through put, fetchLocal or a URL
    // download were never entered, so their bytes stay.
    if (st.releasable.erase(id)) st.g_idToBytes.erase(id);
}

}  // namespace

void forgetPath(const std::string& path) {
    state().g_pathToId.erase(path);
    state().localFiles.erase(path);
}

void forgetFile(const std::string& file) {
    ResourceState& st = state();
    if (st.localFiles.empty() || file.empty()) return;
    // A removed file no longer resolves: its folder does.
    std::string real = canonical(file);
    if (real.empty()) {
        const size_t slash = file.find_last_of('/');
        // With no slash the folder is "."; with the slash at index 0 it is "/", not an empty
        // string. For a removed "/data/a.txt" this resolves "/data", and the name is added back
        // below.
        const std::string dir = canonical(slash == std::string::npos ? "." : file.substr(0, slash ? slash : 1));
        if (dir.empty()) return;
        real = (dir == "/" ? "" : dir) + "/" + file.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    for (auto it = st.localFiles.begin(); it != st.localFiles.end();) {
        if (it->second == real || within(it->second, real)) {
            // Must come before the erase from localFiles, which destroys the key that it->first
            // refers to.
            st.g_pathToId.erase(it->first);
            it = st.localFiles.erase(it);
        } else {
            ++it;
        }
    }
}

const std::vector<uint8_t>* urlBytes(const std::string& url, const char* cacheMode) {
    ResourceState& st = state();
    const int mode = pkgCacheMode(cacheMode);
    const bool wantsCopy = mode == 1 || mode == 2;
    if (auto it = st.g_pathToId.find(url); it != st.g_pathToId.end()) {
        const int32_t id = it->second;
        // The insert succeeds once per URL, so at most one copy is queued here. While the download
        // still runs, id is negative: the mark stays in the set and the completion callback writes
        // the copy.
        if (wantsCopy && st.g_urlKept.insert(url).second && id >= 0) keepUrlCopy(url, id);
        return id < 0 ? nullptr : bytes(id);
    }
    // Entered before the fetch starts, so further calls for this URL return null instead of
    // starting a second download.
    st.g_pathToId[url] = kDownloading;
    if (wantsCopy) st.g_urlKept.insert(url);
    hostFetchAsync(url, [url, wantsCopy](HttpBytes&& data, int status, bool ok) {
        ResourceState& st = state();
        // An empty body counts as a failure even with a good status.
        if (status < 400 && ok && !data.empty()) {
            const int32_t id = store(std::move(data));
            st.g_pathToId[url] = id;
            // Someone asked for a kept copy while the download ran (the request itself kept none).
            if (status == 200 && !wantsCopy && st.g_urlKept.count(url)) keepUrlCopy(url, id);
        } else {
            st.g_pathToId[url] = kFailed;
            pkgPrintf("[urlimg] %s -> failed (%d)\n", logSafe(redactUrl(url)).c_str(), status);
        }
        // Runs after the table entry is settled, so a listener calling urlBytes from here gets the
        // bytes or the final failure.
        if (st.g_onUrlReady) st.g_onUrlReady(url.c_str());
    }, mode);
    return nullptr;
}

void keepUrlCopy(const std::string& url, int32_t id) {
    const std::vector<uint8_t>* b = bytes(id);
    if (!b) return;
    const int area = pkgCacheArea();
    // The job owns its own copy of the bytes because the buffer may be freed before the pool gets
    // to it. The cache area is likewise fixed when the job is posted.
    ioPost([area, url, copy = *b] { pkgCacheWrite(area, url.c_str(), copy.data(), copy.size()); });
}

void setOnUrlReady(void (*fn)(const char* url)) { state().g_onUrlReady = fn; }

uint8_t* onGetFetchBuffer(int32_t id, bool terminator, size_t* outLength) {
    const std::vector<uint8_t>* b = bytes(id);
    if (!b) {
        if (outLength) *outLength = 0;
        return nullptr;
    }
    return copyOut(b->data(), b->size(), terminator, outLength);
}

// -1 separates an unknown id from an existing empty buffer, which gives 0.
int64_t onFetchBufferSize(int32_t id) {
    const std::vector<uint8_t>* b = bytes(id);
    return b ? static_cast<int64_t>(b->size()) : -1;
}

uint8_t* onGetFetchBufferSlice(int32_t id, int32_t start, int32_t end, bool terminator, size_t* outLength) {
    const std::vector<uint8_t>* b = bytes(id);
    if (!b) {
        if (outLength) *outLength = 0;
        return nullptr;
    }
    const int64_t size = static_cast<int64_t>(b->size());
    // Clamping in 64 bits avoids mixing signed and unsigned comparisons. With 10 bytes, start 8
    // and end 50 give 2 bytes, and start -5 with end 3 gives the first 3. A start past the end, or
    // a negative end, gives a non-null empty block.
    const int64_t from = start < 0 ? 0 : start;
    const int64_t to = end > size ? size : end;
    const size_t n = from < to ? static_cast<size_t>(to - from) : 0;
    return copyOut(n > 0 ? b->data() + from : b->data(), n, terminator, outLength);
}

uint8_t* onGetSystemBuffer(int32_t kind, size_t* outLength) {
    ResourceState& st = state();
    struct System {
        std::vector<uint8_t>* cache;
        const char* file;
    };
    // Built once, yet still valid after shutdown: the state object is assigned over in place, so
    // its members keep their addresses.
    static const System kSystem[] = {{&st.g_ibl, "/neutral_ibl.ktx"}, {&st.g_uber, "/uberarchive.bin"},
                                     {&st.g_materials, "/materials.bin"}};
    if (outLength) *outLength = 0;
    if (kind < 1 || kind > 3) return nullptr;
    const System& s = kSystem[kind - 1];
    // An empty cache is the only sign of "not loaded", so a missing file is looked for again on
    // each call.
    if (s.cache->empty()) *s.cache = readFile(st.g_assetsDir + s.file);
    if (s.cache->empty()) return nullptr;
    return copyOut(s.cache->data(), s.cache->size(), false, outLength);
}

int32_t onPutBytes(const uint8_t* data, size_t length) {
    std::vector<uint8_t> copy;
    if (data && length > 0) copy.assign(data, data + length);
    // Null or zero-length input still stores an empty buffer and returns a real id.
    return store(std::move(copy));
}

// Refills the entries on every call. The returned table sits inside the state, so shutdown clears
// its entries, and table must be called again before it is used afterwards.
const HostFetch* table() {
    ResourceState& st = state();
    st.g_table.local = fetchLocal;
    st.g_table.release = onRelease;
    st.g_table.request = onRequest;
    st.g_table.buffer = onGetFetchBuffer;
    st.g_table.bufferSlice = onGetFetchBufferSlice;
    st.g_table.systemBuffer = onGetSystemBuffer;
    st.g_table.putBytes = onPutBytes;
    st.g_table.bufferSize = onFetchBufferSize;
    return &st.g_table;
}

int32_t pendingRequests() { return state().g_pendingRequests; }
void adjustPending(int delta) { state().g_pendingRequests += delta; }

void shutdown() {
    // Saved first, because the assignment below puts the counter back to 100 and an id held from
    // before could then name a new buffer.
    const int32_t nextId = state().g_nextId;  // ids are never reused within a process
    state() = ResourceState{};
    state().g_nextId = nextId;
}

}  // namespace resources
