#pragma once
// Owned handles: the registry that ties script "Handle" objects to native records.
//
// A subsystem that gives scripts a native object registers a kind (ownedRegisterKind), derives its
// record from Owned (or names the object by an id with ownedWrapId) and hands out the handle from
// ownedCreate. When the collector finalizes a handle, the record is only queued; ownedDrain decides
// on the main thread whether the object is released (nobody native holds it) or kept (isOwned, or
// an owner count above 0). No release ever runs inside a garbage collection.
//
// Main thread only, except the finalizer path, which takes the registry mutex and calls the
// scheduleDrain hook (which posts to the call queue).
#include <runtime/jsb.h>

#include <cstdint>
#include <string>
#include <vector>

/// The kind of a record, below kOwnedKindCount.
using OwnedKind = uint8_t;
constexpr int kOwnedKindCount = 10;

enum : OwnedKind {
    kOwnedTreeNode = 0,
    kOwnedFetchBody = 1,
    kOwnedMaterial = 2,
    kOwnedTexture = 3,
    kOwnedEntity = 4,
    kOwnedEntity2d = 5,
    kOwnedMedia = 6,
    kOwnedTween = 7,
    kOwnedCanvas = 8,
    kOwnedRenderView = 9,
};

/// Base of every native record a handle wraps; deleting through it runs the subsystem's destructor.
struct Owned {
    explicit Owned(OwnedKind k) : kind(k) {}
    virtual ~Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    OwnedKind kind;
    uint32_t owners = 0;       ///< native owners (kinds without isOwned)
    bool handleAlive = false;  ///< guarded by the registry mutex
    bool freed = false;
    bool pending = false;      ///< guarded by the registry mutex
    bool mapped = false;
    bool orphaned = false;
    uint32_t epoch = 0;  ///< the world epoch its last handle was made in
};

/// A record for an object named only by an id.
struct IdOwned : Owned {
    IdOwned(OwnedKind k, uint32_t i) : Owned(k), id(i) {}
    uint32_t id;
    uint32_t world = 0;  ///< the world whose id map holds it (while mapped)
};

struct OwnedOps {
    const char* name = "";
    bool (*isOwned)(Owned* record) = nullptr;  ///< native code still holds the object
    void (*release)(Owned* record) = nullptr;  ///< frees the object and ends in ownedFreed
    // For the line that tells of a collected handle whose object stays (each may be left out):
    /// Names the object, as in `node 12 (type "text")`.
    std::string (*describe)(Owned* record) = nullptr;
    /// What holds such an object, as in "it has a parent or is shown".
    const char* heldWhile = nullptr;
    /// How a script frees one, as in "_vuvozi.destroyEntity(id)".
    const char* freeWith = nullptr;
};

struct OwnedHooks {
    void (*scheduleDrain)() = nullptr;  ///< one later ownedDrain on the main thread
    void (*log)(const char* text) = nullptr;
};

/// Ends a world teardown. A handle of a replaced world collected while its object was still held
/// is no script's fault (its world ended, not the script's hold): such records are told of only
/// when they are still held at the end of the teardown after the one that found them, as a leak
/// (one line per kind); the others are freed with what holds them.
void ownedTeardownEnded();

/// Stores the hooks (each call replaces them); the first call defines the "Handle" class.
void ownedInit(const OwnedHooks& hooks);
void ownedRegisterKind(OwnedKind kind, const OwnedOps& ops);

/// A protected "Handle" object over record, with property "id" = id.
JSValueRef ownedCreate(Owned* record, double id);
/// The same handle for a binding body to return at once (see jsb::bareResult).
JSValueRef ownedCreateResult(Owned* record, double id);
/// A handle over a new IdOwned record mapped to (kind, id); an id still mapped is freed first. The
/// failure ids 0 and 0xFFFFFFFF are never mapped: each of their handles stands alone.
JSValueRef ownedWrapId(OwnedKind kind, uint32_t id);
/// The record mapped to (kind, id), or null.
IdOwned* ownedFind(OwnedKind kind, uint32_t id);
bool ownedHandleAlive(Owned* record);
/// The ToUint32 of value._h.id when that is a number; else 0xFFFFFFFF.
uint32_t ownedHandleId(JSValueRef value);
/// Whether value is an object with a property "_h" (own or inherited).
bool ownedHasHandle(JSValueRef value);

void ownersAdd(Owned* record);
void ownersRemove(Owned* record);
/// The native object is gone; counts change once, the record is deleted when nothing refers to it.
void ownedFreed(Owned* record);
/// Frees every mapped record of the kind; their ids.
std::vector<double> ownedForgetKind(OwnedKind kind);
/// Processes the collected handles; whether there were any.
bool ownedDrain();

/// Keeps value (protected) as the freed emitter, releasing the previous one.
void ownedSetFreedEmitter(JSValueRef value);
/// The emitter with its protection; undefined is left in its place.
JSValueRef ownedTakeFreedEmitter();
/// Puts value back as the emitter, taking over the caller's protection.
void ownedRestoreFreedEmitter(JSValueRef value);
/// emitter(kind, ids) when ids is not empty and the emitter is a function.
void ownedEmitFreed(OwnedKind kind, const std::vector<double>& ids);

/// Each world maps (kind, id) pairs to its own records: ids are numbered per engine, and a new
/// world's engine numbers them afresh. A world swap takes the current world's map aside (its
/// number, never 0) and starts an empty one; ownedFind and ownedWrapId see the current map only.
uint32_t ownedTakeIdMap();
/// Makes the taken map current again (a failed swap puts the old world back).
void ownedRestoreIdMap(uint32_t world);
/// A torn-down world's records go with it: each is freed as by ownedFreed, and its native object
/// is not released (its id may name another world's object by now).
void ownedEndIdMap(uint32_t world);

/// {"live":{...},"orphaned":{...},"pending":N}
std::string ownedStatsJson();
int ownedLiveTotal();
