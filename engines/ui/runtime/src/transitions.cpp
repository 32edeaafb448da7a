/*
 * Stores transition definitions and plays them as tweens for a key. transitionDefine checks a
 * program with a bind that has no output, transitionRun binds it to real nodes and lists the run,
 * and transitionTick later plays listed runs and ends those whose tween is gone. They share one
 * State, whose run list can change during callbacks, so a run is taken off the list before its
 * restore hook and completion are called. transitionFrameBegin must advance the frame before a
 * tick can play a new run.
 */
#include "transitions.h"

#include <uiruntime/ui.h>
#include <uitween/zerevo.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace {

struct Definition {
    std::vector<float> program;
    std::vector<std::string> properties;
    std::vector<int> roles;
    bool enterOnTop = true;
};

struct Run {
    uint64_t serial = 0;  // names the run across callbacks; pointers may be reused
    const void* key = nullptr;
    const void* enter = nullptr;
    const void* exit = nullptr;
    uint32_t tweenId = 0;
    // The frame counter when the run was listed; transitionTick plays the run only once the
    // counter has passed this value.
    uint64_t createdFrame = 0;
    bool started = false;
    // The node and property pairs that onBound collected, which endRun hands to the restore hook.
    std::vector<std::pair<const void*, std::string>> animated;
    std::function<void()> done;
};

struct State {
    TransitionHooks hooks;
    std::unordered_map<int, Definition> definitions;
    std::vector<std::unique_ptr<Run>> runs;  // creation order
    int nextId = 1;
    uint64_t frame = 0;
    uint64_t nextSerial = 1;
};

State& state() {
    static State s;
    return s;
}

// What the bind callback fills for one run.
struct BindContext {
    // These pointers are borrowed for the duration of one zerevoBind call.
    const Definition* def;
    const std::vector<const void*>* slotNodes;
    Run* run;
};

// Records what a bound track animates. Slot and property index are checked against the
// definition's own lists, and a pair outside them is ignored.
void onBound(void* context, uint32_t slot, int propertyIndex, uint32_t) {
    auto* c = static_cast<BindContext*>(context);
    if (propertyIndex < 0 || static_cast<size_t>(propertyIndex) >= c->def->properties.size()) return;
    if (slot >= c->slotNodes->size()) return;
    c->run->animated.emplace_back((*c->slotNodes)[slot], c->def->properties[static_cast<size_t>(propertyIndex)]);
}

// Moves the run out before erasing its entry, so the caller owns it. The iterator, and others into
// the list, are invalid afterwards.
std::unique_ptr<Run> unlist(std::vector<std::unique_ptr<Run>>::iterator it) {
    std::unique_ptr<Run> run = std::move(*it);
    state().runs.erase(it);
    return run;
}

// The run leaves the list before its callbacks, so they see it gone and may start new runs.
void endRun(std::unique_ptr<Run> run) {
    // Restoring comes before the completion, so the completion already finds the overrides
    // dropped.
    if (auto restore = state().hooks.restore)
        for (const auto& [node, property] : run->animated) restore(node, property.c_str());
    if (run->done) run->done();
}

void cancelAndEnd(std::vector<std::unique_ptr<Run>>::iterator it) {
    std::unique_ptr<Run> run = unlist(it);
    zerevoCancel(run->tweenId);
    endRun(std::move(run));
}

auto findKey(const void* key) {
    auto& runs = state().runs;
    return std::find_if(runs.begin(), runs.end(), [key](const auto& r) { return r->key == key; });
}

auto findSerial(uint64_t serial) {
    auto& runs = state().runs;
    return std::find_if(runs.begin(), runs.end(), [serial](const auto& r) { return r->serial == serial; });
}

}  // namespace

void transitionInit(const TransitionHooks& hooks) { state().hooks = hooks; }

int transitionDefine(const float* program, size_t count, const std::vector<std::string>& properties,
                     const std::vector<int>& roles, int enterOnTop) {
    // The count is limited because zerevoBind takes it as a uint32_t.
    if (!program || count > UINT32_MAX || properties.size() > kTransitionMaxNames ||
        roles.size() > kTransitionMaxNames)
        return 0;
    Definition def;
    def.program.assign(program, program + count);
    // With null keys, output and callback, only the returned length matters here. Zero refuses the
    // program before an id is used up.
    if (zerevoBind(def.program.data(), static_cast<uint32_t>(count), nullptr, static_cast<uint32_t>(roles.size()),
                   nullptr, nullptr, nullptr) == 0)
        return 0;
    def.properties = properties;
    def.roles = roles;
    def.enterOnTop = (enterOnTop & 1) != 0;
    State& s = state();
    const int id = s.nextId++;
    s.definitions.emplace(id, std::move(def));
    return id;
}

bool transitionEnterOnTop(int id) {
    const auto& defs = state().definitions;
    const auto it = defs.find(id);
    return it == defs.end() || it->second.enterOnTop;
}

