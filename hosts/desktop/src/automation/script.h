#pragma once
// The automation script (VUVOZI_SCRIPT): a text file of one command per line that drives a run
// frame by frame — taps, drags and holds on coordinates or named UI elements, text, keys, mouse,
// wheel and gamepad input, waits, camera and view overrides, UI dumps and frame dumps.
//
// The main loop loads it once after "initial.js" ran, calls step() at the start of every frame and
// afterFrame() at its end; a true step() makes that frame the last. Keys, mouse, wheel and pads go
// to the platform layer's inject functions; presses, text, UI queries, scrolling and frame dumps go
// to the host's Sink, and a command whose callback the host lacks fails as unsupported. Coordinates
// in commands are UI points; the sink gets pixels. Main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace script {

struct ScriptCmd {
    int32_t line = 0;  // 1-based, comment and empty lines counted
    std::string word;
    std::vector<std::string> args;
    std::vector<bool> quoted;  // per argument: written in double quotes
};

/// The host's callbacks; each may be empty. Pointer ids are always 0.
struct Sink {
    std::function<void(int32_t id, int32_t x, int32_t y)> pointerDown;
    std::function<void(int32_t id, int32_t x, int32_t y)> pointerMove;
    std::function<void(int32_t id, int32_t x, int32_t y)> pointerUp;
    std::function<void(int32_t x, int32_t y)> hoverTo;
    /// Receives 1 before every scripted press.
    std::function<void(int32_t mode)> setPointerMode;
    std::function<void(uint32_t codePoint)> typeChar;
    /// Offers a wheel step at a pixel position (axis 0 vertical, 1 horizontal); true when consumed.
    std::function<bool(float delta, int32_t x, int32_t y, int32_t axis)> wheelAt;
    /// The node's on-screen rectangle in UI points; false when it is not on screen.
    std::function<bool(void* node, float& x, float& y, float& w, float& h)> nodeRect;
    /// May move the press point (UI points) inside the node.
    std::function<void(void* node, float& x, float& y)> pressPoint;
    /// Brings a node into view one attempt at a time and writes the press point: 0 reachable,
    /// 1 scrolled (try again next frame), anything else failed with a message.
    std::function<int(void* node, int32_t attempt, bool hoverOnly, float& x, float& y, std::string& message)>
        reachNode;
    /// Scrolls the node (null: the current screen); false when there is nothing scrollable.
    std::function<bool(void* node, float delta)> scrollBy;
    /// The pixel region frame dumps keep; all zero turns clipping off.
    std::function<void(int32_t x, int32_t y, int32_t w, int32_t h)> setDumpClip;
    std::function<void(const char* path)> dumpFrameTo;
    /// After the dumped frame: the VUVOZI_DUMP_PNG path (null when unset) and the rendered flag.
    std::function<void(const char* restorePath, bool rendered)> endFrameDump;
};

/// Cuts a script's text into commands (comments and empty lines dropped).
std::vector<ScriptCmd> parseScript(const std::string& text);

/// Reads the file and VUVOZI_DUMP_PNG, keeps the sink and logs; false when the file cannot be read.
bool load(const std::string& path, const Sink& sink);
bool loaded();
/// Runs this frame's commands; true once the script has ended. nowMs is the application clock.
bool step(int64_t nowMs, int32_t frame);
/// Finishes a pending frame dump.
void afterFrame(bool rendered);
/// Hands over the paths of the last "pick" and empties the list.
std::vector<std::string> takePick();

}  // namespace script
