#include "services/files/file_area.h"

#include <core/log.h>
#include <core/log_text.h>
#include <runtime/jsb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace files {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

Outcome complete(NuValue value) { return Outcome{std::string(), std::move(value)}; }
Outcome reject(std::string error) { return Outcome{std::move(error), NuValue(NuNull{})}; }

// The place an open of path would reach, with every link followed the way the kernel follows
// them; components that do not exist are taken as written. Empty when the links loop.
fs::path followLinks(const fs::path& path) {
    std::error_code ec;
    // The empty path is the working folder, as "." is (the folder of a bare name).
    fs::path abs = path.is_absolute() ? path : fs::absolute(path.empty() ? fs::path(".") : path, ec);
    if (ec) return {};
    std::deque<fs::path> todo(abs.begin(), abs.end());
    fs::path cur = "/";
    int links = 0;
    while (!todo.empty()) {
        fs::path part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == "/" || part == ".") continue;
        if (part == "..") {
            cur = cur.parent_path();
            continue;
        }
        fs::path next = cur / part;
        struct stat st {};
        if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > kMaxLinks) return {};
            fs::path target = fs::read_symlink(next, ec);
            if (ec) return {};
            if (target.is_absolute()) cur = "/";
            todo.insert(todo.begin(), target.begin(), target.end());
            continue;
        }
        cur = std::move(next);
    }
    return cur;
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::string systemMessage(const fs::path& path, const std::error_code& ec) {
    return path.string() + ": " + ec.message();
}

// Status with links followed; false when the path is missing or its attributes cannot be read.
bool statusOf(const fs::path& path, fs::file_status& out) {
    std::error_code ec;
    out = fs::status(path, ec);
    return !ec && fs::exists(out);
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A name beside target that no other writer picks: hidden, and unique per process and write.
fs::path temporaryBeside(const fs::path& target, int attempt) {
    static std::atomic<unsigned> sCounter{0};
    std::string name = ".";
    name.append(target.filename().string()).append(".").append(std::to_string(::getpid()));
    name.append(".").append(std::to_string(sCounter++)).append(".").append(std::to_string(attempt)).append(".tmp");
    return target.parent_path() / name;
}

// Replaces name in dir with the bytes in one rename, so a reader or a crash sees the old file or
// the new one, never a part. The new file keeps the old one's permission bits.
Outcome replaceFile(int dir, const std::string& name, const std::string& shownPath,
                    const std::vector<uint8_t>& bytes) {
    struct stat old {};
    bool hadFile = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadFile && !S_ISREG(old.st_mode)) return reject("can't open " + shownPath);
    int fd = -1;
    std::string tmp;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = temporaryBeside(name, attempt).string();
        fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return reject("can't open " + shownPath);
    if (hadFile) (void)fchmod(fd, old.st_mode & 07777);
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
        ::unlinkat(dir, tmp.c_str(), 0);
        return reject("short write " + shownPath);
    }
    return complete(NuNull{});
}

Outcome appendFile(int dir, const std::string& name, const std::string& shownPath,
                   const std::vector<uint8_t>& bytes) {
    // O_NONBLOCK: a FIFO or device in the file's place fails the open or the check below instead
    // of blocking the file worker.
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return reject("can't open " + shownPath);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return reject("can't open " + shownPath);
    }
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) return reject("short write " + shownPath);
    return complete(NuNull{});
}

