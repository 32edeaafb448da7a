// The tween bridge: target table, the engine's host table, script values and events, class-layer
// transitions, the frame step, the frame end and the world reset.
#include "tween_bridge.h"

#include "bind_tween.h"
#include "transitions.h"

#include <uiruntime/ui.h>

#include <core/env.h>
#include <core/log.h>
#include <gl/frame.h>
#include <runtime/dispatch.h>
#include <runtime/host_queue.h>
#include <runtime/jsb.h>
#include <runtime/owned.h>
#include <uicore/engine.h>
#include <uicore/ui.h>
#include <uitween/zerevo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tweens {
namespace {

constexpr int kMaxValueLanes = 16;
constexpr int kStatsEvery = 120;
constexpr size_t kSweepFloor = 1024;

// A script value caught during an engine write, with its lanes copied so that it can wait for
// flushValues.
struct PendingValue {
    uint32_t tween = 0;
    uint32_t target = 0;
    int count = 0;
    float lanes[kMaxValueLanes] = {};
};

// The properties a class-layer transition tween animates.
struct LayerRun {
    // May name a tween that has already ended; check zerevoExists before relying on it.
    uint32_t tween = 0;
    std::vector<std::string> properties;
};

// All the bridge's state, held once by bridge(). Target indices count from 1, so index i is
// targets[i - 1], and 0 stands for no target.
struct Bridge {
    std::vector<Target> targets;
    std::vector<uint32_t> freeTargets;  // indices of rows free for reuse, taken newest first
    size_t sweepAt = kSweepFloor;       // the table size that sweeps out rows no tween holds
    std::unordered_map<uint32_t, std::vector<LayerRun>> layerRuns;  // by target index
    // The two key maps give a target that is named again the index it already has. A UI row is
    // keyed by its node pointer, so the entry must go when the node is freed.
    std::unordered_map<const void*, uint32_t> uiKeys;
    // The kind sits in the high 32 bits and the id in the low ones, so equal ids of different
    // kinds get separate rows.
    std::unordered_map<uint64_t, uint32_t> entityKeys;
    std::vector<PendingValue> pending;
    JSValueRef callback = nullptr;  // protected; null = undefined
    // Nodes taken out of the tree since the last frame end; tweenFrameEnd decides whether their
    // tweens stop.
    std::unordered_set<const void*> detached;
    bool hostInstalled = false;
    // -1 until the first tick, which therefore counts as a step of 0 ms.
    int64_t lastTickMs = -1;
    bool stats = false;
    bool statsRead = false;
    double tickSumUs = 0, tickMaxUs = 0, uiSumUs = 0;
    int frames = 0, valueCalls = 0;
};

Bridge& bridge() {
    static Bridge b;
    return b;
}

using Clock = std::chrono::steady_clock;
double microsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// These properties carry a string instead of lanes: hostWrite sets them as text, while hostRead
// and hostCommit leave them out.
bool isTextProperty(const char* p) { return !std::strcmp(p, "text") || !std::strcmp(p, "src") || !std::strcmp(p, "value"); }

// A UI target whose node is still live, or null.
const void* uiNodeOf(uint32_t index) {
    const Target* t = targetAt(index);
    return t && t->kind == TweenTarget::UiNode ? t->node : nullptr;
}

// Sends an engine value to the system its target's kind belongs to. Script values are queued
// instead of delivered, so no script callback is called from inside an engine write.
void hostWrite(void*, const ZerevoValue* v) {
    const Target* t = targetAt(v->targetIndex);
    if (!t || static_cast<int>(t->kind) > 6) return;
    Bridge& b = bridge();
    switch (t->kind) {
    case TweenTarget::UiNode: {
        if (!t->node) return;
        // The clock is read just when statistics are on; otherwise t0 stays unused.
        const Clock::time_point t0 = b.stats ? Clock::now() : Clock::time_point{};
        if (isTextProperty(v->property)) {
            // A null text leaves what the node shows untouched.
            if (v->text) ui::setText(t->node, v->property, v->text);
        } else {
            ui::write(t->node, v->property, v->valueKind, v->unit, v->lanes, v->laneCount, v->text);
        }
        if (b.stats) b.uiSumUs += microsSince(t0);
        return;
    }
    case TweenTarget::Entity:
    case TweenTarget::Light:
    case TweenTarget::Camera:
        writeScene(*t, v->property, v->lanes, v->laneCount);
        return;
    case TweenTarget::Entity2d:
    case TweenTarget::Sprite2d:
        write2d(*t, v->property, v->lanes, v->laneCount);
        return;
    case TweenTarget::ScriptValue: {
        PendingValue p;
        p.tween = v->tweenId;
        p.target = t->id;
        // Keeps the copy inside the fixed array: 20 lanes become 16 and a negative count becomes
        // 0.
        p.count = std::clamp(v->laneCount, 0, kMaxValueLanes);
        if (v->lanes) std::copy(v->lanes, v->lanes + p.count, p.lanes);
        b.pending.push_back(p);
        return;
    }
    }
}

int hostRead(void*, const ZerevoValue* v, float* out) {
    const Target* t = targetAt(v->targetIndex);
    if (!t || static_cast<int>(t->kind) > 5 || !out) return 0;
    switch (t->kind) {
    case TweenTarget::UiNode:
        // Kind 12 is the shadow kind, and it reports failure as -1, as resolveShadow does; the
        // other kinds report 0.
        if (!t->node || isTextProperty(v->property)) return v->valueKind == 12 ? -1 : 0;
        // A new tween continues from what an older one shows.
        if (v->valueKind != 12 &&
            zerevoCurrentValue(0, v->targetIndex, v->property, v->valueKind, out, v->laneCount))
            return 1;
        return ui::read(t->node, v->property, v->valueKind, v->unit, out, v->laneCount);
    case TweenTarget::Entity2d:
    case TweenTarget::Sprite2d:
        return read2d(*t, v->property, out, v->laneCount);
    default:
        return readScene(*t, v->property, out, v->laneCount);
    }
}

void hostCommit(void*, const ZerevoValue* v) {
    const void* node = uiNodeOf(v->targetIndex);
    // Rows of other kinds and rows whose node was freed give a null node here and commit nothing.
    if (node && !isTextProperty(v->property))
        ui::commit(node, v->property, v->valueKind, v->unit, v->lanes, v->laneCount, v->text);
}

int resolveColor(void*, int kind, uint32_t index, const char* property, const char* text, float* rgba) {
    // Kind 0 is the UI kind, the one with styles to resolve text against; the others are refused.
    if (kind != 0) return 0;
    return ui::parseColor(uiNodeOf(index), property, text, rgba);
}

int resolveTransform(void*, int kind, uint32_t index, const char* text, float* out5) {
    if (kind != 0) return 0;
    return ui::decomposeTransform(uiNodeOf(index), text, out5);
}

int resolveShadow(void*, int kind, uint32_t index, const char* property, const char* text, float* out, int capacity) {
    // Failure is -1 here, not 0 as in the two resolvers above.
    if (kind != 0 || std::strcmp(property, "boxShadow") != 0) return -1;
    return ui::decomposeShadow(uiNodeOf(index), text, out, capacity);
}

// Cancels the target's tracks. With a node, the properties layer transitions were still animating
// show their styled values again; a cut-short flip would otherwise keep a mid-animation value.
void cancelTarget(uint32_t index, const void* node) {
    Bridge& b = bridge();
    // Names are gathered before the cancel, while zerevoExists can still tell live runs from ended
    // ones. Properties of ended runs are not restored.
    std::vector<std::string> dropped;
    if (const auto it = b.layerRuns.find(index); it != b.layerRuns.end()) {
        for (LayerRun& r : it->second)
            if (zerevoExists(r.tween))
                for (std::string& p : r.properties) dropped.push_back(std::move(p));
        b.layerRuns.erase(it);
    }
    // Cancelled ahead of the restores below, since a live track could write over a restored value.
    zerevoCancelTarget(0, index);
    if (node)
        for (const std::string& p : dropped) ui::restore(node, p.c_str());
}

// Cancels every UI target whose node is `root` or lies below it (walking up through parents and
// inline hosts); `alsoForget` also drops the targets' nodes and keys (the nodes are being freed).
template <class InSet>
void cancelUiTargets(InSet&& inSet, bool alsoForget) {
    Bridge& b = bridge();
    for (size_t i = 0; i < b.targets.size(); ++i) {
        Target& t = b.targets[i];
        if (t.kind != TweenTarget::UiNode || !t.node) continue;
        // Bounded: a cycle in the links must not hang the frame.
        int steps = 0;
        // Starts at the target's own node, so a tween on the root itself is found as well as those
        // below it.
        for (const void* n = t.node; n && steps < (1 << 20); n = ui::upOf(n), ++steps) {
            if (!inSet(n)) continue;
            // A node about to be freed is passed as null, so nothing is restored on it.
            cancelTarget(static_cast<uint32_t>(i + 1), alsoForget ? nullptr : t.node);
            if (alsoForget) {
                // Its tracks are dropped (they never write again): the row serves the next target.
                b.uiKeys.erase(t.node);
                // Cleared after the map entry, which is looked up by this pointer. The null makes
                // hostWrite and uiNodeOf ignore the row and keeps this loop from freeing it a
                // second time.
                t.node = nullptr;
                b.freeTargets.push_back(static_cast<uint32_t>(i + 1));
            }
            break;
        }
    }
}

// Needs the parent links to be readable still, because both walks climb from lower nodes up to
// this one.
void nodeFreed(const void* node) {
    Bridge& b = bridge();
    if (!node) return;
    const auto isRoot = [node](const void* n) { return n == node; };
    cancelUiTargets(isRoot, true);
    // Detached entries at or below the node go too; otherwise tweenFrameEnd would look at pointers
    // to freed nodes.
    std::erase_if(b.detached, [&](const void* d) {
        int steps = 0;
        for (const void* n = d; n && steps < (1 << 20); n = ui::upOf(n), ++steps)
            if (n == node) return true;
        return false;
    });
}

// The chunk is a batch size, not a limit: polling goes on until the engine has no more events.
// With 150 waiting and a chunk of 64, full batches would run 64, 64 and 22.
void drainEvents(int chunk) {
    Bridge& b = bridge();
    std::vector<ZerevoEvent> events(static_cast<size_t>(chunk));
    for (int n; (n = zerevoPollEvents(events.data(), chunk)) > 0;) {
        for (int i = 0; i < n; ++i) {
            const ZerevoEvent& e = events[static_cast<size_t>(i)];
            if (e.kind == ZEREVO_EVENT_FINISHED) {
                // The ownership record is released even when no callback is registered, which is
                // why this comes before the callback test.
                if (IdOwned* r = ownedFind(kOwnedTween, e.tweenId)) ownedFreed(r);
            }
            if (!b.callback) continue;
            // Posted to the dispatcher instead of called here. The task is given the address of
            // the callback slot, which stays valid because the bridge is a static.
            g_dispatch.post(JsTask{std::make_unique<BorrowedSource>(&b.callback),
                                   {NuValue(static_cast<double>(e.tweenId)), NuValue(static_cast<int32_t>(e.kind)),
                                    NuValue(static_cast<int32_t>(e.callIndex))},
                                   std::make_unique<DiscardResult>()});
        }
    }
}

void flushValues() {
    Bridge& b = bridge();
    if (b.pending.empty()) return;
    std::vector<PendingValue> values;
    // The queue is swapped out before any script runs, so values queued by a callback wait for the
    // next flush and cannot disturb the loop.
    values.swap(b.pending);
    // Without a callback the values taken out are dropped, not kept for a later one.
    if (!b.callback) return;
    b.valueCalls += static_cast<int>(values.size());
    JSContextRef ctx = global_ctx;
    for (const PendingValue& v : values) {
        JSValueRef args[3 + kMaxValueLanes];
        args[0] = JSValueMakeNumber(ctx, v.tween);
        // This place holds the event kind in the calls drainEvents posts; here it is 2, followed
        // by the target id and the lanes. A three-lane value makes six arguments.
        args[1] = JSValueMakeNumber(ctx, 2);
        args[2] = JSValueMakeNumber(ctx, v.target);
        for (int i = 0; i < v.count; ++i) args[3 + i] = JSValueMakeNumber(ctx, v.lanes[i]);
        // The callback may replace itself; each call reads the slot afresh.
        if (!b.callback) break;
        jsb::callAndDrop(b.callback, jsb::jsc::g_undefined, static_cast<size_t>(3 + v.count), args, "tween value");
    }
}

void printStats() {
    Bridge& b = bridge();
    int s[4];
    zerevoStats(s);
    // At least 1, so the averages below never divide by zero.
    const double frames = b.frames > 0 ? b.frames : 1;
    pkgPrintf("[tween] %d anims \xC2\xB7 %d tracks \xC2\xB7 writes %d (skipped %d) \xC2\xB7 value calls %d \xC2\xB7 tick avg %.0f max "
              "%.0f us \xC2\xB7 ui write %.0f us/frame\n",
              s[0], s[1], s[2], s[3], b.valueCalls, b.tickSumUs / frames, b.tickMaxUs, b.uiSumUs / frames);
    std::fflush(stdout);
    // The sums start again after each print, so the averages and the maximum cover one interval
    // rather than the whole run.
    b.uiSumUs = b.tickMaxUs = b.tickSumUs = 0;
    b.valueCalls = b.frames = 0;
}

// Gives the index of a known target, or stores a new row and its key. For a known target the row
// stays as first registered and `t` is not copied in.
uint32_t registerTarget(Target t, uint64_t key, bool ui) {
    Bridge& b = bridge();
    if (ui) {
        if (const auto it = b.uiKeys.find(t.node); it != b.uiKeys.end()) return it->second;
    } else if (const auto it = b.entityKeys.find(key); it != b.entityKeys.end()) {
        return it->second;
    }
    uint32_t index;
    // Freed rows are used before the table grows, which keeps indices small and leaves those of
    // live rows unchanged.
    if (!b.freeTargets.empty()) {
        index = b.freeTargets.back();
        b.freeTargets.pop_back();
        b.targets[index - 1] = t;
    } else {
        b.targets.push_back(t);
        index = static_cast<uint32_t>(b.targets.size());
    }
    if (ui) b.uiKeys.emplace(t.node, index);
    else b.entityKeys.emplace(key, index);
    return index;
}

// Rows of 3D, 2D and script-value targets that no tween holds any more are freed for reuse (the
// next tween naming such a target registers it again). UI rows go when their nodes are freed. Run
// at a frame's tick, never while a program's targets are being looked up.
void sweepTargets() {
    Bridge& b = bridge();
    // The full scan runs once the table has reached the threshold, not at every tick.
    if (b.targets.size() < b.sweepAt) return;
    for (size_t i = 0; i < b.targets.size(); ++i) {
        Target& t = b.targets[i];
        const auto index = static_cast<uint32_t>(i + 1);
        // UI rows that were already freed keep their kind and are skipped here as well, so they do
        // not enter the free list twice.
        if (t.kind == TweenTarget::UiNode || zerevoTargetHeld(static_cast<uint32_t>(t.kind), index)) continue;
        // Rebuilds the key just as tweenTargetIndex makes it, which must happen before the row is
        // cleared.
        b.entityKeys.erase(uint64_t{static_cast<uint32_t>(t.kind)} << 32 | t.id);
        t = Target{};
        b.freeTargets.push_back(index);
    }
    // Twice the rows in use, but at least 1024: 1500 rows with 300 free give 2400.
    b.sweepAt = std::max(kSweepFloor, 2 * (b.targets.size() - b.freeTargets.size()));
}

// The transition layer's restore hook.
void restoreProperty(const void* node, const char* property) {
    // The node is checked first because it may have left the tree by the time the hook runs.
    if (property && ui::isTreeNode(node)) ui::restore(node, property);
}

bool insetFlagsDiffer(const float* a, const float* b, int count) {
    // Shadow lanes come in groups of nine with the inset flag last, so 18 lanes are checked at 8
    // and 17.
    for (int k = 8; k < count; k += 9)
        if ((a[k] >= 0.5f) != (b[k] >= 0.5f)) return true;
    return false;
}

// A class-layer flip with a timing: one tween from each property's start lanes (or the value a
// running tween shows) to its end lanes, taking the properties over from older tweens.
void layerTransition(const void* node, int screen, unsigned short, const uicore::CuiLayerTransitionProp* props,
                     int count, float duration, float delay, const char* easing) {
    if (count <= 0 || !node || !props) return;
    HostEntry entry;
    const uint32_t target = uiTarget(node, screen);
    // The default curve is the CSS ease-in-out one; an easing text that does not parse leaves it
    // in place.
    int ease = 2;
    float params[4] = {0.42f, 0.0f, 0.58f, 1.0f};
    if (easing && *easing) {
        int kind = 0;
        float p[4];
        if (zerevoParseEasing(easing, &kind, p)) {
            ease = kind;
            std::copy(p, p + 4, params);
        }
    }
    // The program's header: slot 2 is the duration, slot 3 the delay, with 0 for one that is not
    // finite, and slot 7 the track count, filled in after the loop.
    std::vector<float> program = {1, 0, duration, std::isfinite(delay) ? delay : 0.0f, 1, 1, 1, 0, 0, 0};
    std::vector<const char*> names;
    std::vector<float> running;
    // Appends one keyframe: seven floats for offset, easing and its parameters, then the lanes.
    const auto key = [&](float offset, const float* lanes, int n) {
        program.insert(program.end(), {offset, static_cast<float>(ease), params[0], params[1], params[2], params[3], 1});
        program.insert(program.end(), lanes, lanes + n);
    };
    for (int i = 0; i < count; ++i) {
        const uicore::CuiLayerTransitionProp& p = props[i];
        if (!p.prop) continue;
        const int lanes = std::max(p.count, 0);
        const int limit = p.kind == 12 ? ZEREVO_MAX_SHADOW_LANES : ZEREVO_MAX_LANES;
        // A property with too many lanes, or with lanes but no start or end data, is not animated
        // and shows its styled value at once.
        if (lanes > limit || (lanes > 0 && (!p.from || !p.to))) {
            ui::restore(node, p.prop);
            continue;
        }
        const float* from = p.from;
        // `from` may point into this buffer, which is reused for the next property; key() copies
        // the lanes out before that happens.
        running.assign(static_cast<size_t>(lanes), 0.0f);
        // Starting from the running value avoids a jump when a flip interrupts another. A shadow
        // whose inset flags differ from the end value starts from the styled lanes instead, as
        // inset and outer shadows have no in-between.
        if (lanes > 0 && zerevoCurrentValue(0, target, p.prop, static_cast<int>(p.kind), running.data(), lanes) &&
            !(p.kind == 12 && lanes >= 9 && insetFlagsDiffer(p.to, running.data(), lanes)))
            from = running.data();
        // The third slot is the property's place in `names`, so it must be read before the name is
        // pushed below.
        program.insert(program.end(), {0, static_cast<float>(target), static_cast<float>(names.size()),
                                       static_cast<float>(p.kind), static_cast<float>(lanes), 0, duration, 0, 2, -1});
        key(0, from, lanes);
        key(1, p.to, lanes);
        names.push_back(p.prop);
    }
    if (names.empty()) return;
    // The count is known just now because properties may have been skipped. One property with four
    // lanes makes 10 + 10 + 2 * 11 = 42 floats in all.
    program[7] = static_cast<float>(names.size());
    const uint32_t id = zerevoCreate(program.data(), static_cast<uint32_t>(program.size()), names.data(),
                                     static_cast<int>(names.size()));
    if (!id) {
        // A timing the engine cannot run: the flip shows its styled values at once.
        for (const char* name : names) ui::restore(node, name);
        return;
    }
    Bridge& b = bridge();
    std::vector<LayerRun>& runs = b.layerRuns[target];
    // Ended runs are dropped first, so the list does not grow with every flip of the same node.
    std::erase_if(runs, [](const LayerRun& r) { return !zerevoExists(r.tween); });
    // The names are copied into strings because the pointers belong to the caller's property list.
    runs.push_back(LayerRun{id, std::vector<std::string>(names.begin(), names.end())});
    // Played after it is on record, so cancelTarget can find and restore its properties from the
    // start.
    zerevoPlay(id);
}

}  // namespace

