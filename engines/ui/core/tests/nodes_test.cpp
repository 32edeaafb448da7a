// Node store, handles and lifecycle of the UI core. The library state is process-wide, so every
// test makes its own roots and leaves the environment as it found it.
#include <uicore/engine.h>
#include <uicore/registry.h>
#include <uicore/ui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace uicore;

// Lists a key's layers in stored order as readable pairs; a key the store does not hold gives an
// empty list. Numbers go through std::to_string, so expected values must be built the same way.
std::vector<std::pair<uint16_t, std::string>> dump(const store::Store& s, uint32_t key) {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const auto& [l, v] : s.layers(key)) {
        if (const auto* t = std::get_if<text::Text>(&v)) out.emplace_back(l, std::string(t->bytes()));
        else if (const float* f = std::get_if<float>(&v)) out.emplace_back(l, std::to_string(*f));
        else out.emplace_back(l, "unset");
    }
    return out;
}

using Pairs = std::vector<std::pair<uint16_t, std::string>>;

TEST(UiStore, LayersStaySortedAndSingleTurnsIntoList) {
    store::Store s;
    s.insert(1, 256, text::Text("a"));
    EXPECT_FALSE(s.find(1)->is_list);
    s.insert(1, 300, text::Text("b"));
    s.insert(1, 272, text::Text("c"));
    EXPECT_EQ(dump(s, 1), (Pairs{{256, "a"}, {272, "c"}, {300, "b"}}));
    // Inserting into a layer the key already has replaces the value in place. Unset is a value of
    // its own: the pair stays and still occupies the layer.
    s.insert(1, 272, store::Unset{});
    EXPECT_EQ(dump(s, 1), (Pairs{{256, "a"}, {272, "unset"}, {300, "b"}}));

    // A list shrunk to one pair stays a list and later inserts sort into it.
    ASSERT_TRUE(s.erase(1, 256));
    ASSERT_TRUE(s.erase(1, 300));
    EXPECT_TRUE(s.find(1)->is_list);
    s.insert(1, 260, 2.0f);
    EXPECT_EQ(dump(s, 1), (Pairs{{260, std::to_string(2.0f)}, {272, "unset"}}));
    EXPECT_FALSE(s.erase(1, 999));

    // Erasing a single pair removes the property; keys keep their creation order.
    s.insert(9, 256, 1.0f);
    s.insert(3, 256, 1.0f);
    s.insert(5, 300, 1.0f);
    EXPECT_TRUE(s.erase(9, 256));
    EXPECT_EQ(s.find(9), nullptr);
    s.insert(9, 256, 1.0f);
    // Key 9 was erased and made again, so it now comes after 3 and 5. Key 5 is absent because its
    // value sits in layer 300, and key 1 has only 260 and 272 left.
    EXPECT_EQ(s.with_layer(256), (std::vector<uint32_t>{3, 9}));
}

TEST(UiStore, MergeIntoAnOccupiedLayerMovesEverything) {
    store::Store s;
    const std::string long_text(40, 'x');  // a heap text is copied, not shared
    s.insert(1, 300, text::Text(long_text));
    s.insert(1, 310, text::Text("old"));
    s.insert(2, 300, 4.0f);
    s.insert(3, 256, 1.0f);
    // Key 1 has values in both layers and the moved one wins over "old"; key 2 has nothing in 310
    // and simply changes layer.
    s.merge_layer(300, 310);
    EXPECT_EQ(dump(s, 1), (Pairs{{310, long_text}}));
    EXPECT_EQ(dump(s, 2), (Pairs{{310, std::to_string(4.0f)}}));
    EXPECT_TRUE(s.with_layer(300).empty());
    s.reset_layer(310);
    // Resetting 310 empties keys 1 and 2, and a property without values is dropped, so key 3 in
    // layer 256 is the one left.
    EXPECT_EQ(s.props().size(), 1u);
}

