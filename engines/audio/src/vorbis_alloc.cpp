#include "vorbis_alloc.h"

#include <cstdlib>
#include <new>
#include <unordered_set>

namespace {

/// Larger than any table or buffer a valid stream asks for (codebooks, the setup, the comments).
constexpr size_t kLargest = size_t(64) << 20;

std::unordered_set<void*>& held() {
    thread_local std::unordered_set<void*> blocks;
    return blocks;
}

/// Records a block; frees it and gives null when recording fails.
void* track(void* p) {
    if (!p) return nullptr;
    try {
        held().insert(p);
    } catch (const std::bad_alloc&) {
        std::free(p);
        return nullptr;
    }
    return p;
}

}  // namespace

extern "C" {

void* audioVorbisMalloc(size_t size) {
    if (size == 0 || size > kLargest) return nullptr;
    return track(std::malloc(size));
}

void* audioVorbisRealloc(void* block, size_t size) {
    if (!block) return audioVorbisMalloc(size);
    if (size == 0 || size > kLargest) return nullptr;
    // Found before the call: the old pointer's value is not read once realloc has freed it.
    const auto old = held().find(block);
    void* grown = std::realloc(block, size);
    if (!grown) return nullptr;
    if (old != held().end()) held().erase(old);
    return track(grown);
}

void audioVorbisFree(void* block) {
    if (!block) return;
    held().erase(block);
    std::free(block);
}

void audioVorbisSweep(void) {
    for (void* p : held()) std::free(p);
    held().clear();
}

}  // extern "C"
