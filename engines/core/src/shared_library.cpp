#include <core/shared_library.h>

#include <core/log.h>

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace core {

void* openLibrary(const char* file, const char* tag, const char* label) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        pkgLogf(3, "%s %s could not be loaded: %s", tag, label, why ? why : "dlopen failed");
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

std::string besideExecutable(const char* file) {
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return {};
    exe.resize(static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash + 1) + file;
}

bool LazyModule::loadFrom(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != State::Unloaded) return mState == State::Loaded;
    mState = State::Failed;  // one attempt, whatever its outcome
    if (path.empty()) {
        pkgLogf(3, "%s %s could not be loaded: the executable's folder is unknown", mTag, mFile);
        return false;
    }
    void* library = openLibrary(path.c_str(), mTag, mFile);
    if (!library) return false;
    std::vector<void*> found(mCount);
    for (size_t i = 0; i < mCount; ++i) {
        found[i] = librarySymbol(library, mNames[i]);
        if (!found[i]) {
            pkgLogf(3, "%s %s could not be loaded: %s has no function %s", mTag, mFile, path.c_str(), mNames[i]);
            dlclose(library);
            return false;
        }
    }
    for (size_t i = 0; i < mCount; ++i) mSlots[i] = found[i];
    mState.store(State::Loaded, std::memory_order_release);
    return true;
}

}  // namespace core
