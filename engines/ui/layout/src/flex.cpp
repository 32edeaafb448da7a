// The flex container: items, intrinsic width, base and hypothetical sizes, automatic minimum
// sizes, lines, flexible lengths, cross sizes, alignment, baselines, positions, the full layout of
// the items and the absolutely positioned children. It follows the CSS flexbox layout algorithm;
// the specialisations (lazy automatic minimums, the 0.001 px line-break tolerance, hugging text)
// are noted where they apply.
#include "box_model.h"
#include "flex_scratch.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace uilayout {

namespace {

using SK = Space::Kind;

// The values go clockwise, so the opposite edge is two steps on modulo 4, which mainEnd and
// crossEnd rely on. Renumbering them would break that sum and the index arithmetic in mainMargins.
enum Edge { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };

// Any index other than the first three falls through to bottom, so callers must pass a value from
// 0 to 3.
float& at(Edges<float>& e, int i) { return i == kLeft ? e.left : i == kTop ? e.top : i == kRight ? e.right : e.bottom; }
float at(const Edges<float>& e, int i) { return i == kLeft ? e.left : i == kTop ? e.top : i == kRight ? e.right : e.bottom; }
bool at(const Edges<bool>& e, int i) { return i == kLeft ? e.left : i == kTop ? e.top : i == kRight ? e.right : e.bottom; }

// Only an Exact space fixes a size; every other kind yields nothing, and the caller falls back to
// the style's own size.
OptF exactOf(const Space& s) { return s.is(SK::Exact) ? OptF(s.value) : std::nullopt; }
float gapOf(const Length& l, OptF base) {
    const OptF v = l.px(base);
    return v && *v > 0 ? *v : 0.0f;  // absent, negative or NaN: 0
}

// Leading space and extra space between n packed things for a distribution value, with free space
// `free`; `flip` says where a negative free space of the spacing kinds goes.
struct Spread {
    // leading goes before the first thing. between is added to the ordinary gap, not used in place
    // of it, since callers have already taken the gaps out of the free space.
    float leading = 0, between = 0;
};
// A common vocabulary for justify-content and align-content, so that one function spreads both
// items in a line and lines in a container.
enum class Distribute { Start, End, Center, Between, Around, Evenly };

// Needs n of at least 1, as Around divides by it. align skips empty lines, and breakLines leaves
// at least one line. End and Center take negative free space as it is, so overflowing content
// sticks out at the start or at both sides.
Spread spread(Distribute d, float free, size_t n, bool reverse) {
    Spread s;
    switch (d) {
    case Distribute::Start: break;
    case Distribute::End: s.leading = free; break;
    case Distribute::Center: s.leading = free * 0.5f; break;
    case Distribute::Between:
        // A single thing, or a line that overflows, stays packed at the start. With 60 free and 3
        // things, 30 goes into each of the two spaces.
        if (n > 1 && free > 0) s.between = free / float(n - 1);
        break;
    case Distribute::Around:
    case Distribute::Evenly:
        if (free > 0) {
            // With 60 free and 3 things, Around gives 20 between and 10 at each end, while Evenly
            // divides by 4 and gives 15 everywhere.
            s.between = d == Distribute::Around ? free / float(n) : free / float(n + 1);
            s.leading = d == Distribute::Around ? s.between * 0.5f : s.between;
        } else if (reverse) {
            // On a reversed axis the overflow moves past the start edge, so the last thing ends
            // flush with the far edge. Two 60 px items in a 100 px row-reverse have -20 free: they
            // get main positions -20 and 40, hence x offsets 60 and 0.
            s.leading = free;
        }
        break;
    }
    return s;
}

// The table is indexed by the enumerator's value, so its order must follow the enum's declaration.
// A value beyond the table becomes Start instead of reading past the end.
Distribute of(JustifyContent j) {
    static const Distribute map[] = {Distribute::Start, Distribute::End, Distribute::Center,
                                     Distribute::Between, Distribute::Around, Distribute::Evenly};
    return unsigned(j) < 6 ? map[unsigned(j)] : Distribute::Start;
}
// The table has one entry more than the one above, two of its values packing at the start. Stretch
// needs no distribution of its own, because crossSizes has already grown the lines into the
// positive free space.
Distribute of(AlignContent a) {
    static const Distribute map[] = {Distribute::Start, Distribute::Start, Distribute::End, Distribute::Center,
                                     Distribute::Between, Distribute::Around, Distribute::Evenly};
    return unsigned(a) < 7 ? map[unsigned(a)] : Distribute::Start;
}

// Returns the scratch buffers to the tree's pool on every exit.
struct ScratchLease {
    // The buffers are taken out of the pool for as long as the lease lives, so a nested flex
    // container reached through compute gets different ones. They come with old contents; collect
    // and breakLines clear them before use.
    Tree& tree;
    std::unique_ptr<FlexScratch> s;
    explicit ScratchLease(Tree& t) : tree(t) {
        if (!t.scratch.empty()) {
            s = std::move(t.scratch.back());
            t.scratch.pop_back();
        } else {
            s = std::make_unique<FlexScratch>();
        }
    }
    // Runs on the early returns of compute_flex too, so the vectors keep their capacity for the
    // next container.
    ~ScratchLease() { tree.scratch.push_back(std::move(s)); }
};

// Working state for laying out one container. The steps depend on each other: collect fills the
// items, baseSizes and breakLines fix the main axis, flexLine sets targets, crossSizes uses those
// targets, and align turns it all into coordinates. Sizes in the items are border-box sizes, while
// contentW and contentH exclude padding and border.
struct Flex {
    Tree& tree;
    Measurer& measurer;
    uint32_t depth;
    NodeId node;
    const Style& style;
    const LayoutRequest& req;
    BoxModel model;
    // References into the leased buffers, so the lease in compute_flex has to outlive this object.
    FlexItems& items;
    std::vector<FlexLine>& lines;