// Null for index 0 and for anything past the table. The pointer goes into a vector, so do not keep
// it across a call that may register a target.
const Target* targetAt(uint32_t index) {
    const Bridge& b = bridge();
    return index >= 1 && index <= b.targets.size() ? &b.targets[index - 1] : nullptr;
}

uint32_t uiTarget(const void* node, int screen) {
    return node ? registerTarget(Target{TweenTarget::UiNode, node, screen, 0}, 0, true) : 0;
}

}  // namespace tweens

using namespace tweens;

// Installs the engine and core hooks once; later calls return at the flag. Hooks not set here stay
// null from the initialiser.
void tweenInstallHost() {
    Bridge& b = bridge();
    if (b.hostInstalled) return;
    b.hostInstalled = true;
    ZerevoHost h{};
    h.write = hostWrite;
    h.read = hostRead;
    h.commit = hostCommit;
    h.resolveColor = resolveColor;
    h.resolveTransform = resolveTransform;
    h.resolveShadow = resolveShadow;
    // The host UI table has no native tween player: no claim is offered a taker, none is released.
    zerevoSetHost(&h);
    uicore::setNodeFreeHandler(nodeFreed);
    uicore::setLayerTransitionHandler(layerTransition);
}

uint32_t tweenTargetIndex(TweenTarget kind, uint32_t id) {
    const int k = static_cast<int>(kind);
    // Kind 0, the UI kind, is refused because its rows need a node; they come from uiTarget. Kind
    // 2 with id 5 gets the key 0x200000005.
    if (k < 1 || k > 6) return 0;
    return registerTarget(Target{kind, nullptr, 0, id}, uint64_t{static_cast<uint32_t>(k)} << 32 | id, false);
}

