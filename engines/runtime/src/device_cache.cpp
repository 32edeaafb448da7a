/*
 * Keeps response bodies on disk, one file per URL, in one subfolder per area below a configured
 * root. Every entry point works on one shared state behind a mutex, and an area is passed around
 * as an index into its list. Reads and writes look up the folder under the lock and do the bulk of
 * the file work outside it. A write fills a temporary file, then renames it into place and updates
 * the area's byte count under the lock, trimming the oldest copies when the count passes the
 * quota. Until pkgCacheConfigure has set a folder, reads miss and writes do nothing.
 */
#include <runtime/device_cache.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[4] = {'V', 'P', 'C', '1'};
// The URL sits between the two lengths, so the body length starts at 8 + URL length. A 20-byte URL
// with a 100-byte body makes a 136-byte file.
constexpr size_t kHeaderFixed = 16;  // magic, URL length (u32), body length (u64)
// A younger temporary file may belong to a write still in progress, so listCopies leaves it alone.
constexpr auto kStaleTemp = std::chrono::seconds(3600);
constexpr size_t kAreaIdMax = 64;
// Present in a cache folder whose copies of earlier releases were given their percent-encoded keys.
constexpr char kRekeyMarker[] = ".percent-encoded-keys";

struct Area {
    std::string name;
    int64_t usage = -1;  // -1: not counted since the last configuration
};

// A snapshot of one stored file. The size is that of the whole file, header and URL included.
struct Copy {
    fs::path path;
    uint64_t size = 0;
    fs::file_time_type mtime;
};

// The module's state, reset by its shutdown; members keep the names the design gives this state.
struct CacheState {
    std::mutex g_mutex;  // guards everything below but g_tmpSeq
    fs::path g_dir;
    int64_t g_quota = 0;
    // A position in this list is the handle callers hold. Entries are appended and stay put until
    // reset, so handles survive a new configuration.
    std::vector<Area> g_areas;
    int32_t g_live = 0;
    // Atomic because pkgCacheWrite draws a number without the lock; two writers of one URL then
    // get different temporary files.
    std::atomic<uint32_t> g_tmpSeq{0};
};

CacheState& cacheState() {
    static CacheState s;
    return s;
}

// All of these run with the cache's mutex held.

int areaOf(const std::string& name) {
    // Returns the existing index for a known name, so a world that comes back gets its old handle.
    // A new entry starts uncounted.
    CacheState& st = cacheState();
    for (size_t i = 0; i < st.g_areas.size(); ++i)
        if (st.g_areas[i].name == name) return static_cast<int>(i);
    st.g_areas.push_back(Area{name, -1});
    return static_cast<int>(st.g_areas.size() - 1);
}

fs::path areaDirLocked(int area) {
    CacheState& st = cacheState();
    // An empty path stands for both a cache that is off and an index outside the list; callers
    // test for it before touching the disk.
    if (st.g_dir.empty() || area < 0 || static_cast<size_t>(area) >= st.g_areas.size()) return {};
    return st.g_dir / st.g_areas[static_cast<size_t>(area)].name;
}

// The copies of one folder; removes temporary files older than an hour on the way.
std::vector<Copy> listCopies(const fs::path& folder) {
    std::vector<Copy> copies;
    std::error_code ec;
    // A folder that has not been created yet sets the error and gives an empty list, which counts
    // as zero bytes.
    fs::directory_iterator it(folder, ec);
    if (ec) return copies;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        // A separate code for the entry: a file that vanishes between listing and inspection is
        // skipped without ending the loop.
        std::error_code e;
        if (!entry.is_regular_file(e) || e) continue;
        fs::file_time_type mtime = entry.last_write_time(e);
        if (e) continue;
        if (entry.path().extension() == ".tmp") {
            if (now - mtime > kStaleTemp) fs::remove(entry.path(), e);
            continue;
        }
        uint64_t size = entry.file_size(e);
        if (e) continue;
        copies.push_back(Copy{entry.path(), size, mtime});
    }
    return copies;
}

