#pragma once
// Libraries opened on first use rather than linked, so a process that never needs them never maps
// them at start-up.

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

}  // namespace core
