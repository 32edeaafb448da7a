// The write path: values through the pipeline into layout styles and paint records, live
// re-application, layout passes with the measure callback, batches, paint collection and timing.
// The library state is process-wide: each test makes its own roots, frees them and puts the
// density and the measure callback back.
#include <uicore/measure.h>
#include <uicore/passes.h>
#include <uicore/pipeline.h>
#include <uicore/ui.h>

#include <core/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace uicore;
using uilayout::Length;
using uilayout::LengthKind;

// Collects the log lines written while it lives. The sink holds a pointer to this object, and the
// destructor installs an empty sink instead of the one before, so two captures must not overlap:
// the end of the inner one would also silence the outer. That is why the tests below wrap them in
// blocks.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        pkgSetLogSink([this](int, const char* text) { lines.emplace_back(text); });
    }
    ~LogCapture() { pkgSetLogSink({}); }
    // Counts lines, not occurrences: a line that holds the piece twice adds one.
    size_t count(const std::string& piece) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l.find(piece) != std::string::npos;
        return n;
    }
};

// A root with one child; freed (and the density put back) at the end.
struct Tree {
    // The members are initialised in this order, and node needs root to exist. The context is
    // taken once, yet data() finds nodes made later through it.
    Ctx c = engine::ctx();
    const void* root = createNodeRoot(1);
    const void* node = createNode(root, 0, 0);
    // Runs also when an ASSERT_ leaves the test early, so the next test finds density 1 and no
    // callback. Children made under root need no freeing of their own; a further root has to be
    // freed by the test that made it.
    ~Tree() {
        freeNode(root);
        setDensity(1);
        setMeasureFunc(nullptr);
    }
    // A node pointer is a handle in disguise, not an address to follow. The lookup is dereferenced
    // unchecked, so n has to name a live node.
    NodeData& data(const void* n) { return *c.nodes.get(handle::from_ptr(n)); }
    // Setters only keep what was written, so the pending writes are derived first; without that
    // the caller would see the style as the last reader left it. Call it again after each write
    // instead of holding on to the reference.
    const uilayout::Style& style(const void* n) {
        layout::settle_styles(c);
        return c.tree.style(data(n).id());
    }
    const CuiPaint& paint(const void* n) { return *cuiPaintOf(n); }
    // The name is hashed and looked up in the registry, which gives the place of the value in the
    // paint record. The name has to be a registered paint property, as the lookup is not checked.
    float number(const void* n, const char* prop) {
        return paint(n).number(registry::find(registry::hash(prop))->paint_field);
    }
    uint32_t word(const void* n, const char* prop) { return paint(n).word(registry::find(registry::hash(prop))->paint_field); }
    // The masks are indexed by paint_slot, the values by paint_field. The two numbers are not
    // interchangeable.
    bool present(const void* n, const char* prop) {
        return paint::bit(paint(n).present, registry::find(registry::hash(prop))->paint_slot);
    }
    bool dirty(const void* n, const char* prop) {
        return paint::bit(paint(n).dirty, registry::find(registry::hash(prop))->paint_slot);
    }
};

struct Op {
    const char* prop;
    // The type of the literal picks the setter: "8" goes through the text reader, 8.0f through the
    // number path.
    std::variant<const char*, float> value;
};

// Writes in list order, which matters for cases that set a key twice.
void run(const void* node, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        if (const char* const* t = std::get_if<const char*>(&op.value)) setString(node, op.prop, *t);
        else setFloat(node, op.prop, std::get<float>(op.value));
    }
}

// The kind is compared as well, since 50% and 50px hold the same number.
bool px(const Length& l, float v) { return l.kind() == LengthKind::Px && l.value() == v; }
// A keyword stands for the whole variable, hence the factor of 1.
bool var(const Length& l, uint8_t id) { return l.kind() == LengthKind::Var && l.var() == id && l.value() == 1; }

TEST(UiBridge, StyleValuesReachTheLayoutStyle) {
    using S = const uilayout::Style&;
    struct Case {
        const char* what;
        std::vector<Op> ops;
        std::function<bool(S)> check;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Each check looks at what is left after the last write. A refused value keeps the one before,
    // as with padding "auto" after 3, while a clearing value puts in the default of that key: 0
    // for minWidth, auto for maxWidth and width. The variable ids follow the sides: comfort has 10
    // for right, 11 for bottom and 12 for left, safe has 5 for top and 8 for left.
    const Case cases[] = {
        {"an alias with a plain number", {{"pl", "8"}}, [](S s) { return px(s.padding.left, 8); }},
        {"width auto", {{"width", "10"}, {"width", "auto"}}, [](S s) { return s.width.is_auto(); }},
        {"minWidth auto clears to 0", {{"minWidth", "5"}, {"minWidth", "auto"}}, [](S s) { return px(s.min_width, 0); }},
        {"maxWidth none clears to auto", {{"maxWidth", "5"}, {"maxWidth", "none"}}, [](S s) { return s.max_width.is_auto(); }},
        {"padding auto is ignored", {{"padding", "3"}, {"padding", "auto"}}, [](S s) { return px(s.padding.top, 3); }},
        {"start beats left", {{"marginLeft", 8.0f}, {"marginStart", 4.0f}}, [](S s) { return px(s.margin.left, 4); }},
        {"a side beats horizontal",
         {{"paddingHorizontal", 10.0f}, {"paddingLeft", 2.0f}},
         [](S s) { return px(s.padding.left, 2) && px(s.padding.right, 10); }},
        {"comfort-all then one side",
         {{"padding", "comfort-all"}, {"paddingTop", 5.0f}},
         [](S s) { return var(s.padding.left, 12) && px(s.padding.top, 5) && var(s.padding.right, 10) && var(s.padding.bottom, 11); }},
        {"safe-all on margin", {{"margin", "safe-all"}}, [](S s) { return var(s.margin.top, 5) && var(s.margin.left, 8); }},
        {"comfort-x only on horizontal", {{"paddingHorizontal", "comfort-x"}, {"padding", "comfort-x"}},
         [](S s) { return var(s.padding.left, 12) && var(s.padding.right, 10) && px(s.padding.top, 0); }},
        {"a border width refuses percent", {{"borderWidth", "50%"}}, [](S s) { return px(s.border.left, 0); }},
        {"width 50%", {{"width", "50%"}}, [](S s) { return s.width.kind() == LengthKind::Percent && s.width.value() == 50; }},
        {"white space before %", {{"width", " 50 %"}}, [](S s) { return s.width.is_auto(); }},
        {"flexGrow implies shrink", {{"flexGrow", 1.0f}}, [](S s) { return s.flex_grow == 1 && s.flex_shrink == 1; }},
        {"flexGrow 0 implies no shrink", {{"flexGrow", 0.0f}}, [](S s) { return s.flex_shrink == 0; }},
        {"a styled flexShrink holds", {{"flexShrink", 0.0f}, {"flexGrow", 1.0f}}, [](S s) { return s.flex_shrink == 0; }},
        {"flex number", {{"flex", 2.0f}}, [](S s) { return s.flex_grow == 2 && s.flex_shrink == 1 && px(s.flex_basis, 0); }},
        {"keywords", {{"flexDirection", "row"}, {"alignItems", "center"}}, [](S s) {
             return s.flex_direction == uilayout::FlexDirection::Row && s.align_items == uilayout::AlignItems::Center;
         }},
        {"NaN clears a length", {{"width", 10.0f}, {"width", nan}}, [](S s) { return s.width.is_auto(); }},
        {"infinity clears a length", {{"height", 10.0f}, {"height", inf}}, [](S s) { return s.height.is_auto(); }},
        {"NaN clears a gap", {{"gap", 4.0f}, {"gap", nan}}, [](S s) { return px(s.row_gap, 0); }},
        {"infinite text clears", {{"width", "10"}, {"width", "1e39"}}, [](S s) { return s.width.is_auto(); }},
        {"a formula", {{"width", "calc(100% - 8px)"}}, [](S s) { return s.width.kind() == LengthKind::Calc; }},
    };
    for (const Case& k : cases) {
        // A new tree for each case, so that no value carries over into the next one.
        Tree t;
        run(t.node, k.ops);
        EXPECT_TRUE(k.check(t.style(t.node))) << k.what;
    }
}

TEST(UiBridge, NewNodesStartFromTheBaseStyleAndResetsGoBackToIt) {
    Tree t;
    // Read before any write to the node, so this is the base style itself; the reference is not
    // used again after the writes below.
    const uilayout::Style& s = t.style(t.node);
    EXPECT_EQ(s.flex_direction, uilayout::FlexDirection::Column);
    EXPECT_EQ(s.box_sizing, uilayout::BoxSizing::BorderBox);
    EXPECT_TRUE(px(s.min_width, 0));
    setString(t.node, "flexDirection", "row");
    setString(t.node, "display", "none");
    // The reset has to lead to the library's base, which is column. The initial value in CSS would
    // be row, the very value written above, and a reset to that would go unnoticed.
    resetProp(t.node, "flexDirection");
    resetProp(t.node, "display");
    EXPECT_EQ(t.style(t.node).flex_direction, uilayout::FlexDirection::Column);
    EXPECT_EQ(t.style(t.node).display, uilayout::Display::Flex);
}

TEST(UiBridge, DensityScalesLengthsAndRebuildsFormulas) {
    Tree t;
    // A bare number is a length in density-independent units: 10 becomes 20 at density 2 and 30 at
    // density 3. The 30 shows that each change starts from the value as written; scaling the
    // earlier result would give 60.
    setString(t.node, "width", "10");
    setString(t.node, "height", "calc(10px + 5vw)");
    setDensity(2);
    EXPECT_TRUE(px(t.style(t.node).width, 20));
    // h refers into the layout style, so its formula is read here, before the next density change
    // derives the style again.
    const Length& h = t.style(t.node).height;
    ASSERT_EQ(h.kind(), LengthKind::Calc);
    // The formula is a postfix program: push 20 pixels, push 5 times variable 1 (vw), add. Density
    // goes into the pixel term at build time, 10 times 2, and leaves the factor of the variable
    // alone.
    const auto& ops = h.formula()->ops;
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].opcode, grammar::kPixels);
    EXPECT_EQ(ops[0].value, 20);
    EXPECT_EQ(ops[1].opcode, grammar::kVar);
    EXPECT_EQ(ops[1].argument, 1);
    EXPECT_EQ(ops[1].value, 5);
    EXPECT_EQ(ops[2].opcode, grammar::kAdd);
    setDensity(3);
    EXPECT_TRUE(px(t.style(t.node).width, 30));
    // A write made after the change takes the density in force, 4 times 3.
    setString(t.node, "marginTop", "4");
    EXPECT_TRUE(px(t.style(t.node).margin.top, 12));
}

