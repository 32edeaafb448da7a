// Tween lanes and layer transitions through their C functions: the lane layouts of each kind,
// round trips from text to lanes and back, paint writes, refusals, and what a layer flip hands over.
#include <uicore/engine.h>
#include <uicore/paint.h>
#include <uicore/pipeline.h>
#include <uicore/registry.h>
#include <uicore/tween.h>
#include <uicore/ui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace uicore;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = 3.14159265358979f;

// Owns a root node and converts to the raw pointer that the C functions take. box writes the
// laid-out size straight into the node, so percentages have something to resolve against without a
// layout pass.
struct Node {
    const void* h = createNodeRoot(0);
    ~Node() { freeNode(h); }
    operator const void*() const { return h; }
    void box(float w, float hh) {
        NodeData* n = engine::ctx().nodes.get(handle::from_ptr(h));
        n->laid_size[0] = w;
        n->laid_size[1] = hh;
    }
};

// Returns the lanes a read filled in, with the raw return code in ret. The buffer starts out as
// -99 so that untouched lanes can be told from written ones; a test must therefore not expect -99
// as a last lane.
std::vector<float> read(const void* node, const char* prop, int kind, const char* unit, int cap, int* ret) {
    std::vector<float> lanes(static_cast<size_t>(std::max(cap, 0)), -99.0f);
    *ret = cuiTweenRead(node, prop, kind, unit, lanes.data(), cap);
    // A code above 1 is itself the lane count, while 1 only says that the read worked, so the
    // whole buffer is kept and the untouched tail is trimmed next. With cap 8, "translateX,scale"
    // returns 1 and 8 lanes shrink to 3. Codes 0 and -1 give an empty vector.
    lanes.resize(*ret > 1 ? static_cast<size_t>(*ret) : *ret == 1 ? lanes.size() : 0);
    while (!lanes.empty() && lanes.back() == -99.0f) lanes.pop_back();
    return lanes;
}

// Takes the property's full name: hash does not resolve aliases as key_hash does, and the found
// entry is used without a null check.
uint32_t paint_word(const void* node, const char* prop) {
    return cuiPaintOf(node)->word(registry::find(registry::hash(prop))->paint_field);
}

float paint_number(const void* node, const char* prop) {
    return cuiPaintOf(node)->number(registry::find(registry::hash(prop))->paint_field);
}

// The paint transform's translation (matrix words 6 and 7).
std::pair<float, float> paint_translation(const void* node) {
    // The transform takes up consecutive paint words beginning at paint_field, in the order of the
    // 3x3 matrix.
    const unsigned w = registry::find(registry::hash("transform"))->paint_field;
    const CuiPaint* p = cuiPaintOf(node);
    return {p->number(w + 6), p->number(w + 7)};
}

std::string inline_text(const void* node, const char* prop) {
    Ctx c = engine::ctx();
    const store::Prop* p = c.nodes.get(handle::from_ptr(node))->store.find(registry::key_hash(prop));
    if (!p) return "<none>";
    for (const store::Pair& pair : p->pairs())
        if (pair.first == layer::kInline) {
            if (const text::Text* t = std::get_if<text::Text>(&pair.second)) return std::string(t->bytes());
            if (const float* f = std::get_if<float>(&pair.second)) return "#" + std::to_string(*f);
        }
    return "<none>";
}

// ---- reading ---------------------------------------------------------------------------------

