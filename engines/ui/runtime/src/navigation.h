#pragma once
// Destinations and the navigation stack: what is presented, what is still painted while it
// leaves, and the deferred destruction of destinations nothing holds any more. Main thread only.
//
// A ViewDest lives in the stack, as the presented destination, or both; once it is neither it is
// retired and destroyed by a task posted to the script queue, never inside the operation that
// retired it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ViewDest {
    uint8_t kind = 0;        ///< 0 screen node, 1 3D view, 2 2D view, 3 native host view
    void* node = nullptr;    ///< kind 0: the screen's core node
    uint32_t id = 0;         ///< kinds 1 and 2: the scene id
    int32_t hostViewId = 0;  ///< kind 3
    std::string name;        ///< kind 3
    std::string params;      ///< kind 3: JSON, "{}" when none
    bool retired = false;
    int32_t backTransition = 0;  ///< played when the stack pops back over this entry

    /// The identity scripts see: kind 3 the host view id, kinds 1 and 2 the id, kind 0 the node's
    /// script id (0 once the node is gone).
    double destId() const;
    /// The id the host's view calls get.
    int32_t hostId() const;
};

/// The single navigation stack; index 0 is the home page, the last entry the top.
class NavigationController {
public:
    void openHomePage(ViewDest* dest);
    void push(ViewDest* dest, int32_t transition, int32_t backTransition);
    void replace(ViewDest* dest, int32_t transition, int32_t backTransition);
    void pop(int32_t target, int32_t transition);
    void restore(int32_t transition);
    /// The index pop would keep as the new top, before range checks.
    int64_t resolvePopIndex(int32_t target) const;
    bool contains(const ViewDest* dest) const;
    bool holdsNode(const void* node) const;

    std::vector<ViewDest*> entries;

private:
    void notifyChange(ViewDest* dest, int32_t transition);
};

/// A new record; name and params count for kind 3 only. Null (with its log line) for a kind above 3 or a kind-0 id that is no live screen.
ViewDest* createDest(uint8_t kind, double id, const std::string& name, const std::string& params);
void presentDest(ViewDest* dest, int32_t transition);
void closeCurrentView(int32_t transition);
bool closeViewOf(uint8_t kind, double id, int32_t transition);
void retireDest(ViewDest* dest);
ViewDest* navCurrentDest();
bool navScreenLeaving(const void* node);
bool navAnyScreenLeaving();
void navRouterInit(ViewDest* dest, bool flag);
/// The stack, or null before the first routerOpen of the world.
NavigationController* navController();
/// Runs a transition for a channel, then done (when given); every transition plays as none during
/// a back gesture or when it is -1.
void playTransition(const void* key, const void* enter, const void* exit, int32_t transition,
                    std::function<void()> done = nullptr);
/// Forgets a node the tree is freeing.
void navNodeFreed(void* node);
/// Set while a committed back gesture is processed.
void navSetGestureBack(bool on);
/// Clears the shrunk root (the end of the navigation world reset).
void frameResetWorld();
/// The screen node whose tree node exists, for a kind-0 destination; null otherwise.
void* navLiveScreen(const ViewDest* dest);