// Writes are kept in the node's slots and derived into its layout style when something reads
// it; nothing here settles by hand.
TEST(UiBridge, WritesBetweenPassesReachEveryReader) {
    Tree t;
    const void* a = createNode(t.node, 0, 0);
    const void* b = createNode(t.node, 1, 0);
    // A pass sees every write since the last one; the last write of a key holds.
    setString(a, "height", "10");
    setString(a, "height", "12px");
    setFloat(b, "height", 20);
    setString(b, "marginTop", "3");
    // The last height of a is 12 and b has a top margin of 3, so b starts at 12 + 3 = 15. Had the
    // first write won, it would be 13.
    calculate(t.root, 100, 100);
    EXPECT_EQ(getLayout(b).y, 15);
    EXPECT_EQ(getLayout(b).height, 20);
    // Lengths, a keyword and a factor written together; a value set and put back before the pass
    // changes nothing.
    setString(a, "height", "30");
    setString(t.node, "flexDirection", "row");
    setFloat(b, "flexGrow", 1);
    setString(b, "marginTop", "9");
    setString(b, "marginTop", "3");
    // In a row, a has neither a width nor content and takes 0, so b grows over the full 100. Its y
    // is now just its own margin, 3, because a no longer lies above it.
    calculate(t.root, 100, 100);
    EXPECT_EQ(getLayout(a).height, 30);
    EXPECT_EQ(getLayout(b).y, 3);
    EXPECT_EQ(getLayout(b).width, 100);
    // A density change re-derives a write no pass has seen.
    setString(a, "height", "7");
    // The 7 has not been derived yet when the density changes. It has to come out as 14, neither
    // lost nor scaled twice.
    setDensity(2);
    calculate(t.root, 200, 200);
    EXPECT_EQ(getLayout(a).height, 14);
    setDensity(1);
    // A node freed before the pass leaves nothing behind; a widget pass settles too.
    const void* gone = createNode(t.node, 2, 0);
    // Queues a pending style for a node that is gone by the time of the next pass; the pass has to
    // skip it.
    setString(gone, "width", "5");
    freeNode(gone);
    const void* widget = createNodeRoot(0);
    setString(widget, "width", "40");
    setString(widget, "height", "10");
    // The widget's own 40 by 10 holds inside the 60 by 60 it is offered.
    calculateWidget(widget, 60, 60);
    EXPECT_EQ(getLayout(widget).width, 40);
    EXPECT_EQ(getLayout(widget).height, 10);
    freeNode(widget);
    // Nodes made, written and freed with no pass keep the pending list near the live count.
    Ctx c = engine::ctx();
    // Each round leaves one pending entry for a node that dies at once. Without pruning the list
    // would hold about 5000 entries at the end.
    for (int k = 0; k < 5000; ++k) {
        const void* n = createNode(t.node, 3, 0);
        setString(n, "paddingLeft", "2");
        freeNode(n);
    }
    // With only a few nodes alive the floor of 1024 decides, so the limit here is 1025; the 1
    // leaves room for an entry added before the next pruning.
    EXPECT_LE(c.env.stale_styles.size(), std::max<size_t>(1024, 2 * c.nodes.live_count()) + 1);
}