    bool row = true, reverse = false, wraps = false, wrapReverse = false, scrolls = false;
    // contentH may hold a value while this is false, for instance a height found from the content.
    // Percentages must not resolve against such a height, so code that hands out a base checks
    // both.
    bool heightDefinite = false;
    // Empty until known. breakLines fills whichever is the main size and crossSizes whichever is
    // the cross size, after which the later steps dereference them without a test.
    OptF contentW{}, contentH{};
    Size2 itemBase{};  // the base the items' boxes were resolved against
    // The space offered to children on each axis, with this container's own margins, padding and
    // border already taken off when it is a definite amount.
    Space widthSpace{}, heightSpace{};
    // Top left corner of the content box, measured from the border box.
    float ox = 0, oy = 0;
    float mainGap = 0, crossGap = 0;
    // Physical edges where the axes begin, so margins can be read in flow order whatever the
    // direction. For row-reverse mainStart is the right edge and mainEnd() gives (2 + 2) % 4, the
    // left one.
    int mainStart = kLeft, crossStart = kTop;

    // --- axis helpers --------------------------------------------------------------------------
    int mainEnd() const { return (mainStart + 2) % 4; }
    int crossEnd() const { return (crossStart + 2) % 4; }
    // The base for children's percentages. An indefinite height is withheld even when a number for
    // it exists.
    Size2 childBase() const { return {contentW, contentH && heightDefinite ? contentH : std::nullopt}; }
    OptF mainSize(const BoxModel& b) const { return row ? b.width : b.height; }
    OptF crossSize(const BoxModel& b) const { return row ? b.height : b.width; }
    OptF maxMain(const BoxModel& b) const { return row ? b.max_width : b.max_height; }
    OptF minMain(const BoxModel& b) const { return row ? b.min_width : b.min_height; }
    OptF minCross(const BoxModel& b) const { return row ? b.min_height : b.min_width; }
    OptF maxCross(const BoxModel& b) const { return row ? b.max_height : b.max_width; }
    float mainPb(const BoxModel& b) const { return row ? b.pb_h() : b.pb_v(); }
    float crossPb(const BoxModel& b) const { return row ? b.pb_v() : b.pb_h(); }
    float clampMain(const BoxModel& b, float v) const { return row ? b.clamp_width(v) : b.clamp_height(v); }
    float clampCross(const BoxModel& b, float v) const { return row ? b.clamp_height(v) : b.clamp_width(v); }
    OptF& contentMain() { return row ? contentW : contentH; }
    OptF& contentCross() { return row ? contentH : contentW; }
    // Adding 1 turns left into top and right into bottom, which switches the pair for a column.
    float mainMargins(const FlexItem& it) const { return at(it.margin, kLeft + (row ? 0 : 1)) + at(it.margin, kRight + (row ? 0 : 1)); }
    float crossMargins(const FlexItem& it) const { return at(it.margin, row ? kTop : kLeft) + at(it.margin, row ? kBottom : kRight); }
    // An auto margin on either cross edge rules out stretching and baseline alignment, as the
    // margin absorbs the room instead.
    bool autoCross(const FlexItem& it) const { return at(it.box.margin_auto, crossStart) || at(it.box.margin_auto, crossEnd()); }

    // Single entry for measuring or laying out an item. need is 0 when the width is enough, 1 for
    // both sizes and 2 for the baseline as well; perform asks for the full layout. box passes on
    // an already resolved box model and may be null.
    LayoutOutput child(NodeId n, Space w, Space h, bool perform, bool hd, uint8_t axis, uint8_t need,
                       const BoxModel* box = nullptr) {
        LayoutRequest r;
        r.parent = childBase();
        r.width = w;
        r.height = h;
        r.perform = perform;
        r.height_definite = hd;
        r.content_axis = axis;
        r.need = need;
        return compute(tree, n, r, measurer, depth + 1, box);
    }
    // A known cross size is handed over as Exact, so that text wraps at it or a ratio works from
    // it; otherwise the caller's choice of space applies.
    Space crossExactOr(const FlexItem& it, Space otherwise) const {
        return it.definite_cross ? Space::exact(*it.definite_cross) : otherwise;
    }
    // Such a node is offered the container's real width space where others would be asked for
    // their max-content width.
    bool hugging(NodeId n) const { return tree.meta[n.index].measured && tree.meta[n.index].hug; }

    // Must run again whenever contentW or contentH becomes known, because a percentage gap
    // resolves differently without its base.
    void resolveGaps() {
        const float column = gapOf(style.column_gap, contentW);
        const float rowGap = gapOf(style.row_gap, contentH && heightDefinite ? contentH : std::nullopt);
        mainGap = row ? column : rowGap;
        crossGap = row ? rowGap : column;
    }

