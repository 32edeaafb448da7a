/*
 * Drives the script parser, the typing decoder and the frame-stepped runner without a real host.
 * parseScript turns text into commands, which a Runner works through against a fake Env, built on
 * the globals below, and a recording Sink. Sink calls, input events and log lines land in a
 * transcript stamped with the frame number, so the expected lists check order and timing as well
 * as results. The globals and the platform's input outlive a Runner, so the fixture resets the
 * changing ones for each test.
 */
#include "automation/script.h"

#include <core/log.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "automation/camera_override.h"
#include "platform/platform.h"
#include "automation/script_runner.h"
#include "services/resources.h"

namespace {

using script::ScriptCmd;

TEST(ScriptFile, Tokenising) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> want;  // "line word [arg|quoted-arg*]..."
    };
    // Marks a quoted argument with a trailing *, since quoting matters to the runner: a quoted
    // first target to press goes through reachNode, a plain one doesn't.
    auto show = [](const std::vector<ScriptCmd>& cmds) {
        std::vector<std::string> out;
        for (const ScriptCmd& c : cmds) {
            std::string s = std::to_string(c.line) + " " + c.word;
            for (size_t i = 0; i < c.args.size(); ++i) s += " [" + c.args[i] + (c.quoted[i] ? "]*" : "]");
            out.push_back(s);
        }
        return out;
    };
    const Case cases[] = {
        {"blanks, tabs, carriage returns and comments", "\n\t tap\t10  20 \r\n  # note\n#x\nwait", {"2 tap [10] [20]", "5 wait"}},
        {"quoted targets keep spaces and escapes", "tap \"Play now\" \"a\\\"b\\\\\" \"\" x\"y",
         {"1 tap [Play now]* [a\"b\\]* []* [x\"y]"}},
        {"unterminated quote runs to the end", "tap \"open end", {"1 tap [open end]*"}},
        {"a quote starting the first token is ordinary", "\"tap 1", {"1 \"tap [1]"}},
        {"raw rest of the line", "type   \"hi\"  there\\n\nfill\ndump  /tmp/a b.json\nshot x",
         {"1 type [\"hi\"  there\\n]", "2 fill", "3 dump [/tmp/a b.json]", "4 shot [x]"}},
        {"pick with a quoted path and a plain one", "pick \"/a b/c\" /d", {"1 pick [/a b/c]* [/d]"}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(show(script::parseScript(c.text)), c.want);
    }
}

TEST(ScriptFile, Typing) {
    struct Case {
        std::string text;
        std::vector<uint32_t> want;
    };
    // typeText decodes the escapes, not the parser: \n becomes 13, \b 8 and \e 27, while an
    // unknown \x or a lone backslash at the end is typed as it stands. UTF-8 sequences of two,
    // three and four bytes give one code point each, so E2 82 AC arrives as 0x20AC.
    const Case cases[] = {
        {"\"a\\nb\"", {'"', 'a', 13, 'b', '"'}},
        {"\\\\\\b\\e\\x\\", {'\\', 8, 27, '\\', 'x', '\\'}},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
        {"ok\xE2\x82", {'o', 'k'}},  // a sequence cut short stops the typing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint32_t> got;
        script::typeText(c.text, [&](uint32_t cp) { got.push_back(cp); });
        EXPECT_EQ(got, c.want);
    }
}

// ---- the interpreter against a fake host

int g_nodeStart, g_nodeField, g_nodeHidden;
int32_t g_pending = 0;
int64_t g_steadyNs = 0;
// The last entry is never erased and answers each further call: {1} keeps returning 1, and {1, 1,
// 0} gives 1, 1 and then 0 from there on.
std::vector<int> g_reachResults;  // consumed one per reachNode call; 0 when empty
std::string g_dumpText = "{\"roots\":[]}";

