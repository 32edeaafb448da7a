// UI tree operations from a script: the bytes are a list of four-byte steps (operation and three
// operands) over a pool of sixteen node handles, made into one script that creates, inserts,
// removes, destroys, styles, classes, pages and navigates nodes, drops handles, lays out and dumps;
// then the queued work is drained and a collection runs, so orphaned and collected nodes are freed
// as a long session frees them. Whatever the steps leave is taken down before the next input.
#include <uiruntime/bind_tree.h>
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>

#include <core/log.h>
#include <runtime/host_queue.h>
#include <uicore/passes.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tree_world.h"

namespace {

constexpr const char* kTypes[] = {"box", "column", "row", "text", "image", "screen", "widget", "pager", "layer", "vlist"};
constexpr const char* kProps[] = {"width", "height", "display", "flexDirection", "color", "fontSize", "margin", "padding"};
constexpr const char* kValues[] = {"10", "'50%'", "'none'", "'row'", "'red'", "null", "1e30", "-1", "NaN", "'auto'"};
constexpr size_t kMaxSteps = 512;

template <size_t N>
const char* pick(const char* const (&list)[N], uint8_t k) {
    return list[k % N];
}

/// The script id a step's operand names: a pool handle's id, or (high bit) a raw number.
std::string id(uint8_t k) {
    if (k & 0x80) return std::to_string(static_cast<int>(k & 0x7F) - 4);
    return "id(" + std::to_string(k % 16) + ")";
}

std::string step(uint8_t op, uint8_t a, uint8_t b, uint8_t c) {
    const std::string pa = id(a), pb = id(b), slot = std::to_string(a % 16);
    switch (op % 16) {
    case 0:
        return "n[" + slot + "] = T.create('" + pick(kTypes, b) + "', " + (c & 1 ? "true" : "false") + ")";
    case 1: return "T.insert(" + pa + ", " + pb + ", " + std::to_string(static_cast<int>(c) - 8) + ")";
    case 2: return "T.remove(" + pa + ", " + pb + ")";
    case 3: return "T.destroy(" + pa + ")";
    case 4: return "n[" + slot + "] = null";
    case 5: return std::string("T.setStyle(") + pa + ", '" + pick(kProps, b) + "', " + pick(kValues, c) + ")";
    case 6:
        return "T.mergeStyle(" + pa + ", {" + pick(kProps, b) + ": " + pick(kValues, c) + ", '$c" + std::to_string(b % 8) +
               "': {" + pick(kProps, c) + ": 1}, $hovered: {opacity: 0.5}})";
    case 7: return "T.setClass(" + pa + ", 'c" + std::to_string(b % 8) + "', " + (c & 1 ? "true" : "false") + ")";
    case 8: return "T.routerOpen(0, " + pa + ")";
    case 9: return "T.routerPush(0, " + pa + ", '', '', " + std::to_string(c % 3) + ", -1)";
    case 10: return "T.routerPop(" + std::to_string(static_cast<int>(c % 6) - 3) + ", -1)";
    case 11: return "T.open(0, " + pa + ", '', '', " + std::to_string(c % 2) + ")";
    case 12: return "T.pagerSetContent(" + pa + ", [" + pb + ", " + id(c) + "], [" + std::to_string(c % 3) + "], 0)";
    case 13: return "T.setString(" + pa + ", 'text', 'ab\\u00e9" + std::to_string(c) + "')";
    case 14: return "T.children(" + pa + "); T.parent(" + pb + ")";
    default: return "T.debugDump()";
    }
}

void setUp() {
    pkgSetLogSink([](int, const char*) {});  // refusals are expected by the thousand
    uitest::installTree();
    uitest::quietHostUi();
    onResize(800, 600);
    rttest::evalString(
        "var n = []; function id(k) { return n[k] ? n[k].id : 0; }"
        "function clear() { n = []; var kept = [];"
        "  for (var k = 1; k < 1024; ++k) { var p = T.parent(k); if (p) T.remove(p, k); }"
        "  T.routerOpen(0, 0); T.close(0, 0);"
        "  for (var k = 1; k < 1024; ++k) T.destroy(k); }");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setUp(), true);
    (void)ready;
    std::string script;
    for (size_t i = 0; i + 4 <= size && i / 4 < kMaxSteps; i += 4)
        script += "try { " + step(data[i], data[i + 1], data[i + 2], data[i + 3]) + "; } catch (e) {}\n";
    {
        HostEntry entry;
        rttest::evalString(script);
    }
    rttest::drainAll();
    {
        HostEntry entry;
        for (double k = 1; k < 64; ++k)
            if (void* node = treePtr(k)) uicore::calculate(node, 800, 600);
        rttest::evalString("clear()");
    }
    rttest::collectGarbage();
    rttest::drainAll();
    return 0;
}
