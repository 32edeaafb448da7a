#pragma once
// Enter and exit transitions of screens, widgets, layers and pager pages.
#include <cstdint>

/// What the tween bridge lends the transition layer; either may be null.
struct TransitionHooks {
    /// A node's tween target key; 0 when the node cannot be a target.
    uint32_t (*keyOf)(const void* node) = nullptr;
    /// Drops the animated override of one property so the styled value shows again.
    void (*restore)(const void* node, const char* property) = nullptr;
};

/// Stores the hooks, replacing earlier ones.
void transitionInit(TransitionHooks hooks);
