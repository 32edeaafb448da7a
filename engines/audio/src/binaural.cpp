// Binaural selection: the renderer is made on first use; the nearest spatial voices, up to the
// maximum, are rendered through it with their source's direction.
#include <algorithm>
#include <cmath>

#include "module.h"
#include "spatial.h"

namespace audio {

namespace {

/// Mono linear resampling for the renderer's responses; the frames written.
uint32_t resampleMono(const float* in, uint32_t inFrames, uint32_t inRate, float* out,
                      uint32_t capacity, uint32_t outRate) {
    if (!in || !out || inFrames == 0 || inRate == 0 || outRate == 0) return 0;
    // Rounds the length to the nearest frame, with a 64-bit product so that long inputs don't
    // overflow: 512 frames from 44100 to 48000 Hz give 557. A smaller capacity cuts off the tail.
    const uint64_t want = (uint64_t(inFrames) * outRate + inRate / 2) / inRate;
    const uint32_t frames = uint32_t(std::min<uint64_t>(want, capacity));
    for (uint32_t j = 0; j < frames; ++j) {
        const double pos = double(j) * inRate / outRate;
        const uint32_t i = uint32_t(pos);
        const float fr = float(pos - i);
        // Both indices are clamped because upsampling reads past the last frame. Doubling 2 frames
        // gives 4, and the last falls at position 1.5, where the missing neighbour is replaced by
        // frame 1 itself.
        const float a = in[std::min(i, inFrames - 1)];
        const float b = in[std::min(i + 1, inFrames - 1)];
        out[j] = a + (b - a) * fr;
    }
    return frames;
}

float distanceTo(const Source& s) {
    const float* l = engine().listener.position;
    const float d[3] = {s.position[0] - l[0], s.position[1] - l[1], s.position[2] - l[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Returns a voice to plain spatial rendering. The flag must be cleared before applySource, which
// sets the source's directional attenuation according to it. Voices that have ended or lost their
// source skip that step.
void leave(uint32_t slot) {
    Engine& e = engine();
    Voice& v = e.voices[slot];
    v.binaural = false;
    e.mixer->voice(slot).binauralTarget.exchange(-1, std::memory_order_relaxed);
    if (v.active && !v.retired && v.spatial && v.source) applySource(slot);
}

// The non-zero source check also protects updateHrtf, which indexes the sources with v.source - 1.
bool candidate(const Voice& v) { return v.active && !v.retired && v.spatial && v.source; }

}  // namespace

// Turns the source's position relative to the listener into azimuth and elevation in degrees, then
// asks the renderer for its matching direction. Source handles start at 1; -1 means no renderer or
// a handle out of range.
int32_t hrtfTargetFor(uint32_t source) {
    Engine& e = engine();
    if (!e.ops || !e.renderer || source == 0 || source > e.sources.size()) return -1;
    const Source& s = e.sources[source - 1];
    const Listener& l = e.listener;
    const float d[3] = {s.position[0] - l.position[0], s.position[1] - l.position[1],
                        s.position[2] - l.position[2]};
    const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float az = 0.0f, el = 0.0f;
    // A source on top of the listener has no direction and would divide by zero, so it keeps
    // angles 0, 0, straight ahead.
    if (dist >= 0.0001f) {
        auto norm = [](float* v) {
            const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            if (n > 0.000001f) {
                v[0] /= n;
                v[1] /= n;
                v[2] /= n;
            }
        };
        float fwd[3] = {l.direction[0], l.direction[1], l.direction[2]};
        float up[3] = {l.up[0], l.up[1], l.up[2]};
        // Right is direction cross up: facing (0, 0, -1) with up (0, 1, 0) gives (1, 0, 0), so a
        // source at (1, 0, 0) has azimuth +90.
        float right[3] = {l.direction[1] * l.up[2] - l.direction[2] * l.up[1],
                          l.direction[2] * l.up[0] - l.direction[0] * l.up[2],
                          l.direction[0] * l.up[1] - l.direction[1] * l.up[0]};
        norm(fwd);
        norm(up);
        norm(right);
        auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        az = std::atan2(dot(d, right) / dist, dot(d, fwd) / dist) * 57.29577951308232f;
        // Rounding can push the ratio slightly past 1, where asin returns NaN; the clamp prevents
        // that.
        el = std::asin(std::clamp(dot(d, up) / dist, -1.0f, 1.0f)) * 57.29577951308232f;
    }
    return e.ops->direction(e.renderer, az, el);
}

// Re-ranks the voices by distance and moves them in or out of binaural rendering. It does nothing
// until caudSetHrtf has built the renderer and a state for every mixer voice.
void updateHrtf() {
    Engine& e = engine();
    if (!e.hrtfReady) return;
    if (!e.hrtfOn) {
        for (uint32_t slot = 0; slot < e.voices.size(); ++slot) {
            if (e.voices[slot].binaural) leave(slot);
        }
        return;
    }
    e.candidates.clear();
    for (uint32_t slot = 0; slot < e.voices.size(); ++slot) {
        Voice& v = e.voices[slot];
        if (candidate(v)) {
            // Stored on the voice so that the sort below compares ready values instead of
            // recomputing distances.
            v.distance = distanceTo(e.sources[v.source - 1]);
            e.candidates.push_back(slot);
        } else if (v.binaural) {
            leave(slot);
        }
    }
    std::sort(e.candidates.begin(), e.candidates.end(), [&](uint32_t a, uint32_t b) {
        return e.voices[a].distance < e.voices[b].distance;
    });
    for (size_t i = 0; i < e.candidates.size(); ++i) {
        const uint32_t slot = e.candidates[i];
        Voice& v = e.voices[slot];
        // With a maximum of 16 and 20 candidates, ranks 0 to 15 are rendered binaurally and ranks
        // 16 to 19 leave if they were. The target is refreshed even for voices already in, since
        // source or listener may have moved.
        if (i < e.maxBinaural) {
            if (!v.binaural) {
                v.binaural = true;
                applySource(slot);  // directional attenuation off while binaural
            }
            e.mixer->voice(slot).binauralTarget.exchange(hrtfTargetFor(v.source),
                                                         std::memory_order_relaxed);
        } else if (v.binaural) {
            leave(slot);
        }
    }
}

// Voice states are destroyed before the renderer that created them, and each pointer is swapped to
// null first so the mixer voice no longer holds it. Clearing hrtfFailed lets a later caudSetHrtf
// try again.
void shutdownHrtf() {
    Engine& e = engine();
    if (e.ops && e.mixer) {
        for (uint32_t slot = 0; slot < e.mixer->voiceCount(); ++slot) {
            void* state = e.mixer->voice(slot).binaural.exchange(nullptr);
            if (state) e.ops->voiceDestroy(state);
        }
        if (e.renderer) e.ops->destroy(e.renderer);
    }
    e.renderer = nullptr;
    e.hrtfReady = false;
    e.hrtfFailed = false;
    e.hrtfOn = false;
}

}  // namespace audio

using namespace audio;

extern "C" {

// The first switch-on builds the renderer; later calls only flip hrtfOn. A failed build is
// remembered, so further requests leave it off until shutdownHrtf clears the flag.
void caudSetHrtf(int on, uint32_t maxVoices) {
    Engine& e = engine();
    if (!e.running) return;
    if (!on) {
        e.hrtfOn = false;
    } else if (e.hrtfReady) {
        e.hrtfOn = true;
    } else if (!e.ops || e.hrtfFailed) {
        e.hrtfOn = false;
    } else {
        const CaudBinauralEnv env{e.sampleRate, 4096, resampleMono};
        e.renderer = e.ops->create(&env);
        const char* error = nullptr;
        if (!e.renderer) {
            error = "binaural renderer init failed (binaural rendering unavailable)";
        } else {
            for (uint32_t slot = 0; slot < e.mixer->voiceCount() && !error; ++slot) {
                void* state = e.ops->voiceCreate(e.renderer);
                // Release order publishes a fully built state to the thread that may be mixing
                // meanwhile. If a later voice fails, the states already stored stay in place until
                // shutdownHrtf destroys them.
                if (!state) error = "binaural voice init failed (binaural rendering unavailable)";
                else e.mixer->voice(slot).binaural.store(state, std::memory_order_release);
            }
        }
        if (error) {
            fail(error);
            e.hrtfFailed = true;
            e.hrtfOn = false;
        } else {
            e.hrtfReady = true;
            e.hrtfOn = true;
        }
    }
    // The signed cast makes 0 and values above 2147483647, such as a -1 passed as unsigned, fall
    // back to 16.
    e.maxBinaural = int32_t(maxVoices) >= 1 ? maxVoices : 16;
    // Applies the change at once, including returning binaural voices to plain rendering when
    // switched off.
    updateHrtf();
}

int caudHrtfEnabled(void) { return engine().running && engine().hrtfOn ? 1 : 0; }

}  // extern "C"
