#pragma once
// Ending a script that does not return (an endless loop) without ending the process.

namespace jsb {

/// After initRuntime: check is asked each time a script has run for 250 ms without returning to
/// native code; when it answers true the script is ended with an exception no script can catch,
/// and control comes back to the native caller as from a script that threw.
void setInterruptCheck(bool (*check)());

}  // namespace jsb