uint32_t tweenKeyForNode(const void* node) {
    // The free handler must be in place before a row holds a node pointer, or the row could
    // outlive its node.
    tweenInstallHost();
    if (!ui::isTreeNode(node)) return 0;
    return uiTarget(node, static_cast<int>(uicore::getScreenId(node)));
}

void tweenSubtreeDeactivated(void* node) {
    if (!node) return;
    // Stops the tweens and restores transition values but keeps the rows, so the nodes can be
    // animated again under the same index.
    cancelUiTargets([node](const void* n) { return n == node; }, false);
}

// Just notes the node, since a move detaches it and may attach it again within the same frame.
void tweenSubtreeDetached(void* node) {
    if (node) bridge().detached.insert(node);
}

void tweenFlush(int chunk) {
    // Values go before events, so a tween's last value reaches the script ahead of its finished
    // event.
    flushValues();
    drainEvents(chunk);
}

void tweenRegisterEvent(JSValueRef fn) {
    Bridge& b = bridge();
    JSContextRef ctx = global_ctx;
    // Registering the same function again changes nothing and skips the protect and unprotect
    // pair.
    if (fn && b.callback && fn == b.callback && JSValueIsObject(ctx, fn)) return;
    JSValueRef old = b.callback;
    // The new function is protected before the old one is released; undefined and null clear the
    // slot.
    b.callback = fn && !JSValueIsUndefined(ctx, fn) && !JSValueIsNull(ctx, fn) ? jsb::protect(fn) : nullptr;
    if (old) jsb::unprotect(old);
}

