#pragma once
// A script context shared by the runtime's unit tests, with helpers to evaluate and inspect.
#include <runtime/jsb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace jstest {

/// Starts the engine once per test binary.
inline void ensureRuntime() {
    if (!global_ctx) jsb::initRuntime();
}

/// Evaluates text; the result protected (the marker when it threw, with the exception pending).
inline JSValueRef eval(const std::string& text) {
    ensureRuntime();
    return jsb::eval(global_ctx, text.c_str(), text.size(), "test.js");
}

/// Evaluates text and returns its string form ("<threw: ...>" when it threw).
inline std::string evalString(const std::string& text) {
    JSValueRef v = eval(text);
    if (jsb::jsc::isMarker(v)) {
        JSValueRef e = jsb::jsc::takePending();
        std::string s = "<threw: " + jsb::jsc::valueToLogString(global_ctx, e) + ">";
        jsb::unprotect(e);
        return s;
    }
    std::string s = jsb::Str(global_ctx, v).str();
    jsb::unprotect(v);
    return s;
}

/// A heap cell (as host tables carry it) holding the function that source evaluates to.
inline int64_t cellOf(const std::string& source) {
    JSValueRef fn = eval(source);
    int64_t cell = jsb::cellToInt(jsb::newHeapCell(fn));
    jsb::unprotect(fn);
    return cell;
}

/// A cell whose function appends "<tag> <arguments...>" to the script's global `calls` list.
inline int64_t recorderCell(const std::string& tag) {
    return cellOf("(function () { calls.push(['" + tag +
                  "'].concat(Array.prototype.slice.call(arguments)).join(' ')); })");
}

/// Stores a value under a global name (for checks written in script).
inline void setGlobal(const char* name, JSValueRef v) { jsb::set(jsb::globalObject(), name, v); }

}  // namespace jstest
