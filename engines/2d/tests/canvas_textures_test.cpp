// 2D textures made and updated from canvas surfaces, against a canvas service double.
#include <c2d/c2d.h>
#include <c2d/script.h>
#include <canvas/canvas_script.h>
#include <runtime/host.h>

#include <gtest/gtest.h>

#include <string>

#include "read_back_canvas.h"
#include "world_fixture.h"

namespace {

using canvastest::g_readHeight;
using canvastest::g_readWidth;

// Drives the script functions through rttest::evalString and checks the resulting texture size
// through the C functions. g_readWidth and g_readHeight are set before a call to choose the size
// of the canvas read, so one surface can yield different sizes or none.
TEST(CanvasTextures, ASurfaceBecomesATextureOfItsSize) {
    canvastest::ReadBackWorld world("_vuvozi2d", vuvozi2dHandler);

    g_readWidth = 5, g_readHeight = 3;
    rttest::evalString("var surface = _vuvoziCanvas.rasterize(0, 5, 3, 1, new Float32Array(0), 0, [])");
    const int32_t texture = std::stoi(rttest::evalString("_vuvozi2d.createTextureFromCanvas(surface.id)"));
    EXPECT_GT(texture, 0);
    EXPECT_EQ(c2dGetTextureWidth(texture), 5);
    EXPECT_EQ(c2dGetTextureHeight(texture), 3);

    // The surface was rasterized at 5 x 3, so a texture of 8 x 2 shows that the update takes its
    // size from the read and keeps the handle.
    g_readWidth = 8, g_readHeight = 2;
    EXPECT_EQ(rttest::evalString("_vuvozi2d.updateTextureFromCanvas(" + std::to_string(texture) + ", surface.id)"),
              "undefined");
    EXPECT_EQ(c2dGetTextureWidth(texture), 8);
    EXPECT_EQ(c2dGetTextureHeight(texture), 2);

    // No pixels (unknown surface, missing argument, an empty read, no service): no texture, no update.
    g_readWidth = 0;
    EXPECT_EQ(rttest::evalString("_vuvozi2d.createTextureFromCanvas(surface.id)"), "0");
    g_readWidth = 4;
    // The width is 4 again, so this 0 comes from the unknown id and not from an empty read.
    EXPECT_EQ(rttest::evalString("_vuvozi2d.createTextureFromCanvas(987654)"), "0");
    EXPECT_EQ(rttest::evalString("_vuvozi2d.createTextureFromCanvas()"), "0");
    rttest::evalString("_vuvozi2d.updateTextureFromCanvas(" + std::to_string(texture) + ")");
    // Still 8, not the 4 a read would now give: the call without a surface left the texture alone.
    EXPECT_EQ(c2dGetTextureWidth(texture), 8);
    g_readWidth = 4;
    rttest::fakeHost().services.canvas = nullptr;
    EXPECT_EQ(rttest::evalString("_vuvozi2d.createTextureFromCanvas(surface.id)"), "0");
    rttest::evalString("_vuvoziCanvas.destroySurface(surface.id)");
}

}  // namespace
