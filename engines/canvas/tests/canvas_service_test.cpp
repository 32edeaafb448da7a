// `_vuvoziCanvas` against a recording canvas service installed in a test world: what each entry
// hands the platform, what it does with the answers, and which world a surface belongs to.
#include <canvas/canvas_script.h>

#include <canvas/ac.h>
#include <runtime/host.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "decoded_image.h"
#include "world_fixture.h"

namespace {

using rttest::evalString;

/// What the double received.
struct Paint {
    // The rasterize test's 100 × 50 at density 2 arrives here as 200 × 100, so these are pixels
    // and not the script's units.
    int32_t id, width, height;
    std::vector<float> list;
    std::vector<std::string> strings;
    float density;
};

// One test's platform state: what the callbacks in makeCanvas received, next to the answers they
// give. A fresh one comes with each fixture, so tests start with empty records and the default
// answers.
struct Double {
    HostCanvas canvas{};
    std::vector<Paint> paints;
    std::vector<int32_t> released;
    // The latest measureText arguments joined by '|', overwritten by each call.
    std::string measured;
    bool decodes = true;
    int32_t decodedWidth = 33, decodedHeight = 21;
    // Two entries per decodeImage call, buffer id then surface id, so after a second call index 3
    // is that call's surface.
    std::vector<int32_t> decoded;
    /// readPixels answers this 3 × 2 image.
    std::vector<uint8_t> pixels;
    // What putBytes received, keyed by the id it gave out. `buffers` goes the other way: tests
    // fill it, and the fetch reads answer from it.
    std::map<int32_t, std::vector<uint8_t>> stored;
    std::map<int32_t, std::vector<uint8_t>> buffers;
};

// The callbacks are plain function pointers and can capture nothing, so they reach the running
// test's Double through this. It is set only between SetUp and TearDown, and a callback run
// outside that span would dereference null.
Double* g_double = nullptr;

HostCanvas makeCanvas() {
    HostCanvas c{};
    c.paint = [](int32_t id, int32_t w, int32_t h, const float* list, uint32_t n, const char* const* s, uint32_t ns,
                 float density) {
        // The list and the strings are copied, so the checks can read them after the call has
        // returned without relying on the caller's arrays.
        Paint p{id, w, h, std::vector<float>(list, list + n), {}, density};
        for (uint32_t i = 0; i < ns; ++i) p.strings.emplace_back(s[i]);
        g_double->paints.push_back(std::move(p));
    };
    c.measureText = [](const char* text, const char* family, float size, int32_t weight, bool italic, float out[3]) {
        // std::to_string prints a float with six decimals, which is why a 20px font shows up as
        // "20.000000" in the expected text.
        g_double->measured = std::string(text) + "|" + family + "|" + std::to_string(size) + "|" +
                             std::to_string(weight) + "|" + (italic ? "italic" : "upright");
        out[0] = 1.5f, out[1] = 2.5f, out[2] = 3.5f;
    };
    c.decodeImage = [](int32_t buffer, int32_t surface, int32_t* w, int32_t* h) {
        g_double->decoded.push_back(buffer);
        g_double->decoded.push_back(surface);
        // A refusal is recorded first and leaves both sizes unwritten, so the test can still learn
        // which surface the failed decode was meant for.
        if (!g_double->decodes) return false;
        *w = g_double->decodedWidth;
        *h = g_double->decodedHeight;
        return true;
    };
    c.readPixels = [](int32_t, int32_t* w, int32_t* h) -> uint8_t* {
        *w = 3;
        *h = 2;
        // The double keeps no pointer to this malloc block, so it belongs to the receiver. The
        // canvasGetPixels check below ends with std::free for the same reason.
        auto* copy = static_cast<uint8_t*>(std::malloc(g_double->pixels.size()));
        std::memcpy(copy, g_double->pixels.data(), g_double->pixels.size());
        return copy;
    };
    // Repeats are kept, so a surface released twice appears twice and released() can tell.
    c.releaseSurface = [](int32_t id) { g_double->released.push_back(id); };
    return c;
}

// Installs the double as the host's canvas service for each test and replaces three fetch
// operations with ones that read and write the same Double. Scripts report through `record`, and
// calls() collects what they reported.
class CanvasService : public testing::Test {
protected:
    void SetUp() override {
        rttest::ensureWorld();
        // The script object is put on the global once per process, while the Double and the host
        // hooks are renewed for each test. Surfaces made by earlier tests can therefore still
        // exist in the world.
        static bool installed = false;
        if (!installed) {
            canvasRegisterKind();
            JSValueRef object = vuvoziCanvasHandler();
            jsb::set(jsb::globalObject(), "_vuvoziCanvas", object);
            // Unprotected only after the global refers to it, so there is no moment in which a
            // collection could take the object.
            jsb::unprotect(object);
            installed = true;
        }
        g_double = &mDouble;
        // The two loops push 6 + 18 = 24 bytes, the 3 × 2 × 4 that readPixels announces. The
        // largest values are 200 and 221, so no cast wraps.
        for (int i = 0; i < 6; ++i) mDouble.pixels.push_back(static_cast<uint8_t>(40 * i));
        for (int i = 0; i < 18; ++i) mDouble.pixels.push_back(static_cast<uint8_t>(i * 13));
        mDouble.canvas = makeCanvas();
        auto& fake = rttest::fakeHost();
        // Kept whole so that TearDown can undo the three replacements below as well as the null
        // putBytes that one test sets.
        mSavedFetch = fake.fetch;
        fake.fetch.putBytes = [](const uint8_t* bytes, size_t n) {
            // The id is taken before the entry is inserted, so the first file is 500 and the
            // second 501.
            const int32_t id = 500 + static_cast<int32_t>(g_double->stored.size());
            g_double->stored[id].assign(bytes, bytes + n);
            return id;
        };
        // A whole read is the slice from 0 to INT32_MAX, which copyBuffer cuts to the buffer's
        // size.
        fake.fetch.buffer = [](int32_t id, bool, size_t* n) -> uint8_t* { return copyBuffer(id, 0, INT32_MAX, n); };
        fake.fetch.bufferSlice = [](int32_t id, int32_t start, int32_t end, bool, size_t* n) -> uint8_t* {
            return copyBuffer(id, start, end, n);
        };
        // The host borrows a pointer into the fixture, so TearDown has to clear it before mDouble
        // is destroyed.
        fake.services.canvas = &mDouble.canvas;
        // Each call becomes its arguments joined by spaces, and calls() joins the entries with ';
        // '. Two failures in a row read "error; error".
        evalString("var calls = []; var record = (...a) => calls.push(a.map(String).join(' '));");
    }
    void TearDown() override {
        auto& fake = rttest::fakeHost();
        fake.services.canvas = nullptr;
        fake.fetch = mSavedFetch;
        evalString("calls = []");
        g_double = nullptr;
    }

