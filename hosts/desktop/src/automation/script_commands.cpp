/*
 * Carries out script commands as small state machines that are called again until they report an
 * end. run() picks the handler by the command's word; a handler answers done(), wait() or fail(),
 * and wait() means it wants another call. Progress between calls lives in mSe, and the handlers
 * count on its state being 0 when a command starts. Pointer and text actions go out through mSink,
 * whose callbacks are checked before use because a host may lack them; keys, mouse, wheel and pads
 * go to the platform layer, camera and view to the camera module.
 */
#include "automation/script_runner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "automation/camera_override.h"
#include "platform/platform.h"
#include "services/resources.h"

namespace script {
namespace {

constexpr int kMaxFillFields = 64;
constexpr int64_t kPressMs = 32;
// Counted from the same start as kPressMs: release at 32 ms, then another 32 ms before the tap
// counts as over.
constexpr int64_t kTapMs = 64;
constexpr int kDefaultDragMs = 300;
constexpr const char* kDefaultFillText = "9001234567";

constexpr const char* kNoPointerSink = "unsupported on this host (no pointer sink)";
constexpr const char* kNoUi = "unsupported on this host (no UI)";
constexpr const char* kNoTextInput = "unsupported on this host (no text input)";
constexpr const char* kNoFrameDump = "unsupported on this host (no frame dump)";

// The argument must exist, so callers check the count first; text that is no number reads as 0.
float argFloat(const ScriptCmd& cmd, size_t i) { return static_cast<float>(atof(cmd.args[i].c_str())); }
int argInt(const ScriptCmd& cmd, size_t i) { return atoi(cmd.args[i].c_str()); }

// The pixel a fraction f (0..1) of the way from a to b; wide arithmetic, so far-apart ends
// (clamped to the int range) cannot overflow.
int32_t lerpPixel(int32_t a, int32_t b, float f) {
    // Adding 0.5 before the cast rounds a forward step to the nearest pixel: from 10 to 15 at 0.5
    // the step is 3.0, giving pixel 13.
    const int64_t step = static_cast<int64_t>(static_cast<float>(int64_t{b} - a) * f + 0.5f);
    return static_cast<int32_t>(std::clamp<int64_t>(a + step, INT32_MIN, INT32_MAX));
}

}  // namespace

// Decodes UTF-8 and four backslash escapes, calling typeChar once per resulting code point;
// typeChar must be set.
void typeText(const std::string& text, const std::function<void(uint32_t)>& typeChar) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\\') {
            const char next = i + 1 < n ? text[i + 1] : '\0';
            uint32_t escaped = 0;
            switch (next) {
                case '\\': escaped = '\\'; break;
                case 'b': escaped = 8; break;
                case 'e': escaped = 27; break;
                case 'n': escaped = 13; break;
                default: break;
            }
            if (escaped != 0) {
                typeChar(escaped);
                i += 2;
            } else {
                // An unknown escape, or a backslash at the very end, types the backslash itself;
                // the character after it is handled by the next round.
                typeChar('\\');
                i += 1;
            }
            continue;
        }
        if (b < 0x80) {
            typeChar(b);
            i += 1;
            continue;
        }
        const size_t length = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
        // A sequence cut short by the end of the text stops the typing rather than reading beyond
        // the string.
        if (i + length > n) return;
        // The lead byte gives its low bits and every further byte six more: C3 A9 becomes 3 << 6 |
        // 0x29, which is E9.
        uint32_t cp = length == 2 ? (b & 0x1Fu) : length == 3 ? (b & 0x0Fu) : (b & 0x07u);
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        typeChar(cp);
        i += length;
    }
}

Runner::Result Runner::run(const ScriptCmd& cmd) {
    const std::string& w = cmd.word;
    if (w == "tap") return cmdTap(cmd);
    if (w == "drag") return cmdDrag(cmd);
    if (w == "hold") return cmdHold(cmd);
    if (w == "scroll") return cmdScroll(cmd);
    if (w == "fill") return cmdFill(cmd);
    if (w == "pick") {
        if (cmd.args.empty()) return fail("want \"PATH\" [\"PATH\"\u2026]");
        // Replaces the paths of an earlier "pick" that takePick() has not yet handed over.
        mPick = cmd.args;
        return done();
    }
    if (w == "key") return cmdKey(cmd);
    if (w == "keydown" || w == "keyup") return cmdKeyUpDown(cmd);
    if (w == "type") return cmdType(cmd);
    if (w == "look") return cmdLook(cmd);
    if (w == "mouseto") return cmdMouseTo(cmd);
    if (w == "wheel") return cmdWheel(cmd);
    if (w == "stick") return cmdStick(cmd);
    if (w == "gamepad") return cmdGamepad(cmd);
    // A missing number counts as 0, so the command ends on its first call.
    if (w == "wait") return elapsedMs() >= (cmd.args.empty() ? 0 : argInt(cmd, 0)) ? done() : wait();
    if (w == "frames") return elapsedFrames() >= (cmd.args.empty() ? 0 : argInt(cmd, 0)) ? done() : wait();
    if (w == "camera") return cmdCamera(cmd);
    if (w == "view") return cmdView(cmd);
    if (w == "clip") return cmdClip(cmd);
    if (w == "dump") return cmdDump(cmd);
    if (w == "shot") return cmdShot(cmd);
    return fail("unknown command");
}