TEST(UiPipeline, SettersFollowTheirRules) {
    Tree t;
    {
        // The block ends this capture before the one further down begins.
        LogCapture log;
        setFloat(t.node, "color", 1);
        // Eight hexadecimal digits land in the word in reading order, red in the top byte and
        // alpha in the lowest.
        setString(t.node, "color", "#12345678");
        setString(t.node, "color", "not a colour");
        EXPECT_EQ(log.count("color: a color must be a string, got the number 1 (dropped)"), 1u);
        EXPECT_EQ(log.count("color: invalid color \"not a colour\" (ignored)"), 1u);
        EXPECT_EQ(t.word(t.node, "color"), 0x12345678u);  // the bad text left it as it was
    }
    // A duration is not a style value: it goes into the node's timings under the layer it was set
    // for, here 300, and the store gets no entry for it. That is what the null lookup below
    // checks.
    setFloatExt(300, t.node, "duration", 0.25f);
    const NodeData& n = t.data(t.node);
    ASSERT_EQ(n.timings.size(), 1u);
    EXPECT_EQ(n.timings[0].first, 300);
    EXPECT_EQ(n.timings[0].second.duration, 1);
    EXPECT_EQ(n.store.find(registry::hash("duration")), nullptr);

    // A class layer that is not active only stores.
    const uint16_t l = getLayer(t.node, "$pipelineInactive");
    setStringExt(l, t.node, "opacity", "0.3");
    EXPECT_EQ(t.number(t.node, "opacity"), 1);
    setNodeClass(t.node, "pipelineInactive", true);
    EXPECT_FLOAT_EQ(t.number(t.node, "opacity"), 0.3f);

    setString(t.node, "rippleColor", "default");
    EXPECT_EQ(t.word(t.node, "rippleColor"), 0xffffff64u);
    setString(t.node, "fontWeight", "bold");
    EXPECT_EQ(t.number(t.node, "fontWeight"), 700);
    // Four radii run clockwise from the top left, as in CSS, so the two fours land on opposite
    // corners.
    setString(t.node, "borderRadius", "4px 0 4px 0");
    EXPECT_EQ(t.number(t.node, "borderTopLeftRadius"), 4);
    EXPECT_EQ(t.number(t.node, "borderTopRightRadius"), 0);
    EXPECT_EQ(t.number(t.node, "borderBottomRightRadius"), 4);
    EXPECT_EQ(t.number(t.node, "borderRadius"), 0);  // the store keeps the text, paint the corners
    {
        LogCapture log;
        // One bad part refuses the whole text. The first two radii are readable, yet none of the
        // corners may change, so the bottom right one keeps its 4.
        setString(t.node, "borderRadius", "1px 2px junk");
        EXPECT_EQ(log.count("borderRadius: unsupported value \"1px 2px junk\""), 1u);
        EXPECT_EQ(t.number(t.node, "borderBottomRightRadius"), 4);
    }
}

// Single-radius and plain-number texts skip the full readers; what they write must be what the
// full readers give, refusals included.
TEST(UiPipeline, ShortcutsAgreeWithTheFullReaders) {
    Tree t;
    // Has to equal the font size of a node that sets none, or the "2em" text would compare two
    // different lengths.
    const float em = 14;
    Units units;
    units.em = em;
    for (const char* text : {"12px", "  12px", "0px", "12.5px", "1e1px", "-3px", "12px ", "1e39px", "2em", "12 px"}) {
        // Puts the top right corner and borderRadius at 0 before each text, so a value left over
        // from the round before cannot pass for a result.
        setString(t.node, "borderRadius", "7px 0 7px 0");
        Reads reads;
        // The full reader is called directly and gives the expected value; the same text then goes
        // through the setter, which may take the shortcut.
        const border::Radii want = border::parse_border_radius(text, units, reads);
        LogCapture log;
        setString(t.node, "borderRadius", text);
        const float corner = t.number(t.node, "borderTopRightRadius");
        // Form 1 is a text with one radius for all corners. In that case borderRadius itself also
        // carries the number, unlike after a text with four.
        if (want.form == 1) {
            EXPECT_EQ(corner, want.radii[0]) << text;
            EXPECT_EQ(t.number(t.node, "borderRadius"), want.radii[0]) << text;
        } else {
            EXPECT_EQ(corner, 0) << text;  // left as it was
            EXPECT_EQ(log.count("borderRadius: unsupported value"), 1u) << text;
        }
    }
    for (const char* text : {"0.5", " 0.25", "1e-1", "-0", ".5", "5.", "1px", "calc(1px + 0.5px)"}) {
        // None of the texts reads as 0.125, so finding it afterwards means that the text was
        // refused.
        setFloat(t.node, "opacity", 0.125f);
        const auto plain = layout::plain_number(text);
        Reads reads;
        const vwnum::Result expr = vwnum::parse_vw(text, units, reads);
        setString(t.node, "opacity", text);
        // The plain reader has the first word, then the expression reader; if both refuse, the
        // marker from above must still be there.
        const float want = plain ? *plain : expr.ok ? expr.value : 0.125f;
        EXPECT_EQ(t.number(t.node, "opacity"), want) << text;
    }
}

TEST(UiPipeline, LineHeightTexts) {
    struct Case {
        const char* text;
        float want;  // NaN: left as it was (7)
        bool normal;
    };
    // NaN marks the rows where nothing may change. It never equals itself, so the check below asks
    // isnan instead of comparing.
    const float keep = std::numeric_limits<float>::quiet_NaN();
    // Factors and percentages are taken from the font size of 14: 1.5 and 150% both give 21.
    // "normal" is 1.2 times the font size, 16.8, and is the one text that sets the flag. In "1.5x"
    // the unknown tail does not spoil the leading number.
    const Case cases[] = {
        {"20px", 20, false},     {"1.5", 21, false},   {"1.5em", 21, false}, {"150%", 21, false}, {"1.5x", 21, false},
        {"abc", keep, false},    {"", keep, false},    {"0", 0, false},     {"normal", 16.8f, true},
    };
    for (const Case& k : cases) {
        Tree t;
        // An explicit 7 comes first. It serves as the marker for refused texts and also turns the
        // normal state off, so a refused text has to leave the flag false.
        setFloat(t.node, "lineHeight", 7);
        setString(t.node, "lineHeight", k.text);
        const float got = t.number(t.node, "lineHeight");
        if (std::isnan(k.want)) EXPECT_EQ(got, 7) << k.text;
        else EXPECT_NEAR(got, k.want, 1e-4) << k.text;
        EXPECT_EQ(t.data(t.node).line_height_normal, k.normal) << k.text;
    }
}

TEST(UiPipeline, ResetMarkersAndUnregisteredResets) {
    Tree t;
    setString(t.node, "opacity", "0.5");
    enableNodeLayer(t.node, 300);
    // A reset on a layer is stored as a marker that hides the layers below it. Opacity therefore
    // goes to its default 1, not to the 0.5 written at the base, and the 0.5 comes back once the
    // layer is switched off.
    resetPropExt(300, t.node, "opacity");
    EXPECT_EQ(t.number(t.node, "opacity"), 1);
    disableNodeLayer(t.node, 300);
    EXPECT_FLOAT_EQ(t.number(t.node, "opacity"), 0.5f);
    // On the base layer the reset removes the 0.5 itself, while the marker of layer 300 stays in
    // the store.
    resetProp(t.node, "opacity");
    EXPECT_EQ(t.number(t.node, "opacity"), 1);
    EXPECT_EQ(t.data(t.node).store.find(registry::hash("opacity"))->pairs().size(), 1u);  // only the marker

    // The warning is once per name for the process: each run of the test resets a name of its own.
    static int run = 0;
    const std::string unknown = "pipelineNoSuchProp" + std::to_string(run++);
    LogCapture log;
    enableNodeLayer(t.node, 300);
    resetPropExt(300, t.node, unknown.c_str());
    resetPropExt(300, t.node, unknown.c_str());
    // The message carries the hash, since a name outside the registry cannot be looked up from it.
    // Two resets of the same name must give one line.
    EXPECT_EQ(log.count("resetProp: property hash " + std::to_string(registry::hash(unknown.c_str())) +
                        " is not in the registry (properties.mjs)"),
              1u);
}