    // Rebuilds the item list from the children, leaving out hidden and absolute ones. Everything
    // here depends on the content sizes known at the time, so compute_flex calls it a second time
    // once an intrinsic width is settled. With perform set it also hides the children that get no
    // layout.
    void collect(bool perform) {
        items.clear();
        items.reserve(tree.links[node.index].child_count);  // one allocation, not a doubling series
        const Size2 base = childBase();
        itemBase = base;
        const OptF basisBase = row ? contentW : (contentH && heightDefinite ? contentH : std::nullopt);
        for (NodeId c = tree.links[node.index].first_child; c.is_some(); c = tree.links[c.index].next_sibling) {
            if (depth + 1 > kMaxLayoutDepth) {
                // The depth is the same for all children, so past the limit the container ends up
                // with no items at all.
                tree.depth_cut = true;
                if (perform) hide(tree, c.index);
                continue;
            }
            const Style& cs = tree.styles[c.index].effective();
            if (cs.display == Display::None) {
                if (perform) hide(tree, c.index);
                continue;
            }
            if (cs.position == Position::Absolute) continue;
            FlexItem& it = items.emplace_back();
            it.node = c;
            it.box = BoxModel::resolve(cs, base, Axes::Both);
            it.margin = it.box.margin;
            // The basis becomes a border-box size here: a content-box basis of 100 with 20 of
            // padding and border gives 120, while a border-box basis stays 100.
            const float pb = mainPb(it.box);
            if (const OptF b = cs.flex_basis.px(basisBase))
                it.basis = fmax_nan(*b, 0.0f) + (cs.box_sizing == BoxSizing::ContentBox ? pb : 0.0f);
            it.grow = fmax_nan(cs.flex_grow, 0.0f);
            it.shrink = fmax_nan(cs.flex_shrink, 0.0f);
            // Starts as the style's minimum, or at least padding plus border. An automatic minimum
            // is not included yet; resolveAutoMin raises it when needed.
            it.min_main = fmax_nan(minMain(it.box).value_or(0.0f), pb);
            it.align = cs.has_align_self() ? cs.align_self : style.align_items;
            // Measuring the min-content size is costly, so the item is only marked here. An item
            // whose overflow is not visible has no automatic minimum.
            it.auto_min_pending = (row ? cs.min_width : cs.min_height).is_auto() && cs.overflow == Overflow::Visible;
            // A width counts as known once it has a value, but a height has to be definite too.
            const bool crossKnown = row ? contentH && heightDefinite : contentW.has_value();
            const float knownCross = crossKnown ? (row ? *contentH : *contentW) : 0.0f;
            // The item's own cross size wins. Failing that, a stretched item in a single-line
            // container takes the container's cross size less its margins, known before any
            // measuring: a 100 px high row and margins of 5 and 5 give 90. With wrapping the
            // line's size is not known yet, so the item must be measured.
            if (const OptF own = crossSize(it.box)) it.definite_cross = own;
            else if (!wraps && crossKnown && it.align == AlignItems::Stretch && !autoCross(it))
                it.definite_cross = clampCross(it.box, knownCross - crossMargins(it));
            // Other items that ask for baseline, such as those in a column or in wrap-reverse, are
            // placed at the cross start by align.
            it.baseline_item = row && style.flex_wrap != FlexWrap::WrapReverse && it.align == AlignItems::Baseline &&
                               !autoCross(it);
        }
    }

    // What collect(true) hides: children past the depth limit and those not displayed.
    void hideSkipped() {
        for (NodeId c = tree.links[node.index].first_child; c.is_some(); c = tree.links[c.index].next_sibling)
            if (depth + 1 > kMaxLayoutDepth || tree.styles[c.index].effective().display == Display::None)
                hide(tree, c.index);
    }

    // Intrinsic content width of the container, for rows and columns alike. It needs the gaps and
    // items to be in place and leaves the items unchanged.
    float contributions(bool minContent) {
        float sum = 0, largest = 0;
        for (FlexItem& it : items) {
            float w;
            if (it.box.width) {
                w = *it.box.width;
            } else {
                Space ws = minContent ? Space::min_content() : Space::max_content();
                // Hugging text is measured against the width on offer, so it may wrap instead of
                // reporting one long line. A scrolling row is the exception, since its content may
                // run past the edge.
                if (!minContent && hugging(it.node) && !(row && scrolls)) ws = widthSpace;
                const Space hs = row ? crossExactOr(it, Space::max_content()) : Space::max_content();
                w = it.box.clamp_width(child(it.node, ws, hs, false, true, 0, 0).width);
            }
            w += it.margin.left + it.margin.right;
            sum += w;
            largest = fmax_nan(largest, w);
        }
        if (items.empty()) return 0;
        // Items side by side add up, but a wrapping row can shrink to its widest item and a column
        // is as wide as its widest. Widths 50 and 80 with a gap of 10 give 140 in a row, and 80 as
        // the min-content width of a wrapping one.
        if (row && (!minContent || !wraps)) return sum + mainGap * float(items.size() - 1);
        return largest;
    }

    // The item's main size from its content.
    float contentMainSize(FlexItem& it, Space rowWidth) {
        // rowWidth matters to rows only. A column asks for the height instead, which depends on
        // the width, so it passes the known cross size or the width space.
        if (row)
            return child(it.node, rowWidth, crossExactOr(it, Space::max_content()), false, true, 0, 0).width;
        return child(it.node, crossExactOr(it, widthSpace), Space::max_content(), false, true, 1, 1).height;
    }

    // Computes the content-based minimum and folds it into min_main. The flag is cleared first, so
    // each item is measured for this at most once per collect.
    void resolveAutoMin(FlexItem& it) {
        it.auto_min_pending = false;
        float m = contentMainSize(it, Space::min_content());
        const BoxModel& b = it.box;
        if (b.aspect_ratio) {
            const float r = *b.aspect_ratio;
            auto toMain = [&](float c) {
                // A content-box ratio relates the inner sizes, so padding and border come off
                // before the conversion and go back on after it. With ratio 2, 20 of horizontal
                // and 10 of vertical padding, a height of 60 becomes 20 + 2 * 50 = 120.
                if (row) return b.box_sizing == BoxSizing::BorderBox ? c * r : b.pb_h() + r * fmax_nan(c - b.pb_v(), 0.0f);
                return b.box_sizing == BoxSizing::BorderBox ? c / r : fmax_nan(c - b.pb_h(), 0.0f) / r + b.pb_v();
            };
            // Cross limits carry over through the ratio. The maximum is applied second and wins
            // over the minimum here.
            if (const OptF lo = minCross(b)) m = fmax_nan(m, toMain(*lo));
            if (const OptF hi = maxCross(b)) m = fmin_nan(m, toMain(*hi));
        }
        // The automatic minimum may not exceed a main size or maximum the style states, otherwise
        // long content would override an explicit width. Padding and border remain the floor.
        if (const OptF s = mainSize(b)) m = fmin_nan(m, *s);
        if (const OptF hi = maxMain(b)) m = fmin_nan(m, *hi);
        it.min_main = fmax_nan(m, mainPb(b));
    }

    // The base is what flexing starts from; the hypothetical size is the same value held within
    // the limits, used for line breaking and for choosing between growing and shrinking. The basis
    // goes first, then the main size, then the content.
    void baseSizes() {
        for (FlexItem& it : items) {
            float v;
            if (it.basis) v = *it.basis;
            else if (const OptF s = mainSize(it.box)) v = *s;
            else v = contentMainSize(it, hugging(it.node) && !scrolls ? widthSpace : Space::max_content());
            it.base = fmax_nan(v, mainPb(it.box));
            // With an explicit basis the hypothetical size may fall below the content, so the
            // minimum is needed now. Other items stay pending until flexLine finds that their line
            // overflows, which often spares the measurement.
            if (it.auto_min_pending && it.basis) resolveAutoMin(it);
            float h = it.base;
            // The maximum is applied before the minimum, so the minimum wins a conflict: a maximum
            // of 80 and a minimum of 100 give 100.
            if (const OptF hi = maxMain(it.box)) h = fmin_nan(h, *hi);
            it.hypothetical = fmax_nan(h, it.min_main);
        }
    }

