#include <runtime/owned.h>

#include <core/world_epoch.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace {

constexpr const char* kStatKeys[kOwnedKindCount] = {
    "tree", "fetch", "glMaterial", "glTexture", "glEntity", "entity2d", "media", "tween", "canvas", "glRenderView",
};

struct Registry {
    std::array<OwnedOps, kOwnedKindCount> kinds{};
    OwnedHooks hooks{};
    std::array<int32_t, kOwnedKindCount> live{};
    std::array<int32_t, kOwnedKindCount> orphans{};
    /// Guards the pending list and every record's handleAlive and pending flags.
    std::mutex pendingMutex;
    std::vector<Owned*> pending;
    /// The id maps of the worlds, by world number: the current world's and those taken aside.
    std::unordered_map<uint32_t, std::unordered_map<uint64_t, IdOwned*>> idMaps;
    uint32_t currentWorld = 1;
    uint32_t lastWorld = 1;
    jsb::Ref freedEmitter;
    JSClassRef handleClass = nullptr;
    /// Records orphaned after their handle's world was replaced, with the teardown that found them.
    std::unordered_map<Owned*, uint32_t> heldAfterWorld;
    uint32_t teardowns = 0;
    /// The world epoch the running drain began in: its releases tell the emitter of that world only.
    uint32_t drainEpoch = 0;
    bool draining = false;
};

Registry& reg() {
    static Registry r;
    return r;
}

std::unordered_map<uint64_t, IdOwned*>& currentIds() { return reg().idMaps[reg().currentWorld]; }

uint64_t keyOf(OwnedKind kind, uint32_t id) { return (static_cast<uint64_t>(kind) << 32) | id; }

const char* kindName(OwnedKind kind) {
    return kind < kOwnedKindCount && reg().kinds[kind].name ? reg().kinds[kind].name : "";
}

[[gnu::format(printf, 1, 2)]] void logLine(const char* format, ...) {
    if (!reg().hooks.log) return;
    char buf[640];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    reg().hooks.log(buf);
}

/// Under the mutex: queues the record once; whether the list was empty before.
bool pushLocked(Owned* r) {
    if (r->pending) return false;
    r->pending = true;
    bool first = reg().pending.empty();
    reg().pending.push_back(r);
    return first;
}

void scheduleDrain() {
    if (reg().hooks.scheduleDrain) reg().hooks.scheduleDrain();
}

void handleFinalizer(void* p) {
    auto* r = static_cast<Owned*>(p);
    if (!r) return;
    bool first;
    {
        std::lock_guard<std::mutex> lock(reg().pendingMutex);
        r->handleAlive = false;
        first = pushLocked(r);
    }
    if (first) scheduleDrain();
}

bool stillOwned(Owned* r) {
    const OwnedOps& ops = reg().kinds[r->kind % kOwnedKindCount];
    return ops.isOwned ? ops.isOwned(r) : r->owners > 0;
}

void release(Owned* r) {
    const OwnedOps& ops = reg().kinds[r->kind % kOwnedKindCount];
    if (ops.release) ops.release(r);
    else ownedFreed(r);
}

void clearPending(Owned* r) {
    std::lock_guard<std::mutex> lock(reg().pendingMutex);
    r->pending = false;
}

}  // namespace

void ownedInit(const OwnedHooks& hooks) {
    reg().hooks = hooks;
    if (!reg().handleClass) reg().handleClass = jsb::defineClass("Handle", handleFinalizer);
}

void ownedRegisterKind(OwnedKind kind, const OwnedOps& ops) {
    if (kind < kOwnedKindCount) reg().kinds[kind] = ops;
}

namespace {

JSObjectRef makeHandle(Owned* record, double id) {
    Registry& r = reg();
    {
        std::lock_guard<std::mutex> lock(r.pendingMutex);
        record->handleAlive = true;
    }
    record->epoch = core::worldEpoch();
    if (record->kind < kOwnedKindCount) ++r.live[record->kind];
    jsb::lockEntry();
    JSObjectRef handle = JSObjectMake(global_ctx, r.handleClass, record);
    // One name for every handle: scripts make handles by the thousand. The kept key spares the
    // engine's lookup of the text; both set the same plain data property.
    const JSValueRef idValue = JSValueMakeNumber(global_ctx, id);
    if (JSValueRef key = jsb::propertyKey("id")) {
        JSObjectSetPropertyForKey(global_ctx, handle, key, idValue, kJSPropertyAttributeNone, nullptr);
        return handle;
    }
    static const JSStringRef kIdName = JSStringCreateWithUTF8CString("id");
    JSObjectSetProperty(global_ctx, handle, kIdName, idValue, kJSPropertyAttributeNone, nullptr);
    return handle;
}

}  // namespace

