#pragma once
// Virtual lists and scroll containers of the UI runtime. A "vlist" node's rows are decided by the
// UI core's list model; the runtime turns its decisions into script events (23: keys to unmount
// and to mount, delivered synchronously while the model waits; 24: an edge reached, queued) and
// keeps, per list, the script node mounted for each key. Scroll commands go to the host's queued
// UI table. Main thread only.
#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <string>
#include <vector>

struct TreeNode;

/// Most keys one call takes; a longer key array is refused with one error line.
inline constexpr uint32_t kVListMaxKeys = 16777216;

/// Hands the three list callbacks to the UI core.
void vlistInstallHandlers();
/// Makes a "vlist" node a list (once; a second call changes nothing).
void vlistCreate(TreeNode* t, float overscan, bool anchorEnd, float startThreshold, float endThreshold);
/// Drops the list's rows (their script nodes survive, detached) and its model.
void vlistTeardown(void* list);

void vlistSetKeysCmd(TreeNode* t, const std::vector<const char*>& keys, const std::vector<float>& estimates);
void vlistInsertKeysCmd(TreeNode* t, int position, const std::vector<const char*>& keys,
                        const std::vector<float>& estimates);
void vlistRemoveKeysCmd(TreeNode* t, const std::vector<const char*>& keys);
void vlistInvalidateCmd(TreeNode* t, const char* key);
/// Mounts item as the row of key; an item attached anywhere is refused with an error line.
/// `keyValue`, when the script gave the key as a string, is kept with the row and handed back in
/// the event that unmounts it.
void vlistMountCmd(TreeNode* list, const char* key, TreeNode* item, JSValueRef keyValue = nullptr);
/// The key text of a string a running event 23 handed to the script as a key to mount (the very
/// value, not an equal one), valid while that event runs; null for any other value.
const char* vlistHandedKey(JSValueRef value);
/// Scrolls to a logical offset, a key's row or the end (clamped to the scroll range).
void vlistScrollToCmd(TreeNode* t, float offset, bool animated);
void vlistScrollToKeyCmd(TreeNode* t, const char* key, bool animated);
void vlistScrollToEndCmd(TreeNode* t, bool animated);
/// Asks the host to scroll the list to a physical offset, clamped to [0, content - height].
void vlistScrollClamped(TreeNode* t, float offset, bool animated);

/// The list a script node is mounted in; null when none.
void* vlistListOfItem(void* node);
/// The mounted script nodes of a list by ascending row offset (rows without an offset last).
std::vector<void*> vlistMountedItems(void* list);
/// Mounted rows over all lists (tests).
size_t vlistMountedCount();

/// Reads a key array: false (with one error line naming the row) when it holds more than
/// kVListMaxKeys; anything but an array reads as no keys. Elements without a string form read "".
bool readKeys(JSContextRef ctx, JSValueRef value, const char* row, std::vector<std::string>& keys,
              std::vector<const char*>& pointers);
/// Exactly n estimates; missing ones (no array, a short one) read as 0.
void readEstimates(JSContextRef ctx, JSValueRef value, size_t n, std::vector<float>& out);

/// The scroll threshold of any node: t > 0, else 0; the last reported position is forgotten.
void setScrollThreshold(TreeNode* t, float threshold);
