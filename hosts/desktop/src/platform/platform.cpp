#include "platform/platform.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<bool> g_closeRequested{false};

void onSignal(int) { g_closeRequested.exchange(true); }

}  // namespace

void init() {
    g_closeRequested.store(false);
    setvbuf(stdout, nullptr, _IONBF, 0);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writes to a closed socket must fail with EPIPE, never end the process.
    signal(SIGPIPE, SIG_IGN);
}

void shutdown() { resetInput(); }

bool closeRequested() { return g_closeRequested.load(); }
void requestClose() { g_closeRequested.exchange(true); }

std::string exeDir() {
    char buf[1024 + 1];
    ssize_t n = readlink("/proc/self/exe", buf, 1024);
    std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(".");
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) path = resolved;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash);
}

std::string userDataDir() {
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/vorpane-desktop";
    const char* home = getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/vorpane-desktop";
    return exeDir();
}

void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void idleWait(int ms) { sleepMs(ms); }

}  // namespace platform