    // Splits the items into lines by their hypothetical sizes and then settles the main content
    // size if it is still open.
    void breakLines() {
        lines.clear();
        OptF avail;
        if (wraps) {
            if (contentMain()) avail = contentMain();
            else if (const OptF hi = maxMain(model)) avail = fmax_nan(*hi - mainPb(model), 0.0f);
        }
        if (!avail || items.empty()) {
            // Without wrapping, without a limit or without items there is exactly one line,
            // possibly empty. Later code uses lines[0] and lines.size() - 1 and relies on this.
            lines.push_back({0, items.size()});
        } else {
            // The tolerance keeps rounding in the sums from pushing out an item that fits exactly.
            // With 100 available and a gap of 10, items of 40 and 50 share a line even if the sum
            // comes out a hair above 100.
            const float limit = *avail + 0.001f;
            size_t start = 0;
            float total = items[0].hypothetical + mainMargins(items[0]);
            for (size_t i = 1; i < items.size(); ++i) {
                const float outer = items[i].hypothetical + mainMargins(items[i]);
                // The first item of a line is taken without a test, so one that is too large gets
                // a line to itself instead of looping or leaving an empty line.
                if (mainGap + total + outer > limit) {
                    lines.push_back({start, i});
                    start = i;
                    total = outer;
                } else {
                    total += mainGap + outer;
                }
            }
            lines.push_back({start, items.size()});
        }
        // Reached by a column without a known height; a row has its width by now. The longest line
        // sets the size.
        if (!contentMain()) {
            float largest = 0;
            for (const FlexLine& l : lines) {
                float total = 0;
                for (size_t i = l.first; i < l.end; ++i) total += items[i].hypothetical + mainMargins(items[i]);
                if (l.end > l.first) total += mainGap * float(l.end - l.first - 1);
                largest = fmax_nan(largest, total);
            }
            // The limits apply to the border box, so padding and border are added for the clamp
            // and removed again.
            contentMain() = fmax_nan(clampMain(model, largest + mainPb(model)) - mainPb(model), 0.0f);
        }
    }

    // Distributes the line's free space over its items, freezing those that hit a limit and
    // repeating with the rest. Needs contentMain, and leaves the final main size in target.
    void flexLine(const FlexLine& l) {
        const size_t n = l.end - l.first;
        if (!n) return;
        const float avail = *contentMain();
        const float gaps = mainGap * float(n - 1);
        float margins = 0, used = gaps;
        for (size_t i = l.first; i < l.end; ++i) {
            margins += mainMargins(items[i]);
            used += items[i].hypothetical + mainMargins(items[i]);
        }
        // An exact fit counts as shrinking, which then has nothing to take away.
        const bool growing = used < avail;
        for (size_t i = l.first; i < l.end; ++i) {
            FlexItem& it = items[i];
            it.target = it.hypothetical;
            const float factor = growing ? it.grow : it.shrink;
            // Items that cannot move in the chosen direction are settled at once: those with a
            // zero factor, those a maximum already cut when growing, and those a minimum already
            // raised when shrinking.
            it.frozen = factor == 0 || (growing && it.base > it.hypothetical) || (!growing && it.base < it.hypothetical);
        }
        // Frozen items count with their final size and the others with their base, since each
        // round starts again from the base.
        auto freeSpace = [&] {
            float taken = gaps + margins;
            for (size_t i = l.first; i < l.end; ++i) taken += items[i].frozen ? items[i].target : items[i].base;
            return avail - taken;
        };
        const float initial = freeSpace();
        // Only now can an automatic minimum matter, so the pending ones are measured here. Items
        // already frozen keep their target and do not need it.
        if (initial < 0)
            for (size_t i = l.first; i < l.end; ++i)
                if (!items[i].frozen && items[i].auto_min_pending) resolveAutoMin(items[i]);
        // Every round freezes at least one item (or all, on a zero or NaN total).
        for (size_t round = 0; round <= n; ++round) {
            float factors = 0, scaled = 0;
            bool any = false;
            for (size_t i = l.first; i < l.end; ++i) {
                const FlexItem& it = items[i];
                if (it.frozen) continue;
                any = true;
                factors += growing ? it.grow : it.shrink;
                scaled += fmax_nan(it.base - mainPb(it.box), 0.0f) * it.shrink;
            }
            if (!any) break;
            float remaining = freeSpace();
            // Factors that sum to less than 1 hand out only that share of the initial space. One
            // item with base 50, grow 0.4 and 100 free gets 40 and ends at 90.
            if (factors < 1 && std::fabs(initial * factors) < std::fabs(remaining)) remaining = initial * factors;
            float total = 0;
            for (size_t i = l.first; i < l.end; ++i) {
                FlexItem& it = items[i];
                if (it.frozen) continue;
                float t;
                // Growing divides by the factors alone, shrinking also by the inner base size, so
                // large items give up more. Bases 100 and 200 in 240 px with shrink 1 and no
                // padding lose 20 and 40, giving 80 and 160. If every inner size is zero, the
                // items keep their base.
                if (growing) t = it.base + remaining * it.grow / factors;
                else if (scaled > 0) t = it.base + remaining * fmax_nan(it.base - mainPb(it.box), 0.0f) * it.shrink / scaled;
                else t = it.base;
                float c = t;
                if (const OptF hi = maxMain(it.box)) c = fmin_nan(c, *hi);
                c = fmax_nan(c, it.min_main);
                it.violation = c - t;
                it.target = c;
                total += it.violation;
            }
            for (size_t i = l.first; i < l.end; ++i) {
                FlexItem& it = items[i];
                if (it.frozen) continue;
                // A positive total means minimums took space, so the items raised are frozen; a
                // negative one freezes those cut by a maximum. If the 80 above had a minimum of
                // 90, that item freezes at 90 and the next round gives the other 150. The
                // self-comparison catches NaN, which would match no other case.
                if (total == 0 || total != total || (total > 0 && it.violation > 0) || (total < 0 && it.violation < 0)) it.frozen = true;
            }
        }
        for (size_t i = l.first; i < l.end; ++i) items[i].frozen = true;
    }

