// The tween rows of _vuvoziTree (59-65): programs from scripts become tweens with their targets
// looked up in the bridge's table; the verbs, times and the event callback.
#include "tree_rows.h"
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

using treerows::dropPending;

// Far beyond any animation a script describes; keeps a hostile array from being copied whole.
constexpr uint32_t kMaxProgramFloats = 1u << 24;
constexpr double kMaxStrings = 65536;

JSValueRef zero() { return jsb::makeNumber(0); }

// The bridge's target index for one track's element of the targets array.
uint32_t targetOf(JSContextRef ctx, uint32_t kind, JSValueRef element) {
    if (!JSValueIsNumber(ctx, element)) return 0;
    if (kind == 0) return tweenKeyForNode(tweens::ui::nodeOfId(jsb::toNumber(ctx, element)));
    const uint32_t id = jsb::toUint32(ctx, element);
    return id == 0 || kind > 6 ? 0 : tweenTargetIndex(static_cast<TweenTarget>(kind), id);
}

}  // namespace

namespace treerows {

JSValueRef tweenCreate(const jsb::Args& a) {
    if (a.count < 3) return zero();
    tweenInstallHost();
    const jsb::View view = jsb::typedArrayOf(a[0], 4);
    if (!view.data || view.count < ZEREVO_HEADER_FLOATS) return zero();
    if (view.count > kMaxProgramFloats) {
        pkgLogf(3, "tweenCreate: a program of %u floats is above the limit of %u", view.count, kMaxProgramFloats);
        return zero();
    }
    // A copy: the conversions below may run script that changes or detaches the array.
    std::vector<float> program(view.count);
    std::memcpy(program.data(), view.data, program.size() * sizeof(float));

    std::vector<std::string> strings;
    if (!stringListArg(a, 1, kMaxStrings, "tweenCreate", "strings", strings)) return zero();

    // The layout is validated before any record is read: counts, lanes and keys in range and
    // every record inside the program.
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

JSValueRef tweenControl(const jsb::Args& a) {
    if (a.count < 2) return jsb::jsc::g_undefined;
    const uint32_t id = uint32Arg(a, 0, 0);
    switch (uint32Arg(a, 1, 0)) {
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
    return jsb::jsc::g_undefined;
}

JSValueRef tweenSeek(const jsb::Args& a) {
    if (a.count >= 2) zerevoSeek(uint32Arg(a, 0, 0), static_cast<float>(jsb::toNumber(a.ctx, a[1])));
    tweenFlush(16);
    return jsb::jsc::g_undefined;
}

JSValueRef tweenSetRate(const jsb::Args& a) {
    if (a.count >= 2) zerevoSetRate(uint32Arg(a, 0, 0), static_cast<float>(jsb::toNumber(a.ctx, a[1])));
    return jsb::jsc::g_undefined;
}

JSValueRef tweenGetTime(const jsb::Args& a) {
    return jsb::makeNumber(a.count < 1 ? 0.0 : zerevoGetTime(uint32Arg(a, 0, 0)));
}

JSValueRef tweenGetElapsed(const jsb::Args& a) {
    return jsb::makeNumber(a.count < 1 ? 0.0 : zerevoGetElapsed(uint32Arg(a, 0, 0)));
}

JSValueRef registerTweenEvent(const jsb::Args& a) {
    if (a.count >= 1) tweenRegisterEvent(a[0]);
    return jsb::jsc::g_undefined;
}

}  // namespace treerows