void tweenRegisterKind() {
    OwnedOps ops;
    ops.name = "tween";
    // Ownership lasts while the tween plays; a paused or finished one does not count if the engine
    // says it is not playing.
    ops.isOwned = [](Owned* r) { return zerevoIsPlaying(static_cast<IdOwned*>(r)->id); };
    ops.release = [](Owned* r) {
        // The record is freed right here rather than left to a finished event from the cancel.
        zerevoCancel(static_cast<IdOwned*>(r)->id);
        ownedFreed(r);
    };
    ops.describe = [](Owned* r) { return "tween " + std::to_string(static_cast<IdOwned*>(r)->id); };
    ops.heldWhile = "it plays";
    ops.freeWith = "_vuvoziTree.tweenControl(id, 3)";
    ownedRegisterKind(kOwnedTween, ops);
}

void tweenInit() {
    Bridge& b = bridge();
    if (!b.statsRead) {
        b.statsRead = true;
        // It is enough that the variable is set; its value is not looked at.
        b.stats = core::envValue("VUVOZI_TWEEN_STATS") != nullptr;
    }
    tweenInstallHost();
    TransitionHooks hooks;
    hooks.keyOf = tweenKeyForNode;
    hooks.restore = restoreProperty;
    transitionInit(hooks);
}

