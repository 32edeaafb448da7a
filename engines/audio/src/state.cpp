// The engine's state object and what every part reads of it: the accessor, the error line and
// the clip lookup. Nothing here calls the parts above it.
#include <core/log.h>

#include "module.h"

namespace audio {

Engine& engine() {
    static Engine e;
    return e;
}

// A running engine is shut down at exit through the teardown caudInit left here.
Engine::~Engine() {
    if (atExit) atExit();
}

void fail(const std::string& text) {
    engine().lastError = text;
    pkgPrintf("[audio] %s\n", text.c_str());
}

Clip* clipAt(uint32_t handle) {
    Engine& e = engine();
    if (handle == 0 || handle > e.clips.size()) return nullptr;
    return e.clips[handle - 1].get();
}

}  // namespace audio
