// The shortest use of canim: a clip from raw tracks, its queries, destruction.
#include <anim/canim.h>
#include <gtest/gtest.h>

#include "scenes.h"

TEST(AnimSmoke, RawTrackClip) {
    canimReset();
    animtest::Tracks tracks;
    tracks.add("Hips", CANIM_PATH_TRANSLATION, CANIM_INTERP_LINEAR, 3, {0.0f, 1.0f},
               {0, 0, 0, 0, 0, 2});
    const uint32_t set = tracks.make();
    ASSERT_NE(set, 0u);
    EXPECT_EQ(canimClipsCount(set), 1);
    EXPECT_STREQ(canimClipName(set, 0), "clip");
    EXPECT_FLOAT_EQ(canimClipDuration(set, 0), 1.0f);
    EXPECT_EQ(canimClipTrackCount(set, 0), 1u);
    canimClipsDestroy(set);
    EXPECT_EQ(canimClipsCount(set), 0);
    EXPECT_EQ(canimClipName(set, 0), nullptr);
}
