#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace platform {
namespace {

constexpr int kPadCount = 4;
constexpr int kAxisCount = 6;
constexpr std::string_view kGamepadPrefix = "Gamepad";

struct Pad {
    uint8_t connected = 0;
    std::array<float, kAxisCount> axes{};
};

// A held gamepad button is entered twice: "<name>" and "<name>@<pad>".
std::set<std::string> g_keysDown;
InputEventCallback g_inputEventCb;
double g_mouseX = 0, g_mouseY = 0;
double g_accDX = 0, g_accDY = 0, g_frameDX = 0, g_frameDY = 0;
bool g_motionRead = false;
double g_accWX = 0, g_accWY = 0, g_frameWX = 0, g_frameWY = 0;
bool g_wheelRead = false;
bool g_lockActive = false;
std::array<Pad, kPadCount> g_pads{};
int g_padCount = 0;

void emit(int kind, const char* name, int a, int b) {
    // A copy, so a callback that replaces itself does not destroy the function it runs in.
    if (InputEventCallback cb = g_inputEventCb) cb(kind, name, a, b);
}

bool isGamepadName(std::string_view name) { return name.starts_with(kGamepadPrefix); }

std::string padTagged(std::string_view name, int pad) {
    return std::string(name) + "@" + std::to_string(pad);
}

}  // namespace

void pumpEvents(bool fresh) {
    const bool motionRead = g_motionRead;
    const bool wheelRead = g_wheelRead;
    g_motionRead = g_wheelRead = false;
    if (fresh || motionRead) {
        g_frameDX = g_accDX;
        g_frameDY = g_accDY;
    } else {
        g_frameDX += g_accDX;
        g_frameDY += g_accDY;
    }
    if (fresh || wheelRead) {
        g_frameWX = g_accWX;
        g_frameWY = g_accWY;
    } else {
        g_frameWX += g_accWX;
        g_frameWY += g_accWY;
    }
    g_accDX = g_accDY = g_accWX = g_accWY = 0;
}

bool isKeyDown(const char* name, int pad) {
    if (!name) return false;
    if (pad >= 0 && isGamepadName(name)) return g_keysDown.count(padTagged(name, pad)) != 0;
    return g_keysDown.count(name) != 0;
}

void injectKey(const std::string& name, bool down) {
    if (!isGamepadName(name)) {
        if (down) {
            const bool repeat = !g_keysDown.insert(name).second;
            emit(0, name.c_str(), -1, repeat ? 1 : 0);
        } else if (g_keysDown.erase(name) != 0) {
            emit(1, name.c_str(), -1, 0);
        }
        return;
    }
    injectPadConnected(0, true);
    const std::string tagged = padTagged(name, 0);
    const bool held = g_keysDown.count(tagged) != 0;
    if (held == down) return;
    if (down) {
        g_keysDown.insert(tagged);
        g_keysDown.insert(name);
        emit(0, name.c_str(), 0, 0);
    } else {
        g_keysDown.erase(tagged);
        g_keysDown.erase(name);
        emit(1, name.c_str(), 0, 0);
    }
}

void injectPadConnected(int pad, bool connected) {
    if (pad < 0 || pad >= kPadCount || (g_pads[pad].connected != 0) == connected) return;
    if (connected) {
        ++g_padCount;
    } else {
        const std::string suffix = "@" + std::to_string(pad);
        std::vector<std::string> held;
        for (const std::string& k : g_keysDown)
            if (k.ends_with(suffix)) held.push_back(k);
        for (const std::string& k : held) {
            g_keysDown.erase(k);
            const std::string base = k.substr(0, k.find('@'));
            g_keysDown.erase(base);
            emit(1, base.c_str(), pad, 0);
        }
        g_pads[pad].axes.fill(0.0f);
        --g_padCount;
    }
    g_pads[pad].connected = connected ? 1 : 0;
    emit(connected ? 2 : 3, "", pad, 0);
}

void injectPadAxis(int pad, int axis, float value) {
    if (pad < 0 || pad >= kPadCount || axis < 0 || axis >= kAxisCount) return;
    injectPadConnected(pad, true);
    g_pads[pad].axes[axis] = std::clamp(value, -1.0f, 1.0f);
}

void injectMouseMove(double dx, double dy) {
    g_accDX += dx;
    g_accDY += dy;
    if (!g_lockActive) {
        g_mouseX += dx;
        g_mouseY += dy;
    }
}

void injectMouseTo(double x, double y) {
    g_mouseX = x;
    g_mouseY = y;
}

void injectWheel(double dx, double dy) {
    g_accWX += dx;
    g_accWY += dy;
}

double inputRead(int code) {
    switch (code) {
        case 0: return g_mouseX;
        case 1: return g_mouseY;
        case 2: g_motionRead = true; return g_frameDX;
        case 3: g_motionRead = true; return g_frameDY;
        case 4: g_wheelRead = true; return g_frameWX;
        case 5: g_wheelRead = true; return g_frameWY;
        case 6: return g_lockActive ? 1.0 : 0.0;
        case 7: return g_padCount;
        default: break;
    }
    if (code < 16 || code >= 16 + 16 * kPadCount) return 0.0;
    const Pad& pad = g_pads[(code - 16) / 16];
    const int k = (code - 16) % 16;
    if (k == 0) return pad.connected ? 1.0 : 0.0;
    if (k <= kAxisCount && pad.connected) return pad.axes[k - 1];
    return 0.0;
}

bool setPointerLock(bool on) {
    g_lockActive = on;
    return true;
}

bool rumble(int, float, float, int) { return false; }

double uiScale() { return 1.0; }

void setInputEventCallback(InputEventCallback callback) { g_inputEventCb = std::move(callback); }

void resetInput() {
    g_keysDown.clear();
    g_mouseX = g_mouseY = 0;
    g_accDX = g_accDY = g_frameDX = g_frameDY = 0;
    g_accWX = g_accWY = g_frameWX = g_frameWY = 0;
    g_motionRead = g_wheelRead = false;
    g_lockActive = false;
    g_pads = {};
    g_padCount = 0;
}

}  // namespace platform