TEST(UiPaint, WritersMarkFieldsAndWarn) {
    Tree t;
    // Making the nodes has marked their fields dirty. Collecting clears those marks, so the ones
    // found below come from the write that follows.
    paintCollect();
    setString(t.node, "borderColor", "red");
    const char* five[] = {"borderColor", "borderTopColor", "borderRightColor", "borderBottomColor", "borderLeftColor"};
    // The shorthand marks itself and the four sides, because a consumer may read either.
    for (const char* f : five) EXPECT_TRUE(t.dirty(t.node, f)) << f;
    EXPECT_EQ(t.word(t.node, "borderLeftColor"), 0xff0000ffu);

    LogCapture log;
    setString(t.node, "textAlign", "end");
    // Keywords are matched with their case: "center" is a value, "Center" is not. After the
    // refusal the field reads 0.
    setString(t.node, "textAlign", "Center");
    EXPECT_EQ(log.count("textAlign: unknown value \"Center\""), 1u);
    EXPECT_EQ(t.word(t.node, "textAlign"), 0u);

    // Side widths equal to the stored ones queue nothing.
    paintCollect();
    // Zeros are what the node already holds, as it has set no border width so far.
    const float same[4] = {0, 0, 0, 0};
    paint::write_side_widths(t.c, handle::from_ptr(t.node), same);
    EXPECT_EQ(t.data(t.node).paint_queue, -1);
    setFloat(t.node, "borderWidth", 2);
    EXPECT_EQ(t.number(t.node, "borderLeftWidth"), 2);
    EXPECT_EQ(t.number(t.node, "borderWidth"), 2);

    // Non-finite numbers never reach a paint field.
    setFloat(t.node, "opacity", std::numeric_limits<float>::quiet_NaN());
    setFloat(t.node, "zIndex", std::numeric_limits<float>::infinity());
    setString(t.node, "opacity", "nan");
    setFloat(t.node, "fontSize", std::numeric_limits<float>::infinity());
    EXPECT_EQ(t.number(t.node, "opacity"), 1);
    EXPECT_EQ(t.number(t.node, "zIndex"), 0);
    EXPECT_EQ(t.number(t.node, "fontSize"), 14);
}

TEST(UiPaint, InheritanceReachesDescendantsThatDoNotSetTheField) {
    Tree t;
    // Two branches under t.node: a sets nothing, b sets its own colour, and each has one child to
    // show how far a change travels.
    const void* a = createNode(t.node, 0, 0);
    const void* a1 = createNode(a, 0, 0);
    const void* b = createNode(t.node, 1, 0);
    const void* b1 = createNode(b, 0, 0);
    setString(b, "color", "blue");
    // Clears the marks left by creation and by the blue, so the dirty bit checked on a1 can only
    // come from the red.
    paintCollect();
    setString(t.node, "color", "red");
    // The red passes through a, which has no colour of its own, down to its child.
    EXPECT_EQ(t.word(a1, "color"), 0xff0000ffu);
    EXPECT_TRUE(t.dirty(a1, "color"));
    EXPECT_EQ(t.word(b, "color"), 0x0000ffffu);  // shielded with its subtree
    EXPECT_EQ(t.word(b1, "color"), 0x0000ffffu);
    paintCollect();
    setString(t.node, "color", "red");
    // The single collected node is t.node itself, which was written to.
    EXPECT_EQ(paintCollect(), 1);  // the same value again queues nothing below

    // A parent's font size moves a child's normal line height, not an explicit one.
    setFloat(b1, "lineHeight", 30);
    setFloat(t.node, "fontSize", 20);
    EXPECT_EQ(t.number(a1, "fontSize"), 20);
    // A normal line height follows the font size, 20 times 1.2. The explicit 30 on b1 stays
    // although its font size changes as well.
    EXPECT_FLOAT_EQ(t.number(a1, "lineHeight"), 24);
    EXPECT_EQ(t.data(a1).em, 20);
    EXPECT_EQ(t.number(b1, "lineHeight"), 30);

    // Resetting a child's own colour takes the parent's again.
    resetProp(b, "color");
    EXPECT_EQ(t.word(b1, "color"), 0xff0000ffu);
    EXPECT_FALSE(paint::bit(t.data(b).own, paint::kColor));

    // A new child starts with the parent's inherited fields present.
    const void* fresh = createNode(t.node, 0, 0);
    EXPECT_TRUE(t.present(fresh, "color"));
    EXPECT_TRUE(t.dirty(fresh, "color"));
}

