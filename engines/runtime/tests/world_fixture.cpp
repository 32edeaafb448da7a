#include "world_fixture.h"

#include <runtime/dispatch.h>
#include <runtime/runtime.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "js_fixture.h"

extern "C" {
// Exported by the engine without a public header.
JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
}

namespace rttest {

void ensureWorld() {
    if (global_ctx) return;
    fakeHost();
    jsb::initRuntime();
    installContextGlobals(global_ctx);
}

JSValueRef eval(const std::string& text) {
    ensureWorld();
    return jstest::eval(text);
}

std::string evalString(const std::string& text) {
    ensureWorld();
    return jstest::evalString(text);
}

int drainAll() {
    int n = 0;
    while (n < 1000 && executeJobs(global_ctx)) ++n;
    return n;
}

void collectGarbage() { JSSynchronousGarbageCollectForDebugging(global_ctx); }

// Not instrumented: the address sanitizer would move the buffer to its own heap-backed frames
// (leaving the real stack as it was) or surround it with redzones that are never written.
[[gnu::noinline, gnu::no_sanitize_address]] void clearStack() {
    volatile uintptr_t buf[4096];
    for (volatile uintptr_t& word : buf) word = 0;
}

bool collectHandle(Owned* record) {
    return collectUntil([record] { return !ownedHandleAlive(record); });
}

bool collectUntil(const std::function<bool()>& done) {
    // A function the engine compiled on one of its compiler threads keeps its world alive as a
    // root until the compiled code is installed, which happens only when script runs again, not
    // in a collection: past the first attempts, each waits a little for those threads (a loaded
    // machine runs them late) and runs an empty script to install what they finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int attempt = 0; !done(); ++attempt) {
        if (attempt >= 20) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            jstest::evalString("0");
        }
        clearStack();
        collectGarbage();
    }
    return true;
}

size_t protectedCount() {
    JSObjectRef stats = JSGetMemoryUsageStatistics(global_ctx);
    JSValueRef n = jsb::get(stats, "protectedObjectCount");
    size_t count = static_cast<size_t>(jsb::toNumber(global_ctx, n));
    jsb::unprotect(n);
    return count;
}

LogCapture::LogCapture() {
    pkgSetLogSink([this](int level, const char* text) { mLines.push_back(std::to_string(level) + " " + text); });
}

LogCapture::~LogCapture() { pkgSetLogSink({}); }

bool LogCapture::contains(const std::string& part) const { return count(part) > 0; }

int LogCapture::count(const std::string& part) const {
    int n = 0;
    for (const std::string& l : mLines)
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

namespace {
class WorldEnvironment : public testing::Environment {
public:
    void SetUp() override { ensureWorld(); }
};
[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new WorldEnvironment);
}  // namespace

}  // namespace rttest
