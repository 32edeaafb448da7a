// The tween rows of _vuvoziTree: programs from scripts become tweens, with their targets looked up
// in the bridge's table, and the tween verbs, times and event callback.
#include "bind_tween.h"

#include "tween_bridge.h"

#include <core/log.h>
#include <runtime/owned.h>
#include <uitween/zerevo.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Far beyond any animation a script describes; keeps a hostile array from being copied whole.
constexpr uint32_t kMaxProgramFloats = 1u << 24;
constexpr double kMaxStrings = 65536;

JSValueRef zero() { return jsb::makeNumber(0); }

// A conversion that threw (a getter, a toString) leaves its exception pending: these rows never
// raise, so it is dropped.
void dropPending() {
    if (jsb::jsc::hasPending()) jsb::unprotect(jsb::jsc::takePending());
}

// ECMAScript ToUint32: NaN and infinities (and a throwing valueOf) give 0.
uint32_t toUint32(JSContextRef ctx, JSValueRef v) {
    JSValueRef exc = nullptr;
    const double d = JSValueToNumber(ctx, v, &exc);
    if (exc || !std::isfinite(d)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(std::trunc(d), 4294967296.0)));
}

// The bridge's target index for one track's element of the targets array.
uint32_t targetOf(JSContextRef ctx, uint32_t kind, JSValueRef element) {
    if (!JSValueIsNumber(ctx, element)) return 0;
    if (kind == 0) return tweenKeyForNode(tweens::ui::nodeOfId(JSValueToNumber(ctx, element, nullptr)));
    const uint32_t id = toUint32(ctx, element);
    return id == 0 || kind > 6 ? 0 : tweenTargetIndex(static_cast<TweenTarget>(kind), id);
}

}  // namespace

JSValueRef tweenCreateRow(const jsb::Args& a) {
    if (a.count < 3) return zero();
    tweenInstallHost();
    const jsb::View view = jsb::typedArrayOf(a[0], 4);
    if (!view.data || view.count < ZEREVO_HEADER_FLOATS) return zero();
    if (view.count > kMaxProgramFloats) {
        pkgLogf(3, "tweenCreate: a program of %u floats is above the limit of %u", view.count, kMaxProgramFloats);
        return zero();
    }
    std::vector<float> program(view.count);
    std::memcpy(program.data(), view.data, program.size() * sizeof(float));

    std::vector<std::string> strings;
    const JSValueRef length = jsb::get(a[1], "length");
    dropPending();
    const bool hasLength = JSValueIsNumber(a.ctx, length);
    const double n = hasLength ? JSValueToNumber(a.ctx, length, nullptr) : 0;
    jsb::unprotect(length);
    if (hasLength) {
        // As many conversions as the length says, each of which may run script: bounded first.
        if (!std::isnan(n) && !(n >= 0 && n <= kMaxStrings)) {
            pkgLogf(3, "tweenCreate: %g strings is not a count of at most %g", n, kMaxStrings);
            return zero();
        }
        const auto count = std::isnan(n) ? 0u : static_cast<uint32_t>(n);
        strings.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            const JSValueRef v = jsb::getIndex(a[1], i);
            dropPending();
            const jsb::Str s(a.ctx, v);
            if (s.data) strings[i] = s.str();
            dropPending();
            jsb::unprotect(v);
        }
    }

    // The layout is validated before any record is read: counts, lanes and keys are in range and
    // every record lies inside the program.
    const auto size = static_cast<uint32_t>(program.size());
    const int64_t tracks = zerevoTrackOffsets(program.data(), size, nullptr, 0);
    if (tracks < 0) return zero();
    std::vector<uint32_t> offsets(static_cast<size_t>(tracks));
    zerevoTrackOffsets(program.data(), size, offsets.data(), static_cast<uint32_t>(tracks));
    for (const uint32_t at : offsets) {
        const auto kind = static_cast<uint32_t>(program[at]);  // checked by the walk: 0 .. 2^32 - 1
        const auto slot = static_cast<uint32_t>(program[at + 1]);
        const JSValueRef element = jsb::getIndex(a[2], slot);
        dropPending();
        program[at + 1] = static_cast<float>(targetOf(a.ctx, kind, element));
        jsb::unprotect(element);
    }

    std::vector<const char*> names(strings.size());
    for (size_t i = 0; i < strings.size(); ++i) names[i] = strings[i].c_str();
    const uint32_t id = zerevoCreate(program.data(), size, names.data(), static_cast<int>(names.size()));
    return id ? ownedWrapId(kOwnedTween, id) : JSValueMakeNull(a.ctx);
}

void tweenControl(uint32_t id, uint32_t verb) {
    switch (verb) {
    case 0: zerevoPlay(id); break;
    case 1: zerevoPause(id); break;
    case 2: zerevoResume(id); break;
    case 3:
        zerevoCancel(id);
        if (IdOwned* r = ownedFind(kOwnedTween, id)) ownedFreed(r);
        break;
    case 4: zerevoFinish(id); break;
    default: break;
    }
    tweenFlush(16);
}

void tweenSetRate(uint32_t id, float rate) { zerevoSetRate(id, rate); }
float tweenGetTime(uint32_t id) { return zerevoGetTime(id); }
float tweenGetElapsed(uint32_t id) { return zerevoGetElapsed(id); }

JSValueRef tweenSeekRow(const jsb::Args& a) {
    if (a.count >= 2) {
        const uint32_t id = toUint32(a.ctx, a[0]);
        JSValueRef exc = nullptr;
        const double time = JSValueToNumber(a.ctx, a[1], &exc);
        zerevoSeek(id, exc ? NAN : static_cast<float>(time));
    }
    tweenFlush(16);
    return jsb::jsc::g_undefined;
}

JSValueRef registerTweenEventRow(const jsb::Args& a) {
    if (a.count >= 1) tweenRegisterEvent(a[0]);
    return jsb::jsc::g_undefined;
}
