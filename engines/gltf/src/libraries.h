#pragma once
// simdjson and meshoptimizer are opened on first use rather than linked, so a process that never
// reads a model never maps them. libraries.cpp opens each by its soname the first time one of its
// functions is needed (from any thread) and binds every function it uses at once; a library that
// cannot be opened logs one "[gltf] <soname> could not be loaded: <why>" error line, and its calls
// then fail as described below.
//
// simdjson is called from its own inline header code, so libraries.cpp defines the library's
// out-of-line functions themselves (hidden from other objects: the library's own calls never reach
// them). Without the library, every parse fails with UNSUPPORTED_ARCHITECTURE, as the library
// itself does on a processor it has no kernel for. meshoptimizer's decoders are called by the
// names below.
#include <cstddef>
#include <string>

namespace gltf::lib {

/// meshoptimizer's decoders: 0 on success, the library's negative code on a bad stream, and -100
/// when the library cannot be loaded.
int decodeVertexBuffer(void* out, size_t count, size_t size, const unsigned char* buffer, size_t bufferSize);
int decodeIndexBuffer(void* out, size_t count, size_t size, const unsigned char* buffer, size_t bufferSize);
int decodeIndexSequence(void* out, size_t count, size_t size, const unsigned char* buffer, size_t bufferSize);

/// meshoptimizer's filters, in place; they do nothing when the library cannot be loaded.
void decodeFilterOct(void* buffer, size_t count, size_t stride);
void decodeFilterQuat(void* buffer, size_t count, size_t stride);
void decodeFilterExp(void* buffer, size_t count, size_t stride);

/// simdjson's own text for one of its error codes; "<soname> could not be loaded" without the
/// library, "simdjson error N" for a code it does not know.
std::string jsonErrorMessage(int code);

}  // namespace gltf::lib