// Recounts the area from disk and trims it if it is over quota. Needs the mutex held and a valid
// index.
void settle(int area, const fs::path& folder) {
    CacheState& st = cacheState();
    std::vector<Copy> copies = listCopies(folder);
    int64_t total = 0;
    for (const Copy& c : copies) total += static_cast<int64_t>(c.size);
    if (total > st.g_quota) {
        // pkgCacheRead renews the time of a copy it serves, so this order is by last use, not by
        // first write.
        std::sort(copies.begin(), copies.end(),
                  [](const Copy& a, const Copy& b) { return a.mtime < b.mtime; });
        // Trimming stops a tenth below the quota, so the next small write does not trigger another
        // trim. With quota 1000 and 1050 bytes stored, removing copies of 100 and 80 gives 950,
        // then 870, which is under 900.
        const int64_t target = st.g_quota - st.g_quota / 10;
        for (const Copy& c : copies) {
            if (total <= target) break;
            std::error_code ec;
            // A copy that could not be removed still takes space, so it stays in the total and the
            // next one is tried.
            if (fs::remove(c.path, ec) && !ec) total -= static_cast<int64_t>(c.size);
        }
    }
    st.g_areas[static_cast<size_t>(area)].usage = total;
}

// Takes the mutex itself, which is not recursive; code that already holds it must call
// areaDirLocked.
fs::path areaDir(int area) {
    std::lock_guard lock(cacheState().g_mutex);
    return areaDirLocked(area);
}

// Lowest byte first, whatever the machine's byte order: 300 in 4 bytes becomes 2C 01 00 00.
void putLe(uint8_t* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t getLe(const uint8_t* in, int bytes) {
    uint64_t v = 0;
    // The cast comes before the shift because an int cannot be shifted by the 32 to 56 bits the
    // upper bytes need.
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * i);
    return v;
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

namespace cache {

// Hashes the bytes in the FNV-1a manner, xor and then multiply, and prints 64 bits as 16 hex
// digits. An empty URL gives the starting value itself, "14650fb0739d0383". Changing either
// constant would leave existing files under names no lookup finds.
std::string fileName(const std::string& url) {
    uint64_t x = 0x14650fb0739d0383ull;
    for (unsigned char b : url) x = (x ^ b) * 0x100000001b3ull;
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
    return text;
}

// The prefix keeps a world called "shared" apart from the shared area, as "w-shared". Separators
// and dots become underscores, so "a/b.c" gives "w-a_b_c" and the result stays a single folder
// name.
std::string areaName(const char* worldId) {
    if (!worldId || !*worldId) return "shared";
    std::string name = "w-";
    for (size_t i = 0; worldId[i] && i < kAreaIdMax; ++i) {
        const char c = worldId[i];
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += keep ? c : '_';
    }
    return name;
}

// Writes a second file for each copy whose URL the callback changes, and returns how many it
// wrote. The old files stay. It works from the folder argument alone and neither takes the mutex
// nor updates a usage count.
size_t rekeyCopies(const std::string& folder, const std::function<bool(const std::string&, std::string&)>& rekey) {
    constexpr size_t kMaxUrl = 1 << 20;
    const fs::path root(folder);
    const fs::path marker = root / kRekeyMarker;
    std::error_code ec;
    if (folder.empty() || fs::exists(marker, ec) || !fs::is_directory(root, ec)) return 0;
    size_t copied = 0;
    bool failed = false;
    for (const fs::directory_entry& area : fs::directory_iterator(root, ec)) {
        std::error_code e;
        // is_directory follows links, so a linked folder has to be excluded separately.
        if (!area.is_directory(e) || area.is_symlink(e)) continue;
        for (const Copy& c : listCopies(area.path())) {
            File f(fopen(c.path.c_str(), "rb"));
            uint8_t head[8];
            if (!f || c.size < kHeaderFixed || fread(head, 1, 8, f.get()) != 8 || memcmp(head, kMagic, 4) != 0) continue;
            const uint64_t n = getLe(head + 4, 4);
            // The length comes from the file, so it is bounded before a string of that size is
            // allocated.
            if (n > kMaxUrl || n + kHeaderFixed > c.size) continue;
            std::string url(n, '\0');
            uint8_t tail[8];
            if (fread(url.data(), 1, n, f.get()) != n || fread(tail, 1, 8, f.get()) != 8) continue;
            const uint64_t m = getLe(tail, 8);
            std::string key;
            // The recorded body length must account for the rest of the file exactly. The file
            // position is now at the first body byte, where the copy loop below starts.
            if (m != c.size - n - kHeaderFixed || !rekey(url, key) || key == url || key.size() > UINT32_MAX) continue;
            const fs::path final = area.path() / cache::fileName(key);
            if (fs::exists(final, e)) continue;  // a copy kept under the new URL is newer
            // The .tmp ending makes listCopies treat a leftover as temporary and remove it after
            // an hour.
            const fs::path temp = final.string() + ".rekey.tmp";
            File out(fopen(temp.c_str(), "wb"));
            if (!out) {
                failed = true;
                continue;
            }
            std::vector<uint8_t> header(key.size() + kHeaderFixed);
            memcpy(header.data(), kMagic, 4);
            putLe(header.data() + 4, key.size(), 4);
            memcpy(header.data() + 8, key.data(), key.size());
            putLe(header.data() + 8 + key.size(), m, 8);
            bool ok = fwrite(header.data(), 1, header.size(), out.get()) == header.size();
            std::vector<uint8_t> chunk(1 << 16);
            // Copies in pieces of at most 64 KiB, so a large body is never held in memory whole.
            for (uint64_t left = m; ok && left > 0;) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                ok = fread(chunk.data(), 1, want, f.get()) == want && fwrite(chunk.data(), 1, want, out.get()) == want;
                left -= want;
            }
            // Closing flushes buffered bytes and can fail, so it counts towards success. It stands
            // before the && so that it also runs after a failed write.
            ok = fclose(out.release()) == 0 && ok;
            if (ok) fs::rename(temp, final, e);
            if (!ok || e) {
                fs::remove(temp, e);
                failed = true;
                continue;
            }
            ++copied;
        }
    }
    // With a failure the marker is left out and a later call tries again; copies already made are
    // skipped because their new name exists.
    if (!failed) File(fopen(marker.c_str(), "wb"));
    return copied;
}

// Forgets the state but leaves the files on disk. The temporary-file counter keeps running, so its
// numbers are not reused.
void reset() {
    CacheState& st = cacheState();
    std::lock_guard lock(st.g_mutex);
    st.g_dir.clear();
    st.g_quota = 0;
    st.g_areas.clear();
    st.g_live = 0;
}

}  // namespace cache

