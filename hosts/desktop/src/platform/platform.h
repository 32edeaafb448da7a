#pragma once
// The headless platform layer: process set-up, folders, the close request and injected input.
// Main thread only, except the close request, which the signal handler sets.
#include <functional>
#include <string>

namespace platform {

/// Unbuffered standard output; SIGINT, SIGTERM and SIGHUP set the close request; SIGPIPE, SIGUSR1 and
/// SIGUSR2 are ignored; the script engine is given a real-time signal for its own use.
void init();
void shutdown();
bool closeRequested();
/// True once a second SIGINT/SIGTERM arrived, or the first one is 2 s old: a script still running
/// then is ended so the host can shut down in order.
bool scriptShouldStop();
/// Called once the engine checks scriptShouldStop. Before that (start-up), a second signal, or 2 s
/// after the first, ends the process at once with status 128 + the signal and an error line.
void armScriptStop();
/// Sets the close request as the signal handler does (tests and embedders).
void requestClose();

/// The tag of the host's own log lines: "[server]", or "[client]" for a run that connects to a
/// server (--connect), so a client's log never reads as a server's.
const char* tag();
void setClientTag(bool client);

/// The running executable's folder ("." when it cannot be had).
std::string exeDir();
/// The user data folder: $XDG_DATA_HOME/vorpane-desktop, else $HOME/.local/share/vorpane-desktop,
/// else the executable's folder.
std::string userDataDir();

void sleepMs(int ms);
void idleWait(int ms);

// Input. Nothing is read from devices: the automation script injects keys, pointer and wheel
// motion and gamepad state, which scripts read back through the input table and receive as events.
// Event kinds: 0 pressed, 1 released (name; a = -1 for a keyboard key, else the pad; b = 1 for a
// keyboard repeat), 2 pad connected, 3 pad disconnected (empty name; a = the pad).

/// Makes this frame's motion and wheel values: fresh (once per frame) or read values are replaced
/// by what was injected since the last pump; unread ones carry it over.
void pumpEvents(bool fresh);

/// Whether a key is held. With pad >= 0 a "Gamepad..." name is looked up as held on that pad.
bool isKeyDown(const char* name, int pad);
/// A key press or release; a name beginning with "Gamepad" is a button of pad 0.
void injectKey(const std::string& name, bool down);
/// Pads 0..3; disconnecting releases the pad's held buttons and zeroes its axes.
void injectPadConnected(int pad, bool connected);
/// Pads 0..3, axes 0..5; connects the pad and stores the value clamped to -1..1.
void injectPadAxis(int pad, int axis, float value);
/// Relative motion; moves the pointer too unless pointer lock is on.
void injectMouseMove(double dx, double dy);
void injectMouseTo(double x, double y);
void injectWheel(double dx, double dy);
/// 0/1 pointer, 2/3 frame motion, 4/5 frame wheel, 6 pointer lock, 7 pad count,
/// 16 + 16 * pad + 0 connected, + 1..6 axes; 0 for any other code.
double inputRead(int code);
bool setPointerLock(bool on);
/// No rumble on this host: false.
bool rumble(int pad, float low, float high, int ms);
/// UI points per pixel: 1 on this host.
double uiScale();

using InputEventCallback = std::function<void(int kind, const char* name, int a, int b)>;
/// Replaces the input-event callback; an empty one turns events off.
void setInputEventCallback(InputEventCallback callback);
/// Forgets every key, pad, pointer and motion value (a clean start for tests).
void resetInput();

}  // namespace platform
