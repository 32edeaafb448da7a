// Virtual lists through their C functions: the model's edge cases, the callbacks of each
// operation, a differential run against a naive model, and hostile input.
#include <uicore/engine.h>
#include <uicore/lists.h>
#include <uicore/passes.h>
#include <uicore/ui.h>
#include <uicore/vlist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace uicore;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- the host a test plays: records callbacks, mounts rows of known heights ----------------

struct Host;
// The callbacks are plain functions that carry no pointer back to the host, so they find it here.
// The constructor sets it and the destructor clears it, which allows one living Host at a time: a
// second would take over the calls, and the end of either would remove the handlers for both.
Host* g_host = nullptr;

struct Host {
    std::vector<std::string> log;
    std::map<std::string, int> row_height;  ///< px a row lays out to; 50 when not given
    bool mounts = true;                     ///< acts on sync as a runtime would
    // Counts the calls of on_sync, nested ones included; a test that wants the passes of one
    // operation sets it to 0 first.
    int sync_calls = 0;
    // Runs after the call is logged and before any row is unmounted or mounted, so a test can free
    // the list or ask for another sync at the point where the list is waiting for its rows.
    void (*in_sync)(const void* list) = nullptr;

    // A test declares its Host before its lists. Locals are destroyed in reverse order, so the
    // lists go first, while the handlers and g_host are still in place.
    Host() {
        g_host = this;
        setVListHandlers(&Host::on_sync, &Host::on_adjust, &Host::on_edge);
    }
    ~Host() {
        setVListHandlers(nullptr, nullptr, nullptr);
        g_host = nullptr;
    }
    int height_of(const std::string& key) const {
        const auto it = row_height.find(key);
        return it == row_height.end() ? 50 : it->second;
    }
    // Hands over the log and leaves it empty, so each expectation sees just the lines since the
    // last take. Tests also call it with the result dropped to get rid of the lines of their
    // setup.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    // Two keys give "[k0,k1]" and none give "[]"; with n at 0 the array is not read.
    static std::string join(const char** keys, int n) {
        std::string out = "[";
        for (int k = 0; k < n; ++k) out += (k ? "," : "") + std::string(keys[k]);
        return out + "]";
    }
    // Plays the runtime's part: rows that leave are unmounted before new ones are mounted.
    // Naive::call_sync does the same in the same order, and the differential run compares the
    // resulting logs and mounted rows, so the two must change together.
    static void on_sync(int, const void* list, const char** out, int n_out, const char** in, int n_in) {
        Host& h = *g_host;
        ++h.sync_calls;
        h.log.push_back("sync " + join(out, n_out) + " " + join(in, n_in));
        if (h.in_sync) h.in_sync(list);
        if (!h.mounts) return;
        // The texts are copied before the calls below start to change which rows the list holds.
        // The hook above has already run by now, so the pointers must stay readable even when it
        // freed the list.
        const std::vector<std::string> u(out, out + n_out), m(in, in + n_in);
        for (const std::string& k : u) vlistItemUnmounted(list, k.c_str());
        for (const std::string& k : m) {
            const void* root = vlistCreateItemRoot(list, k.c_str());
            // The height has to be on the root before vlistItemMounted, because that call lays the
            // row out and records what it measures.
            h.set_root_height(root, h.height_of(k));
            vlistItemMounted(list, k.c_str());
        }
    }
    static void on_adjust(int, const void*, float offset) { g_host->log.push_back("adjust " + std::to_string(offset)); }
    static void on_edge(int, const void*, bool end) { g_host->log.push_back(end ? "edge end" : "edge start"); }

    static void set_root_height(const void* root, int px) { setFloat(root, "height", static_cast<float>(px)); }
};

// A list node laid out at (w, h) as a pass would leave it.
void lay_out_list(const void* list, float w, float h) {
    Ctx c = engine::ctx();
    NodeData* n = c.nodes.get(handle::from_ptr(list));
    // The size is written into the node by hand, so no real layout pass has to run;
    // vlistUpdateLayout then takes it as the list's width and viewport height.
    n->laid_size[0] = w;
    n->laid_size[1] = h;
    vlistUpdateLayout(list);
}

// The result of find is dereferenced unchecked, so the node must still have its list; after
// vlistFree use vlistExists instead.
vlist::VList& model(const void* list) { return *vlist::table().find(handle::from_ptr(list)); }

// The keys come in the order of the mounted vector, which is the order of mounting and not that of
// the rows: a row that comes into view at the top is listed after those mounted before it.
std::vector<std::string> mounted_keys(const void* list) {
    std::vector<std::string> out;
    const vlist::VList& l = model(list);
    for (const vlist::Mounted& m : l.mounted) out.push_back(l.key(m.key));
    return out;
}

// Empty heights are passed as null, and new rows then start at a height of 0. Otherwise there must
// be as many heights as keys, since just the number of keys is handed over. The pointers in p
// refer to keys and hold for this call alone.
void set_keys(const void* list, const std::vector<std::string>& keys, std::vector<float> heights = {}) {
    std::vector<const char*> p;
    for (const std::string& k : keys) p.push_back(k.c_str());
    vlistSetKeys(list, p.data(), heights.empty() ? nullptr : heights.data(), static_cast<int>(p.size()));
}

// A negative pos, or one at or past the number of rows, appends. The rule on heights is that of
// set_keys.
void insert_keys(const void* list, int pos, const std::vector<std::string>& keys, std::vector<float> heights = {}) {
    std::vector<const char*> p;
    for (const std::string& k : keys) p.push_back(k.c_str());
    vlistInsertKeys(list, pos, p.data(), heights.empty() ? nullptr : heights.data(), static_cast<int>(p.size()));
}

void remove_keys(const void* list, const std::vector<std::string>& keys) {
    std::vector<const char*> p;
    for (const std::string& k : keys) p.push_back(k.c_str());
    vlistRemoveKeys(list, p.data(), static_cast<int>(p.size()));
}

// The n keys counting up from the given number: numbered(3, 5) gives k5, k6 and k7. Tests pick a
// from past the keys in use to get keys that cannot be duplicates.
std::vector<std::string> numbered(int n, int from = 0) {
    std::vector<std::string> out;
    for (int k = from; k < from + n; ++k) out.push_back("k" + std::to_string(k));
    return out;
}

// A root node made into a virtual list for the length of a scope. A negative overscan stands for
// one viewport on each side, and a start or end threshold of 0 turns that edge off. Freeing the
// node frees the list and its mounted rows.
struct ListFixture {
    const void* node = createNodeRoot(0);
    explicit ListFixture(bool anchor = false, float overscan = 0, float start = 0, float end = 0) {
        vlistInit(node, anchor, overscan, start, end);
    }
    ~ListFixture() { freeNode(node); }
};

// ---- the model's answers ---------------------------------------------------------------------

