// The automation script: the tokenizer, then the interpreter run frame by frame against a fake
// UI whose elements have extreme and non-finite rectangles. "dump" (which writes the file the
// script names) is left out.
#include <core/log.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "automation/camera_override.h"
#include "platform/platform.h"
#include "automation/script_runner.h"

namespace {

// Each row is x, y, width, height, as nodeRect unpacks it. The row addresses double as node
// handles, so reachNode can recognise a row by comparing pointers.
float g_rects[][4] = {
    {0, 0, 10, 10},
    {1e30f, -1e30f, 1e30f, 1e30f},
    {-3e38f, 3e38f, 3e38f, -3e38f},
    {NAN, 1, INFINITY, -INFINITY},
    {2147483520.f, -2147483648.f, 4e9f, -4e9f},
};
constexpr size_t kRectCount = sizeof g_rects / sizeof g_rects[0];
// Fake clock that moves 1,000,000 further each time the runner's environment reads it, independent
// of real time.
int64_t g_steadyNs = 0;

// Texts starting with 'x' name nothing; others name a rectangle by their last byte.
void* findNode(const char* text) {
    const size_t n = strlen(text);
    if (n == 0 || text[0] == 'x') return nullptr;
    // The unsigned cast keeps bytes above 127 from giving a negative index. A text ending in '1'
    // (49) gives 49 % 5 = 4, the last row.
    return g_rects[static_cast<unsigned char>(text[n - 1]) % kRectCount];
}

int emptyEditables(void** out, int capacity) {
    const int n = capacity < 3 ? capacity : 3;
    // Hands out rows 1 to 3, leaving out the ordinary first one, so the table needs at least four
    // rows.
    for (int i = 0; i < n; ++i) out[i] = g_rects[i + 1];
    return n;
}

script::Sink fakeSink() {
    script::Sink s;
    s.pointerDown = s.pointerMove = s.pointerUp = [](int32_t, int32_t, int32_t) {};
    s.hoverTo = [](int32_t, int32_t) {};
    s.setPointerMode = [](int32_t) {};
    s.typeChar = [](uint32_t) {};
    s.wheelAt = [](float, int32_t, int32_t, int32_t) { return false; };
    s.nodeRect = [](void* node, float& x, float& y, float& w, float& h) {
        const float* r = static_cast<const float*>(node);
        x = r[0], y = r[1], w = r[2], h = r[3];
        return true;
    };
    s.pressPoint = [](void*, float&, float&) {};
    // Covers three outcomes: row 2 answers 2 with a message, row 3 answers 1 until attempt reaches
    // 3, and the rest answer 0 at once with the rectangle's corner as the point.
    s.reachNode = [](void* node, int32_t attempt, bool, float& x, float& y, std::string& message) {
        if (node == g_rects[2]) {
            message = "blocked";
            return 2;
        }
        if (node == g_rects[3] && attempt < 3) return 1;
        x = static_cast<const float*>(node)[0];
        y = static_cast<const float*>(node)[1];
        return 0;
    };
    s.scrollBy = [](void*, float) { return true; };
    s.setDumpClip = [](int32_t, int32_t, int32_t, int32_t) {};
    s.dumpFrameTo = [](const char*) {};
    s.endFrameDump = [](const char*, bool) {};
    return s;
}

void noOverride(bool, float, float, float, float, float, float, float) {}
bool hugeBounds(float bounds[6]) {
    // The first three values are the low corner and the last three the high one.
    for (int i = 0; i < 6; ++i) bounds[i] = i < 3 ? -1e30f : 1e30f;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pkgSetLogSink([](int, const char*) {});
    camera::setBackend({noOverride, hugeBounds});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<script::ScriptCmd> commands = script::parseScript(std::string(reinterpret_cast<const char*>(data), size));
    for (script::ScriptCmd& c : commands) {
        // Each argument must have its matching quoted flag, so differing lengths count as a
        // finding.
        if (c.args.size() != c.quoted.size()) abort();
        // Renamed instead of erased, so the other commands keep their positions.
        if (c.word == "dump") c.word = "nodump";
    }
    const script::Env env{[] { return int32_t{0}; }, [] { return g_steadyNs += 1'000'000; }, [](int) {},
                          findNode, emptyEditables, [](void*) { return std::string("n"); },
                          [] { return "dump"; }};
    script::Runner runner(env);
    runner.start(std::move(commands), fakeSink(), "");
    // The cap ends scripts that would otherwise wait on; step returning true ends the run sooner.
    // Time advances by 50 a frame, so the last frame gets 1999 * 50 = 99950.
    for (int32_t frame = 0; frame < 2000; ++frame) {
        if (runner.step(int64_t{frame} * 50, frame)) break;
        runner.afterFrame(true);
    }
    // Input state and the camera override live outside the runner, so they are reset here to keep
    // one script from affecting the next.
    platform::resetInput();
    camera::clear();
    return 0;
}
