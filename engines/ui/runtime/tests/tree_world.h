#pragma once
// The script world of the UI runtime's tests and benchmarks, with `_vuvoziTree` as the global `T`.
#include <uiruntime/bind_tree.h>
#include <uiruntime/ui.h>

#include "world_fixture.h"

namespace uitest {

/// Starts the world (once), registers the tree's owned kind and installs `T`.
inline void installTree() {
    rttest::ensureWorld();
    treeRegisterKind();
    JSValueRef tree = vuvoziTreeHandler();
    jsb::set(jsb::globalObject(), "T", tree);
    jsb::unprotect(tree);
}

/// Installs `rows` as the global object `name` (the benchmarks' bare native rows).
template <size_t N>
inline void installRows(const char* name, const jsb::Entry (&rows)[N]) {
    JSValueRef object = jsb::newObject();
    jsb::install(object, rows);
    jsb::set(jsb::globalObject(), name, object);
    jsb::unprotect(object);
}

/// The fake host's UI table does nothing, as the windowless host's.
inline void quietHostUi() {
    HostUI& ui = rttest::fakeHost().ui;
    ui.nodeFactory = [](void*, const char*, void*, int32_t) {};
    ui.setPropertyString = [](void*, const char*, const char*) {};
    ui.insertNode = [](void*, void*, uint16_t) {};
    ui.releaseNode = [](void*) {};
}

}  // namespace uitest
