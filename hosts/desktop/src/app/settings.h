#pragma once
// The settings file "app.json" beside the application: its name and the desktop window, rendering
// and virtual-keyboard settings. The reader is lenient and keeps only the keys below, addressed by
// dotted paths ("desktop.window.width"); everything else is read and dropped. -1 in an int field
// means the file did not give the value. Colours are 0xRRGGBBAA.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The look of one part of the virtual keyboard ("desktop.virtualKeyboard.style.<slot>").
struct HostKeyboardSlot {
    bool hasBackground = false;
    uint32_t background = 0;
    bool hasColor = false;
    uint32_t color = 0;
    float borderRadius = -1.0f;
    float fontSize = 0.0f;
    std::string fontFamily;
    float padding = -1.0f;
    float gap = -1.0f;
};

struct HostAppConfig {
    bool ok = false;  // the whole text parsed
    std::string name;
    std::string title;
    int width = 0;
    int height = 0;
    int minWidth = 0;
    int minHeight = 0;
    int resizable = -1;
    int fullscreen = -1;
    float scale = 0.0f;
    bool scaleFit = false;  // "desktop.window.scale" given as "fit"
    float renderScale = 0.0f;
    int maxRenderWidth = 0;
    int maxRenderHeight = 0;
    int mouseEmulateTouch = -1;
    float frameRate = -1.0f;  // 0 for "display" and for negative numbers
    int vsync = -1;
    int keyboardEnabled = -1;
    std::vector<std::string> keyboardLayouts;
    float keyboardHeight = 0.0f;
    float keyboardMaxWidth = 0.0f;
    std::string keyboardTheme;
    HostKeyboardSlot board;
    HostKeyboardSlot key;
    HostKeyboardSlot keyPressed;
    HostKeyboardSlot keySpecial;
};

/// Reads the text of "app.json". Never fails outright: `ok` is false when the text did not parse,
/// and the values stored before the failure stay.
HostAppConfig parseHostAppConfig(std::string_view text);

/// Applies a one-value override of the virtual-keyboard settings: "1"/"true"/"on",
/// "0"/"false"/"off", or a JSON object read as "desktop.virtualKeyboard" (which first resets those
/// settings). False, with nothing changed, for anything else; for an object, whether it parsed.
bool applyVirtualKeyboardEnv(std::string_view text, HostAppConfig& config);