TEST(UiVList, RangesTotalsAndOffsets) {
    Host host;
    // Without mounting, no row is measured, so the offsets follow from the estimates alone.
    host.mounts = false;
    {
        ListFixture f;
        set_keys(f.node, numbered(100), std::vector<float>(100, 50));
        EXPECT_EQ(*vlist::content_height(handle::from_ptr(f.node)), 5000);
        vlist::VList& l = model(f.node);
        l.viewport = 500;
        // 500 px of viewport over rows of 50 shows rows 0 to 9, both ends included.
        EXPECT_EQ(l.visible_range(), (std::pair<int32_t, int32_t>{0, 9}));
        l.overscan = -1;
        // An overscan of one viewport makes the window -500 to 1000, which reaches down to row 19.
        EXPECT_EQ(l.visible_range(), (std::pair<int32_t, int32_t>{0, 19}));
        // Edges that touch the window are outside it.
        l.viewport = 100;
        l.overscan = 0;
        // Row 2 starts at 100, exactly where the window ends, and so is left out.
        EXPECT_EQ(l.visible_range(), (std::pair<int32_t, int32_t>{0, 1}));
        l.overscan = -1;
        EXPECT_EQ(l.visible_range(), (std::pair<int32_t, int32_t>{0, 3}));
        l.viewport = 0;
        // With no viewport the range is {-1, -2}. Its last row lies before its first, so a loop
        // over it does nothing, and the negative first row marks it as empty.
        EXPECT_EQ(l.visible_range(), (std::pair<int32_t, int32_t>{-1, -2}));

        // A measured height for row 3 moves the rows after it.
        const uint32_t id = *l.find("k3");
        l.set_measured(id, 80);
        // The offset of row 3 depends on rows 0 to 2 alone and stays 150; k4 moves from 200 to 150
        // + 80 = 230.
        l.invalidate_from(3);
        EXPECT_EQ(vlistOffsetOf(f.node, "k3"), 150);
        EXPECT_EQ(vlistOffsetOf(f.node, "k4"), 230);
        EXPECT_TRUE(std::isnan(vlistOffsetOf(f.node, "nope")));
        EXPECT_TRUE(std::isnan(vlistOffsetOf(nullptr, "k3")));

        // The same keys without estimates keep their measured heights.
        set_keys(f.node, numbered(5));
        // Rows without an estimate count as 0, so the 80 measured for k3 is all that lies above
        // k4.
        EXPECT_EQ(vlistOffsetOf(f.node, "k4"), 80);
    }
    // An end-anchored short list sits at the bottom of its viewport: the gap is its offset.
    ListFixture anchored(true);
    set_keys(anchored.node, numbered(2), {50, 50});
    model(anchored.node).viewport = 500;
    // Two rows of 50 in a viewport of 500 leave a gap of 400 above the first.
    EXPECT_EQ(vlistOffsetOf(anchored.node, "k0"), 400);
    set_keys(anchored.node, numbered(6), std::vector<float>(6, 50));
    EXPECT_EQ(vlistOffsetOf(anchored.node, "k0"), 200);
    // The gap belongs to the content: the rows add up to 300 but the height is that of the
    // viewport.
    EXPECT_EQ(*vlist::content_height(handle::from_ptr(anchored.node)), 500);
}

// Each range starts its search where the last one ended: steps, jumps both ways, runs of
// zero-height rows (equal offsets), fewer rows than the last range saw and changed windows all
// answer as a bisection of every offset does.
TEST(UiVList, RangesAfterAnyEarlierRangeMatchAFullSearch) {
    Host host;
    host.mounts = false;
    ListFixture f;
    vlist::VList& l = model(f.node);
    std::mt19937 rng(7);
    // The plain answer to compare with: two binary searches over all offsets, with nothing
    // remembered between calls. Row k spans offsets[k] to offsets[k + 1], so there is one more
    // offset than there are rows.
    auto expected = [&] {
        const size_t n = l.count();
        if (n == 0 || !(l.viewport > 0)) return std::pair<int32_t, int32_t>{-1, -2};
        const float ov = l.overscan < 0 ? l.viewport : l.overscan;
        const float top = l.scroll_offset - ov, bottom = l.scroll_offset + l.viewport + ov;
        const auto b = l.offsets.begin();
        // The search runs over the bottom edges, hence the + 1, and counts the rows that end at or
        // above the window's top. With rows of 50 and a window of 60 to 160 just row 0 does, so
        // the range starts at row 1.
        const auto above = std::upper_bound(b + 1, b + 1 + static_cast<std::ptrdiff_t>(n), top) - (b + 1);
        // Counts the rows that start above the window's bottom; the last of them ends the range.
        // In a window of 60 to 160 the starts 0, 50, 100 and 150 count, which gives 4 and so row
        // 3.
        const auto starts = std::min<std::ptrdiff_t>(std::lower_bound(b, b + static_cast<std::ptrdiff_t>(n), bottom) - b,
                                                     static_cast<std::ptrdiff_t>(n));
        return std::pair<int32_t, int32_t>{static_cast<int32_t>(above), static_cast<int32_t>(starts) - 1};
    };
    for (int round = 0; round < 40; ++round) {
        // Every fifth round has just 3 rows after a list of at least 200, so the place where the
        // last search ended can lie far past the end of the new list.
        const int rows = round % 5 == 4 ? 3 : 200 + static_cast<int>(rng() % 2000);
        std::vector<float> heights(static_cast<size_t>(rows));
        // About a quarter of the rows have no height, which makes runs of equal offsets; the
        // others are 10, 30 or 50 high.
        for (float& h : heights) h = rng() % 4 == 0 ? 0.0f : static_cast<float>(rng() % 3 * 20 + 10);
        set_keys(f.node, numbered(rows), heights);
        l.viewport = static_cast<float>(rng() % 3 * 150 + 1);
        l.overscan = rng() % 2 ? -1.0f : static_cast<float>(rng() % 100);
        const float total = l.total();
        for (int step = 0; step < 200; ++step) {
            switch (rng() % 4) {
            case 0: l.scroll_offset += 97; break;
            case 1: l.scroll_offset -= static_cast<float>(rng() % 300); break;
            // The offset is written straight into the model, without clamping, so windows wholly
            // above the first row or below the last are tried too: the jump reaches from -1000 to
            // nearly 1000 past the end.
            case 2: l.scroll_offset = static_cast<float>(rng() % static_cast<unsigned>(total + 2000)) - 1000; break;
            // Lands exactly on a row's edge, the case where a < in place of a <= changes the
            // answer. The + 1 lets it pick the end of the last row as well.
            default: l.scroll_offset = l.offsets[rng() % (l.count() + 1)]; break;  // an edge exactly
            }
            SCOPED_TRACE(testing::Message() << "round " << round << " step " << step << " offset " << l.scroll_offset);
            const auto want = expected();
            ASSERT_EQ(l.visible_range(), want);
        }
    }
}

// Inserting and removing rows keeps the offsets equal to the running sums from the top, bit for
// bit, also where those sums round: tenths, and eighths whose total outgrows their precision.
TEST(UiVList, OffsetsStayTheRunningSumsAcrossEdits) {
    Host host;
    host.mounts = false;
    struct Case {
        const char* name;
        int rows;
        float height;
        int block;  ///< rows inserted at a time
    };
    // The last case starts at 2000 * 1000.125 = 2000250, just under 2^21 = 2097152, and the first
    // 7000 inserted rows take it past that. From there neighbouring floats lie 0.25 apart, so an
    // eighth no longer fits and the sums round.
    const Case cases[] = {{"whole", 2000, 40, 3}, {"tenths", 2000, 0.1f, 3}, {"eighths outgrowing 2^21", 2000, 1000.125f, 7000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        set_keys(f.node, numbered(c.rows), std::vector<float>(static_cast<size_t>(c.rows), c.height));
        vlist::VList& l = model(f.node);
        auto running_sums = [&](const char* after, int round) {
            l.ensure_offsets();
            float sum = 0;
            for (uint32_t k = 0; k <= l.count(); ++k) {
                // The comparison is exact on purpose. Moving the later offsets by the height
                // inserted would round in another way than adding the rows up one by one, and just
                // the latter passes here.
                ASSERT_EQ(l.offsets[k], sum) << "row " << k << " after " << after << " " << round;
                if (k < l.count()) sum += l.height_of(k);
            }
        };
        // Inserted keys are numbered on from here, so none is dropped as a duplicate and each
        // round adds its full block.
        int next = c.rows;
        for (int round = 0; round < 8; ++round) {
            std::vector<float> heights(static_cast<size_t>(c.block), c.height);
            // From the fifth round on, one row differs from the rest, so the rows behind it shift
            // by another fraction than in the rounds before.
            if (round >= 4) heights[1] = 0.5f;
            insert_keys(f.node, round % 2 ? 5 : 0, numbered(c.block, next), heights);
            next += c.block;
            running_sums("insert", round);
            // Takes k1, k12, k23 and so on: all of them are among the first 2000 rows and each is
            // removed once, so every round takes out a real row.
            remove_keys(f.node, {"k" + std::to_string(round * 11 + 1)});
            running_sums("remove", round);
        }
    }
}

TEST(UiVList, ScrollClampAndReports) {
    Host host;
    host.mounts = false;
    ListFixture f;
    set_keys(f.node, numbered(10), std::vector<float>(10, 50));
    lay_out_list(f.node, 200, 100);
    host.take();
    struct Case {
        float offset, stored;
        bool follow;
    };
    // The content is 500 and the viewport 100, so the end lies at offset 400. Following starts
    // within 2 px of it: 397 + 100 falls short of 498 and 398 + 100 reaches it. Offsets past the
    // end, as while a scroll view bounces, are stored as given; infinity becomes the content
    // height.
    const Case cases[] = {{-5, 0, false}, {kNaN, 0, false}, {397, 397, false}, {398, 398, true},
                          {900, 900, true}, {INFINITY, 500, true}, {120, 120, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        vlistOnScroll(f.node, c.offset);
        EXPECT_EQ(model(f.node).scroll_offset, c.stored);
        EXPECT_EQ(model(f.node).follow_end, c.follow);
        // An offset that came in through vlistOnScroll is the platform's own and must not be
        // reported back to it as an adjustment.
        for (const std::string& line : host.take()) EXPECT_NE(line.rfind("adjust", 0), 0u) << line;
    }
    // set_scroll clamps and always reports.
    vlist::set_scroll(handle::from_ptr(f.node), 1000);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"adjust 400.000000"}));
    vlist::set_scroll(handle::from_ptr(f.node), -3);
    EXPECT_EQ(host.take(), (std::vector<std::string>{"adjust 0.000000"}));
}

