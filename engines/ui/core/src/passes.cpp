// Layout passes with the host's measure callback, the change flags and the layout batch they feed,
// layout read-back, layout-pass timing, and the paint C functions.
#include "entry.h"

#include <uicore/cfmt.h>
#include <uicore/measure.h>
#include <uicore/passes.h>
#include <uicore/pipeline.h>
#include <uicore/vlist.h>

#include <core/env.h>
#include <core/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace {
// Shared by the whole process and null until the host sets it. Adapter::measure then answers with
// a default output, so content the host would measure has no size of its own.
UiMeasureFunc g_measure = nullptr;
}

void setMeasureFunc(UiMeasureFunc measure) { g_measure = measure; }

namespace uicore {

using entry_point::entry;
using entry_point::entry_void;
using entry_point::H;

namespace {

// Stands for "no value" in two places: an axis with no constraint on its way to the host, and the
// size of a node that has not been laid out.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Reads the bits as a float through memcpy, which avoids the undefined behaviour of a pointer
// cast. NaN and infinity from the host stop here and never reach the layout tree.
float float_of(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return std::isfinite(v) ? v : 0.0f;
}

bool measure_trace_on() {
    // Read once, on the first measure call. Changing the variable later in the same process has no
    // effect.
    static const bool on = core::envValue("VUVOZI_MEASURE_TRACE") != nullptr;
    return on;
}

// The engine's constraint on one axis as (value, mode): 1 exactly, 2 at most, 0 undefined.
void axis(std::optional<float> fixed, const uilayout::Space& s, float& v, unsigned char& mode) {
    using K = uilayout::Space::Kind;
    // A size the engine has already fixed wins over the space on offer, whatever kind that space
    // is.
    if (fixed) {
        v = *fixed;
        mode = 1;
    } else if (s.is(K::Exact)) {
        v = s.value;
        mode = 1;
    } else if (s.is(K::Definite)) {
        v = s.value;
        mode = 2;
    } else if (s.is(K::MinContent)) {
        // "At most 0" asks the host for the narrowest result it can give; there is no separate
        // mode for min-content.
        v = 0;
        mode = 2;
    } else {
        // The host has to look at the mode before the value: with mode 0 the value is NaN, and
        // arithmetic on it would spread.
        v = kNaN;
        mode = 0;
    }
}

// The buffer holds the longest finite float in this form: 39 digits, a sign, the point and one
// decimal.
std::string one_decimal(float v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
    return buf;
}

// Bridges the layout engine's measure requests to the host's C callback. It lives on the stack for
// one pass and borrows the context, so it must not outlive the call in lay_out.
struct Adapter final : uilayout::Measurer {
    Ctx& c;
    bool timed;
    explicit Adapter(Ctx& ctx, bool t) : c(ctx), timed(t) {}

    uilayout::MeasureOutput measure(NodeId id, const uilayout::MeasureRequest& r) override {
        if (!g_measure) return {};
        float w, h;
        unsigned char wm, hm;
        axis(r.width, r.available_width, w, wm);
        axis(r.height, r.available_height, h, hm);
        const NodeData* n = c.nodes.of(id);
        const Handle handle = handle::of(id);
        // The clock is read only when timing is on; otherwise a default time point stands in and
        // is never used.
        const auto start = timed ? times::Clock::now() : times::Clock::time_point();
        // The host packs two floats into one integer, width in the high 32 bits and height in the
        // low 32. 0x4120000041A00000 is 10 wide and 20 high. A node without data is reported with
        // screen 0.
        const uint64_t bits = g_measure(n ? static_cast<int>(n->screen) : 0, handle::to_ptr(handle), w, wm, h, hm);
        if (timed) times::measured(times::Clock::now() - start);
        // A width or height that is not finite counts as 0.
        const float ow = float_of(static_cast<uint32_t>(bits >> 32)), oh = float_of(static_cast<uint32_t>(bits));
        if (measure_trace_on()) trace(n, handle, w, wm, h, hm, ow, oh);
        return {std::nullopt, ow, oh};
    }