// The store against a plain map over random inserts (texts made in place or moved in, numbers)
// and erases, with keys that share their low bits; a text set from a view of the value it
// replaces keeps its bytes.
TEST(UiStore, MatchesAMapModelAndTakesAViewOfItsOwnValue) {
    store::Store s;
    std::map<uint32_t, std::map<uint16_t, std::string>> model;
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const uint32_t keys[] = {1, 65, 129, 2, 66, 64};  // 1, 65 and 129 share their low six bits
    const uint16_t layers[] = {256, 272, 300};
    for (int step = 0; step < 3000; ++step) {
        const uint32_t key = keys[next() % 6];
        const uint16_t l = layers[next() % 3];
        const std::string text = std::string(next() % 30, 'a') + std::to_string(step);
        switch (next() % 4) {
            case 0: s.insert_text(key, l, text), model[key][l] = text; break;
            case 1: s.insert(key, l, text::Text(text)), model[key][l] = text; break;
            case 2: s.insert(key, l, 1.0f), model[key][l] = std::to_string(1.0f); break;
            default:
                EXPECT_EQ(s.erase(key, l), model.count(key) && model[key].erase(l)) << step;
                if (model.count(key) && model[key].empty()) model.erase(key);
        }
        for (const uint32_t k : keys) {
            Pairs want;
            if (model.count(k))
                for (const auto& [wl, wv] : model[k]) want.emplace_back(wl, wv);
            ASSERT_EQ(dump(s, k), want) << step << " key " << k;
            EXPECT_EQ(s.find(k) != nullptr, model.count(k) == 1) << step;
        }
    }
    // One text is short and one is long, so the overlap is tried with different kinds of text
    // storage.
    for (const std::string& text : {std::string("short"), std::string(40, 'z')}) {
        store::Store own;
        own.insert_text(5, 256, "x" + text);
        // The key has one layer, so its value is in `single` and not in a list. `text::` still
        // names the namespace although a variable called text is in scope, because a name before
        // :: is looked up among namespaces and types.
        const std::string_view held = std::get<text::Text>(own.find(5)->single.second).bytes();
        // The new value is a view into the old one, one byte in. The store has to take the bytes
        // before it overwrites or releases the old text.
        own.insert_text(5, 256, held.substr(1));
        EXPECT_EQ(dump(own, 5), (Pairs{{256, text}}));
    }
}

TEST(UiHandles, BadHandlesDoNothing) {
    const void* root = createNodeRoot(7);
    ASSERT_NE(root, nullptr);
    const uintptr_t h = reinterpret_cast<uintptr_t>(root);
    EXPECT_EQ(getScreenId(root), 7u);
    const void* dead = createNodeRoot(8);
    freeNode(dead);
    // A handle has 21 slot bits with ten generation bits above them, so bits 31 and 32 lie outside
    // the format and setting either must make the handle invalid. The others are null, a handle
    // whose node was freed, and the highest slot number with generation zero.
    const void* bad[] = {nullptr, reinterpret_cast<const void*>(h | 0x80000000u),
                         reinterpret_cast<const void*>(h | (uintptr_t(1) << 32)), dead,
                         reinterpret_cast<const void*>(uintptr_t(0x1FFFFF))};
    for (const void* b : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(b));
        EXPECT_EQ(getScreenId(b), 0u);
        EXPECT_EQ(createNode(b, 0, 0), nullptr);
        EXPECT_EQ(cuiChildCount(b), 0u);
        EXPECT_TRUE(cuiOwnDisplayed(b));
        // Adoption is tried with the bad handle on either side. The checks after the loop show
        // that the live root kept its screen and gained no parent.
        adoptNode(b, root, 0);
        adoptNode(root, b, 0);
        freeNode(b);
        setNodeClass(b, "x", true);
        setStringExt(256, b, "opacity", "1");
    }
    EXPECT_EQ(getScreenId(root), 7u);
    EXPECT_EQ(getParentNode(root), nullptr);
    freeNode(root);
}