JSValueRef ownedCreate(Owned* record, double id) { return jsb::protect(makeHandle(record, id)); }

JSValueRef ownedCreateResult(Owned* record, double id) { return jsb::bareResult(makeHandle(record, id)); }

JSValueRef ownedWrapId(OwnedKind kind, uint32_t id) {
    // The failure ids (0 and 0xFFFFFFFF) name no object: each such handle stands alone and is
    // never looked up, so refusals in a row do not read as one id issued twice.
    if (id == 0 || id == 0xFFFFFFFFu) return ownedCreate(new IdOwned(kind, id), id);
    uint64_t key = keyOf(kind, id);
    auto& ids = currentIds();
    auto it = ids.find(key);
    if (it != ids.end()) {
        logLine("owned: %s %u re-issued while its record lived", kindName(kind), id);
        ownedFreed(it->second);
    }
    auto* record = new IdOwned(kind, id);
    record->mapped = true;
    record->world = reg().currentWorld;
    ids[key] = record;
    return ownedCreate(record, id);
}

IdOwned* ownedFind(OwnedKind kind, uint32_t id) {
    auto& ids = currentIds();
    auto it = ids.find(keyOf(kind, id));
    return it == ids.end() ? nullptr : it->second;
}

bool ownedHandleAlive(Owned* record) {
    if (!record) return false;
    std::lock_guard<std::mutex> lock(reg().pendingMutex);
    return record->handleAlive;
}

uint32_t ownedHandleId(JSValueRef value) {
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    value = jsb::norm(value);
    if (!JSValueIsObject(global_ctx, value)) return kNone;
    jsb::Ref h = jsb::Ref::adopt(jsb::get(value, "_h"));
    if (jsb::jsc::isMarker(h.get())) {
        jsb::unprotect(jsb::jsc::takePending());
        return kNone;
    }
    if (!JSValueIsObject(global_ctx, h.get())) return kNone;
    jsb::Ref id = jsb::Ref::adopt(jsb::get(h.get(), "id"));
    if (jsb::jsc::isMarker(id.get())) {
        jsb::unprotect(jsb::jsc::takePending());
        return kNone;
    }
    if (!JSValueIsNumber(global_ctx, id.get())) return kNone;
    return jsb::toUint32(global_ctx, id.get());
}

bool ownedHasHandle(JSValueRef value) {
    value = jsb::norm(value);
    return JSValueIsObject(global_ctx, value) && jsb::has(value, "_h");
}

void ownersAdd(Owned* record) {
    if (record) ++record->owners;
}

void ownersRemove(Owned* record) {
    if (!record || record->owners == 0) return;
    if (--record->owners > 0 || record->freed) return;
    bool first;
    {
        std::lock_guard<std::mutex> lock(reg().pendingMutex);
        if (record->handleAlive) return;  // the handle's own collection will queue the record
        first = pushLocked(record);
    }
    if (first) scheduleDrain();
}

void ownedFreed(Owned* record) {
    if (!record) return;
    const OwnedKind k = record->kind % kOwnedKindCount;
    if (!record->freed) {
        record->freed = true;
        --reg().live[k];
    }
    if (record->orphaned) {
        record->orphaned = false;
        --reg().orphans[k];
        reg().heldAfterWorld.erase(record);
    }
    if (record->mapped) {
        record->mapped = false;
        auto* idRecord = static_cast<IdOwned*>(record);
        auto world = reg().idMaps.find(idRecord->world);
        if (world != reg().idMaps.end()) {
            auto it = world->second.find(keyOf(record->kind, idRecord->id));
            if (it != world->second.end() && it->second == idRecord) world->second.erase(it);
        }
    }
    bool keep;
    {
        std::lock_guard<std::mutex> lock(reg().pendingMutex);
        keep = record->handleAlive || record->pending;
    }
    if (!keep) delete record;
}

