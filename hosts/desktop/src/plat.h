#pragma once
// The headless platform layer: process set-up, folders, the close request and injected input.
// Main thread only, except the close request, which the signal handler sets.
#include <functional>
#include <string>

namespace plat {

/// Unbuffered standard output; SIGINT and SIGTERM set the close request; SIGPIPE is ignored.
void init();
void shutdown();
bool closeRequested();
/// Sets the close request as the signal handler does (tests and embedders).
void requestClose();

/// The running executable's folder ("." when it cannot be had).
std::string exeDir();
/// The user data folder: $XDG_DATA_HOME/vorpane-desktop, else $HOME/.local/share/vorpane-desktop,
/// else the executable's folder.
std::string userDataDir();

void sleepMs(int ms);
void idleWait(int ms);

/// Makes this frame's motion and wheel values from what was injected.
void pumpEvents(bool fresh);

using InputEventCallback = std::function<void(int kind, const char* name, int a, int b)>;
void setInputEventCallback(InputEventCallback callback);

}  // namespace plat
