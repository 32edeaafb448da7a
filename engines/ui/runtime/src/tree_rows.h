#pragma once
// The row bodies of `_vuvoziTree`, one binding file per concern; bind_tree.cpp holds the table.
#include <runtime/jsb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace treerows {

/// A node id argument: the number conversion, 0 when missing.
double idArg(const jsb::Args& a, size_t i);
/// ToInt32 / ToUint32 of an argument, fallback when missing.
int32_t int32Arg(const jsb::Args& a, size_t i, int32_t fallback);
uint32_t uint32Arg(const jsb::Args& a, size_t i, uint32_t fallback);
/// ToInt32 of a number already converted (NaN and infinities give 0).
int32_t toInt32(double v);
/// Whether argument i is given and neither undefined nor null.
bool present(const jsb::Args& a, size_t i);
/// An array's object and its `length` (ToUint32 when it is a number, else 0); null with 0 for
/// anything but an array.
JSObjectRef arrayOf(JSContextRef ctx, JSValueRef value, uint32_t& length);
/// Drops the exception a conversion left pending (rows that never raise).
void dropPending();
/// The count argument i's `length` gives: 0 when it is not a number or is NaN, else its whole
/// part. False, with one error line naming the row and what is counted, when that is negative or
/// above max.
bool lengthArg(const jsb::Args& a, size_t i, double max, const char* row, const char* what, uint32_t& count);
/// Elements 0 .. count - 1 of argument i as strings ("" where the conversion throws); false as
/// lengthArg is.
bool stringListArg(const jsb::Args& a, size_t i, double max, const char* row, const char* what,
                   std::vector<std::string>& out);

// bind_tree_nodes.cpp
JSValueRef create(const jsb::Args& a);
JSValueRef destroy(const jsb::Args& a);
JSValueRef insert(const jsb::Args& a);
JSValueRef remove(const jsb::Args& a);
JSValueRef parent(const jsb::Args& a);
JSValueRef children(const jsb::Args& a);
JSValueRef setString(const jsb::Args& a);
JSValueRef setInt(const jsb::Args& a);
JSValueRef setFlags(const jsb::Args& a);

// bind_tree_inspect.cpp
JSValueRef debugDump(const jsb::Args& a);
JSValueRef debugPaint(const jsb::Args& a);

// bind_tree_views.cpp: native host views and host nodes
JSValueRef isViewSupported(const jsb::Args& a);
JSValueRef viewVersion(const jsb::Args& a);
JSValueRef viewCall(const jsb::Args& a);
JSValueRef nodeVersion(const jsb::Args& a);
JSValueRef nodeCall(const jsb::Args& a);

// bind_tree_pagers.cpp: pagers
JSValueRef pagerSetContent(const jsb::Args& a);
JSValueRef pagerSelect(const jsb::Args& a);
JSValueRef pagerPush(const jsb::Args& a);
JSValueRef pagerPop(const jsb::Args& a);
JSValueRef pagerPopToRoot(const jsb::Args& a);
JSValueRef pagerReplace(const jsb::Args& a);

// bind_tree_lists.cpp: virtual lists and scroll containers
JSValueRef vlistInit(const jsb::Args& a);
JSValueRef vlistSetKeys(const jsb::Args& a);
JSValueRef vlistInsertKeys(const jsb::Args& a);
JSValueRef vlistRemoveKeys(const jsb::Args& a);
JSValueRef vlistInvalidate(const jsb::Args& a);
JSValueRef vlistMount(const jsb::Args& a);
JSValueRef vlistScrollTo(const jsb::Args& a);
JSValueRef vlistScrollToKey(const jsb::Args& a);
JSValueRef vlistScrollToEnd(const jsb::Args& a);
JSValueRef scrollTo(const jsb::Args& a);
JSValueRef getScroll(const jsb::Args& a);
JSValueRef setScrollThreshold(const jsb::Args& a);

// bind_tree_styles.cpp
JSValueRef setStyle(const jsb::Args& a);
JSValueRef mergeStyle(const jsb::Args& a);
JSValueRef setClass(const jsb::Args& a);
JSValueRef setTheme(const jsb::Args& a);
JSValueRef setNodeTheme(const jsb::Args& a);

// bind_tree_host.cpp: host UI services
JSValueRef debugInput(const jsb::Args& a);
JSValueRef getTextValue(const jsb::Args& a);
JSValueRef registerFont(const jsb::Args& a);
JSValueRef preloadImage(const jsb::Args& a);
JSValueRef toast(const jsb::Args& a);
JSValueRef isButtonPressed(const jsb::Args& a);
JSValueRef getBoundingClientRect(const jsb::Args& a);
JSValueRef getDisplaySize(const jsb::Args& a);

// bind_navigation.cpp: destinations, the navigation stack, layers and widget poses
JSValueRef open(const jsb::Args& a);
JSValueRef close(const jsb::Args& a);
JSValueRef routerOpen(const jsb::Args& a);
JSValueRef routerPush(const jsb::Args& a);
JSValueRef routerReplace(const jsb::Args& a);
JSValueRef routerPop(const jsb::Args& a);
JSValueRef routerHide(const jsb::Args& a);
JSValueRef routerRestore(const jsb::Args& a);
JSValueRef setLayer(const jsb::Args& a);
JSValueRef setWidgetPose(const jsb::Args& a);

// bind_tween.cpp: tweens
JSValueRef tweenCreate(const jsb::Args& a);
JSValueRef tweenControl(const jsb::Args& a);
JSValueRef tweenSeek(const jsb::Args& a);
JSValueRef tweenSetRate(const jsb::Args& a);
JSValueRef tweenGetTime(const jsb::Args& a);
JSValueRef tweenGetElapsed(const jsb::Args& a);
JSValueRef registerTweenEvent(const jsb::Args& a);

// bind_transitions.cpp
JSValueRef defineTransition(const jsb::Args& a);

// bind_tree_events.cpp
JSValueRef isHovered(const jsb::Args& a);
JSValueRef setEmitter(const jsb::Args& a);

}  // namespace treerows