void transitionRun(const void* key, const void* enter, const void* exit, int id, std::function<void()> done) {
    State& s = state();
    // The definition is looked up only after this, since the old run's completion may add or clear
    // definitions and invalidate an iterator taken earlier.
    if (auto it = findKey(key); it != s.runs.end()) cancelAndEnd(it);

    auto run = std::make_unique<Run>();
    const auto defIt = s.definitions.find(id);
    if (defIt != s.definitions.end() && (enter || exit)) {
        const Definition& def = defIt->second;
        // Roles 0 and 1 mean the entering and leaving node of a pair, 2 and 3 the same when just
        // one node is given. With only a leaving node the base is 2: role 3 gets that node, and
        // roles 0, 1 and 2 get null.
        const int base = enter && exit ? 0 : 2;
        std::vector<const void*> slotNodes(def.roles.size(), nullptr);
        std::vector<uint32_t> keys(def.roles.size(), 0);
        for (size_t i = 0; i < def.roles.size(); ++i) {
            const void* node = def.roles[i] == base ? enter : def.roles[i] == base + 1 ? exit : nullptr;
            slotNodes[i] = node;
            keys[i] = node && s.hooks.keyOf ? s.hooks.keyOf(node) : 0;
        }
        std::vector<float> bound(def.program.size());
        BindContext context{&def, &slotNodes, run.get()};
        const uint32_t length =
            zerevoBind(def.program.data(), static_cast<uint32_t>(def.program.size()), keys.data(),
                       static_cast<uint32_t>(keys.size()), bound.data(), onBound, &context);
        if (length > 0) {
            bound.resize(length);
            std::vector<const char*> names(def.properties.size());
            for (size_t i = 0; i < names.size(); ++i) names[i] = def.properties[i].c_str();
            run->tweenId = zerevoCreate(bound.data(), length, names.data(), static_cast<int>(names.size()));
        }
    }
    // The id is still 0 when there was no definition, no node, nothing bound or no tween made. The
    // completion then runs at once and nothing is listed.
    if (run->tweenId == 0) {
        if (done) done();
        return;
    }
    run->serial = s.nextSerial++;
    run->key = key;
    run->enter = enter;
    run->exit = exit;
    run->createdFrame = s.frame;
    run->done = std::move(done);
    // The id is copied because run is empty once it has been moved into the list.
    const uint32_t tweenId = run->tweenId;
    s.runs.push_back(std::move(run));
    zerevoSeek(tweenId, 0);
}

void transitionSettle(const void* key) {
    if (auto it = findKey(key); it != state().runs.end()) cancelAndEnd(it);
}

// The first entry is fetched anew each round, because a completion may start or settle runs and
// invalidate iterators.
void transitionSettleAll() {
    while (!state().runs.empty()) cancelAndEnd(state().runs.begin());
}

void transitionFrameBegin() { ++state().frame; }

void transitionTick() {
    State& s = state();
    if (s.runs.empty()) return;
    // Ticks over serials rather than the list itself, since completions may change it. Runs
    // started during the tick are not in the copy, and ones that ended meanwhile are skipped by
    // the lookup.
    std::vector<std::pair<uint64_t, bool>> copy;  // serial, started before this tick
    copy.reserve(s.runs.size());
    for (const auto& r : s.runs) copy.emplace_back(r->serial, r->started);
    for (const auto& [serial, wasStarted] : copy) {
        auto it = findSerial(serial);
        if (it == s.runs.end()) continue;
        Run& run = **it;
        if (!run.started) {
            // A run created in frame 5 waits through a tick of frame 5, is played in frame 6 and
            // can end in frame 7 at the earliest.
            if (run.createdFrame < s.frame) {
                run.started = true;
                zerevoPlay(run.tweenId);
            }
        } else if (wasStarted && !zerevoExists(run.tweenId)) {
            // No cancel is needed here, as the tween has already gone.
            endRun(unlist(it));
        }
    }
}

bool transitionHolds(const void* node) {
    if (!node) return false;
    const auto& runs = state().runs;
    return std::any_of(runs.begin(), runs.end(), [node](const auto& r) { return r->exit == node; });
}

void transitionNodeFreed(const void* node) {
    if (!node) return;
    for (auto& r : state().runs) {
        if (r->enter == node) r->enter = nullptr;
        if (r->exit == node) r->exit = nullptr;
        // Dropping the pairs keeps endRun from passing a freed handle to the restore hook.
        std::erase_if(r->animated, [node](const auto& pair) { return pair.first == node; });
    }
}

// The frame and serial counters keep counting, so a serial held in a tick's copy cannot match a
// run created after the reset.
void transitionResetWorld() {
    State& s = state();
    // Moved out first: a completion's captured state may reach back here while it is destroyed.
    std::vector<std::unique_ptr<Run>> runs = std::move(s.runs);
    s.runs.clear();
    s.definitions.clear();
    s.nextId = 1;
    runs.clear();
}

int transitionCount() { return static_cast<int>(state().runs.size()); }