// resolvePoints() runs on each call and must report Done before mSe.points may be read. The
// else-if chain allows one step per call, so even after a long frame the press and the release
// fall into different calls.
Runner::Result Runner::cmdTap(const ScriptCmd& cmd) {
    if (!hasPointerSink()) return fail(kNoPointerSink);
    Result r = resolvePoints(cmd, 1, false);
    if (r.outcome != Outcome::Done) return r;
    const Point p = mSe.points[0];
    if (mSe.state == 0) {
        press(p);
        mSe.state = 1;
    } else if (mSe.state == 1 && elapsedMs() >= kPressMs) {
        mSink.pointerUp(0, toPixels(p.x), toPixels(p.y));
        mSe.state = 2;
    } else if (mSe.state == 2 && elapsedMs() >= kTapMs) {
        return done();
    }
    return wait();
}

Runner::Result Runner::cmdDrag(const ScriptCmd& cmd) {
    if (!hasPointerSink()) return fail(kNoPointerSink);
    Result r = resolvePoints(cmd, 2, false);
    if (r.outcome != Outcome::Done) return r;
    int ms = mSe.nextArg < cmd.args.size() ? argInt(cmd, mSe.nextArg) : kDefaultDragMs;
    // Zero and negative durations become 1, which keeps the division below defined.
    if (ms < 2) ms = 1;
    const Point a = mSe.points[0], b = mSe.points[1];
    if (mSe.state == 0) {
        press(a);
        mSe.state = 1;
    } else if (mSe.state == 1) {
        const int64_t t = elapsedMs();
        if (t < ms) {
            const float f = static_cast<float>(t) / static_cast<float>(ms);
            mSink.pointerMove(0, lerpPixel(toPixels(a.x), toPixels(b.x), f), lerpPixel(toPixels(a.y), toPixels(b.y), f));
        } else {
            // Frames at 290 and 306 ms of a 300 ms drag never hit the full fraction, so the end
            // point is sent explicitly before the release.
            mSink.pointerMove(0, toPixels(b.x), toPixels(b.y));
            mSink.pointerUp(0, toPixels(b.x), toPixels(b.y));
            mSe.state = 2;
        }
    } else if (elapsedMs() >= ms + kPressMs) {
        return done();
    }
    return wait();
}

Runner::Result Runner::cmdHold(const ScriptCmd& cmd) {
    if (!hasPointerSink()) return fail(kNoPointerSink);
    Result r = resolvePoints(cmd, 1, false);
    if (r.outcome != Outcome::Done) return r;
    // Checked only after the points are resolved, because nextArg is not known earlier.
    if (mSe.nextArg >= cmd.args.size()) return fail("want POINT MS");
    const int ms = argInt(cmd, mSe.nextArg);
    const Point p = mSe.points[0];
    if (mSe.state == 0) {
        press(p);
        mSe.state = 1;
    } else if (mSe.state == 1 && elapsedMs() >= ms) {
        mSink.pointerUp(0, toPixels(p.x), toPixels(p.y));
        mSe.state = 2;
    } else if (mSe.state == 2 && elapsedMs() >= ms + kPressMs) {
        return done();
    }
    return wait();
}

Runner::Result Runner::cmdScroll(const ScriptCmd& cmd) {
    if (cmd.args.empty() || cmd.quoted[0] || !isEntireNumber(cmd.args[0])) return fail("want DELTA [\"target\"]");
    if (!mSink.scrollBy) return fail(kNoUi);
    // This comes before the lookup so that the target is neither searched nor scrolled a second
    // time.
    if (mSe.state != 0) return done();
    void* node = nullptr;
    const bool hasTarget = cmd.args.size() > 1;
    if (hasTarget) {
        float rect[4];
        Result found = lookupTarget(cmd.args[1], node, rect);
        if (found.outcome != Outcome::Done) return found;
    }
    if (!mSink.scrollBy(node, argFloat(cmd, 0)))
        return fail(hasTarget ? "the target is not (and contains no) scrollable" : "no scrollable on the current screen");
    mSe.state = 1;
    return wait();
}