// Reads the globals at each call, so a test can change the pending requests or the clock while a
// Runner is at work. Nodes are just the addresses of three ints, compared but never read.
script::Env fakeEnv() {
    script::Env env;
    env.pendingRequests = [] { return g_pending; };
    env.steadyNs = [] { return g_steadyNs; };
    // Moves the fake clock instead of sleeping, so waiting costs no real time and a test can check
    // exactly how long the runner slept.
    env.sleepMs = [](int ms) { g_steadyNs += int64_t{ms} * 1'000'000; };
    env.findNode = [](const char* text) -> void* {
        std::string t = text;
        if (t == "Start") return &g_nodeStart;
        if (t == "Field") return &g_nodeField;
        if (t == "Hidden") return &g_nodeHidden;
        return nullptr;
    };
    // Offers the hidden node between the two visible ones, so fill has to skip it and still go on
    // to Field. Stops at the caller's capacity and returns the count written.
    env.emptyEditables = [](void** out, int capacity) {
        void* fields[] = {&g_nodeStart, &g_nodeHidden, &g_nodeField};
        int n = 0;
        for (void* f : fields)
            if (n < capacity) out[n++] = f;
        return n;
    };
    // Only Start has a name; Field's empty one makes the runner put the argument in front of the
    // host's failure message.
    env.nodeName = [](void* node) { return std::string(node == &g_nodeStart ? "Start" : ""); };
    env.debugDump = [] { return g_dumpText.c_str(); };
    return env;
}

enum class Host { kHeadless, kFull };

struct RunCase {
    const char* what;
    const char* script;
    Host host;
    std::vector<std::string> want;
};

// Runs a script frame by frame and keeps a transcript "<frame>: <what happened>" of the sink calls,
// the platform's input events, the frame motion and the script's log lines.
class ScriptRun : public testing::Test {
protected:
    // Input is reset before the callback goes in, so events of the reset itself can't reach the
    // transcript.
    void SetUp() override {
        platform::resetInput();
        platform::setInputEventCallback([this](int kind, const char* name, int a, int b) {
            add("input " + std::to_string(kind) + " " + name + " " + std::to_string(a) + " " + std::to_string(b));
        });
        pkgSetLogSink([this](int, const char* text) {
            std::string s = text;
            while (!s.empty() && s.back() == '\n') s.pop_back();
            add(s);
        });
        g_pending = 0;
        g_steadyNs = 0;
        g_reachResults.clear();
    }
    // Removes the callbacks first: they capture this, and a later test would call them on a
    // destroyed fixture. The camera override is global too, and the end of a script doesn't lift
    // it.
    void TearDown() override {
        pkgSetLogSink(nullptr);
        platform::setInputEventCallback(nullptr);
        platform::resetInput();
        camera::clear();
    }

    // Stamps with the member frame, which is run()'s loop counter; a test that steps a Runner
    // itself has to set it.
    void add(const std::string& s) { transcript.push_back(std::to_string(frame) + ": " + s); }

    // Callbacks left empty tell the runner what the host can't do; it then reports "unsupported"
    // or, as for mouseto without hoverTo, uses the platform's input. The lambdas capture this, so
    // the sink must not outlive the fixture.
    script::Sink makeSink(Host host) {
        script::Sink s;
        auto xy = [](int32_t x, int32_t y) { return std::to_string(x) + "," + std::to_string(y); };
        s.pointerDown = [=, this](int32_t, int32_t x, int32_t y) { add("down " + xy(x, y)); };
        s.pointerMove = [=, this](int32_t, int32_t x, int32_t y) { add("move " + xy(x, y)); };
        s.pointerUp = [=, this](int32_t, int32_t x, int32_t y) { add("up " + xy(x, y)); };
        if (host == Host::kHeadless) return s;
        s.hoverTo = [=, this](int32_t x, int32_t y) { add("hover " + xy(x, y)); };
        s.setPointerMode = [this](int32_t mode) { add("mode " + std::to_string(mode)); };
        s.typeChar = [this](uint32_t cp) { add("type " + std::to_string(cp)); };
        // Claims the vertical wheel only: axis 0 returns true, axis 1 false.
        s.wheelAt = [=, this](float d, int32_t x, int32_t y, int32_t axis) {
            add("wheelAt " + std::to_string(static_cast<int>(d)) + " " + xy(x, y) + " " + std::to_string(axis));
            return axis == 0;
        };
        // False stands for a node that isn't laid out, which the runner reports as "not on
        // screen". Start's centre is 10 + 20 / 2 = 20 on both axes.
        s.nodeRect = [](void* node, float& x, float& y, float& w, float& h) {
            if (node == &g_nodeHidden) return false;
            if (node == &g_nodeStart) x = 10, y = 10, w = 20, h = 20;
            else x = 0, y = 100, w = 50, h = 10;
            return true;
        };
        s.pressPoint = [](void* node, float& x, float& y) {
            if (node == &g_nodeStart) x += 1, y += 2;
        };
        // Returns 0 for reached, with the point to press in x and y; 1 for still scrolling, which
        // makes the runner ask again next frame with attempt + 1; and 2 for failed, with the
        // reason in msg. The point 5,6 is no node's centre, so a press there proves the target
        // came this way.
        s.reachNode = [this](void* node, int32_t attempt, bool hoverOnly, float& x, float& y, std::string& msg) {
            add("reach " + std::to_string(attempt) + (hoverOnly ? " hover" : ""));
            int r = 0;
            if (!g_reachResults.empty()) {
                r = g_reachResults.front();
                if (g_reachResults.size() > 1) g_reachResults.erase(g_reachResults.begin());
            }
            if (r == 0) x = 5, y = 6;
            if (r == 2) msg = "blocked";
            return r;
        };
        // A null node means the whole screen; returning false for it makes a scroll without a
        // target fail with "no scrollable".
        s.scrollBy = [this](void* node, float delta) {
            add("scroll " + std::string(node ? "node " : "screen ") + std::to_string(static_cast<int>(delta)));
            return node != nullptr;
        };
        s.setDumpClip = [=, this](int32_t x, int32_t y, int32_t w, int32_t h) { add("clip " + xy(x, y) + " " + xy(w, h)); };
        s.dumpFrameTo = [this](const char* path) { add(std::string("dumpTo ") + path); };
        s.endFrameDump = [this](const char* restore, bool rendered) {
            add(std::string("endDump ") + (restore ? restore : "null") + (rendered ? " rendered" : ""));
        };
        return s;
    }