void pkgCacheConfigure(const char* folder, int64_t quotaBytes) {
    CacheState& st = cacheState();
    std::lock_guard lock(st.g_mutex);
    if (folder && *folder && quotaBytes > 0) {
        st.g_dir = folder;
        st.g_quota = quotaBytes;
        // A world chosen before the first configuration has already filled the list and stays the
        // live one.
        if (st.g_areas.empty()) st.g_live = areaOf("shared");
        // The old counts may describe another folder. Marking them uncounted also makes the next
        // usage query or write apply the new quota.
        for (Area& a : st.g_areas) a.usage = -1;
    } else {
        st.g_dir.clear();
        st.g_quota = 0;
    }
}

void cacheSetWorld(const char* worldId) {
    CacheState& st = cacheState();
    std::string name = cache::areaName(worldId);
    std::lock_guard lock(st.g_mutex);
    st.g_live = areaOf(name);
}

int pkgCacheArea() {
    CacheState& st = cacheState();
    std::lock_guard lock(st.g_mutex);
    // Registers the shared area if nothing has been chosen, so the returned handle is valid even
    // while the cache is off.
    if (st.g_areas.empty()) st.g_live = areaOf("shared");
    return st.g_live;
}

int64_t pkgCacheQuota() {
    CacheState& st = cacheState();
    std::lock_guard lock(st.g_mutex);
    return st.g_dir.empty() ? 0 : st.g_quota;
}

// Null and names not listed here give 0.
int pkgCacheMode(const char* name) {
    if (!name) return 0;
    if (strcmp(name, "force-cache") == 0) return 1;
    if (strcmp(name, "fallback") == 0) return 2;
    if (strcmp(name, "no-store") == 0) return 3;
    return 0;
}

// Returns a malloc'd body that the caller frees, or null with a length of 0 on a miss. A truncated
// file or one stored for another URL counts as a miss.
uint8_t* pkgCacheRead(int area, const char* url, size_t* outLength) {
    if (outLength) *outLength = 0;
    const fs::path dir = areaDir(area);
    if (dir.empty() || !url) return nullptr;
    const fs::path file = dir / cache::fileName(url);
    File f(fopen(file.c_str(), "rb"));
    if (!f) return nullptr;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return nullptr;
    const off_t end = ftello(f.get());
    if (end < 0 || fseeko(f.get(), 0, SEEK_SET) != 0) return nullptr;
    const uint64_t size = static_cast<uint64_t>(end);
    const size_t n = strlen(url);
    if (size < n + kHeaderFixed) return nullptr;

    std::vector<uint8_t> head(n + kHeaderFixed);
    if (fread(head.data(), 1, head.size(), f.get()) != head.size()) return nullptr;
    if (memcmp(head.data(), kMagic, 4) != 0) return nullptr;
    if (getLe(head.data() + 4, 4) != n) return nullptr;
    // Two URLs can hash to the same file name, so the stored URL decides.
    if (memcmp(head.data() + 8, url, n) != 0) return nullptr;
    const uint64_t m = getLe(head.data() + 8 + n, 8);
    if (m != size - (n + kHeaderFixed)) return nullptr;

    // A hit with an empty body still hands out a block, so it differs from a miss.
    auto* body = static_cast<uint8_t*>(malloc(m > 0 ? m : 1));
    if (!body) return nullptr;
    if (m > 0 && fread(body, 1, m, f.get()) != m) {
        free(body);
        return nullptr;
    }
    f.reset();
    std::error_code ec;
    // Marks the copy as just used for the trimming order in settle. A failure is ignored because
    // the body is already in hand.
    fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
    if (outLength) *outLength = static_cast<size_t>(m);
    return body;
}