TEST(UiVList, EdgesFireOncePerEntry) {
    Host host;
    host.mounts = false;
    ListFixture f(false, 0, 0, 100);
    set_keys(f.node, numbered(20), std::vector<float>(20, 50));  // total 1000
    lay_out_list(f.node, 100, 200);
    host.take();
    // Scrolls and returns just the edge lines, as the sync lines in between do not matter here.
    auto edges_after = [&](float y) {
        vlistOnScroll(f.node, y);
        std::vector<std::string> e;
        for (const std::string& line : host.take())
            if (line.rfind("edge", 0) == 0) e.push_back(line);
        return e;
    };
    // At 650 there are 1000 - (650 + 200) = 150 px left, more than the threshold of 100. At 700
    // exactly 100 are left, which counts as reached. Going back to 600 arms the edge again, so 720
    // may report it a second time.
    EXPECT_TRUE(edges_after(650).empty());
    EXPECT_EQ(edges_after(700), (std::vector<std::string>{"edge end"}));
    EXPECT_TRUE(edges_after(790).empty());
    EXPECT_TRUE(edges_after(600).empty());
    EXPECT_EQ(edges_after(720), (std::vector<std::string>{"edge end"}));

    // Without an edge callback the latches stay as they are.
    setVListHandlers(&Host::on_sync, &Host::on_adjust, nullptr);
    vlistOnScroll(f.node, 0);
    // At offset 0 there are 800 px left, which would have cleared the latch had a callback been
    // set.
    EXPECT_TRUE(model(f.node).at_end);
    setVListHandlers(&Host::on_sync, &Host::on_adjust, &Host::on_edge);

    // Content that fits, both thresholds on: end then start in one call.
    ListFixture fits(false, 0, 10, 10);
    // Laying out reports no edges by itself, so both latches are still open when the keys arrive.
    lay_out_list(fits.node, 100, 500);
    host.take();
    set_keys(fits.node, numbered(2), {50, 50});
    std::vector<std::string> e;
    for (const std::string& line : host.take())
        if (line.rfind("edge", 0) == 0) e.push_back(line);
    EXPECT_EQ(e, (std::vector<std::string>{"edge end", "edge start"}));
}

TEST(UiVList, CallbackOrderPerOperation) {
    Host host;
    ListFixture f(false, 0, 30, 30);
    lay_out_list(f.node, 100, 100);
    EXPECT_TRUE(host.take().empty());  // no rows, nothing mounted: no sync call

    using Log = std::vector<std::string>;
    set_keys(f.node, numbered(6), std::vector<float>(6, 50));
    // The order is fixed: first the offset is settled, then rows are mounted for it, then edges
    // are reported. The end stays silent, since 300 - 100 = 200 px are left and the threshold is
    // 30.
    EXPECT_EQ(host.take(), (Log{"adjust 0.000000", "sync [] [k0,k1]", "edge start"}));

    vlistOnScroll(f.node, 60);
    // The window is now 60 to 160. k0 ended at 50 and leaves; k1 spans 50 to 100 and stays, so
    // just k2 and k3 are new.
    EXPECT_EQ(host.take(), (Log{"sync [k0] [k2,k3]"}));

    // Rows of 40 and 60 inserted above the view raise the offset by exactly 100.
    insert_keys(f.node, 0, {"a", "b"}, {40, 60});
    // There is no sync line: offset and rows moved by the same 100, so the same rows are in view.
    EXPECT_EQ(host.take(), (Log{"adjust 160.000000"}));
    EXPECT_EQ(mounted_keys(f.node), (Log{"k1", "k2", "k3"}));

    // Appending below the view moves nothing and reports nothing.
    insert_keys(f.node, -1, {"z"});
    EXPECT_EQ(host.take(), (Log{}));

    // A row wholly above the view is removed with its height; one straddling the top is not.
    remove_keys(f.node, {"b"});
    // b spanned 40 to 100 and the offset was 160, so its 60 px come off the offset.
    EXPECT_EQ(host.take(), (Log{"adjust 100.000000"}));
    remove_keys(f.node, {"k1"});
    // k1 spans 90 to 140 across the offset of 100, which therefore stays. The rows below move up
    // by 50 and k4, now at 190, comes into the window that ends at 200.
    EXPECT_EQ(host.take(), (Log{"adjust 100.000000", "sync [k1] [k4]"}));
    vlistOnScroll(f.node, 90);
    EXPECT_EQ(host.take(), (Log{"sync [k4] []"}));
    remove_keys(f.node, {"k0"});  // ends exactly at the offset
    EXPECT_EQ(host.take(), (Log{"adjust 40.000000"}));
    remove_keys(f.node, {"nope"});
    // A removal reports the offset even when it found no row and changed nothing.
    EXPECT_EQ(host.take(), (Log{"adjust 40.000000"}));

    vlistInvalidate(f.node, "k2");
    // An invalidated row is in both lists of a single call, so the host takes down the old row and
    // builds a new one under the same key.
    EXPECT_EQ(host.take(), (Log{"sync [k2] [k2]"}));
    vlistInvalidate(f.node, "k5");  // not mounted
    EXPECT_TRUE(host.take().empty());
}

TEST(UiVList, MeasuredHeightsKeepTheViewSteady) {
    using Log = std::vector<std::string>;
    Host host;
    {
        ListFixture f(false, 100);
        set_keys(f.node, numbered(20), std::vector<float>(20, 50));
        lay_out_list(f.node, 100, 100);
        vlistOnScroll(f.node, 300);
        // With an overscan of 100 the window is 200 to 500, which holds k4 to k9. k4 has to be
        // mounted though it is out of view, or it could not be measured again below.
        EXPECT_EQ(mounted_keys(f.node).back(), "k9");
        host.take();
        // k4 (200..250) lies wholly above the view and grows by 20: the offset follows it.
        const vlist::VList& l = model(f.node);
        // The map serves the next time this row is mounted; the call on the next line changes the
        // root that is mounted now. Both have to agree, or a later mount would bring back the old
        // height.
        host.row_height["k4"] = 70;
        Host::set_root_height(handle::to_ptr(l.root_of(*l.find("k4"))), 70);
        lay_out_list(f.node, 100, 100);
        EXPECT_EQ(host.take(), (Log{"adjust 320.000000"}));
        // k6 (320..370) is in view: growing moves no offset.
        host.row_height["k6"] = 60;
        Host::set_root_height(handle::to_ptr(l.root_of(*l.find("k6"))), 60);
        lay_out_list(f.node, 100, 100);
        EXPECT_EQ(host.take(), (Log{}));
        // k6 starts at 320, exactly at the offset, and so counts as in view. Just what follows it
        // moves: k7 goes from 370 to 380.
        EXPECT_EQ(vlistOffsetOf(f.node, "k7"), 380);
    }
    // Rows measured within half a pixel of their estimate are recorded but move nothing.
    ListFixture f;
    set_keys(f.node, numbered(10), std::vector<float>(10, 50.25f));
    lay_out_list(f.node, 100, 200);
    const vlist::VList& l = model(f.node);
    EXPECT_EQ(l.measured(*l.find("k0")), 50.0f);
    // k0 was measured at 50 against an estimate of 50.25. The offsets still add up the estimates,
    // since a difference of 0.25 is not worth moving rows for.
    EXPECT_EQ(vlistOffsetOf(f.node, "k5"), 5 * 50.25f);
    // A width change re-measures every mounted row without anchoring, and re-clamps.
    host.take();
    lay_out_list(f.node, 140, 200);
    // A new width makes all offsets stale, so the recorded heights now show: four mounted rows at
    // 50 and k4, which was never mounted, at its estimate of 50.25.
    EXPECT_EQ(vlistOffsetOf(f.node, "k5"), 4 * 50.0f + 50.25f);
    EXPECT_EQ(host.take(), (Log{"adjust 0.000000"}));
}