TEST(UiTween, ReadsEachKind) {
    Node n;
    // The kind picks the lane layout: 0 is a plain number, 1 a number in the given unit, 2 a
    // colour as four lanes from 0 to 1, 3 the arguments of a function list with the given
    // signature, and 4 a transform split into x, y, angle and two scales. Further down, 9 commits
    // text and 12 is a shadow list with nine lanes per shadow.
    struct Case {
        const char* what;
        const char* prop;
        const char* value;  // null: no value
        int kind;
        const char* unit;
        int ret;
        std::vector<float> lanes;
    };
    // A row with ret 0 expects no lanes. An unset transform still answers for a requested
    // signature, with 0 for translateX and 1, 1 for scale, but the keyword "identity" is not a
    // function list and is refused.
    const Case cases[] = {
        {"px with a space", "width", "12 px", 0, nullptr, 1, {12}},
        {"px", "width", "12px", 0, nullptr, 1, {12}},
        {"em is no number", "width", "12em", 0, nullptr, 0, {}},
        {"registry default", "opacity", nullptr, 0, nullptr, 1, {1}},
        {"percent", "width", "50%", 1, "%", 1, {50}},
        {"other unit", "width", "50%", 1, "px", 0, {}},
        {"colour", "backgroundColor", "#ff8000", 2, nullptr, 1, {1, 128 / 255.0f, 0, 1}},
        {"no colour", "backgroundColor", nullptr, 2, nullptr, 1, {0, 0, 0, 0}},
        {"identity list", "transform", nullptr, 3, "translateX,scale", 1, {0, 1, 1}},
        {"not a list", "transform", "identity", 3, "translateX,scale", 0, {}},
        {"same signature", "transform", "translateX(10px) scale(2)", 3, "translateX,scale", 1, {10, 2, 2}},
        {"other order", "transform", "scale(2) translateX(10px)", 3, "translateX,scale", 0, {}},
        {"identity decomposed", "transform", nullptr, 4, nullptr, 1, {0, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value) setString(n, c.prop, c.value);
        else resetProp(n, c.prop);
        int ret = 0;
        const std::vector<float> got = read(n, c.prop, c.kind, c.unit, 8, &ret);
        EXPECT_EQ(ret, c.ret);
        ASSERT_EQ(got.size(), c.lanes.size());
        for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.lanes[k], 1e-6);
        // The node is shared by the rows, so a value left behind would show up in a later row that
        // expects the default.
        resetProp(n, c.prop);
    }
    // An alias reads what its property reads.
    setString(n, "backgroundColor", "red");
    int a = 0, b = 0;
    EXPECT_EQ(read(n, "bgColor", 2, nullptr, 4, &a), read(n, "backgroundColor", 2, nullptr, 4, &b));
    EXPECT_EQ(a, 1);
}

