/*
 * Feeds hand-written float streams to interpret and checks the returned op count, the records left
 * in the DrawList and their JSON text. Most of the small tests go through run, which keeps all
 * three results together, and then pick the text apart with lines and cmds or search it for a
 * fragment. The larger tests call interpret directly and walk the raw floats, where a record is a
 * kind, a payload length and the payload. They check that saves balance, that the list stays
 * within its limit, and that long strings and fonts are not paid for again by each op that uses
 * them. Two of them install a log sink to count warnings.
 */
#include "interpreter.h"
#include "ops.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace dadizaviz;

// Opcodes are floats because an op and its arguments share one float array. The numbers are
// written out here, so a renumbering of the ops has to be repeated in this table.
constexpr float SAVE = 0, RESTORE = 1, TRANSLATE = 2, SCALE = 3, SET_TRANSFORM = 6, RESET_TRANSFORM = 7,
                GLOBAL_ALPHA = 8, FILL_STYLE = 9, FILL_GRADIENT = 11, LINE_WIDTH = 13, LINE_JOIN = 14,
                LINE_DASH = 17, FONT = 19, TEXT_ALIGN = 20, TEXT_BASELINE = 21, PATH_BEGIN = 23, PATH_CLOSE = 24,
                MOVE_TO = 25, LINE_TO = 26, RECT = 32, FILL = 34, STROKE = 35, FILL_RECT = 37, FILL_TEXT = 40,
                DRAW_IMAGE = 42;

struct Recorded {
    DrawList list;
    int32_t ops = 0;
    std::string json;
};

// Renders the JSON at once, so a test can compare the op count and the text of the same run. The
// strings and the stream need to live only for the length of the call.
Recorded run(const std::vector<float>& stream, std::vector<const char*> strings = {}, float density = 1) {
    Recorded r;
    r.ops = interpret(stream.data(), static_cast<int32_t>(stream.size()), strings.data(),
                      static_cast<int32_t>(strings.size()), density, r.list);
    r.json = r.list.toJson();
    return r;
}

/// The record lines of the JSON text, without the brackets and trailing commas.
std::vector<std::string> lines(const Recorded& r) {
    std::vector<std::string> out;
    // Starts after the two bytes of the opening bracket line. Each pass cuts one line, and the
    // lone closing bracket ends the loop before the position can run past the final newline.
    size_t at = 2;
    while (at < r.json.size()) {
        const size_t nl = r.json.find('\n', at);
        std::string l = r.json.substr(at, nl - at);
        if (l == "]") break;
        if (!l.empty() && l.back() == ',') l.pop_back();
        out.push_back(l);
        at = nl + 1;
    }
    return out;
}

