// Tween programs: the bytes are floats, created and bound, then played, ticked, sought and
// finished against a host that answers reads and resolves texts, so capture, padding and
// take-over run on whatever the walk accepts.
#include "float_input.h"

#include <uitween/zerevo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// For valueKind 12 the answer is 0, 9 or 18 lanes by targetIndex, and it can exceed laneCount:
// targetIndex 2 with laneCount 9 fills nine floats yet returns 18. Other kinds fill every lane but
// report 1 only for odd targets.
int read(void*, const ZerevoValue* v, float* out) {
    const int n = v->valueKind == 12 ? (v->targetIndex % 3) * 9 : v->laneCount;
    for (int i = 0; i < n && i < v->laneCount; ++i) out[i] = static_cast<float>(i);
    return v->valueKind == 12 ? n : static_cast<int>(v->targetIndex & 1);
}

// Nine floats per character, so "abc" yields 27 and "" yields 0. The capacity test comes before
// any write.
int resolveShadow(void*, int, uint32_t, const char*, const char* text, float* out, int capacity) {
    const int n = static_cast<int>(std::strlen(text)) * 9;
    if (n > capacity) return -1;
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(i % 9);
    return n;
}

// Refuses "x" and "xy" from the string table. The colour is filled in even on refusal, and an
// empty text is accepted because its first char is the terminator.
int resolveColor(void*, int, uint32_t, const char*, const char* text, float* rgba) {
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.5f;
    return text[0] != 'x';
}

int claim(void*, const ZerevoClaim* c) { return c->trackIndex & 1; }

void write(void*, const ZerevoValue* v) {
    if (v->laneCount < 0 || (v->laneCount > 0 && !v->lanes)) std::abort();
    volatile float sink = 0;
    // The volatile sum forces a real read of every lane, so a short lane array shows up under a
    // sanitizer.
    for (int i = 0; i < v->laneCount; ++i) sink = sink + v->lanes[i];
}

// An id of 0 means creation was refused. The huge tick comes before the rate turns negative, so
// the reversed tick starts from a far-advanced time.
void exercise(uint32_t id) {
    if (!id) return;
    zerevoPlay(id);
    zerevoTick(16, 16);
    zerevoSeek(id, 40);
    zerevoTick(1e6f, 1e6f);
    zerevoSetRate(id, -1);
    zerevoTick(16, 16);
    float out[4 * ZEREVO_MAX_SHADOW_LANES];
    zerevoSampleTrack(id, 0, 4, out);
    zerevoFinish(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process; later inputs reuse the same host.
    static const bool installed = [] {
        ZerevoHost h{};
        h.write = write, h.commit = write, h.read = read, h.resolveShadow = resolveShadow;
        h.resolveColor = resolveColor, h.claim = claim;
        zerevoSetHost(&h);
        return true;
    }();
    (void)installed;
    const std::vector<float> p = floatsOf(data, size);
    const auto n = static_cast<uint32_t>(p.size());
    static const char* const strings[] = {"x", "boxShadow", "xy", "abc", ""};
    exercise(zerevoCreate(p.data(), n, strings, 5));

    const uint32_t keys[] = {0, 3, 5, 0x2000000};
    std::vector<float> out(p.size());
    if (zerevoBind(p.data(), n, nullptr, 4, nullptr, nullptr, nullptr) != 0) {
        const uint32_t bound = zerevoBind(p.data(), n, keys, 4, out.data(), nullptr, nullptr);
        // out holds exactly n floats, so a larger count would mean a write past its end.
        if (bound > n) std::abort();
        if (bound) exercise(zerevoCreate(out.data(), bound, strings, 5));
    }
    uint32_t offsets[8];
    const int64_t tracks = zerevoTrackOffsets(p.data(), n, offsets, 8);
    // The count may exceed the eight offsets there is room for, or be negative, hence both bounds.
    // Each track must fit whole within the n floats.
    for (int64_t i = 0; i < tracks && i < 8; ++i)
        if (offsets[i] + ZEREVO_TRACK_FLOATS > n) std::abort();
    zerevoReset();
    ZerevoEvent events[16];
    // Drained until empty so no event carries over into the next input.
    while (zerevoPollEvents(events, 16) > 0) {
    }
    return 0;
}
