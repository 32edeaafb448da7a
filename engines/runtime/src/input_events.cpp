/*
 * Keeps one script listener for input events and one for keyboard events, and passes native events
 * on to them. Scripts set the listeners through two functions that host_input_custom installs on
 * an object. The emit functions give dispatchBorrowedCall the address of a listener slot, with the
 * event's details as numbers and, for input events, a name.
 */
#include <runtime/input_events.h>

#include <runtime/dispatch.h>
#include <runtime/worlds.h>

namespace {

// Any value is accepted: undefined or null empties the listener, and a non-function is simply
// never called.
JSValueRef storeListener(JSValueRef& slot, const jsb::Args& args) {
    JSValueRef listener = args[0];
    // Registering the same value again must not add a second protect, because a later replacement
    // releases just one.
    if (slot == listener) return jsb::jsc::g_undefined;
    jsb::protect(listener);
    jsb::unprotect(slot);
    slot = listener;
    return jsb::jsc::g_undefined;
}

JSValueRef registerEvent(const jsb::Args& args) { return storeListener(g_inputEventCallback, args); }
JSValueRef registerKeyboardEvent(const jsb::Args& args) { return storeListener(g_keyboardEventCallback, args); }

const jsb::Entry input_custom[] = {
    {"registerEvent", 1, jsb::trampoline<registerEvent>, nullptr},
    {"registerKeyboardEvent", 1, jsb::trampoline<registerKeyboardEvent>, nullptr},
};

}  // namespace

void host_input_custom(JSValueRef object) { jsb::install(object, input_custom); }

void emitInputEvent(int kind, const char* name, int a, int b) {
    dispatchBorrowedCall(&g_inputEventCallback,
                         NuValue::Array{NuValue(int32_t{kind}), NuValue(name ? name : ""), NuValue(int32_t{a}),
                                        NuValue(int32_t{b})});
}

void emitKeyboardEvent(float a, float b) {
    dispatchBorrowedCall(&g_keyboardEventCallback,
                         NuValue::Array{NuValue(static_cast<double>(a)), NuValue(static_cast<double>(b))});
}