    // Steps at dtMs per frame until the script ends (or maxFrames pass).
    std::vector<std::string> run(const std::string& text, Host host, int dtMs = 16, int maxFrames = 200) {
        // Each run gets a new Runner, yet the platform's input, the camera and the fake globals
        // carry over from the run before, also between the cases of one table.
        script::Runner r(fakeEnv());
        r.start(script::parseScript(text), makeSink(host), "restore.png");
        transcript.clear();
        for (frame = 0; frame < maxFrames; ++frame) {
            // Pumping and reading come before the step, so motion that a step adds shows one frame
            // later: look starts at frame 0, and its first motion line is at frame 1.
            platform::pumpEvents(true);
            if (double dx = platform::inputRead(2), dy = platform::inputRead(3); dx != 0 || dy != 0)
                add("motion " + std::to_string(static_cast<int>(dx)) + "," + std::to_string(static_cast<int>(dy)));
            // Script time starts at 1000 and grows by dtMs per frame, multiplied in 64 bits so a
            // large step can't overflow. The step that ends the script leaves the loop before
            // afterFrame.
            if (r.step(int64_t{1000} + int64_t{frame} * dtMs, frame)) break;
            r.afterFrame(false);
        }
        pick = r.takePick();
        return transcript;
    }

    template <size_t N>
    void runCases(const RunCase (&cases)[N]) {
        for (const RunCase& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(run(c.script, c.host), c.want);
        }
    }

    int frame = 0;
    std::vector<std::string> transcript;
    std::vector<std::string> pick;
};

