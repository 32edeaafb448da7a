/*
 * Turns pointer reports into enter, move and leave events for the one node under the pointer.
 * emitHover compares each report with the shared Hover state, and the enter listener's answer,
 * read by HoverResult, decides whether later moves are sent. The stored node is a raw pointer, so
 * hoverNodeFreed has to run before a node goes away.
 */
#include <runtime/host_queue.h>
#include <uicore/ui.h>
#include <uiruntime/native_events.h>
#include <uiruntime/tree_events.h>
#include <uiruntime/ui.h>

#include <memory>

namespace {

struct Hover {
    void* hovered = nullptr;
    bool wantsMove = false;
    // The position of the last report, updated even when no node is hovered.
    float lastX = 0, lastY = 0;
};

Hover& hover() {
    static Hover h;
    return h;
}

/// Both bits of a hover listener's answer that ask for move events.
constexpr uint32_t kWantsMoveBits = 0x300;

bool listens(void* node) {
    const TreeNode* t = treeNode(node);
    return t && (t->flags & kTreeFlagHoverListener);
}

void emitPlain(void* node, int kind, NuValue::Array values, std::unique_ptr<ResultHandler> handler = nullptr) {
    treeEmit(node, kind, std::move(values), handler);
}

/// Reads the enter listener's answer: move events are wanted while its node stays hovered.
class HoverResult final : public ResultHandler {
public:
    explicit HoverResult(void* node) : mNode(node) {}
    // Both bits are required: an answer of 0x300 asks for moves, 0x100 alone does not. Anything
    // but a number means no.
    void handle(JSContextRef ctx, JSValueRef value) override {
        bool wants = false;
        if (!jsb::jsc::isMarker(value) && JSValueIsNumber(ctx, jsb::norm(value)))
            wants = (jsb::toUint32(ctx, value) & kWantsMoveBits) == kWantsMoveBits;
        // The pointer may have moved on before the answer arrives, so an answer for another node
        // is ignored.
        if (hover().hovered == mNode) hover().wantsMove = wants;
        jsb::unprotect(value);
    }

private:
    void* mNode;
};

}  // namespace

void emitHover(void* node, float x, float y) {
    HostEntry entry;
    Hover& h = hover();
    const float dx = x - h.lastX, dy = y - h.lastY;
    if (node != h.hovered) {
        if (h.hovered) {
            if (listens(h.hovered))
                emitPlain(nullptr, kTreeEventHoverLeave, {NuValue(double(x)), NuValue(double(y)), NuValue(double(dx)), NuValue(double(dy))});
            // Cleared after the leave event, and whether or not the node listens.
            uicore::setNodeHovered(h.hovered, false);
        }
        // Must be stored before the enter event, because HoverResult accepts an answer only for
        // the node recorded here.
        h.hovered = node;
        h.wantsMove = false;
        if (node) {
            uicore::setNodeHovered(node, true);
            if (listens(node))
                emitPlain(node, kTreeEventHoverEnter, {NuValue(double(x)), NuValue(double(y))},
                          std::make_unique<HoverResult>(node));
        }
    } else if (node && h.wantsMove && !(dx == 0 && dy == 0)) {
        emitPlain(nullptr, kTreeEventHoverMove, {NuValue(double(x)), NuValue(double(y)), NuValue(double(dx)), NuValue(double(dy))});
    }
    // Updated last, since the deltas need the old position: from (10, 10) to (13, 14) they are 3
    // and 4.
    h.lastX = x;
    h.lastY = y;
}

void hoverNodeFreed(void* node) {
    Hover& h = hover();
    if (!node || node != h.hovered) return;
    // Sent before the state is cleared, while the node's flags can still be looked up.
    if (listens(node)) emitPlain(nullptr, kTreeEventHoverGone, {});
    h.hovered = nullptr;
    h.wantsMove = false;
}

bool hoverIsHovered(void* node) { return node && node == hover().hovered; }

void hoverResetWorld() {
    hover().hovered = nullptr;
    hover().wantsMove = false;
}
