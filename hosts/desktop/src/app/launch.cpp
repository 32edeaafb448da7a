#include "app/launch.h"

#include "services/http/http_client.h"

#include <core/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/resources.h"

namespace launch {
namespace {

std::string g_url;

bool readable(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

}  // namespace

Options parse(int argc, const char* const* argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        bool hasNext = i + 1 < argc;
        if (strcmp(a, "--version") == 0) {
            o.version = true;
        } else if (a[0] == '-' && (strcmp(a, "-v") == 0 || strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0)) {
            if (strcmp(a, "-v") == 0) o.version = true;
            else o.help = true;
        } else if (strcmp(a, "--fps") == 0) {
            o.fps = true;
        } else if (strcmp(a, "--perf") == 0) {
            o.perf = true;
        } else if (strcmp(a, "--server") == 0) {
            o.role = "server";
        } else if (strcmp(a, "--connect") == 0 && hasNext) {
            o.role = "client";
            o.connect = argv[++i];
        } else if (strcmp(a, "--port") == 0 && hasNext) {
            o.port = atoi(argv[++i]);
        } else if (strcmp(a, "--max-clients") == 0 && hasNext) {
            o.maxClients = atoi(argv[++i]);
        } else if (a[0] == '-' || !o.app.empty()) {
            o.unrecognized.emplace_back(a);
        } else {
            o.app = a;
        }
    }
    return o;
}

std::string resolveUrl(const std::string& argument, const std::string& exeDir) {
    if (!argument.empty()) return argument;
    std::string beside = exeDir + "/app.js";
    if (readable(beside)) return beside;
    std::string bundled = exeDir + "/../Resources/project/app.js";
    if (readable(bundled)) return bundled;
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
              config.name.c_str(), config.width, config.height, config.minWidth, config.minHeight,
              config.resizable, config.fullscreen, scale.c_str());
    return config;
}

std::string storageScope(const HostAppConfig& config, const std::string& url) {
    const char* env = getenv("VUVOZI_STORAGE_SCOPE");
    if (env && *env) return env;
    if (config.ok && !config.name.empty()) return config.name;
    // Credentials never become part of a folder name.
    if (!url.empty()) return withoutUserInfo(url);
    return "default";
}

}  // namespace launch