TEST_F(ScriptRun, PointerCommands) {
    // In 16 ms frames a tap releases after 32 ms, at frame 2, and ends 32 ms later, at frame 4.
    // Hold 40 releases at frame 3, the first with 48 >= 40 ms, and ends at frame 5. The next
    // command starts in the step that ended the last one, so mouseto hovers at frame 4.
    // Coordinates beyond the 32-bit range are clamped, while the point halfway from -1e30 to 1e30
    // is still 0.
    const RunCase cases[] = {
        {"tap presses, releases after 32 ms and ends after 64 ms", "tap 10 20", Host::kHeadless,
         {"0: down 10,20", "2: up 10,20", "4: [script] #1 done tap", "4: [script] end"}},
        {"a scripted press sets the pointer mode first", "tap 1.4 2.6", Host::kFull,
         {"0: mode 1", "0: down 1,3", "2: up 1,3", "4: [script] #1 done tap", "4: [script] end"}},
        {"a target without a UI fails and the next line runs in the same step", "tap \"Start\"\nwait",
         Host::kHeadless,
         {"0: [script] #1 error tap: \"Start\": this host has no UI to resolve a target in \u2014 give X Y coordinates",
          "0: [script] #2 done wait", "0: [script] end"}},
        {"malformed points", "tap\ntap 10\ntap 10 \"20\"\ndrag 1 2", Host::kHeadless,
         {"0: [script] #1 error tap: want X Y or a quoted \"target\"",
          "0: [script] #2 error tap: want X Y (two numbers) or a quoted \"target\"",
          "0: [script] #3 error tap: want X Y (two numbers) or a quoted \"target\"",
          "0: [script] #4 error drag: want X Y or a quoted \"target\"", "0: [script] end"}},
        // Pixels are points + 0.5 truncated, so -32 points is pixel -31.
        {"drag interpolates over its duration", "drag 0 0 64 -32 64", Host::kHeadless,
         {"0: down 0,0", "1: move 16,-7", "2: move 32,-15", "3: move 48,-22", "4: move 64,-31", "4: up 64,-31",
          "6: [script] #1 done drag", "6: [script] end"}},
        {"a drag of 1 ms releases on the first step after the press", "drag 0 0 9 9 0", Host::kHeadless,
         {"0: down 0,0", "1: move 9,9", "1: up 9,9", "3: [script] #1 done drag", "3: [script] end"}},
        {"a drag between ends at the far edges of the pixel range", "drag -1e30 0 1e30 0 32", Host::kHeadless,
         {"0: down -2147483648,0", "1: move 0,0", "2: move 2147483647,0", "2: up 2147483647,0",
          "4: [script] #1 done drag", "4: [script] end"}},
        {"hold needs a duration", "hold 5 5\nhold 5 5 40", Host::kHeadless,
         {"0: [script] #1 error hold: want POINT MS", "0: down 5,5", "3: up 5,5", "5: [script] #2 done hold",
          "5: [script] end"}},
        {"mouseto hovers and ends two frames later", "tap 1 1\nmouseto 30 40", Host::kFull,
         {"0: mode 1", "0: down 1,1", "2: up 1,1", "4: [script] #1 done tap", "4: hover 30,40",
          "6: [script] #2 done mouseto", "6: [script] end"}},
    };
    runCases(cases);

    // With no callbacks at all, each command fails at once, so the very first step ends the
    // script.
    script::Runner bare(fakeEnv());
    bare.start(script::parseScript("tap 1 1\ndrag 1 1 2 2\nhold 1 1 5\nfill"), script::Sink{}, "");
    transcript.clear();
    frame = 0;
    EXPECT_TRUE(bare.step(0, 0));
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "0: [script] #1 error tap: unsupported on this host (no pointer sink)",
                              "0: [script] #2 error drag: unsupported on this host (no pointer sink)",
                              "0: [script] #3 error hold: unsupported on this host (no pointer sink)",
                              "0: [script] #4 error fill: unsupported on this host (no UI)", "0: [script] end"}));
}

