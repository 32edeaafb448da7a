#pragma once
// Queued host UI operations. host() hands out a copy of the host's HostUI whose tree-changing
// members are recorded and applied to the real table, in the order they were made, when the
// outermost HostEntry closes (or earlier, when a member that reads from the host needs it up to
// date). While a leaving root is held, operations that would change its subtree are set aside and
// replayed, still in order, when the hold ends. Main thread only; re-entrant.
#include <vuvozi/host.gen.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

/// The number of a queued HostUI operation.
enum HostUISlot : uint8_t {
    kSlotNodeFactory, kSlotSetPropertyString, kSlotSetPropertyInt, kSlotSetFlags, kSlotInsertNode,
    kSlotRemoveNode, kSlotReleaseNode, kSlotOpenView, kSlotDropView, kSlotCloseView, kSlotNodeCall,
    kSlotLayerOpen, kSlotLayerClose, kSlotVlistScroll, kSlotScrollTo, kSlotPagerCommand,
    kSlotPagerShowPage, kSlotPagerDropPage, kSlotTweenRelease,
};

/// The work of a queued operation: a move-only callable, held in place when it fits (each queued
/// host member's does), else on the heap. Operations are queued by the thousand when a UI is
/// built, so most cost no allocation of their own.
class HostCall {
public:
    HostCall() noexcept {}  // the store stays unwritten: nothing reads it while empty
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HostCall>>>
    HostCall(F&& f) {  // NOLINT(google-explicit-constructor): assigned from lambdas
        make(std::forward<F>(f));
    }
    /// Replaces the callable with one made in place from f (no move of a temporary).
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, HostCall>>>
    void emplace(F&& f) {
        reset();
        make(std::forward<F>(f));
    }
    HostCall(HostCall&& o) noexcept { take(o); }
    HostCall& operator=(HostCall&& o) noexcept {
        if (this != &o) {
            reset();
            take(o);
        }
        return *this;
    }
    HostCall(const HostCall&) = delete;
    HostCall& operator=(const HostCall&) = delete;
    ~HostCall() { reset(); }

    explicit operator bool() const { return mOps != nullptr; }
    void operator()() { mOps->call(mStore); }

private:
    static constexpr size_t kInline = 64;
    struct Ops {
        void (*call)(void*);
        void (*move)(void* to, void* from);  // also ends the source
        void (*destroy)(void*);
    };
    template <class T>
    static constexpr Ops kInlineOps = {
        [](void* p) { (*static_cast<T*>(p))(); },
        [](void* to, void* from) {
            new (to) T(std::move(*static_cast<T*>(from)));
            static_cast<T*>(from)->~T();
        },
        [](void* p) { static_cast<T*>(p)->~T(); },
    };
    template <class T>
    static constexpr Ops kHeapOps = {
        [](void* p) { (**static_cast<T**>(p))(); },
        [](void* to, void* from) { *static_cast<T**>(to) = *static_cast<T**>(from); },
        [](void* p) { delete *static_cast<T**>(p); },
    };
    template <class F>
    void make(F&& f) {
        using T = std::decay_t<F>;
        if constexpr (sizeof(T) <= kInline && alignof(T) <= alignof(std::max_align_t) &&
                      std::is_nothrow_move_constructible_v<T>) {
            new (mStore) T(std::forward<F>(f));
            mOps = &kInlineOps<T>;
        } else {
            *reinterpret_cast<T**>(mStore) = new T(std::forward<F>(f));
            mOps = &kHeapOps<T>;
        }
    }
    void take(HostCall& o) noexcept {
        if (!o.mOps) return;
        o.mOps->move(mStore, o.mStore);
        mOps = o.mOps;
        o.mOps = nullptr;
    }
    void reset() noexcept {
        if (mOps) mOps->destroy(mStore);
        mOps = nullptr;
    }

    alignas(std::max_align_t) unsigned char mStore[kInline];
    const Ops* mOps = nullptr;
};

/// One deferred call on the real table.
struct HostOp {
    // Constructors of their own: a value-initialised HostOp would zero all of its bytes first.
    HostOp() noexcept {}
    HostOp(HostUISlot s, void* n, void* o) noexcept : slot(s), node(n), other(o) {}

    HostUISlot slot = kSlotNodeFactory;
    void* node = nullptr;   ///< the node the operation is about (parent, pager, view node)
    void* other = nullptr;  ///< the child, the page or nodeFactory's extra pointer
    HostCall apply;
    uint64_t seq = 0;       ///< stamped by hostEnqueue
};

/// Callbacks the UI runtime installs for holding leaving roots.
struct HostHoldHooks {
    int (*leavingRoots)(void* node, void** out, int capacity) = nullptr;
    bool (*anyLeaving)() = nullptr;
    void* (*layoutTop)(void* node) = nullptr;
    void (*paintHold)(void* node, bool hold) = nullptr;
};

/// The queued copy of real (null for null); rebuilt only when the real table changes.
const HostUI* hostQueuedUI(const HostUI* real);
/// Stamps and appends an operation (the UI runtime queues its own node calls this way).
void hostEnqueue(HostOp op);
/// Applies the pending operations; nested calls from inside an apply continue the same pass.
void hostCommit();

/// Scope of engine work; closing the outermost one commits and runs the after-entry callables.
class HostEntry {
public:
    HostEntry();
    ~HostEntry();
    HostEntry(const HostEntry&) = delete;
    HostEntry& operator=(const HostEntry&) = delete;
};

void hostQueueAfterEntry(std::function<void()> fn);
void hostQueueSetRemeasure(void (*remeasure)(void* node));
void hostHoldInstall(const HostHoldHooks& hooks);
/// Starts or extends the hold of a leaving root; the nodes are kept painted.
void hostHoldBegin(void* root, void* const* nodes, int count);
/// Ends and forgets the root's hold; its operations are applied next.
void hostHoldRelease(void* root);
bool hostHoldReleased(void* root);
/// Bracket a world reset: every hold is dropped and nothing is held until the end call.
void hostQueueResetWorld();
void hostQueueResetWorldEnd();
bool hostQueueEmpty();
/// A diagnostic hook at the start of each tick; no effect.
void hostQueueCheckEmpty(const char* tag);
/// The operation's name, or "(the runtime's own op)".
const char* hostUISlotName(uint8_t slot);
