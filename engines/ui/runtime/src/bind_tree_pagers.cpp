// Rows of pagers. Arguments are converted first and the pager looked up last: a conversion may
// run script that frees the node. No row throws or logs of its own, but an array longer than a
// pager takes is refused with one error line.
#include <core/log.h>
#include <uiruntime/pagers.h>
#include <uiruntime/tree.h>

#include <cmath>

#include "tree_rows.h"

namespace treerows {

namespace {

TreeNode* pagerNode(double id) {
    TreeNode* t = treeNode(id);
    return t && t->type == "pager" ? t : nullptr;
}

/// Elements of an array argument as numbers (NaN where the conversion throws); anything but an
/// array reads as empty. False, with one error line, when it holds more than kPagerMaxPages.
bool readNumbers(const jsb::Args& a, size_t i, const char* what, std::vector<double>& out) {
    out.clear();
    if (i >= a.count) return true;
    JSContextRef ctx = a.ctx;
    uint32_t n = 0;
    JSObjectRef array = arrayOf(ctx, a[i], n);
    if (!array) return true;
    if (n > kPagerMaxPages) {
        pkgLogf(3, "pager: pagerSetContent of %u %s refused (at most %u)", n, what, kPagerMaxPages);
        return false;
    }
    out.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        JSValueRef exc = nullptr;
        JSValueRef element = JSObjectGetPropertyAtIndex(ctx, array, k, &exc);
        const double v = exc || !element ? NAN : JSValueToNumber(ctx, element, &exc);
        out.push_back(exc ? NAN : v);
    }
    return true;
}

}  // namespace

JSValueRef pagerSetContent(const jsb::Args& a) {
    const double id = idArg(a, 0);
    std::vector<double> ids, sizes;
    const bool read = readNumbers(a, 1, "pages", ids) && readNumbers(a, 2, "tab sizes", sizes);
    const int32_t selected = read ? int32Arg(a, 3, 0) : 0;
    dropPending();
    if (!read) return nullptr;
    // Ids name nodes once every conversion has run.
    std::vector<void*> pages(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) pages[k] = treePtr(ids[k]);
    std::vector<int32_t> tabSizes(sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k) tabSizes[k] = toInt32(sizes[k]);
    ::pagerSetContent(pagerNode(id), pages, tabSizes, selected);
    return nullptr;
}

JSValueRef pagerSelect(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const int32_t index = int32Arg(a, 1, 0);
    const bool animated = a.count > 2 && jsb::toBool(a.ctx, a[2]);
    dropPending();
    ::pagerSelect(pagerNode(id), index, animated);
    return nullptr;
}

namespace {

/// A row taking (pager, page, transition, popTransition).
template <void (*Op)(TreeNode*, void*, int32_t, int32_t)>
JSValueRef pageRow(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const double page = idArg(a, 1);
    const int32_t transition = int32Arg(a, 2, 0), popTransition = int32Arg(a, 3, 0);
    dropPending();
    Op(pagerNode(id), treePtr(page), transition, popTransition);
    return nullptr;
}

/// A row taking (pager, transition).
template <void (*Op)(TreeNode*, int32_t)>
JSValueRef popRow(const jsb::Args& a) {
    const double id = idArg(a, 0);
    const int32_t transition = int32Arg(a, 1, 0);
    dropPending();
    Op(pagerNode(id), transition);
    return nullptr;
}

}  // namespace

JSValueRef pagerPush(const jsb::Args& a) { return pageRow<::pagerPush>(a); }
JSValueRef pagerReplace(const jsb::Args& a) { return pageRow<::pagerReplace>(a); }
JSValueRef pagerPop(const jsb::Args& a) { return popRow<::pagerPop>(a); }
JSValueRef pagerPopToRoot(const jsb::Args& a) { return popRow<::pagerPopToRoot>(a); }

}  // namespace treerows