TEST_F(ScriptRun, InputCommands) {
    // key 50 releases at frame 4, the first with 64 >= 50 ms, and is done one frame later. look
    // spreads 100 over 160 ms, ten frames of 10. A gamepad button or stick first connects its pad,
    // seen as input event 2. wheel sends DY on axis 0 before DX on axis 1. wait 40 runs from frame
    // 0 to 3, and frames 2 from there to 5.
    const RunCase cases[] = {
        {"key holds for its duration", "key Space 50", Host::kHeadless,
         {"0: input 0 Space -1 0", "4: input 1 Space -1 0", "5: [script] #1 done key", "5: [script] end"}},
        {"keydown and keyup of a gamepad button", "keydown GamepadA\nkeyup GamepadA\nkey X", Host::kHeadless,
         {"0: input 2  0 0", "0: input 0 GamepadA 0 0", "1: [script] #1 done keydown", "1: input 1 GamepadA 0 0",
          "2: [script] #2 done keyup", "2: [script] #3 error key: want CODE MS", "2: [script] end"}},
        {"look spreads the motion over frames", "look 100 0 160", Host::kHeadless,
         {"1: motion 10,0", "2: motion 10,0", "3: motion 10,0", "4: motion 10,0", "5: motion 10,0",
          "6: motion 10,0", "7: motion 10,0", "8: motion 10,0", "9: motion 10,0", "10: motion 10,0",
          "10: [script] #1 done look", "10: [script] end"}},
        {"pads", "stick 1 right 0.5 -2\ngamepad 1 disconnect\nstick 0 middle 1 1\nstick 0 left 1\ngamepad 0",
         Host::kHeadless,
         {"0: input 2  1 0", "1: [script] #1 done stick", "1: input 3  1 0", "2: [script] #2 done gamepad",
          "2: [script] #3 error stick: want left|right|triggers",
          "2: [script] #4 error stick: want PAD left|right|triggers X Y",
          "2: [script] #5 error gamepad: want PAD connect|disconnect", "2: [script] end"}},
        {"wheel offered to the UI first", "wheel 3 -120 10 10\nwheel 1", Host::kFull,
         {"0: wheelAt -120 10,10 0", "0: wheelAt 3 10,10 1", "1: [script] #1 done wheel",
          "1: [script] #2 error wheel: want DX DY [X Y]", "1: [script] end"}},
        {"waits and frames", "wait\nframes\nwait 40\nframes 2", Host::kHeadless,
         {"0: [script] #1 done wait", "0: [script] #2 done frames", "3: [script] #3 done wait",
          "5: [script] #4 done frames", "5: [script] end"}},
        {"type needs a text sink and a text", "type hi\ntype", Host::kHeadless,
         {"0: [script] #1 error type: unsupported on this host (no text input)",
          "0: [script] #2 error type: want TEXT", "0: [script] end"}},
        {"type sends code points", "type \"a\\nb\"", Host::kFull,
         {"0: type 34", "0: type 97", "0: type 13", "0: type 98", "0: type 34", "1: [script] #1 done type",
          "1: [script] end"}},
        {"unknown words", "frobnicate 1", Host::kHeadless,
         {"0: [script] #1 error frobnicate: unknown command", "0: [script] end"}},
        {"an empty script ends at once", "# nothing\n", Host::kHeadless, {"0: [script] end"}},
    };
    runCases(cases);

    // Headless has no hoverTo, so mouseto moves the platform's own pointer, read back below. The
    // trigger value 3 comes back clamped to 1, while 0.25 is kept.
    run("stick 2 triggers 0.25 3\nmouseto 30 40", Host::kHeadless);
    EXPECT_EQ(platform::inputRead(16 + 32 + 5), 0.25);
    EXPECT_EQ(platform::inputRead(16 + 32 + 6), 1.0);
    EXPECT_EQ(platform::inputRead(0), 30.0);
    EXPECT_EQ(platform::inputRead(1), 40.0);

    // The largest duration spreads the motion thinly instead of wrapping to a single step.
    EXPECT_EQ(run("look 160 0 2147483647", Host::kHeadless, 16, 3),
              (std::vector<std::string>{"1: motion 0,0", "2: motion 0,0"}));

    run("pick \"/a b/c\" /d", Host::kHeadless);
    EXPECT_EQ(pick, (std::vector<std::string>{"/a b/c", "/d"}));
}

