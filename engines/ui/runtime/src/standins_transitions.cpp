// The transition layer until it exists: it keeps the hooks it is given.
#include "transitions.h"

namespace {
TransitionHooks g_hooks;
}

void transitionInit(TransitionHooks hooks) { g_hooks = hooks; }
