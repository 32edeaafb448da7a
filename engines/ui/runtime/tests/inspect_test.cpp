// UI inspection over given displayed roots: the JSON dump (read back with the engine's JSON parser),
// the node search and the empty-field lookup, against the fake host.
#include <uiruntime/lookups.h>
#include <uiruntime/vlists.h>

#include <uicore/lists.h>
#include <uicore/passes.h>
#include <uicore/ui.h>

#include <core/utf8.h>

#include <cstring>

#include "lookups_walk.h"
#include "tree_fixture.h"

namespace {

class Inspection : public TreeRows {
protected:
    void TearDown() override {
        rttest::fakeHost().ui.getTextValue = mSavedText;
        destroyLists();
        TreeRows::TearDown();
    }

    double id(const char* name) { return std::stod(rttest::evalString(name)); }
    void* ptr(const char* name) { return treePtr(id(name)); }

    /// The dump of one screen root, parsed by the script engine and picked with a JS expression
    /// over `d` (the parsed dump).
    std::string dumpOf(void* root, const std::string& pick, const char* kind = "screen") {
        const std::string json = lookups::debugDumpOf({{kind, root}});
        std::string quoted;
        lookups::appendJsonString(quoted, json);
        return rttest::evalString("(function () { var d = JSON.parse(" + quoted + "); return " + pick + "; })()");
    }