TEST_F(ScriptRun, UiTargets) {
    // A plain name resolves through findNode and nodeRect, then pressPoint moves the centre from
    // 20,20 to 21,22. The point from reachNode is used unshifted, and a hidden node fails before
    // reachNode is asked. fill presses at frame 0, releases at 2, types at 4 and starts the next
    // field at 5. shot asks for its dump in step and finishes in afterFrame, so the next command
    // waits until frame 1.
    const RunCase cases[] = {
        {"a named target is pressed at its centre, moved by the host", "tap Start", Host::kFull,
         {"0: mode 1", "0: down 21,22", "2: up 21,22", "4: [script] #1 done tap", "4: [script] end"}},
        {"lookup failures", "tap Nope\ntap \"Hidden\"\nmouseto \"Nope\"", Host::kFull,
         {"0: [script] #1 error tap: no element named or labeled \"Nope\" on the current screen",
          "0: [script] #2 error tap: \"Hidden\" is not on screen (hidden, or not laid out yet)",
          "0: [script] #3 error mouseto: no element named or labeled \"Nope\" on the current screen",
          "0: [script] end"}},
        {"a quoted first target is reached through the host", "mouseto \"Start\"", Host::kFull,
         {"0: reach 0 hover", "0: hover 5,6", "2: [script] #1 done mouseto", "2: [script] end"}},
        {"scroll", "scroll x\nscroll 10\nscroll 5 Field\nscroll 5 Nope", Host::kFull,
         {"0: [script] #1 error scroll: want DELTA [\"target\"]", "0: scroll screen 10",
          "0: [script] #2 error scroll: no scrollable on the current screen", "0: scroll node 5",
          "1: [script] #3 done scroll",
          "1: [script] #4 error scroll: no element named or labeled \"Nope\" on the current screen",
          "1: [script] end"}},
        {"fill presses, releases, types each visible empty field", "fill 7", Host::kFull,
         {"0: reach 0", "0: mode 1", "0: down 5,6", "2: up 5,6", "4: type 55", "5: reach 0", "5: mode 1",
          "5: down 5,6", "7: up 5,6", "9: type 55", "10: [script] #1 done fill", "10: [script] end"}},
        {"clip", "clip\nclip 1 2\nclip off\nclip 1 2 3 4\nclip \"Start\"", Host::kFull,
         {"0: [script] #1 error clip: want X Y W H | \"target\" | off",
          "0: [script] #2 error clip: want X Y W H | \"target\" | off", "0: clip 0,0 0,0",
          "0: [script] #3 done clip", "0: clip 1,2 3,4", "0: [script] #4 done clip", "0: clip 10,10 20,20",
          "0: [script] #5 done clip", "0: [script] end"}},
        {"clip and shot need frame dumps", "clip off\nshot x.png", Host::kHeadless,
         {"0: [script] #1 error clip: unsupported on this host (no frame dump)",
          "0: [script] #2 error shot: unsupported on this host (no frame dump)", "0: [script] end"}},
        {"shot dumps the frame it asked for", "shot\nshot out.png\nwait", Host::kFull,
         {"0: [script] #1 error shot: want PATH", "0: dumpTo out.png", "0: endDump restore.png",
          "0: [script] #2 done shot", "1: [script] #3 done wait", "1: [script] end"}},
    };
    runCases(cases);

    // Reaching: another attempt per frame while the host scrolls; the host's failure message is
    // prefixed with the argument unless that is the node's own name.
    g_reachResults = {1, 1, 0};
    EXPECT_EQ(run("tap \"Start\"", Host::kFull),
              (std::vector<std::string>{"0: reach 0", "1: reach 1", "2: reach 2", "2: mode 1", "2: down 5,6",
                                        "4: up 5,6", "6: [script] #1 done tap", "6: [script] end"}));
    // The 2 stays for both taps. Start's node name equals the argument, so "blocked" stands alone;
    // Field's name is empty, so the argument is put in front.
    g_reachResults = {2};
    EXPECT_EQ(run("tap \"Start\"\ntap \"Field\"", Host::kFull),
              (std::vector<std::string>{"0: reach 0", "0: [script] #1 error tap: blocked", "0: reach 0",
                                        "0: [script] #2 error tap: \"Field\" \u2192 blocked", "0: [script] end"}));
    // The target is never reached: 64 attempts at frames 0 to 63, then the error and the end line
    // in the last of those steps, 66 entries in all.
    g_reachResults = {1};
    std::vector<std::string> t = run("drag \"Start\" 9 9", Host::kFull);
    ASSERT_EQ(t.size(), 66u);
    EXPECT_EQ(t[63], "63: reach 63");
    EXPECT_EQ(t[64], "63: [script] #1 error drag: kept scrolling without bringing it into view");
}

TEST_F(ScriptRun, CameraAndViewCommands) {
    // The two malformed lines must leave the first one's override in place: mode 1, the last
    // target value 6 and fov 45 are still found after the script has ended.
    EXPECT_EQ(run("camera 1 2 3 4 5 6 45\ncamera 1 2 3\ncamera 1 2 3 4 5 x", Host::kHeadless),
              (std::vector<std::string>{"1: [script] #1 done camera",
                                        "1: [script] #2 error camera: want EX EY EZ TX TY TZ [FOV] | off",
                                        "1: [script] #3 error camera: want EX EY EZ TX TY TZ [FOV] | off",
                                        "1: [script] end"}));
    EXPECT_EQ(camera::current().mode, 1);
    EXPECT_EQ(camera::current().target[2], 6.0f);
    EXPECT_EQ(camera::current().fov, 45.0f);
    // Preset names are matched by case, so "Top" is refused and the view set by "top" stays.
    EXPECT_EQ(run("view top 30\nview Top\nview", Host::kHeadless),
              (std::vector<std::string>{"1: [script] #1 done view",
                                        "1: [script] #2 error view: want iso|top|front|side|back [FOV] | off",
                                        "1: [script] #3 error view: want iso|top|front|side|back [FOV] | off",
                                        "1: [script] end"}));
    EXPECT_EQ(camera::current().mode, 2);
    EXPECT_EQ(camera::current().preset, "top");
    EXPECT_EQ(camera::current().fov, 30.0f);
    run("view off", Host::kHeadless);
    EXPECT_EQ(camera::current().mode, 0);
}