// A live node's generation bits with no slot, its slot with another generation, name no node; the
// live handle still does.
TEST(UiHandles, OnlyTheWholeHandleNamesItsNode) {
    // A non-zero screen is needed here: getScreenId answers 0 for a handle that names no node.
    const void* root = createNodeRoot(4);
    ASSERT_NE(root, nullptr);
    const uintptr_t h = reinterpret_cast<uintptr_t>(root);
    const uintptr_t slot_bits = 0x1FFFFF, generation = h & ~slot_bits;
    const uintptr_t others[] = {generation, h + (uintptr_t(1) << 21), h & slot_bits};
    for (const uintptr_t o : others) {
        // With generation zero the slot bits alone are the whole handle, and in slot zero the
        // generation bits alone are. Such a value names the live node correctly, so it is skipped.
        if (o == h) continue;
        SCOPED_TRACE(o);
        EXPECT_EQ(getScreenId(reinterpret_cast<const void*>(o)), 0u);
    }
    EXPECT_EQ(getScreenId(root), 4u);
    freeNode(root);
}

TEST(UiHandles, AdoptionMovesTheWholeSubtreeToTheParentsScreen) {
    const void* parent = createNodeRoot(5);
    const void* moved = createNodeRoot(3);
    // Keeps all 16 handles of the subtree: the root, 3 children, 6 below them and 6 below those.
    std::vector<const void*> all{moved};
    // Three levels with siblings at each, so the walk has to climb back more than one level.
    for (int a = 0; a < 3; ++a) {
        const void* mid = createNode(moved, a, 0);
        all.push_back(mid);
        for (int b = 0; b < 2; ++b) {
            const void* leaf = createNode(mid, b, 0);
            all.push_back(leaf);
            all.push_back(createNode(leaf, 0, 0));
        }
    }
    const void* sibling = createNodeRoot(3);
    adoptNode(parent, sibling, 0);
    // Index 0 puts this subtree in front of the sibling adopted just before, so its root has a
    // next sibling in the new parent while the screen change walks down and back up.
    adoptNode(parent, moved, 0);
    for (const void* n : all) EXPECT_EQ(getScreenId(n), 5u);
    EXPECT_EQ(getScreenId(sibling), 5u);
    freeNode(parent);
}

// The handle format keeps ten generation bits: after 1,024 reuses of one slot a stale handle names
// the new node. Widening the handle is a deliberate format change, so this test pins the limit.
TEST(UiHandles, StaleHandleAliasesAfter1024ReusesOfASlot) {
    const void* first = createNodeRoot(1);
    freeNode(first);
    const void* again = nullptr;
    // Each round frees the node so that the next create gets the same slot with the next
    // generation. The first 1023 reuses differ from `first`; the 1024th wraps back to its
    // generation, and screen 2 instead of 1 shows that the new node answers.
    for (int k = 0; k < 1024; ++k) {
        again = createNodeRoot(2);
        EXPECT_EQ(getScreenId(first), k == 1023 ? 2u : 0u) << k;
        // The last node stays alive, because it is compared with the old handle and freed after
        // the loop.
        if (k < 1023) freeNode(again);
    }
    EXPECT_EQ(again, first);
    freeNode(again);
}

TEST(UiLifecycle, PositionsWrapAndAdoptTakesOnlyRoots) {
    const void* root = createNodeRoot(3);
    const void* a = createNode(root, 0, 0);
    const void* b = createNode(root, 65536, 0);  // wraps to 0: first
    const void* c = createNode(root, 1000, 0);   // past the end: last
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(cuiChildAt(root, 0), b);
    EXPECT_EQ(cuiChildAt(root, 1), a);
    EXPECT_EQ(cuiChildAt(root, 2), c);

    const void* other = createNodeRoot(4);
    adoptNode(other, a, 0);  // `a` has a UI parent
    EXPECT_EQ(getParentNode(a), root);
    const void* loose = createNodeRoot(9);
    // Goes between b and a, so the children become b, loose, a. The adopted root also takes over
    // the parent's screen, 3 in place of 9.
    adoptNode(root, loose, 1);
    EXPECT_EQ(getParentNode(loose), root);
    EXPECT_EQ(getScreenId(loose), 3u);
    EXPECT_EQ(cuiChildAt(root, 1), loose);
    detachNode(other, loose);  // not its parent
    EXPECT_EQ(getParentNode(loose), root);
    detachNode(root, loose);
    EXPECT_EQ(getParentNode(loose), nullptr);
    freeNode(root);
    freeNode(other);
    // Detaching made this a root again, so freeing `root` did not take it along and it needs its
    // own call.
    freeNode(loose);
}

