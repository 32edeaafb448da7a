/*
 * Copies data from earlier folder names into today's. carryScopes pairs the names for each kind of
 * data and hands each pair to carryFolder, which checks the marker, walks the source with
 * carryTree and copies through copyFile. Counts gather in one Outcome, while a separate failed
 * flag keeps the marker from being written. A failed run is therefore repeated on the next call,
 * where files already copied count as kept.
 */
#include "services/carry_over.h"

#include <core/log.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "services/storage.h"

namespace fs = std::filesystem;

namespace carry_over {
namespace {

// Whether `path` (links followed) lies inside `root`; false when it does not resolve.
bool resolvesInside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return false;
    auto r = real.begin();
    // Compared component by component, so /data/ab is not inside /data/a, as a plain text prefix
    // test would claim. The root itself counts as inside.
    for (auto b = base.begin(); b != base.end(); ++b, ++r)
        if (r == real.end() || *r != *b) return false;
    return true;
}

// Copies the regular file `from` (links followed) to `to`: the bytes go to a temporary file
// beside it, reach the disk, and are renamed into place only when nothing took the name
// meanwhile. False when `to` exists or the copy failed (errno set).
bool copyFile(const fs::path& from, const fs::path& to) {
    const fs::path tmp = to.string() + ".carry.tmp";
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_TRUNC empties a leftover of the same name; O_NOFOLLOW makes the open fail if a link sits
    // there, so nothing is written through it.
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A write may take only part of the buffer: of 65536 bytes read, 40000 may go first and
        // the other 25536 on the next turn.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
        if (!ok) break;
    }
    ok = ok && ::fsync(out) == 0;
    int saved = errno;
    // close comes first in the expression so that it runs even after a failed write.
    ok = ::close(out) == 0 && ok;
    ::close(in);
    // The rename never replaces a file: one there is newer than the earlier release's.
    if (ok && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // When the name was taken meanwhile this is EEXIST, which carryTree counts as kept, not
    // failed.
    if (ok) saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    return false;
}

// Counts and the failed flag add up across the recursion. One file that cannot be copied does not
// stop its neighbours, and nothing here clears the flag again.
void carryTree(const fs::path& root, const fs::path& from, const fs::path& to, Outcome& out, bool& failed) {
    std::error_code ec;
    fs::create_directories(to, ec);
    fs::directory_iterator it(from, ec);
    if (ec) {
        failed = true;
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            failed = true;
            return;
        }
        const fs::path source = it->path();
        const fs::path target = to / source.filename();
        const fs::file_status link = fs::symlink_status(source, ec);
        if (ec) continue;
        // The status is the link's own, so a link to a folder is not walked; it fails the
        // regular-file test below and counts as refused.
        if (fs::is_directory(link)) {
            carryTree(root, source, target, out, failed);
            continue;
        }
        if (fs::is_symlink(link) && (!resolvesInside(root, source) || !fs::is_regular_file(source, ec))) {
            ++out.refused;
            continue;
        }
        if (!fs::is_symlink(link) && !fs::is_regular_file(link)) continue;  // a FIFO or socket holds no data
        const fs::path tmp = target.string() + ".carry.tmp";
        ::unlink(tmp.c_str());  // left by a carry that stopped midway
        // Looks at the name itself, so even a dangling link in the target's place counts as taken.
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
            ++out.kept;
            continue;
        }
        if (copyFile(source, target)) {
            ++out.copied;
        } else if (errno == EEXIST) {
            ++out.kept;
        } else {
            pkgLogf(3, "[desktop] could not carry %s over to %s: %s", source.c_str(), target.c_str(), strerror(errno));
            failed = true;
        }
    }
}

}  // namespace

Outcome carryFolder(const std::string& dataRoot, const std::string& from, const std::string& to,
                    const std::string& marker) {
    Outcome out;
    std::error_code ec;
    if (fs::symlink_status(marker, ec).type() != fs::file_type::not_found) {
        out.done = true;
        return out;
    }
    // A missing source returns with done false and no marker, so a folder that appears later is
    // still carried.
    const fs::file_status status = fs::symlink_status(from, ec);
    if (!fs::is_directory(status) && !fs::is_symlink(status)) return out;  // nothing to carry
    if (fs::is_symlink(status) && (!resolvesInside(dataRoot, from) || !fs::is_directory(from, ec))) {
        pkgLogf(2, "[desktop] %s is not carried over to %s: it is a link that leads out of %s", from.c_str(),
                to.c_str(), dataRoot.c_str());
        return out;
    }
    bool failed = false;
    carryTree(dataRoot, from, to, out, failed);
    if (out.copied > 0 || out.refused > 0) {
        std::string also;
        if (out.kept > 0) also += "; " + std::to_string(out.kept) + " kept as they were (newer ones are there)";
        if (out.refused > 0) also += "; " + std::to_string(out.refused) + " link(s) leading out of the data folder left behind";
        pkgLogf(out.refused > 0 ? 2 : 1, "[desktop] carried %d file(s) over from %s (an earlier release's folder) to %s%s",
                out.copied, from.c_str(), to.c_str(), also.c_str());
    }
    // Without the marker the next call walks the tree again. Refused links do not set failed, so
    // they alone never cause a repeat.
    if (failed) return out;
    fs::create_directories(fs::path(marker).parent_path(), ec);
    // The marker stays empty: only its existence is tested.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    out.done = true;
    return out;
}

void carryScopes(const std::vector<std::string>& earlierDirs, bool persist) {
    if (earlierDirs.empty()) return;
    const std::string root = platform::userDataDir();
    const std::string now = storage::scopeDir();
    for (const char* kind : {"storage", "cache", "files"}) {
        // Of the three kinds only "files" starts with 'f', so without persist the other two are
        // skipped.
        if (!persist && kind[0] != 'f') continue;
        // Order matters: files already there are never replaced, so when two earlier folders hold
        // the same name, the one listed first wins. The marker names both ends, as in
        // .carried/files/a=b, so each pair is carried once on its own account.
        for (const std::string& earlier : earlierDirs)
            carryFolder(root, root + "/" + kind + "/" + earlier, root + "/" + kind + "/" + now,
                        root + "/.carried/" + kind + "/" + earlier + "=" + now);
    }
}

}  // namespace carry_over