TEST_F(ScriptRun, DumpWritesTheUiDumpOnlyBelowTheWorkingOrLaunchFolder) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(testing::TempDir()) / ("vz-dump-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "app");
    // app/out lies in the launch folder by name but leads back to base, so app/out/secret.txt is
    // really the file outside it.
    fs::create_symlink(base, base / "app/out");
    {
        std::ofstream(base / "secret.txt") << "keep";
    }
    // Allows app and what lies below it. The refusals also need the temporary folder to be outside
    // the working folder.
    resources::setLaunchDir((base / "app").string());
    const std::string path = (base / "app/ui dump.json").string();
    const std::string secret = (base / "secret.txt").string();
    const std::string refused = " is outside the working and launch folders";
    // Inside the launch folder, but where no file can be made: the line says why.
    const std::string missing = (base / "app/nodir/x.json").string();
    // The order of the script matters here: its first line has already made "ui dump.json" a file
    // when the last line uses it as a folder.
    const std::string underFile = (base / "app/ui dump.json/x.json").string();
    EXPECT_EQ(run("dump " + path + "\ndump " + secret + "\ndump " + (base / "app/../secret.txt").string() +
                      "\ndump " + (base / "app/out/secret.txt").string() + "\ndump\ndump " + missing + "\ndump " + underFile,
                  Host::kHeadless),
              (std::vector<std::string>{
                  "0: [script] #1 done dump",
                  "0: [script] #2 error dump: refused: " + secret + refused,
                  "0: [script] #3 error dump: refused: " + (base / "app/../secret.txt").string() + refused,
                  "0: [script] #4 error dump: refused: " + (base / "app/out/secret.txt").string() + refused,
                  "0: [script] #5 error dump: want PATH",
                  "0: [script] #6 error dump: can't write " + missing + ": no such folder",
                  "0: [script] #7 error dump: can't write " + underFile + ": a part of the path is not a folder",
                  "0: [script] end"}));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), g_dumpText);
    // A refusal has to come before the file is opened for writing, or "keep" would be lost
    // although the error line was right.
    std::ifstream kept(secret);
    std::stringstream keptText;
    keptText << kept.rdbuf();
    EXPECT_EQ(keptText.str(), "keep");
    resources::setLaunchDir("");
    fs::remove_all(base);
}

TEST_F(ScriptRun, DoneWaitsForFetchesToGoQuiet) {
    script::Runner r(fakeEnv());
    r.start(script::parseScript("wait\nwait"), makeSink(Host::kHeadless), "");
    transcript.clear();
    // Script time stays at 0 throughout, so only the fake steady clock can run out the five
    // seconds.
    auto stepAt = [&](int f) {
        frame = f;
        return r.step(0, f);
    };
    // A command done while requests are pending: its line waits, sleeping 8 ms per step.
    g_pending = 1;
    EXPECT_FALSE(stepAt(0));
    EXPECT_FALSE(stepAt(1));
    EXPECT_EQ(g_steadyNs, 16'000'000);
    EXPECT_TRUE(transcript.empty());
    // Five seconds on, the line is printed although requests are still pending; the next command
    // runs in the same step and settles in turn.
    g_steadyNs += 5'000'000'001;
    EXPECT_FALSE(stepAt(2));
    EXPECT_EQ(transcript, std::vector<std::string>{"2: [script] #1 done wait"});
    // Quiet: printed at the third quiet step.
    g_pending = 0;
    // Quiet steps count from the first one with nothing pending: 3 and 4 hold the line back, 5
    // prints it. A command that met no pending request prints without this wait, as in the other
    // tests.
    EXPECT_FALSE(stepAt(3));
    EXPECT_FALSE(stepAt(4));
    EXPECT_TRUE(stepAt(5));
    EXPECT_TRUE(stepAt(6));  // ended for good, said once
    EXPECT_EQ(transcript, (std::vector<std::string>{"2: [script] #1 done wait", "5: [script] #2 done wait",
                                                    "5: [script] end"}));

    // A Runner that was never started returns false, unlike one with an empty script, which ends
    // in its first step.
    script::Runner idle(fakeEnv());
    EXPECT_FALSE(idle.step(0, 0));  // nothing loaded
}

}  // namespace