TEST(UiLifecycle, ChildCursorStaysRightAcrossAnInsert) {
    const void* root = createNodeRoot(0);
    std::vector<const void*> kids;
    // 65535 is the largest position that does not wrap to a small one, and past the end it means
    // append.
    for (int k = 0; k < 50; ++k) kids.push_back(createNode(root, 65535, 0));
    for (int k = 0; k < 50; ++k) ASSERT_EQ(cuiChildAt(root, k), kids[k]) << k;
    EXPECT_EQ(cuiChildAt(root, 50), nullptr);
    EXPECT_EQ(cuiChildAt(root, 10), kids[10]);
    // The last read was index 10, so this insert lands directly after the position a remembered
    // cursor would hold. From here on kids[k] with k of 11 or more sits at index k + 1.
    const void* inserted = createNode(root, 11, 0);
    EXPECT_EQ(cuiChildAt(root, 11), inserted);
    EXPECT_EQ(cuiChildAt(root, 12), kids[11]);
    // kids[12] is at index 13 by now. Removing it moves kids[13] down from 14 to 13, which is what
    // the next read expects.
    freeNode(kids[12]);
    EXPECT_EQ(cuiChildAt(root, 13), kids[13]);
    freeNode(root);
}

// The free handler receives the node and nothing else, so the record has to be a global. The test
// that uses it clears it first.
std::vector<const void*> g_freed;
void record_free(const void* n) { g_freed.push_back(n); }

TEST(UiLifecycle, FreeCallsTheHandlerOnceAndUnlinksRunsAndGuests) {
    const void* host_root = createNodeRoot(0);
    const void* host = createNode(host_root, 0, 0);
    const void* leaf = createNode(host, 0, 0);
    const void* run = createNodeRoot(0);
    const void* guest = createNodeRoot(0);
    // The run hangs on the leaf and the guest on the host itself, so freeing the host must clear a
    // link to a descendant as well as one to the freed node. Both are roots, not children, and
    // survive the free.
    setNodeInlineHost(run, leaf);
    setNodeCascadeHost(guest, host);
    EXPECT_EQ(getNodeInlineHost(run), leaf);

    // A class on the host reaches the guest root and the run (through the leaf) while linked.
    const uint16_t l = getLayer(nullptr, "$free-test");
    setStringExt(l, guest, "opacity", "0.25");
    setNodeClass(host, "free-test", true);
    // This reaches the live library state and not a snapshot: the same object is used after the
    // free below and must show its effects.
    Ctx c = engine::ctx();
    EXPECT_TRUE(cascade::active(c, handle::from_ptr(guest), l));
    EXPECT_TRUE(cascade::active(c, handle::from_ptr(run), l));

    g_freed.clear();
    setNodeFreeHandler(record_free);
    freeNode(host);
    // Removed before the clean-up at the end, so that those frees are not recorded.
    setNodeFreeHandler(nullptr);
    // The leaf dies with the host but is not reported: the handler runs for the node passed to
    // freeNode, not for its descendants.
    EXPECT_EQ(g_freed, std::vector<const void*>{host});
    EXPECT_EQ(getScreenId(leaf), 0u);
    EXPECT_EQ(getNodeInlineHost(run), nullptr);
    // Looked up again after the free, and tested for null before the link fields are read. A field
    // value of 0 means no link.
    const NodeData* r = c.nodes.get(handle::from_ptr(run));
    const NodeData* g = c.nodes.get(handle::from_ptr(guest));
    ASSERT_TRUE(r && g);
    EXPECT_EQ(r->inline_host, 0u);
    EXPECT_EQ(r->cascade_host, 0u);
    EXPECT_EQ(g->cascade_host, 0u);
    EXPECT_EQ(g->theme_host, 0u);
    EXPECT_FALSE(cascade::active(c, handle::from_ptr(guest), l));
    EXPECT_FALSE(cascade::active(c, handle::from_ptr(run), l));
    for (const void* n : {host_root, run, guest}) freeNode(n);
}

// State for the forEachNode callback, which is a plain function with one void pointer and cannot
// capture: the nodes seen so far, the node that triggers the free, and the node to free.
struct Visit {
    std::vector<const void*> seen;
    const void* free_when = nullptr;
    const void* victim = nullptr;
};