// Fills the empty fields one after another, each through its own press, release and typing. Times
// are taken from fieldStartMs, because elapsedMs() covers the whole command and not the current
// field.
Runner::Result Runner::cmdFill(const ScriptCmd& cmd) {
    if (!hasPointerSink() || !mSink.typeChar || !mSink.nodeRect) return fail(kNoUi);
    if (mSe.state == 0) {
        void* found[kMaxFillFields];
        // The list is taken once and kept: typed fields are no longer empty, so a fresh query on a
        // later call would not match fieldIndex.
        int count = mEnv.emptyEditables(found, kMaxFillFields);
        // The clamps keep the copy below inside found, whatever count comes back.
        if (count < 0) count = 0;
        if (count > kMaxFillFields) count = kMaxFillFields;
        mSe.fields.assign(found, found + count);
        mSe.state = 1;
    }
    // Both branches yield a temporary string, a copy in the second case, whose life the reference
    // extends to the end of the function.
    const std::string& text = cmd.args.empty() ? std::string(kDefaultFillText) : cmd.args[0];
    // Sub-states per field: 0 take its rectangle, 1 reach and press, 2 release, 3 type, 4 next.
    while (mSe.fieldIndex < mSe.fields.size()) {
        void* field = mSe.fields[mSe.fieldIndex];
        switch (mSe.fieldState) {
            case 0: {
                float x, y, w, h;
                if (!mSink.nodeRect(field, x, y, w, h)) {
                    // A field that is not on screen is skipped within the same call; fieldState is
                    // still 0 for the next one.
                    ++mSe.fieldIndex;
                    continue;
                }
                mSe.fieldPoint = {x + w * 0.5f, y + h * 0.5f};
                mSe.attempts = 0;
                // Set before reaching starts, so that calls repeated while scrolling resume in
                // case 1 and do not reset the attempts.
                mSe.fieldState = 1;
                [[fallthrough]];
            }
            case 1:
                if (mSink.reachNode) {
                    Result r = reach(field, false, mSe.fieldPoint, nullptr);
                    if (r.outcome != Outcome::Done) return r;
                }
                press(mSe.fieldPoint);
                mSe.fieldStartMs = mNowMs;
                mSe.fieldState = 2;
                return wait();
            case 2:
                if (mNowMs - mSe.fieldStartMs >= kPressMs) {
                    mSink.pointerUp(0, toPixels(mSe.fieldPoint.x), toPixels(mSe.fieldPoint.y));
                    mSe.fieldState = 3;
                }
                return wait();
            case 3:
                if (mNowMs - mSe.fieldStartMs >= kTapMs) {
                    typeText(text, mSink.typeChar);
                    mSe.fieldState = 4;
                }
                return wait();
            default:
                // Reached one call after the typing; the loop goes straight on to the next field,
                // or ends the command after the last.
                ++mSe.fieldIndex;
                mSe.fieldState = 0;
                continue;
        }
    }
    return done();
}

Runner::Result Runner::cmdKey(const ScriptCmd& cmd) {
    if (cmd.args.size() < 2) return fail("want CODE MS");
    if (mSe.state == 0) {
        platform::injectKey(cmd.args[0], true);
        mSe.state = 1;
    } else if (mSe.state == 1) {
        // Even with MS 0 the press and the release fall into different calls.
        if (elapsedMs() >= argInt(cmd, 1)) {
            platform::injectKey(cmd.args[0], false);
            mSe.state = 2;
        }
    } else {
        return done();
    }
    return wait();
}

Runner::Result Runner::cmdKeyUpDown(const ScriptCmd& cmd) {
    if (cmd.args.empty()) return fail("want CODE");
    if (mSe.state != 0) return done();
    platform::injectKey(cmd.args[0], cmd.word == "keydown");
    mSe.state = 1;
    return wait();
}

Runner::Result Runner::cmdType(const ScriptCmd& cmd) {
    if (cmd.args.empty()) return fail("want TEXT");
    if (!mSink.typeChar) return fail(kNoTextInput);
    if (mSe.state != 0) return done();
    typeText(cmd.args[0], mSink.typeChar);
    mSe.state = 1;
    return wait();
}

