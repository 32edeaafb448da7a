#include "services/resources.h"

#include <runtime/device_cache.h>
#include <core/log.h>
#include <vuvozi/host.gen.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "services/http/fetch_request.h"
#include "services/http/http_client.h"
#include "services/io_pool.h"

namespace resources {
namespace {

std::unordered_map<int32_t, std::vector<uint8_t>> g_idToBytes;
int32_t g_nextId = 100;
std::unordered_map<std::string, int32_t> g_pathToId;
int32_t g_pendingRequests = 0;
std::unordered_set<std::string> g_urlKept;
void (*g_onUrlReady)(const char* url) = nullptr;
constexpr int32_t kDownloading = -2;
constexpr int32_t kFailed = -1;
std::string g_assetsDir;
std::string g_launchDir;
std::vector<uint8_t> g_ibl, g_uber, g_materials;
HostFetch g_table{};

int32_t store(std::vector<uint8_t> data) {
    const int32_t id = g_nextId++;
    g_idToBytes[id] = std::move(data);
    return id;
}

std::string canonical(const std::string& path) {
    if (path.empty()) return {};
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool within(const std::string& file, const std::string& root) {
    if (root.empty()) return false;
    if (root == "/") return true;
    return file.size() > root.size() && file.compare(0, root.size(), root) == 0 && file[root.size()] == '/';
}

// Whether a path names a file inside the runtime or the launch folder once every link is followed.
bool insideRoots(const std::string& path) {
    const std::string file = canonical(path);
    if (file.empty()) return false;
    return within(file, canonical(g_assetsDir)) || within(file, canonical(g_launchDir));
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

void setAssetsDir(const std::string& dir) { g_assetsDir = dir; }
const std::string& assetsDir() { return g_assetsDir; }
void setLaunchDir(const std::string& dir) { g_launchDir = dir; }
const std::string& launchDir() { return g_launchDir; }

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    // Folders and devices read as missing: only regular files have a size to trust.
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return out;
    }
    if (fseek(f, 0, SEEK_END) == 0) {
        long size = ftell(f);
        if (size > 0 && fseek(f, 0, SEEK_SET) == 0) {
            out.resize(static_cast<size_t>(size));
            size_t got = fread(out.data(), 1, out.size(), f);
            out.resize(got);
        }
    }
    fclose(f);
    return out;
}

int32_t fetchLocal(const char* pathText) {
    const std::string path = pathText ? pathText : "";
    if (auto it = g_pathToId.find(path); it != g_pathToId.end()) return it->second;

    std::vector<std::string> candidates = {path};
    if (!g_launchDir.empty()) {
        candidates.push_back(g_launchDir + "/assets/" + path);
        candidates.push_back(g_launchDir + "/" + path);
    }
    candidates.push_back(g_assetsDir + "/" + path);

    std::vector<uint8_t> data;
    bool refused = false;
    for (const std::string& candidate : candidates) {
        if (path.empty()) break;
        std::vector<uint8_t> got = readFile(candidate);
        if (got.empty()) continue;
        if (!insideRoots(candidate)) {
            refused = true;
            continue;
        }
        data = std::move(got);
        break;
    }
    if (data.empty()) {
        if (refused)
            pkgPrintf("[res] WARNING: fetchLocal('%s'): outside the runtime and launch folders\n", path.c_str());
        pkgPrintf("[res] fetchLocal('%s') -> -1\n", path.c_str());
        return -1;
    }
    const size_t size = data.size();
    const int32_t id = store(std::move(data));
    g_pathToId[path] = id;
    pkgPrintf("[res] fetchLocal('%s') -> id %d (%zu bytes)\n", path.c_str(), id, size);
    return id;
}

const std::vector<uint8_t>* bytes(int32_t id) {
    auto it = g_idToBytes.find(id);
    return it == g_idToBytes.end() ? nullptr : &it->second;
}

bool has(int32_t id) { return g_idToBytes.count(id) != 0; }

int32_t put(std::vector<uint8_t> data) { return store(std::move(data)); }

void forgetPath(const std::string& path) { g_pathToId.erase(path); }

const std::vector<uint8_t>* urlBytes(const std::string& url, const char* cacheMode) {
    const int mode = pkgCacheMode(cacheMode);
    const bool wantsCopy = mode == 1 || mode == 2;
    if (auto it = g_pathToId.find(url); it != g_pathToId.end()) {
        const int32_t id = it->second;
        if (wantsCopy && g_urlKept.insert(url).second && id >= 0) keepUrlCopy(url, id);
        return id < 0 ? nullptr : bytes(id);
    }
    g_pathToId[url] = kDownloading;
    if (wantsCopy) g_urlKept.insert(url);
    hostFetchAsync(url, [url, wantsCopy](HttpBytes&& data, int status, bool ok) {
        if (status < 400 && ok && !data.empty()) {
            const int32_t id = store(std::move(data));
            g_pathToId[url] = id;
            // Someone asked for a kept copy while the download ran (the request itself kept none).
            if (status == 200 && !wantsCopy && g_urlKept.count(url)) keepUrlCopy(url, id);
        } else {
            g_pathToId[url] = kFailed;
            pkgPrintf("[urlimg] %s -> failed (%d)\n", redactUrl(url).c_str(), status);
        }
        if (g_onUrlReady) g_onUrlReady(url.c_str());
    }, mode);
    return nullptr;
}

void keepUrlCopy(const std::string& url, int32_t id) {
    const std::vector<uint8_t>* b = bytes(id);
    if (!b) return;
    const int area = pkgCacheArea();
    ioPost([area, url, copy = *b] { pkgCacheWrite(area, url.c_str(), copy.data(), copy.size()); });
}

void setOnUrlReady(void (*fn)(const char* url)) { g_onUrlReady = fn; }

uint8_t* onGetFetchBuffer(int32_t id, bool terminator, size_t* outLength) {
    const std::vector<uint8_t>* b = bytes(id);
    if (!b) {
        if (outLength) *outLength = 0;
        return nullptr;
    }
    return copyOut(b->data(), b->size(), terminator, outLength);
}

uint8_t* onGetFetchBufferSlice(int32_t id, int32_t start, int32_t end, bool terminator, size_t* outLength) {
    const std::vector<uint8_t>* b = bytes(id);
    if (!b) {
        if (outLength) *outLength = 0;
        return nullptr;
    }
    const int64_t size = static_cast<int64_t>(b->size());
    const int64_t from = start < 0 ? 0 : start;
    const int64_t to = end > size ? size : end;
    const size_t n = from < to ? static_cast<size_t>(to - from) : 0;
    return copyOut(n > 0 ? b->data() + from : b->data(), n, terminator, outLength);
}

uint8_t* onGetSystemBuffer(int32_t kind, size_t* outLength) {
    struct System {
        std::vector<uint8_t>* cache;
        const char* file;
    };
    static const System kSystem[] = {{&g_ibl, "/neutral_ibl.ktx"}, {&g_uber, "/uberarchive.bin"},
                                     {&g_materials, "/materials.bin"}};
    if (outLength) *outLength = 0;
    if (kind < 1 || kind > 3) return nullptr;
    const System& s = kSystem[kind - 1];
    if (s.cache->empty()) *s.cache = readFile(g_assetsDir + s.file);
    if (s.cache->empty()) return nullptr;
    return copyOut(s.cache->data(), s.cache->size(), false, outLength);
}

int32_t onPutBytes(const uint8_t* data, size_t length) {
    std::vector<uint8_t> copy;
    if (data && length > 0) copy.assign(data, data + length);
    return store(std::move(copy));
}

const HostFetch* table() {
    g_table.local = fetchLocal;
    g_table.release = nullptr;
    g_table.request = onRequest;
    g_table.buffer = onGetFetchBuffer;
    g_table.bufferSlice = onGetFetchBufferSlice;
    g_table.systemBuffer = onGetSystemBuffer;
    g_table.putBytes = onPutBytes;
    return &g_table;
}

int32_t pendingRequests() { return g_pendingRequests; }
void adjustPending(int delta) { g_pendingRequests += delta; }

}  // namespace resources
