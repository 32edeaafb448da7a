#include "app/launch.h"

#include <runtime/jsb.h>

#include "services/http/http_client.h"

#include <core/env.h>
#include <core/log.h>
#include <core/log_text.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "services/resources.h"
#include "services/storage.h"

namespace launch {
namespace {

std::string g_url;

// A regular file that opens for reading; O_NONBLOCK so that a FIFO in its place never waits for a
// writer.
bool readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool readInt(const char* text, int lo, int hi, int& out) {
    long v = 0;
    if (!launch::readInt(text, lo, hi, v)) return false;
    out = static_cast<int>(v);
    return true;
}

// "a.b.c.d:port": a dotted IPv4 address and a port in range, as the transport takes it.
bool isIpv4Port(const std::string& text) {
    const size_t colon = text.find(':');
    in_addr ip{};
    int port = 0;
    return colon != std::string::npos && text.size() - colon - 1 <= 5 &&
           inet_pton(AF_INET, text.substr(0, colon).c_str(), &ip) == 1 &&
           readInt(text.c_str() + colon + 1, kMinPort, kMaxPort, port);
}

// Eight hex digits of a text's 32-bit FNV-1a hash: stable across runs and builds, as folder names
// need.
std::string shortHash(std::string_view text) {
    uint32_t hash = 0x811C9DC5u;
    for (const unsigned char c : text) hash = (hash ^ c) * 0x01000193u;
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", hash);
    return hex;
}

// A local app's scope: its canonical path, so "hup.js", "./sig/hup.js", an absolute path or a link
// to the file reach one store wherever the host was started. A path longer than a scope folder's
// name keeps its end behind a hash of the whole, so two long paths never share a store.
std::string localScope(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    std::string scope = std::filesystem::weakly_canonical(absolute, ec).string();
    if (ec) scope = absolute.lexically_normal().string();
    if (scope.size() <= storage::kMaxNameBytes) return scope;
    return shortHash(scope) + "-" + scope.substr(scope.size() - (storage::kMaxNameBytes - 9));
}

// Sixteen hex digits of a text's 64-bit FNV-1a hash.
std::string longHash(std::string_view text) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001B3u;
    char hex[24];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// A URL's scope: the URL without its credentials, query and fragment, which may carry secrets; a
// hash of the query and fragment takes their place, so URLs that differ only there keep their own
// stores. A URL too long for that to fit a folder name is named by a hash of all of it (the
// query and fragment included) before as much of its start as fits: two long URLs that share
// their first bytes (builds side by side on one server) never share a store, and every URL short
// enough keeps the folder it always had.
std::string urlScope(const std::string& url) {
    const std::string plain = withoutUserInfo(url);
    const size_t tail = urlTailStart(plain);
    const size_t path = tail == std::string::npos ? plain.size() : tail;
    std::string scope = plain.substr(0, path);
    if (tail != std::string::npos) scope += "?" + shortHash(std::string_view(plain).substr(tail));
    if (scope.size() <= storage::kMaxNameBytes) return scope;
    const std::string hash = longHash(plain);
    return hash + "-" + plain.substr(0, std::min(path, storage::kMaxNameBytes - hash.size() - 1));
}

// The scopes earlier releases gave a URL, newest first: the query and fragment hashed after the
// URL's first bytes (whatever its length), then the URL whole.
std::vector<std::string> earlierUrlScopes(const std::string& url) {
    const std::string plain = withoutUserInfo(url);
    const size_t tail = urlTailStart(plain);
    std::vector<std::string> scopes;
    if (tail != std::string::npos) {
        const std::string hash = shortHash(std::string_view(plain).substr(tail));
        scopes.push_back(plain.substr(0, std::min(tail, storage::kMaxNameBytes - hash.size() - 1)) + "?" + hash);
    }
    scopes.push_back(plain);
    return scopes;
}

}  // namespace

Options parse(int argc, const char* const* argv) {
    Options o;
    auto fail = [&o](std::string line) {
        if (o.error.empty()) o.error = std::move(line);
    };
    auto range = [](const char* option, const char* want, int lo, int hi) {
        return std::string(option) + " wants " + want + " in " + std::to_string(lo) + ".." + std::to_string(hi);
    };
    bool server = false, client = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasNext = i + 1 < argc;
        if (strcmp(a, "--version") == 0 || strcmp(a, "-v") == 0) {
            o.version = true;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            o.help = true;
        } else if (strcmp(a, "--fps") == 0) {
            o.fps = true;
        } else if (strcmp(a, "--perf") == 0) {
            o.perf = true;
        } else if (strcmp(a, "--server") == 0) {
            o.role = "server";
            server = true;
        } else if (strcmp(a, "--connect") == 0) {
            if (!hasNext) {
                fail("--connect wants a server address ip:port (IPv4, port 1..65535), got nothing");
                continue;
            }
            o.role = "client";
            client = true;
            o.connect = argv[++i];
            if (!isIpv4Port(o.connect))
                fail("--connect wants a server address ip:port (IPv4, port 1..65535), got '" + o.connect + "'");
        } else if (strcmp(a, "--port") == 0 || strcmp(a, "--max-clients") == 0) {
            const bool port = a[2] == 'p';
            const std::string want = port ? range(a, "a port", kMinPort, kMaxPort)
                                          : range(a, "a number of clients", kMinClients, kMaxClients);
            if (!hasNext) {
                fail(want + ", got nothing");
                continue;
            }
            const char* value = argv[++i];
            if (!readInt(value, port ? kMinPort : kMinClients, port ? kMaxPort : kMaxClients,
                         port ? o.port : o.maxClients))
                fail(want + ", got '" + value + "'");
        } else if (a[0] == '-' || !o.app.empty()) {
            // Launch scripts hand one command line to every host of the engine: what another host
            // knows must not stop this one.
            o.unrecognized.emplace_back(a);
        } else {
            o.app = a;
        }
    }
    // The last of the two wins; a run in the role the user did not mean must not start silently.
    if (server && client)
        o.roleConflict = o.role == "client"
                             ? "--server and --connect " + o.connect + " both given: running as a client of " + o.connect +
                                   " (the last one given wins)"
                             : "--connect " + o.connect + " and --server both given: running as the server (the last "
                               "one given wins)";
    return o;
}