Runner::Result Runner::cmdLook(const ScriptCmd& cmd) {
    if (cmd.args.size() < 2) return fail("want DX DY [MS]");
    // Rounds the duration to steps of 16 ms: 100 gives 108 / 16 = 6 moves, each with a sixth of
    // the way. The 64-bit sum cannot overflow for a huge MS, and anything too short still makes
    // one move.
    int moves = cmd.args.size() > 2 ? static_cast<int>((int64_t{argInt(cmd, 2)} + 8) / 16) : 1;
    if (moves < 1) moves = 1;
    if (elapsedFrames() >= moves) return done();
    platform::injectMouseMove(atof(cmd.args[0].c_str()) / moves, atof(cmd.args[1].c_str()) / moves);
    ++mSe.state;
    return wait();
}

Runner::Result Runner::cmdMouseTo(const ScriptCmd& cmd) {
    Result r = resolvePoints(cmd, 1, true);
    if (r.outcome != Outcome::Done) return r;
    if (mSe.state == 0) {
        const Point p = mSe.points[0];
        platform::injectMouseTo(p.x, p.y);
        if (mSink.hoverTo) mSink.hoverTo(toPixels(p.x), toPixels(p.y));
        mSe.state = 1;
    }
    return elapsedFrames() > 1 ? done() : wait();
}

Runner::Result Runner::cmdWheel(const ScriptCmd& cmd) {
    if (cmd.args.size() < 2) return fail("want DX DY [X Y]");
    if (mSe.state != 0) return done();
    float dx = argFloat(cmd, 0), dy = argFloat(cmd, 1);
    // An axis the UI consumes is zeroed, so the platform layer receives just the rest: for 0 3 100
    // 50 with the vertical step consumed, it gets 0, 0.
    if (cmd.args.size() >= 4 && mSink.wheelAt) {
        const int32_t x = toPixels(argFloat(cmd, 2)), y = toPixels(argFloat(cmd, 3));
        if (dy != 0.0f && mSink.wheelAt(dy, x, y, 0)) dy = 0.0f;
        if (dx != 0.0f && mSink.wheelAt(dx, x, y, 1)) dx = 0.0f;
    }
    platform::injectWheel(dx, dy);
    mSe.state = 1;
    return wait();
}

Runner::Result Runner::cmdStick(const ScriptCmd& cmd) {
    if (cmd.args.size() < 4) return fail("want PAD left|right|triggers X Y");
    if (mSe.state != 0) return done();
    const std::string& side = cmd.args[1];
    int axis;
    // Each side owns two neighbouring axes, X first: left 0 and 1, right 2 and 3, triggers 4 and
    // 5.
    if (side == "left") axis = 0;
    else if (side == "right") axis = 2;
    else if (side == "triggers") axis = 4;
    else return fail("want left|right|triggers");
    const int pad = argInt(cmd, 0);
    platform::injectPadAxis(pad, axis, argFloat(cmd, 2));
    platform::injectPadAxis(pad, axis + 1, argFloat(cmd, 3));
    mSe.state = 1;
    return wait();
}

Runner::Result Runner::cmdGamepad(const ScriptCmd& cmd) {
    if (cmd.args.size() < 2) return fail("want PAD connect|disconnect");
    if (mSe.state != 0) return done();
    platform::injectPadConnected(argInt(cmd, 0), cmd.args[1] == "connect");
    mSe.state = 1;
    return wait();
}

Runner::Result Runner::cmdCamera(const ScriptCmd& cmd) {
    if (mSe.state != 0) return done();
    const std::vector<std::string>& a = cmd.args;
    if (!a.empty() && a[0] == "off") {
        camera::clear();
    } else {
        if (a.size() < 6) return fail("want EX EY EZ TX TY TZ [FOV] | off");
        // Rebuilds the textual form so that setCameraSpec() applies the same rules as for the
        // environment variable: 1 2 3 0 0 0 45 becomes 1,2,3;0,0,0;45.
        std::string spec = a[0] + "," + a[1] + "," + a[2] + ";" + a[3] + "," + a[4] + "," + a[5];
        if (a.size() > 6) spec += ";" + a[6];
        if (!camera::setCameraSpec(spec)) return fail("want EX EY EZ TX TY TZ [FOV] | off");
    }
    mSe.state = 1;
    return wait();
}