void tweenTick(int64_t nowMs) {
    Bridge& b = bridge();
    if (!b.hostInstalled) {
        // Time is followed even before the host is installed, so the first real step does not
        // cover the whole wait.
        b.lastTickMs = nowMs;
        return;
    }
    // A first tick or a clock that went back gives 0: after 1000, a tick at 1016 steps 16 ms and
    // one at 990 steps none.
    const int64_t dt = b.lastTickMs >= 0 && nowMs >= b.lastTickMs ? nowMs - b.lastTickMs : 0;
    b.lastTickMs = nowMs;
    if (dt <= 0 && zerevoCount() == 0) return;
    const auto step = static_cast<float>(dt);
    if (b.stats) {
        const Clock::time_point t0 = Clock::now();
        // The engine gets the real step and the scaled one: 16 ms at a time scale of 0.5 passes 16
        // and 8.
        zerevoTick(step, step * getTimeScale());
        const double us = microsSince(t0);
        b.tickSumUs += us;
        b.tickMaxUs = std::max(b.tickMaxUs, us);
        if (++b.frames % kStatsEvery == 0) printStats();
    } else {
        zerevoTick(step, step * getTimeScale());
    }
    // Script callbacks run after the engine's step has returned, so they may create or cancel
    // tweens.
    tweenFlush(64);
    sweepTargets();
}

