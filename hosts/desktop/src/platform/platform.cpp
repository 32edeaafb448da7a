#include "platform/platform.h"

#include <core/env.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

// Exported by the script engine's library without a public declaration.
extern "C" void JSConfigureSignalForGC(int signal);

namespace platform {
namespace {

std::atomic<bool> g_closeRequested{false};
// Signals received and the monotonic time of the first, for ending a script that does not return.
std::atomic<int> g_signals{0};
std::atomic<int64_t> g_firstSignalNs{0};

constexpr int64_t kScriptGraceNs = 2'000'000'000;
// The script engine's thread-suspend signal: SIGRTMIN + this.
constexpr int kEngineSignalOffset = 4;

int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Until the engine's check is armed, a script that does not return cannot be ended in order.
std::atomic<bool> g_scriptStopArmed{false};
std::atomic<int> g_firstSignal{0};

std::atomic<bool> g_clientTag{false};

[[noreturn]] void endWithoutShutdown(int sig) {
    static const char kServerLine[] =
        "[ERROR] [server] start-up did not finish after the stop request; ending without shutdown\n";
    static const char kClientLine[] =
        "[ERROR] [client] start-up did not finish after the stop request; ending without shutdown\n";
    const bool client = g_clientTag.load();
    ssize_t written = write(STDOUT_FILENO, client ? kClientLine : kServerLine,
                            (client ? sizeof kClientLine : sizeof kServerLine) - 1);  // async-signal-safe
    (void)written;
    _exit(128 + sig);
}

void onSignal(int sig) {
    const int before = g_signals.fetch_add(1);
    if (before == 0) {
        g_firstSignal.store(sig);
        g_firstSignalNs.store(monotonicNs());
    }
    g_closeRequested.exchange(true);
    if (g_scriptStopArmed.load()) return;
    if (before > 0) endWithoutShutdown(sig);
    alarm(static_cast<unsigned>(kScriptGraceNs / 1'000'000'000));
}

void onAlarm(int) {
    if (!g_scriptStopArmed.load()) endWithoutShutdown(g_firstSignal.load());
}

}  // namespace

void init() {
    g_closeRequested.store(false);
    g_signals.store(0);
    g_scriptStopArmed.store(false);
    setvbuf(stdout, nullptr, _IONBF, 0);
    // The script engine suspends its threads with a signal, SIGUSR1 unless configured otherwise:
    // it gets a real-time signal of its own before it starts, so an operator's SIGUSR1 never
    // reaches its handler. A JSC_SIGNAL_FOR_GC the operator set is kept. The library's own call
    // is used rather than the variable, which its option parser would also report as unknown.
    // The library accepts this once, before its first context.
    static bool engineSignalSet = false;
    if (!engineSignalSet && !getenv("JSC_SIGNAL_FOR_GC")) JSConfigureSignalForGC(SIGRTMIN + kEngineSignalOffset);
    engineSignalSet = true;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal or a service manager's reload ends the run in order too.
    sigaction(SIGHUP, &sa, nullptr);
    // No use here: they must never end the host.
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);
    sa.sa_handler = onAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    // Writes to a closed socket must fail with EPIPE, never end the process.
    signal(SIGPIPE, SIG_IGN);
}

void shutdown() { resetInput(); }

bool closeRequested() { return g_closeRequested.load(); }

const char* tag() { return g_clientTag.load() ? "[client]" : "[server]"; }
void setClientTag(bool client) { g_clientTag.store(client); }

bool scriptShouldStop() {
    const int n = g_signals.load();
    return n >= 2 || (n == 1 && monotonicNs() - g_firstSignalNs.load() >= kScriptGraceNs);
}
void armScriptStop() {
    g_scriptStopArmed.store(true);
    if (g_signals.load() > 0) alarm(0);
}

void requestClose() { g_closeRequested.exchange(true); }

std::string exeDir() {
    // Found once: start-up asks several times.
    static const std::string dir = [] {
        char buf[1024 + 1];
        ssize_t n = readlink("/proc/self/exe", buf, 1024);
        std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(".");
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) path = resolved;
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return std::string(".");
        return path.substr(0, slash);
    }();
    return dir;
}

std::string userDataDir() {
    const char* xdg = core::envValue("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/vorpane-desktop";
    const char* home = core::envValue("HOME");
    if (home && *home) return std::string(home) + "/.local/share/vorpane-desktop";
    return exeDir();
}

void sleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void idleWait(int ms) { sleepMs(ms); }

}  // namespace platform
