#pragma once
// The automation script's interpreter behind the script:: functions, with its outside reach in one
// table so tests can run it against fakes.
#include <cstdint>
#include <string>
#include <vector>

#include "automation/script.h"

namespace script {

/// What the interpreter uses beyond the sink and the platform layer.
struct Env {
    int32_t (*pendingRequests)();  // HTTP requests not yet completed
    int64_t (*steadyNs)();
    void (*sleepMs)(int ms);
    void* (*findNode)(const char* text);
    int (*emptyEditables)(void** out, int capacity);
    std::string (*nodeName)(void* node);
    const char* (*debugDump)();
};
Env defaultEnv();

/// A non-empty text that reads whole as a number.
bool isEntireNumber(const std::string& text);
/// UI points to pixels: points x scale + 0.5, truncated (clamped to the int range, NaN as 0).
int32_t toPixels(float points);

/// Sends each code point of a script text to typeChar: \\, \b, \e and \n are a backslash, 8, 27
/// and 13; any other backslash is itself. Stops at a UTF-8 sequence cut short by the end.
void typeText(const std::string& text, const std::function<void(uint32_t)>& typeChar);

class Runner {
public:
    explicit Runner(Env env = defaultEnv()) : mEnv(env) {}
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    /// Replaces the script; the next step starts at its first command.
    void start(std::vector<ScriptCmd> commands, const Sink& sink, std::string dumpRestorePath);
    bool loaded() const { return mLoaded; }
    bool step(int64_t nowMs, int32_t frame);
    void afterFrame(bool rendered);
    std::vector<std::string> takePick();

private:
    enum class Outcome { Wait, Done, Failed };
    struct Result {
        Outcome outcome;
        std::string message;
    };
    static Result wait() { return {Outcome::Wait, {}}; }
    static Result done() { return {Outcome::Done, {}}; }
    static Result fail(std::string message) { return {Outcome::Failed, std::move(message)}; }

    struct Point {
        float x = 0.0f;
        float y = 0.0f;
    };
    // One command's progress; cleared when it ends.
    struct StepState {
        bool started = false;
        int64_t startMs = 0;
        int32_t startFrame = 0;
        int32_t state = 0;
        bool capturePending = false;
        bool pointsResolved = false;
        Point points[2];
        size_t pointCount = 0;
        size_t nextArg = 0;  // the first argument after the points
        std::vector<void*> fields;
        size_t fieldIndex = 0;
        int32_t fieldState = 0;
        int64_t fieldStartMs = 0;
        Point fieldPoint;
        void* reachTarget = nullptr;
        int32_t attempts = 0;
    };
    // A finished command waiting for fetch requests to go quiet before its done line.
    struct Settling {
        bool active = false;
        int32_t line = 0;
        std::string word;
        int32_t quietSteps = 0;
        int64_t deadlineNs = 0;
    };

    int64_t elapsedMs() const { return mNowMs - mSe.startMs; }
    int32_t elapsedFrames() const { return mFrame - mSe.startFrame; }
    void finish(const ScriptCmd& cmd, const Result& r);
    Result run(const ScriptCmd& cmd);

    // Points and targets.
    Result resolvePoints(const ScriptCmd& cmd, size_t count, bool hoverOnly);
    Result lookupTarget(const std::string& text, void*& node, float rect[4]);
    Result reach(void* node, bool hoverOnly, Point& out, const std::string* argument);
    void press(Point p);
    bool hasPointerSink() const;

    // Commands.
    Result cmdTap(const ScriptCmd& cmd);
    Result cmdDrag(const ScriptCmd& cmd);
    Result cmdHold(const ScriptCmd& cmd);
    Result cmdScroll(const ScriptCmd& cmd);
    Result cmdFill(const ScriptCmd& cmd);
    Result cmdKey(const ScriptCmd& cmd);
    Result cmdKeyUpDown(const ScriptCmd& cmd);
    Result cmdType(const ScriptCmd& cmd);
    Result cmdLook(const ScriptCmd& cmd);
    Result cmdMouseTo(const ScriptCmd& cmd);
    Result cmdWheel(const ScriptCmd& cmd);
    Result cmdStick(const ScriptCmd& cmd);
    Result cmdGamepad(const ScriptCmd& cmd);
    Result cmdCamera(const ScriptCmd& cmd);
    Result cmdView(const ScriptCmd& cmd);
    Result cmdClip(const ScriptCmd& cmd);
    Result cmdDump(const ScriptCmd& cmd);
    Result cmdShot(const ScriptCmd& cmd);

    Env mEnv;
    Sink mSink;
    std::vector<ScriptCmd> mScript;
    size_t mScriptPc = 0;
    std::vector<std::string> mPick;
    std::string mDumpRestore;
    bool mLoaded = false;
    bool mEndPrinted = false;
    int64_t mNowMs = 0;
    int32_t mFrame = 0;
    StepState mSe;
    Settling mSettling;
};

/// The process's interpreter behind script::load and the other functions.
Runner& runner();

}  // namespace script
