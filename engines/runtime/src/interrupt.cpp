#include <runtime/interrupt.h>

#include <runtime/jsb.h>

extern "C" {
// Exported by the engine library without a public header.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void* context);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                         JSShouldTerminateCallback callback, void* context);
}

namespace jsb {
namespace {

constexpr double kCheckSeconds = 0.25;

bool (*g_check)() = nullptr;

bool shouldTerminate(JSContextRef ctx, void*) {
    if (g_check && g_check()) return true;
    // Answering no disarms the engine's watchdog: arm it again for the next period.
    JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kCheckSeconds, shouldTerminate, nullptr);
    return false;
}

}  // namespace

void setInterruptCheck(bool (*check)()) {
    g_check = check;
    if (global_rt) JSContextGroupSetExecutionTimeLimit(global_rt, kCheckSeconds, shouldTerminate, nullptr);
}

}  // namespace jsb
