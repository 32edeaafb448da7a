// `_vuvoziTree`: the table of its rows, in their fixed order, and the object's construction.
// Rows built elsewhere join at their places; the order is part of the object's contract.
#include <uiruntime/bind_tree.h>

#include <core/log.h>
#include <uiruntime/vlists.h>

#include <cmath>

#include "tree_rows.h"

namespace treerows {

// Turns script arguments into C++ values for the row functions and builds the tree object out of
// one table of rows. The scalar helpers fall back to a default only when the index lies past the
// argument count, while the list helpers read a length first and then copy element by element into
// C++ memory. A conversion can run script and leave an exception pending, so the list helpers
// clear it after each step and read the failed element as a default. vuvoziTreeHandler puts the
// table on a new object and hands the list callbacks to the UI core.
double idArg(const jsb::Args& a, size_t i) { return i < a.count ? jsb::toNumber(a.ctx, a[i]) : 0; }

// Converts through toUint32 and reinterprets the bits, so a script -1 becomes 4294967295 and comes
// back as -1. The fallback covers only a missing index: an explicit undefined or null is still
// converted, so a caller that wants the default there has to ask present() first.
int32_t int32Arg(const jsb::Args& a, size_t i, int32_t fallback) {
    return i < a.count ? static_cast<int32_t>(jsb::toUint32(a.ctx, a[i])) : fallback;
}

uint32_t uint32Arg(const jsb::Args& a, size_t i, uint32_t fallback) {
    return i < a.count ? jsb::toUint32(a.ctx, a[i]) : fallback;
}

// Tells an argument that was given from one that is missing, undefined or null. Values such as 0,
// false and "" count as given, so they override a row's default.
bool present(const jsb::Args& a, size_t i) {
    return i < a.count && !JSValueIsUndefined(a.ctx, a[i]) && !JSValueIsNull(a.ctx, a[i]);
}

// Wraps like the script language's ToInt32 but needs no engine call: 4294967297 gives 1,
// 2147483648 gives -2147483648, and -1.7 truncates to -1, becomes 4294967295 and reads back as -1.
int32_t toInt32(double v) {
    // NaN and the infinities have to leave first: fmod would turn them into NaN, and converting
    // NaN to an integer is undefined.
    if (!std::isfinite(v)) return 0;
    double m = std::fmod(std::trunc(v), 4294967296.0);
    // fmod keeps the sign of its input, so a negative remainder is moved into 0..4294967295 before
    // the unsigned cast.
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

// Null with length 0 for anything but an array. The returned object is not protected here, so the
// caller's argument has to keep it alive. A length that cannot be read as a number counts as 0 and
// the array is still returned.
JSObjectRef arrayOf(JSContextRef ctx, JSValueRef value, uint32_t& length) {
    length = 0;
    jsb::lockEntry();
    value = jsb::norm(value);
    if (!JSValueIsArray(ctx, value)) return nullptr;
    JSObjectRef array = JSValueToObject(ctx, value, nullptr);
    if (!array) return nullptr;
    JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    JSValueRef n = JSObjectGetProperty(ctx, array, lengthName, nullptr);
    JSStringRelease(lengthName);
    length = n && JSValueIsNumber(ctx, n) ? jsb::toUint32(ctx, n) : 0;
    return array;
}

// Takes the pending exception, if there is one, and releases the protection it came with. It
// belongs after every conversion whose failure should read as a default, so that an old exception
// is not mistaken for one from the next step.
void dropPending() {
    if (jsb::jsc::hasPending()) jsb::unprotect(jsb::jsc::takePending());
}

// Two outcomes look alike but differ: a missing or non-numeric length returns true with count 0,
// an empty list, while a negative or too large one logs an error and returns false, which the
// caller must treat as a refusal.
bool lengthArg(const jsb::Args& a, size_t i, double max, const char* row, const char* what, uint32_t& count) {
    count = 0;
    const JSValueRef length = jsb::get(a[i], "length");
    dropPending();
    const bool isNumber = JSValueIsNumber(a.ctx, length);
    // Truncation comes before the range test, so 3.9 counts as 3 and -0.5 as 0, while -1 is
    // refused.
    const double n = isNumber ? std::trunc(jsb::toNumber(a.ctx, length)) : 0;
    jsb::unprotect(length);
    if (!isNumber || std::isnan(n)) return true;
    // This test also guards the cast below, so max must itself fit in 32 unsigned bits. An
    // infinite length fails here.
    if (!(n >= 0 && n <= max)) {
        pkgLogf(3, "%s: %g %s is not a count of at most %g", row, n, what, max);
        return false;
    }
    count = static_cast<uint32_t>(n);
    return true;
}

// Reads an array-like argument into out. An element that throws or has no string form stays "", so
// index k in out still matches index k in the script's list.
bool stringListArg(const jsb::Args& a, size_t i, double max, const char* row, const char* what,
                   std::vector<std::string>& out) {
    uint32_t count = 0;
    if (!lengthArg(a, i, max, row, what, count)) return false;
    // Reached only once the length is accepted: after a refusal out keeps its old contents.
    out.assign(count, std::string());
    for (uint32_t k = 0; k < count; ++k) {
        const JSValueRef v = jsb::getIndex(a[i], k);
        // Reading an element can run a getter and turning it into text can run toString, so each
        // of the two steps clears its own exception.
        dropPending();
        const jsb::Str s(a.ctx, v);
        if (s.data) out[k] = s.str();
        dropPending();
        jsb::unprotect(v);
    }
    return true;
}

}  // namespace treerows

namespace {

using namespace treerows;

// Each entry pairs the script name with an argument count and the row function, which the using
// directive above finds in treerows. A new row needs its function declared there.
const jsb::Entry kTreeRows[] = {
    {"create", 2, jsb::trampoline<create>, nullptr},
    {"destroy", 1, jsb::trampoline<destroy>, nullptr},
    {"insert", 3, jsb::trampoline<insert>, nullptr},
    {"remove", 2, jsb::trampoline<remove>, nullptr},
    {"parent", 1, jsb::trampoline<parent>, nullptr},
    {"children", 1, jsb::trampoline<children>, nullptr},
    {"debugDump", 0, jsb::trampoline<debugDump>, nullptr},
    {"debugPaint", 1, jsb::trampoline<debugPaint>, nullptr},
    {"debugInput", 6, jsb::trampoline<debugInput>, nullptr},
    {"setString", 3, jsb::trampoline<setString>, nullptr},
    {"setInt", 3, jsb::trampoline<setInt>, nullptr},
    {"setFlags", 2, jsb::trampoline<setFlags>, nullptr},
    {"getTextValue", 1, jsb::trampoline<getTextValue>, nullptr},
    {"setStyle", 3, jsb::trampoline<setStyle>, nullptr},
    {"mergeStyle", 2, jsb::trampoline<mergeStyle>, nullptr},
    {"setClass", 3, jsb::trampoline<setClass>, nullptr},
    {"setTheme", 1, jsb::trampoline<setTheme>, nullptr},
    {"setNodeTheme", 2, jsb::trampoline<setNodeTheme>, nullptr},
    {"defineTransition", 4, jsb::trampoline<defineTransition>, nullptr},
    {"open", 5, jsb::trampoline<open>, nullptr},
    {"close", 3, jsb::trampoline<close>, nullptr},
    {"routerOpen", 5, jsb::trampoline<routerOpen>, nullptr},
    {"routerPush", 6, jsb::trampoline<routerPush>, nullptr},
    {"routerReplace", 6, jsb::trampoline<routerReplace>, nullptr},
    {"routerPop", 2, jsb::trampoline<routerPop>, nullptr},
    {"routerHide", 1, jsb::trampoline<routerHide>, nullptr},
    {"routerRestore", 1, jsb::trampoline<routerRestore>, nullptr},
    {"isViewSupported", 1, jsb::trampoline<isViewSupported>, nullptr},
    {"viewVersion", 1, jsb::trampoline<viewVersion>, nullptr},
    {"viewCall", 6, jsb::trampoline<viewCall>, nullptr},
    {"nodeVersion", 1, jsb::trampoline<nodeVersion>, nullptr},
    {"nodeCall", 5, jsb::trampoline<nodeCall>, nullptr},
    {"setLayer", 3, jsb::trampoline<setLayer>, nullptr},
    {"setWidgetPose", 2, jsb::trampoline<setWidgetPose>, nullptr},
    {"pagerSetContent", 4, jsb::trampoline<pagerSetContent>, nullptr},
    {"pagerSelect", 3, jsb::trampoline<pagerSelect>, nullptr},
    {"pagerPush", 4, jsb::trampoline<pagerPush>, nullptr},
    {"pagerPop", 2, jsb::trampoline<pagerPop>, nullptr},
    {"pagerPopToRoot", 2, jsb::trampoline<pagerPopToRoot>, nullptr},
    {"pagerReplace", 4, jsb::trampoline<pagerReplace>, nullptr},
    {"vlistInit", 5, jsb::trampoline<vlistInit>, nullptr},
    {"vlistSetKeys", 3, jsb::trampoline<vlistSetKeys>, nullptr},
    {"vlistInsertKeys", 4, jsb::trampoline<vlistInsertKeys>, nullptr},
    {"vlistRemoveKeys", 2, jsb::trampoline<vlistRemoveKeys>, nullptr},
    {"vlistInvalidate", 2, jsb::trampoline<vlistInvalidate>, nullptr},
    {"vlistMount", 3, jsb::trampoline<vlistMount>, nullptr},
    {"vlistScrollTo", 3, jsb::trampoline<vlistScrollTo>, nullptr},
    {"vlistScrollToKey", 3, jsb::trampoline<vlistScrollToKey>, nullptr},
    {"vlistScrollToEnd", 2, jsb::trampoline<vlistScrollToEnd>, nullptr},
    {"scrollTo", 3, jsb::trampoline<scrollTo>, nullptr},
    {"getScroll", 1, jsb::trampoline<getScroll>, nullptr},
    {"setScrollThreshold", 2, jsb::trampoline<setScrollThreshold>, nullptr},
    {"registerFont", 6, jsb::trampoline<registerFont>, nullptr},
    {"preloadImage", 6, jsb::trampoline<preloadImage>, nullptr},
    {"toast", 2, jsb::trampoline<toast>, nullptr},
    {"isButtonPressed", 1, jsb::trampoline<isButtonPressed>, nullptr},
    {"isHovered", 1, jsb::trampoline<isHovered>, nullptr},
    {"getBoundingClientRect", 1, jsb::trampoline<getBoundingClientRect>, nullptr},
    {"getDisplaySize", 0, jsb::trampoline<getDisplaySize>, nullptr},
    {"tweenCreate", 3, jsb::trampoline<tweenCreate>, nullptr},
    {"tweenControl", 2, jsb::trampoline<tweenControl>, nullptr},
    {"tweenSeek", 2, jsb::trampoline<tweenSeek>, nullptr},
    {"tweenSetRate", 2, jsb::trampoline<tweenSetRate>, nullptr},
    {"tweenGetTime", 1, jsb::trampoline<tweenGetTime>, nullptr},
    {"tweenGetElapsed", 1, jsb::trampoline<tweenGetElapsed>, nullptr},
    {"registerTweenEvent", 1, jsb::trampoline<registerTweenEvent>, nullptr},
    {"setEmitter", 1, jsb::trampoline<setEmitter>, nullptr},
};

}  // namespace

// The list callbacks are handed over before the object is returned, so they are in place by the
// time script can create a list through it.
JSValueRef vuvoziTreeHandler() {
    JSValueRef object = jsb::newObject();
    jsb::install(object, kTreeRows);
    vlistInstallHandlers();
    return object;
}

// Counted from the table itself, so it follows when rows are added or removed.
size_t vuvoziTreeRowCount() { return std::size(kTreeRows); }
