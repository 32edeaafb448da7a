// The interpreter keeps two ideas: SET_TRANSFORM records are written only when the transform the
// painter holds (tracked through its own save and restore) differs from the one a draw needs, and
// the current path stays in the user space it was started in until the transform changes under
// it, when it is baked into device space once.
#include "interpreter.h"

#include "arcs.h"
#include <core/log.h>
#include <canvas/css_color.h>
#include "css_font.h"
#include "numbers.h"
#include "ops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace dadizaviz {
namespace {

/// The list a stream may record: kListFloatsPerStreamFloat floats per stream float, at least
/// kListFloorFloats and never more than kListMaxFloats (so every count in it is an exact float).
/// A path that is never begun again is copied whole by every FILL, STROKE and CLIP, which without
/// this bound makes the list grow with the square of the stream.
constexpr int64_t kListFloatsPerStreamFloat = 32;
constexpr int64_t kListFloorFloats = int64_t{1} << 22;
constexpr int64_t kListMaxFloats = int64_t{1} << 24;
/// Floats of a record beyond its paths, paints and strokes, with a SET_TRANSFORM before it.
constexpr int64_t kRecordFixedFloats = 40;

struct State {
    Matrix transform;
    PaintData fillPaint;
    PaintData strokePaint;
    StrokeData stroke;
    int32_t font = 0;  // a slot of the interpreter's font table, shared by the saved states
    int32_t align = static_cast<int32_t>(TextAlign::START);
    int32_t baseline = static_cast<int32_t>(TextBaseline::ALPHABETIC);
    float letterSpacing = 0.0f;
    float globalAlpha = 1.0f;
};

/// What a saved entry holds beyond the list's SAVE and RESTORE records (a state and a transform),
/// counted in floats against the list's budget: a SAVE costs one float of the stream, and without
/// this count a 16 MB stream of SAVEs, each after a transform, held about 1.3 GB of saved states.
constexpr int64_t kSavedStateFloats =
    static_cast<int64_t>((sizeof(State) + sizeof(Matrix) + sizeof(uint32_t) + sizeof(float) - 1) / sizeof(float));

class Interpreter {
public:
    Interpreter(const float* stream, int32_t count, const char* const* strings, int32_t stringCount, float density,
                DrawList& out, InterpretWork& work)
        : mStream(stream), mCount(count), mStrings(strings), mStringCount(stringCount), mOut(out), mWork(work) {
        const float scale = density > 0.0f ? density : 1.0f;
        mBase = Matrix{scale, 0.0f, 0.0f, scale, 0.0f, 0.0f};
        mState.transform = mBase;
        mBudget = std::min(std::max(kListFloorFloats, kListFloatsPerStreamFloat * count), kListMaxFloats);
        mFonts.push_back(FontSlot{parseCssFont("10px sans-serif"), -1});
    }
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    int32_t run() {
        int32_t taken = 0;
        FramedOp op;
        while (frameOp(mStream, mCount, mPos, op)) {
            apply(op);
            if (mFull) {
                pkgLogf(2, "[canvas] the draw list reached its limit of %lld floats: the stream stops at op %d",
                        static_cast<long long>(mBudget), taken);
                break;
            }
            ++taken;
            mPos = op.next;
        }
        for (; mDepth > 0; --mDepth) mOut.restore();
        return taken;
    }

private:
    float f(const FramedOp& op, int k) const { return mStream[op.args + k]; }
    int32_t i(const FramedOp& op, int k) const { return truncToInt(mStream[op.args + k]); }
    /// The string-table entry v names, or -1 for none (out of range or null).
    int32_t entry(float v) const {
        const int32_t index = truncToInt(v);
        if (index < 0 || index >= mStringCount || !mStrings || !mStrings[index]) return -1;
        return index;
    }
    /// The per-entry memo of table, made on first use (one slot per string-table entry).
    template <class T>
    T& memo(std::vector<T>& table, int32_t index) {
        if (table.empty()) table.resize(static_cast<size_t>(mStringCount));
        return table[static_cast<size_t>(index)];
    }

