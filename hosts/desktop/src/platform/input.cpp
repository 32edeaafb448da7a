/*
 * Holds injected input as state that the host can poll, and reports key and gamepad connection
 * changes through one callback. Keys, pointer position and pads change at once, while motion and
 * wheel deltas gather in accumulators until pumpEvents moves them into the frame values. inputRead
 * returns those values and notes that they were read, which decides whether the next pump replaces
 * them or adds to them. All of it lives in one InputState.
 */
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

// The module's state, reset by its shutdown; members keep the names the design gives this state.
struct InputState {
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
};

InputState& input() {
    static InputState s;
    return s;
}

void emit(int kind, const char* name, int a, int b) {
    // A copy, so a callback that replaces itself does not destroy the function it runs in.
    if (InputEventCallback cb = input().g_inputEventCb) cb(kind, name, a, b);
}

bool isGamepadName(std::string_view name) { return name.starts_with(kGamepadPrefix); }

std::string padTagged(std::string_view name, int pad) {
    return std::string(name) + "@" + std::to_string(pad);
}

}  // namespace

void pumpEvents(bool fresh) {
    InputState& st = input();
    const bool motionRead = st.g_motionRead;
    const bool wheelRead = st.g_wheelRead;
    // Cleared on each pump, so a flag tells whether the value was read since the previous one.
    st.g_motionRead = st.g_wheelRead = false;
    // Unread motion is added to rather than replaced, so it is not lost between pumps. Moves of 3
    // and then 4 read as 7 if the 3 was not read, and as 4 if it was. A fresh pump starts over
    // either way.
    if (fresh || motionRead) {
        st.g_frameDX = st.g_accDX;
        st.g_frameDY = st.g_accDY;
    } else {
        st.g_frameDX += st.g_accDX;
        st.g_frameDY += st.g_accDY;
    }
    if (fresh || wheelRead) {
        st.g_frameWX = st.g_accWX;
        st.g_frameWY = st.g_accWY;
    } else {
        st.g_frameWX += st.g_accWX;
        st.g_frameWY += st.g_accWY;
    }
    st.g_accDX = st.g_accDY = st.g_accWX = st.g_accWY = 0;
}

bool isKeyDown(const char* name, int pad) {
    InputState& st = input();
    if (!name) return false;
    // With a pad number, only that pad's entry counts. A negative pad asks for the plain name, and
    // for other keys the pad is ignored.
    if (pad >= 0 && isGamepadName(name)) return st.g_keysDown.count(padTagged(name, pad)) != 0;
    return st.g_keysDown.count(name) != 0;
}

void injectKey(const std::string& name, bool down) {
    InputState& st = input();
    if (!isGamepadName(name)) {
        if (down) {
            // insert reports false when the key is already held. That press is still sent, marked
            // as a repeat, while releasing a key that is not held sends nothing.
            const bool repeat = !st.g_keysDown.insert(name).second;
            emit(0, name.c_str(), -1, repeat ? 1 : 0);
        } else if (st.g_keysDown.erase(name) != 0) {
            emit(1, name.c_str(), -1, 0);
        }
        return;
    }
    // Injected buttons belong to pad 0, which is connected first, so its connect event precedes
    // the button's. Unlike keys, a button already held sends no repeat.
    injectPadConnected(0, true);
    const std::string tagged = padTagged(name, 0);
    const bool held = st.g_keysDown.count(tagged) != 0;
    if (held == down) return;
    if (down) {
        st.g_keysDown.insert(tagged);
        st.g_keysDown.insert(name);
        emit(0, name.c_str(), 0, 0);
    } else {
        st.g_keysDown.erase(tagged);
        st.g_keysDown.erase(name);
        emit(1, name.c_str(), 0, 0);
    }
}