std::vector<std::string> cmds(const Recorded& r) {
    std::vector<std::string> out;
    for (const std::string& l : lines(r)) {
        // The searched key is 7 characters long, so s lands on the first letter of the command
        // name, and the next quote ends it.
        const size_t s = l.find("\"cmd\":\"") + 7;
        out.push_back(l.substr(s, l.find('"', s) - s));
    }
    return out;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A one-by-one rectangle whose only purpose is to make the current state visible: a state op such
// as a fill style shows in the JSON only through a drawing record that follows it.
const std::vector<float> kFill = {FILL_RECT, 0, 0, 1, 1};

// A density of 2 becomes the base matrix [2,0,0,2,0,0], written as a setTransform before the first
// drawing record, while the path keeps its own unscaled coordinates. The count is 3 because
// PATH_BEGIN, RECT and FILL are ops and the final 0 is FILL's rule argument.
TEST(Interpreter, DensityRectangle) {
    const Recorded two = run({PATH_BEGIN, RECT, 0, 0, 10, 10, FILL, 0}, {}, 2);
    EXPECT_EQ(two.ops, 3);
    EXPECT_EQ(two.json,
              "[\n{\"cmd\":\"setTransform\",\"matrix\":[2,0,0,2,0,0]},\n"
              "{\"cmd\":\"fillPath\",\"rule\":\"nonzero\",\"paint\":{\"kind\":\"color\",\"alpha\":1,\"color\":[0,0,0,1]},"
              "\"path\":[[\"M\",0,0],[\"L\",10,0],[\"L\",10,10],[\"L\",0,10],[\"Z\"]]}\n]\n");
    // Zero, negative and NaN densities behave like 1: the base is then the identity, and no
    // setTransform is written ahead of the fill.
    for (float density : {1.0f, 0.0f, -3.0f, NAN}) {
        const Recorded one = run({PATH_BEGIN, RECT, 0, 0, 10, 10, FILL, 0}, {}, density);
        EXPECT_EQ(cmds(one), (std::vector<std::string>{"fillPath"})) << density;
    }
}

TEST(Interpreter, StateAndRecords) {
    struct Case {
        const char* what;
        std::vector<float> stream;
        std::vector<std::string> cmds;
        const char* needle;  // a text the JSON must hold ("" for none)
    };
    // Two saves with no matching restore; the interpreter has to add both restores when the stream
    // ends.
    std::vector<float> unbalanced = {SAVE, SAVE};
    unbalanced.insert(unbalanced.end(), kFill.begin(), kFill.end());
    // The second fill comes after RESTORE and must appear without another setTransform, because
    // the restore record already puts the reader of the list back to the matrix that was in force
    // at the save.
    std::vector<float> translated = {SAVE, TRANSLATE, 5, 0};
    translated.insert(translated.end(), kFill.begin(), kFill.end());
    translated.push_back(RESTORE);
    translated.insert(translated.end(), kFill.begin(), kFill.end());
    auto with = [](std::vector<float> head) {
        head.insert(head.end(), kFill.begin(), kFill.end());
        return head;
    };
    // Rows marked as ignored or bad check that a refused value leaves the earlier setting alone:
    // after red, the string "nonsense" or index 7 of a five-entry table still fills in red. A
    // gradient's last fixed argument is its stop count, followed by pairs of offset and string
    // index, so 2, 0, 0, 1, 2 means red at 0 and blue at 1. With no valid stop the paint turns
    // transparent, and with a single valid one it becomes that plain colour.
    const Case cases[] = {
        {"open saves close", unbalanced, {"save", "save", "fillPath", "restore", "restore"}, ""},
        {"restore with nothing saved", {RESTORE}, {}, ""},
        {"restore brings the synced transform back", translated,
         {"save", "setTransform", "fillPath", "restore", "fillPath"}, "[1,0,0,1,5,0]"},
        {"global alpha 0.5", with({GLOBAL_ALPHA, 0.5f}), {"fillPath"}, "\"alpha\":0.5"},
        {"global alpha 1.5 ignored", with({GLOBAL_ALPHA, 1.5f}), {"fillPath"}, "\"alpha\":1,"},
        {"global alpha -0.1 ignored", with({GLOBAL_ALPHA, -0.1f}), {"fillPath"}, "\"alpha\":1,"},
        {"fill style", with({FILL_STYLE, 0}), {"fillPath"}, "\"color\":[1,0,0,1]"},
        {"bad fill style keeps the fill", with({FILL_STYLE, 0, FILL_STYLE, 1}), {"fillPath"}, "\"color\":[1,0,0,1]"},
        {"bad string index", with({FILL_STYLE, 0, FILL_STYLE, 7}), {"fillPath"}, "\"color\":[1,0,0,1]"},
        {"gradient then colour drops the stops",
         with({FILL_GRADIENT, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 2, FILL_STYLE, 0}), {"fillPath"}, "\"kind\":\"color\""},
        {"gradient stops", with({FILL_GRADIENT, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 2}), {"fillPath"},
         "\"stops\":[{\"offset\":0,\"color\":[1,0,0,1]},{\"offset\":1,\"color\":[0,0,1,1]}]"},
        {"all stops fail", with({FILL_GRADIENT, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 1, 1}), {"fillPath"},
         "\"color\":[0,0,0,0]"},
        {"one valid stop", with({FILL_GRADIENT, 1, 0, 0, 1, 0, 0, 5, 2, 0, 2, 1, 1}), {"fillPath"},
         "\"kind\":\"color\",\"alpha\":1,\"color\":[0,0,1,1]"},
        {"FILL_TEXT empty", {SCALE, 2, 2, FILL_TEXT, -1, 0, 0, 0}, {}, ""},
        {"FILL_TEXT maxWidth -5", {FILL_TEXT, 3, 1, 2, -5}, {"fillText"}, "\"maxWidth\":0"},
        {"FILL_TEXT NaN maxWidth", {FILL_TEXT, 3, 1, 2, NAN}, {"fillText"}, "\"maxWidth\":0"},
        {"text align 2.9 is right", {TEXT_ALIGN, 2.9f, FILL_TEXT, 3, 0, 0, 0}, {"fillText"}, "\"align\":\"right\""},
        {"text baseline 6 ignored", {TEXT_BASELINE, 6, FILL_TEXT, 3, 0, 0, 0}, {"fillText"},
         "\"baseline\":\"alphabetic\""},
        {"font out of range", {FONT, 4, FONT, 99, FILL_TEXT, 3, 0, 0, 0}, {"fillText"},
         "{\"family\":\"sans-serif\",\"size\":10,\"weight\":400,\"italic\":false}"},
        {"font", {FONT, 4, FILL_TEXT, 3, 0, 0, 0}, {"fillText"},
         "{\"family\":\"Arial\",\"size\":16,\"weight\":700,\"italic\":false}"},
        {"image id 0", {DRAW_IMAGE, 0, 0, 0, 1, 1, 0, 0, 1, 1}, {}, ""},
        {"image source width 0", {DRAW_IMAGE, 3, 0, 0, 0, 1, 0, 0, 1, 1}, {}, ""},
        {"image negative destination", {DRAW_IMAGE, 3, 0, 0, 1, 1, 0, 0, -10, 1}, {"drawImage"}, "\"dst\":[0,0,-10,1]"},
        {"image id NaN", {DRAW_IMAGE, NAN, 0, 0, 1, 1, 0, 0, 1, 1}, {}, ""},
        {"first op LINE_TO moves", {LINE_TO, 3, 4, STROKE}, {"strokePath"}, "\"path\":[[\"M\",3,4]]"},
        {"SET_TRANSFORM is from the base", {SET_TRANSFORM, 1, 0, 0, 1, 3, 4, FILL_RECT, 0, 0, 1, 1}, {"setTransform", "fillPath"},
         "[2,0,0,2,6,8]"},
        {"RESET_TRANSFORM", {TRANSLATE, 9, 9, RESET_TRANSFORM, FILL_RECT, 0, 0, 1, 1}, {"setTransform", "fillPath"},
         "[2,0,0,2,0,0]"},
    };
    // The indices in the streams point into this table: 0 and 2 are valid colours, 1 is not a
    // colour, 3 is the text to draw and 4 is a font. Reordering it changes what the cases mean.
    const std::vector<const char*> strings = {"red", "nonsense", "blue", "Hi", "bold 16px Arial"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only streams that open with SET_TRANSFORM or TRANSLATE run at density 2, which shows
        // that both the set and the reset start from the base. Setting [1,0,0,1,3,4] over a base
        // scale of 2 gives [2,0,0,2,6,8], and a reset gives back [2,0,0,2,0,0] rather than the
        // identity.
        const float density = c.stream.size() > 1 && (c.stream[0] == SET_TRANSFORM || c.stream[0] == TRANSLATE) ? 2 : 1;
        const Recorded r = run(c.stream, strings, density);
        EXPECT_EQ(cmds(r), c.cmds) << r.json;
        if (*c.needle) {
            EXPECT_TRUE(contains(r.json, c.needle)) << r.json;
        }
    }
}

TEST(Interpreter, StrokeSettings) {
    struct Case {
        const char* what;
        std::vector<float> ops;
        const char* needle;
    };
    // Settings that are refused leave the default or the previous value in the stroke record. An
    // odd dash list is repeated to make it even, so 5, 3, 2 becomes 5, 3, 2, 5, 3, 2. All zeros or
    // a count of 0 empties the list, but one negative or NaN entry rejects the whole new list and
    // the old 4, 4 stays.
    const Case cases[] = {
        {"width 0 ignored", {LINE_WIDTH, 0}, "\"width\":1,"},
        {"width -1 ignored", {LINE_WIDTH, -1}, "\"width\":1,"},
        {"width inf ignored", {LINE_WIDTH, INFINITY}, "\"width\":1,"},
        {"width 3", {LINE_WIDTH, 3}, "\"width\":3,"},
        {"join 3 ignored", {LINE_JOIN, 3}, "\"join\":\"miter\""},
        {"join -1 ignored", {LINE_JOIN, -1}, "\"join\":\"miter\""},
        {"join 1", {LINE_JOIN, 1}, "\"join\":\"round\""},
        {"odd dashes doubled", {LINE_DASH, 3, 5, 3, 2}, "\"dash\":[5,3,2,5,3,2]"},
        {"zero dashes clear", {LINE_DASH, 2, 4, 4, LINE_DASH, 2, 0, 0}, "\"dash\":[]"},
        {"negative dash keeps the old", {LINE_DASH, 2, 4, 4, LINE_DASH, 2, 4, -1}, "\"dash\":[4,4]"},
        {"NaN dash keeps the old", {LINE_DASH, 2, 4, 4, LINE_DASH, 1, NAN}, "\"dash\":[4,4]"},
        {"count 0 clears", {LINE_DASH, 2, 4, 4, LINE_DASH, 0}, "\"dash\":[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> s = c.ops;
        // Stroke settings reach the JSON only inside a strokePath record, so every case ends with
        // a short line that is stroked.
        s.insert(s.end(), {PATH_BEGIN, MOVE_TO, 0, 0, LINE_TO, 1, 1, STROKE});
        const Recorded r = run(s);
        EXPECT_TRUE(contains(r.json, c.needle)) << r.json;
    }
}

TEST(Interpreter, PathBakingAndSingularTransforms) {
    // Built under the identity, continued under a scale: baked, then mapped back into the scaled space.
    const Recorded baked = run({MOVE_TO, 0, 0, LINE_TO, 10, 0, SCALE, 2, 2, LINE_TO, 10, 10, FILL, 0});
    // The point (10,0) was added before the scale and stays where it was on the surface, which is
    // (5,0) once units are doubled. The point (10,10) was added after the scale and is therefore
    // printed as given.
    EXPECT_EQ(lines(baked),
              (std::vector<std::string>{"{\"cmd\":\"setTransform\",\"matrix\":[2,0,0,2,0,0]}",
                                        "{\"cmd\":\"fillPath\",\"rule\":\"nonzero\",\"paint\":{\"kind\":\"color\","
                                        "\"alpha\":1,\"color\":[0,0,0,1]},\"path\":[[\"M\",0,0],[\"L\",5,0],[\"L\",10,10]]}"}));

    // A singular transform: FILL records nothing, FILL_RECT still records.
    const Recorded singular = run({MOVE_TO, 0, 0, LINE_TO, 5, 5, SCALE, 0, 0, FILL, 0, FILL_RECT, 0, 0, 1, 1});
    // The path cannot be mapped back through a matrix with no inverse, so FILL drops it. FILL_RECT
    // takes its corners directly in the current space and needs no inverse.
    EXPECT_EQ(cmds(singular), (std::vector<std::string>{"setTransform", "fillPath"}));
    // The dropped FILL is still counted: two path ops, SCALE, FILL and FILL_RECT make five.
    EXPECT_EQ(singular.ops, 5);

    // PATH_CLOSE closes in the path's own space; FILL does not empty the path.
    const Recorded twice = run({MOVE_TO, 0, 0, LINE_TO, 5, 0, PATH_CLOSE, FILL, 1, FILL, 0});
    // The first FILL uses rule 1 and the second rule 0 on the same points; two records prove that
    // the path outlived the first fill.
    EXPECT_EQ(cmds(twice), (std::vector<std::string>{"fillPath", "fillPath"}));
    EXPECT_TRUE(contains(twice.json, "\"rule\":\"evenodd\""));
    EXPECT_TRUE(contains(twice.json, "[\"Z\"]"));
}

TEST(Interpreter, EveryOpCountsAndNothingLeaksBetweenCalls) {
    DrawList list;
    // Puts a record in the list beforehand, so that the empty result below shows that interpret
    // clears what it is given, even when the stream pointer is null.
    list.save();
    EXPECT_EQ(interpret(nullptr, 5, nullptr, 0, 1, list), 0);
    EXPECT_TRUE(list.floats.empty());
    // TRANSLATE needs two arguments and only one is left, so the run stops before it. One op is
    // counted, and the open SAVE still gets its restore.
    const float truncated[] = {SAVE, TRANSLATE, 1};
    EXPECT_EQ(interpret(truncated, 3, nullptr, 0, 1, list), 1);
    EXPECT_EQ(list.toJson(), "[\n{\"cmd\":\"save\"},\n{\"cmd\":\"restore\"}\n]\n");

    // Every op once, in a stream that frames completely.
    std::vector<float> all;
    // Builds the stream from the layout table itself, so a newly added op is covered without a
    // change here. Each character of args stands for one float. With every argument set to 1, a
    // count argument asks for one group of tail values, which is exactly what is appended; more or
    // fewer would throw off the framing of the ops after it.
    for (int op = 0; op < opCount(); ++op) {
        all.push_back(static_cast<float>(op));
        const OpLayout* row = opLayout(op);
        for (const char* a = row->args; *a; ++a) all.push_back(1);
        if (*row->tail)
            for (const char* t = row->tail; *t; ++t) all.push_back(0);
    }
    const std::vector<const char*> strings = {"green", "12px serif"};
    // An op is counted once it is framed, even if its values make it do nothing, so the result
    // must equal the size of the table.
    EXPECT_EQ(interpret(all.data(), static_cast<int32_t>(all.size()), strings.data(), 2, 1, list), opCount());
}

TEST(Interpreter, ManySavesBalance) {
    std::vector<float> s(100000, SAVE);
    s.insert(s.end(), kFill.begin(), kFill.end());
    DrawList list;
    // 100,000 saves plus the one FILL_RECT.
    EXPECT_EQ(interpret(s.data(), static_cast<int32_t>(s.size()), nullptr, 0, 1, list), 100001);
    int depth = 0, lowest = 0;
    // Steps from header to header: two floats for kind and length, then the payload. Kind 1 is a
    // save and kind 2 a restore. The lowest depth is tracked as well, because a restore placed
    // ahead of its save would still sum to zero at the end.
    for (size_t i = 0; i + 1 < list.floats.size(); i += 2 + static_cast<size_t>(list.floats[i + 1])) {
        depth += list.floats[i] == 1 ? 1 : list.floats[i] == 2 ? -1 : 0;
        lowest = std::min(lowest, depth);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(lowest, 0);
}

/// Streams of n repetitions of a body after a head. A path never begun again is copied whole by
/// every FILL and CLIP, so those streams would record a list growing with n squared; the list is
/// bounded instead, the stream stops there with one warning, and streams that begin their paths
/// record every op with a list growing like n.
TEST(Interpreter, ListGrowsWithTheStream) {
    constexpr float CLIP = 36;
    // A gradient with 1000 stops, all at offset 0.5 and all naming string 0. Its size makes any
    // record or saved state that copies the paint expensive, which is what the gradient cases
    // depend on.
    std::vector<float> stops = {FILL_GRADIENT, 0, 0, 0, 1, 1, 0, 0, 1000};
    for (int k = 0; k < 1000; ++k) stops.insert(stops.end(), {0.5f, 0});
    struct Case {
        const char* name;
        std::vector<float> head, body;
        // Number of ops in one body, not floats; RECT and FILL together take seven floats but
        // count as 2. It has to be updated along with the body.
        int32_t bodyOps;
        bool bounded;  // the list would otherwise grow faster than the stream
    };
    // The cases come in contrasting pairs: the same fill or clip with and without PATH_BEGIN, and
    // the same saves with and without a transform between them. The SCALE by 1 leaves the matrix
    // as it was, yet the saves around it no longer count as being in a row.
    const Case cases[] = {
        {"fills of one path", {}, {RECT, 0, 0, 1, 1, FILL, 0}, 2, true},
        {"nested clips of one path", {}, {SAVE, RECT, 0, 0, 1, 1, CLIP, 0}, 3, true},
        {"saves of a gradient, each after a transform", stops, {SCALE, 1, 1, SAVE}, 2, true},
        {"saves of a gradient in a row", stops, {SAVE}, 1, false},
        {"fills of gradient rectangles", stops, {FILL_RECT, 0, 0, 1, 1}, 1, true},
        {"fills of fresh paths", {}, {PATH_BEGIN, RECT, 0, 0, 1, 1, FILL, 0}, 3, false},
        {"nested clips of fresh paths", {}, {SAVE, PATH_BEGIN, RECT, 0, 0, 1, 1, CLIP, 0}, 4, false},
    };
    const std::vector<const char*> strings = {"red"};
    std::vector<std::string> warnings;
    pkgSetLogSink([&](int, const char* text) { warnings.emplace_back(text); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t floats[2] = {0, 0};
        for (int size = 0; size < 2; ++size) {
            // Runs the case at 8,000 and then 16,000 repetitions, so the growth of the list can be
            // compared across a doubled stream.
            const int n = 8000 << size;
            std::vector<float> s = c.head;
            for (int k = 0; k < n; ++k) s.insert(s.end(), c.body.begin(), c.body.end());
            warnings.clear();
            DrawList list;
            const int32_t ops = interpret(s.data(), static_cast<int32_t>(s.size()), strings.data(), 1, 1, list);
            floats[size] = list.floats.size();
            // The limit is the larger of 4,194,304 floats and 32 per stream float. For RECT and
            // FILL repeated 16,000 times the stream holds 112,000 floats, and 32 times that is
            // 3,584,000, so the fixed floor decides.
            EXPECT_LE(floats[size], std::max<size_t>(size_t{1} << 22, 32 * s.size()));
            // A non-empty head is the single FILL_GRADIENT op, however many stops it carries.
            const int32_t all = (c.head.empty() ? 0 : 1) + n * c.bodyOps;
            if (c.bounded) {
                EXPECT_LT(ops, all);
                // One warning for the whole run, not one for each op that no longer fits.
                ASSERT_EQ(warnings.size(), 1u);
                EXPECT_TRUE(contains(warnings[0], "the draw list reached its limit")) << warnings[0];
            } else {
                EXPECT_EQ(ops, all);
                EXPECT_TRUE(warnings.empty());
            }
            // Saves still open are closed.
            int depth = 0;
            for (size_t i = 0; i + 1 < list.floats.size(); i += 2 + static_cast<size_t>(list.floats[i + 1]))
                depth += list.floats[i] == 1 ? 1 : list.floats[i] == 2 ? -1 : 0;
            EXPECT_EQ(depth, 0);
        }
        // Linear cases must double exactly, since each repetition adds the same records. A bounded
        // list may stop at the same size both times, so there only an upper bound holds.
        if (c.bounded)
            EXPECT_LE(floats[1], floats[0] * 2);
        else
            EXPECT_EQ(floats[1], floats[0] * 2);
    }
    pkgSetLogSink({});
}

/// A saved state costs far more than the one float a SAVE takes in the stream: each one counts
/// against the list's budget, so a long stream of saves of new states stops at the list's limit,
/// while SAVEs in a row share one saved state and any depth of them is taken whole (SAVE has no
/// depth limit of its own).
TEST(Interpreter, OpenSavesCountAgainstTheList) {
    struct Case {
        const char* name;
        std::vector<float> body;
        int n;
        bool bounded;
    };
    // SAVE followed by TRANSLATE gives each save a new state to keep, whereas plain saves share
    // one and closed saves release theirs. Only the translated case is expected to run out of
    // budget.
    const Case cases[] = {
        {"16,000 saves", {SAVE}, 16000, false},
        {"a million saves", {SAVE}, 1 << 20, false},
        {"a million saves, each translated", {SAVE, TRANSLATE, 1, 0}, 1 << 20, true},
        {"a million saves, each closed", {SAVE, RESTORE}, 1 << 20, false},
    };
    std::vector<std::string> warnings;
    pkgSetLogSink([&](int, const char* text) { warnings.emplace_back(text); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> s;
        for (int k = 0; k < c.n; ++k) s.insert(s.end(), c.body.begin(), c.body.end());
        warnings.clear();
        DrawList list;
        const int32_t ops = interpret(s.data(), static_cast<int32_t>(s.size()), nullptr, 0, 1, list);
        const int32_t all = c.n * (c.body.size() == 1 ? 1 : 2);  // TRANSLATE is one op of three floats
        if (c.bounded) {
            // The full stream has 2,097,152 ops, so the limit has to stop it before op 524,288. A
            // looser check would also pass if saved states were charged too little.
            EXPECT_LT(ops, all / 4);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_TRUE(contains(warnings[0], "the draw list reached its limit")) << warnings[0];
        } else {
            EXPECT_EQ(ops, all);
            EXPECT_TRUE(warnings.empty());
        }
    }
    pkgSetLogSink({});
}

}  // namespace

/// Two long CSS fonts alternating and one long text drawn by every other op, at two sizes: each
/// string-table entry is parsed or interned once, so the work grows with the texts, not with the
/// ops that name them.
TEST(Interpreter, LongTextsCostTheirLengthOnce) {
    // Text length and number of rounds both grow fourfold, so work done per op would grow
    // sixteenfold while work done per string grows only fourfold.
    for (const int scale : {1, 4}) {
        SCOPED_TRACE(scale);
        const size_t length = 10000 * static_cast<size_t>(scale);
        const int rounds = 500 * scale;
        const std::string fontA = "12px " + std::string(length, 'a');
        const std::string fontB = "bold 14px " + std::string(length, 'b');
        const std::string text(length, 't');
        const std::vector<const char*> strings = {fontA.c_str(), fontB.c_str(), text.c_str()};
        std::vector<float> stream;
        for (int k = 0; k < rounds; ++k) stream.insert(stream.end(), {FONT, float(k % 2), FILL_TEXT, 2, 0, 0, 0});
        InterpretWork work;
        DrawList list;
        EXPECT_EQ(interpret(stream.data(), static_cast<int32_t>(stream.size()), strings.data(), 3, 1, list, &work),
                  2 * rounds);
        // Both font strings are parsed once each, 20,015 bytes at the smaller scale, although FONT
        // switches between them 500 times.
        EXPECT_EQ(work.fontTextBytes, static_cast<int64_t>(fontA.size() + fontB.size()));
        ASSERT_EQ(list.strings.size(), 3u);  // the text and the two families
        int64_t held = 0;
        for (const std::string& s : list.strings) held += static_cast<int64_t>(s.size());
        EXPECT_EQ(list.internedBytes, held);
        // The text comes first because interning follows the first drawing record, and the
        // families follow it. A family is stored without the size and weight in front of it, so
        // its length is just that of the repeated letters.
        EXPECT_EQ(list.strings[0], text);
        EXPECT_EQ(list.strings[1].size(), length);
    }
}

/// Saves of a state whose font has a 40 KB family share that font: 20,000 of them stay small (a
/// copy per save held 800 MB). Measured in a child process, whose peak is its own.
TEST(Interpreter, SavesShareTheFont) {
    for (const size_t length : {size_t{1000}, size_t{40000}}) {
        SCOPED_TRACE(length);
        const std::string font = "12px " + std::string(length, 'f');
        const char* strings[] = {font.c_str()};
        std::vector<float> stream = {FONT, 0};
        // Appends 20,000 SAVE ops in one step; resize fills the new places with the opcode.
        stream.resize(stream.size() + 20000, SAVE);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DrawList list;
            interpret(stream.data(), static_cast<int32_t>(stream.size()), strings, 1, 1, list);
            // _exit leaves without running the exit handlers or flushing the buffers inherited
            // from the test process, which could otherwise print its output twice. The status
            // tells the parent whether anything was recorded.
            _exit(list.floats.empty() ? 1 : 0);
        }
        int status = 0;
        rusage usage{};
        ASSERT_EQ(wait4(child, &status, 0, &usage), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Linux reports ru_maxrss in kilobytes, so the bound is 256 MB. At the 40,000-byte length
        // a family copy for each of the 20,000 saves would come to about 800 MB and fail.
        EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "peak KB";
    }
}
