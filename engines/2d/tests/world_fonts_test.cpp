// Fonts belong to the script world that made them: a world's teardown destroys its fonts, a
// world that failed to start leaves none, a new world cannot use the fonts of the world it
// replaced before they go, and fonts a host made from C stay.
#include <c2d/c2d.h>
#include <c2d/script.h>
#include <runtime/runtime.h>
#include <runtime/worlds.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "text.h"
#include "world_fixture.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
std::vector<uint8_t> g_fontBytes;

// Every fetch buffer holds the font.
uint8_t* fontBuffer(int32_t, bool, size_t* n) {
    *n = g_fontBytes.size();
    auto* copy = static_cast<uint8_t*>(malloc(g_fontBytes.size()));
    memcpy(copy, g_fontBytes.data(), g_fontBytes.size());
    return copy;
}

TEST(WorldFonts, FontsGoWithTheirWorld) {
    g_fontBytes = readFile(kDejaVu);
    ASSERT_FALSE(g_fontBytes.empty());
    rttest::ensureWorld();
    rttest::fakeHost().fetch.buffer = fontBuffer;
    const RuntimeHooks saved = runtimeHooks();
    RuntimeHooks hooks = saved;
    hooks.vuvozi2dHandler = vuvozi2dHandler;
    hooks.scene2dShutdownWorld = scene2dShutdownWorld;
    hooks.scene2dReleaseWorld = scene2dReleaseWorld;
    runtimeSetHooks(hooks);

    const int32_t hostFont = c2dCreateFont(g_fontBytes.data(), int32_t(g_fontBytes.size()));
    ASSERT_NE(hostFont, 0);
    const c2d::FontCounts base = c2d::fontCounts();
    int64_t now = 1000;
    auto restart = [&] {
        rttest::evalString("_vuvoziApp.restart()");
        runTickCore(now += 16);  // the restart is made
        runTickCore(now += 16);  // the replaced world is torn down
    };
    worldControlBootStamp(
        "var made = [];"
        "for (var i = 0; i < 3; i++) _vuvozi2d.createFont(7, function (f) { made.push(f); }, function () {});");
    for (int cycle = 0; cycle < 5; ++cycle) {
        const std::string old = rttest::evalString("typeof made === 'undefined' ? '' : made.join()");
        rttest::evalString("_vuvoziApp.restart()");
        runTickCore(now += 16);  // the restart is made at the start of the next tick
        // Until the teardown the replaced world's fonts exist, and are no font to the new world.
        for (size_t at = 0; at < old.size();) {
            const size_t end = std::min(old.find(',', at), old.size());
            EXPECT_FALSE(c2d::fontValid(std::stoi(old.substr(at, end - at)))) << old;
            at = end + 1;
        }
        EXPECT_EQ(c2d::fontCounts().fonts, base.fonts + 3 + (old.empty() ? 0 : 3)) << "cycle " << cycle;
        EXPECT_TRUE(c2d::fontValid(std::stoi(rttest::evalString("made[0]"))));
        runTickCore(now += 16);
        EXPECT_EQ(rttest::evalString("made.length"), "3");
        EXPECT_EQ(c2d::fontCounts().fonts, base.fonts + 3) << "cycle " << cycle;
        EXPECT_EQ(c2d::fontCounts().files, base.files);  // all of one file, the host's font's too
    }

    // A world that throws while it starts is torn down at once, with its fonts; the world it would
    // have replaced keeps its own.
    worldControlBootStamp("_vuvozi2d.createFont(7, function () {}, function () {}); throw new Error('no');");
    rttest::evalString("_vuvoziApp.restart()");
    runTickCore(now += 16);
    EXPECT_EQ(c2d::fontCounts().fonts, base.fonts + 3);

    worldControlBootStamp("1");
    restart();
    EXPECT_EQ(c2d::fontCounts().fonts, base.fonts);
    EXPECT_TRUE(c2d::fontValid(hostFont));
    c2dDestroyFont(hostFont);
    runtimeSetHooks(saved);
}

}  // namespace
