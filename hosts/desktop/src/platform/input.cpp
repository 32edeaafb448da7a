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

struct InputState {
    // A held gamepad button is entered twice: "<name>" and "<name>@<pad>".
    std::set<std::string> keysDown;
    InputEventCallback inputEventCb;
    double mouseX = 0, mouseY = 0;
    double accDX = 0, accDY = 0, frameDX = 0, frameDY = 0;
    bool motionRead = false;
    double accWX = 0, accWY = 0, frameWX = 0, frameWY = 0;
    bool wheelRead = false;
    bool lockActive = false;
    std::array<Pad, kPadCount> pads{};
    int padCount = 0;
};

InputState& input() {
    static InputState s;
    return s;
}

void emit(int kind, const char* name, int a, int b) {
    // A copy, so a callback that replaces itself does not destroy the function it runs in.
    if (InputEventCallback cb = input().inputEventCb) cb(kind, name, a, b);
}

bool isGamepadName(std::string_view name) { return name.starts_with(kGamepadPrefix); }

std::string padTagged(std::string_view name, int pad) {
    return std::string(name) + "@" + std::to_string(pad);
}

}  // namespace

void pumpEvents(bool fresh) {
    InputState& st = input();
    const bool motionRead = st.motionRead;
    const bool wheelRead = st.wheelRead;
    st.motionRead = st.wheelRead = false;
    if (fresh || motionRead) {
        st.frameDX = st.accDX;
        st.frameDY = st.accDY;
    } else {
        st.frameDX += st.accDX;
        st.frameDY += st.accDY;
    }
    if (fresh || wheelRead) {
        st.frameWX = st.accWX;
        st.frameWY = st.accWY;
    } else {
        st.frameWX += st.accWX;
        st.frameWY += st.accWY;
    }
    st.accDX = st.accDY = st.accWX = st.accWY = 0;
}

bool isKeyDown(const char* name, int pad) {
    InputState& st = input();
    if (!name) return false;
    if (pad >= 0 && isGamepadName(name)) return st.keysDown.count(padTagged(name, pad)) != 0;
    return st.keysDown.count(name) != 0;
}

void injectKey(const std::string& name, bool down) {
    InputState& st = input();
    if (!isGamepadName(name)) {
        if (down) {
            const bool repeat = !st.keysDown.insert(name).second;
            emit(0, name.c_str(), -1, repeat ? 1 : 0);
        } else if (st.keysDown.erase(name) != 0) {
            emit(1, name.c_str(), -1, 0);
        }
        return;
    }
    injectPadConnected(0, true);
    const std::string tagged = padTagged(name, 0);
    const bool held = st.keysDown.count(tagged) != 0;
    if (held == down) return;
    if (down) {
        st.keysDown.insert(tagged);
        st.keysDown.insert(name);
        emit(0, name.c_str(), 0, 0);
    } else {
        st.keysDown.erase(tagged);
        st.keysDown.erase(name);
        emit(1, name.c_str(), 0, 0);
    }
}

void injectPadConnected(int pad, bool connected) {
    InputState& st = input();
    if (pad < 0 || pad >= kPadCount || (st.pads[pad].connected != 0) == connected) return;
    if (connected) {
        ++st.padCount;
    } else {
        const std::string suffix = "@" + std::to_string(pad);
        std::vector<std::string> held;
        for (const std::string& k : st.keysDown)
            if (k.ends_with(suffix)) held.push_back(k);
        for (const std::string& k : held) {
            st.keysDown.erase(k);
            const std::string base = k.substr(0, k.find('@'));
            st.keysDown.erase(base);
            emit(1, base.c_str(), pad, 0);
        }
        st.pads[pad].axes.fill(0.0f);
        --st.padCount;
    }
    st.pads[pad].connected = connected ? 1 : 0;
    emit(connected ? 2 : 3, "", pad, 0);
}

void injectPadAxis(int pad, int axis, float value) {
    if (pad < 0 || pad >= kPadCount || axis < 0 || axis >= kAxisCount) return;
    injectPadConnected(pad, true);
    input().pads[pad].axes[axis] = std::clamp(value, -1.0f, 1.0f);
}

void injectMouseMove(double dx, double dy) {
    InputState& st = input();
    st.accDX += dx;
    st.accDY += dy;
    if (!st.lockActive) {
        st.mouseX += dx;
        st.mouseY += dy;
    }
}

void injectMouseTo(double x, double y) {
    InputState& st = input();
    st.mouseX = x;
    st.mouseY = y;
}

void injectWheel(double dx, double dy) {
    InputState& st = input();
    st.accWX += dx;
    st.accWY += dy;
}

double inputRead(int code) {
    InputState& st = input();
    switch (code) {
        case 0: return st.mouseX;
        case 1: return st.mouseY;
        case 2: st.motionRead = true; return st.frameDX;
        case 3: st.motionRead = true; return st.frameDY;
        case 4: st.wheelRead = true; return st.frameWX;
        case 5: st.wheelRead = true; return st.frameWY;
        case 6: return st.lockActive ? 1.0 : 0.0;
        case 7: return st.padCount;
        default: break;
    }
    if (code < 16 || code >= 16 + 16 * kPadCount) return 0.0;
    const Pad& pad = st.pads[(code - 16) / 16];
    const int k = (code - 16) % 16;
    if (k == 0) return pad.connected ? 1.0 : 0.0;
    if (k <= kAxisCount && pad.connected) return pad.axes[k - 1];
    return 0.0;
}

bool setPointerLock(bool on) {
    input().lockActive = on;
    return true;
}

bool rumble(int, float, float, int) { return false; }

double uiScale() { return 1.0; }

void setInputEventCallback(InputEventCallback callback) { input().inputEventCb = std::move(callback); }

void resetInput() {
    InputState& st = input();
    // The event callback belongs to whoever set it; everything else starts over.
    InputEventCallback callback = std::move(st.inputEventCb);
    input() = InputState{};
    st.inputEventCb = std::move(callback);
}

}  // namespace platform
