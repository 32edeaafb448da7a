/*
 * Runs a loaded script one command at a time, driven by repeated calls to step. A command that
 * must wait keeps its progress in mSe and is run again by the next step; finish logs the result,
 * moves on to the next command and clears mSe. If requests are pending when a command succeeds,
 * mSettling holds back its done line and the following command. Commands that need positions get
 * them from resolvePoints, which can take several steps while reach scrolls. start must come
 * first, since step does nothing until a script is loaded.
 */
#include "automation/script_runner.h"

#include <core/log.h>
#include <core/log_text.h>
#include <uiruntime/lookups.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/platform.h"
#include "services/resources.h"

namespace script {
namespace {

constexpr int64_t kSettleDeadlineNs = 5'000'000'000;
constexpr int kSettleSleepMs = 8;
constexpr int32_t kQuietStepsBeforeDone = 2;
constexpr int32_t kMaxReachAttempts = 64;

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Env defaultEnv() {
    return Env{resources::pendingRequests, steadyNowNs, platform::sleepMs, pkgFindNode, pkgEmptyEditables, pkgNodeName,
               pkgDebugDump};
}

Runner& runner() {
    static Runner instance;
    return instance;
}

bool loaded() { return runner().loaded(); }
bool step(int64_t nowMs, int32_t frame) { return runner().step(nowMs, frame); }
void afterFrame(bool rendered) { runner().afterFrame(rendered); }
std::vector<std::string> takePick() { return runner().takePick(); }

// Resets all progress along with the script, so a second start in the middle of a command leaves
// nothing of the old one behind.
void Runner::start(std::vector<ScriptCmd> commands, const Sink& sink, std::string dumpRestorePath) {
    mScript = std::move(commands);
    mSink = sink;
    mDumpRestore = std::move(dumpRestorePath);
    mScriptPc = 0;
    mPick.clear();
    mSe = StepState{};
    mSettling = Settling{};
    mEndPrinted = false;
    mLoaded = true;
}

std::vector<std::string> Runner::takePick() { return std::exchange(mPick, {}); }

bool Runner::step(int64_t nowMs, int32_t frame) {
    if (!mLoaded) return false;
    mNowMs = nowMs;
    mFrame = frame;
    // Commands that finish at once with no requests pending run one after another within a single
    // step. The loop leaves when something has to wait or the script has ended.
    for (;;) {
        if (mSettling.active) {
            const int32_t pending = mEnv.pendingRequests();
            // The deadline uses the steady clock, not nowMs. Once it passes, the command counts as
            // done even with requests still pending, so a request that hangs cannot stall the
            // script.
            if (pending > 0 && mEnv.steadyNs() < mSettling.deadlineNs) {
                mSettling.quietSteps = 0;
                mEnv.sleepMs(kSettleSleepMs);
                return false;
            }
            // A finished request may lead to another, so the count must be seen at zero on two
            // steps in a row, and the done line comes on the next one. A new request in between
            // sets quietSteps back to 0.
            if (pending <= 0 && mSettling.quietSteps < kQuietStepsBeforeDone) {
                ++mSettling.quietSteps;
                return false;
            }
            pkgPrintf("[script] #%d done %s\n", mSettling.line, mSettling.word.c_str());
            mSettling = Settling{};
        }
        if (mScriptPc >= mScript.size()) {
            // Printed once, while this and later steps keep returning true.
            if (!mEndPrinted) pkgPrintf("[script] end\n");
            mEndPrinted = true;
            return true;
        }
        const ScriptCmd& cmd = mScript[mScriptPc];
        // The start time and frame are taken on the first attempt only. Later attempts of the same
        // command measure against them.
        if (!mSe.started) {
            mSe.started = true;
            mSe.startMs = nowMs;
            mSe.startFrame = frame;
            mSe.state = 0;
        }
        Result r = run(cmd);
        if (r.outcome == Outcome::Wait) return false;
        finish(cmd, r);
    }
}

void Runner::afterFrame(bool rendered) {
    // Completes a command that left capturePending set. Without one this does nothing, so it can
    // follow each frame.
    if (!mSe.capturePending || mScriptPc >= mScript.size()) return;
    mSe.capturePending = false;
    mSink.endFrameDump(mDumpRestore.empty() ? nullptr : mDumpRestore.c_str(), rendered);
    finish(mScript[mScriptPc], done());
}

void Runner::finish(const ScriptCmd& cmd, const Result& r) {
    // A failure skips settling: the script goes on with the next command at once, even with
    // requests pending.
    if (r.outcome == Outcome::Failed) {
        pkgPrintf("[script] #%d error %s: %s\n", cmd.line, logSafe(cmd.word).c_str(), logSafe(r.message).c_str());
    } else if (mEnv.pendingRequests() > 0) {
        mSettling = Settling{true, cmd.line, cmd.word, 0, mEnv.steadyNs() + kSettleDeadlineNs};
    } else {
        pkgPrintf("[script] #%d done %s\n", cmd.line, cmd.word.c_str());
    }
    ++mScriptPc;
    // Drops the found points, the target node and the attempt count, so the next command starts
    // clean.
    mSe = StepState{};
}

// ---- points and targets

bool isEntireNumber(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    strtod(text.c_str(), &end);
    // The number must use up the text: 12.5 passes, 12px stops at the p and fails.
    return end == text.c_str() + text.size();
}

int32_t toPixels(float points) {
    const float f = points * static_cast<float>(platform::uiScale()) + 0.5f;
    // NaN is the one value unequal to itself, and converting it to an integer is undefined.
    if (!(f == f)) return 0;
    if (f <= static_cast<float>(INT_MIN)) return INT_MIN;
    // INT_MAX as a float rounds up to 2147483648, so >= also catches that value, which the cast
    // below could not hold.
    if (f >= static_cast<float>(INT_MAX)) return INT_MAX;
    return static_cast<int32_t>(f);
}

bool Runner::hasPointerSink() const { return mSink.pointerDown && mSink.pointerMove && mSink.pointerUp; }

// Calls pointerDown without testing it, so hasPointerSink must be true beforehand.
void Runner::press(Point p) {
    if (mSink.setPointerMode) mSink.setPointerMode(1);
    mSink.pointerDown(0, toPixels(p.x), toPixels(p.y));
}

// On success rect holds x, y, width and height. Each failure has its own message, so the log tells
// an unknown name from an element that is not laid out.
Runner::Result Runner::lookupTarget(const std::string& text, void*& node, float rect[4]) {
    if (!mSink.nodeRect)
        return fail("\"" + text + "\": this host has no UI to resolve a target in \u2014 give X Y coordinates");
    node = mEnv.findNode(text.c_str());
    if (!node) return fail("no element named or labeled \"" + text + "\" on the current screen");
    if (!mSink.nodeRect(node, rect[0], rect[1], rect[2], rect[3]))
        return fail("\"" + text + "\" is not on screen (hidden, or not laid out yet)");
    return done();
}

// One reachNode attempt per step. The argument, when given, prefixes a failure unless it is the
// node's own name.
Runner::Result Runner::reach(void* node, bool hoverOnly, Point& out, const std::string* argument) {
    std::string message;
    float x = out.x, y = out.y;
    // A result of 0 means reached, 1 means try again on a later step, anything else is a failure
    // explained in message. Attempts are numbered from 0, and a 1 from the 64th call gives up. out
    // changes only on success.
    const int r = mSink.reachNode(node, mSe.attempts++, hoverOnly, x, y, message);
    if (r == 0) {
        out = {x, y};
        return done();
    }
    if (r == 1 && mSe.attempts < kMaxReachAttempts) return wait();
    if (r == 1) message = "kept scrolling without bringing it into view";
    if (argument && mEnv.nodeName(node) != *argument) message = "\"" + *argument + "\" \u2192 " + message;
    return fail(message);
}

Runner::Result Runner::resolvePoints(const ScriptCmd& cmd, size_t count, bool hoverOnly) {
    // A command that waits after its points were found calls this again on each step and gets the
    // stored points.
    if (mSe.pointsResolved) return done();
    const std::vector<std::string>& args = cmd.args;
    // pointCount and nextArg live in mSe, so a step that had to wait resumes at the same point.
    while (mSe.pointCount < count) {
        const size_t i = mSe.nextArg;
        Point& p = mSe.points[mSe.pointCount];
        // Only a quoted first target is scrolled into view. Later targets, and unquoted names,
        // must already have a rectangle on screen.
        if (mSe.pointCount == 0 && mSink.reachNode && i < args.size() && cmd.quoted[i]) {
            if (!mSe.reachTarget) {
                float rect[4];
                Result found = lookupTarget(args[i], mSe.reachTarget, rect);
                if (found.outcome != Outcome::Done) return found;
                // The centre of the rectangle: x 10, y 20, width 100, height 40 give (60, 40). The
                // node is looked up once and kept for the following attempts.
                p = {rect[0] + rect[2] * 0.5f, rect[1] + rect[3] * 0.5f};
            }
            Result r = reach(mSe.reachTarget, hoverOnly, p, &args[i]);
            if (r.outcome != Outcome::Done) return r;
            mSe.nextArg = i + 1;
        } else if (i >= args.size()) {
            return fail("want X Y or a quoted \"target\"");
        } else if (cmd.quoted[i] || !isEntireNumber(args[i])) {
            void* node = nullptr;
            float rect[4];
            Result found = lookupTarget(args[i], node, rect);
            if (found.outcome != Outcome::Done) return found;
            p = {rect[0] + rect[2] * 0.5f, rect[1] + rect[3] * 0.5f};
            if (mSink.pressPoint) mSink.pressPoint(node, p.x, p.y);
            mSe.nextArg = i + 1;
        } else {
            // A bare number must be followed by a second one. The pair takes two arguments, a
            // target only one.
            if (i + 1 >= args.size() || cmd.quoted[i + 1] || !isEntireNumber(args[i + 1]))
                return fail("want X Y (two numbers) or a quoted \"target\"");
            p = {strtof(args[i].c_str(), nullptr), strtof(args[i + 1].c_str(), nullptr)};
            mSe.nextArg = i + 2;
        }
        ++mSe.pointCount;
    }
    mSe.pointsResolved = true;
    // Timings count from the moment the points were found.
    mSe.startMs = mNowMs;
    mSe.startFrame = mFrame;
    return done();
}

}  // namespace script
