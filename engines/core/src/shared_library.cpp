#include <core/shared_library.h>

#include <core/log.h>

#include <dlfcn.h>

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

}  // namespace core