    // Runs after flexLine, because an item's height may depend on its final width. It goes from
    // item sizes to line sizes, then to the container's, and back to the stretched items.
    void crossSizes() {
        for (FlexItem& it : items) {
            if (!it.definite_cross) {
                LayoutOutput o;
                // The main size is passed as final. A baseline item asks for its baseline in the
                // same call, which avoids a second measurement.
                if (row)
                    o = child(it.node, Space::exact(it.target), heightSpace, false, true, 2, it.baseline_item ? 2 : 1);
                else
                    o = child(it.node, widthSpace, Space::exact(it.target), false, heightDefinite, 2, 0);
                it.hypothetical_cross = row ? o.height : o.width;
                if (it.baseline_item) it.baseline = o.baseline;
            } else {
                it.hypothetical_cross = *it.definite_cross;
                // The size is already known, so the item is asked only if its baseline is needed.
                if (it.baseline_item)
                    it.baseline = child(it.node, Space::exact(it.target), Space::exact(*it.definite_cross), false,
                                        true, 2, 2).baseline;
            }
        }
        for (FlexLine& l : lines) {
            float plain = 0, ascent = 0, descent = 0;
            for (size_t i = l.first; i < l.end; ++i) {
                const FlexItem& it = items[i];
                const float outer = crossMargins(it) + it.hypothetical_cross;
                if (it.baseline_item) {
                    const float a = at(it.margin, crossStart) + it.baseline.value_or(it.hypothetical_cross);
                    ascent = fmax_nan(ascent, a);
                    descent = fmax_nan(descent, outer - a);
                } else {
                    plain = fmax_nan(plain, outer);
                }
            }
            l.cross = fmax_nan(fmax_nan(plain, ascent + descent), 0.0f);
            l.ascent = ascent;
        }
        // The one line of a non-wrapping container fills its known cross size, even if the items
        // are smaller or larger. Otherwise the container's own limits apply to the line.
        if (!wraps) {
            if (contentCross()) lines[0].cross = *contentCross();
            else lines[0].cross = fmax_nan(clampCross(model, lines[0].cross + crossPb(model)) - crossPb(model), 0.0f);
        }
        // For a wrapping column this is also the first point at which its width becomes known.
        if (!contentCross()) {
            float total = crossGap * float(lines.size() - 1);
            for (const FlexLine& l : lines) total += l.cross;
            contentCross() = fmax_nan(clampCross(model, total + crossPb(model)) - crossPb(model), 0.0f);
        }
        // Free space is shared equally among the lines: two lines using 100 of 160 grow by 30
        // each. Lines do not shrink when they overflow.
        if (wraps && style.align_content == AlignContent::Stretch) {
            float total = crossGap * float(lines.size() - 1);
            for (const FlexLine& l : lines) total += l.cross;
            const float free = *contentCross() - total;
            if (free > 0)
                for (FlexLine& l : lines) l.cross += free / float(lines.size());
        }
        for (const FlexLine& l : lines) {
            for (size_t i = l.first; i < l.end; ++i) {
                FlexItem& it = items[i];
                // Has to follow the line stretching, since the item fills the final line size
                // within its own limits.
                it.stretched = it.align == AlignItems::Stretch && !crossSize(it.box) && !autoCross(it);
                it.cross = it.stretched ? clampCross(it.box, l.cross - crossMargins(it)) : it.hypothetical_cross;
            }
        }
    }

    // Works in flow order, with positions counted from the main and cross start, and converts to
    // physical x and y only at the end. It needs the final targets, cross sizes and line sizes.
    void align() {
        for (FlexLine& l : lines) {
            const size_t n = l.end - l.first;
            if (!n) continue;
            float free = *contentMain() - mainGap * float(n - 1);
            unsigned autos = 0;
            for (size_t i = l.first; i < l.end; ++i) {
                const FlexItem& it = items[i];
                free -= it.target + mainMargins(it);
                autos += at(it.box.margin_auto, mainStart) + at(it.box.margin_auto, mainEnd());
            }
            // Auto margins take the positive free space before justify-content sees it: 30 free
            // and three auto margins give 10 each. Afterwards only an overflow, if there is one,
            // is left to distribute.
            if (autos) {
                const float each = fmax_nan(free, 0.0f) / float(autos);
                for (size_t i = l.first; i < l.end; ++i) {
                    FlexItem& it = items[i];
                    if (at(it.box.margin_auto, mainStart)) at(it.margin, mainStart) = each;
                    if (at(it.box.margin_auto, mainEnd())) at(it.margin, mainEnd()) = each;
                }
                free = fmin_nan(free, 0.0f);
            }
            const Spread s = spread(of(style.justify_content), free, n, reverse);
            float pos = s.leading;
            for (size_t i = l.first; i < l.end; ++i) {
                FlexItem& it = items[i];
                pos += at(it.margin, mainStart);
                it.main_pos = pos;
                pos += it.target + at(it.margin, mainEnd()) + mainGap + s.between;
            }
            for (size_t i = l.first; i < l.end; ++i) {
                FlexItem& it = items[i];
                const bool autoStart = at(it.box.margin_auto, crossStart), autoEnd = at(it.box.margin_auto, crossEnd());
                const float rest = l.cross - it.cross - at(it.margin, crossStart) - at(it.margin, crossEnd());
                if (autoStart) {
                    // A negative rest leaves the margins as they are, so an item too large for its
                    // line overflows at the cross end.
                    if (rest > 0) {
                        if (autoEnd) at(it.margin, crossStart) = at(it.margin, crossEnd()) = rest * 0.5f;
                        else at(it.margin, crossStart) = rest;
                    }
                    it.cross_pos = at(it.margin, crossStart);
                } else if (autoEnd) {
                    if (rest > 0) at(it.margin, crossEnd()) = rest;
                    it.cross_pos = at(it.margin, crossStart);
                } else if (it.baseline_item) {
                    // Puts every baseline at the line's ascent. The start margin is already part
                    // of the ascent: with an ascent of 30, an item whose baseline is at 20 starts
                    // at 10.
                    it.cross_pos = l.ascent - it.baseline.value_or(it.cross);
                } else if (it.align == AlignItems::FlexEnd) {
                    // rest may be negative here, which moves the item past the cross start edge;
                    // centring splits the overflow over both sides.
                    it.cross_pos = at(it.margin, crossStart) + rest;
                } else if (it.align == AlignItems::Center) {
                    it.cross_pos = at(it.margin, crossStart) + rest * 0.5f;
                } else {
                    it.cross_pos = at(it.margin, crossStart);
                }
            }
        }
        float offset = 0, between = 0;
        // A single-line container ignores align-content, and its line stays at offset 0.
        if (wraps) {
            float total = crossGap * float(lines.size() - 1);
            for (const FlexLine& l : lines) total += l.cross;
            const Spread s = spread(of(style.align_content), *contentCross() - total, lines.size(), wrapReverse);
            offset = s.leading;
            between = s.between;
        }
        for (FlexLine& l : lines) {
            l.offset = offset;
            offset += l.cross + crossGap + between;
        }
        const float W = contentW.value_or(0.0f), H = contentH.value_or(0.0f);
        for (const FlexLine& l : lines) {
            for (size_t i = l.first; i < l.end; ++i) {
                FlexItem& it = items[i];
                const float cross = l.offset + it.cross_pos;
                if (row) {
                    // Reversed axes are mirrored within the content box. In a width of 200, an
                    // item at main position 10 and 50 wide lands at 200 - 10 - 50 = 140 from the
                    // content edge.
                    it.x = reverse ? ox + W - it.main_pos - it.target : ox + it.main_pos;
                    it.y = wrapReverse ? oy + H - cross - it.cross : oy + cross;
                } else {
                    it.y = reverse ? oy + H - it.main_pos - it.target : oy + it.main_pos;
                    it.x = wrapReverse ? ox + W - cross - it.cross : ox + cross;
                }
            }
        }
    }