TEST(UiLifecycle, ForEachNodeSkipsASubtreeFreedInItsCallback) {
    const void* root = createNodeRoot(0);
    const void* a = createNode(root, 65535, 0);
    const void* a1 = createNode(a, 65535, 0);
    const void* b = createNode(root, 65535, 0);
    const void* b1 = createNode(b, 65535, 0);
    Visit v{{}, a1, b};
    forEachNode(root, [](const void* n, void* d) {
        auto* v = static_cast<Visit*>(d);
        v->seen.push_back(n);
        // At a1 the walk's next stop would be b, the node freed here. A walk that had already
        // picked its next node would go on into b and b1.
        if (n == v->free_when) freeNode(v->victim);
    }, &v);
    EXPECT_EQ(v.seen, (std::vector<const void*>{root, a, a1}));
    EXPECT_EQ(getScreenId(b1), 0u);
    const uint32_t before = cuiNodeCount();
    freeNode(root);
    // b and b1 were gone before the count was taken, so freeing the root removes the three that
    // remain: root, a and a1.
    EXPECT_EQ(cuiNodeCount(), before - 3);
}

}  // namespace

namespace {

TEST(UiThemes, GetThemeValueKeepsItsTextUntilTheValueChanges) {
    setThemeValue("pointer-test", "12px");
    const char* first = getThemeValue("pointer-test");
    EXPECT_STREQ(first, "12px");
    // EXPECT_EQ on two char pointers compares addresses, so this asks for the same buffer and not
    // merely the same text.
    EXPECT_EQ(getThemeValue("pointer-test"), first);
    setThemeValue("pointer-test", "13px");
    // The value is fetched afresh, and `first` is not used again: a returned pointer is good only
    // until its value changes.
    EXPECT_STREQ(getThemeValue("pointer-test"), "13px");
    setThemeValue("pointer-test", nullptr);
    // A removed value reads as an empty string and not as null, so callers can use the result
    // without a check. The same goes for a null name.
    EXPECT_STREQ(getThemeValue("pointer-test"), "");
    EXPECT_STREQ(getThemeValue(nullptr), "");
}

TEST(UiThemes, ColoursAndEmptyNeedles) {
    EXPECT_EQ(getColor("rebeccapurple"), 0x663399FFu);
    // Names that cannot be read as a colour give 0, which is also fully transparent black. The
    // alpha is the lowest byte, as the FF in the line above shows.
    EXPECT_EQ(getColor("\xff" "red"), 0u);
    EXPECT_EQ(getColor(nullptr), 0u);
    // An empty needle counts as not found, unlike std::string::find, which reports a match at
    // position 0.
    EXPECT_FALSE(theme::contains("abc", ""));
    EXPECT_TRUE(theme::contains("abc", "bc"));
}

int g_transitions = 0;

// Without transition timing every flip applies its values directly; an installed handler is
// called for nothing and a removed one leaves nothing queued.
TEST(UiLayers, FlipsApplyValuesWhetherOrNotAHandlerIsInstalled) {
    const void* root = createNodeRoot(0);
    const uint16_t l = getLayer(nullptr, "$flip-test");
    setStringExt(l, root, "opacity", "0.5");
    // The handler is a function pointer, so the lambda captures nothing and counts in the global.
    setLayerTransitionHandler([](const void*, int, unsigned short, const CuiLayerTransitionProp*, int, float, float,
                                 const char*) { ++g_transitions; });
    Ctx c = engine::ctx();
    setNodeClass(root, "flip-test", true);
    EXPECT_TRUE(cascade::wins(c, handle::from_ptr(root), registry::hash("opacity"), l));
    setLayerTransitionHandler(nullptr);
    setNodeClass(root, "flip-test", false);
    EXPECT_FALSE(cascade::wins(c, handle::from_ptr(root), registry::hash("opacity"), l));
    EXPECT_EQ(g_transitions, 0);
    EXPECT_TRUE(c.style.handoffs.empty());
    freeNode(root);
}

}  // namespace

