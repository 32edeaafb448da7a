#pragma once
// The script callbacks the 3D layer keeps: held in the module's state as an opaque record, so
// that only the binding layer sees the script engine.
#include <runtime/jsb.h>

#include <memory>
#include <vector>

#include "module.h"

namespace gl {

struct ScriptRefs {
    // Update hooks of scripts, called by the frame step, and the event receivers.
    jsb::WorldRef onEarlyUpdate, onLateUpdate, onFixedUpdate, onPhysicsEvent, onAnimatorEvent, onAnimatorStep;
    // The completion of the pending warm-up render.
    jsb::WorldRef warmRenderOnComplete;
    // The world that holds the engine (made it, or took it over), and the live worlds that have a
    // `_vuvozi` object (a start-up world has none until it reads it): see glReleaseWorld.
    JSContextRef engineWorld = nullptr;
    std::vector<JSContextRef> scriptWorlds;
};

/// The module's script callbacks, made on first use.
inline ScriptRefs& scriptRefs() {
    std::shared_ptr<void>& refs = module().scriptRefs;
    if (!refs) refs = std::make_shared<ScriptRefs>();
    return *static_cast<ScriptRefs*>(refs.get());
}

}  // namespace gl
