// The defineTransition row of _vuvoziTree and the transition id argument of the navigation rows.
#include "transitions.h"
#include "tree_rows.h"

#include <cmath>
#include <cstring>

namespace {

// A name or role list longer than this is refused before any element is read.
constexpr double kMaxListLength = static_cast<double>(kTransitionMaxNames);

JSValueRef zero() { return jsb::makeNumber(0); }

// A role element: a number truncated toward zero; anything else, or a number no int holds, is -1.
int roleOf(JSContextRef ctx, JSValueRef v) {
    if (!JSValueIsNumber(ctx, v)) return -1;
    const double d = std::trunc(jsb::toNumber(ctx, v));
    return d >= INT32_MIN && d <= INT32_MAX ? static_cast<int>(d) : -1;
}

}  // namespace

namespace treerows {

JSValueRef defineTransition(const jsb::Args& a) {
    if (a.count < 4) return zero();
    const jsb::View view = jsb::typedArrayOf(a[0], 4);
    if (!view.data) return zero();
    // Copied at once: the conversions below may run script that changes or detaches the array.
    std::vector<float> program(view.count);
    if (view.count) std::memcpy(program.data(), view.data, program.size() * sizeof(float));

    std::vector<std::string> names;
    if (!stringListArg(a, 1, kMaxListLength, "defineTransition", "names", names)) return zero();

    uint32_t roleCount = 0;
    if (!lengthArg(a, 2, kMaxListLength, "defineTransition", "roles", roleCount)) return zero();
    std::vector<int> roles(roleCount, -1);
    for (uint32_t i = 0; i < roleCount; ++i) {
        const JSValueRef v = jsb::getIndex(a[2], i);
        dropPending();
        roles[i] = roleOf(a.ctx, v);
        jsb::unprotect(v);
    }

    const uint32_t flags = jsb::toUint32(a.ctx, a[3]);
    dropPending();
    return jsb::makeNumber(transitionDefine(program.data(), program.size(), names, roles, static_cast<int>(flags & 1)));
}

}  // namespace treerows

int transitionArg(const jsb::Args& args, int index, int fallback) {
    if (index < 0 || !treerows::present(args, static_cast<size_t>(index))) return fallback;
    return treerows::int32Arg(args, static_cast<size_t>(index), fallback);
}
