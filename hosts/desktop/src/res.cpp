/*
 * Chooses the folder that holds the runtime scripts, keeps it and the launch folder in two
 * process-wide strings, and reads whole files into memory. resolveAssetsDir only returns its
 * choice: assetsDir stays empty until a caller hands that to setAssetsDir. readFile opens its path
 * as given and consults neither folder.
 */
#include "res.h"

#include <runtime/log.h>

#include <cstdio>
#include <sys/stat.h>

namespace res {
namespace {
std::string g_assetsDir;
std::string g_launchDir;
}  // namespace

std::string resolveAssetsDir(const std::string& exeDir, const std::string& fallback) {
    static const char* const kSuffixes[] = {"/runtime", "/assets", "/../Resources/runtime"};
    std::string chosen = fallback;
    for (const char* suffix : kSuffixes) {
        std::string dir = exeDir + suffix;
        // Opening the file, not just looking for its name, passes over a folder whose initial.js
        // cannot be read.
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
            // A read that ends early returns the bytes it got, with no sign of the shortfall.
            out.resize(got);
        }
    }
    fclose(f);
    return out;
}

}  // namespace res
