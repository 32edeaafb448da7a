#pragma once
// The node types that mean something to the runtime. `create` takes any non-empty type: one not
// listed here is a plain box. The script reference's node-type table is generated from this list
// (cmake/gen_rows.py reads the entries as written: name, measured by default, meaning).
#include <string_view>

struct NodeTypeInfo {
    std::string_view name;
    bool measured;  ///< made as a measured leaf unless the script says otherwise
    std::string_view meaning;
};

inline constexpr NodeTypeInfo kNodeTypes[] = {
    {"screen", false, "a destination's root (open, routerPush, pagers' pages); a theme root"},
    {"layer", false, "shown over destinations with setLayer; a theme root"},
    {"widget", false, "inserted into a screen or layer, mounted on the host after its children; shows and hides by its own display; a theme root"},
    {"text", true, "shows its text (setString 'text'); takes texts and images as inline runs"},
    {"image", true, "shows its src; may be an inline run of a text"},
    {"video", true, "shows its src"},
    {"input", true, "an editable one-line text (getTextValue)"},
    {"textarea", true, "an editable text of several lines (getTextValue)"},
    {"pager", false, "shows one tab of page stacks (pagerSetContent); takes no insert children"},
    {"vlist", false, "a virtual list (vlistInit, vlistSetKeys, vlistMount)"},
    {"scrollable", false, "a scroll container (scrollTo, getScroll, setScrollThreshold)"},
};

/// Whether a node of this type is made as a measured leaf by default.
constexpr bool nodeTypeMeasured(std::string_view type) {
    for (const NodeTypeInfo& t : kNodeTypes) {
        if (t.name == type) return t.measured;
    }
    return false;
}