// The word-by-word check reinherit makes for a node that sets no inherited field of its own
// answers as the field-by-field one, over records that differ from their source in a word, a
// present bit, the em or the normal line height (or not at all), with and without own fields.
TEST(UiPaint, InheritedFieldChecksAgree) {
    std::mt19937 rng(5);
    auto pick = [&](uint32_t n) { return rng() % n; };
    // Values on which a comparison of bits and one of floats part ways: 0.0 and -0.0 are equal as
    // floats but differ in their bits, and NaN is unequal even to itself. Both checks have to
    // settle these the same way.
    const float ems[] = {14.0f, 20.0f, -0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
    int same = 0, differ = 0;
    for (int i = 0; i < 50000; ++i) {
        NodeData src(1, 0, 0), n(1, 1, 0);
        // Small values are enough, as the checks ask only whether words are equal.
        for (uint32_t& w : src.paint.words) w = pick(3);
        src.paint.present[0] = (uint64_t(rng()) << 32) | rng();
        src.paint.present[1] = rng();
        src.em = ems[pick(5)];
        src.line_height_normal = pick(2);
        // Starts as an exact copy of the source, so a difference can only come from the changes
        // below.
        n.paint = src.paint;
        n.em = src.em;
        n.line_height_normal = src.line_height_normal;
        // One node in four gets a single own bit, which may or may not belong to an inherited
        // field.
        if (pick(4) == 0) n.own[pick(2)] = uint64_t(1) << pick(64);
        // Zero to two changes. A change may also hit a field that is not inherited, and then both
        // checks should still answer yes.
        for (uint32_t changes = pick(3); changes > 0; --changes) {
            switch (pick(4)) {
            case 0: n.paint.words[pick(84)] += 1; break;
            case 1: n.paint.present[pick(2)] ^= uint64_t(1) << pick(64); break;
            case 2: n.em = ems[pick(5)]; break;
            default: n.line_height_normal = !n.line_height_normal; break;
            }
        }
        // The last argument picks the method: true goes field by field and is the reference, false
        // lets the word-by-word check run.
        const bool by_field = uicore::testing::inherits_all(n, src, true);
        ASSERT_EQ(uicore::testing::inherits_all(n, src, false), by_field) << "case " << i;
        (by_field ? same : differ) += 1;
    }
    // Agreement would mean little if nearly all records gave the same answer, so both answers have
    // to come up often.
    EXPECT_GT(same, 2000);
    EXPECT_GT(differ, 2000);
}

TEST(UiPaint, FontSizeMovesEmValues) {
    Tree t;
    const void* child = createNode(t.node, 0, 0);
    setString(child, "paddingTop", "2em");
    setString(child, "borderRadius", "2em");
    // Padding is a layout value and is read back after a pass. At the default font size of 14, 2em
    // is 28.
    calculate(t.root, 100, 100);
    EXPECT_EQ(getPadding(child).top, 28);
    EXPECT_EQ(t.number(child, "borderTopLeftRadius"), 28);
    // Only the parent is written. The child inherits the size, and its em values have to be worked
    // out again from the text: 2 times 10 is 20, in the layout style and in the paint record
    // alike.
    setFloat(t.node, "fontSize", 10);
    calculate(t.root, 100, 100);
    EXPECT_EQ(getPadding(child).top, 20);
    EXPECT_EQ(t.number(child, "borderTopLeftRadius"), 20);

    // Existing records follow a density change as new ones start from it.
    setDensity(2);
    EXPECT_EQ(t.number(child, "fontSize"), 20);
    EXPECT_EQ(t.number(t.root, "fontSize"), 28);
    calculate(t.root, 100, 100);
    EXPECT_EQ(getPadding(child).top, 40);
}

// A detached node takes its em from its own font size (the one it inherited), an adopted one from
// its new parent unless it sets its own, at either density.
TEST(UiPaint, EmFollowsANodeThroughDetachAndAdopt) {
    for (float density : {1.f, 2.f}) {
        Tree t;
        // Set after the tree exists and before the sizes, so the sizes are written at the density
        // under test while the tree's own nodes have to follow the change.
        setDensity(density);
        setFloat(t.node, "fontSize", 10);
        const void* child = createNode(t.node, 0, 0);
        setString(child, "paddingTop", "2em");
        calculate(t.root, 100, 100);
        EXPECT_EQ(getPadding(child).top, 20 * density);
        // The child is now a root of its own and is laid out as one. It keeps the font size of 10
        // it had inherited, so 2em stays 20 times the density.
        detachNode(t.node, child);
        calculate(child, 100, 100);
        EXPECT_EQ(getPadding(child).top, 20 * density) << "detached, at density " << density;
        const void* other = createNode(t.root, 1, 0);
        setFloat(other, "fontSize", 6);
        // The new parent has 6, and the child has set no size itself, so the padding falls to 12.
        adoptNode(other, child, 0);
        calculate(t.root, 100, 100);
        EXPECT_EQ(getPadding(child).top, 12 * density) << "adopted, at density " << density;
        detachNode(other, child);
        // Set while the node has no parent. On the way back under t.node its own 9 has to win over
        // the 10 there, giving 18. The adoption also puts the child back into the tree that is
        // freed at the end.
        setFloat(child, "fontSize", 9);
        adoptNode(t.node, child, 0);
        calculate(t.root, 100, 100);
        EXPECT_EQ(getPadding(child).top, 18 * density) << "own font size, at density " << density;
    }
}

TEST(UiPaint, DensityAtCreation) {
    Tree t;
    setDensity(2);
    // Made after the density change, so its record has to start out scaled: 14 times 2 is 28, and
    // the normal line height is 28 times 1.2, or 33.6. The reference p is not used once the node
    // is freed.
    const void* r = createNodeRoot(0);
    const CuiPaint& p = *cuiPaintOf(r);
    EXPECT_EQ(p.number(registry::find(registry::hash("fontSize"))->paint_field), 28);
    EXPECT_NEAR(p.number(registry::find(registry::hash("lineHeight"))->paint_field), 33.6, 1e-4);
    freeNode(r);
}

TEST(UiPaint, HoldsKeepNodesQueuedAndFreesSwapRemove) {
    Tree t;
    const void* other = createNodeRoot(0);
    // Takes the newly made nodes off the queue, so that the counts below cover the two opacity
    // writes only.
    paintCollect();
    setString(t.node, "opacity", "0.5");
    setString(other, "opacity", "0.5");
    paintHoldRoot(t.root, true);
    // Holds are counted. Two are set, so the first release further down changes nothing and the
    // second lets the node through.
    paintHoldRoot(t.root, true);
    EXPECT_EQ(paintCollect(), 1);
    EXPECT_EQ(paintNodes()[0], other);
    paintHoldRoot(t.root, false);
    EXPECT_EQ(paintCollect(), 0);
    // A held node keeps its dirty bits as well as its place in the queue; if a collection cleared
    // them, the change would be lost to the consumer.
    EXPECT_TRUE(t.dirty(t.node, "opacity"));
    paintHoldRoot(t.root, false);
    EXPECT_EQ(paintCollect(), 1);
    EXPECT_EQ(paintNodes()[0], t.node);
    EXPECT_EQ(paintCollect(), 0);
    // The arrays are there even when the last collection returned 0, so a caller can pass them on
    // without testing for null.
    EXPECT_NE(paintNodes(), nullptr);
    EXPECT_NE(paintRecords(), nullptr);

    // Freeing a queued node that is not last moves the last one into its place.
    const void* x = createNode(t.node, 0, 0);
    const void* y = createNode(t.node, 0, 0);
    const void* z = createNode(t.node, 0, 0);
    freeNode(x);
    EXPECT_EQ(t.data(z).paint_queue, 0);
    ASSERT_EQ(paintCollect(), 2);
    EXPECT_EQ(paintNodes()[0], z);
    EXPECT_EQ(paintNodes()[1], y);
    freeNode(other);
}

TEST(UiPaint, JsonOfAFreshRootAndOfHostileTexts) {
    Tree t;
    const void* r = createNodeRoot(0);
    // The whole text is compared, so the order of keys and the number format are pinned too.
    // Fields such as color and fontFamily are dirty but not present, and their value is written as
    // null. A new field or a changed default has to be entered here.
    const std::string want =
        R"({"present":["display","overflow","scrollDirection","borderWidth","borderTopWidth","borderRightWidth","borderBottomWidth","borderLeftWidth","borderHorizontalWidth","borderVerticalWidth","borderStartWidth","borderEndWidth","backgroundColor","borderColor","borderTopColor","borderRightColor","borderBottomColor","borderLeftColor","backgroundImage","backgroundSize","borderRadius","borderTopLeftRadius","borderTopRightRadius","borderBottomRightRadius","borderBottomLeftRadius","opacity","transform","transformOrigin","zIndex","pointerEvents","fontSize","fontWeight","fontStyle","lineHeight","letterSpacing","textAlign","textDecoration","lineClamp","textOverflow","textWrap","objectFit","placeholder","type","enterKey","autocapitalize","autocorrect","maxLength","keyboardShrink","keyboardDismiss","showScrollbar","overscrollMode","keyboardDismissMode","snap","sheetDetents","sheetDetent","sheetDismissible","dim","backdropBlur","glass"],"dirty":["display","overflow","scrollDirection","borderWidth","borderTopWidth","borderRightWidth","borderBottomWidth","borderLeftWidth","borderHorizontalWidth","borderVerticalWidth","borderStartWidth","borderEndWidth","color","backgroundColor","borderColor","borderTopColor","borderRightColor","borderBottomColor","borderLeftColor","backgroundImage","backgroundSize","borderRadius","borderTopLeftRadius","borderTopRightRadius","borderBottomRightRadius","borderBottomLeftRadius","opacity","transform","transformOrigin","zIndex","pointerEvents","fontSize","fontWeight","fontStyle","fontFamily","lineHeight","letterSpacing","textAlign","textDecoration","lineClamp","textOverflow","textWrap","objectFit","placeholder","type","enterKey","autocapitalize","autocorrect","maxLength","keyboardShrink","keyboardDismiss","showScrollbar","overscrollMode","keyboardDismissMode","snap","sheetDetents","sheetDetent","sheetDismissible","dim","backdropBlur","glass","colorScheme"],"own":[],"display":"flex","overflow":"visible","scrollDirection":"vertical","borderWidth":0,"borderTopWidth":0,"borderRightWidth":0,"borderBottomWidth":0,"borderLeftWidth":0,"borderHorizontalWidth":0,"borderVerticalWidth":0,"borderStartWidth":0,"borderEndWidth":0,"color":null,"backgroundColor":"#00000000","borderColor":"#00000000","borderTopColor":"#00000000","borderRightColor":"#00000000","borderBottomColor":"#00000000","borderLeftColor":"#00000000","placeholderColor":null,"refreshControlColor":null,"tintColor":null,"rippleColor":null,"overlayColor":null,"backgroundImage":"","backgroundSize":"cover","backgroundGradient":null,"borderRadius":0,"borderTopLeftRadius":0,"borderTopRightRadius":0,"borderBottomRightRadius":0,"borderBottomLeftRadius":0,"opacity":1,"transform":[1,0,0,0,1,0,0,0,1,0,0,0,0],"transformOrigin":{"x":50,"y":50,"xPercent":true,"yPercent":true},"zIndex":0,"pointerEvents":"all","fontSize":14,"fontWeight":400,"fontStyle":"normal","fontFamily":null,"lineHeight":16.8,"letterSpacing":0,"textAlign":"start","textDecoration":"none","lineClamp":0,"textOverflow":"ellipsis","textWrap":"wrap","objectFit":"cover","placeholder":"","type":"text","enterKey":"done","autocapitalize":"sentences","autocorrect":1,"maxLength":0,"keyboardShrink":1,"keyboardDismiss":1,"showScrollbar":1,"overscrollMode":"default","keyboardDismissMode":"interactive","snap":"none","sheetDetents":"","sheetDetent":0,"sheetDismissible":1,"dim":0,"backdropBlur":0,"glass":"none","boxShadow":null,"colorScheme":null})";
    EXPECT_EQ(std::string(cuiPaintJson(r)), want);
    freeNode(r);
    // A freed node gives the text null instead of a record.
    EXPECT_STREQ(cuiPaintJson(r), "null");

    setString(t.node, "placeholder", "a\tb\x01\"\\\xff\xfe end");
    setString(t.node, "zIndex", "-3");
    setString(t.node, "fontSize", "14.2");
    setString(t.node, "boxShadow", "1px 2px 3px red, inset 0 0 4px 1px blue");
    setString(t.node, "backgroundGradient", "linear-gradient(90deg, red, blue 40%)");
    const std::string j = cuiPaintJson(t.node);
    EXPECT_NE(j.find(R"("placeholder":"a\tb\u0001\"\\)" "\xEF\xBF\xBD\xEF\xBF\xBD" R"( end")"), std::string::npos) << j;
    EXPECT_NE(j.find(R"("zIndex":-3)"), std::string::npos);
    EXPECT_NE(j.find(R"("fontSize":14.2)"), std::string::npos);
    // A spread that is not given is written as 0, while inset appears only on the shadow that has
    // it.
    EXPECT_NE(j.find(R"("boxShadow":[{"x":1,"y":2,"blur":3,"spread":0,"color":"#ff0000ff"},{"x":0,"y":0,"blur":4,"spread":1,"color":"#0000ffff","inset":true}])"),
              std::string::npos)
        << j;
    // Positions are fractions, so 40% is 0.4, and the first stop, which gives none, is placed at
    // 0.
    EXPECT_NE(j.find(R"("backgroundGradient":[{"type":"linear","angle":90,"stops":[{"color":"#ff0000ff","position":0},{"color":"#0000ffff","position":0.4}]}])"),
              std::string::npos)
        << j;
}

// Records written one after another share little: each record's JSON shows its own values and
// masks, whatever the record written before it showed.
TEST(UiPaint, JsonOfRecordsWrittenInTurnShowsEachOwnValues) {
    Tree t;
    const void* a = createNode(t.root, 0, 0);
    const void* b = createNode(t.root, 1, 0);
    struct Case {
        const char* prop;
        const char* a;
        const char* b;
        const char* wantA;
        const char* wantB;
    };
    // The two values of a row differ in length or shape, so a piece left from the longer text
    // would show in the shorter. In transform, the first nine numbers are a 3 by 3 matrix column
    // by column, which puts the translation at the seventh and eighth place.
    const Case cases[] = {
        {"opacity", "0.25", "0.5", R"("opacity":0.25)", R"("opacity":0.5)"},
        {"zIndex", "7", "-1234567", R"("zIndex":7)", R"("zIndex":-1234567)"},
        {"backgroundColor", "red", "#01020304", R"("backgroundColor":"#ff0000ff")", R"("backgroundColor":"#01020304")"},
        {"textAlign", "center", "end", R"("textAlign":"center")", R"("textAlign":"end")"},
        {"transform", "translate(10px, -3.3px)", "scale(2)", R"("transform":[1,0,0,0,1,0,10,-3.3,1,0,0,0,0])",
         R"("transform":[2,0,0,0,2,0,0,0,1,0,0,0,0])"},
        {"transformOrigin", "left top", "33.3% 12.5px", R"("transformOrigin":{"x":0,"y":0,"xPercent":true,"yPercent":true})",
         R"("transformOrigin":{"x":33.3,"y":12.5,"xPercent":true,"yPercent":false})"},
        {"placeholder", "one", "t\"wo", R"("placeholder":"one")", R"("placeholder":"t\"wo")"},
    };
    for (const Case& c : cases) {
        setString(a, c.prop, c.a);
        setString(b, c.prop, c.b);
        // The order a, b, a matters: the second look at a follows a write of b's record and must
        // not have picked anything up from it. The first element names std::pair so that the type
        // of the list can be deduced from it.
        for (const auto& [node, want] : {std::pair{a, c.wantA}, {b, c.wantB}, {a, c.wantA}}) {
            const std::string j = cuiPaintJson(node);
            EXPECT_NE(j.find(want), std::string::npos) << c.prop << ": " << j;
        }
    }
    // Only a sets its own text wrap: the "own" masks differ, and each record shows its own.
    setString(a, "textWrap", "nowrap");
    // Cuts out the own list alone, because "textWrap" also occurs in the same record as a key and
    // in the other masks.
    auto own = [](const std::string& j) {
        const size_t at = j.find(R"("own":[)");
        return j.substr(at, j.find(']', at) - at);
    };
    // Kept as a string before further records are written, to be compared with the appended form
    // below.
    const std::string ownB = cuiPaintJson(b);
    for (const auto& [node, has] : {std::pair{a, true}, {b, false}, {a, true}})
        EXPECT_EQ(own(cuiPaintJson(node)).find("textWrap") != std::string::npos, has);
    // The dump's form appends the same text after what the buffer holds.
    std::string appended = "prefix";
    // Adds to the end and leaves the prefix in place, so several records can go into one buffer.
    appendPaintJson(appended, b);
    EXPECT_EQ(appended, "prefix" + ownB);
    freeNode(a);
    freeNode(b);
}

// A node made on its own and then adopted ends with the record of a node made under the same
// parent: every value, mask and the em, whatever the parent passes down and at either density,
// with the node's own values kept and its subtree following.
TEST(UiPaint, AdoptedNodesMatchNodesMadeInPlace) {
    struct Case {
        const char* name;
        std::vector<Op> parent, node;
    };
    // In "set then reset" the last write puts the font size at 14, the same as the default. It
    // still counts as the node's own value, so the parent's 20 must not replace it on adoption.
    const Case cases[] = {
        {"defaults", {}, {}},
        {"colour", {{"color", "red"}}, {}},
        {"font size", {{"fontSize", 20.f}}, {}},
        {"explicit line height", {{"lineHeight", 30.f}}, {}},
        {"font family and spacing", {{"fontFamily", "mono"}, {"letterSpacing", 2.f}}, {}},
        {"own colour kept", {{"color", "red"}}, {{"color", "blue"}}},
        {"own font size kept", {{"fontSize", 20.f}}, {{"fontSize", 9.f}}},
        {"own colour under defaults", {}, {{"color", "blue"}}},
        {"set then reset", {{"fontSize", 20.f}}, {{"fontSize", 9.f}, {"fontSize", 14.f}}},
    };
    Tree t;
    // The em and the normal flag are not part of the JSON, so they are added by hand. The JSON
    // includes the dirty mask, which is why no collection may run between making the nodes and
    // comparing them.
    auto record = [&](const void* n) {
        return std::string(cuiPaintJson(n)) + " em=" + std::to_string(t.data(n).em) + " normal=" +
               std::to_string(t.data(n).line_height_normal);
    };
    for (float density : {1.f, 2.f}) {
        setDensity(density);
        for (const Case& k : cases) {
            const std::string what = std::string(k.name) + " at density " + std::to_string(density);
            // The parent sits under a root that sets a colour, so it also passes on what it took.
            const void* top = createNodeRoot(0);
            setString(top, "color", "green");
            const void* parent = createNode(top, 0, 0);
            run(parent, k.parent);

            // The reference: made under its parent first and styled there.
            const void* made = createNode(parent, 0, 0);
            const void* madeKid = createNode(made, 0, 0);
            run(made, k.node);

            // The same steps in another order: styled as a root that inherits nothing, with a
            // child already below it, and adopted last. Adoption has to bring in what the parent
            // passes on and carry it down to the child.
            const void* adopted = createNodeRoot(0);
            const void* adoptedKid = createNode(adopted, 0, 0);
            run(adopted, k.node);
            adoptNode(parent, adopted, 1);

            EXPECT_EQ(record(adopted), record(made)) << what;
            EXPECT_EQ(record(adoptedKid), record(madeKid)) << what;
            // Takes both variants along, since the adopted node hangs under top by now.
            freeNode(top);
        }
    }
}

// --- Live values ----------------------------------------------------------------------------------

std::vector<std::pair<const void*, std::string>> applied() {
    // Taking the record also empties it, so each call shows what was re-applied since the call
    // before. Handles and hashes are turned back into pointers and names to keep the expected
    // lists readable.
    std::vector<std::pair<const void*, std::string>> out;
    for (const auto& [h, key] : uicore::testing::take_applied()) out.emplace_back(handle::to_ptr(h), std::string(registry::find(key)->name));
    return out;
}

using Applied = std::vector<std::pair<const void*, std::string>>;

TEST(UiLive, ChangesReapplyExactlyWhatReadThem) {
    Tree t;
    uicore::testing::record_applied(true);
    setThemeValue("pipeAccent", "#00ff00");
    setThemeValue("pipeGap", "4");
    // New theme values take effect here, not in setThemeValue, so several can change together.
    applyTheme();
    setString(t.node, "color", "var(--pipeAccent)");
    setString(t.node, "width", "var(--pipeGap)");
    setString(t.node, "opacity", "0.5");
    EXPECT_EQ(t.word(t.node, "color"), 0x00ff00ffu);
    // Throws away what the writes above recorded, so the next look shows the work of the theme
    // change alone.
    uicore::testing::take_applied();
    setThemeValue("pipeAccent", "#0000ff");
    applyTheme();
    // Only the colour read pipeAccent. Width reads the other variable and opacity reads none, so
    // neither may appear.
    EXPECT_EQ(applied(), (Applied{{t.node, "color"}}));
    EXPECT_EQ(t.word(t.node, "color"), 0x0000ffffu);

    // A number clears the record: the theme no longer touches the property.
    setFloat(t.node, "width", 10);
    uicore::testing::take_applied();
    setThemeValue("pipeGap", "6");
    applyTheme();
    EXPECT_EQ(applied(), Applied{});
    EXPECT_TRUE(px(t.style(t.node).width, 10));

    // Restyle all re-applies every recorded property of the node once.
    setString(t.node, "height", "10vw");
    uicore::testing::take_applied();
    // A density change touches all recorded properties, and the theme is applied right after it;
    // color and height must still be counted once each, not once per cause.
    setDensity(2);
    applyTheme();
    const Applied got = applied();
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(t.node, std::string("color"))), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(t.node, std::string("height"))), 1);
    uicore::testing::record_applied(false);
    uicore::testing::record_applied(true);
}

TEST(UiLive, ViewportUnitsAreNotedEvenOnADeadNode) {
    Ctx c = engine::ctx();
    // Cleared first, so that a true at the end must come from the call to note.
    c.style.viewport_units_used = false;
    Reads reads;
    (void)vwnum::parse_vw("calc(50vw - 10px)", Units{}, reads);
    // Handle 0 names no node here. The flag is about the whole library, so it has to be set before
    // or regardless of the node lookup.
    live::note(c, 0, registry::hash("width"), 2, reads, true);
    EXPECT_TRUE(c.style.viewport_units_used);
}

TEST(UiLive, IndexListsStayBoundedWhileANodeTogglesWhatItReads) {
    Tree t;
    Ctx c = engine::ctx();
    // Each round starts reading vw and then stops again, which leaves a stale entry in the list of
    // nodes that use variable 1.
    for (int k = 0; k < 2000; ++k) {
        setString(t.node, "width", "10vw");
        setFloat(t.node, "width", 5);
    }
    // With the two nodes of the tree alive the limit is 2 * 2 + 65 = 69, far below the 2000
    // entries that would pile up if none were dropped.
    EXPECT_LE(c.style.var_users[1].size(), 2 * c.nodes.live_count() + 65);
}

// --- Passes and batches -----------------------------------------------------------------------------

struct Call {
    float w, h;
    unsigned char wm, hm;
};
// A plain function is handed to setMeasureFunc and cannot capture anything, so its answer and the
// calls it saw are kept in globals.
std::vector<Call> g_calls;
uint64_t g_answer = 0;
// Starts as a pointer that is not null. Finding null later thus proves both that the callback ran
// and that createNode refused.
const void* g_created = reinterpret_cast<const void*>(1);

uint64_t record_measure(int, const void*, float w, unsigned char wm, float h, unsigned char hm) {
    g_calls.push_back({w, h, wm, hm});
    return g_answer;
}

uint64_t reentering_measure(int, const void* node, float, unsigned char, float, unsigned char) {
    g_created = createNode(node, 0, 0);
    return 0;
}

// Packs an answer the way the callback returns it: the bits of the width in the upper half, those
// of the height in the lower. For example, bits(1, 0) is 0x3f80000000000000.
uint64_t bits(float w, float h) {
    uint32_t a, b;
    std::memcpy(&a, &w, 4);
    std::memcpy(&b, &h, 4);
    return (uint64_t(a) << 32) | b;
}

TEST(UiPasses, TheMeasureCallbackSeesModesAndItsAnswerIsChecked) {
    Tree t;
    setString(t.node, "flexDirection", "row");
    // Keeps the row from stretching the leaf, so that its height is the one the callback answers.
    setString(t.node, "alignItems", "flex-start");
    const void* leaf = createNode(t.node, 0, 1);
    setMeasureFunc(record_measure);
    struct Case {
        const char* width;
        float avail_w;
        uint64_t answer;
        unsigned char want_wm;
        float want_box_w, want_box_h;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The modes seen here are 0 for no limit, 1 for an exact size and 2 for at most that size.
    // With the exact 40 the answered width of 10 is not used, only the height.
    const Case cases[] = {
        {"40", 300, bits(10, 20), 1, 40, 20},   // a fixed width is exact
        {"auto", 300, bits(nan, 20), 2, 0, 20},  // at most the space; NaN width counts as 0
        {"auto", nan, bits(7, 0), 0, 7, 0},      // no space: undefined
    };
    for (const Case& k : cases) {
        setString(leaf, "width", k.width);
        // The second and third case both write "auto", which changes nothing in the style. The
        // mark makes sure that the leaf is measured again with the new answer.
        markNodeDirty(leaf);
        g_calls.clear();
        g_answer = k.answer;
        calculate(t.root, k.avail_w, nan);
        // Fatal on purpose, as back() on an empty vector is undefined. The last call is the one
        // compared because a pass may measure a leaf more than once.
        ASSERT_FALSE(g_calls.empty()) << k.width;
        EXPECT_EQ(g_calls.back().wm, k.want_wm) << k.width;
        const CuiBox b = getLayout(leaf);
        EXPECT_EQ(b.width, k.want_box_w) << k.width;
        EXPECT_EQ(b.height, k.want_box_h) << k.width;
    }

    // A callback re-entering the library gets nothing and creates nothing.
    const uint32_t before = cuiNodeCount();
    setMeasureFunc(reentering_measure);
    markNodeDirty(leaf);
    calculate(t.root, 300, nan);
    EXPECT_EQ(g_created, nullptr);
    EXPECT_EQ(cuiNodeCount(), before);
}

TEST(UiPasses, ReadBackAndBatches) {
    Tree t;
    const void* a = createNode(t.node, 0, 0);
    const void* b = createNode(t.node, 1, 0);
    setString(a, "height", "10");
    setString(b, "height", "20");
    calculate(t.root, 100, 100);
    float out[4];
    EXPECT_TRUE(getLayoutPointer(b, out));
    // Index 1 is y, the height of a above b. The second call below returns false because the box
    // has been handed out and no pass has run since.
    EXPECT_EQ(out[1], 10);
    EXPECT_FALSE(getLayoutPointer(b, out));

    // A node adopted into another tree is reported after that tree's pass, with its new box.
    const void* other = createNodeRoot(0);
    const void* moving = createNodeRoot(0);
    setString(moving, "height", "5");
    adoptNode(other, moving, 0);
    // moving now belongs to the other tree, so this pass does not lay it out and the batch for
    // t.root must not contain it.
    calculate(t.root, 100, 100);
    collectBegin();
    collectRoot(t.root);
    for (int k = 0; k < collectCount(); ++k) EXPECT_NE(collectNodes()[k], moving);
    calculate(other, 50, 50);
    collectBegin();
    collectRoot(other);
    // The root comes first and its adopted child second. Rectangles take four floats per node, so
    // index 6 is the width of the second one, which fills the 50 of its root.
    ASSERT_EQ(collectCount(), 2);
    EXPECT_EQ(collectNodes()[1], moving);
    EXPECT_EQ(collectRects()[6], 50);

    // recalculate after the cached root is freed does nothing.
    freeNode(other);
    EXPECT_EQ(getCachedRoot(), nullptr);
    recalculate();
    EXPECT_EQ(getContentHeight(t.node), 30);
    // This node has been through no pass, and NaN tells that apart from a box that is truly 0
    // wide.
    const CuiBox never = getLayout(createNode(t.node, 0, 0));
    EXPECT_TRUE(std::isnan(never.width));
}

// --- Timing -----------------------------------------------------------------------------------------

times::Clock::time_point g_now;
times::Clock::time_point fake_now() { return g_now; }

TEST(UiTimes, ModesReportsAndPercentiles) {
    using std::chrono::microseconds;
    struct Case {
        const char* value;
        size_t reports, slow;
    };
    // Unset, "0" and an empty value turn timing off. "yes" gives the periodic report, and "2" adds
    // a line for each slow pass.
    const Case cases[] = {{nullptr, 0, 0}, {"0", 0, 0}, {"", 0, 0}, {"yes", 1, 0}, {"2", 1, 1}};
    for (const Case& k : cases) {
        // Sets the mode as if it came from outside and replaces the clock, so the time between
        // passes is decided by the test and not by the machine.
        times::testing::reset(k.value, fake_now);
        LogCapture log;
        if (times::mode() != 0) {
            times::pass_begin();
            for (int i = 0; i < 4; ++i) times::measured(microseconds(250));
            // The four measure calls add up to 1000 us, and the report takes them off the pass:
            // 3000 - 1000 = 2000.
            times::pass_end(microseconds(3000), microseconds(5), 320, 480);
            // Ten microseconds later a second pass ends. It is too early for another report, and
            // at 100 us it is not slow either, so the counts below stay at one.
            g_now += microseconds(10);
            times::pass_begin();
            times::pass_end(microseconds(100), microseconds(5), 320, 480);  // no report: too soon
        }
        EXPECT_EQ(log.count("[layout-times] passes"), k.reports) << (k.value ? k.value : "unset");
        EXPECT_EQ(log.count("[layout-times] slow pass 3000.0 us (measure 4 calls, 1000.0 us) in 320 x 480"), k.slow);
        if (k.reports) {
            EXPECT_EQ(log.count("passes 1 | pass us: total 3000 mean 3000.0 p50 3000.0 p95 3000.0 max 3000.0 | measure: "
                                "calls 4 us 1000 | pass-measure us: total 2000 mean 2000.0 p50 2000.0 p95 2000.0 max 2000.0"),
                      1u);
        }
    }
    // Drops the mode and the fake clock again, since this state outlives the test.
    times::testing::reset(nullptr, nullptr);
    // The input is unsorted, and the result is one of its values: for ten numbers at 0.95 it is
    // the largest, with no mixing of neighbours. An empty list gives 0.
    EXPECT_EQ(times::percentile({9, 1, 8, 2, 7, 3, 6, 4, 5, 10}, 0.95), 10);
    EXPECT_EQ(times::percentile({3, 1, 2}, 0.95), 3);
    EXPECT_EQ(times::percentile({}, 0.5), 0);
}

// --- Hostile values -----------------------------------------------------------------------------------

TEST(UiHostile, MegabyteValuesAnswerWithShortWarnings) {
    Tree t;
    const std::string big(1 << 20, 'x');
    // A 1 with about a million zeros is a valid number far beyond the range of float, so it tests
    // overflow, where the run of x tests a text that cannot be read at all.
    const std::string digits = "1" + std::string(1 << 20, '0');
    const char* props[] = {"color", "boxShadow", "backgroundGradient", "textAlign", "width", "fontFamily",
                           "borderRadius", "transform", "transformOrigin", "lineHeight", "padding", "flexDirection"};
    LogCapture log;
    for (const char* p : props) {
        setString(t.node, p, big.c_str());
        setString(t.node, p, digits.c_str());
        // The joined string is gone after this statement, so the library may not keep a pointer
        // into it.
        setString(t.node, p, ("var(--" + big + ")").c_str());
    }
    // A warning that quotes the value has to cut it short. On failure only the first 300
    // characters are printed, to keep the test's own output small.
    for (const std::string& line : log.lines) EXPECT_LE(line.size(), 300u) << line.substr(0, 300);
    // Without this the loop above would also pass if nothing had been logged.
    EXPECT_GT(log.lines.size(), 0u);
    EXPECT_TRUE(std::isfinite(t.number(t.node, "lineHeight")));
    const std::string j = cuiPaintJson(t.node);
    // The texts written here hold no such letters, so a match could only come from a number that
    // was not finite.
    EXPECT_EQ(j.find("nan"), std::string::npos);
    EXPECT_EQ(j.find("inf"), std::string::npos);
    const uilayout::Style& s = t.style(t.node);
    // Only pixels and percentages are checked, as the number held by a length of another kind is
    // not its size.
    uilayout::for_each_length(s, [](const Length& l) {
        if (l.kind() == LengthKind::Px || l.kind() == LengthKind::Percent) {
            EXPECT_TRUE(std::isfinite(l.value()));
        }
    });
}

}  // namespace