// Removes name in dir and, for a folder, everything below it, never following a link.
bool removeTree(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return false;
    DIR* listing = ::fdopendir(sub);
    if (!listing) {
        ::close(sub);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(listing)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    bool ok = true;
    for (const std::string& n : names) ok = removeTree(::dirfd(listing), n.c_str()) && ok;
    ::closedir(listing);
    return ok && (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Where path really lies, or the refusal when that is outside root.
struct Located {
    fs::path real;
    std::string error;
};
Located locate(const std::string& root, const std::string& path) {
    fs::path real = followLinks(path);
    if (real.empty()) return {{}, path + ": too many levels of symbolic links"};
    fs::path realRoot = followLinks(root);
    if (realRoot.empty() || !isWithin(real, realRoot)) return {{}, path + ": link leads out of the file area"};
    return {std::move(real), {}};
}


// An open descriptor, closed when it goes.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// The folder at rel (no links, no "..": a path locate has resolved) opened beneath the root one
// component at a time without following any link, so a folder swapped for a link after the check
// makes the open fail instead of leading out of the area. With create, missing folders are made.
Fd openDirBeneath(const fs::path& realRoot, const fs::path& rel, bool create) {
    Fd dir(::open(realRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& part : rel) {
        if (!dir) return dir;
        if (part.empty() || part == ".") continue;
        if (part == "..") return Fd();
        int next = ::openat(dir.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(dir.fd, part.c_str(), 0777) != 0 && errno != EEXIST) return Fd();
            next = ::openat(dir.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        dir = Fd(next);
    }
    return dir;
}

// A located path split into its folder, opened beneath the root, and its last name.
struct Placed {
    Fd dir;
    std::string name;
    std::string error;
};
Placed place(const std::string& root, const fs::path& real, const std::string& shownPath, bool create) {
    const fs::path realRoot = followLinks(root);
    const fs::path rel = real.lexically_relative(realRoot);
    Placed out;
    out.name = rel.filename().string();
    if (out.name.empty() || out.name == ".") {
        out.error = shownPath + ": not a file";
        return out;
    }
    out.dir = openDirBeneath(realRoot, rel.parent_path(), create);
    if (!out.dir) out.error = "can't open " + shownPath;
    return out;
}

}  // namespace

AreaPath resolveIn(const std::string& root, std::string_view scriptPath) {
    const std::string given(scriptPath);
    if (!given.empty() && given.front() == '/') return {{}, "absolute path refused: " + given};
    fs::path rel = fs::path(given).lexically_normal();
    // After normalising, ".." can only lead the path; it then climbs above the root.
    if (!rel.empty() && *rel.begin() == "..") return {{}, "path leaves the file area: " + given};
    std::string joined = root;
    if (joined.empty() || joined.back() != '/') joined.push_back('/');
    joined += given;
    return {fs::path(joined).lexically_normal().string(), {}};
}

std::string checkConfined(const std::string& root, const std::string& path) { return locate(root, path).error; }

namespace {

// Files are read in slices of this many bytes, so a stop of the host ends a long read between two.
constexpr size_t kReadSliceBytes = size_t(16) << 20;

bool stopSeen(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Why the text of the file makes no script string ("" when it makes one), read through once in
// slices without keeping it.
std::string measureText(int fd, size_t size, const std::atomic<bool>* stop) {
    std::vector<char> slice(kReadSliceBytes + 4);
    jsb::TextMeasure measure;
    size_t offset = 0, carried = 0;
    while (offset < size) {
        if (stopSeen(stop)) return "not read, the host is stopping";
        const ssize_t n = ::pread(fd, slice.data() + carried, std::min(size - offset, kReadSliceBytes),
                                  static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "short read";
        offset += static_cast<size_t>(n);
        const std::string_view have(slice.data(), carried + static_cast<size_t>(n));
        const size_t now = offset < size ? jsb::TextMeasure::cut(have) : have.size();
        measure.add(have.substr(0, now));
        carried = have.size() - now;
        std::memmove(slice.data(), slice.data() + now, carried);
    }
    return measure.refusal();
}

}  // namespace

Outcome readLocal(const std::string& root, const std::string& path, bool asText, const std::atomic<bool>* stop) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    fs::file_status st;
    if (!statusOf(at.real, st) || !fs::is_regular_file(st)) return complete(NuNull{});
    Placed where = place(root, at.real, path, false);
    if (!where.error.empty()) return reject(where.error);
    // O_NONBLOCK: a FIFO put in the file's place must not block the file worker.
    Fd file(::openat(where.dir.fd, where.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) return reject("can't open " + path);
    struct stat info {};
    if (fstat(file.fd, &info) != 0 || info.st_size < 0) return reject("can't size " + path);
    if (!S_ISREG(info.st_mode)) return complete(NuNull{});
    const size_t size = static_cast<size_t>(info.st_size);
    // Checked before a byte is read: a larger result aborts the script engine.
    const size_t limit = asText ? jsb::kMaxStringBytes : jsb::kMaxBufferBytes;
    if (size > limit)
        return reject(path + ": " + std::to_string(size) + " bytes, more than a script " + (asText ? "string" : "array") +
                      " holds (" + std::to_string(limit) + ")");
    // Past the engine's count of 16-bit characters only some texts fit (plain ASCII, or one whose
    // characters take several bytes each): the file is judged first, without holding it.
    if (asText && size > jsb::kMaxWideStringUnits) {
        const std::string refusal = measureText(file.fd, size, stop);
        if (!refusal.empty()) return reject(path + ": " + refusal);
    }
    // Text is read into the string the engine's constructor takes, through a slice at a time, so
    // its pages are touched between two looks at the stop; bytes go into their own buffer.
    std::string text;
    NuValue::Bytes bytes;
    std::vector<char> slice;
    try {
        if (asText) {
            text.reserve(size);
            slice.resize(std::min(size, kReadSliceBytes));
        } else {
            bytes.resize(size);
        }
    } catch (const std::bad_alloc&) {
        return reject("short read " + path);
    }
    size_t got = 0;
    while (got < size) {
        if (stopSeen(stop)) return reject(path + ": not read, the host is stopping");
        const size_t want = std::min(size - got, kReadSliceBytes);
        ssize_t n = ::read(file.fd, asText ? slice.data() : reinterpret_cast<char*>(bytes.data()) + got, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (asText) text.append(slice.data(), static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    if (got != size) return reject("short read " + path);
    if (!asText) return complete(NuValue(std::move(bytes)));
    // Made into the engine's string here, off the frame loop; what the engine cannot hold (text
    // other than plain ASCII past 2^31 - 13 UTF-16 units) is refused rather than made.
    std::string refusal;
    NuText made = jsb::makeText(std::move(text), refusal, stop);
    if (!refusal.empty()) return reject(path + ": " + refusal);
    return complete(NuValue(std::move(made)));
}

Outcome writeLocal(const std::string& root, const std::string& path, const std::string& scriptPath,
                   const std::vector<uint8_t>& bytes, bool append, MissingFolders folders) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    Placed where = place(root, at.real, path, folders == MissingFolders::kMake);
    if (!where.error.empty()) return reject(where.error);
    Outcome out = append ? appendFile(where.dir.fd, where.name, path, bytes)
                         : replaceFile(where.dir.fd, where.name, path, bytes);
    if (out.error.empty())
        pkgPrintf("[files] write('%s') -> %zu bytes %s %s\n", logSafe(scriptPath).c_str(), bytes.size(),
                  append ? "appended to" : "into", logSafe(path).c_str());
    return out;
}

Outcome removeLocal(const std::string& root, const std::string& path, const std::string& scriptPath,
                    bool recursive) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    fs::file_status st;
    if (!statusOf(at.real, st)) return complete(NuNull{});
    fs::path realRoot = followLinks(root);
    if (at.real == realRoot || isWithin(realRoot, at.real)) return reject(path + ": the file area itself is not removed");
    // The path as given: when its last component is a link, the link goes, not what it names.
    const fs::path given(path);
    Located parent = locate(root, given.parent_path().string());
    if (!parent.error.empty()) return reject(parent.error);
    Placed where = place(root, parent.real / given.filename(), path, false);
    if (!where.error.empty()) return reject(where.error);
    if (recursive) {
        if (!removeTree(where.dir.fd, where.name.c_str())) return reject(path + ": " + std::strerror(errno));
    } else {
        struct stat entry {};
        if (::fstatat(where.dir.fd, where.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            const int flags = S_ISDIR(entry.st_mode) ? AT_REMOVEDIR : 0;
            if (::unlinkat(where.dir.fd, where.name.c_str(), flags) != 0 && errno != ENOENT)
                return reject(path + ": " + std::strerror(errno));
        }
    }
    pkgPrintf("[files] delete('%s') -> %s\n", logSafe(scriptPath).c_str(), logSafe(path).c_str());
    return complete(NuNull{});
}

Outcome makeDirLocal(const std::string& root, const std::string& path) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    const fs::path realRoot = followLinks(root);
    (void)openDirBeneath(realRoot, at.real.lexically_relative(realRoot), true);
    std::error_code ec;
    fs::file_status st = fs::status(at.real, ec);
    if (fs::is_directory(st)) return complete(NuNull{});
    if (ec) return reject(systemMessage(path, ec));
    return reject(path + ": not a directory");
}

Outcome listLocal(const std::string& root, const std::string& path, bool recursive) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    fs::file_status st;
    if (!statusOf(at.real, st)) return complete(NuNull{});
    if (!fs::is_directory(st)) return reject(path + ": not a directory");
    const fs::path realRoot = followLinks(root);
    std::vector<std::pair<std::string, NuValue>> found;
    auto visit = [&](const fs::directory_entry& entry) {
        std::error_code ec;
        if (entry.is_symlink(ec) && !isWithin(followLinks(entry.path()), realRoot)) return;
        fs::file_status es = entry.status(ec);
        bool isDir = fs::is_directory(es);
        if (!isDir && !fs::is_regular_file(es)) return;
        std::string rel = entry.path().lexically_relative(at.real).generic_string();
        found.emplace_back(rel, fileEntryObject(entry.path(), entry.path().filename().string(), rel, isDir));
    };
    std::error_code ec;
    if (recursive) {
        // Links to folders are listed but not followed, so the walk stays in the area.
        fs::recursive_directory_iterator it(at.real, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) visit(*it);
    } else {
        fs::directory_iterator it(at.real, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) visit(*it);
    }
    if (ec) return reject(systemMessage(path, ec));
    // Bytewise: std::string compares as unsigned bytes, a prefix first.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    NuValue::Array records;
    records.reserve(found.size());
    for (auto& [rel, record] : found) records.push_back(std::move(record));
    return complete(NuValue(std::move(records)));
}

Outcome statLocal(const std::string& root, const std::string& path) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    fs::file_status st;
    if (!statusOf(at.real, st)) return complete(NuNull{});
    bool isDir = fs::is_directory(st);
    if (!isDir && !fs::is_regular_file(st)) return reject(path + ": not a file or directory");
    fs::path p(path);
    std::string name = p.filename().string();
    if (name.empty()) name = p.parent_path().filename().string();
    return complete(fileEntryObject(at.real, name, name, isDir));
}

NuValue fileEntryObject(const fs::path& file, const std::string& name, const std::string& pathText, bool isDir) {
    std::error_code ec;
    double size = 0;
    if (!isDir) {
        uintmax_t n = fs::file_size(file, ec);
        if (!ec) size = static_cast<double>(n);
    }
    double modified = 0;
    fs::file_time_type written = fs::last_write_time(file, ec);
    if (!ec) {
        auto onSystem = written - fs::file_time_type::clock::now() + std::chrono::system_clock::now();
        int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(onSystem.time_since_epoch()).count();
        modified = static_cast<double>(ns / 1000 / 1000);
    }
    NuValue::Object record;
    record.reserve(5);
    record.emplace_back("name", NuValue(name));
    record.emplace_back("path", NuValue(pathText));
    record.emplace_back("kind", NuValue(isDir ? "dir" : "file"));
    record.emplace_back("size", NuValue(size));
    record.emplace_back("modified", NuValue(modified));
    return NuValue(std::move(record));
}

}  // namespace files
