// The built-in binaural renderer: direct convolution with the KEMAR bank's responses, a
// one-block crossfade when the direction changes and a one-block fade in or out of binaural.
#include "kemar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kemar_bank.h"

namespace audio {

namespace {

typedef float V4 __attribute__((vector_size(16)));

// Copies instead of dereferencing, because the history window starts at an arbitrary sample and
// need not lie on a 16-byte boundary.
V4 load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Shared by its voices, which keep a plain pointer to it, so it has to outlive them.
struct Renderer {
    uint32_t taps = 0;     // response length at the engine's rate
    uint32_t stride = 0;   // taps rounded up to 4 (zeros after the response)
    uint32_t maxFrames = 0;
    std::vector<float> bank;  // entries x 2 ears x stride, each response time-reversed
};

// Carries one voice from block to block. current is the target last rendered, or -1 for none; mix
// is the binaural share, from 0 (dry) to 1; fresh holds until a first block is processed after
// creation or a reset.
struct VoiceState {
    Renderer* r = nullptr;
    std::vector<float> history;
    uint32_t lastFrames = 0;
    int32_t current = -1;
    float mix = 0.0f;
    bool fresh = true;
};

/// Both ears' responses of an entry convolved with the history window starting at x.
void convolve(const Renderer& r, int32_t target, const float* x, float& left, float& right) {
    // Bits 0 to 15 pick the entry and bit 16 asks for exchanged ears. A target of -1 would index
    // far outside the bank, so process checks for it before calling.
    const uint32_t entry = uint32_t(target) & 0xFFFFu;
    const float* h0 = r.bank.data() + size_t(entry) * 2 * r.stride;
    const float* h1 = h0 + r.stride;
    V4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
    // The stored responses are reversed, so a forward dot product is the convolution. stride is a
    // multiple of 4, which lets the loop run without a remainder.
    for (uint32_t k = 0; k < r.stride; k += 4) {
        const V4 xv = load4(x + k);
        a0 += load4(h0 + k) * xv;
        a1 += load4(h1 + k) * xv;
    }
    const float e0 = (a0[0] + a0[1]) + (a0[2] + a0[3]);
    const float e1 = (a1[0] + a1[1]) + (a1[2] + a1[3]);
    const bool mirrored = (uint32_t(target) & 0x10000u) != 0;
    left = mirrored ? e1 : e0;
    right = mirrored ? e0 : e1;
}

void* create(const CaudBinauralEnv* env) {
    if (!env || env->sampleRate == 0) return nullptr;
    auto r = std::unique_ptr<Renderer>(new (std::nothrow) Renderer);
    if (!r) return nullptr;
    try {
        const uint32_t rate = env->sampleRate;
        // At 48000 Hz, 128 taps stretch to 139.3, so taps becomes 140 + 2 = 142 and stride 144.
        r->taps = rate == uint32_t(kHrtfRate)
                      ? uint32_t(kHrtfTaps)
                      : uint32_t(std::ceil(double(rate) * kHrtfTaps / kHrtfRate)) + 2;
        r->stride = (r->taps + 3) & ~3u;
        r->maxFrames = std::max<uint32_t>(env->maxFrames, 1);
        r->bank.assign(size_t(kHrtfEntries) * 2 * r->stride, 0.0f);
        std::vector<float> in(kHrtfTaps), out(r->taps + 64);
        for (int e = 0; e < kHrtfEntries; ++e) {
            for (int ear = 0; ear < 2; ++ear) {
                const int16_t* src = kHrtfData + (size_t(e) * 2 + size_t(ear)) * kHrtfTaps;
                for (int j = 0; j < kHrtfTaps; ++j) in[size_t(j)] = float(src[j]) / 32768.0f;
                float* dst = r->bank.data() + (size_t(e) * 2 + size_t(ear)) * r->stride;
                uint32_t frames = kHrtfTaps;
                const float* resp = in.data();
                if (rate != uint32_t(kHrtfRate)) {
                    if (!env->resample) return nullptr;
                    std::fill(out.begin(), out.end(), 0.0f);
                    frames = env->resample(in.data(), kHrtfTaps, kHrtfRate, out.data(),
                                           uint32_t(out.size()), rate);
                    if (frames == 0) return nullptr;
                    resp = out.data();
                }
                // Tap 0 lands at index taps - 1, just before the padding, where it meets the
                // newest sample. Frames beyond taps are cut off, and a shorter response leaves
                // zeros at the front.
                for (uint32_t j = 0; j < std::min(frames, r->taps); ++j) dst[r->taps - 1 - j] = resp[j];
            }
        }
        // The front direction carries an energy of 0.196 over both ears.
        const int32_t front = hrtfEntryFor(0.0f, 0.0f);
        const float* f = r->bank.data() + size_t(front) * 2 * r->stride;
        double energy = 0.0;
        for (uint32_t k = 0; k < 2 * r->stride; ++k) energy += double(f[k]) * f[k];
        if (energy > 1e-9) {
            // 0.4427 squared is 0.196. One factor for the whole bank keeps the level differences
            // between ears and directions.
            const float scale = float(0.4427188724235731 / std::sqrt(energy));
            for (float& v : r->bank) v *= scale;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return r.release();
}

void destroy(void* renderer) { delete static_cast<Renderer*>(renderer); }

void* voiceCreate(void* renderer) {
    auto* r = static_cast<Renderer*>(renderer);
    if (!r) return nullptr;
    auto* v = new (std::nothrow) VoiceState;
    if (!v) return nullptr;
    try {
        v->r = r;
        v->history.assign(r->stride + 3 + r->maxFrames, 0.0f);  // room for the padding's read-ahead
    } catch (const std::bad_alloc&) {
        delete v;
        return nullptr;
    }
    return v;
}

void voiceDestroy(void* voice) { delete static_cast<VoiceState*>(voice); }

int32_t direction(void*, float azimuthDeg, float elevationDeg) {
    return hrtfEntryFor(azimuthDeg, elevationDeg);
}

void voiceReset(void* voice) {
    auto* v = static_cast<VoiceState*>(voice);
    std::fill(v->history.begin(), v->history.end(), 0.0f);
    v->lastFrames = 0;
    v->current = -1;
    v->mix = 0.0f;
    v->fresh = true;
}

// Returns 1 when out holds the result, and 0 when nothing was written and the input stands as it
// is. History and fades advance only in the first case.
int process(void* voice, int32_t target, const float* in, float* out, uint32_t n) {
    auto* v = static_cast<VoiceState*>(voice);
    const Renderer& r = *v->r;
    if (n == 0 || (target == -1 && v->mix <= 0.0f && v->current == -1)) return 0;
    if (n > r.maxFrames) return 0;  // the engine never hands a block above its maximum
    // History: the previous block's last stride - 1 mono frames, then this block.
    const uint32_t keep = r.stride - 1;
    // lastFrames is where the samples to keep begin; the two ranges can overlap, hence memmove.
    std::memmove(v->history.data(), v->history.data() + v->lastFrames, keep * sizeof(float));
    float* block = v->history.data() + keep;
    for (uint32_t j = 0; j < n; ++j) block[j] = (in[2 * j] + in[2 * j + 1]) * 0.5f;
    std::fill(block + n, v->history.data() + v->history.size(), 0.0f);
    v->lastFrames = n;

    // A fresh voice with a direction starts fully binaural, so its attack is not heard dry. A
    // direction that arrives later fades in over one block.
    if (target != -1 && v->fresh && v->current == -1) v->mix = 1.0f;
    v->fresh = false;
    const float mixEnd = target != -1 ? 1.0f : 0.0f;
    if (v->current == -1 && target != -1) v->current = target;
    const bool crossfade = target != -1 && v->current != -1 && target != v->current;
    const float mix0 = v->mix;
    const float dMix = (mixEnd - mix0) / float(n);
    // The window for output frame j ends at history index keep + j: it starts at
    // j + keep - (taps - 1), with the response's zero padding reading ahead.
    const float* base = v->history.data() + (r.stride - r.taps);
    float mix = mix0;
    for (uint32_t j = 0; j < n; ++j) {
        // Stepped before use so that the last frame reaches mixEnd: fading in with n = 4, the
        // shares are 0.25, 0.5, 0.75 and 1.
        mix += dMix;
        float pl = 0.0f, pr = 0.0f;
        if (v->current != -1) {
            convolve(r, v->current, base + j, pl, pr);
            if (crossfade) {
                float nl, nr;
                convolve(r, target, base + j, nl, nr);
                const float t = float(j + 1) / float(n);
                pl = (1.0f - t) * pl + t * nl;
                pr = (1.0f - t) * pr + t * nr;
            }
        }
        out[2 * j] = in[2 * j] * (1.0f - mix) + pl * mix;
        out[2 * j + 1] = in[2 * j + 1] * (1.0f - mix) + pr * mix;
    }
    // Stored exactly, without the loop's rounding, since the early return tests for a mix of 0. A
    // fade out still rendered the old direction; current becomes -1 just after it.
    v->mix = mixEnd;
    v->current = target;
    return 1;
}

const CaudBinauralOps kKemar = {create, destroy, voiceCreate, voiceDestroy, direction, voiceReset,
                                process};

}  // namespace

int32_t hrtfEntryFor(float azimuthDeg, float elevationDeg) {
    // fmod leaves a value between -360 and 360, and the two folds bring it to -180 to 180: 270
    // becomes -90, which is on the left.
    float az = std::isfinite(azimuthDeg) ? std::fmod(azimuthDeg, 360.0f) : 0.0f;
    if (az > 180.0f) az -= 360.0f;
    if (az < -180.0f) az += 360.0f;
    const float el = std::isfinite(elevationDeg) ? elevationDeg : 0.0f;
    const bool mirrored = az < 0.0f;
    int row = 0;
    float best = 1e30f;
    for (int r = 0; r < kHrtfRows; ++r) {
        // Rows lie 10 degrees apart from -40 up. At 25 degrees the rows for 20 and 30 tie, and the
        // strict comparison keeps the first.
        const float d = std::fabs(el - (-40.0f + 10.0f * float(r)));
        if (d < best) {
            best = d;
            row = r;
        }
    }
    const float a = std::fabs(az);
    int entry = kHrtfRowStart[row];
    best = 1e30f;
    for (int i = 0; i < kHrtfRowCount[row]; ++i) {
        const int e = kHrtfRowStart[row] + i;
        const float d = std::fabs(a - float(kHrtfAzimuth[e]));
        if (d < best) {
            best = d;
            entry = e;
        }
    }
    return entry | (mirrored ? 0x10000 : 0);
}

}  // namespace audio

extern "C" const CaudBinauralOps* caudHrtfKemar(void) { return &audio::kKemar; }