    // Answers a fetch read with a malloc copy of bytes [start, end) cut to the buffer. For a
    // 4-byte buffer, start 1 and end 10 give 3 bytes, while a negative start counts as 0 and a
    // reversed range gives none. An unknown id gives null with a size of 0.
    static uint8_t* copyBuffer(int32_t id, int32_t start, int32_t end, size_t* n) {
        *n = 0;
        const auto it = g_double->buffers.find(id);
        if (it == g_double->buffers.end()) return nullptr;
        const size_t from = static_cast<size_t>(std::max(start, 0));
        const size_t to = std::min(static_cast<size_t>(std::max(end, 0)), it->second.size());
        *n = to > from ? to - from : 0;
        // The extra byte keeps the allocation above zero, so an empty slice still differs from the
        // null of an unknown id.
        auto* copy = static_cast<uint8_t*>(std::malloc(*n + 1));
        if (*n) std::memcpy(copy, it->second.data() + from, *n);
        return copy;
    }

    // A count instead of a yes or no, so that the tests can demand exactly one release.
    int released(int32_t id) const { return static_cast<int>(std::count(mDouble.released.begin(), mDouble.released.end(), id)); }

    // Reading also empties the log, so each check sees only the calls made since the previous one.
    static std::string calls() { return evalString("var c = calls.join('; '); calls = []; c"); }

    Double mDouble;
    HostFetch mSavedFetch{};
};

// Id 0 asks for a new surface. The count of 5 stops before the trailing 99 in the array, and the
// 40 comes back from debugDrawList as a fillText record.
TEST_F(CanvasService, RasterizeHandsTheListToPaint) {
    const std::string id = evalString(
        "var h = _vuvoziCanvas.rasterize(0, 100, 50, 2, new Float32Array([40, 0, 1, 2, 0, 99]), 5, ['hi']); h.id");
    ASSERT_EQ(mDouble.paints.size(), 1u);
    const Paint& p = mDouble.paints[0];
    EXPECT_EQ(std::to_string(p.id), id);
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.height, 100);
    EXPECT_EQ(p.density, 2.0f);
    // Searched by value because the table can hold other strings too: DrawList also interns the
    // font family of a text.
    EXPECT_NE(std::find(p.strings.begin(), p.strings.end(), "hi"), p.strings.end());
    EXPECT_FALSE(p.list.empty());
    // The painted list is the one kept for debugDrawList.
    EXPECT_EQ(evalString("JSON.parse(_vuvoziCanvas.debugDrawList(h.id)).find((r) => r.cmd === 'fillText').text"), "hi");
    // Passing an existing id repaints that surface and may change its size: the id stays, and the
    // new height is 60 × 2 = 120.
    EXPECT_EQ(evalString("_vuvoziCanvas.rasterize(h.id, 100, 60, 2, new Float32Array(0), 0, [])"), id);
    EXPECT_EQ(mDouble.paints.back().height, 120);
}

