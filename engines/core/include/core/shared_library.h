#pragma once
// Libraries opened on first use rather than linked, so a process that never needs them never maps
// them at start-up.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace core {

/// dlopen(file) with local symbols; on failure logs "<tag> <label> could not be loaded: <why>" at
/// error level and answers null.
void* openLibrary(const char* file, const char* tag, const char* label);

/// The library's function `name` as a pointer of out's type; false when it is missing.
void* librarySymbol(void* library, const char* name);
template <class F>
bool bindSymbol(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(librarySymbol(library, name));
    return out != nullptr;
}

/// Where the engine module `file` of the running executable lies: beside it when it is there (the
/// build tree), else in the installed tree's module folder relative to the executable's folder.
/// Never from the environment or the working directory; empty when the executable's path cannot
/// be read.
std::string modulePath(const char* file);

/// The GNU build id of an open library as lower-case hex; empty when it has none.
std::string libraryBuildId(void* library);

/// An engine module built as a shared object (see modulePath), opened by the first call that
/// needs it: every name in `names` is bound into the matching slot of `slots` (an array of
/// function pointers, filled only when all of them are found). With a `buildId` (hex), only the
/// module of that very build is accepted, so a file left from another build is refused rather than
/// called with other layouts. `onLoad`, when given, runs once right after a successful load (the
/// module's functions already callable), to hand the module what was set before it was open. A module that cannot be opened, is of another build or lacks a
/// function logs "<tag> <file> could not be loaded: <why>" once; every later load() then answers
/// false without trying again. The module is never closed.
class LazyModule {
public:
    constexpr LazyModule(const char* file, const char* tag, const char* const* names, size_t count,
                         void** slots, const char* buildId = nullptr, void (*onLoad)() = nullptr)
        : mFile(file), mTag(tag), mNames(names), mCount(count), mSlots(slots), mBuildId(buildId),
          mOnLoad(onLoad) {}
    LazyModule(const LazyModule&) = delete;
    LazyModule& operator=(const LazyModule&) = delete;

    bool isLoaded() const { return mState.load(std::memory_order_acquire) == State::Loaded; }
    /// Opens the module (modulePath) on the first call; true once every slot is bound.
    bool load() { return isLoaded() || loadFrom(modulePath(mFile)); }
    /// As load(), from the given path (the first call decides: later calls keep its outcome).
    bool loadFrom(const std::string& path);

private:
    enum class State { Unloaded, Loaded, Failed };
    const char* mFile;
    const char* mTag;
    const char* const* mNames;
    size_t mCount;
    void** mSlots;
    const char* mBuildId;
    void (*mOnLoad)();
    std::atomic<State> mState{State::Unloaded};
    std::mutex mMutex;
};

}  // namespace core
