/*
 * Drives `storage::ScriptStore` against an in-memory host and checks when it asks for a store's
 * text and when it writes one back. The store reaches the host through a table of plain function
 * pointers, which find the current test's `FakeHost` through a global. A store's text is fetched
 * once, changes stay in the map until `save` or a switch to another name, and the recorded calls
 * show both.
 */
#include "script_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A host keeping store texts in memory and recording every call.
struct FakeHost {
    std::map<std::string, std::string> files;
    std::vector<std::string> gets;
    std::vector<std::pair<std::string, std::string>> saves;
};
// The callbacks take no context argument, so each test points this at its own host; outside a test
// it is null and neither callback may run.
FakeHost* g_fake = nullptr;

// An unknown name gives null, not an empty text. The copy comes from `strdup`, so it outlives
// changes to `files` and has to be released with `free`.
char* fakeGet(const char* name) {
    g_fake->gets.push_back(name);
    auto it = g_fake->files.find(name);
    return it == g_fake->files.end() ? nullptr : strdup(it->second.c_str());
}
void fakeSave(const char* name, const char* text) {
    g_fake->saves.emplace_back(name, text);
    g_fake->files[name] = text;
}

class ScriptStorage : public testing::Test {
protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override { g_fake = nullptr; }
    std::string get(const char* key) {
        const std::string* v = store.get(&table, key);
        return v ? *v : "<null>";
    }
    // Compares contents rather than text, because the order of entries in a written store is not
    // fixed. A name with no file yields an empty text, which fails to parse and so fails the test.
    storage::StringMap fileOf(const std::string& name) {
        storage::StringMap map;
        EXPECT_TRUE(storage::parseFlatObjectToMap(fake.files[name], map)) << fake.files[name];
        return map;
    }

    FakeHost fake;
    HostStorage table{fakeGet, fakeSave, nullptr, nullptr, nullptr, nullptr};
    storage::ScriptStore store;
};

TEST_F(ScriptStorage, LoadsOnceAndSavesOncePerBatch) {
    fake.files["default"] = R"({"a": "1", "b": "2"})";
    EXPECT_EQ(get("a"), "1");
    EXPECT_EQ(get("missing"), "<null>");
    store.set(&table, "c", "3");
    store.set(&table, "a", "one");
    store.remove(&table, "b");
    EXPECT_EQ(fake.gets, std::vector<std::string>{"default"});
    EXPECT_TRUE(fake.saves.empty());  // nothing is written before the scheduled save

    store.save(&table);
    store.save(&table);  // nothing changed since
    ASSERT_EQ(fake.saves.size(), 1u);
    EXPECT_EQ(fileOf("default"), (storage::StringMap{{"a", "one"}, {"c", "3"}}));
}

TEST_F(ScriptStorage, RemovingAnAbsentKeyStillSaves) {
    // The host has no "default" text, so the map starts empty; `remove` marks a change without
    // regard to whether the key was there.
    store.remove(&table, "never");
    store.save(&table);
    ASSERT_EQ(fake.saves.size(), 1u);
    EXPECT_EQ(fake.saves[0].second, "{}");
}

TEST_F(ScriptStorage, SelectKeepsBothStores) {
    fake.files["other"] = R"({"o": "kept"})";
    store.set(&table, "k", "v");
    store.select(&table, "other");  // the pending change goes to "default" first
    store.save(&table);              // the save scheduled by set: nothing left to write
    ASSERT_EQ(fake.saves.size(), 1u);
    EXPECT_EQ(fake.saves[0].first, "default");
    EXPECT_EQ(fileOf("default"), (storage::StringMap{{"k", "v"}}));
    EXPECT_EQ(fileOf("other"), (storage::StringMap{{"o", "kept"}}));

    EXPECT_EQ(get("o"), "kept");
    EXPECT_EQ(get("k"), "<null>");
    store.select(&table, "other");  // the same name: the map stays loaded
    EXPECT_EQ(fake.gets, (std::vector<std::string>{"default", "other"}));
    EXPECT_EQ(store.name(), "other");
}

TEST_F(ScriptStorage, MalformedStoreKeepsLeadingEntries) {
    fake.files["default"] = R"({"a": "x", "b": [1, 2]})";
    EXPECT_EQ(get("a"), "x");
    // A bare value runs to the first comma, so "[1" is stored before the parse fails on the rest,
    // and the failure does not discard it.
    EXPECT_EQ(get("b"), "[1");
}

TEST_F(ScriptStorage, NulBytesStayWhole) {
    fake.files["default"] = R"({"z": "a\u0000b"})";
    EXPECT_EQ(get("z"), std::string("a\0b", 3));
    store.set(&table, "k", std::string_view("v\0al", 4));
    EXPECT_EQ(get("k"), std::string("v\0al", 4));
    store.save(&table);
    // `fakeSave` receives a C string, which ends at the first zero byte, so these values survive
    // only because the writer turns zero bytes into escapes.
    EXPECT_EQ(fileOf("default"), (storage::StringMap{{"z", std::string("a\0b", 3)}, {"k", std::string("v\0al", 4)}}));
}

TEST_F(ScriptStorage, WithoutHostStorageLivesInMemory) {
    store.set(nullptr, "a", "1");
    EXPECT_EQ(*store.get(nullptr, "a"), "1");
    store.save(nullptr);
    EXPECT_FALSE(store.savePending());
    store.select(nullptr, "x");
    store.select(nullptr, "default");
    // Switching to "x" dropped the map, and with no host to keep it the values of "default" are
    // gone.
    EXPECT_EQ(store.get(nullptr, "a"), nullptr);
    EXPECT_TRUE(fake.gets.empty());
    EXPECT_TRUE(fake.saves.empty());
}

}  // namespace