    float itemWidth(const FlexItem& it) const { return row ? it.target : it.cross; }
    float itemHeight(const FlexItem& it) const { return row ? it.cross : it.target; }
    // In a row only stretching makes the height definite for the item's own children. A height
    // from the item's style needs no flag, as compute_flex recognises that itself.
    bool itemHeightDefinite(const FlexItem& it) const { return row ? it.stretched : heightDefinite; }

    // Taken from the first baseline-aligned item on the first line, or else from that line's first
    // item. It needs y from align and is relative to the border box; an item without a baseline
    // uses its bottom edge.
    OptF firstBaseline() {
        const FlexLine& l = lines[0];
        if (l.end == l.first) return std::nullopt;
        size_t pick = l.first;
        for (size_t i = l.first; i < l.end; ++i)
            if (items[i].baseline_item) {
                pick = i;
                break;
            }
        FlexItem& it = items[pick];
        OptF b;
        if (it.baseline_item) b = it.baseline;
        else
            b = child(it.node, Space::exact(itemWidth(it)), Space::exact(itemHeight(it)), false, itemHeightDefinite(it), 2,
                      2).baseline;
        return it.y + b.value_or(itemHeight(it));
    }

    // Full layout of the items; returns the content extent.
    std::pair<float, float> layoutItems() {
        float extentX = 0, extentY = 0;
        const float W = contentW.value_or(0.0f);
        const OptF H = contentH && heightDefinite ? contentH : std::nullopt;
        // Boxes resolved in collect hold only while the percentage base is unchanged. A wrapping
        // column gets its width in crossSizes, after collect, so its items must be resolved anew.
        const bool sameBase = tree.reuse_item_boxes && childBase() == itemBase;
        for (const FlexItem& it : items) {
            const LayoutOutput o = child(it.node, Space::exact(itemWidth(it)), Space::exact(itemHeight(it)), true,
                                         itemHeightDefinite(it), 2, 1, sameBase ? &it.box : nullptr);
            const Style& cs = tree.styles[it.node.index].effective();
            // Insets shift an item without moving its siblings. Left wins over right and top over
            // bottom, and an indefinite height gives vertical percentages no base.
            float dx = 0, dy = 0;
            if (const OptF v = cs.inset.left.px(W)) dx = *v;
            else if (const OptF v2 = cs.inset.right.px(W)) dx = -*v2;
            if (const OptF v = cs.inset.top.px(H)) dy = *v;
            else if (const OptF v2 = cs.inset.bottom.px(H)) dy = -*v2;
            NodeLayout& l = tree.computed[it.node.index];
            l.x = it.x + dx;
            l.y = it.y + dy;
            // The extent is measured from inside the border and includes the item's shift and end
            // margin.
            extentX = fmax_nan(extentX, l.x - model.border.left + o.width + it.margin.right);
            extentY = fmax_nan(extentY, l.y - model.border.top + o.height + it.margin.bottom);
        }
        return {extentX, extentY};
    }

    // Where an absolute child with neither inset on an axis sits, as a fraction of the free space.
    float staticFraction(bool horizontal, AlignItems a) const {
        // justify-content governs the main axis and the item's alignment the cross axis, so the
        // same property affects x in a row and y in a column.
        const bool mainAxis = horizontal == row;
        float f;
        if (mainAxis) {
            switch (style.justify_content) {
            case JustifyContent::FlexEnd: f = 1; break;
            case JustifyContent::Center: case JustifyContent::SpaceAround: case JustifyContent::SpaceEvenly: f = 0.5f; break;
            default: f = 0; break;
            }
            // The fraction counts from the left or top edge, so a reversed axis turns 0 into 1 and
            // leaves the centre alone.
            if (reverse) f = 1 - f;
        } else {
            f = a == AlignItems::FlexEnd ? 1.0f : a == AlignItems::Center ? 0.5f : 0.0f;
            if (wrapReverse) f = 1 - f;
        }
        return f;
    }

