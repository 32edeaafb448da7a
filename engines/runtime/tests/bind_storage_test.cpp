/*
 * Tests the script-facing storage object against a fake host table whose files live in a map.
 * Script calls change the current store in memory; a later tick or storageFlush hands its whole
 * text to the table's save, which the tests count in g_saves. Secure operations go straight to the
 * host and only leave a line in g_secure and their callback cells in g_cells. Each test builds its
 * own table and passes it to install before using the global S.
 */
#include <runtime/bind_storage.h>

#include <runtime/dispatch.h>
#include <runtime/runtime.h>
#include <runtime/timers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "script_storage.h"
#include "world_fixture.h"

namespace {

using rttest::evalString;

// Plays the disk: store name to saved text. A save is visible to the next get of that store.
std::map<std::string, std::string> g_files;
std::vector<std::string> g_saves;    // "store text"
std::vector<std::string> g_secure;   // "op store key [value]"
// Two cells for each secure call, ok then err. No test answers them, so TearDown frees them all.
std::vector<HostCell> g_cells;

HostStorage makeTable(bool secure) {
    // Operations not assigned below stay null, which is how a table says that the host lacks them.
    HostStorage t{};
    t.get = [](const char* name) -> char* {
        auto it = g_files.find(name);
        // A store that was never saved gives null; otherwise the caller gets its own heap copy.
        return it == g_files.end() ? nullptr : strdup(it->second.c_str());
    };
    t.save = [](const char* name, const char* text) {
        g_saves.push_back(std::string(name) + " " + text);
        g_files[name] = text;
    };
    if (secure) {
        t.secureGet = [](const char* s, const char* k, HostCell ok, HostCell err) {
            g_secure.push_back(std::string("get ") + s + " " + k);
            g_cells.insert(g_cells.end(), {ok, err});
        };
        t.secureSet = [](const char* s, const char* k, const char* v, HostCell ok, HostCell err) {
            g_secure.push_back(std::string("set ") + s + " " + k + " " + v);
            g_cells.insert(g_cells.end(), {ok, err});
        };
        t.secureRemove = [](const char* s, const char* k, HostCell ok, HostCell err) {
            g_secure.push_back(std::string("remove ") + s + " " + k);
            g_cells.insert(g_cells.end(), {ok, err});
        };
    }
    return t;
}

class BindStorage : public testing::Test {
protected:
    void SetUp() override {
        rttest::ensureWorld();
        g_files.clear();
        g_saves.clear();
        g_secure.clear();
        // Drops the selected store, loaded values and unsaved changes of the test before.
        storage::scriptStore() = storage::ScriptStore();
    }
    void TearDown() override {
        for (HostCell c : g_cells) jsFree(c);
        g_cells.clear();
        rttest::drainAll();
        rttest::fakeHost().services.storage = nullptr;
        storage::scriptStore() = storage::ScriptStore();
    }
    // Builds the object S over the given table.
    void install(const HostStorage* table) {
        // Only the pointer is kept, so the table must live as long as the test uses S.
        rttest::fakeHost().services.storage = table;
        // A new object each time, so methods from an earlier install cannot linger on it.
        evalString("globalThis.S = {}; 0");
        JSValueRef object = rttest::eval("S");
        host_storage_custom(object);
        jsb::unprotect(object);
    }
    // Moves time on by 16 ms from the last tick, so that each call counts as a later frame.
    void tick() { runTickCore(global_timer_mgr->lastTick() + 16); }
};

TEST_F(BindStorage, ArgumentsAreTexts) {
    HostStorage table = makeTable(false);
    install(&table);
    // Set after install and still found by the first get, as the store's text is read only when
    // needed.
    g_files["default"] = R"({"undefined": "u", "1": "one"})";
    struct Case {
        const char* expr;
        const char* result;
    };
    // The rows share one store and run in order: the select row reads the 'v' set earlier, and its
    // length of 3 shows that none of the refused names switched stores. A result of "," is two
    // nulls joined, so neither key was stored. A missing argument becomes the text "undefined", as
    // key or as value.
    const Case cases[] = {
        {"S.get()", "u"},
        {"S.get(1)", "one"},
        {"S.get('absent') === null", "true"},
        {"S.set('k'); S.get('k')", "undefined"},
        // Values are kept whole; keys that C would cut or that would meet another once made UTF-8
        // are refused, and so are store names that name no file of their own.
        {"S.set('v', 'x\\u0000y'); S.get('v') === 'x\\u0000y'", "true"},
        {"S.set('a\\u0000b', 'x'); S.set('a\\u0000c', 'y'); [S.get('a'), S.get('a\\u0000b')].join()", ","},
        {"S.set('u\\uD800', '1'); S.set('u\\uDC00', '2'); [S.get('u\\uFFFD'), S.get('u\\uD800')].join()", ","},
        {"S.set('pair\\uD83D\\uDE00', 'ok'); S.get('pair\\uD83D\\uDE00')", "ok"},
        {"S.select(''); S.select('..'); S.select('...'); S.select('s\\u0000'); S.get('v').length", "3"},
        {"S.set('t', 12.5); typeof S.get('t') + ' ' + S.get('t')", "string 12.5"},
        {"typeof S.secureGet", "undefined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(evalString(c.expr), c.result);
    }
}

// A conversion that throws gives the text "" and leaves its exception pending; the method returns
// normally, as the other host-service methods do.
TEST_F(BindStorage, ThrowingConversionsGiveEmptyTextAndStayPending) {
    HostStorage table = makeTable(false);
    install(&table);
    struct Case {
        const char* expr;
        const char* result;
    } const cases[] = {
        {"S.get({toString: function () { throw new Error('bad key'); }}) === null", "true"},
        {"S.set('k', {toString: function () { throw new Error('bad key'); }}); 'returned'", "returned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(evalString(c.expr), c.result);
        // The pending exception is taken here, which also leaves none for the next row to trip
        // over.
        ASSERT_TRUE(jsb::jsc::hasPending());
        JSValueRef e = jsb::jsc::takePending();
        EXPECT_EQ(jsb::Str(global_ctx, e).str(), "Error: bad key");
        jsb::unprotect(e);
    }
    // The set went ahead with the empty text its failed conversion gave.
    EXPECT_EQ(evalString("S.get('k')"), "");
}

TEST_F(BindStorage, ChangesSaveOnceAtTheNextTick) {
    HostStorage table = makeTable(false);
    install(&table);
    // Three changes in one frame make one save, and 'b' leaves no trace because it was removed
    // before the text was made.
    evalString("S.set('a', '1'); S.set('b', '2'); S.remove('b'); 0");
    EXPECT_TRUE(g_saves.empty());
    tick();
    EXPECT_EQ(g_saves, std::vector<std::string>{R"(default {"a": "1"})"});
    // Nothing changed since the last tick, so no second save is made.
    tick();
    EXPECT_EQ(g_saves.size(), 1u);

    // Switching stores writes the pending change where it was made.
    evalString("S.set('c', '3'); S.select('other'); S.set('o', 'x'); 0");
    tick();
    // One save from before, one for 'c' in the default store and one for 'o' in the other.
    EXPECT_EQ(g_saves.size(), 3u);
    EXPECT_EQ(g_files["other"], R"({"o": "x"})");
    // Both values are strings, so "1" and "3" join to "13".
    EXPECT_EQ(evalString("S.select('default'); S.get('a') + S.get('c')"), "13");

    // A change in the last tick is written by the flush at shutdown.
    evalString("S.set('late', 'yes'); 0");
    // No tick runs after the change, so only the flush can have written it.
    storageFlush();
    EXPECT_EQ(evalString("S.select('x'); S.select('default'); S.get('late')"), "yes");
    EXPECT_NE(g_files["default"].find(R"("late": "yes")"), std::string::npos);
}

// While the host still writes a store, changes wait: each frame that changes it makes no text,
// and the first frame after the write makes one holding them all; the shutdown flush writes at once.
TEST_F(BindStorage, ChangesWaitForTheStoresWriteInProgress) {
    // Static so that the lambda below can read it without a capture.
    static bool writing = false;
    HostStorage table = makeTable(false);
    table.saving = [](const char* name) { return writing && std::string(name) == "default"; };
    install(&table);
    evalString("S.set('big', 'x'); 0");
    tick();
    ASSERT_EQ(g_saves.size(), 1u);
    writing = true;
    // Five frames each change 'n' while the host is busy, and the count of saves must stay at 1.
    for (int i = 1; i <= 5; ++i) {
        evalString("S.set('n', '" + std::to_string(i) + "'); 0");
        tick();
    }
    EXPECT_EQ(g_saves.size(), 1u);
    writing = false;
    // No new change is made in this frame: the waiting ones must be remembered and saved with the
    // last value, 5.
    tick();
    ASSERT_EQ(g_saves.size(), 2u);
    EXPECT_NE(g_files["default"].find(R"("n": "5")"), std::string::npos) << g_saves.back();
    EXPECT_NE(g_files["default"].find(R"("big": "x")"), std::string::npos) << g_saves.back();
    tick();
    EXPECT_EQ(g_saves.size(), 2u);

    writing = true;
    evalString("S.set('n', 'last'); 0");
    tick();
    EXPECT_EQ(g_saves.size(), 2u);
    // The host still reports a write in progress here, yet the flush must not wait for it.
    storageFlush();
    EXPECT_NE(g_files["default"].find(R"("n": "last")"), std::string::npos) << g_saves.back();
    // The static outlives the test, so it is reset for a repeated run in the same process.
    writing = false;
}

TEST_F(BindStorage, SecureMethodsNeedAllThreeOperations) {
    HostStorage table = makeTable(true);
    install(&table);
    // f is left as a global for the refused calls below. The number 2 reaches the host as the text
    // "2".
    evalString("S.select('vault'); var f = function () {}; S.secureGet('k', f, f); S.secureSet('k', 2, f, f);"
               " S.secureRemove('k', f, f); 0");
    EXPECT_EQ(g_secure, (std::vector<std::string>{"get vault k", "set vault k 2", "remove vault k"}));
    EXPECT_EQ(g_cells.size(), 6u);
    struct Case {
        const char* call;
        const char* thrown;
    };
    // Callbacks are taken by position: secureSet wants them third and fourth, so functions in the
    // first two places do not help.
    const Case cases[] = {
        {"S.secureGet('k', f)", "TypeError: _vuvoziStorage.secureGet: onComplete and onReject must be functions"},
        {"S.secureGet('k', f, 1)", "TypeError: _vuvoziStorage.secureGet: onComplete and onReject must be functions"},
        {"S.secureSet('k', 'v', f)", "TypeError: _vuvoziStorage.secureSet: onComplete and onReject must be functions"},
        {"S.secureSet(f, f, 'v', f)", "TypeError: _vuvoziStorage.secureSet: onComplete and onReject must be functions"},
        {"S.secureRemove('k', 1, f)",
         "TypeError: _vuvoziStorage.secureRemove: onComplete and onReject must be functions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(evalString(std::string("try { ") + c.call + "; 'called' } catch (e) { String(e) }"), c.thrown);
    }
    // The count is still that of the three good calls, so no refused call reached the host.
    EXPECT_EQ(g_secure.size(), 3u);

    HostStorage partial = makeTable(true);
    // With one operation missing, the other secure methods are left out too, while the plain ones
    // remain.
    partial.secureRemove = nullptr;
    install(&partial);
    EXPECT_EQ(evalString("typeof S.secureGet + ' ' + typeof S.get"), "undefined function");
}

}  // namespace
