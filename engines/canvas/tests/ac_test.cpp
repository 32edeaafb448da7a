/*
 * Checks the C interface for surfaces and stream interpretation. The tests create their own
 * context, so ids start again at 1 in each test that makes surfaces. Within a test the calls build
 * on each other: the ids expected later depend on every surface made before.
 */
#include <canvas/ac.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using Context = std::unique_ptr<ac_context, decltype(&ac_context_destroy)>;
// The deleter is part of the pointer type, so the context is destroyed even when an ASSERT leaves
// the test early.
Context make() { return Context(ac_context_create(), ac_context_destroy); }

// Id 0 asks for a new surface, while a known id is resized in place and reports whether anything
// changed.
TEST(Surfaces, PrepareTable) {
    Context ctx = make();
    EXPECT_EQ(ac_spec_version(), 1);
    int32_t w = 0, h = 0, changed = 0;
    EXPECT_EQ(ac_surface_prepare(ctx.get(), 0, 100, 50, 2, &w, &h, &changed), 1);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(ac_surface_prepare(ctx.get(), 0, 10, 10, 1, nullptr, nullptr, &changed), 2);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(ac_surface_prepare(ctx.get(), 1, 100, 50, 2, &w, &h, &changed), 1);
    EXPECT_EQ(changed, 0);
    // 100.6 * 2 is 201.2, which rounds to 201; that differs from the stored 200, so changed is
    // set.
    EXPECT_EQ(ac_surface_prepare(ctx.get(), 1, 100.6f, 50, 2, &w, &h, &changed), 1);
    EXPECT_EQ(w, 201);
    EXPECT_EQ(changed, 1);
    // An unknown id is answered with a new surface under the next id.
    EXPECT_EQ(ac_surface_prepare(ctx.get(), 7, 1, 1, 1, nullptr, nullptr, nullptr), 3);

    struct Case {
        const char* what;
        float w, h, scale;
        int32_t pw, ph;
        float storedScale;
    };
    // Sides are scaled, rounded and kept within 1..AC_MAX_SURFACE_SIDE: 0.4 would round to 0 and
    // becomes 1, 2.5 becomes 3. A scale of 0 or NaN counts as 1.
    const Case cases[] = {
        {"tiny", 0.4f, 0.4f, 1, 1, 1, 1},
        {"scale 0", 100, 50, 0, 100, 50, 1},
        {"scale NaN", 100, 50, NAN, 100, 50, 1},
        {"half rounds away", 2.5f, 1, 1, 3, 1, 1},
        {"NaN size", NAN, NAN, 1, 1, 1, 1},
        {"huge", 1e30f, INFINITY, 3, AC_MAX_SURFACE_SIDE, AC_MAX_SURFACE_SIDE, 3},
        {"negative", -50, -INFINITY, 1, 1, 1, 1},
        {"limit", 8192, 8192.4f, 2, AC_MAX_SURFACE_SIDE, AC_MAX_SURFACE_SIDE, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t id = ac_surface_prepare(ctx.get(), 0, c.w, c.h, c.scale, &w, &h, nullptr);
        EXPECT_EQ(w, c.pw);
        EXPECT_EQ(h, c.ph);
        float scale = 0;
        // Reads the surface back to prove that the clamped values were stored, not just returned.
        ASSERT_EQ(ac_surface_info(ctx.get(), id, &w, &h, &scale), 1);
        EXPECT_EQ(w, c.pw);
        EXPECT_EQ(scale, c.storedScale);
    }
}

TEST(Surfaces, AddRemoveClear) {
    Context ctx = make();
    // Non-positive sides and a negative scale are each replaced by 1.
    const int32_t a = ac_surface_add(ctx.get(), 0, -3, -1);
    int32_t w = 0, h = 0;
    float scale = 0;
    ASSERT_EQ(ac_surface_info(ctx.get(), a, &w, &h, &scale), 1);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(scale, 1.0f);
    const int32_t big = ac_surface_add(ctx.get(), 1 << 30, 5, 2);
    ASSERT_EQ(ac_surface_info(ctx.get(), big, &w, nullptr, nullptr), 1);
    EXPECT_EQ(w, AC_MAX_SURFACE_SIDE);

    EXPECT_EQ(ac_surface_remove(ctx.get(), a), 1);
    EXPECT_EQ(ac_surface_info(ctx.get(), a, &w, &h, &scale), 0);
    EXPECT_EQ(ac_surface_remove(ctx.get(), a), 0);
    // Ids are not reused until the table is cleared.
    EXPECT_EQ(ac_surface_add(ctx.get(), 1, 1, 1), 3);
    ac_surface_clear(ctx.get());
    EXPECT_EQ(ac_surface_info(ctx.get(), 3, nullptr, nullptr, nullptr), 0);
    // Clearing also restarts the numbering, so the next id is 1 again.
    EXPECT_EQ(ac_surface_add(ctx.get(), 1, 1, 1), 1);
}

TEST(Context, InterpretExposesTheList) {
    EXPECT_EQ(ac_interpret(nullptr, nullptr, 0, nullptr, 0, 1, nullptr), 0);
    Context ctx = make();
    const float stream[] = {40, 0, 1, 2, 0};
    const char* strings[] = {"Hi"};
    ac_drawlist list{};
    EXPECT_EQ(ac_interpret(ctx.get(), stream, 5, strings, 1, 1, &list), 1);
    // The list carries a string the caller did not pass: the font family follows "Hi".
    ASSERT_EQ(list.nstrings, 2);
    EXPECT_STREQ(list.strings[0], "Hi");
    EXPECT_STREQ(list.strings[1], "sans-serif");
    EXPECT_EQ(list.count, 19);
    EXPECT_EQ(list.data[0], 6.0f);
    // Replaced by the next interpretation.
    EXPECT_EQ(ac_interpret(ctx.get(), stream, 0, strings, 1, 1, &list), 0);
    // A stream of length 0 must leave no data or strings from the previous run.
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.nstrings, 0);
}

}  // namespace
