#pragma once
// The animator-event hook of scripts.

namespace gl {

/// Routes animator events to the function stored by setOnAnimatorEvent (installed on first use).
void installAnimatorEventHook();

}  // namespace gl