// One 100,000-character text drawn 100 times prints its 10 MB of JSON; drawn 1,000 times the
// JSON would repeat 100 MB of text, and debugDrawList gives "" instead of building it.
TEST_F(CanvasService, DebugDrawListOfARepeatedTextIsBounded) {
    for (const int count : {100, 1000}) {
        SCOPED_TRACE(count);
        const std::string length = evalString(
            "(function () { var t = 'x'.repeat(100000), ops = [];"
            "  for (var i = 0; i < " + std::to_string(count) + "; i++) ops.push(40, 0, 0, 10, 0);"
            "  var h = _vuvoziCanvas.rasterize(0, 10, 10, 1, new Float32Array(ops), ops.length, [t]);"
            "  return String(_vuvoziCanvas.debugDrawList(h.id).length); })()");
        if (count == 100) {
            // Strictly more than 100 × 100,000 characters, because the JSON around the texts adds
            // to their length.
            EXPECT_GT(std::stoll(length), 100LL * 100000);
        } else {
            EXPECT_EQ(length, "0");
        }
    }
}

// A snapshot is a new surface painted with a single drawImage of the source. The 10 × 5 source at
// density 3 gives 30 × 15 pixels, and both rectangles in the record use those pixels. An unknown
// id gives null and no surface.
TEST_F(CanvasService, SnapshotPaintsOneImageRecordInPixels) {
    evalString("var h = _vuvoziCanvas.rasterize(0, 10, 5, 3, new Float32Array(0), 0, [])");
    const std::string copy = evalString("var s = _vuvoziCanvas.snapshot(h.id); s.id");
    const std::string source = evalString("h.id");
    ASSERT_EQ(mDouble.paints.size(), 2u);
    const Paint& p = mDouble.paints[1];
    EXPECT_EQ(std::to_string(p.id), copy);
    EXPECT_EQ(p.width, 30);
    EXPECT_EQ(p.height, 15);
    EXPECT_EQ(p.density, 3.0f);
    EXPECT_EQ(evalString("JSON.stringify(JSON.parse(_vuvoziCanvas.debugDrawList(s.id)))"),
              "[{\"cmd\":\"drawImage\",\"surface\":" + source + ",\"src\":[0,0,30,15],\"dst\":[0,0,30,15],\"alpha\":1}]");
    EXPECT_EQ(evalString("_vuvoziCanvas.snapshot(987654)"), "null");
}

// toFile reads the pixels, encodes them, stores the bytes through putBytes and calls back with the
// stored id and the byte count. The surface is 3 × 2 at density 1 to agree with the image
// readPixels returns.
TEST_F(CanvasService, ToFileStoresAnEncodedFile) {
    evalString("var h = _vuvoziCanvas.rasterize(0, 3, 2, 1, new Float32Array(0), 0, [])");
    evalString("_vuvoziCanvas.toFile(h.id, 'image/jpeg', record, () => record('error'))");
    ASSERT_EQ(mDouble.stored.size(), 1u);
    const auto& jpeg = mDouble.stored.begin()->second;
    ASSERT_GT(jpeg.size(), 2u);
    // FF D8 are the two bytes that open a JPEG file.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(calls(), "500 " + std::to_string(jpeg.size()));

    evalString("_vuvoziCanvas.toFile(h.id, 'png', record, () => record('error'))");
    ASSERT_EQ(mDouble.stored.size(), 2u);
    // Ids grow with each store, so the last map entry is the newest file.
    const auto& png = mDouble.stored.rbegin()->second;
    const canvastest::Image decoded = canvastest::decodeStb(png.data(), png.size());
    EXPECT_EQ(decoded.width, 3);
    EXPECT_EQ(decoded.height, 2);
    // PNG is lossless, so every byte has to match, alpha included. The JPEG above is checked only
    // by its opening bytes and its size.
    EXPECT_EQ(decoded.rgba, mDouble.pixels);
    EXPECT_EQ(calls(), "501 " + std::to_string(png.size()));

    // Unknown surfaces and a missing store-bytes operation answer onError.
    evalString("_vuvoziCanvas.toFile(987654, 'png', record, () => record('error'))");
    rttest::fakeHost().fetch.putBytes = nullptr;
    evalString("_vuvoziCanvas.toFile(h.id, 'png', record, () => record('error'))");
    EXPECT_EQ(calls(), "error; error");
}