void tweenFrameEnd() {
    Bridge& b = bridge();
    if (b.detached.empty()) return;
    std::unordered_set<const void*> stayed;
    // Nodes attached again by now were moved and keep their tweens; the rest stop, along with what
    // lies below them.
    for (const void* n : b.detached)
        if (ui::isTreeNode(n) && !ui::isAttached(n)) stayed.insert(n);
    b.detached.clear();
    if (stayed.empty() || zerevoCount() == 0) return;
    cancelUiTargets([&](const void* n) { return stayed.count(n) != 0; }, false);
}

// Counts free rows too, so it is the table's size and not the number of live targets.
uint32_t tweenTargetRows() { return static_cast<uint32_t>(bridge().targets.size()); }

void tweenReset() {
    Bridge& b = bridge();
    // The engine drops its tweens before the tables go, since their tracks refer to targets by
    // index and new rows start again from 1.
    zerevoReset();
    b.pending.clear();
    b.detached.clear();
    b.targets.clear();
    b.freeTargets.clear();
    b.sweepAt = kSweepFloor;
    b.layerRuns.clear();
    b.uiKeys.clear();
    b.entityKeys.clear();
    // Gives back the protection taken in tweenRegisterEvent. The installed host and the statistics
    // setting stay as they are across a reset.
    if (b.callback) jsb::unprotect(b.callback);
    b.callback = nullptr;
    b.lastTickMs = -1;
}