void injectPadConnected(int pad, bool connected) {
    InputState& st = input();
    // Asking for the current state does nothing, so callers can connect a pad before each use
    // without a second event or count.
    if (pad < 0 || pad >= kPadCount || (st.g_pads[pad].connected != 0) == connected) return;
    if (connected) {
        ++st.g_padCount;
    } else {
        const std::string suffix = std::string("@").append(std::to_string(pad));
        // Names are collected first because erasing from the set while looping over it would
        // invalidate the iterator.
        std::vector<std::string> held;
        for (const std::string& k : st.g_keysDown)
            if (k.ends_with(suffix)) held.push_back(k);
        for (const std::string& k : held) {
            st.g_keysDown.erase(k);
            const std::string base = k.substr(0, k.find('@'));
            st.g_keysDown.erase(base);
            // Held buttons are released while the pad still reads as connected. The disconnect
            // event comes last, after the state has changed.
            emit(1, base.c_str(), pad, 0);
        }
        st.g_pads[pad].axes.fill(0.0f);
        --st.g_padCount;
    }
    st.g_pads[pad].connected = connected ? 1 : 0;
    emit(connected ? 2 : 3, "", pad, 0);
}

void injectPadAxis(int pad, int axis, float value) {
    if (pad < 0 || pad >= kPadCount || axis < 0 || axis >= kAxisCount) return;
    // Moving an axis connects the pad. The value is limited to the range -1 to 1, so 1.5 is stored
    // as 1.
    injectPadConnected(pad, true);
    input().g_pads[pad].axes[axis] = std::clamp(value, -1.0f, 1.0f);
}

void injectMouseMove(double dx, double dy) {
    InputState& st = input();
    st.g_accDX += dx;
    st.g_accDY += dy;
    // Under pointer lock the position stays put and only the deltas grow.
    if (!st.g_lockActive) {
        st.g_mouseX += dx;
        st.g_mouseY += dy;
    }
}

// Sets the position even under pointer lock and adds no motion delta.
void injectMouseTo(double x, double y) {
    InputState& st = input();
    st.g_mouseX = x;
    st.g_mouseY = y;
}

void injectWheel(double dx, double dy) {
    InputState& st = input();
    st.g_accWX += dx;
    st.g_accWY += dy;
}

double inputRead(int code) {
    InputState& st = input();
    switch (code) {
        case 0: return st.g_mouseX;
        case 1: return st.g_mouseY;
        // Reading either axis marks the whole motion as read, so x and y should be read between
        // the same two pumps. The wheel works the same way.
        case 2: st.g_motionRead = true; return st.g_frameDX;
        case 3: st.g_motionRead = true; return st.g_frameDY;
        case 4: st.g_wheelRead = true; return st.g_frameWX;
        case 5: st.g_wheelRead = true; return st.g_frameWY;
        case 6: return st.g_lockActive ? 1.0 : 0.0;
        case 7: return st.g_padCount;
        default: break;
    }
    // From 16 on, each pad has a block of 16 codes: offset 0 is its connection, 1 to 6 are its
    // axes and the rest read 0. Code 35 gives (35 - 16) / 16 = pad 1 and offset 3, which is
    // axes[2].
    if (code < 16 || code >= 16 + 16 * kPadCount) return 0.0;
    const Pad& pad = st.g_pads[(code - 16) / 16];
    const int k = (code - 16) % 16;
    if (k == 0) return pad.connected ? 1.0 : 0.0;
    if (k <= kAxisCount && pad.connected) return pad.axes[k - 1];
    return 0.0;
}

bool setPointerLock(bool on) {
    input().g_lockActive = on;
    return true;
}

bool rumble(int, float, float, int) { return false; }

double uiScale() { return 1.0; }

void setInputEventCallback(InputEventCallback callback) { input().g_inputEventCb = std::move(callback); }

void resetInput() {
    InputState& st = input();
    // The event callback belongs to whoever set it; everything else starts over.
    InputEventCallback callback = std::move(st.g_inputEventCb);
    // Held keys and connected pads vanish here without release or disconnect events.
    input() = InputState{};
    st.g_inputEventCb = std::move(callback);
}

}  // namespace platform
