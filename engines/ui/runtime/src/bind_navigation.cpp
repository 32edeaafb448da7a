// Rows of destinations, the navigation stack, layers and widget poses.
#include <core/log.h>
#include <uiruntime/tree.h>

#include <cmath>
#include <string>

#include "navigation.h"
#include "tree_rows.h"
#include "widgets.h"

namespace treerows {

namespace {

/// A transition id argument: ToInt32 when given (not undefined or null), else the default.
int32_t transitionOf(const jsb::Args& a, size_t i, int32_t fallback) {
    return present(a, i) ? int32Arg(a, i, fallback) : fallback;
}

/// Text of an optional argument; "" when missing, undefined, null or when its conversion threw.
std::string textArg(const jsb::Args& a, size_t i) {
    if (!present(a, i)) return {};
    jsb::Str s(a.ctx, a[i]);
    if (jsb::jsc::hasPending()) jsb::unprotect(jsb::jsc::takePending());
    return s.str();
}

uint8_t kindArg(const jsb::Args& a) { return static_cast<uint8_t>(uint32Arg(a, 0, 0) & 0xFF); }

/// The destination arguments (kind, id, name, params) made into a record, or null.
ViewDest* destArgs(const jsb::Args& a) {
    const uint8_t kind = kindArg(a);
    const double id = idArg(a, 1);
    const std::string name = textArg(a, 2);
    const std::string params = textArg(a, 3);
    return createDest(kind, id, name, params);
}

}  // namespace

JSValueRef open(const jsb::Args& a) {
    const int32_t transition = transitionOf(a, 4, 0);
    if (ViewDest* dest = destArgs(a)) presentDest(dest, transition);
    return nullptr;
}

JSValueRef close(const jsb::Args& a) {
    const uint8_t kind = kindArg(a);
    const double id = idArg(a, 1);
    closeViewOf(kind, id, transitionOf(a, 2, 0));
    return nullptr;
}

JSValueRef routerOpen(const jsb::Args& a) {
    const bool flag = a.count > 4 && jsb::toBool(a.ctx, a[4]);
    if (ViewDest* dest = destArgs(a)) navRouterInit(dest, flag);
    return nullptr;
}

namespace {

/// routerPush and routerReplace: a stack operation on a new destination; Error text without a stack.
JSValueRef stackRow(const jsb::Args& a, const char* missing,
                    void (NavigationController::*op)(ViewDest*, int32_t, int32_t)) {
    if (!navController()) return jsb::throwError(missing);
    const int32_t transition = transitionOf(a, 4, 0);
    const int32_t back = transitionOf(a, 5, -1);
    ViewDest* dest = destArgs(a);
    // The conversions above may have run script (valueOf, toString): the stack is looked up again.
    if (dest && navController()) (navController()->*op)(dest, transition, back);
    else delete dest;
    return nullptr;
}

}  // namespace

JSValueRef routerPush(const jsb::Args& a) {
    return stackRow(a, "Router.push before Router.init", &NavigationController::push);
}

JSValueRef routerReplace(const jsb::Args& a) {
    return stackRow(a, "Router.replace before Router.init", &NavigationController::replace);
}

JSValueRef routerPop(const jsb::Args& a) {
    const int32_t target = transitionOf(a, 0, 0);
    const int32_t transition = transitionOf(a, 1, -1);
    if (NavigationController* c = navController()) c->pop(target, transition);
    return nullptr;
}

JSValueRef routerHide(const jsb::Args& a) {
    closeCurrentView(transitionOf(a, 0, 0));
    return nullptr;
}

JSValueRef routerRestore(const jsb::Args& a) {
    const int32_t transition = transitionOf(a, 0, 0);
    if (NavigationController* c = navController()) c->restore(transition);
    return nullptr;
}

JSValueRef setLayer(const jsb::Args& a) {
    const uint8_t kind = kindArg(a);
    const double id = idArg(a, 1);
    const double layerId = a.count > 2 ? idArg(a, 2) : 0;
    // The layer is the third argument: a call that names it second would unbind silently.
    if (kind > 3 && kind != 255) {
        pkgLogf(3, "tree: setLayer(%u, %g, %g) refused: %u is no destination kind (0 screen, 1 3D scene, 2 2D "
                   "scene, 3 native view, 255 over every destination)",
                unsigned(kind), id, layerId, unsigned(kind));
        return nullptr;
    }
    if (kind == 255 && id != 0 && layerId == 0) {
        pkgLogf(3, "tree: setLayer(255, %g) refused: the layer node is the third argument, "
                   "setLayer(255, 0, layer); setLayer(255, 0, 0) unbinds the app layer",
                id);
        return nullptr;
    }
    TreeNode* layer = nullptr;
    if (a.count > 2) {
        if (layerId != 0) {
            layer = treeNode(layerId);
            if (!layer || layer->type != "layer") return jsb::throwType("_vuvoziTree.setLayer: not a live layer node");
        }
    }
    layerSet(kind, id, layer);
    return nullptr;
}

JSValueRef setWidgetPose(const jsb::Args& a) {
    TreeNode* widget = treeNode(idArg(a, 0));
    if (!widget || widget->type != "widget") return jsb::throwType("_vuvoziTree.setWidgetPose: not a live widget node");
    const double pose = idArg(a, 1);
    widgetSetPose(widget, pose >= 1 ? toInt32(pose) : 0);
    return nullptr;
}

}  // namespace treerows
