// Transitions on tree nodes through the tween bridge and the UI core, in a built world: a node
// entering through d3-ease's easeBounceOut sampled at 65 points shows d3's value at every 16 ms
// frame of a 1024 ms run (1/64 of it per frame), and its styled opacity once the run has ended.
#include "transitions.h"

#include <runtime/host_queue.h>
#include <uicore/paint.h>
#include <uiruntime/bind_tree.h>
#include <uiruntime/tree.h>
#include <uiruntime/ui.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "world_fixture.h"

namespace {

std::vector<float> bounceCurve() {
    std::ifstream in(BOUNCE_CURVE);
    std::string line;
    std::getline(in, line);  // header
    std::getline(in, line);
    std::istringstream row(line);
    std::vector<float> curve;
    for (float v; row >> v;) curve.push_back(v);
    return curve;
}

double opacityOf(const void* node) {
    static const std::regex kOpacity("\"opacity\":([-0-9.eE+]+)");
    std::smatch m;
    const std::string json = uicore::cuiPaintJson(node);
    return std::regex_search(json, m, kOpacity) ? std::stod(m[1]) : -1;
}

TEST(TransitionNodes, OpacityFollowsD3BounceOutThenTheStyleShowsAgain) {
    rttest::ensureWorld();
    treeRegisterKind();
    tweenInit();
    JSValueRef tree = vuvoziTreeHandler();
    jsb::set(jsb::globalObject(), "N", tree);
    jsb::unprotect(tree);
    std::string id;
    {
        HostEntry entry;
        id = rttest::evalString("var screen = N.create('view'); N.setStyle(screen.id, 'opacity', 0.9); screen.id");
    }
    void* node = treePtr(std::stod(id));
    ASSERT_NE(node, nullptr);

    const std::vector<float> curve = bounceCurve();
    ASSERT_EQ(curve.size(), 65u);
    std::vector<float> program = {1, 0, 1024, 0, 1, 0, 1, 1, 0, 1};
    program.insert(program.end(), curve.begin(), curve.end());
    program.insert(program.end(), {0, 0, 0, 0, 1, 0, 1024, 0, 2, -1,  // node slot 0, "opacity", one lane
                                   0, 4, 0, 0, 0, 0, 1, 0,            // key 0: sampled curve 0, value 0
                                   1, 0, 0, 0, 0, 0, 1, 1});          // key 1: value 1
    const int transition = transitionDefine(program.data(), program.size(), {"opacity"}, {2}, 1);
    ASSERT_GT(transition, 0);

    int64_t now = 1000;
    const auto tick = [&] {
        HostEntry entry;
        transitionFrameBegin();
        tweenTick(now);
        transitionTick();
        now += 16;
    };
    tick();
    bool ended = false;
    transitionRun(nullptr, node, nullptr, transition, [&] { ended = true; });
    tick();  // played from here
    for (size_t i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        uicore::paintCollect();
        EXPECT_NEAR(opacityOf(node), curve[i], 1e-3);
        EXPECT_FALSE(ended);
        tick();
    }
    EXPECT_TRUE(ended);
    uicore::paintCollect();
    EXPECT_NEAR(opacityOf(node), 0.9, 1e-6);

    {
        HostEntry entry;
        rttest::evalString("N.destroy(screen.id)");
    }
    tweenReset();
    transitionResetWorld();
}

}  // namespace