TEST(UiVList, EndAnchoredListOpensAtItsEndAndFollowsAppends) {
    Host host;
    ListFixture f(true, 0, 0, 50);
    set_keys(f.node, numbered(40), std::vector<float>(40, 50));  // 2000
    lay_out_list(f.node, 100, 300);
    // The first layout puts an end-anchored list at its end, 2000 - 300 = 1700.
    EXPECT_EQ(model(f.node).scroll_offset, 1700);
    EXPECT_TRUE(model(f.node).follow_end);
    EXPECT_EQ(mounted_keys(f.node), (std::vector<std::string>{"k34", "k35", "k36", "k37", "k38", "k39"}));
    host.take();
    insert_keys(f.node, -1, {"new"}, {50});
    EXPECT_EQ(model(f.node).scroll_offset, 1750);
    // The edge is reported here for the first time. When the keys were set there was no viewport
    // yet and 2000 px were left, and the layout that moved to the end reports no edges.
    EXPECT_EQ(host.take(), (std::vector<std::string>{"adjust 1750.000000", "sync [k34] [new]", "edge end"}));
}

// ---- faults mended ---------------------------------------------------------------------------

TEST(UiVList, DuplicateKeysAreDroppedAndHeightsSane) {
    Host host;
    host.mounts = false;
    ListFixture f;
    // The first "a" wins and the 30 of the second is dropped with it, so the other heights stay
    // with their keys. The infinite height of c counts as 0 too, which leaves 10 px in all.
    set_keys(f.node, {"a", "b", "a", "", "c"}, {10, kNaN, 30, -4, INFINITY});
    vlist::VList& l = model(f.node);
    ASSERT_EQ(l.count(), 4u);
    EXPECT_EQ(vlistOffsetOf(f.node, "a"), 0);
    EXPECT_EQ(vlistOffsetOf(f.node, ""), 10);
    EXPECT_EQ(vlistOffsetOf(f.node, "c"), 10);  // NaN and -4 count as 0
    EXPECT_EQ(*vlist::content_height(handle::from_ptr(f.node)), 10);
    // b is already a row and the second d repeats the first, so one row of 5 px goes in and a
    // moves from 0 to 5.
    insert_keys(f.node, 0, {"b", "d", "d"}, {5, 5, 5});
    EXPECT_EQ(l.count(), 5u);
    EXPECT_EQ(vlistOffsetOf(f.node, "d"), 0);
    EXPECT_EQ(vlistOffsetOf(f.node, "a"), 5);

    // The diff never asks for one key twice (d, of no height, ends at the window's top).
    l.viewport = 100;
    const vlist::Diff d = l.diff();
    EXPECT_EQ(d.mount, (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(UiVList, KeysLeavingFreeTheirIdsForNewKeys) {
    // The model alone, without a node or callbacks, so nothing but set_rows and intern decides
    // which keys are held.
    vlist::VList l(0, false, -1, 0, 0);
    l.set_rows({"", "x", "z"}, {10, 10, 10});
    l.viewport = 100;
    ASSERT_EQ(l.diff().mount, (std::vector<std::string>{"", "x", "z"}));
    ASSERT_TRUE(l.find("") && l.find("x"));
    // "" and "x" leave: their texts find nothing, also when new keys take their ids.
    l.set_rows({"z"}, {10});
    EXPECT_FALSE(l.find(""));
    EXPECT_FALSE(l.find("x"));
    l.set_rows({"z", "w", "v"}, {10, 10, 10});
    EXPECT_FALSE(l.find(""));
    EXPECT_FALSE(l.find("x"));
    for (const char* k : {"z", "w", "v"}) {
        ASSERT_TRUE(l.find(k)) << k;
        EXPECT_EQ(l.key(*l.find(k)), k);
    }
    // Just the three rows hold keys now; those that left do not count.
    EXPECT_EQ(l.key_count(), 3u);
    // A text can be given an id without being a row, and it then counts among the keys.
    EXPECT_EQ(l.key(l.intern("")), "");
    EXPECT_EQ(l.key_count(), 4u);
}

TEST(UiVList, ItemRootsAreNeverLeaked) {
    Host host;
    // The node count at the start is what the test must come back to. Inside the block the list
    // node itself adds one, hence before + 1 whenever no row is mounted.
    const uint32_t before = cuiNodeCount();
    {
        ListFixture f;
        set_keys(f.node, numbered(50), std::vector<float>(50, 50));
        lay_out_list(f.node, 100, 100);
        EXPECT_EQ(mounted_keys(f.node).size(), 2u);
        // Mounting a key again frees the root it replaces.
        const uint32_t n = cuiNodeCount();
        vlistCreateItemRoot(f.node, "k0");
        EXPECT_EQ(cuiNodeCount(), n);
        // Re-initialising reports the old rows unmounted in one call and frees their roots.
        host.take();
        vlistInit(f.node, false, 0, 0, 0);
        EXPECT_EQ(host.take(), (std::vector<std::string>{"sync [k0,k1] []"}));
        EXPECT_EQ(cuiNodeCount(), before + 1);
        EXPECT_EQ(model(f.node).count(), 0u);
        set_keys(f.node, numbered(50), std::vector<float>(50, 20));
        lay_out_list(f.node, 100, 100);
        // Without a sync callback re-initialising just frees them.
        setVListHandlers(nullptr, nullptr, nullptr);
        vlistInit(f.node, false, 0, 0, 0);
        EXPECT_EQ(cuiNodeCount(), before + 1);
        setVListHandlers(&Host::on_sync, &Host::on_adjust, &Host::on_edge);
        set_keys(f.node, numbered(50), std::vector<float>(50, 20));
        lay_out_list(f.node, 100, 100);
        // Scrolling down the list and back mounts and frees rows: the list keeps as guests only
        // the roots of the rows mounted now.
        for (int k = 0; k <= 45; ++k) vlistOnScroll(f.node, 20.0f * k);
        vlistOnScroll(f.node, 0);
        EXPECT_EQ(mounted_keys(f.node).size(), 2u);
        // A root that stayed among the guests after its row was unmounted would show up here as a
        // third entry.
        EXPECT_EQ(engine::ctx().nodes.get(handle::from_ptr(f.node))->guests.size(), 2u);
        // Freeing the list node frees the mounted rows too (the fixture does).
    }
    EXPECT_EQ(cuiNodeCount(), before);
}

TEST(UiVList, SyncCallbackMayFreeItsListOrAskForever) {
    Host host;
    const uint32_t before = cuiNodeCount();
    {
        ListFixture f;
        set_keys(f.node, numbered(50), std::vector<float>(50, 20));
        // The list goes away while it waits for its own callback. The host then still tries to
        // mount rows on it, and the layout call still has to return; the node count below shows
        // whether a root was left behind.
        host.in_sync = [](const void* list) { vlistFree(list); };
        lay_out_list(f.node, 100, 100);
        EXPECT_FALSE(vlistExists(f.node));
        host.in_sync = nullptr;
    }
    EXPECT_EQ(cuiNodeCount(), before);

    // A callback that keeps asking for another pass is stopped after four.
    ListFixture f;
    // Without mounting, the rows stay missing, so each pass finds the same work again and nothing
    // but the limit ends the loop.
    host.mounts = false;
    set_keys(f.node, numbered(50), std::vector<float>(50, 20));
    // A sync asked for inside a sync does not run at once. It is noted, and the running one makes
    // another pass after the callback returns.
    host.in_sync = [](const void* list) { vlist::sync(handle::from_ptr(list)); };
    host.sync_calls = 0;
    lay_out_list(f.node, 100, 100);
    EXPECT_EQ(host.sync_calls, 4);
    host.in_sync = nullptr;
}

// A host that gives a sync's own texts back (as the runtime does) against one that copies them:
// both must leave the same rows, also when the callback frees ids and new keys take them, works
// on another list that knows the same texts, or releases a row twice.
struct KeyPassingHost {
    bool pass = false;  ///< gives back the sync's pointers, else copies of the texts
    std::vector<std::string> log;
    /// Runs once inside the next sync, before the host acts on it.
    std::function<void(const void* list, const char** in, int n_in)> before;
};
// Plays the part of g_host for this handler, which has no pointer to its host either.
KeyPassingHost* g_passing = nullptr;

void passing_sync(int, const void* list, const char** out, int n_out, const char** in, int n_in) {
    KeyPassingHost& h = *g_passing;
    h.log.push_back("sync " + Host::join(out, n_out) + " " + Host::join(in, n_in));
    // Copied before the action below runs, since that may remove the rows these texts belong to.
    // With pass set the original pointers are used after the action all the same, which is what is
    // under test.
    const std::vector<std::string> u(out, out + n_out), m(in, in + n_in);
    // The action is taken out before it is called. One action makes another list sync through this
    // same handler, and that nested call must find nothing left to run.
    if (auto before = std::exchange(h.before, nullptr)) before(list, in, n_in);
    for (int k = 0; k < n_out; ++k) vlistItemUnmounted(list, h.pass ? out[k] : u[k].c_str());
    for (int k = 0; k < n_in; ++k) {
        const char* key = h.pass ? in[k] : m[k].c_str();
        // The action may have removed the row or made the list anew, so the host has to cope with
        // getting no root.
        if (const void* root = vlistCreateItemRoot(list, key)) Host::set_root_height(root, 30);
        vlistItemMounted(list, key);
    }
}

// Runs one fixed script with either kind of host and returns what could be observed: the sync
// calls, the rows mounted in both lists and how many keys each holds. Two runs are right when
// their traces are equal.
std::vector<std::string> passing_run(bool pass) {
    KeyPassingHost host;
    host.pass = pass;
    g_passing = &host;
    setVListHandlers(&passing_sync, nullptr, nullptr);
    std::vector<std::string> trace;
    {
        ListFixture a, b;
        // The other list holds the same texts under other ids.
        std::vector<std::string> reversed = numbered(40);
        std::reverse(reversed.begin(), reversed.end());
        set_keys(a.node, numbered(40), std::vector<float>(40, 30));
        set_keys(b.node, reversed, std::vector<float>(40, 30));
        lay_out_list(a.node, 100, 100);
        lay_out_list(b.node, 100, 100);
        // Five entries used in turn over 20 steps, so each runs four times. The empty one leaves a
        // step as a plain scroll.
        const std::vector<std::function<void(const void*, const char**, int)>> actions = {
            // The row about to mount leaves and a new key takes its freed id.
            [](const void* list, const char** in, int n) {
                if (n == 0) return;
                remove_keys(list, {in[0]});
                insert_keys(list, -1, {"new"});
            },
            // Another list is given this sync's text, then syncs itself.
            [&](const void*, const char** in, int n) {
                if (n == 0) return;
                vlistCreateItemRoot(b.node, in[0]);
                vlistItemMounted(b.node, in[0]);
                vlistOnScroll(b.node, 95);
            },
            // Every key is replaced: all ids are freed and taken again by other texts.
            [](const void* list, const char**, int) { set_keys(list, numbered(40, 100), std::vector<float>(40, 30)); },
            // The list is made again inside its own sync.
            [](const void* list, const char**, int) { vlistInit(list, false, 0, 0, 0); },
            nullptr,
        };
        // Each step brings a row into view, so each action runs inside a sync.
        for (int step = 1; step <= 20; ++step) {
            host.before = actions[static_cast<size_t>(step - 1) % actions.size()];
            // 35 px is more than a row's 30, so at least one row's start passes the window's lower
            // edge at each step. The last step, at 700, is still well short of the end at 1100.
            vlistOnScroll(a.node, 35.0f * static_cast<float>(step));
            // True after the action that makes the list anew. It gets new keys and has to be laid
            // out again, because its viewport went with the old rows.
            if (model(a.node).count() == 0) {
                set_keys(a.node, numbered(40, 200), std::vector<float>(40, 30));
                lay_out_list(a.node, 100, 100);
            }
            for (const std::string& line : std::exchange(host.log, {})) trace.push_back(line);
            for (const void* list : {a.node, b.node}) {
                std::string rows = "rows";
                for (const std::string& k : mounted_keys(list)) rows += " " + k;
                // The number of keys is traced too, so that a text kept or freed in just one of
                // the two runs is seen even when the mounted rows agree.
                trace.push_back(rows + " / keys " + std::to_string(model(list).key_count()));
            }
        }
    }
    // The inner block has freed both lists by now. The handler and the pointer have to go before
    // this function returns, as the host is one of its locals.
    setVListHandlers(nullptr, nullptr, nullptr);
    g_passing = nullptr;
    return trace;
}

TEST(UiVList, HandedTextsFindTheRowsTheirCopiesFind) {
    const uint32_t before = cuiNodeCount();
    const std::vector<std::string> copied = passing_run(false);
    EXPECT_EQ(cuiNodeCount(), before);
    const std::vector<std::string> passed = passing_run(true);
    EXPECT_EQ(cuiNodeCount(), before);
    // Stops here when the lengths differ, since the loop below indexes both traces by the same
    // number.
    ASSERT_EQ(passed.size(), copied.size());
    for (size_t k = 0; k < passed.size(); ++k) EXPECT_EQ(passed[k], copied[k]) << "line " << k;
    // The new key that took a freed id is never mounted in the row's place.
    EXPECT_EQ(std::count_if(copied.begin(), copied.end(), [](const std::string& l) { return l.find(" new") != std::string::npos; }), 0);
}

TEST(UiVList, RefusedDuringALayoutPass) {
    Host host;
    ListFixture f;
    set_keys(f.node, numbered(5), std::vector<float>(5, 20));
    // Set by hand to stand for a running pass. The flag is global, so the checks up to the reset
    // are EXPECT and not ASSERT: leaving the test early would keep it set for the tests after this
    // one.
    engine::LAYING_OUT = true;
    EXPECT_EQ(vlistCreateItemRoot(f.node, "k0"), nullptr);
    vlistItemMounted(f.node, "k0");
    EXPECT_TRUE(std::isnan(vlistItemOffsetOf(f.node, f.node)));
    engine::LAYING_OUT = false;
    // The list was never laid out and has no viewport, so a row found here could come just from
    // the refused calls.
    EXPECT_TRUE(mounted_keys(f.node).empty());
}

TEST(UiVList, ItemOffsetFindsRootOrItsFirstChild) {
    Host host;
    ListFixture f;
    set_keys(f.node, numbered(10), std::vector<float>(10, 20));
    lay_out_list(f.node, 100, 100);
    const vlist::VList& l = model(f.node);
    const Handle root = l.root_of(*l.find("k1"));
    const void* row = createNode(handle::to_ptr(root), 0, 0);
    // k0 was estimated at 20 but mounted at the host's default of 50, so k1 starts at 50.
    EXPECT_EQ(vlistItemOffsetOf(f.node, handle::to_ptr(root)), 50);
    EXPECT_EQ(vlistItemOffsetOf(f.node, row), 50);
    EXPECT_TRUE(std::isnan(vlistItemOffsetOf(f.node, f.node)));

    // The rows' laid-out roots go into the layout batch.
    collectBegin();
    const int count = vlistCollect(f.node);
    const std::vector<const void*> got(collectNodes(), collectNodes() + count);
    EXPECT_NE(std::find(got.begin(), got.end(), handle::to_ptr(root)), got.end());
    // A null list adds nothing and gets the unchanged count of the batch.
    EXPECT_EQ(vlistCollect(nullptr), count);
}

// ---- differential run against a naive model ------------------------------------------------

// The same behaviour written plainly: vectors, linear scans, offsets recomputed from the first
// stale row.
struct Naive {
    struct Row {
        std::string key;
        float estimate;
    };
    std::vector<Row> rows;
    std::vector<std::pair<std::string, float>> measured;
    // In the order of mounting, which the test compares as well. Serials start at 1, so root_of
    // can return 0 for a row that is not mounted.
    std::vector<std::pair<std::string, int>> mounted;  // key, root serial
    std::vector<float> offsets{0};
    // The offsets from 0 up to and including this index are right, the later ones stale. Whatever
    // changes row i lowers it to at most i, and ensure brings it back up to the number of rows.
    size_t valid = 0;
    float scroll = 0, width = 0, viewport = 0, overscan, start, end;
    // follow says that an anchored list should stay at its end; at_end and at_start are the
    // latches of the two edges; syncing and resync hold back nested syncs; first is true until the
    // first valid layout.
    bool anchor, follow = true, at_end = false, at_start = false, syncing = false, resync = false, first = true;
    bool exists = true;
    int next_root = 1;
    std::map<int, bool> dirty;  // root serial → needs layout
    Host* host;
    std::vector<std::string> log;

    Naive(Host* h, bool a, float ov, float st, float en)
        : overscan(ov < 0 || std::isnan(ov) ? -1 : ov), start(std::isnan(st) ? 0 : st), end(std::isnan(en) ? 0 : en),
          anchor(a), host(h) {}

    // Makes each height finite and not negative: -7, NaN and infinity become 0. The cap of 1e12
    // keeps the sum of very many rows finite.
    static float sane(float h) { return std::isfinite(h) && h > 0 ? std::min(h, 1e12f) : 0.0f; }
    int pos(const std::string& k) const {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].key == k) return static_cast<int>(i);
        return -1;
    }
    // Returns a pointer into the vector, good until a height is added or erased; null when the key
    // was never measured.
    float* meas(const std::string& k) {
        for (auto& [key, h] : measured)
            if (key == k) return &h;
        return nullptr;
    }
    int root_of(const std::string& k) const {
        for (const auto& [key, r] : mounted)
            if (key == k) return r;
        return 0;
    }
    // A measured height goes before the estimate, also when the same key is set again with a new
    // one.
    float height(size_t i) {
        const float* m = meas(rows[i].key);
        return m ? *m : rows[i].estimate;
    }
    void ensure() {
        offsets.resize(rows.size() + 1);
        valid = std::min(valid, rows.size());
        if (valid == 0) offsets[0] = 0;
        // Goes on from the last right offset. With valid at 3, offsets[3] is kept and offsets[4]
        // is the first to be added up again.
        for (size_t k = valid; k < rows.size(); ++k) offsets[k + 1] = offsets[k] + height(k);
        valid = rows.size();
    }
    float total() {
        ensure();
        return offsets[rows.size()];
    }
    void set_scroll(float y) {
        const float top = std::max(total() - viewport, 0.0f);
        // The upper bound is applied first and the lower one last, so the result cannot fall below
        // 0. The new offset is logged even when it equals the old one, as the list reports it each
        // time.
        scroll = std::isnan(y) ? 0 : std::max(std::min(top, y), 0.0f);
        log.push_back("adjust " + std::to_string(scroll));
    }
    // Counts the rows that end at or above the window and those that start before its bottom. The
    // offsets never decrease, so both counts belong to rows at the front of the list and give the
    // ends of the range directly.
    std::pair<int, int> range() {
        ensure();
        const int n = static_cast<int>(rows.size());
        if (n == 0 || !(viewport > 0)) return {-1, -2};
        const float ov = overscan < 0 ? viewport : overscan;
        int first = 0, starts = 0;
        for (int k = 0; k < n; ++k) {
            if (offsets[k + 1] <= scroll - ov) ++first;
            if (offsets[k] < scroll + viewport + ov) ++starts;
        }
        return {first, std::min(starts, n) - 1};
    }
    void sync() {
        if (!exists) return;
        // A nested call just leaves a note, which the loop below reads after the callback.
        if (syncing) {
            resync = true;
            return;
        }
        syncing = true;
        // Measuring the new rows can change what fits. With estimates of 20 in a viewport of 100
        // the first pass mounts five rows; if each lays out to 50, the second takes the last three
        // down again. Four passes are the limit.
        for (int pass = 1;; ++pass) {
            resync = false;
            const auto [f, l] = range();
            std::vector<std::string> u, m;
            for (const auto& [k, r] : mounted) {
                const int p = pos(k);
                // A row is unmounted when its key is no longer a row, when there is no window at
                // all, or when it lies outside the range.
                if (p < 0 || f < 0 || p < f || p > l) u.push_back(k);
            }
            for (int k = std::max(f, 0); k <= l; ++k)
                if (!root_of(rows[k].key)) m.push_back(rows[k].key);
            if (u.empty() && m.empty()) break;
            call_sync(u, m);
            if (!resync || pass >= 4) break;
        }
        syncing = false;
    }
    void call_sync(const std::vector<std::string>& u, const std::vector<std::string>& m) {
        std::string line = "sync [";
        for (size_t k = 0; k < u.size(); ++k) line += (k ? "," : "") + u[k];
        line += "] [";
        for (size_t k = 0; k < m.size(); ++k) line += (k ? "," : "") + m[k];
        log.push_back(line + "]");
        for (const std::string& k : u) unmounted(k);
        for (const std::string& k : m) {
            create_root(k);
            item_mounted(k);
        }
    }
    void edges() {
        const float t = total();
        if (end > 0) {
            // Reaching the threshold counts. The latch lets one entry report once, and leaving the
            // zone arms it again. The end is looked at before the start, which fixes the order
            // when both report.
            if (t - (scroll + viewport) <= end) {
                if (!at_end) {
                    at_end = true;
                    log.push_back("edge end");
                }
            } else {
                at_end = false;
            }
        }
        if (start > 0) {
            if (scroll <= start) {
                if (!at_start) {
                    at_start = true;
                    log.push_back("edge start");
                }
            } else {
                at_start = false;
            }
        }
    }
    // The first of equal keys stays, and each estimate is found by its place in the input, so
    // dropping a duplicate shifts none. Measured heights are kept, also for keys that are not in
    // the new set, and apply again when such a key returns.
    void set_keys(const std::vector<std::string>& keys, const std::vector<float>& est) {
        rows.clear();
        for (size_t k = 0; k < keys.size(); ++k)
            if (pos(keys[k]) < 0) rows.push_back({keys[k], k < est.size() ? sane(est[k]) : 0});
        valid = 0;
        set_scroll(scroll);
        sync();
        edges();
    }
    void insert(int position, const std::vector<std::string>& keys, const std::vector<float>& est) {
        if (keys.empty()) return;
        const size_t old = rows.size();
        // Everything outside 0 to old - 1 means the end, so -2 and 37 both append to a list of 10
        // rows.
        const size_t at = position >= 0 && size_t(position) < old ? size_t(position) : old;
        std::vector<Row> add;
        float added = 0;
        for (size_t k = 0; k < keys.size(); ++k) {
            bool dup = pos(keys[k]) >= 0;
            for (const Row& r : add) dup = dup || r.key == keys[k];
            if (dup) continue;
            add.push_back({keys[k], k < est.size() ? sane(est[k]) : 0});
            // A key that was once a row may still have a measured height. That is then what the
            // new row takes up, so it also goes into the sum that moves the offset.
            const float* m = meas(keys[k]);
            added += m ? *m : add.back().estimate;
        }
        rows.insert(rows.begin() + static_cast<long>(at), add.begin(), add.end());
        valid = std::min(valid, at);
        ensure();
        // Rows that go in at or above the top of the view push it down by their height, so the
        // same content stays in sight: an offset of 60 with 100 px inserted at the top becomes
        // 160. Failing that, an anchored list that follows its end goes to the new end after an
        // append.
        if (old > 0 && at < old && offsets[at] <= scroll + 0.5f) set_scroll(scroll + added);
        else if (anchor && follow && at == old) set_scroll(std::max(total() - viewport, 0.0f));
        sync();
        edges();
    }
    void remove(const std::vector<std::string>& keys) {
        ensure();
        float removed = 0;
        for (const std::string& k : keys) {
            const int i = pos(k);
            if (i < 0) continue;
            // A row counts just when it ends at or above the offset. Its height is read here,
            // before the row and its measurement are erased.
            if (scroll >= offsets[i + 1]) removed += height(i);
            rows.erase(rows.begin() + i);
            // A removed key loses its measured height, unlike one left out by set_keys, and starts
            // from its estimate if it is inserted again.
            std::erase_if(measured, [&](const auto& p) { return p.first == k; });
            valid = std::min(valid, size_t(i));
            ensure();
        }
        set_scroll(removed > 0 ? scroll - removed : scroll);
        sync();
        edges();
    }
    void on_scroll(float y) {
        const float t = total();
        if (std::isinf(y) && y > 0) y = t;
        // The offset is not clamped to the end and not logged, since it came from the platform.
        // NaN fails the comparison and becomes 0.
        scroll = y > 0 ? y : 0;
        // Within 2 px of the end counts as being there, so small rounding in the platform's offset
        // does not stop the list from following.
        follow = scroll + viewport >= t - 2;
        sync();
        edges();
    }
    void invalidate(const std::string& k) {
        // Just a mounted row can be rebuilt, and not while a sync is running.
        if (!root_of(k) || syncing) return;
        syncing = true;
        call_sync({k}, {k});
        syncing = false;
        // The flag is set when the rebuilt row came out at another height; then other rows may
        // have come into view or left it.
        if (std::exchange(resync, false)) sync();
    }
    float offset_of(const std::string& k) {
        const int i = pos(k);
        if (i < 0) return kNaN;
        const float t = total();
        return (anchor ? std::max(viewport - t, 0.0f) : 0.0f) + offsets[i];
    }
    void create_root(const std::string& k) {
        const int r = next_root++;
        dirty[r] = true;
        for (auto& [key, root] : mounted)
            if (key == k) {
                // A key mounted again keeps its place in the order and just gets a new root.
                root = r;
                return;
            }
        mounted.push_back({k, r});
    }
    void unmounted(const std::string& k) {
        std::erase_if(mounted, [&](const auto& p) { return p.first == k; });
    }
    float lay_out(int root, const std::string& k) {
        dirty[root] = false;
        return static_cast<float>(host->height_of(k));
    }
    void apply_measured(const std::string& k, int i, float h) {
        const float old = height(i);
        if (float* m = meas(k)) *m = sane(h);
        else measured.push_back({k, sane(h)});
        const float d = height(i) - old;
        // A change of up to half a pixel is recorded, but the offsets are not marked stale, so it
        // shows when something else makes them so.
        if (std::fabs(d) <= 0.5f) return;
        ensure();
        const float top = offsets[i];
        valid = std::min(valid, size_t(i));
        // A row that starts above the offset pushes the content in view, so the offset moves by
        // the same amount: k4 at 200 growing by 20 takes 300 to 320. A row that starts exactly at
        // the offset moves nothing above it.
        if (scroll > top) set_scroll(scroll + d);
        else if (anchor && follow) set_scroll(std::max(total() - viewport, 0.0f));
        // Inside a sync this asks for another pass. In update_layout it has no effect, as the sync
        // at the end of that method runs in any case.
        resync = true;
    }
    void item_mounted(const std::string& k) {
        const int r = root_of(k), i = pos(k);
        if (!r || i < 0) return;
        apply_measured(k, i, lay_out(r, k));
    }
    void update_layout(float w, float h) {
        // A size without width or height is ignored altogether, so the last good viewport stays.
        if (!(w > 0 && h > 0)) return;
        const float dw = std::fabs(w - width), old_vp = viewport;
        width = w;
        viewport = h;
        // Content that fits is at its end by definition, so an anchored list starts following
        // again.
        if (total() <= viewport) follow = true;
        if (dw > 0.5f) valid = 0;
        for (const auto& [k, r] : std::vector<std::pair<std::string, int>>(mounted)) {
            // With a new width each mounted row is measured again, dirty or not, and the offset is
            // not moved row by row; it is clamped once at the end. With the old width just dirty
            // rows are measured, each through apply_measured.
            if (dw > 0.5f) {
                if (root_of(k) != r) continue;
                const float rh = lay_out(r, k);
                if (float* m = meas(k)) *m = sane(rh);
                else measured.push_back({k, sane(rh)});
                continue;
            }
            if (!dirty[r] || root_of(k) != r || pos(k) < 0) continue;
            const float rh = lay_out(r, k);
            if (root_of(k) != r || pos(k) < 0) continue;
            apply_measured(k, pos(k), rh);
        }
        const float dh = std::fabs(h - old_vp);
        // Just one of these applies, in this order: the first layout opens an anchored list at its
        // end, a new viewport height keeps a following list there, and a new width alone clamps
        // the offset again.
        if (first) {
            first = false;
            if (anchor) {
                set_scroll(std::max(total() - viewport, 0.0f));
                follow = true;
            }
        } else if (dh > 0.5f && anchor && follow) {
            set_scroll(std::max(total() - viewport, 0.0f));
        } else if (dw > 0.5f) {
            set_scroll(scroll);
        }
        // Unlike the other operations a layout ends without looking at the edges; they are
        // reported by the next change of keys or scroll.
        sync();
    }
    void reinit(bool a, float ov, float st, float en) {
        // Reports all mounted rows as leaving in one call; a list with none mounted logs nothing.
        if (!mounted.empty()) {
            std::vector<std::string> keys;
            for (const auto& [k, r] : mounted) keys.push_back(k);
            syncing = true;
            std::string line = "sync [";
            for (size_t k = 0; k < keys.size(); ++k) line += (k ? "," : "") + keys[k];
            log.push_back(line + "] []");
        }
        // The log has to outlive the assignment, which puts everything else back to its starting
        // state, serials and measured heights included.
        std::vector<std::string> kept = std::move(log);
        *this = Naive(host, a, ov, st, en);
        log = std::move(kept);
    }
    // A row's layout height changed: its root needs layout when mounted.
    void row_changed(const std::string& k) {
        if (const int r = root_of(k)) dirty[r] = true;
    }
};

TEST(UiVList, DifferentialAgainstANaiveModel) {
    Host host;
    // A fixed seed, so a step that fails fails again at the same number.
    std::mt19937 rng(61);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // Just 40 names and now and then the empty key, so duplicates, keys that return and keys that
    // are no rows all come up often.
    auto key = [&]() { return pick(12) == 0 ? std::string() : "k" + std::to_string(pick(40)); };
    auto keys = [&](int max) {
        std::vector<std::string> out(static_cast<size_t>(pick(max + 1)));
        for (std::string& k : out) k = key();
        return out;
    };
    // No estimates at all in one call out of five. Otherwise there are some NaN, negative and zero
    // heights among values from 10 to 99.9 in tenths, which do not add up exactly as floats.
    auto estimates = [&](size_t n) {
        std::vector<float> out;
        if (pick(5) == 0) return out;
        for (size_t k = 0; k < n; ++k) {
            const int r = pick(20);
            out.push_back(r == 0 ? kNaN : r == 1 ? -7.0f : r == 2 ? 0.0f : 10.0f + static_cast<float>(pick(900)) / 10.0f);
        }
        return out;
    };
    auto offset = [&]() -> float {
        const int r = pick(16);
        if (r == 0) return kNaN;
        if (r == 1) return -20;
        if (r == 2) return INFINITY;
        return static_cast<float>(pick(3000)) * 0.5f;
    };

    ListFixture f(false, 0, 40, 60);
    Naive ref(&host, false, 0, 40, 60);
    int step = 0;
    // Compares all that can be seen after an operation, the callbacks first and then the state.
    // Floats must be equal to the bit, so both sides have to add up in the same order.
    auto same = [&](const std::string& what) {
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        const std::vector<std::string> got = host.take();
        ASSERT_EQ(got, ref.log);
        ref.log.clear();
        const vlist::VList& l = model(f.node);
        ASSERT_EQ(l.count(), ref.rows.size());
        ASSERT_EQ(l.scroll_offset, ref.scroll);
        ASSERT_EQ(l.follow_end, ref.follow);
        ASSERT_EQ(l.at_end, ref.at_end);
        ASSERT_EQ(l.at_start, ref.at_start);
        ASSERT_EQ(l.viewport, ref.viewport);
        std::vector<std::string> ref_mounted;
        for (const auto& [k, r] : ref.mounted) ref_mounted.push_back(k);
        ASSERT_EQ(mounted_keys(f.node), ref_mounted);
        // -1 stands for the empty key. All 41 names are asked for, rows or not, as a key that is
        // no row must give NaN on both sides.
        for (int k = -1; k < 40; ++k) {
            const std::string name = k < 0 ? std::string() : "k" + std::to_string(k);
            const float a = vlistOffsetOf(f.node, name.c_str()), b = ref.offset_of(name);
            ASSERT_TRUE((std::isnan(a) && std::isnan(b)) || a == b) << name << ": " << a << " vs " << b;
        }
    };
    for (step = 0; step < 10000; ++step) {
        switch (pick(9)) {
            case 0: {
                const auto k = keys(30);
                const auto e = estimates(k.size());
                set_keys(f.node, k, e);
                ref.set_keys(k, e);
                same("set");
                break;
            }
            case 1: {
                const auto k = keys(5);
                const auto e = estimates(k.size());
                // From -2 to 37, so negative positions and ones past the end, which append, are
                // among them.
                const int p = pick(40) - 2;
                insert_keys(f.node, p, k, e);
                ref.insert(p, k, e);
                same("insert");
                break;
            }
            case 2: {
                const auto k = keys(4);
                remove_keys(f.node, k);
                ref.remove(k);
                same("remove");
                break;
            }
            case 3:
            case 4: {
                const float y = offset();
                vlistOnScroll(f.node, y);
                ref.on_scroll(y);
                same("scroll");
                break;
            }
            case 5: {  // a row's content changes height; the list is laid out again
                const std::string k = key();
                // The reference reads the same map through its host pointer, so both sides learn
                // of the new height at once.
                host.row_height[k] = 10 + pick(120);
                const vlist::VList& l = model(f.node);
                // A mounted row needs its root changed as well; one that is not mounted takes the
                // height from the map when it is next mounted.
                if (const auto id = l.find(k); id && l.root_of(*id)) Host::set_root_height(handle::to_ptr(l.root_of(*id)), host.row_height[k]);
                ref.row_changed(k);
                // Lays out at the size in use, so no width or height changes and just the dirty
                // row is measured. Before the first valid layout 100 by 200 stands in.
                lay_out_list(f.node, ref.width > 0 ? ref.width : 100, ref.viewport > 0 ? ref.viewport : 200);
                ref.update_layout(ref.width > 0 ? ref.width : 100, ref.viewport > 0 ? ref.viewport : 200);
                same("measured");
                break;
            }
            case 6: {
                // One layout in ten has no height and must be ignored by both sides.
                const float w = static_cast<float>(80 + pick(3) * 20), h = pick(10) == 0 ? 0.0f : static_cast<float>(100 + pick(6) * 50);
                lay_out_list(f.node, w, h);
                ref.update_layout(w, h);
                same("relayout");
                break;
            }
            case 7: {
                const std::string k = key();
                // Half of the time the row comes back at another height, which may lead to a
                // further sync after the one for the rebuilt row.
                if (pick(2) == 0) host.row_height[k] = 10 + pick(120);
                vlistInvalidate(f.node, k.c_str());
                ref.invalidate(k);
                same("invalidate");
                break;
            }
            case 8:
                // Comes up about once in 360 steps, so the state has time to grow between two
                // fresh starts.
                if (pick(40) == 0) {
                    const bool anchor = pick(2) == 0;
                    const float ov = pick(3) == 0 ? -1.0f : static_cast<float>(pick(3) * 25);
                    vlistInit(f.node, anchor, ov, 40, 60);
                    ref.reinit(anchor, ov, 40, 60);
                    same("reinit");
                }
                break;
        }
        // A failed ASSERT in the lambda leaves just the lambda. Without this check the two models
        // would run on apart and bury the first difference.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// ---- hostile input ---------------------------------------------------------------------------

TEST(UiVList, HostileInputStaysFiniteAndLeaksNothing) {
    Host host;
    const uint32_t before = cuiNodeCount();
    {
        ListFixture f(true, 0, kNaN, INFINITY);
        // A million keys, a 1 MB key, empty and null keys, non-finite estimates.
        std::vector<std::string> many = numbered(1000000);
        many[10] = std::string(1 << 20, 'x');
        many[11] = "";
        std::vector<const char*> p;
        // The pointers refer to the strings in many, which must not change from here on, as p is
        // used again for the insert further down.
        for (const std::string& k : many) p.push_back(k.c_str());
        p[12] = nullptr;  // the empty key again: dropped
        std::vector<float> est(many.size(), 40);
        est[3] = kNaN;
        est[4] = -INFINITY;
        // Close to the largest float. Heights are capped when they come in, so the total stays
        // finite.
        est[5] = 3e38f;
        vlistSetKeys(f.node, p.data(), est.data(), static_cast<int>(p.size()));
        // One less than was given: the null at 12 counts as the empty key, which is already there
        // at 11.
        EXPECT_EQ(model(f.node).count(), 999999u);
        const float total = *vlist::content_height(handle::from_ptr(f.node));
        EXPECT_TRUE(std::isfinite(total));
        lay_out_list(f.node, 300, 800);
        vlistOnScroll(f.node, INFINITY);
        vlistOnScroll(f.node, kNaN);
        // The key of 1 MB is found by its text, and its offset includes the capped height of row
        // 5.
        EXPECT_TRUE(std::isfinite(vlistOffsetOf(f.node, many[10].c_str())));
        EXPECT_TRUE(std::isfinite(model(f.node).scroll_offset));
        vlistInsertKeys(f.node, 0, p.data(), est.data(), 100);  // all already rows
        EXPECT_EQ(model(f.node).count(), 999999u);
        // Null arrays with a positive count must be taken without being read.
        vlistInsertKeys(f.node, 5, nullptr, nullptr, 3);
        vlistRemoveKeys(f.node, nullptr, 5);
        // Null keys with a negative count set an empty list, which also takes down the mounted
        // rows.
        vlistSetKeys(f.node, nullptr, nullptr, -3);
        EXPECT_EQ(model(f.node).count(), 0u);
        EXPECT_TRUE(model(f.node).mounted.empty());
        // A million texts were held before; just the few rows that were mounted and measured may
        // still keep theirs.
        EXPECT_LE(model(f.node).key_count(), 64u);  // measured heights of rows once mounted
    }
    EXPECT_EQ(cuiNodeCount(), before);
}

}  // namespace
