/*
 * Opens shared objects at run time, finds the engine's own modules from the executable's path and
 * checks which build they come from. LazyModule::loadFrom ties these together: open the file,
 * compare build ids, look up every function, then fill the slots and publish the Loaded state. The
 * steps run under the module's mutex and happen at most once, so threads arriving meanwhile wait
 * and get the same outcome.
 */
#include <core/shared_library.h>

#include <core/log.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace core {

void* openLibrary(const char* file, const char* tag, const char* label) {
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror must be read right after the failed dlopen, before another dl call replaces its
        // message.
        const char* why = dlerror();
        pkgLogf(3, "%s %s could not be loaded: %s", tag, label, why ? why : "dlopen failed");
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

#ifndef VZ_MODULE_DIR_FROM_BIN
// A build may override this, but only with a string literal, as modulePath joins it to "/" at
// compile time.
#define VZ_MODULE_DIR_FROM_BIN "../lib/vorpane-server"
#endif

std::string modulePath(const char* file) {
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink adds no terminator and cuts long paths silently, so a completely filled buffer
    // counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return {};
    exe.resize(static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string folder = exe.substr(0, slash + 1);
    const std::string beside = folder + file;
    if (access(beside.c_str(), F_OK) == 0) return beside;
    // Normalising works on the text alone: "/opt/app/bin/../lib/x" becomes "/opt/app/lib/x",
    // without asking whether it exists.
    return std::filesystem::path(folder + VZ_MODULE_DIR_FROM_BIN "/" + file).lexically_normal().string();
}

namespace {

// The NT_GNU_BUILD_ID note of one PT_NOTE segment, as hex; empty when it holds none.
std::string buildIdIn(const unsigned char* p, size_t left, size_t align) {
    static const char kHex[] = "0123456789abcdef";
    while (left >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) note;
        // The header is copied out, so p need not be aligned for the struct.
        std::memcpy(&note, p, sizeof note);
        // Name and contents are each padded to align, a power of two: 20 bytes stay 20 with an
        // align of 4 but take 24 with 8.
        const size_t name = (note.n_namesz + align - 1) & ~(align - 1);
        const size_t desc = (note.n_descsz + align - 1) & ~(align - 1);
        if (name > left || desc > left || sizeof note + name + desc > left) break;
        const unsigned char* bytes = p + sizeof note + name;
        // The name's length of 4 counts its terminating NUL, which memcmp compares too. A 20-byte
        // id yields 40 hex digits.
        if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(p + sizeof note, "GNU", 4) == 0) {
            std::string id;
            for (size_t i = 0; i < note.n_descsz; ++i) {
                id += kHex[bytes[i] >> 4];
                id += kHex[bytes[i] & 15];
            }
            return id;
        }
        p += sizeof note + name + desc;
        left -= sizeof note + name + desc;
    }
    return {};
}

}  // namespace

std::string libraryBuildId(void* library) {
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    struct Search {
        ElfW(Addr) base;
        std::string id;
    } search{map->l_addr, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            // The load address identifies the library among all loaded objects; returning 0 moves
            // on to the next, and 1 below ends the walk.
            if (info->dlpi_addr != s->base) return 0;
            for (int i = 0; i < info->dlpi_phnum && s->id.empty(); ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) continue;
                s->id = buildIdIn(reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr),
                                  ph.p_memsz, ph.p_align == 8 ? 8 : 4);
            }
            return 1;
        },
        &search);
    return search.id;
}

bool LazyModule::loadFrom(const std::string& path) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != State::Unloaded) return mState == State::Loaded;
    // Set before any work, so each early return below leaves the module refused for good.
    mState = State::Failed;  // one attempt, whatever its outcome
    if (path.empty()) {
        pkgLogf(3, "%s %s could not be loaded: the executable's folder is unknown", mTag, mFile);
        return false;
    }
    void* library = openLibrary(path.c_str(), mTag, mFile);
    if (!library) return false;
    if (mBuildId) {
        const std::string id = libraryBuildId(library);
        if (id != mBuildId) {
            pkgLogf(3, "%s %s could not be loaded: %s is of another build (build id %s, this executable needs %s)",
                    mTag, mFile, path.c_str(), id.empty() ? "none" : id.c_str(), mBuildId);
            dlclose(library);
            return false;
        }
    }
    // Addresses are gathered here first, so a missing function leaves the caller's slots untouched
    // and none points into a closed library.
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
    // The release store pairs with the acquire in isLoaded: a thread that sees Loaded without
    // taking the mutex also sees the filled slots.
    mState.store(State::Loaded, std::memory_order_release);
    // The mutex is still held here. The callback may use load(), which returns early once Loaded,
    // but calling loadFrom would block on itself.
    if (mOnLoad) mOnLoad();  // may call the module: the slots are bound and the state is Loaded
    return true;
}

}  // namespace core