namespace {

TEST(UiNodeRecord, ALengthAndAFanNeverShareAKey) {
    NodeData n(1, 0, 0);
    const LengthKey a{1, 2}, b{1, 3};
    n.set_length(a, uilayout::Length::pixels(5));
    n.set_length(b, uilayout::Length::pixels(6));
    // A key holds a length or a fan, and setting one drops the other. 255 stands for "no fan", so
    // it cannot be told apart from a stored fan of 255.
    n.set_fan(a, 7);
    EXPECT_FALSE(n.length(a));
    EXPECT_EQ(n.fan(a), 7);
    EXPECT_EQ(n.length(b)->value(), 6);
    n.set_length(a, uilayout::Length::pixels(8));
    EXPECT_EQ(n.fan(a), 255);
    // An empty optional removes the entry. The neighbouring key b must keep its length when that
    // happens.
    n.set_length(a, std::nullopt);
    EXPECT_FALSE(n.length(a));
    EXPECT_EQ(n.length(b)->value(), 6);
    EXPECT_EQ(n.fan(LengthKey{2, 2}), 255);
}

TEST(UiLifecycle, WidgetBoxesWrapRootsAndGoWhenTheWidgetMoves) {
    Ctx c = engine::ctx();
    const void* page = createNodeRoot(5);
    const void* widget = createNodeRoot(6);
    const void* inner = createNode(widget, 0, 0);
    EXPECT_FALSE(lifecycle::widget_box(c, handle::from_ptr(inner)));  // has a UI parent
    const std::optional<NodeId> box = lifecycle::widget_box(c, handle::from_ptr(widget));
    ASSERT_TRUE(box);
    EXPECT_EQ(lifecycle::widget_box(c, handle::from_ptr(widget)), box);  // the same box again
    EXPECT_EQ(getParentNode(widget), nullptr);  // a box is no UI parent
    // Getting a real parent makes the box pointless, so adoption drops it from the layout tree and
    // moves the widget's subtree from screen 6 to 5.
    adoptNode(page, widget, 0);
    EXPECT_EQ(getParentNode(widget), page);
    EXPECT_EQ(getScreenId(inner), 5u);
    EXPECT_FALSE(c.tree.contains(*box));

    const void* other = createNodeRoot(0);
    const std::optional<NodeId> box2 = lifecycle::widget_box(c, handle::from_ptr(other));
    ASSERT_TRUE(box2);
    widgetDetach(other);
    EXPECT_FALSE(c.tree.contains(*box2));
    // The widget must be left without a layout parent too, not only without its box, or it would
    // still point at a node that is gone.
    EXPECT_FALSE(c.tree.parent(NodeId{c.nodes.get(handle::from_ptr(other))->id()}));
    // A detached widget can be boxed again; the box is made anew, since the former one has left
    // the tree.
    const std::optional<NodeId> box3 = lifecycle::widget_box(c, handle::from_ptr(other));
    freeWidget(other);  // the box goes with it
    EXPECT_FALSE(c.tree.contains(*box3));
    freeNode(page);
}

}  // namespace

