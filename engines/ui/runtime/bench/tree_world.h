#pragma once
// The script world of the UI runtime's benchmarks: the fake host with a UI table that does
// nothing, as the windowless host's, and `_vuvoziTree` installed as the global `T`.
#include <uiruntime/bind_tree.h>
#include <uiruntime/ui.h>

#include "world_fixture.h"

namespace benchworld {

inline void installTree() {
    rttest::ensureWorld();
    HostUI& ui = rttest::fakeHost().ui;
    ui.nodeFactory = [](void*, const char*, void*, int32_t) {};
    ui.setPropertyString = [](void*, const char*, const char*) {};
    ui.insertNode = [](void*, void*, uint16_t) {};
    ui.releaseNode = [](void*) {};
    treeRegisterKind();
    JSValueRef tree = vuvoziTreeHandler();
    jsb::set(jsb::globalObject(), "T", tree);
    jsb::unprotect(tree);
}

}  // namespace benchworld