    void trace(const NodeData* n, Handle h, float w, int wm, float ht, int hm, float ow, float oh) const {
        char head[32];
        std::snprintf(head, sizeof head, "%#x", h);
        // Renders one paint field by its row: numbers with one decimal, other kinds as the raw
        // stored integer, so a keyword shows up as its code and not its name.
        auto word = [&](unsigned field) -> std::string {
            if (!n) return "0";
            const props_gen::PropMeta* r = paint::row_of(field);
            if (r->kind == props_gen::kNumber) return one_decimal(n->paint.number(r->paint_field));
            return std::to_string(n->paint.word(r->paint_field));
        };
        // The modes arrive here as int, not unsigned char, so they print as numbers. "dirty=no" is
        // a fixed part of the line and is not read from the node.
        log::print("INFO", std::string("[measure] ") + head + " w=" + one_decimal(w) + "(mode " + std::to_string(wm) +
                               ") h=" + one_decimal(ht) + "(mode " + std::to_string(hm) + ") font=" +
                               (n ? one_decimal(n->em) : "0") + " \"\" weight=" + word(38) + " style=" + word(39) +
                               " lh=" + word(41) + " ls=" + word(42) + " wrap=" + word(47) + " dirty=no -> " +
                               one_decimal(ow) + " x " + one_decimal(oh));
    }
};

// Raises the engine's flag for the time of the layout call and lowers it on every way out, an
// exception included. It ends by writing false and not the earlier value, so two guards must not
// nest.
struct LayingOut {
    LayingOut() { engine::LAYING_OUT = true; }
    ~LayingOut() { engine::LAYING_OUT = false; }
};

}  // namespace

namespace passes {

// Runs one pass: settle the styles, pick the target, lay it out, then let batch::flag_changes mark
// what the host should read. A missing node, a widget without a box or a plain pass on a node that
// has a parent ends it silently.
void lay_out(Ctx& c, Handle node, bool widget, float width, float height) {
    NodeData* n = c.nodes.get(node);
    if (!n) return;
    layout::settle_styles(c);
    NodeId target;
    if (widget) {
        // A widget pass lays out the box that stands for the widget, not the node itself. That is
        // why flag_changes is given both the node and the target below.
        layout::force_absolute(c, *n);
        const std::optional<NodeId> box = lifecycle::widget_box(c, node);
        if (!box) return;
        target = *box;
    } else {
        // Without the widget flag only a root may be laid out; a node with a parent gets its
        // layout from its root's pass.
        if (c.tree.parent(n->id())) return;
        target = n->id();
    }
    // Read once and kept, so the begin and end calls stay paired within this pass.
    const bool timed = times::mode() != 0;
    if (timed) times::pass_begin();
    const auto start = timed ? times::Clock::now() : times::Clock::time_point();
    // A NaN or infinite size means the caller sets no limit on that axis. It becomes an empty
    // optional, so the engine never computes with the raw value.
    auto finite = [](float v) { return std::isfinite(v) ? std::optional<float>(v) : std::nullopt; };
    uilayout::EditResult r;
    {
        // The braces end the guard before flag_changes runs: the laying-out flag covers the
        // computation alone and is down again while the results are marked.
        Adapter adapter(c, timed);
        LayingOut guard;
        r = c.tree.try_lay_out_alone(target, uilayout::Size2{finite(width), finite(height)}, adapter);
    }
    // After a failure nothing is flagged and pass_end is skipped. The measure counts gathered so
    // far are dropped by the next pass_begin and never enter the totals.
    if (!r.ok()) {
        log::print("ERROR", std::string("a layout pass: ") + uilayout::edit_error_text(*r.error) + " — not laid out");
        return;
    }
    // Taken before the flagging, so the pass time and the batch time are reported apart.
    const auto end = timed ? times::Clock::now() : times::Clock::time_point();
    batch::flag_changes(c, node, target);
    if (timed) times::pass_end(end - start, times::Clock::now() - end, width, height);
}

}  // namespace passes

namespace {

// Marks the node and its ancestors as having a new layout. batch::subtree goes down only through
// marked nodes, so a changed node under an unmarked parent would not be collected.
void mark_up(Ctx& c, Handle h) {
    // The step limit makes the climb end even if the parent links formed a loop.
    for (uint32_t step = 0; step < kWalkLimit; ++step) {
        NodeData* n = c.nodes.get(h);
        // Stops at a node that is already marked, so a pass that changes many siblings climbs
        // their common ancestors only once.
        if (!n || n->new_layout) return;
        n->new_layout = true;
        const NodeId p = c.tree.links[n->index].parent;
        const NodeData* pn = p.is_some() ? c.nodes.of(p) : nullptr;
        if (!pn) return;
        h = pn->handle();
    }
}

// Gives edges, not a size: a node at 10, 20 measuring 100 by 50 becomes 10, 20, 110, 70.
// batch::layout_of returns width and height instead, so the two results are not interchangeable.
std::array<float, 4> rect_of(Ctx& c, const NodeData& n) {
    if (!n.laid_out) return {0, 0, kNaN, kNaN};
    const uilayout::NodeLayout& l = c.tree.layouts[n.index];
    return {l.x, l.y, l.x + l.width, l.y + l.height};
}

}  // namespace

namespace batch {

// Turns a finished pass into marks from three sources: the nodes the engine reports as changed,
// the moved nodes that belong to the target's tree, and the node the pass was asked for.
void flag_changes(Ctx& c, Handle node, NodeId target) {
    for (const uilayout::Change& ch : c.tree.changes) {
        NodeData* n = c.nodes.of(ch.node);
        if (!n) continue;
        // Set before anything reads the node back: rect_of, layout_of and content_extent treat a
        // node without this flag as having no layout.
        n->laid_out = true;
        const uilayout::NodeLayout& l = c.tree.layouts[n->index];
        n->laid_size[0] = l.width;
        n->laid_size[1] = l.height;
        mark_up(c, n->handle());
    }
    auto& moved = c.env.moved_nodes;
    // The tops found so far, by layout index: each node is walked once, however deep the chain.
    std::unordered_map<uint32_t, NodeId> tops;
    std::vector<uint32_t> path;
    // Finds the topmost ancestor of a node and remembers it for each node passed on the way. With
    // siblings A and B under P under R, A walks three nodes and stores three entries; B adds only
    // itself, then meets P and has its answer.
    const auto top_of = [&](NodeId at) {
        path.clear();
        NodeId top;
        for (;;) {
            if (const auto it = tops.find(at.index); it != tops.end()) {
                top = it->second;
                break;
            }
            path.push_back(at.index);
            const NodeId up = c.tree.links[at.index].parent;
            if (!up.is_some()) {
                top = at;
                break;
            }
            at = up;
        }
        for (const uint32_t i : path) tops.emplace(i, top);
        // Counts only the nodes newly walked; a lookup that hits the map at once adds 0.
        c.tree.count_ancestor_steps(path.size());
        return top;
    };
    // The list is compacted in place: kept never runs ahead of k, so an entry is not overwritten
    // before it has been read, and the order of the survivors stays.
    size_t kept = 0;
    for (size_t k = 0; k < moved.size(); ++k) {
        const Handle h = moved[k];
        NodeData* n = c.nodes.get(h);
        // A handle whose node is gone is not copied forward, which removes it from the list.
        if (!n) continue;
        const NodeId top = top_of(n->id());
        // A node under another root stays listed until a pass over its own tree picks it up.
        if (!(top == target)) {
            moved[kept++] = h;
            continue;
        }
        // Cleared in the same step that drops the node from the list, so flag and list keep
        // agreeing.
        n->moved = false;
        // A moved node may have kept the same numbers and so be absent from the engine's changes;
        // it is marked here so that the host reads it again. One that was never laid out has
        // nothing to read.
        if (n->laid_out) mark_up(c, h);
    }
    moved.resize(kept);
    // The requested node is marked even if the pass changed nothing. In a widget pass it differs
    // from the target, so the loops above may not reach it.
    if (NodeData* n = c.nodes.get(node)) n->new_layout = true;
}

// Collects the marked nodes of a subtree, parents before children and siblings in order, and
// clears each mark as it goes. A second call without a pass in between adds nothing.
void subtree(Ctx& c, Handle node) {
    const NodeData* start = c.nodes.get(node);
    if (!start) return;
    std::vector<NodeId> stack{start->id()};
    while (!stack.empty()) {
        const NodeId id = stack.back();
        stack.pop_back();
        NodeData* n = c.nodes.of(id);
        // An unmarked node cuts off its whole branch. This relies on mark_up having marked the
        // ancestors of whatever changed.
        if (!n || !n->new_layout) continue;
        n->new_layout = false;
        c.style.batch_nodes.push_back(handle::to_ptr(n->handle()));
        const auto r = rect_of(c, *n);
        // Four floats per node, pushed in step with batch_nodes: the rectangle of node i starts at
        // index 4 * i.
        c.style.batch_rects.insert(c.style.batch_rects.end(), r.begin(), r.end());
        const size_t at = stack.size();
        for (NodeId ch = c.tree.links[id.index].first_child; ch.is_some(); ch = c.tree.links[ch.index].next_sibling)
            stack.push_back(ch);
        // Children are pushed first to last, then just their part of the stack is turned round. A,
        // B, C becomes C, B, A, so A is popped first and its subtree is finished before B's.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
    }
}

void root(Ctx& c, Handle r) {
    const NodeData* n = c.nodes.get(r);
    if (!n) return;
    // Tested before the subtree call, because that call clears the mark. A root that is not marked
    // adds neither itself nor its nodes.
    if (n->new_layout) c.style.batch_roots.push_back(handle::to_ptr(r));
    subtree(c, r);
}

// Reads and clears the mark in one step, so each new layout is reported once, to whichever caller
// asks first.
bool take_new_layout(Ctx& c, Handle node) {
    NodeData* n = c.nodes.get(node);
    return n && std::exchange(n->new_layout, false);
}

// The NaN size lets a caller tell a node that is missing or not yet laid out from one laid out at
// 0 by 0.
std::array<float, 4> layout_of(Ctx& c, Handle node) {
    const NodeData* n = c.nodes.get(node);
    if (!n || !n->laid_out) return {0, 0, kNaN, kNaN};
    const uilayout::NodeLayout& l = c.tree.layouts[n->index];
    return {l.x, l.y, l.width, l.height};
}

// Finds how far the children reach, margins included, then adds the node's own end padding.
// Children ending at 55 and 85 with a bottom padding of 10 give 95. Starting from 0, children that
// lie entirely at negative positions do not lower the result.
float content_extent(Ctx& c, Handle node, bool vertical) {
    const NodeData* n = c.nodes.get(node);
    if (!n) return 0;
    float extent = 0;
    for (NodeId ch = c.tree.links[n->index].first_child; ch.is_some(); ch = c.tree.links[ch.index].next_sibling) {
        const NodeData* k = c.nodes.of(ch);
        if (!k || !k->laid_out) continue;
        const uilayout::NodeLayout& l = c.tree.layouts[ch.index];
        // Edge arrays run left, top, right, bottom, so 3 is the bottom and 2 the right.
        const float end = vertical ? l.y + l.height + l.margin[3] : l.x + l.width + l.margin[2];
        extent = std::max(extent, end);
    }
    const uilayout::NodeLayout& own = c.tree.layouts[n->index];
    return extent + (vertical ? own.padding[3] : own.padding[2]);
}

}  // namespace batch

// --- Timing ---------------------------------------------------------------------------------------

namespace times {

namespace {

// Holds the running totals plus one float per pass in each vector for the percentiles. The vectors
// grow until testing::reset drops them; the pass_ fields cover just the current pass.
struct Times {
    std::vector<float> pass_times, layout_times;
    Clock::duration pass_measure{};
    std::optional<Clock::time_point> last_report;
    double total_pass = 0, max_pass = 0, total_measure = 0, total_layout = 0, max_layout = 0, total_batch = 0;
    uint32_t passes = 0, measure_calls = 0, pass_measure_calls = 0;
};

// Each thread keeps its own figures, created on first use, while the mode and the clock in
// ModeState are shared by all threads.
thread_local std::unique_ptr<Times> TIMES;

Times& stats() {
    if (!TIMES) TIMES = std::make_unique<Times>();
    return *TIMES;
}

// Unset, empty, "0" and text that is not valid UTF-8 turn timing off. "2" also logs slow passes,
// and other text such as "yes" counts as 1.
int mode_of(const char* v) {
    if (!v) return 0;
    const std::string_view s(v);
    if (s.empty() || s == "0" || !core::isValidUtf8(s)) return 0;
    return s == "2" ? 2 : 1;
}

// The clock is a pointer so that tests can drive the report interval. Only pass_end reads it; the
// durations measured in lay_out come from the real clock.
struct ModeState {
    int mode = mode_of(core::envValue("VUVOZI_LAYOUT_TIMES"));
    Clock::time_point (*now)() = &Clock::now;
};

ModeState& state() {
    static ModeState s;
    return s;
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string f1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

std::string f0(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

}  // namespace

int mode() { return state().mode; }

// Must run before the first measure call of a pass, since measured adds to what is already there.
void pass_begin() {
    Times& t = stats();
    t.pass_measure = {};
    t.pass_measure_calls = 0;
}

void measured(Clock::duration d) {
    Times& t = stats();
    ++t.pass_measure_calls;
    t.pass_measure += d;
}

// Takes its values as a copy because it sorts them, and the caller's vector is in pass order. The
// rank is rounded to the nearest: four values at 0.5 give 0.5 * 3 + 0.5 = 2, the third value.
float percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const auto at = static_cast<size_t>(std::floor(p * static_cast<double>(n - 1) + 0.5));
    return values[std::min(at, n - 1)];
}

// Folds the current pass into the totals, then logs a report if one is due. Here "layout" means
// the pass time with the host's measure time taken out: a 900 us pass with 300 us of measuring
// counts as 600.
void pass_end(Clock::duration pass, Clock::duration batch, float width, float height) {
    Times& t = stats();
    const Clock::time_point now = state().now();
    const double pass_us = us(pass), measure_us = us(t.pass_measure);
    ++t.passes;
    t.measure_calls += t.pass_measure_calls;
    t.total_pass += pass_us;
    t.max_pass = std::max(t.max_pass, pass_us);
    t.total_measure += measure_us;
    const double layout_us = pass_us - measure_us;
    t.total_layout += layout_us;
    t.max_layout = std::max(t.max_layout, layout_us);
    t.total_batch += us(batch);
    t.pass_times.push_back(static_cast<float>(pass_us));
    t.layout_times.push_back(static_cast<float>(layout_us));
    if (mode() == 2 && pass_us > 1000)
        log::print("INFO", "[layout-times] slow pass " + f1(pass_us) + " us (measure " + std::to_string(t.pass_measure_calls) +
                               " calls, " + f1(measure_us) + " us) in " + f0(width) + " x " + f0(height));
    // Reports come with the first pass, every hundredth pass, and the first pass to end a second
    // or more after the last report. No timer is involved, so an idle interface logs nothing.
    const bool due = !t.last_report || t.passes % 100 == 0 || now - *t.last_report >= std::chrono::seconds(1);
    if (!due) return;
    t.last_report = now;
    const double count = std::max<double>(t.passes, 1);
    // Figures run over all passes since the start or the last reset, not since the last report.
    // Each of the four percentiles copies and sorts the full history, so a report costs more as
    // passes add up.
    log::print("INFO", "[layout-times] passes " + std::to_string(t.passes) + " | pass us: total " + f0(t.total_pass) +
                           " mean " + f1(t.total_pass / count) + " p50 " + f1(percentile(t.pass_times, 0.5)) + " p95 " +
                           f1(percentile(t.pass_times, 0.95)) + " max " + f1(t.max_pass) + " | measure: calls " +
                           std::to_string(t.measure_calls) + " us " + f0(t.total_measure) + " | pass-measure us: total " +
                           f0(t.total_layout) + " mean " + f1(t.total_layout / count) + " p50 " +
                           f1(percentile(t.layout_times, 0.5)) + " p95 " + f1(percentile(t.layout_times, 0.95)) +
                           " max " + f1(t.max_layout) + " | batch us " + f0(t.total_batch));
}

namespace testing {
void reset(const char* value, Clock::time_point (*now)()) {
    state().mode = mode_of(value);
    state().now = now ? now : &Clock::now;
    // Drops the figures of the calling thread only; other threads keep theirs. The next use
    // creates a fresh set, whose first pass reports at once.
    TIMES.reset();
}
}  // namespace testing

}  // namespace times

// --- C functions: passes and read-back -------------------------------------------------------------

void calculate(const void* root, float width, float height) {
    entry_void("calculate", [&](Ctx& c) {
        const Handle r = H(root);
        if (!c.nodes.get(r)) return;
        // Root and size are remembered before the pass, so recalculate can repeat it later even if
        // this pass fails. A root that does not exist leaves the earlier memory untouched.
        c.env.cached_root = r;
        c.env.cached_size[0] = width;
        c.env.cached_size[1] = height;
        passes::lay_out(c, r, false, width, height);
    });
}

// Leaves the remembered root alone, so laying out a second tree does not change what recalculate
// repeats.
void calculateRoot(const void* root, float width, float height) {
    entry_void("calculateRoot", [&](Ctx& c) { passes::lay_out(c, H(root), false, width, height); });
}

void calculateWidget(const void* node, float width, float height) {
    entry_void("calculateWidget", [&](Ctx& c) { passes::lay_out(c, H(node), true, width, height); });
}

void recalculate() {
    entry_void("recalculate", [&](Ctx& c) {
        // The remembered root may have been removed since; the lookup then fails and nothing runs.
        if (c.nodes.get(c.env.cached_root)) passes::lay_out(c, c.env.cached_root, false, c.env.cached_size[0], c.env.cached_size[1]);
    });
}

const void* getCachedRoot() {
    Ctx c = engine::ctx();
    return c.nodes.get(c.env.cached_root) ? handle::to_ptr(c.env.cached_root) : nullptr;
}

// Answers and clears in one step. The pipeline raises this flag when a text or layout property is
// written, so a caller that gets true has to run the pass itself.
bool consumeNeedsLayout() { return std::exchange(engine::ctx().env.needs_layout, false); }

void setNodeMeasure(const void* node, unsigned char kind) {
    entry_void("setNodeMeasure", [&](Ctx& c) {
        NodeData* n = c.nodes.get(H(node));
        if (!n) return;
        // The kind is kept for nodeHasMeasure, while the tree only learns whether it is zero. Both
        // tree switches are set from the same test, so kind 0 undoes what an earlier non-zero kind
        // turned on.
        n->measure_kind = kind;
        c.tree.set_measured(n->id(), kind != 0);
        c.tree.set_hug(n->id(), kind != 0);
    });
}

unsigned char nodeHasMeasure(const void* node) {
    const NodeData* n = engine::ctx().nodes.get(H(node));
    return n ? n->measure_kind : 0;
}

void markNodeDirty(const void* node) {
    entry_void("markNodeDirty", [&](Ctx& c) {
        if (const NodeData* n = c.nodes.get(H(node))) c.tree.mark_dirty(n->id());
    });
}

// Bit 1 of the result means a fixed width, bit 2 a fixed height. Unfixed axes write 0, so only the
// bits tell a fixed width of 0 from none at all: that case returns 1 with both outputs 0.
int cuiNodeSizeStyle(const void* node, float* width, float* height) {
    Ctx c = engine::ctx();
    const NodeData* n = c.nodes.get(H(node));
    const std::optional<float> w = n ? layout::fixed_size(c, *n, 0) : std::nullopt;
    const std::optional<float> h = n ? layout::fixed_size(c, *n, 1) : std::nullopt;
    if (width) *width = w.value_or(0.0f);
    if (height) *height = h.value_or(0.0f);
    return (w ? 1 : 0) | (h ? 2 : 0);
}

// 3 is both bits, so a node fixed on one axis alone does not qualify.
bool nodeHasFixedSize(const void* node) { return cuiNodeSizeStyle(node, nullptr, nullptr) == 3; }

CuiBox getLayout(const void* node) {
    return entry("getLayout", CuiBox{0, 0, 0, 0}, [&](Ctx& c) {
        // A missing node gives four zeros, while one that exists but was never laid out gives NaN
        // for its size through layout_of.
        if (!c.nodes.get(H(node))) return CuiBox{0, 0, 0, 0};
        const auto l = batch::layout_of(c, H(node));
        return CuiBox{l[0], l[1], l[2], l[3]};
    });
}

namespace {

// Root offsets by layout slot, good while the tree's revision stays the one they were made at.
struct RootOffsets {
    // The sum of positions from the topmost ancestor down to one node, that ancestor's handle, and
    // whether each node on the way had a usable layout.
    struct At {
        float x = 0, y = 0;
        Handle top = 0;
        bool ok = true;
    };
    // Starts at a value the tree is not expected to hold, so the first query fills the memo from
    // scratch.
    uint64_t revision = std::numeric_limits<uint64_t>::max();
    std::unordered_map<uint32_t, At> at;
    // Kept between calls for its capacity only. The pointers in it are good during one query,
    // which is why each query empties it first.
    std::vector<const NodeData*> path;
};

RootOffsets& rootOffsets() {
    static RootOffsets offsets;
    return offsets;
}

}  // namespace

// Climbs until it meets a remembered ancestor, then comes back down adding positions. With the
// root at 0, 0, a panel at 10, 20 and a button at 5, 5 the button gets 15, 25, and a sibling asked
// next needs one step.
bool getRootOffset(const void* node, float& x, float& y, const void*& top) {
    return entry("getRootOffset", false, [&](Ctx& c) {
        const NodeData* n = c.nodes.get(H(node));
        if (!n) return false;
        RootOffsets& memo = rootOffsets();
        if (memo.revision != c.tree.revision()) {
            memo.at.clear();
            memo.revision = c.tree.revision();
        }
        // Up to the first node already known, or to the root (a parent with no node of ours ends
        // the walk as getParentNode does).
        RootOffsets::At sum;
        memo.path.clear();
        for (const NodeData* at = n; at;) {
            if (const auto it = memo.at.find(at->index); it != memo.at.end()) {
                // Takes over the ancestor's whole entry, so its top handle replaces the one noted
                // during the climb.
                sum = it->second;
                break;
            }
            memo.path.push_back(at);
            sum.top = at->handle();
            const NodeId p = c.tree.links[at->index].parent;
            at = p.is_some() ? c.nodes.of(p) : nullptr;
        }
        c.tree.count_ancestor_steps(memo.path.size());
        // Runs from the node nearest the root down to the one asked for, since each entry builds
        // on its parent's.
        for (auto it = memo.path.rbegin(); it != memo.path.rend(); ++it) {
            const uilayout::NodeLayout& l = c.tree.layouts[(*it)->index];
            sum.x += l.x;
            sum.y += l.y;
            // Once one ancestor is without a layout, everything below it answers false as well.
            sum.ok = sum.ok && (*it)->laid_out && std::isfinite(l.width);
            memo.at[(*it)->index] = sum;
        }
        // Written even when the answer is false because of an unfinished layout. For a missing
        // node the outputs are left as they were.
        x = sum.x;
        y = sum.y;
        top = handle::to_ptr(sum.top);
        return sum.ok;
    });
}

// During a pass these answer false and keep the mark: the layout being computed is not readable.
bool getLayoutPointer(const void* node, float* out) {
    return entry("getLayoutPointer", false, [&](Ctx& c) {
        // Takes the mark even if out is null, so a call without a buffer still uses up the new
        // layout.
        if (!batch::take_new_layout(c, H(node))) return false;
        const auto l = batch::layout_of(c, H(node));
        if (out) std::copy(l.begin(), l.end(), out);
        return true;
    });
}

bool getLayoutDOMPointer(const void* node, float* out) {
    return entry("getLayoutDOMPointer", false, [&](Ctx& c) {
        const Handle h = H(node);
        if (!batch::take_new_layout(c, h)) return false;
        auto l = batch::layout_of(c, h);
        // The lookup cannot fail here: take_new_layout has just found the same node.
        const NodeId p = c.tree.links[c.nodes.get(h)->index].parent;
        if (p.is_some()) {
            // Shifts the position so that it counts from inside the parent's border: x 12 under a
            // left border of 2 becomes 10. The size is unchanged.
            l[0] -= c.tree.layouts[p.index].border[0];
            l[1] -= c.tree.layouts[p.index].border[1];
        }
        if (out) std::copy(l.begin(), l.end(), out);
        return true;
    });
}

CuiOffset getOffset(const void* node) {
    return entry("getOffset", CuiOffset{0, 0}, [&](Ctx& c) {
        const NodeData* n = c.nodes.get(H(node));
        // Reading the offset leaves the new-layout mark in place, unlike the two pointer functions
        // above.
        if (!n || !n->laid_out) return CuiOffset{0, 0};
        return CuiOffset{c.tree.layouts[n->index].x, c.tree.layouts[n->index].y};
    });
}

CuiEdges getPadding(const void* node) {
    return entry("getPadding", CuiEdges{0, 0, 0, 0}, [&](Ctx& c) {
        const NodeData* n = c.nodes.get(H(node));
        if (!n) return CuiEdges{0, 0, 0, 0};
        const float* p = c.tree.layouts[n->index].padding;
        return CuiEdges{p[0], p[1], p[2], p[3]};
    });
}

void getPaddingPointer(const void* node, float* out) {
    const CuiEdges e = getPadding(node);
    // The padding is read before this test, but a null buffer simply receives nothing.
    if (!out) return;
    out[0] = e.left;
    out[1] = e.top;
    out[2] = e.right;
    out[3] = e.bottom;
}

float getContentWidth(const void* node) {
    return entry("getContentWidth", 0.0f, [&](Ctx& c) { return batch::content_extent(c, H(node), false); });
}

float getContentHeight(const void* node) {
    // A virtual list answers its model's height, during a pass too.
    const std::optional<float> list =
        core::guarded("[uicore]", "getContentHeight", std::optional<float>(), [&] { return vlist::content_height(H(node)); });
    if (list) return *list;
    return entry("getContentHeight", 0.0f, [&](Ctx& c) { return batch::content_extent(c, H(node), true); });
}

bool hasNewLayout(const void* node) {
    // Asking clears the mark, despite the name: a second call answers false, and getLayoutPointer
    // and the batch then skip the node until it is marked again.
    return entry("hasNewLayout", false, [&](Ctx& c) { return batch::take_new_layout(c, H(node)); });
}

// --- Layout batch ---------------------------------------------------------------------------------

void collectBegin() {
    // The batch is used in order: begin, any number of collectRoot or collectSubtree calls, then
    // the count and pointer readers. Without begin, new nodes are added after the previous batch.
    entry_void("collectBegin", [&](Ctx& c) {
        c.style.batch_nodes.clear();
        c.style.batch_rects.clear();
        c.style.batch_roots.clear();
    });
}

void collectRoot(const void* root) {
    entry_void("collectRoot", [&](Ctx& c) { batch::root(c, H(root)); });
}

void collectSubtree(const void* node) {
    entry_void("collectSubtree", [&](Ctx& c) { batch::subtree(c, H(node)); });
}

int collectCount() { return static_cast<int>(engine::ctx().style.batch_nodes.size()); }
// Points into the batch vector, as do the rectangles and the roots. Further collecting may move
// the storage, so read the pointers after the last collect call and drop them before the next
// batch.
const void* const* collectNodes() { return engine::ctx().style.batch_nodes.data(); }
const float* collectRects() { return engine::ctx().style.batch_rects.data(); }
int collectRootCount() { return static_cast<int>(engine::ctx().style.batch_roots.size()); }
const void* const* collectRoots() { return engine::ctx().style.batch_roots.data(); }

// --- Paint ------------------------------------------------------------------------------------------

namespace {
// Lets paintNodes return a pointer that is not null when nothing was collected. The count from
// paintCollect, not the pointer, tells whether there is anything to read.
const void* const NO_NODES[1] = {nullptr};
const CuiPaint ZERO_PAINT{};
}  // namespace

const CuiPaint* cuiPaintOf(const void* node) {
    const NodeData* n = engine::ctx().nodes.get(H(node));
    // Points at the node's live record, not a copy: it shows later writes and must not be kept
    // beyond the node's life.
    return n ? &n->paint : nullptr;
}

void appendPaintJson(std::string& out, const void* node) {
    Ctx c = engine::ctx();
    if (const NodeData* n = c.nodes.get(H(node))) paint::append_json(out, *n, c.tables);
    else out += "null";
}

const char* cuiPaintJson(const void* node) {
    // One buffer, emptied and refilled: its capacity stays from call to call.
    std::string& out = engine::ctx().style.paint_json;
    // The returned text lasts until the next call, which overwrites the same buffer; a caller that
    // needs it longer has to copy it.
    out.clear();
    appendPaintJson(out, node);
    return out.c_str();
}

int paintCollect() {
    return entry("paintCollect", 0, [&](Ctx& c) { return static_cast<int>(paint::collect(c)); });
}

const void* const* paintNodes() {
    const auto& v = engine::ctx().style.collected_nodes;
    return v.empty() ? NO_NODES : v.data();
}

const CuiPaint* paintRecords() {
    const auto& v = engine::ctx().style.collected_records;
    return v.empty() ? &ZERO_PAINT : v.data();
}

void paintHoldRoot(const void* root, bool hold) {
    entry_void("paintHoldRoot", [&](Ctx& c) { paint::hold(c.style, H(root), hold); });
}

const CuiShadow* cuiShadowOf(uint32_t id, int* count) {
    const auto list = engine::ctx().tables.shadow_of(id);
    // The count is written on an empty list too, so the caller gets 0 together with a null
    // pointer.
    if (count) *count = static_cast<int>(list.size());
    return list.empty() ? nullptr : list.data();
}

const CuiGradient* cuiGradientOf(uint32_t id, int* count) {
    const auto layers = engine::ctx().tables.gradient_layers(id);
    if (count) *count = static_cast<int>(layers.size());
    return layers.empty() ? nullptr : layers.data();
}

const char* cuiStringOf(uint32_t id) { return engine::ctx().tables.c_str(id); }

}  // namespace uicore