std::vector<double> ownedForgetKind(OwnedKind kind) {
    std::vector<IdOwned*> records;
    for (auto& [key, record] : currentIds())
        if (record->kind == kind) records.push_back(record);
    std::vector<double> ids;
    ids.reserve(records.size());
    for (IdOwned* r : records) {
        ids.push_back(r->id);
        ownedFreed(r);
    }
    return ids;
}

namespace {

/// The line for handles collected while the engine holds their objects: which object (the first of
/// them), what holds it and how to free it, as far as the kind tells.
void tellOrphaned(OwnedKind k, int32_t count, const std::string& which) {
    const OwnedOps& ops = reg().kinds[k];
    std::string advice;
    if (ops.heldWhile && ops.freeWith)
        advice = count == 1 ? std::string(" stays while ") + ops.heldWhile +
                                  "; keep its handle while it should live, or free it when done: " + ops.freeWith
                            : std::string(": each stays while ") + ops.heldWhile +
                                  "; keep their handles while they should live, or free them when done: " +
                                  ops.freeWith;
    if (count == 1) {
        if (which.empty()) logLine("owned: the JS handle of an owned %s was collected%s", kindName(k),
                                   advice.empty() ? "" : ("; it" + advice).c_str());
        else logLine("owned: the JS handle of an owned %s was collected: %s%s", kindName(k), which.c_str(), advice.c_str());
        return;
    }
    const std::string among = which.empty() ? std::string() : " (" + which + " among them)";
    logLine("owned: the JS handles of %d owned %s records were collected%s%s", int(count), kindName(k), among.c_str(),
            advice.c_str());
}

bool drainPass() {
    std::vector<Owned*> taken;
    {
        std::lock_guard<std::mutex> lock(reg().pendingMutex);
        taken.swap(reg().pending);
    }
    std::vector<Owned*> later;
    for (Owned* r : taken) {
        if (!r->freed && stillOwned(r)) {
            later.push_back(r);
            continue;
        }
        clearPending(r);
        if (r->freed) delete r;
        else release(r);
    }
    // Releases in the first pass may have changed who owns what. A screen's nodes go together: one
    // line per kind tells of all this pass orphaned.
    std::array<int32_t, kOwnedKindCount> orphaned{};
    // Named when marked: a later release in this pass may free it (a parent's subtree).
    std::array<std::string, kOwnedKindCount> firstOrphan{};
    for (Owned* r : later) {
        clearPending(r);
        if (r->freed) {
            delete r;
        } else if (stillOwned(r)) {
            const OwnedKind k = r->kind % kOwnedKindCount;
            if (reg().kinds[k].isOwned && !r->orphaned) {
                r->orphaned = true;
                ++reg().orphans[k];
                // The world that made the handle was replaced: what holds the object is that
                // world's and goes with it. Only one still held a teardown later is told of.
                if (r->epoch != core::worldEpoch()) reg().heldAfterWorld.emplace(r, reg().teardowns);
                else if (orphaned[k]++ == 0 && reg().kinds[k].describe) firstOrphan[k] = reg().kinds[k].describe(r);
            }
        } else if (r->freed) {
            delete r;
        } else {
            release(r);
        }
    }
    for (OwnedKind k = 0; k < kOwnedKindCount; ++k)
        if (orphaned[k] > 0) tellOrphaned(k, orphaned[k], firstOrphan[k]);
    return !taken.empty();
}

}  // namespace

void ownedTeardownEnded() {
    Registry& g = reg();
    std::array<int32_t, kOwnedKindCount> held{};
    std::array<std::string, kOwnedKindCount> first{};
    for (auto it = g.heldAfterWorld.begin(); it != g.heldAfterWorld.end();) {
        if (it->second == g.teardowns) {
            ++it;
            continue;
        }
        const OwnedKind k = it->first->kind % kOwnedKindCount;
        if (held[k]++ == 0 && g.kinds[k].describe) first[k] = g.kinds[k].describe(it->first);
        it = g.heldAfterWorld.erase(it);
    }
    ++g.teardowns;
    for (OwnedKind k = 0; k < kOwnedKindCount; ++k) {
        if (held[k] == 0) continue;
        const std::string among = first[k].empty() ? std::string() : " (" + first[k] + " among them)";
        logLine("owned: %d %s record%s of a replaced world %s still held a world after its teardown%s: %s",
                int(held[k]), kindName(k), held[k] == 1 ? "" : "s", held[k] == 1 ? "is" : "are", among.c_str(),
                reg().kinds[k].heldWhile ? (std::string("each stays while ") + reg().kinds[k].heldWhile).c_str()
                                         : held[k] == 1 ? "it leaks" : "they leak");
    }
}