// A whole decimal number in lo..hi: no sign other than a leading '-', no blanks, no trailing text.
bool readInt(const char* text, long lo, long hi, long& out) {
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || isspace(static_cast<unsigned char>(text[0])) || text[0] == '+' ||
        errno == ERANGE || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

void warnIgnoredEnv(const char* name, const char* value, const char* want) {
    pkgPrintf("[desktop] WARNING: ignoring %s='%s' (want %s)\n", name, value, want);
}

void warnEnvReadAs(const char* name, const char* value, long readAs, const char* meaning, const char* want) {
    if (meaning && *meaning)
        pkgPrintf("[desktop] WARNING: %s='%s' reads as %ld: %s (want %s)\n", name, value, readAs, meaning, want);
    else
        pkgPrintf("[desktop] WARNING: reading %s='%s' as %ld (want %s)\n", name, value, readAs, want);
}

long leadingInt(const char* text, long lo, long hi) {
    const long v = strtol(text, nullptr, 10);  // out of range: LONG_MIN or LONG_MAX, clamped below
    return std::clamp(v, lo, hi);
}

std::string resolveUrl(const std::string& argument, const std::string& exeDir) {
    if (!argument.empty()) return argument;
    std::string beside = exeDir + "/app.js";
    if (readable(beside)) return beside;
    std::string bundled = exeDir + "/../Resources/project/app.js";
    if (readable(bundled)) return bundled;
    return {};
}

std::string launchFileProblem(const std::string& argument) {
    struct stat st {};
    if (argument.empty() || argument.find("://") != std::string::npos || ::stat(argument.c_str(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode))
        return "the app '" + argument + "' is not a regular file (a FIFO, device or folder does not run)";
    if (static_cast<uint64_t>(st.st_size) > jsb::kMaxStringBytes)
        return "the app '" + argument + "' is " + std::to_string(st.st_size) +
               " bytes, more than the script engine takes as one source (" + std::to_string(jsb::kMaxStringBytes) + ")";
    return {};
}

void setUrl(const std::string& url) { g_url = url; }
const std::string& url() { return g_url; }

std::string localDirOf(const std::string& url) {
    if (url.empty() || !readable(url)) return {};
    size_t sep = url.find_last_of("/\\");
    if (sep == std::string::npos) return ".";
    return url.substr(0, sep);
}

HostAppConfig siblingAppConfig(const std::string& launchDir) {
    if (launchDir.empty()) return {};
    std::vector<uint8_t> bytes = resources::readFile(launchDir + "/app.json");
    if (bytes.empty()) return {};
    HostAppConfig config =
        parseHostAppConfig(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!config.ok) {
        pkgPrintf("[desktop] WARNING: %s/app.json didn't parse \u2014 window defaults ignored\n", launchDir.c_str());
        return config;
    }
    std::string scale = config.scaleFit ? "fit" : config.scale > 0.0f ? std::to_string(config.scale) : "system";
    pkgPrintf("[desktop] app.json: name='%s' window %dx%d min %dx%d resizable=%d fullscreen=%d scale=%s\n",
              logSafe(config.name).c_str(), config.width, config.height, config.minWidth, config.minHeight,
              config.resizable, config.fullscreen, scale.c_str());
    return config;
}

std::string storageScope(const HostAppConfig& config, const std::string& url) {
    if (const char* env = core::envValue("VUVOZI_STORAGE_SCOPE")) return env;
    if (config.ok && !config.name.empty()) return config.name;
    if (url.empty()) return "default";
    // Credentials, queries and fragments never become part of a folder name.
    if (url.find("://") != std::string::npos) return urlScope(url);
    // Only a launch file has a path to canonicalise: a project id (or any argument that opens as
    // no file) is its own scope, whatever folder the host was started in.
    if (!readable(url)) return url;
    return localScope(url);
}

std::vector<std::string> earlierScopeDirs(const HostAppConfig& config, const std::string& url) {
    if (core::envValue("VUVOZI_STORAGE_SCOPE") || (config.ok && !config.name.empty()) || url.empty()) return {};
    std::vector<std::string> scopes;
    if (url.find("://") != std::string::npos) scopes = earlierUrlScopes(url);
    else if (readable(url)) scopes.push_back(url);  // a local app's scope was its path as typed
    const std::string now = storage::sanitize(storageScope(config, url));
    std::vector<std::string> dirs;
    for (const std::string& scope : scopes) {
        std::string dir = storage::sanitize(scope);
        if (dir != now && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    }
    return dirs;
}

}  // namespace launch