    // Places absolute children once the container's size is final, as their insets refer to it.
    // The extents passed in are enlarged in place.
    void layoutAbsolute(float width, float height, float& extentX, float& extentY) {
        // Insets and percentages refer to the padding box, so only the border is removed.
        const float cbW = fmax_nan(width - model.border.left - model.border.right, 0.0f);
        const float cbH = fmax_nan(height - model.border.top - model.border.bottom, 0.0f);
        const float W = contentW.value_or(0.0f), H = contentH.value_or(0.0f);
        for (NodeId c = tree.links[node.index].first_child; c.is_some(); c = tree.links[c.index].next_sibling) {
            if (depth + 1 > kMaxLayoutDepth) break;  // already hidden by collect
            const Style& cs = tree.styles[c.index].effective();
            if (cs.display == Display::None || cs.position != Position::Absolute) continue;
            BoxModel b = BoxModel::resolve(cs, {cbW, cbH}, Axes::Both);
            const OptF left = cs.inset.left.px(cbW), right = cs.inset.right.px(cbW);
            const OptF top = cs.inset.top.px(cbH), bottom = cs.inset.bottom.px(cbH);
            AlignItems a = cs.has_align_self() ? cs.align_self : style.align_items;
            // Neither value says where a lone absolute child should sit, so both fall back to the
            // start.
            if (a == AlignItems::Stretch || a == AlignItems::Baseline) a = AlignItems::FlexStart;
            OptF w = b.width, h = b.height;
            // Two opposite insets determine a missing size: 300 wide with left 10, right 20 and no
            // margins gives 270 before clamping.
            if (!w && left && right) w = b.clamp_width(cbW - *left - *right - b.margin.left - b.margin.right);
            if (!h && top && bottom) h = b.clamp_height(cbH - *top - *bottom - b.margin.top - b.margin.bottom);
            // Comes after the inset sizes are filled in, so that it works from them as well as
            // from the style's own.
            b.derive(w, h);
            LayoutRequest r;
            r.parent = {cbW, cbH};
            // Without a size the child gets the room its insets leave as an upper offer, not as a
            // fixed size.
            r.width = w ? Space::exact(*w) : Space::definite(fmax_nan(cbW - left.value_or(0.0f) - right.value_or(0.0f), 0.0f));
            r.height = h ? Space::exact(*h) : Space::definite(fmax_nan(cbH - top.value_or(0.0f) - bottom.value_or(0.0f), 0.0f));
            r.perform = true;
            r.height_definite = true;
            r.content_axis = 2;
            r.need = 1;
            const LayoutOutput o = compute(tree, c, r, measurer, depth + 1);
            // One axis: start inset, end inset, margins, containing size, content size, offsets.
            auto place = [&](OptF lo, OptF hi, float& mLo, float& mHi, bool autoLo, bool autoHi, float cb,
                             float content, float border, float pad, float size, bool horizontal) {
                // Both insets set leaves free space for auto margins. The margins are references
                // into the child's box, so the extent below sees the resolved values. With no auto
                // margin the start inset decides and the end one has no effect.
                if (lo && hi) {
                    const float free = cb - *lo - *hi - size - mLo - mHi;
                    if (autoLo && autoHi) {
                        // Horizontally an overflowing child keeps its start edge, vertically it
                        // stays centred. With -20 free the margins become 0 and -20 across, but
                        // -10 and -10 down.
                        mLo = horizontal ? (free < 0 ? 0.0f : free * 0.5f) : free * 0.5f;
                        mHi = free - mLo;
                    } else if (autoLo) {
                        mLo = free;
                    } else if (autoHi) {
                        mHi = free;
                    }
                    return border + *lo + mLo;
                }
                if (lo) return border + *lo + mLo;
                if (hi) return border + cb - *hi - mHi - size;
                // Without insets the child sits where alignment would put it in the content box:
                // 40 wide, centred in 100 and without margins, it starts 30 inside the padding.
                return pad + mLo + (content - (mLo + size + mHi)) * staticFraction(horizontal, a);
            };
            const float x = place(left, right, b.margin.left, b.margin.right, b.margin_auto.left, b.margin_auto.right,
                                  cbW, W, model.border.left, ox, o.width, true);
            const float y = place(top, bottom, b.margin.top, b.margin.bottom, b.margin_auto.top, b.margin_auto.bottom,
                                  cbH, H, model.border.top, oy, o.height, false);
            tree.computed[c.index].x = x;
            tree.computed[c.index].y = y;
            extentX = fmax_nan(extentX, x - model.border.left + o.width + b.margin.right);
            extentY = fmax_nan(extentY, y - model.border.top + o.height + b.margin.bottom);
        }
    }
};

}  // namespace

namespace {

// Stricter than ==: it tells 0 from -0 and accepts a NaN with the same bits, so equal inputs lead
// to the same results further on.
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

}  // namespace