TEST(UiTween, FunctionListsParseAndSplit) {
    struct Case {
        const char* text;
        std::string sig;
        std::vector<float> args;
    };
    // A translate with mixed units splits into one function per axis, as a signature name carries
    // one unit; with equal units it stays whole. Missing arguments are filled in: translate(5px)
    // gets 0 for y and scale(2) repeats the 2. Angles become degrees, so 1rad is 57.295776.
    const Case cases[] = {
        {"translate(10px, 50%)", "translateX,translateY%", {10, 50}},
        {"translate(5px)", "translate", {5, 0}},
        {"scale(2)", "scale", {2, 2}},
        {"rotate(1rad)", "rotate", {57.295776f}},
        {"translate(10%, 20%) translateX(5%)", "translate%,translateX%", {10, 20, 5}},
        {"  rotate( 45deg )\tscaleY(3)", "rotate,scaleY", {45, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto list = tween::parse_list(c.text);
        ASSERT_TRUE(list);
        EXPECT_EQ(tween::sig_of(*list), c.sig);
        std::vector<float> args;
        // Only the first count entries of args belong to the function.
        for (const tween::Function& f : *list) args.insert(args.end(), f.args, f.args + f.count);
        ASSERT_EQ(args.size(), c.args.size());
        for (size_t k = 0; k < args.size(); ++k) EXPECT_NEAR(args[k], c.args[k], 1e-4);
    }
    // "translateX%" is a spelling for signatures only and is refused as input text, as are empty,
    // unclosed and overfull argument lists.
    for (const char* bad : {"identity", "scale(1, 2, 3)", "rotate(1, 2)", "matrix(1,0,0,1,0,0)", "scale(", "scale()", "translateX%(5)"})
        EXPECT_FALSE(tween::parse_list(bad)) << bad;
}

TEST(UiTween, ShadowReadsAndCapacity) {
    Node n;
    // Room for three shadows of nine lanes each: four lengths, four colour lanes and the inset
    // flag.
    float out[27];
    // Two shadows need 18 lanes and 9 are offered. The answer is -1 and not a cut-off list.
    EXPECT_EQ(cuiTweenDecomposeShadow(n, "1px 2px red, 3px 4px blue", out, 9), -1);
    EXPECT_EQ(cuiTweenDecomposeShadow(n, "1px 2px 3px 4px #ff0000 inset", out, 9), 9);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(out[8], 1);
    EXPECT_EQ(cuiTweenDecomposeShadow(n, "1px", out, 27), -1);

    setString(n, "boxShadow", "1px 1px red, 2px 2px blue, 3px 3px green");
    std::vector<float> lanes(27);
    EXPECT_EQ(cuiTweenRead(n, "boxShadow", 12, nullptr, lanes.data(), 20), -1);
    EXPECT_EQ(cuiTweenRead(n, "boxShadow", 12, nullptr, lanes.data(), 27), 27);
    // Lane 18 is the first lane of the third shadow (2 * 9), its x.
    EXPECT_EQ(lanes[18], 3);
    EXPECT_EQ(cuiTweenRead(n, "opacity", 12, nullptr, lanes.data(), 27), -1);
}

// ---- writing, committing, restoring ------------------------------------------------------------

TEST(UiTween, WritesShowInPaintWithoutTouchingStyles) {
    Node n;
    n.box(200, 100);
    const float orange[] = {1, 0.5f, 0, 1}, red3[] = {1, 0, 0};
    cuiTweenWrite(n, "backgroundColor", 2, nullptr, orange, 4, nullptr);
    // Colour lanes are rounded to bytes: 0.5 * 255 = 127.5 becomes 0x80. In the three-lane write
    // below, the missing alpha counts as 0, hence 0xFF000000.
    EXPECT_EQ(paint_word(n, "backgroundColor"), 0xFF8000FFu);
    cuiTweenWrite(n, "backgroundColor", 2, nullptr, red3, 3, nullptr);
    EXPECT_EQ(paint_word(n, "backgroundColor"), 0xFF000000u);
    EXPECT_EQ(inline_text(n, "backgroundColor"), "<none>");

    const float half[] = {50, 50};
    cuiTweenWrite(n, "transform", 3, "translate%", half, 2, nullptr);
    // Half of the 200 by 100 box set above.
    EXPECT_EQ(paint_translation(n), (std::pair<float, float>{100, 50}));

    const float op[] = {0.25f};
    cuiTweenWrite(n, "opacity", 0, nullptr, op, 1, nullptr);
    EXPECT_EQ(paint_number(n, "opacity"), 0.25f);
    // Lanes holding NaN or infinities change nothing.
    const float bad[] = {kNaN}, inf[] = {1, INFINITY, 0, 1};
    cuiTweenWrite(n, "opacity", 0, nullptr, bad, 1, nullptr);
    cuiTweenWrite(n, "backgroundColor", 2, nullptr, inf, 4, nullptr);
    cuiTweenCommit(n, "opacity", 0, nullptr, bad, 1, nullptr);
    EXPECT_EQ(paint_number(n, "opacity"), 0.25f);
    EXPECT_EQ(paint_word(n, "backgroundColor"), 0xFF000000u);
    EXPECT_EQ(inline_text(n, "opacity"), "<none>");

    // Restore puts the styled value back.
    cuiTweenRestore(n, "opacity");
    EXPECT_EQ(paint_number(n, "opacity"), 1.0f);

    // Nothing is read or written during a layout pass; composing still answers.
    engine::LAYING_OUT = true;
    cuiTweenWrite(n, "opacity", 0, nullptr, op, 1, nullptr);
    float lanes[4];
    const int r = cuiTweenRead(n, "opacity", 0, nullptr, lanes, 4);
    float m[9];
    const float k4[] = {10, 20, 0, 2, 3};
    const bool composed = cuiTweenComposeTransform(n, 4, nullptr, k4, 5, m);
    // The flag is shared engine state, so the results are kept in locals and it is cleared before
    // anything is checked; left set, it would block reads and writes in later tests as well.
    engine::LAYING_OUT = false;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(paint_number(n, "opacity"), 1.0f);
    EXPECT_TRUE(composed);
}

TEST(UiTween, CommitTexts) {
    Node n;
    // Density is shared state as well; the last line of the test sets it back to 1 for the tests
    // that follow.
    setDensity(2);
    struct Case {
        const char* what;
        const char* prop;
        int kind;
        const char* unit;
        std::vector<float> lanes;
        std::string text;
    };
    // Lengths in kinds 4 and 12 are scaled by the density, so 20 becomes 10px at density 2, while
    // kind 3 writes its arguments as they stand. Kind 4 holds its angle in radians (pi / 2 gives
    // 90deg). The negative blur is raised to 0px, and eight lanes do not make a whole shadow, so
    // "none" is stored.
    const Case cases[] = {
        {"decomposed", "transform", 4, nullptr, {20, 10, kPi / 2, 1, 1}, "translate(10px, 5px) rotate(90deg) scale(1, 1)"},
        {"colour", "backgroundColor", 2, nullptr, {1, 0.5f, 0, 1}, "#ff8000ff"},
        {"unit", "width", 1, "%", {33.5f}, "33.5%"},
        {"list", "transform", 3, "translateX,scale,translateY%", {10, 1.5f, 1.5f, 20}, "translateX(10px) scale(1.5, 1.5) translateY(20%) "},
        {"inset shadow", "boxShadow", 12, nullptr, {2, 4, -6, 8, 1, 0, 0, 1, 1}, "inset 1px 2px 0px 4px #ff0000ff"},
        {"short shadow", "boxShadow", 12, nullptr, {2, 4, 6, 8, 1, 0, 0, 1}, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cuiTweenCommit(n, c.prop, c.kind, c.unit, c.lanes.data(), static_cast<int>(c.lanes.size()), nullptr);
        EXPECT_EQ(inline_text(n, c.prop), c.text);
    }
    const float x[] = {7};
    cuiTweenCommit(n, "opacity", 0, nullptr, x, 1, nullptr);
    EXPECT_EQ(inline_text(n, "opacity"), "#" + std::to_string(7.0f));
    // Kind 9 takes its value from the last argument and needs no lanes.
    cuiTweenCommit(n, "fontFamily", 9, nullptr, nullptr, 0, "serif");
    EXPECT_EQ(inline_text(n, "fontFamily"), "serif");
    setDensity(1);
}

// A value read as lanes and committed reads back as the same lanes.
TEST(UiTween, CommittedLanesReadBack) {
    Node n;
    n.box(120, 80);
    struct Case {
        const char* prop;
        const char* value;
        int kind;
        const char* unit;
        // This must be the exact lane count of the value, because it is also the count given to
        // the commit: translateX, scale and rotate take 1 + 2 + 1 = 4, and two shadows take 18.
        int cap;
    };
    const Case cases[] = {
        {"transform", "translateX(12.5px) scale(1.25) rotate(30deg)", 3, "translateX,scale,rotate", 4},
        {"transform", "translate(10px, 20px) rotate(45deg) scale(2, 3)", 4, nullptr, 5},
        {"backgroundColor", "rgba(10, 200, 30, 0.5)", 2, nullptr, 4},
        {"boxShadow", "1px 2px 3px 4px #10203040, inset 0 0 5px red", 12, nullptr, 18},
        {"width", "42.5%", 1, "%", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setString(n, c.prop, c.value);
        std::vector<float> a(static_cast<size_t>(c.cap)), b(static_cast<size_t>(c.cap));
        const int ra = cuiTweenRead(n, c.prop, c.kind, c.unit, a.data(), c.cap);
        ASSERT_GT(ra, 0);
        cuiTweenCommit(n, c.prop, c.kind, c.unit, a.data(), c.cap, nullptr);
        EXPECT_EQ(cuiTweenRead(n, c.prop, c.kind, c.unit, b.data(), c.cap), ra);
        // The lanes pass through printed text in between, so they are compared with a tolerance.
        for (int k = 0; k < c.cap; ++k) EXPECT_NEAR(a[k], b[k], 1e-3) << k;
        resetProp(n, c.prop);
    }
}

TEST(UiTween, DecomposeAndCompose) {
    Node n;
    n.box(200, 100);
    float out[5];
    ASSERT_TRUE(cuiTweenDecomposeTransform(n, "rotate(90deg) scale(2)", out));
    EXPECT_NEAR(out[2], kPi / 2, 1e-5);
    EXPECT_NEAR(out[3], 2, 1e-5);
    EXPECT_NEAR(out[4], 2, 1e-5);
    EXPECT_NEAR(out[0], 0, 1e-5);
    ASSERT_TRUE(cuiTweenDecomposeTransform(n, "translate(50%, 0)", out));
    EXPECT_EQ(out[0], 100);
    // Without a node there is no box, so the percentage resolves to 0 and the call still succeeds.
    ASSERT_TRUE(cuiTweenDecomposeTransform(nullptr, "translate(50%, 0)", out));
    EXPECT_EQ(out[0], 0);

    float m[9];
    const float k4[] = {10, 20, 0, 2, 3};
    ASSERT_TRUE(cuiTweenComposeTransform(n, 4, nullptr, k4, 5, m));
    // The matrix is stored column by column: the scales sit at 0 and 4 and the translation at 6
    // and 7.
    const float want[9] = {2, 0, 0, 0, 3, 0, 10, 20, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m[k], want[k], 1e-6) << k;
    // The lane count must fit the kind exactly: kind 4 needs five. Two scales in a signature need
    // four, which is why three are refused below.
    EXPECT_FALSE(cuiTweenComposeTransform(n, 4, nullptr, k4, 4, m));
    EXPECT_FALSE(cuiTweenComposeTransform(n, 3, "bogus", k4, 5, m));
    EXPECT_FALSE(cuiTweenComposeTransform(n, 3, "scale,scale", k4, 3, m));

    float c[4];
    EXPECT_TRUE(cuiTweenParseColor(nullptr, "color", "#ff0000", c));
    EXPECT_EQ(c[0], 1);
    // The property decides first: a valid colour is refused for a property that does not take
    // colours.
    EXPECT_FALSE(cuiTweenParseColor(nullptr, "width", "#ff0000", c));
    EXPECT_FALSE(cuiTweenParseColor(nullptr, "color", "nonsense", c));
    EXPECT_TRUE(cuiTweenIsColorProp("bgColor"));
    EXPECT_FALSE(cuiTweenIsColorProp("opacity"));
    EXPECT_FALSE(cuiTweenIsColorProp(nullptr));
}

// ---- layer transitions ---------------------------------------------------------------------

struct Delivered {
    uint16_t layer;
    float duration, delay;
    std::string easing;
    struct P {
        std::string prop;
        uint32_t kind;
        std::vector<float> from, to;
    };
    std::vector<P> props;
};
// The handler is a plain function without a user pointer, so it finds the current test's list
// here. It is null unless a Transitions object is alive.
std::vector<Delivered>* g_delivered = nullptr;

// Copies the names, the easing and the lanes, so the tests can look at them after the callback has
// returned. Each property's count covers both its from and its to array.
void on_transition(const void*, int, unsigned short layer, const CuiLayerTransitionProp* props, int count,
                   float duration, float delay, const char* easing) {
    Delivered d{layer, duration, delay, easing, {}};
    for (int k = 0; k < count; ++k)
        d.props.push_back({props[k].prop, props[k].kind, std::vector<float>(props[k].from, props[k].from + props[k].count),
                           std::vector<float>(props[k].to, props[k].to + props[k].count)});
    g_delivered->push_back(std::move(d));
}

struct Transitions {
    std::vector<Delivered> got;
    Transitions() {
        g_delivered = &got;
        setLayerTransitionHandler(on_transition);
    }
    ~Transitions() {
        // The handler goes before the pointer is cleared, the reverse of the constructor's order,
        // so it is not installed while there is no list to write to.
        setLayerTransitionHandler(nullptr);
        g_delivered = nullptr;
    }
};

TEST(UiTransitions, FlipsHandOverPairs) {
    Transitions t;
    Node n;
    const uint16_t fade = getLayer(nullptr, "$fade");
    setFloat(n, "opacity", 1);
    setFloatExt(fade, n, "opacity", 0.5f);
    setStringExt(fade, n, "backgroundColor", "red");
    setStringExt(fade, n, "width", "50%");
    // The timing is set like any other property, on the layer itself. A layer that has none hands
    // nothing over.
    setFloatExt(fade, n, "duration", 300);
    setFloatExt(fade, n, "delay", 20);
    setStringExt(fade, n, "easing", "ease-out");

    enableNodeLayer(n, fade);
    ASSERT_EQ(t.got.size(), 1u);
    const Delivered& on = t.got[0];
    EXPECT_EQ(on.layer, fade);
    EXPECT_EQ(on.duration, 300);
    EXPECT_EQ(on.delay, 20);
    EXPECT_EQ(on.easing, "ease-out");
    ASSERT_EQ(on.props.size(), 2u);  // width is applied at once
    EXPECT_EQ(on.props[0].prop, "opacity");
    EXPECT_EQ(on.props[0].kind, 0u);
    EXPECT_EQ(on.props[0].from, std::vector<float>{1});
    EXPECT_EQ(on.props[0].to, std::vector<float>{0.5f});
    EXPECT_EQ(on.props[1].prop, "backgroundColor");
    EXPECT_EQ(on.props[1].kind, 2u);
    // A background that was not set starts from four zeros, which is transparent black.
    EXPECT_EQ(on.props[1].from, (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(on.props[1].to, (std::vector<float>{1, 0, 0, 1}));
    // Paired values wait for the tween's writes.
    EXPECT_EQ(paint_number(n, "opacity"), 1.0f);
    EXPECT_EQ(paint_word(n, "backgroundColor"), 0u);
    Ctx c = engine::ctx();
    // The tree is read only after the styles are settled. The width then holds its new value while
    // the opacity and the colour still show their starting paint.
    layout::settle_styles(c);
    const uilayout::Style& style = c.tree.style(c.nodes.get(handle::from_ptr(n.h))->id());
    EXPECT_EQ(style.width, uilayout::Length::percent(50));

    disableNodeLayer(n, fade);
    ASSERT_EQ(t.got.size(), 2u);
    // The start is 0.5 although the paint still shows 1, as nothing has written the tween's
    // values: both ends come from the styled values and not from what is on screen.
    EXPECT_EQ(t.got[1].props[0].from, std::vector<float>{0.5f});
    EXPECT_EQ(t.got[1].props[0].to, std::vector<float>{1});

    // Without another layer setting it, disabling goes back to the registry default.
    resetProp(n, "opacity");
    enableNodeLayer(n, fade);
    disableNodeLayer(n, fade);
    ASSERT_EQ(t.got.size(), 4u);
    EXPECT_EQ(t.got[3].props[0].to, std::vector<float>{1});
}

TEST(UiTransitions, ShadowsPadOrSnap) {
    Transitions t;
    Node n;
    const uint16_t one = getLayer(nullptr, "$one"), two = getLayer(nullptr, "$two"), in = getLayer(nullptr, "$in");
    setString(n, "boxShadow", "1px 1px 2px red");
    setStringExt(two, n, "boxShadow", "2px 2px 2px blue, 4px 4px 4px green");
    setStringExt(in, n, "boxShadow", "inset 1px 1px 2px red");
    // Each layer needs a duration, as a flip without timing would not reach the handler.
    for (uint16_t l : {one, two, in}) setFloatExt(l, n, "duration", 100);

    enableNodeLayer(n, two);
    ASSERT_EQ(t.got.size(), 1u);
    // This refers into t.got, which may move its elements when the next flip is delivered, so p is
    // not used beyond the disable below.
    const Delivered::P& p = t.got[0].props[0];
    EXPECT_EQ(p.kind, 12u);
    // The shorter list is padded to the longer one's length: two shadows of nine lanes at both
    // ends.
    ASSERT_EQ(p.from.size(), 18u);
    ASSERT_EQ(p.to.size(), 18u);
    // The padding shadow: no size, the other list's colour at alpha 0, same inset flag.
    EXPECT_EQ((std::vector<float>(p.from.begin() + 9, p.from.end())),
              (std::vector<float>{0, 0, 0, 0, 0, 128 / 255.0f, 0, 0, 0}));
    disableNodeLayer(n, two);

    // Inset against outset snaps: applied now, both ends the "to" lanes.
    t.got.clear();
    enableNodeLayer(n, in);
    ASSERT_EQ(t.got.size(), 1u);
    EXPECT_EQ(t.got[0].props[0].from, t.got[0].props[0].to);
    int ret = 0;
    // The read already sees the new inset shadow (lane 8 is 1) without a tween having written
    // anything.
    const std::vector<float> now = read(n, "boxShadow", 12, nullptr, 9, &ret);
    EXPECT_EQ(ret, 9);
    EXPECT_EQ(now[8], 1);
}

TEST(UiTransitions, NoHandlerNoTimingOrHiddenAppliesAtOnce) {
    Node n;
    const uint16_t fade = getLayer(nullptr, "$fade2");
    setFloatExt(fade, n, "opacity", 0.5f);
    setFloatExt(fade, n, "duration", 300);
    enableNodeLayer(n, fade);  // no handler
    EXPECT_EQ(paint_number(n, "opacity"), 0.5f);
    {
        Transitions t;
        disableNodeLayer(n, fade);
        ASSERT_EQ(t.got.size(), 1u);  // only this flip: nothing was kept from before
        EXPECT_EQ(t.got[0].props[0].to, std::vector<float>{1});

        // A layer without a timing applies through the cascade.
        const uint16_t plain = getLayer(nullptr, "$plain");
        setFloatExt(plain, n, "opacity", 0.3f);
        enableNodeLayer(n, plain);
        EXPECT_EQ(t.got.size(), 1u);
        EXPECT_EQ(paint_number(n, "opacity"), 0.3f);
        disableNodeLayer(n, plain);

        // A value hidden by a higher active layer pairs nothing and applies nothing.
        setFloatExt(layer::kHovered, n, "opacity", 0.9f);
        // The hovered layer ranks above fade, so enabling fade changes neither the handler's list
        // nor the paint, which stays at 0.9.
        setNodeHovered(n, true);
        enableNodeLayer(n, fade);
        EXPECT_EQ(t.got.size(), 1u);
        EXPECT_EQ(paint_number(n, "opacity"), 0.9f);
    }
}

}  // namespace
