#pragma once
// Bulk conversion of value trees: one script call flattens a plain tree into numbers and one
// joined string that native code decodes (object keys as indices into a key table kept per world),
// and one script call builds a tree from the same form.
// Each engine call costs far more than the script's own property accesses, so a tree of thousands
// of nodes crosses in a few calls instead of several per node. The results, errors and the order
// in which getters run are those of the node-by-node conversions in values.cpp; anything the
// flattened form does not carry (typed arrays, class instances, other worlds' objects, symbols,
// proxies standing for arrays) is read node by node. Main thread only.
#include <runtime/nu_value.h>
#include <runtime/values.h>

#include <string>

namespace jsb {

/// Longer arrays are refused: a script can set any length without giving any element.
constexpr uint32_t kMaxArrayLength = 16777216;
inline std::string tooLongError() {
    return "an array longer than " + std::to_string(kMaxArrayLength) + " elements cannot cross";
}

/// The node-by-node deep read of values.cpp at a given depth (it may hand large subtrees back to
/// readTree).
bool readNode(JSContextRef ctx, JSValueRef value, NuValue& out, std::string& error, int depth, int limit);

namespace trees {

/// Arrays and objects with at least this many elements or names are read through readTree.
constexpr size_t kReadMinimum = 16;
/// Trees of at least this many nodes are made through makeTree.
constexpr size_t kMakeMinimum = 64;

enum class Read { kDone, kFailed, kUnavailable };

/// Reads the tree under a script object at `depth`. kUnavailable when the bulk path cannot
/// run here (a read nested in another bulk read, or no script helper); the caller reads the node
/// itself then.
Read readTree(JSContextRef ctx, JSValueRef root, NuValue& out, std::string& error, int depth, int limit);

/// The tree made as jsb::makeData makes it, unprotected; null when the bulk path cannot run
/// (the caller makes it node by node).
JSValueRef makeTree(JSContextRef ctx, const NuValue& value, MakeOther other);

/// Takes a new world's engine functions (Array.isArray and the like) before any of its scripts
/// runs; its script helpers are made from them on the world's first bulk conversion, so they keep
/// the engine's own functions even if a script replaces them.
void prepareWorld(JSGlobalContextRef ctx);

/// Drops what prepareWorld kept for a world; before its context is released.
void releaseWorld(JSGlobalContextRef ctx);

/// Switches the bulk paths on (the default) or off, so tests can compare both ways.
void setEnabled(bool on);

/// Nodes of a value, counting at most up to `cap`; 0 when it nests too deep for the bulk path.
size_t nodeCount(const NuValue& value, size_t cap);

}  // namespace trees
}  // namespace jsb