bool ownedDrain() {
    Registry& g = reg();
    const auto outer = std::make_pair(g.draining, g.drainEpoch);
    g.draining = true;
    g.drainEpoch = core::worldEpoch();
    const bool worked = drainPass();
    std::tie(g.draining, g.drainEpoch) = outer;
    return worked;
}

uint32_t ownedTakeIdMap() {
    Registry& r = reg();
    const uint32_t taken = r.currentWorld;
    do {
        ++r.lastWorld;
    } while (r.lastWorld == 0 || r.idMaps.count(r.lastWorld));
    r.currentWorld = r.lastWorld;
    return taken;
}

void ownedRestoreIdMap(uint32_t world) {
    Registry& r = reg();
    if (world == 0 || world == r.currentWorld) return;
    r.idMaps.erase(r.currentWorld);  // empty: what the failed world mapped was taken aside itself
    r.currentWorld = world;
}

void ownedEndIdMap(uint32_t world) {
    Registry& r = reg();
    if (world == 0 || world == r.currentWorld) return;
    auto it = r.idMaps.find(world);
    if (it == r.idMaps.end()) return;
    std::vector<IdOwned*> records;
    records.reserve(it->second.size());
    for (auto& [key, record] : it->second) records.push_back(record);
    r.idMaps.erase(it);
    for (IdOwned* record : records) {
        record->mapped = false;  // its map is gone
        ownedFreed(record);
    }
}

void ownedSetFreedEmitter(JSValueRef value) { reg().freedEmitter = jsb::Ref(value); }

JSValueRef ownedTakeFreedEmitter() {
    jsb::Ref taken = std::move(reg().freedEmitter);
    JSValueRef v = taken.get();
    JSValueProtect(global_ctx, v);  // the caller's protection; taken releases its own
    return v;
}

void ownedRestoreFreedEmitter(JSValueRef value) { reg().freedEmitter = jsb::Ref::adopt(value); }

void ownedEmitFreed(OwnedKind kind, const std::vector<double>& ids) {
    if (ids.empty()) return;
    // An earlier call of a drain may have ended its world (a restart from the emitter): the rest of
    // the drain's ids are not that world's news any more, nor the next world's.
    if (!core::worldEventsOpen(reg().draining ? reg().drainEpoch : core::worldEpoch())) return;
    JSValueRef emitter = reg().freedEmitter.get();
    if (!jsb::isFunction(emitter)) return;
    jsb::Ref keep(emitter);  // the emitter may replace itself while it runs
    JSValueRef args[2] = {jsb::makeNumber(kind), jsb::numbers(ids.data(), ids.size())};
    jsb::callAndDrop(keep.get(), jsb::jsc::g_undefined, 2, args, "owned: freed emitter");
    jsb::unprotect(args[1]);
}

std::string ownedStatsJson() {
    size_t pending;
    {
        std::lock_guard<std::mutex> lock(reg().pendingMutex);
        pending = reg().pending.size();
    }
    auto counts = [](const std::array<int32_t, kOwnedKindCount>& c) {
        std::string s = "{";
        for (int k = 0; k < kOwnedKindCount; ++k) {
            if (k) s += ',';
            s += '"';
            s += kStatKeys[k];
            s += "\":";
            s += std::to_string(c[k]);
        }
        return s + "}";
    };
    return "{\"live\":" + counts(reg().live) + ",\"orphaned\":" + counts(reg().orphans) +
           ",\"pending\":" + std::to_string(pending) + "}";
}

int ownedLiveTotal() {
    int total = 0;
    for (int32_t n : reg().live) total += n;
    return total;
}