    void sync() {
        if (mSynced != mState.transform) {
            mOut.setTransform(mState.transform);
            mSynced = mState.transform;
        }
    }

    /// The paint as recorded: the state's paint with the global alpha in its alpha field (the
    /// state itself keeps alpha 1), without copying its stops.
    struct RecordedPaint {
        explicit RecordedPaint(PaintData& p, float alpha) : paint(p) { paint.alpha = alpha; }
        ~RecordedPaint() { paint.alpha = 1.0f; }
        RecordedPaint(const RecordedPaint&) = delete;
        RecordedPaint& operator=(const RecordedPaint&) = delete;
        PaintData& paint;
    };

    /// parseCssColor of the string-table entry v names, parsed once per entry for this stream.
    bool color(float v, Color& out);
    /// The font-table slot of parseCssFont of the entry v names, parsed once per entry.
    int32_t font(float v);
    /// The list's string id of the entry (interned once per entry).
    int32_t textId(int32_t index);
    /// The list's string id of a font slot's family (interned once per slot).
    int32_t familyId(int32_t slot);

    void apply(const FramedOp& op);
    void applyGradient(PaintData& paint, const FramedOp& op);
    void applyDash(const FramedOp& op);
    void addUserPath(const Path& seg);
    bool currentPoint(float& x, float& y) const;
    /// The path to record in the current user space (the current path itself when it is held in
    /// that space), or null when there is none or the transform cannot map it back.
    const Path* resolvePath();
    void transformBy(const Matrix& m) { mState.transform = mState.transform.mul(m); }
    /// Whether a record of about this many floats (beyond kRecordFixedFloats) fits the budget,
    /// counting the RESTOREs still to close and the states, stops and dashes held by open SAVEs;
    /// when it does not, the stream stops at this op.
    bool room(int64_t floats) {
        const int64_t need = static_cast<int64_t>(mOut.floats.size()) + floats + kRecordFixedFloats + 2 * mDepth +
                             kSavedStateFloats * static_cast<int64_t>(mStack.size()) + mSavedFloats;
        if (need <= mBudget) return true;
        mFull = true;
        return false;
    }
    static int64_t paintFloats(const PaintData& p) { return 5 * static_cast<int64_t>(p.stops.size()); }
    static int64_t strokeFloats(const StrokeData& s) { return static_cast<int64_t>(s.dash.size()); }
    static int64_t stateFloats(const State& s) {
        return paintFloats(s.fillPaint) + paintFloats(s.strokePaint) + strokeFloats(s.stroke);
    }

    const float* mStream;
    int32_t mCount;
    const char* const* mStrings;
    int32_t mStringCount;
    DrawList& mOut;
    InterpretWork& mWork;
    int32_t mPos = 0;
    State mState;
    /// A saved state and the transform last written when it was saved, for `saves` open SAVEs.
    struct Saved {
        State state;
        Matrix synced;
        uint32_t saves = 1;
    };
    std::vector<Saved> mStack;
    Matrix mSynced;  // the painter starts every list in device pixels
    bool mSaveRun = false;  // the last op was a SAVE
    int32_t mDepth = 0;
    Path mUserPath;
    Matrix mPathMatrix;
    bool mPathMatrixSet = false;
    bool mPathBaked = false;
    Matrix mBase;
    Path mSeg;       // the segment of the path op being applied
    Path mResolved;  // the current path mapped into the current user space
    int64_t mBudget = 0;
    int64_t mSavedFloats = 0;  // stops and dashes held by the saved states
    bool mFull = false;