// The surface exists before the decode, since its id is handed to decodeImage. On success the
// callback gets it with the decoded size; on failure it is released and onError runs.
TEST_F(CanvasService, LoadImageTakesTheDecodedSizeOrFreesTheSurface) {
    mDouble.buffers[7] = {0x89, 'P', 'N', 'G'};
    evalString("_vuvoziCanvas.loadImage('', 7, (s, w, h) => record(typeof s, w, h), () => record('error'))");
    EXPECT_EQ(calls(), "object 33 21");
    ASSERT_EQ(mDouble.decoded.size(), 2u);
    EXPECT_EQ(mDouble.decoded[0], 7);
    EXPECT_TRUE(mDouble.released.empty());

    mDouble.decodes = false;
    evalString("_vuvoziCanvas.loadImage('', 7, (s, w, h) => record(typeof s, w, h), () => record('error'))");
    EXPECT_EQ(calls(), "error");
    ASSERT_EQ(mDouble.decoded.size(), 4u);
    // Index 3 is the second call's surface. It is the only release, so the first image's surface
    // is left alone.
    EXPECT_EQ(mDouble.released, std::vector<int32_t>{mDouble.decoded[3]});

    // A decoder's size past the surface limit is clamped, and the callback reports the clamp.
    mDouble.decodes = true;
    // Only the width passes the limit, so the height of 21 has to come through unchanged.
    mDouble.decodedWidth = 1 << 30;
    evalString("_vuvoziCanvas.loadImage('', 7, (s, w, h) => record(w, h), () => record('error'))");
    EXPECT_EQ(calls(), std::to_string(AC_MAX_SURFACE_SIDE) + " 21");
}

TEST_F(CanvasService, MeasureTextPassesTheParsedFont) {
    EXPECT_EQ(evalString("Array.from(_vuvoziCanvas.measureText('Hi', 'italic bold 20px \"Noto Sans\", serif')).join()"),
              "1.5,2.5,3.5");
    // Of the family list only the first name reaches the platform, without its quotes, and bold
    // arrives as weight 700.
    EXPECT_EQ(mDouble.measured, "Hi|Noto Sans|20.000000|700|italic");
    // The text's toString throws, yet the script gets three zeros and no exception. The double
    // would have answered 1.5, 2.5 and 3.5, so its answer was not used.
    EXPECT_EQ(evalString("Array.from(_vuvoziCanvas.measureText({toString() { throw 1; }}, '9px x')).join()"), "0,0,0");
}