Runner::Result Runner::cmdView(const ScriptCmd& cmd) {
    if (mSe.state != 0) return done();
    const std::vector<std::string>& a = cmd.args;
    if (a.empty()) return fail("want iso|top|front|side|back [FOV] | off");
    if (a[0] == "off") {
        camera::clear();
    } else {
        std::string spec = a[0];
        if (a.size() > 1) spec += ";" + a[1];
        if (!camera::setViewSpec(spec)) return fail("want iso|top|front|side|back [FOV] | off");
    }
    mSe.state = 1;
    return wait();
}

Runner::Result Runner::cmdClip(const ScriptCmd& cmd) {
    if (!mSink.setDumpClip) return fail(kNoFrameDump);
    const std::vector<std::string>& a = cmd.args;
    // A quoted first word is a target even if it reads "off", so the checks for that word and for
    // four numbers apply to unquoted input alone.
    if (a.empty() || (!cmd.quoted[0] && a[0] != "off" && a.size() < 4)) return fail("want X Y W H | \"target\" | off");
    if (!cmd.quoted[0] && a[0] == "off") {
        mSink.setDumpClip(0, 0, 0, 0);
        return done();
    }
    float rect[4];
    if (cmd.quoted[0]) {
        void* node = nullptr;
        Result found = lookupTarget(a[0], node, rect);
        if (found.outcome != Outcome::Done) return found;
    } else {
        for (size_t i = 0; i < 4; ++i) rect[i] = argFloat(cmd, i);
    }
    // The rectangle is fixed at this moment; the clip does not follow a target that moves later.
    mSink.setDumpClip(toPixels(rect[0]), toPixels(rect[1]), toPixels(rect[2]), toPixels(rect[3]));
    return done();
}

namespace {

// Compares whole path components, so /work-old is not within /work, as a string prefix test would
// claim. Equal paths count as within.
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Where a dump may go: below the working folder or the launch folder, links resolved; empty when
// the path leads anywhere else.
std::filesystem::path dumpTarget(const std::string& given) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The file itself need not exist yet: weakly_canonical resolves the part that does and
    // normalises the rest, so from /work, with no links involved, sub/../../x is judged as /x.
    const fs::path target = fs::weakly_canonical(fs::absolute(given, ec), ec);
    if (ec || target.filename().empty()) return {};
    for (const std::string& root : {fs::current_path(ec).string(), resources::launchDir()}) {
        if (root.empty()) continue;
        const fs::path realRoot = fs::weakly_canonical(root, ec);
        if (!ec && isWithin(target, realRoot) && target != realRoot) return target;
    }
    return {};
}

// Why a write failed, as the system says it, for a folder that is missing in its own words.
std::string writeFailure(const std::string& path, int err) {
    std::string why = err == ENOENT ? "no such folder" : err == ENOTDIR ? "a part of the path is not a folder" : std::strerror(err);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return "can't write " + path + ": " + why;
}

}  // namespace

Runner::Result Runner::cmdDump(const ScriptCmd& cmd) {
    if (cmd.args.empty()) return fail("want PATH");
    const std::string& path = cmd.args[0];
    const std::filesystem::path target = dumpTarget(path);
    if (target.empty()) return fail("refused: " + path + " is outside the working and launch folders");
    // A temporary file renamed over the target: a reader never sees half a dump, and a link put
    // in the target's place is replaced, not followed.
    const std::string tmp = target.string() + "." + std::to_string(::getpid()) + ".tmp";
    // The temporary name sits in the target's own folder, so the rename stays on one file system.
    // O_EXCL makes the open fail if that name is taken already.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(writeFailure(path, errno));
    const char* text = mEnv.debugDump();
    const size_t length = text ? std::strlen(text) : 0;
    const ssize_t wrote = length == 0 ? 0 : ::write(fd, text, length);
    // A short write sets no errno, so it is reported as a full disk; the partial text does not
    // replace the target because the rename needs err to be 0.
    int err = wrote < 0 ? errno : wrote != static_cast<ssize_t>(length) ? ENOSPC : 0;
    // Some file systems report a failed write only on close; the first error found is the one
    // kept.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fail(writeFailure(path, err));
    }
    return done();
}

Runner::Result Runner::cmdShot(const ScriptCmd& cmd) {
    if (cmd.args.empty()) return fail("want PATH");
    // Both callbacks are demanded up front, since a dump once begun must also be ended.
    if (!mSink.dumpFrameTo || !mSink.endFrameDump) return fail(kNoFrameDump);
    if (mSe.state == 0) {
        mSink.dumpFrameTo(cmd.args[0].c_str());
        // Marks the dump for afterFrame(), which finishes it once the frame is over; this handler
        // itself never returns done().
        mSe.capturePending = true;
        mSe.state = 1;
    }
    return wait();
}

}  // namespace script
