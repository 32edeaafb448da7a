#include "services/files/file_area.h"

#include <core/log.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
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
    fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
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
    return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                                   "." + std::to_string(sCounter++) + "." + std::to_string(attempt) + ".tmp");
}

// Replaces target with the bytes in one rename, so a reader or a crash sees the old file or the
// new one, never a part. The new file keeps the old one's permission bits.
Outcome replaceFile(const fs::path& target, const std::string& shownPath, const std::vector<uint8_t>& bytes) {
    struct stat old {};
    bool hadFile = ::stat(target.c_str(), &old) == 0;
    if (hadFile && !S_ISREG(old.st_mode)) return reject("can't open " + shownPath);
    int fd = -1;
    fs::path tmp;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = temporaryBeside(target, attempt);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return reject("can't open " + shownPath);
    if (hadFile) (void)fchmod(fd, old.st_mode & 07777);
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return reject("short write " + shownPath);
    }
    return complete(NuNull{});
}

Outcome appendFile(const fs::path& target, const std::string& shownPath, const std::vector<uint8_t>& bytes) {
    // target has its links resolved already; a link put in its place since then is not followed.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return reject("can't open " + shownPath);
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) return reject("short write " + shownPath);
    return complete(NuNull{});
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

Outcome readLocal(const std::string& root, const std::string& path, bool asText) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    fs::file_status st;
    if (!statusOf(at.real, st) || !fs::is_regular_file(st)) return complete(NuNull{});
    int fd = ::open(at.real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return reject("can't open " + path);
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < 0) {
        ::close(fd);
        return reject("can't size " + path);
    }
    const size_t size = static_cast<size_t>(info.st_size);
    NuValue::Bytes bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return reject("short read " + path);
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != size) return reject("short read " + path);
    if (asText) return complete(NuValue(std::string(bytes.begin(), bytes.end())));
    return complete(NuValue(std::move(bytes)));
}

Outcome writeLocal(const std::string& root, const std::string& path, const std::string& scriptPath,
                   const std::vector<uint8_t>& bytes, bool append) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    std::error_code ec;
    fs::create_directories(at.real.parent_path(), ec);
    Outcome out = append ? appendFile(at.real, path, bytes) : replaceFile(at.real, path, bytes);
    if (out.error.empty())
        pkgPrintf("[files] write('%s') -> %zu bytes %s %s\n", scriptPath.c_str(), bytes.size(),
                  append ? "appended to" : "into", path.c_str());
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
    std::error_code ec;
    if (recursive) fs::remove_all(path, ec);
    else fs::remove(path, ec);
    if (ec) return reject(systemMessage(path, ec));
    pkgPrintf("[files] delete('%s') -> %s\n", scriptPath.c_str(), path.c_str());
    return complete(NuNull{});
}

Outcome makeDirLocal(const std::string& root, const std::string& path) {
    Located at = locate(root, path);
    if (!at.error.empty()) return reject(at.error);
    std::error_code ec;
    fs::create_directories(at.real, ec);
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