// Follows two lifetimes: a surface destroyed by script, where the second destroy does nothing, and
// one whose script object is collected while a native owner still holds it.
TEST_F(CanvasService, DestroyReleasesOnceAndOwnersKeepACollectedSurface) {
    evalString("var d = _vuvoziCanvas.rasterize(0, 4, 4, 1, new Float32Array(0), 0, [])");
    const int32_t id = std::stoi(evalString("d.id"));
    evalString("_vuvoziCanvas.destroySurface(d.id); _vuvoziCanvas.destroySurface(d.id)");
    // (Collections may release earlier tests' surfaces too.)
    EXPECT_EQ(released(id), 1);
    EXPECT_EQ(evalString("_vuvoziCanvas.debugDrawList(d.id)"), "");

    // Only the numeric id is stored, so no script variable keeps the surface's object alive.
    evalString("var kept = _vuvoziCanvas.rasterize(0, 4, 4, 1, new Float32Array(0), 0, []).id");
    const int32_t keptId = std::stoi(evalString("kept"));
    EXPECT_TRUE(canvasOwnerAdd(keptId));
    EXPECT_FALSE(canvasOwnerAdd(0));
    EXPECT_FALSE(canvasOwnerAdd(987654));
    IdOwned* record = ownedFind(kOwnedCanvas, static_cast<uint32_t>(keptId));
    ASSERT_NE(record, nullptr);
    // Stands in for the garbage collector taking the script object, so the owner added above is
    // what keeps the surface from here on.
    ASSERT_TRUE(rttest::collectHandle(record));
    rttest::drainAll();
    // Drains until ownedDrain reports nothing more, with four rounds as a limit so that a queue
    // that never empties cannot hang the test.
    for (int i = 0; i < 4 && ownedDrain(); ++i) {
    }
    EXPECT_EQ(released(keptId), 0);
    int32_t w = 0, h = 0;
    uint8_t* pixels = canvasGetPixels(keptId, &w, &h);
    EXPECT_NE(pixels, nullptr);
    // The double answers 3 × 2 for any surface, so 6 shows that the read reached the service even
    // though this surface is 4 × 4.
    EXPECT_EQ(w * h, 6);
    std::free(pixels);

    // With the script object already gone, removing the last owner lets the next drain release the
    // surface, once.
    canvasOwnerRemove(keptId);
    for (int i = 0; i < 4 && ownedDrain(); ++i) {
    }
    EXPECT_EQ(released(keptId), 1);
    EXPECT_EQ(released(id), 1);
    EXPECT_EQ(canvasGetPixels(keptId, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
}

TEST_F(CanvasService, AnotherWorldsSurfacesAreUnknownAndGoWithIt) {
    evalString("var mine = _vuvoziCanvas.rasterize(0, 4, 4, 1, new Float32Array(0), 0, [])");
    const std::string mine = evalString("mine.id");

    // A second global context stands for another application world, with its own object made while
    // it is current, as a world is built.
    JSGlobalContextRef other = JSGlobalContextCreateInGroup(JSContextGetGroup(global_ctx), nullptr);
    const JSGlobalContextRef main = global_ctx;
    // vuvoziCanvasHandler takes no context, so global_ctx is switched while the object is made and
    // then restored.
    global_ctx = other;
    JSValueRef object = vuvoziCanvasHandler();
    jsb::set(jsb::globalObject(), "_vuvoziCanvas", object);
    jsb::unprotect(object);
    global_ctx = main;
    // Evaluates text in the other world while global_ctx still names the main one, so an entry
    // that went by global_ctx would pick the wrong world. A thrown exception comes back as its
    // text and makes the comparison fail visibly.
    auto run = [other](const std::string& text) {
        JSStringRef source = JSStringCreateWithUTF8CString(text.c_str());
        JSValueRef exception = nullptr;
        JSValueRef value = JSEvaluateScript(other, source, nullptr, nullptr, 0, &exception);
        JSStringRelease(source);
        JSStringRef s = JSValueToStringCopy(other, exception ? exception : value, nullptr);
        std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
        // The count JavaScriptCore returns includes the terminating NUL, so "null" reports 5 and
        // is cut to 4.
        out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
        JSStringRelease(s);
        return out;
    };
    const std::string theirs = run("var t = _vuvoziCanvas.rasterize(0, 2, 2, 1, new Float32Array(0), 0, []); t.id");
    // Each world sees only its own surfaces.
    EXPECT_EQ(run("_vuvoziCanvas.debugDrawList(" + mine + ")"), "");
    EXPECT_EQ(run("String(_vuvoziCanvas.snapshot(" + mine + "))"), "null");
    // The foreign id is not repainted: the call makes a fresh surface with its own id. This is the
    // second of the two surfaces counted at the end.
    EXPECT_NE(run("String(_vuvoziCanvas.rasterize(" + mine + ", 9, 9, 1, new Float32Array(0), 0, []).id)"), mine);
    EXPECT_EQ(evalString("_vuvoziCanvas.debugDrawList(" + theirs + ")"), "");
    evalString("_vuvoziCanvas.destroySurface(" + theirs + ")");
    EXPECT_EQ(released(std::stoi(theirs)), 0);
    EXPECT_EQ(canvasGetPixels(std::stoi(theirs), nullptr, nullptr), nullptr);

    // The current world is never released; the other world's two surfaces go with it.
    canvasReleaseWorld(global_ctx);
    EXPECT_EQ(released(std::stoi(mine)), 0);
    // Compared as a difference because collections may already have released surfaces of earlier
    // tests.
    const size_t before = mDouble.released.size();
    canvasReleaseWorld(other);
    EXPECT_EQ(mDouble.released.size(), before + 2);
    EXPECT_EQ(released(std::stoi(theirs)), 1);
    EXPECT_EQ(evalString("_vuvoziCanvas.debugDrawList(mine.id).length > 0"), "true");
    JSGlobalContextRelease(other);
}

}  // namespace