void pkgCacheWrite(int area, const char* url, const void* data, size_t length) {
    CacheState& st = cacheState();
    fs::path dir;
    int64_t quota = 0;
    {
        std::lock_guard lock(st.g_mutex);
        dir = areaDirLocked(area);
        quota = st.g_quota;
    }
    if (dir.empty() || !url || (!data && length > 0)) return;
    // A body over half the quota is not stored, as it would push out too much else. A quota of
    // 1000 admits 500 bytes and turns away 501.
    if (length > static_cast<uint64_t>(quota >> 1)) return;
    const size_t n = strlen(url);
    if (n > UINT32_MAX) return;

    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string name = cache::fileName(url);
    const fs::path final = dir / name;
    const fs::path temp = dir / (name + "." + std::to_string(st.g_tmpSeq.fetch_add(1)) + ".tmp");

    {
        File f(fopen(temp.c_str(), "wb"));
        if (!f) return;
        std::vector<uint8_t> head(n + kHeaderFixed);
        memcpy(head.data(), kMagic, 4);
        putLe(head.data() + 4, n, 4);
        memcpy(head.data() + 8, url, n);
        putLe(head.data() + 8 + n, length, 8);
        bool ok = fwrite(head.data(), 1, head.size(), f.get()) == head.size();
        if (ok && length > 0) ok = fwrite(data, 1, length, f.get()) == length;
        ok = (fclose(f.release()) == 0) && ok;
        if (!ok) {
            fs::remove(temp, ec);
            return;
        }
    }

    // The size of the copy being replaced and the rename are one step under the lock, so
    // concurrent writers of one URL keep the area's usage exact.
    std::lock_guard lock(st.g_mutex);
    std::error_code sizeEc;
    // Must be read before the rename, after which the name refers to the new file. No earlier copy
    // sets the error and counts as 0 below.
    const uintmax_t oldSize = fs::file_size(final, sizeEc);
    fs::rename(temp, final, ec);
    if (ec) {
        fs::remove(temp, ec);
        return;
    }
    // The lock was free while the file was written, so the configuration or the area list may have
    // changed since.
    if (area < 0 || static_cast<size_t>(area) >= st.g_areas.size() || st.g_dir.empty()) return;
    Area& a = st.g_areas[static_cast<size_t>(area)];
    // The new file is already in the folder, so the recount includes it and nothing is added.
    if (a.usage < 0) {
        settle(area, dir);
        return;
    }
    // For a 20-byte URL and 100-byte body replacing a 96-byte file, usage grows by 136 - 96 = 40.
    a.usage += static_cast<int64_t>(n + kHeaderFixed + length) - (sizeEc ? 0 : static_cast<int64_t>(oldSize));
    if (a.usage < 0 || a.usage > st.g_quota) settle(area, dir);
}

// Counts on first need, and since settle also trims, asking for the usage can delete files.
int64_t pkgCacheUsage(int area) {
    CacheState& st = cacheState();
    std::lock_guard lock(st.g_mutex);
    const fs::path dir = areaDirLocked(area);
    if (dir.empty()) return 0;
    Area& a = st.g_areas[static_cast<size_t>(area)];
    if (a.usage < 0) settle(area, dir);
    return a.usage;
}

void pkgCacheClear(int area) {
    CacheState& st = cacheState();
    std::lock_guard lock(st.g_mutex);
    const fs::path dir = areaDirLocked(area);
    if (dir.empty()) return;
    // Recent temporary files are not in the list, so a write under way on another thread can still
    // complete its rename.
    for (const Copy& c : listCopies(dir)) {
        std::error_code ec;
        fs::remove(c.path, ec);
    }
    st.g_areas[static_cast<size_t>(area)].usage = 0;
}