namespace {

// A layout pass requires a measurer. The nodes here have no text, so an empty result is enough.
struct NoText : uilayout::Measurer {
    uilayout::MeasureOutput measure(NodeId, const uilayout::MeasureRequest&) override { return {}; }
};

// The inset variables reach a layout pass: a child as wide as comfort-bottom and as tall as
// safe-bottom follows the device inset, the bar bit and a keyboard override on its root.
TEST(UiEnvironment, InsetsAndTheKeyboardReachALayoutPass) {
    Ctx c = engine::ctx();
    const void* root = createNodeRoot(0);
    const void* child = createNode(root, 0, 0);
    const NodeId rid = c.nodes.get(handle::from_ptr(root))->id();
    const NodeId cid = c.nodes.get(handle::from_ptr(child))->id();
    uilayout::Style s;
    // A factor of 1 on variable 11, comfort-bottom, and below it on variable 7, safe-bottom. The
    // computed size therefore shows the two variables directly in pixels.
    s.width = uilayout::Length::variable(1, 11);
    s.height = uilayout::Length::variable(1, 7);
    c.tree.set_style(cid, s);
    NoText text;
    // Gives the root a viewport for one pass and takes it away again, so each call lays out afresh
    // with the insets in force at that moment.
    auto size = [&] {
        c.tree.set_viewport(rid, uilayout::Viewport::fixed(500, 500));
        c.tree.compute_layout(text);
        c.tree.clear_viewport(rid);
        const uilayout::NodeLayout& l = c.tree.layout(cid);
        return std::pair<float, float>(l.width, l.height);
    };
    setSafePaddings(nullptr, 0, 0, 34, 0);
    EXPECT_EQ(size(), (std::pair<float, float>(34, 34)));
    setSafeAreaBars(4);
    // The bar bit adds 8 to comfort-bottom and leaves safe-bottom alone: 34 + 8 = 42. The keyboard
    // override then replaces the 34 for this root, giving 100 + 8 = 108.
    EXPECT_EQ(size(), (std::pair<float, float>(42, 34)));
    overrideRootSafeBottom(root, 100);
    EXPECT_EQ(size(), (std::pair<float, float>(108, 100)));
    // -1 lifts the override. The insets and bars are process-wide, so they go back to zero before
    // other tests run; with no inset and no bar, comfort-bottom still has its 8.
    overrideRootSafeBottom(root, -1);
    setSafeAreaBars(0);
    setSafePaddings(nullptr, 0, 0, 0, 0);
    EXPECT_EQ(size(), (std::pair<float, float>(8, 0)));
    freeNode(root);
}

}  // namespace

namespace {

// Staged names are kept as hashes, so the name is hashed the same way before the search.
bool staged(const StyleState& s, std::string_view name) {
    return std::find(s.staged_names.begin(), s.staged_names.end(), registry::hash(name)) != s.staged_names.end();
}

// What a change stages decides what the next apply re-resolves.
TEST(UiThemes, ChangesStageTheirNamesAndVariables) {
    Ctx c = engine::ctx();
    // Flushes whatever earlier tests staged. The checks below compare the whole variable mask, so
    // one leftover bit would fail them.
    applyTheme();
    EXPECT_TRUE(c.style.staged_names.empty());
    EXPECT_EQ(c.style.dirty_vars, 0u);
    setThemeValue("comfort-bottom", "20");
    EXPECT_EQ(c.style.dirty_vars, uint64_t(1) << 11);
    EXPECT_TRUE(staged(c.style, "comfort-bottom"));
    setThemeValue("comfort-bottom", "");
    applyTheme();

    const void* root = createNodeRoot(0);
    setNodeThemeValue(root, "safe-left", "4");
    // Bit 8 is safe-left and bit 12 is comfort-left, which depends on it. A value set on one node
    // marks the same shared mask as a global one.
    EXPECT_EQ(c.style.dirty_vars, (uint64_t(1) << 8) | (uint64_t(1) << 12));
    setNodeThemeValue(root, "safe-left", nullptr);
    applyTheme();

    // A restoring swap stages the names of both themes and the paddings that differ.
    setThemeValue("kept", "1");
    applyTheme();
    // Nothing is staged after the apply above, so "kept" can be staged only by the swap itself.
    beginThemeSwap();
    EXPECT_TRUE(staged(c.style, "kept"));
    applyTheme();
    setThemeValue("added", "2");
    setThemeValue("comfort-top", "30");
    // Applied inside the swap, so the names and bits seen after endThemeSwap come from the restore
    // and not from these two changes.
    applyTheme();
    endThemeSwap(true);
    EXPECT_TRUE(staged(c.style, "kept"));
    EXPECT_TRUE(staged(c.style, "added"));
    EXPECT_TRUE(staged(c.style, "comfort-top"));
    // Just bit 9, comfort-top: it went from 12px to 30 and back, while the other paddings were the
    // same in both themes and need no new pass.
    EXPECT_EQ(c.style.dirty_vars, uint64_t(1) << 9);
    EXPECT_STREQ(getThemeValue("added"), "");
    EXPECT_STREQ(getThemeValue("kept"), "1");
    EXPECT_STREQ(getThemeValue("comfort-top"), "12px");
    setThemeValue("kept", nullptr);
    applyTheme();
    freeNode(root);
}

}  // namespace