    char* (*mSavedText)(void*) = rttest::fakeHost().ui.getTextValue;
};

TEST_F(Inspection, DumpShapeEscapesAndLayout) {
    EXPECT_STREQ(lookups::debugDumpOf({}), "{\"roots\":[]}");
    EXPECT_STREQ(pkgDebugDump(), "{\"roots\":[]}");
    run("var screen = mk('screen'), box = mk('box'), para = mk('text'), bold = mk('text'), field = mk('input');"
        "T.setStyle(screen, 'width', 400); T.setStyle(screen, 'height', 300);"
        "T.setStyle(box, 'width', 120); T.setStyle(box, 'height', 40);"
        "T.insert(screen, box); T.insert(screen, para, 1); T.insert(screen, field, 2); T.insert(para, bold);"
        "T.setString(box, 'name', 'say \"hi\"\\tnow\\u0001'); T.setString(bold, 'text', 'Bold');"
        "T.setString(para, 'src', 'icon.svg'); T.setFlags(box, 5);");
    uicore::calculate(ptr("screen"), 400, 300);
    const std::string json = lookups::debugDumpOf({{"screen", ptr("screen")}});
    auto n = [this](const char* name) { return std::to_string(int(id(name))); };
    // Members in order, escapes as written, four numbers with two decimals.
    EXPECT_NE(json.find("{\"roots\":[{\"kind\":\"screen\",\"node\":{\"id\":" + n("screen") +
                        ",\"type\":\"screen\",\"flags\":0,\"layout\":[0.00,0.00,400.00,300.00],\"paint\":{"),
              std::string::npos)
        << json.substr(0, 200);
    EXPECT_NE(json.find("{\"id\":" + n("box") + ",\"type\":\"box\",\"name\":\"say \\\"hi\\\"\\tnow\\u0001\",\"flags\":5,"
                        "\"layout\":[0.00,0.00,120.00,40.00],\"paint\":"),
              std::string::npos);
    EXPECT_EQ(dumpOf(ptr("screen"), "d.roots[0].node.children.map(function (c) { return c.type; }).join()"),
              "box,text,input");
    // A text's runs come after its core children, with a zero layout; the text is the runs' text.
    EXPECT_EQ(dumpOf(ptr("screen"), "JSON.stringify(d.roots[0].node.children[1], function (k, v) {"
                                    "  return k === 'paint' ? {} : v; })"),
              "{\"id\":" + n("para") + ",\"type\":\"text\",\"text\":\"Bold\",\"src\":\"icon.svg\",\"flags\":0,"
              "\"layout\":[0,40,400,0],\"paint\":{},\"children\":[{\"id\":" + n("bold") +
              ",\"type\":\"text\",\"text\":\"Bold\",\"flags\":0,\"layout\":[0,0,0,0],\"paint\":{},\"children\":[]}]}");
    // The fake host answers no text for the input: the value is empty, and dumped.
    EXPECT_EQ(dumpOf(ptr("screen"), "JSON.stringify(d.roots[0].node.children[2].value)"), "\"\"");
}

TEST_F(Inspection, IllFormedTextsBecomeReplacementCharacters) {
    rttest::fakeHost().ui.getTextValue = [](void*) -> char* { return strdup("ok \xff\xc3 end"); };
    run("var field = mk('input');");
    treeNode(id("field"))->name = std::string("bad \xe2\x82 name");
    // The dump itself is well-formed UTF-8 (read back below through the engine, which would
    // replace bad bytes on its own).
    EXPECT_TRUE(core::isValidUtf8(lookups::debugDumpOf({{"screen", ptr("field")}})));
    EXPECT_EQ(dumpOf(ptr("field"), "JSON.stringify([d.roots[0].node.name, d.roots[0].node.value])"),
              "[\"bad \uFFFD name\",\"ok \uFFFD\uFFFD end\"]");
}

TEST_F(Inspection, ListItemsAreDumpedInOffsetOrder) {
    run("var screen = mk('screen'), list = mk('vlist'); T.insert(screen, list); T.vlistInit(list);"
        "T.vlistSetKeys(list, ['a', 'b', 'c'], [10, 10, 10]); var rows = {};"
        "['c', 'a', 'b'].forEach(function (k) { rows[k] = mk('text'); T.setString(rows[k], 'text', k);"
        "  T.setStyle(rows[k], 'height', 10); T.vlistMount(list, k, rows[k]); });");
    EXPECT_EQ(dumpOf(ptr("screen"), "d.roots[0].node.children[0].items.map(function (i) { return i.text; }).join()"),
              "a,b,c");
    EXPECT_EQ(lookups::findNodeIn({{"screen", ptr("screen")}}, "b"), ptr("rows.b"));
}

TEST_F(Inspection, FindPrefersInteractiveNamesThenNamesThenText) {
    run("var screen = mk('screen'), label = mk('text'), button = mk('box'), hello = mk('text'),"
        "  partial = mk('text'), field = mk('input');"
        "[label, button, hello, partial, field].forEach(function (n, i) { T.insert(screen, n, i); });"
        "T.setString(screen, 'name', 'home'); T.setString(label, 'name', 'go'); T.setString(button, 'name', 'go');"
        "T.setFlags(button, 1); T.setString(hello, 'text', 'Say hello'); T.setString(partial, 'text', 'hello');"
        "T.setString(field, 'name', 'email');");
    const std::vector<DisplayedRoot> roots{{"screen", ptr("screen")}};
    struct Case {
        const char* query;
        const char* found;  ///< script variable of the answer, "" for none
    };
    for (const Case& c : {Case{"go", "button"}, Case{"home", "screen"}, Case{"email", "field"},
                          Case{"hello", "partial"}, Case{"Say", "hello"}, Case{"nothing", ""}, Case{"", ""}}) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(lookups::findNodeIn(roots, c.query), *c.found ? ptr(c.found) : nullptr);
    }
    EXPECT_EQ(lookups::findNodeIn(roots, nullptr), nullptr);
    // A non-interactive name match stops the text matches: the label wins over any text.
    run("T.setFlags(button, 0); T.setString(partial, 'text', 'go');");
    EXPECT_EQ(lookups::findNodeIn(roots, "go"), ptr("label"));
    EXPECT_EQ(pkgNodeName(ptr("label")), "go");
    EXPECT_EQ(pkgNodeName(nullptr), "");
}

TEST_F(Inspection, EmptyEditablesCountPastTheCapacity) {
    rttest::fakeHost().ui.getTextValue = [](void* node) -> char* {
        return treeNode(node)->name == "filled" ? strdup("x") : nullptr;
    };
    run("var screen = mk('screen'), a = mk('input'), b = mk('textarea'), c = mk('input'), d = mk('input'),"
        "  box = mk('box'); T.insert(screen, a); T.insert(screen, box, 1); T.insert(box, b); T.insert(box, c, 1);"
        "T.insert(screen, d, 2); T.setString(c, 'name', 'filled');");
    void* out[2] = {nullptr, nullptr};
    EXPECT_EQ(lookups::emptyEditablesIn({{"screen", ptr("screen")}}, out, 2), 3);
    EXPECT_EQ(out[0], ptr("a"));
    EXPECT_EQ(out[1], ptr("b"));
    EXPECT_EQ(lookups::emptyEditablesIn({{"screen", ptr("screen")}}, nullptr, 0), 3);
}

}  // namespace
