// The proving ground's fast scenes (seconds in all) in the host's world, over 20 variations each:
// a scene holds every invariant, or fails exactly those its known fault names, so the list goes red
// the day a mend makes one pass. The whole ground runs in `make bench` (proving_ground).
#include <gtest/gtest.h>

#include <cctype>

#include "proving.h"

namespace proving {
namespace {

std::vector<size_t> fastScenes() {
    std::vector<size_t> out;
    for (size_t i = 0; i < scenes().size(); ++i) {
        if (scenes()[i].fast) out.push_back(i);
    }
    return out;
}

class FastScene : public ::testing::TestWithParam<size_t> {};

TEST_P(FastScene, HoldsItsInvariantsOrFailsAsKnown) {
    const Scene& s = scenes()[GetParam()];
    const Summary sum = runScene(s, true, 20);
    EXPECT_EQ(sum.failing(), s.known) << s.name << "\n"
                                      << sum.text() << (s.known.empty() ? "" : "known fault " + s.why);
}

INSTANTIATE_TEST_SUITE_P(ProvingGround, FastScene, ::testing::ValuesIn(fastScenes()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             for (char ch : scenes()[info.param].name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// The reference is configured as the host: stock Bullet meets the closed forms of free fall and of
// a rolling ball (gravity, damping and friction as the host's). Its box sliding down a 35 deg ramp
// runs 16 % slow: Bullet keeps a point's friction while the point pushes with nothing.
TEST(ProvingGroundReference, StockBulletMeetsTheClosedForms) {
    for (const char* name : {"free fall", "ball rolling down a 10 deg ramp"}) {
        for (const Scene& s : scenes()) {
            if (s.name != name) continue;
            SCOPED_TRACE(s.name);
            const Summary sum = runScene(s, false, 4);
            EXPECT_EQ(sum.lines.at("closed").failed, 0) << sum.text();
        }
    }
}

}  // namespace
}  // namespace proving