// Resolves the container's own sizes, returns early if only a width was asked for, and otherwise
// runs the steps of Flex in order. fused may be null; when given, the full layout can be finished
// together with the measurement.
LayoutOutput compute_flex(Tree& tree, NodeId node, const LayoutRequest& req, Measurer& measurer, uint32_t depth,
                          FusedFull* fused) {
    ScratchLease lease(tree);
    const Style& style = tree.styles[node.index].effective();
    // The axis being sized from content is left out: 0 keeps only the height and 1 only the width.
    const Axes axes = req.content_axis == 0 ? Axes::HeightOnly : req.content_axis == 1 ? Axes::WidthOnly : Axes::Both;
    Flex f{tree, measurer, depth, node, style, req, BoxModel::resolve(style, req.parent, axes),
           lease.s->items, lease.s->lines};
    const BoxModel& m = f.model;
    const FlexDirection dir = style.flex_direction;
    f.row = dir == FlexDirection::Row || dir == FlexDirection::RowReverse;
    f.reverse = dir == FlexDirection::RowReverse || dir == FlexDirection::ColumnReverse;
    f.wraps = style.flex_wrap != FlexWrap::NoWrap;
    f.wrapReverse = style.flex_wrap == FlexWrap::WrapReverse;
    f.scrolls = style.overflow == Overflow::Scroll;
    f.mainStart = dir == FlexDirection::Row ? kLeft : dir == FlexDirection::RowReverse ? kRight
                : dir == FlexDirection::Column ? kTop : kBottom;
    f.crossStart = f.row ? (f.wrapReverse ? kBottom : kTop) : (f.wrapReverse ? kRight : kLeft);
    f.ox = m.border.left + m.padding.left;
    f.oy = m.border.top + m.padding.top;
    const float pbh = m.pb_h(), pbv = m.pb_v();

    // A size imposed by the parent goes before the one in the style.
    OptF kw = exactOf(req.width), kh = exactOf(req.height);
    if (!kw) kw = m.width;
    if (!kh) kh = m.height;
    m.derive(kw, kh);
    // A height the style gives (its own, or through the ratio) is definite whatever the request
    // says; an Exact request's height only when the caller marked it so (a stretched item).
    f.heightDefinite = kh && (!req.height.is(SK::Exact) || req.height_definite || m.height.has_value());
    if (kw) f.contentW = fmax_nan(*kw - pbh, 0.0f);
    if (kh) f.contentH = fmax_nan(*kh - pbv, 0.0f);
    // The intrinsic width below already needs the gaps, though a percentage may still lack its
    // base at this point.
    f.resolveGaps();
    // Leaves before any child is visited, which keeps width-only queries on sized containers
    // cheap.
    if (req.need == 0 && kw) return {std::nullopt, *kw, kh.value_or(0.0f)};

    auto share = [](const Space& s, OptF content, float margins, float pb) {
        // A known content size is offered as it is; a definite space first loses margins, padding
        // and border. Min-content and max-content pass through unchanged to the children.
        if (content) return Space::definite(*content);
        if (s.is(SK::Definite)) return Space::definite(fmax_nan(s.value - margins - pb, 0.0f));
        return s;
    };
    f.widthSpace = share(req.width, f.contentW, m.margin.left + m.margin.right, pbh);
    f.heightSpace = share(req.height, f.contentH, m.margin.top + m.margin.bottom, pbv);

    f.collect(req.perform);
    // A wrapping column is left out because its width is the sum of its lines, which crossSizes
    // finds later.
    if (!f.contentW && (f.row || !f.wraps)) {
        float v;
        if (f.widthSpace.is(SK::MinContent)) {
            v = f.contributions(true);
        } else if (f.widthSpace.is(SK::MaxContent)) {
            v = f.contributions(false);
        } else {
            const float most = f.contributions(false);
            // Fits the content into the space: a max-content width of 300 in 200 px gives 200, or
            // 250 if the min-content width is 250. The second measurement is skipped when the
            // content fits.
            v = most <= f.widthSpace.value ? most : fmax_nan(f.contributions(true), f.widthSpace.value);
        }
        const float width = m.clamp_width(v + pbh);
        if (req.need == 0) return {std::nullopt, width, kh.value_or(0.0f)};
        f.contentW = fmax_nan(width - pbh, 0.0f);
        f.widthSpace = Space::definite(*f.contentW);
        // A width from content gives the height through the ratio, as a leaf's does.
        if (!kh && m.aspect_ratio) {
            kh = m.height_from_width(width);
            f.contentH = fmax_nan(*kh - pbv, 0.0f);
            f.heightDefinite = true;
            f.heightSpace = Space::definite(*f.contentH);
        }
        // Percentages in gaps and item boxes were resolved without a width, so both are redone
        // against the new one. Hiding was dealt with in the first pass.
        f.resolveGaps();
        f.collect(false);
    }
    // From here the order is fixed, each step reading what the one before it wrote.
    f.baseSizes();
    f.breakLines();
    for (const FlexLine& l : f.lines) f.flexLine(l);
    f.crossSizes();
    f.align();

    LayoutOutput out;
    out.width = f.contentW.value_or(0.0f) + pbh;
    out.height = f.contentH.value_or(0.0f) + pbv;
    if (req.need == 2) out.baseline = f.firstBaseline();
    // A sized state the full request (this size, Exact) would rebuild unchanged: one line, the
    // height found here, contents that round-trip through the border box, and no row item whose
    // cross size asks the height space (which the full request makes definite).
    if (fused && kw && !kh && !f.wraps && f.lines.size() == 1 && sameBits(f.lines[0].cross, *f.contentCross()) &&
        sameBits(fmax_nan(out.width - pbh, 0.0f), *f.contentW) &&
        sameBits(fmax_nan(out.height - pbv, 0.0f), *f.contentH) &&
        (!f.row || std::all_of(f.items.begin(), f.items.end(), [](const FlexItem& it) { return it.definite_cross; }))) {
        // The request a later full layout at this size would make. Its height came from content,
        // so it is marked as not definite.
        LayoutRequest full = *fused->request;
        full.width = Space::exact(out.width);
        full.height = Space::exact(out.height);
        full.height_definite = false;
        fused->done = true;
        tree.fused_layouts += 1;
        Cache& cache = tree.caches[node.index];
        // If that layout is already stored, its result is handed over and the children are left
        // alone.
        if (cache.layout_entry && same_request(cache.layout_entry->first, full) &&
            cache.layout_entry->first.need == full.need) {
            fused->out = cache.layout_entry->second;
            return out;
        }
        // collect may have run for a measuring request, which hides nothing, so it is made up for
        // here before the layout.
        f.hideSkipped();
        auto [ex, ey] = f.layoutItems();
        f.layoutAbsolute(out.width, out.height, ex, ey);
        finish(tree, node.index, m, out.width, out.height, ex, ey);
        fused->out = out;
        tree.caches[node.index].layout_entry = std::pair{full, out};
        tree.caches[node.index].root_space.reset();
        return out;
    }
    // A request that only measures stops short of this and writes no item positions.
    if (req.perform) {
        auto [ex, ey] = f.layoutItems();
        f.layoutAbsolute(out.width, out.height, ex, ey);
        finish(tree, node.index, m, out.width, out.height, ex, ey);
    }
    return out;
}

}  // namespace uilayout