    // Memos per string-table entry, so a long text named by many ops costs its length once.
    struct ColorMemo {
        bool parsed = false;
        bool ok = false;
        Color color;
    };
    std::vector<ColorMemo> mColors;
    struct FontSlot {
        FontData font;
        int32_t familyId = -1;  // the family's string id in the list, -1 until recorded
    };
    std::vector<FontSlot> mFonts;   // slot 0: the default font
    std::vector<int32_t> mFontOf;   // entry -> font slot + 1 (0: not parsed yet)
    std::vector<int32_t> mTextOf;   // entry -> string id + 1 (0: not interned yet)
    int32_t mUnnamedFont = -1;      // the slot of parseCssFont("") for ops naming no entry
};

bool Interpreter::color(float v, Color& out) {
    const int32_t index = entry(v);
    if (index < 0 || !*mStrings[index]) return false;
    ColorMemo& slot = memo(mColors, index);
    if (!slot.parsed) {
        slot.parsed = true;
        slot.ok = parseCssColor(mStrings[index], slot.color);
    }
    if (slot.ok) out = slot.color;
    return slot.ok;
}

int32_t Interpreter::font(float v) {
    const int32_t index = entry(v);
    int32_t* known = index < 0 ? nullptr : &memo(mFontOf, index);
    if (known && *known > 0) return *known - 1;
    if (!known && mUnnamedFont >= 0) return mUnnamedFont;
    const char* text = index < 0 ? "" : mStrings[index];
    mWork.fontTextBytes += static_cast<int64_t>(std::strlen(text));
    const auto slot = static_cast<int32_t>(mFonts.size());
    mFonts.push_back(FontSlot{parseCssFont(text), -1});
    if (known) *known = slot + 1;
    else mUnnamedFont = slot;
    return slot;
}

int32_t Interpreter::textId(int32_t index) {
    int32_t& known = memo(mTextOf, index);
    if (known == 0) known = mOut.intern(mStrings[index]) + 1;
    return known - 1;
}

int32_t Interpreter::familyId(int32_t slot) {
    FontSlot& f = mFonts[static_cast<size_t>(slot)];
    if (f.familyId < 0) f.familyId = mOut.intern(f.font.family);
    return f.familyId;
}

void Interpreter::applyGradient(PaintData& paint, const FramedOp& op) {
    PaintData g = i(op, 0) == 1 ? PaintData::radial(f(op, 1), f(op, 2), f(op, 5), f(op, 3), f(op, 4), f(op, 6))
                                : PaintData::linear(f(op, 1), f(op, 2), f(op, 3), f(op, 4));
    const float* tail = mStream + op.tail;
    g.stops.reserve(static_cast<size_t>(op.tailCount));
    for (int32_t s = 0; s < op.tailCount; ++s) {
        Color c;
        if (color(tail[2 * s + 1], c)) g.stops.push_back(Stop{tail[2 * s], c});
    }
    g.normalize();
    paint = std::move(g);
}

void Interpreter::applyDash(const FramedOp& op) {
    if (op.tailCount < 1) {
        mState.stroke.dash.clear();
        return;
    }
    const float* tail = mStream + op.tail;
    float sum = 0.0f;
    for (int32_t k = 0; k < op.tailCount; ++k) {
        if (!(tail[k] >= 0.0f) || !std::isfinite(tail[k])) return;
        sum += tail[k];
    }
    std::vector<float> dash(tail, tail + op.tailCount);
    if (dash.size() % 2 == 1) {
        dash.insert(dash.end(), tail, tail + op.tailCount);
        sum *= 2.0f;
    }
    if (!(sum > 0.0f)) dash.clear();
    mState.stroke.dash = std::move(dash);
}

void Interpreter::addUserPath(const Path& seg) {
    if (seg.empty()) return;
    if (!mPathMatrixSet) {
        mPathMatrix = mState.transform;
        mPathMatrixSet = true;
    }
    if (!mPathBaked && mState.transform == mPathMatrix) {
        mUserPath.append(seg);
        return;
    }
    if (!mPathBaked) {
        Path baked;
        baked.append(mUserPath, &mPathMatrix);
        mUserPath = std::move(baked);
        mPathBaked = true;
    }
    mUserPath.append(seg, &mState.transform);
}

bool Interpreter::currentPoint(float& x, float& y) const {
    if (!mUserPath.hasCurrent) return false;
    if (!mPathBaked && mState.transform == mPathMatrix) {
        x = mUserPath.current[0];
        y = mUserPath.current[1];
        return true;
    }
    float dx = mUserPath.current[0], dy = mUserPath.current[1];
    if (!mPathBaked) mPathMatrix.map(dx, dy, dx, dy);
    Matrix inverse;
    if (!mState.transform.invert(inverse)) return false;
    inverse.map(dx, dy, x, y);
    return true;
}

const Path* Interpreter::resolvePath() {
    if (mUserPath.empty()) return nullptr;
    Matrix inverse;
    if (!mState.transform.invert(inverse)) return nullptr;
    if (!mPathBaked && mState.transform == mPathMatrix) return &mUserPath;
    mResolved.clear();
    if (mPathBaked) {
        mResolved.append(mUserPath, &inverse);
    } else {
        Path device;
        device.append(mUserPath, &mPathMatrix);
        mResolved.append(device, &inverse);
    }
    return &mResolved;
}

void Interpreter::apply(const FramedOp& op) {
    State& s = mState;
    // SAVEs with no other op between them save the same state: they share one saved entry.
    const bool saveRun = std::exchange(mSaveRun, false);
    switch (static_cast<Op>(op.op)) {
        case Op::SAVE:
            if (saveRun && !mStack.empty()) {
                if (!room(0)) break;
                ++mStack.back().saves;
            } else {
                if (!room(stateFloats(s) + kSavedStateFloats)) break;
                mSavedFloats += stateFloats(s);
                mStack.push_back(Saved{s, mSynced, 1});
            }
            mOut.save();
            ++mDepth;
            mSaveRun = true;
            break;
        case Op::RESTORE:
            if (mStack.empty()) break;
            if (--mStack.back().saves > 0) {
                mState = mStack.back().state;
                mSynced = mStack.back().synced;
            } else {
                mSavedFloats -= stateFloats(mStack.back().state);
                mState = std::move(mStack.back().state);
                mSynced = mStack.back().synced;
                mStack.pop_back();
            }
            mOut.restore();
            --mDepth;
            break;
        case Op::TRANSLATE: transformBy(Matrix{1, 0, 0, 1, f(op, 0), f(op, 1)}); break;
        case Op::SCALE: transformBy(Matrix{f(op, 0), 0, 0, f(op, 1), 0, 0}); break;
        case Op::ROTATE: transformBy(Matrix::rotation(f(op, 0))); break;
        case Op::TRANSFORM: transformBy(Matrix{f(op, 0), f(op, 1), f(op, 2), f(op, 3), f(op, 4), f(op, 5)}); break;
        case Op::SET_TRANSFORM:
            s.transform = mBase.mul(Matrix{f(op, 0), f(op, 1), f(op, 2), f(op, 3), f(op, 4), f(op, 5)});
            break;
        case Op::RESET_TRANSFORM: s.transform = mBase; break;
        case Op::GLOBAL_ALPHA:
            if (f(op, 0) >= 0.0f && f(op, 0) <= 1.0f) s.globalAlpha = f(op, 0);
            break;
        case Op::FILL_STYLE:
        case Op::STROKE_STYLE: {
            Color c;
            if (color(f(op, 0), c)) {
                PaintData& paint = op.op == static_cast<int32_t>(Op::FILL_STYLE) ? s.fillPaint : s.strokePaint;
                paint = PaintData();
                paint.color = c;
            }
            break;
        }
        case Op::FILL_GRADIENT: applyGradient(s.fillPaint, op); break;
        case Op::STROKE_GRADIENT: applyGradient(s.strokePaint, op); break;
        case Op::LINE_WIDTH:
            if (f(op, 0) > 0.0f && std::isfinite(f(op, 0))) s.stroke.width = f(op, 0);
            break;
        case Op::LINE_JOIN:
            if (i(op, 0) >= 0 && i(op, 0) <= 2) s.stroke.join = i(op, 0);
            break;
        case Op::LINE_CAP:
            if (i(op, 0) >= 0 && i(op, 0) <= 2) s.stroke.cap = i(op, 0);
            break;
        case Op::MITER_LIMIT:
            if (f(op, 0) > 0.0f && std::isfinite(f(op, 0))) s.stroke.miterLimit = f(op, 0);
            break;
        case Op::LINE_DASH: applyDash(op); break;
        case Op::LINE_DASH_OFFSET:
            if (std::isfinite(f(op, 0))) s.stroke.dashOffset = f(op, 0);
            break;
        case Op::FONT: s.font = font(f(op, 0)); break;
        case Op::TEXT_ALIGN:
            if (i(op, 0) >= 0 && i(op, 0) <= 4) s.align = i(op, 0);
            break;
        case Op::TEXT_BASELINE:
            if (i(op, 0) >= 0 && i(op, 0) <= 5) s.baseline = i(op, 0);
            break;
        case Op::LETTER_SPACING:
            if (std::isfinite(f(op, 0))) s.letterSpacing = f(op, 0);
            break;
        case Op::PATH_BEGIN:
            mUserPath.clear();
            mPathMatrixSet = false;
            mPathBaked = false;
            break;
        case Op::PATH_CLOSE: mUserPath.close(); break;
        case Op::MOVE_TO:
        case Op::LINE_TO:
        case Op::QUADRATIC_TO:
        case Op::BEZIER_TO:
        case Op::ARC:
        case Op::ARC_TO:
        case Op::ELLIPSE:
        case Op::RECT:
        case Op::ROUND_RECT: {
            Path& seg = mSeg;
            seg.clear();
            float cpx = 0.0f, cpy = 0.0f;
            const bool hasCurrent = op.op != static_cast<int32_t>(Op::MOVE_TO) &&
                                    op.op != static_cast<int32_t>(Op::RECT) &&
                                    op.op != static_cast<int32_t>(Op::ROUND_RECT) && currentPoint(cpx, cpy);
            switch (static_cast<Op>(op.op)) {
                case Op::MOVE_TO: seg.moveTo(f(op, 0), f(op, 1)); break;
                case Op::LINE_TO:
                    if (hasCurrent) seg.setCurrent(cpx, cpy);
                    seg.lineTo(f(op, 0), f(op, 1));
                    break;
                case Op::QUADRATIC_TO:
                    if (hasCurrent) seg.setCurrent(cpx, cpy);
                    seg.quadTo(f(op, 0), f(op, 1), f(op, 2), f(op, 3));
                    break;
                case Op::BEZIER_TO:
                    if (hasCurrent) seg.setCurrent(cpx, cpy);
                    seg.cubicTo(f(op, 0), f(op, 1), f(op, 2), f(op, 3), f(op, 4), f(op, 5));
                    break;
                case Op::ARC:
                    // A NaN flag counts as set (it is not 0).
                    appendArc(seg, hasCurrent, cpx, cpy, f(op, 0), f(op, 1), f(op, 2), f(op, 3), f(op, 4),
                              f(op, 5) != 0.0f);
                    break;
                case Op::ARC_TO:
                    appendArcTo(seg, hasCurrent, cpx, cpy, f(op, 0), f(op, 1), f(op, 2), f(op, 3), f(op, 4));
                    break;
                case Op::ELLIPSE:
                    appendEllipse(seg, hasCurrent, cpx, cpy, f(op, 0), f(op, 1), f(op, 2), f(op, 3), f(op, 4),
                                  f(op, 5), f(op, 6), f(op, 7) != 0.0f);
                    break;
                case Op::RECT: appendRect(seg, f(op, 0), f(op, 1), f(op, 2), f(op, 3)); break;
                default: appendRoundRect(seg, f(op, 0), f(op, 1), f(op, 2), f(op, 3), f(op, 4)); break;
            }
            addUserPath(seg);
            break;
        }
        case Op::FILL:
        case Op::CLIP: {
            const Path* path = resolvePath();
            if (!path || !room(static_cast<int64_t>(path->data.size()) + paintFloats(s.fillPaint))) break;
            sync();
            const FillRule rule = i(op, 0) == 1 ? FillRule::EVENODD : FillRule::NONZERO;
            if (op.op == static_cast<int32_t>(Op::FILL)) {
                const RecordedPaint paint(s.fillPaint, s.globalAlpha);
                mOut.fillPath(rule, paint.paint, *path);
            } else {
                mOut.clip(rule, *path);
            }
            break;
        }
        case Op::STROKE: {
            const Path* path = resolvePath();
            if (!path ||
                !room(static_cast<int64_t>(path->data.size()) + paintFloats(s.strokePaint) + strokeFloats(s.stroke)))
                break;
            sync();
            const RecordedPaint paint(s.strokePaint, s.globalAlpha);
            mOut.strokePath(s.stroke, paint.paint, *path);
            break;
        }
        case Op::FILL_RECT:
        case Op::STROKE_RECT: {
            if (!room(paintFloats(s.fillPaint) + paintFloats(s.strokePaint) + strokeFloats(s.stroke))) break;
            Path& rect = mSeg;
            rect.clear();
            appendRect(rect, f(op, 0), f(op, 1), f(op, 2), f(op, 3));
            sync();
            if (op.op == static_cast<int32_t>(Op::FILL_RECT)) {
                const RecordedPaint paint(s.fillPaint, s.globalAlpha);
                mOut.fillPath(FillRule::NONZERO, paint.paint, rect);
            } else {
                const RecordedPaint paint(s.strokePaint, s.globalAlpha);
                mOut.strokePath(s.stroke, paint.paint, rect);
            }
            break;
        }
        case Op::CLEAR_RECT:
            if (!room(0)) break;
            sync();
            mOut.clearRect(f(op, 0), f(op, 1), f(op, 2), f(op, 3));
            break;
        case Op::FILL_TEXT:
        case Op::STROKE_TEXT: {
            const int32_t index = entry(f(op, 0));
            if (index < 0 || !*mStrings[index] ||
                !room(paintFloats(s.fillPaint) + paintFloats(s.strokePaint) + strokeFloats(s.stroke)))
                break;
            sync();
            TextSettings t;
            t.x = f(op, 1);
            t.y = f(op, 2);
            t.maxWidth = f(op, 3) > 0.0f ? f(op, 3) : 0.0f;
            t.align = s.align;
            t.baseline = s.baseline;
            t.letterSpacing = s.letterSpacing;
            // The text is interned before the family.
            const int32_t text = textId(index);
            const FontData& font = mFonts[static_cast<size_t>(s.font)].font;
            const int32_t family = familyId(s.font);
            if (op.op == static_cast<int32_t>(Op::FILL_TEXT)) {
                const RecordedPaint paint(s.fillPaint, s.globalAlpha);
                mOut.fillText(text, t, font, family, paint.paint);
            } else {
                const RecordedPaint paint(s.strokePaint, s.globalAlpha);
                mOut.strokeText(text, t, font, family, s.stroke, paint.paint);
            }
            break;
        }
        case Op::DRAW_IMAGE: {
            const int32_t id = i(op, 0);
            if (id > 0 && f(op, 3) > 0.0f && f(op, 4) > 0.0f && room(0)) {
                sync();
                mOut.drawImage(id, f(op, 1), f(op, 2), f(op, 3), f(op, 4), f(op, 5), f(op, 6), f(op, 7), f(op, 8),
                               s.globalAlpha);
            }
            break;
        }
    }
}

}  // namespace

int32_t interpret(const float* stream, int32_t count, const char* const* strings, int32_t nstrings, float density,
                  DrawList& out, InterpretWork* work) {
    out.clear();
    InterpretWork ignored;
    if (!stream || count < 1) return 0;
    Interpreter interpreter(stream, count, strings, nstrings, density, out, work ? *work : ignored);
    return interpreter.run();
}

}  // namespace dadizaviz
