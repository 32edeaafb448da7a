/*
 * Holds one process-wide reader callback, replaced through the C entry point, and copies what it
 * returns into a vector the caller owns.
 */
#include "files.h"

#include <canvas/ac.h>
#include <core/log.h>

#include <cstdlib>
#include <memory>

namespace dadizaviz {
namespace {

// Returned by reference so the setter can assign through it; installing null makes later reads
// fail again.
ac_file_reader& installedReader() {
    static ac_file_reader reader = nullptr;
    return reader;
}

}  // namespace

std::optional<std::vector<uint8_t>> readWholeFile(const char* fn, const char* path) {
    if (!path) {
        pkgLogf(3, "%s: no path", fn);
        return std::nullopt;
    }
    const ac_file_reader reader = installedReader();
    if (!reader) {
        pkgLogf(3, "%s: no file reader to read '%s' with", fn, path);
        return std::nullopt;
    }
    size_t length = 0;
    char reason[256] = "";
    // The reader's buffer must come from malloc, since free releases it on every return.
    const std::unique_ptr<uint8_t, decltype(&free)> bytes(reader(path, &length, reason, sizeof reason), &free);
    if (!bytes) {
        // A reader may fill all 256 bytes, so termination is forced before printing.
        reason[sizeof reason - 1] = '\0';
        pkgLogf(3, "%s: %s", fn, reason[0] ? reason : "cannot read the file");
        return std::nullopt;
    }
    return std::vector<uint8_t>(bytes.get(), bytes.get() + length);
}

}  // namespace dadizaviz

extern "C" void ac_set_file_reader(ac_file_reader reader) { dadizaviz::installedReader() = reader; }
