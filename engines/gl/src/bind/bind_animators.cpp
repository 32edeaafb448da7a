// Animator events reach the script function registered last with setOnAnimatorEvent.
#include "bind_animators.h"

#include <gl/animators.h>

#include <runtime/jsb.h>

#include "module.h"
#include "script_refs.h"

namespace gl {
namespace {

// Turns an engine animator event into a script call with three numbers, looking the function up
// for each event and dropping the event when nothing callable is stored.
void animatorEventTrampoline(uint32_t animator, uint16_t slot, uint8_t code) {
    const jsb::WorldRef& fn = scriptRefs().onAnimatorEvent;
    if (!jsb::isFunction(fn.get())) return;
    JSValueRef args[3] = {jsb::makeNumber(animator), jsb::makeNumber(slot), jsb::makeNumber(code)};
    jsb::callAndDrop(fn.get(), jsb::jsc::g_undefined, 3, args, "animatorEvent");
    // These values carry protections of their own, released only after the call has used them.
    for (JSValueRef v : args) jsb::unprotect(v);
}

}  // namespace

void installAnimatorEventHook() { setAnimatorEventFunc(animatorEventTrampoline); }

}  // namespace gl
