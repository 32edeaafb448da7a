#pragma once
// Test helper for modules that read canvas surfaces: a canvas service that paints, measures and
// releases nothing, decodes nothing, and reads back zeroed pixels of a size the test sets.
#include <canvas/canvas_script.h>
#include <vuvozi/host.gen.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "world_fixture.h"

namespace canvastest {

/// The size readPixels answers.
inline int32_t g_readWidth = 0, g_readHeight = 0;

inline HostCanvas readBackCanvas() {
    HostCanvas c{};
    c.paint = [](int32_t, int32_t, int32_t, const float*, uint32_t, const char* const*, uint32_t, float) {};
    c.measureText = [](const char*, const char*, float, int32_t, bool, float*) {};
    c.decodeImage = [](int32_t, int32_t, int32_t*, int32_t*) { return false; };
    c.readPixels = [](int32_t, int32_t* w, int32_t* h) {
        *w = g_readWidth;
        *h = g_readHeight;
        const size_t bytes = g_readWidth > 0 && g_readHeight > 0 ? size_t(g_readWidth) * size_t(g_readHeight) * 4 : 1;
        return static_cast<uint8_t*>(std::calloc(bytes, 1));
    };
    c.releaseSurface = [](int32_t) {};
    return c;
}

/// While alive: the test world with `_vuvoziCanvas` and one more script object (made by make, set
/// as the global name), and readBackCanvas() installed as the host's canvas service.
class ReadBackWorld {
public:
    ReadBackWorld(const char* name, JSValueRef (*make)()) : mCanvas(readBackCanvas()) {
        rttest::ensureWorld();
        canvasRegisterKind();
        const std::pair<const char*, JSValueRef (*)()> objects[] = {{"_vuvoziCanvas", vuvoziCanvasHandler}, {name, make}};
        for (const auto& [global, maker] : objects) {
            JSValueRef object = maker();
            jsb::set(jsb::globalObject(), global, object);
            jsb::unprotect(object);
        }
        rttest::fakeHost().services.canvas = &mCanvas;
    }
    ~ReadBackWorld() { rttest::fakeHost().services.canvas = nullptr; }
    ReadBackWorld(const ReadBackWorld&) = delete;
    ReadBackWorld& operator=(const ReadBackWorld&) = delete;

private:
    HostCanvas mCanvas;
};

}  // namespace canvastest
