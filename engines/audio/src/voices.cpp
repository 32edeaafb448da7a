// Voices: the fixed pools, playing, stealing, stopping (one voice, a bus's, a source's or all)
// and the ended list.
#include <algorithm>
#include <cmath>

#include "module.h"
#include "spatial.h"

namespace audio {

namespace {

// The slot fills the low 8 bits and the generation sits above it: slot 3 in generation 2 gives
// 0x203. caudPlay advances the generation before handing out a handle and advance skips 0, so a
// valid handle is never the 0 that reports failure.
uint32_t handleOf(uint32_t slot, const Voice& v) { return slot | (uint32_t(v.generation) << 8); }

/// The slot of a valid handle (active, not stopped, current generation), or -1.
int slotOf(uint32_t handle) {
    Engine& e = engine();
    if (!e.running) return -1;
    const uint32_t slot = handle & 0xFFu;
    if (slot >= e.voices.size()) return -1;
    const Voice& v = e.voices[slot];
    // A voice that is fading out after a stop is already retired, so its handle fails here and no
    // setter can reach it any more.
    if (!v.active || v.retired || v.generation != (handle >> 8)) return -1;
    return int(slot);
}

// Cuts the time to whole milliseconds first: 0.0105 s at 48000 Hz counts as 10 ms, so 480 frames.
// Very long times saturate instead of overflowing the cast. Callers pass only positive values.
uint32_t msToFrames(float seconds, uint32_t rate) {
    const double ms = std::trunc(std::min(double(seconds), 1.0e6) * 1000.0);
    const double frames = ms * rate / 1000.0;
    return frames >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(frames);
}

// The new generation makes handles of the slot's last play stale. 255 wraps to 1, because a zero
// generation in slot 0 would make the handle 0.
void advance(Voice& v) {
    v.active = false;
    v.retired = false;
    v.stoppedNow = false;
    v.clip = 0;
    v.source = 0;
    v.binaural = false;
    v.generation = v.generation == 255 ? 1 : uint8_t(v.generation + 1);
}

// Stops a voice for the caller at once, while the mixer may still be fading it. The slot stays
// active until voiceEndPass or a new play frees it; a second stop does nothing.
void retire(uint32_t slot, float fade) {
    Engine& e = engine();
    Voice& v = e.voices[slot];
    if (!v.active || v.retired) return;
    VoiceShared& s = e.mixer->voice(slot);
    const bool faded = fade > 0.0f && std::isfinite(fade);  // NaN and infinity stop at once
    // A fade under a millisecond truncates to 0 frames, which would read as no fade, hence the
    // minimum of 1.
    s.stopFadeFrames.store(faded ? std::max(1u, msToFrames(fade, e.sampleRate)) : 0,
                           std::memory_order_relaxed);
    // Stored last with release order, so a thread that acquires the token also sees the fade
    // length written before it.
    s.stopToken.store(v.token, std::memory_order_release);
    // Without a fade soundPlaying turns false now; with one it stays true until the mixer reports
    // this token as ended.
    v.stoppedNow = !faded;
    v.retired = true;
    e.ended.push_back(handleOf(slot, v));
    sourceDropVoice(v.source, slot);
    v.source = 0;
}

// NaN, zero and negative pitches become 1 before the clamp: -2 gives 1, while 0.001 gives 0.01.
float clampPitch(float p) { return std::clamp(p > 0.0f ? p : 1.0f, 0.01f, 10.0f); }

/// Steal score: louder, higher-priority, looping and newer voices score higher. In double, so
/// the age term survives next to priority x 1,000,000.
double stealScore(const Engine& e, const Voice& v) {
    // At gain 1 and volume 1 loudness adds 1000, looping adds 100,000 and each priority step
    // 1,000,000. Age only separates near ties: 500 plays cost 0.5.
    return double(sourceGain(v)) * v.volume * 1000.0 +
           (double(v.priority) * 1000000.0 + (v.looping ? 100000.0 : 0.0)) -
           0.001 * double(e.playSerial - v.serial);
}

}  // namespace

// Mono voices take the first monoCount slots and stereo voices the rest; caudPlay relies on this
// split when it picks its search range.
void buildVoices() {
    Engine& e = engine();
    e.voices.assign(e.monoCount + e.stereoCount, Voice{});
    for (uint32_t i = e.monoCount; i < e.voices.size(); ++i) e.voices[i].stereo = true;
}

// Compares tokens instead of reading a flag, so an end reported for an earlier play of the slot
// can't end the current one.
bool soundPlaying(uint32_t slot) {
    Engine& e = engine();
    const Voice& v = e.voices[slot];
    return v.active && !v.stoppedNow &&
           e.mixer->voice(slot).endedToken.load(std::memory_order_acquire) != v.token;
}

void freeVoice(uint32_t slot) {
    Engine& e = engine();
    Voice& v = e.voices[slot];
    // A retired voice was already put on the ended list and dropped from its source by retire;
    // skipping it here keeps one entry per play. The handle must be built before advance changes
    // the generation.
    if (v.active && !v.retired) {
        e.ended.push_back(handleOf(slot, v));
        sourceDropVoice(v.source, slot);
    }
    publishPlay(e.mixer->voice(slot), PlayDesc{});
    v.token = 0;
    advance(v);
}

void voiceEndPass() {
    Engine& e = engine();
    for (uint32_t slot = 0; slot < e.voices.size(); ++slot) {
        if (e.voices[slot].active && !soundPlaying(slot)) freeVoice(slot);
    }
}

}  // namespace audio

using namespace audio;

extern "C" {

// Picks a slot, fills the voice's state, then publishes the play to the mixer as the last step.
// Returns 0 when the engine is stopped, the clip isn't ready or is empty, its pool has no slots,
// or every voice there has a higher priority.
uint32_t caudPlay(uint32_t clipHandle, uint32_t source, const CaudPlayParams* params) {
    Engine& e = engine();
    if (!e.running) return 0;
    const Clip* clip = clipAt(clipHandle);
    if (!clip || !clip->ready || clip->frames == 0) return 0;
    CaudPlayParams p{-1, 1.0f, 1.0f, 0, 0, 0.0f, 0.0f, 0.0f};
    if (params) p = *params;
    // A non-finite setting keeps its default.
    for (float* f : {&p.volume, &p.pitch}) {
        if (!std::isfinite(*f)) *f = 1.0f;
    }
    for (float* f : {&p.fadeIn, &p.startAt, &p.pan}) {
        if (!std::isfinite(*f)) *f = 0.0f;
    }
    // A dead or zero source doesn't fail the call: the clip plays as a plain, non-spatial voice.
    const bool spatial = sourceAlive(source);

    const bool stereo = clip->channels == 2;
    const uint32_t first = stereo ? e.monoCount : 0;
    const uint32_t last = stereo ? e.monoCount + e.stereoCount : e.monoCount;
    if (first == last) return 0;
    int chosen = -1;
    for (uint32_t s = first; s < last && chosen < 0; ++s) {
        if (!e.voices[s].active) chosen = int(s);
    }
    for (uint32_t s = first; s < last && chosen < 0; ++s) {
        // Slots still fading out, or ended but not yet collected, are reused before anything
        // audible is stolen, and don't count as steals.
        if (e.voices[s].retired || !soundPlaying(s)) chosen = int(s);
    }
    if (chosen < 0) {
        double best = 0.0;
        for (uint32_t s = first; s < last; ++s) {
            const Voice& v = e.voices[s];
            // Equal priority may be stolen, higher may not. On equal scores the lower slot goes.
            if (v.priority > p.priority) continue;
            const double score = stealScore(e, v);
            if (chosen < 0 || score < best) {
                chosen = int(s);
                best = score;
            }
        }
        if (chosen < 0) return 0;
        ++e.steals;
    }
    const uint32_t slot = uint32_t(chosen);
    freeVoice(slot);

    Voice& v = e.voices[slot];
    v.active = true;
    v.retired = false;
    v.stoppedNow = false;
    v.clip = clipHandle;
    v.source = spatial ? source : 0;
    v.priority = p.priority;
    v.looping = p.loop != 0;
    v.serial = e.playSerial++;
    v.volume = std::isfinite(p.volume) ? std::max(p.volume, 0.0f) : 1.0f;
    v.spatial = spatial;
    v.occlusionGain = 1.0f;
    uint32_t token = uint32_t(v.serial);
    // Token 0 stands for no play, so a serial whose low 32 bits are 0 gets another value.
    v.token = token ? token : 0x80000000u;

    int bus = p.bus;
    if (bus < 0) bus = spatial ? sourceDefaultBus(source) : 1;
    if (bus < 0 || bus >= int(kBusCount) || !e.buses[bus].alive) bus = 1;
    v.bus = uint32_t(bus);

    uint64_t start = 0;
    if (p.startAt > 0.0f) {
        start = uint64_t(std::min(double(p.startAt), 1.0e6) * e.sampleRate);
        // A start at or past the end plays from the beginning: 1.5 s into a one-second clip gives
        // frame 0.
        if (start >= clip->frames) start = 0;
    }
    v.startFrame = start;

    VoiceShared& s = e.mixer->voice(slot);
    // Clears what the slot's previous play left, or a plain voice would inherit the gains and
    // doppler of a spatial one.
    s.stopToken.store(0, std::memory_order_relaxed);
    s.spatialL.store(1.0f, std::memory_order_relaxed);
    s.spatialR.store(1.0f, std::memory_order_relaxed);
    s.doppler.store(1.0f, std::memory_order_relaxed);
    s.cutoffTarget.store(20000.0f, std::memory_order_relaxed);
    v.binaural = spatial && e.hrtfOn;
    s.binauralTarget.store(v.binaural ? hrtfTargetFor(source) : -1, std::memory_order_relaxed);
    // Gains, doppler and occlusion are in place before the mixer can see the new play.
    if (spatial) sourceAttachVoice(source, slot);

    PlayDesc d;
    d.token = v.token;
    // The play refers to the clip's own buffer, so those samples must stay in place while the
    // mixer reads them.
    d.samples = clip->samples.data();
    d.frames = clip->frames;
    d.startFrame = start;
    d.fadeInFrames = p.fadeIn > 0.0f ? msToFrames(p.fadeIn, e.sampleRate) : 0;
    d.loop = v.looping;
    d.bus = v.bus;
    d.volume = v.volume * v.occlusionGain;
    d.pitch = clampPitch(p.pitch);
    d.pan = spatial || std::isnan(p.pan) ? 0.0f : std::clamp(p.pan, -1.0f, 1.0f);
    publishPlay(s, d);
    return handleOf(slot, v);
}

void caudVoiceSetVolume(uint32_t voice, float volume) {
    const int slot = slotOf(voice);
    if (slot < 0 || !std::isfinite(volume)) return;
    Voice& v = engine().voices[slot];
    v.volume = std::max(volume, 0.0f);
    // v.volume keeps the caller's value without occlusion; the mixer gets the product, so 0.8
    // under an occlusion gain of 0.5 is stored as 0.4.
    engine().mixer->voice(slot).volume.store(v.volume * v.occlusionGain, std::memory_order_relaxed);
}

void caudVoiceSetPitch(uint32_t voice, float pitch) {
    const int slot = slotOf(voice);
    if (slot < 0 || !std::isfinite(pitch)) return;
    engine().mixer->voice(slot).pitch.store(clampPitch(pitch), std::memory_order_relaxed);
}

void caudVoiceSetPan(uint32_t voice, float pan) {
    const int slot = slotOf(voice);
    if (slot < 0 || !std::isfinite(pan) || engine().voices[slot].spatial) return;
    engine().mixer->voice(slot).pan.store(std::clamp(pan, -1.0f, 1.0f), std::memory_order_relaxed);
}

void caudVoiceStop(uint32_t voice, float fadeSeconds) {
    const int slot = slotOf(voice);
    if (slot >= 0) retire(uint32_t(slot), fadeSeconds);
}

int caudVoicePlaying(uint32_t voice) {
    const int slot = slotOf(voice);
    return slot >= 0 && soundPlaying(uint32_t(slot)) ? 1 : 0;
}

float caudVoiceTime(uint32_t voice) {
    const int slot = slotOf(voice);
    if (slot < 0) return 0.0f;
    Engine& e = engine();
    const Voice& v = e.voices[slot];
    VoiceShared& s = e.mixer->voice(slot);
    double frames = double(v.startFrame);
    // Until the mixer has posted a cursor for this very play, the start frame is the answer, not
    // the position of the slot's last play.
    if (s.cursorToken.load(std::memory_order_acquire) == v.token) {
        frames = s.cursor.load(std::memory_order_relaxed);
    }
    return float(frames / e.sampleRate);
}

void caudStopAll(float fadeSeconds) {
    Engine& e = engine();
    if (!e.running) return;
    for (uint32_t slot = 0; slot < e.voices.size(); ++slot) retire(slot, fadeSeconds);
}

void caudBusStopAll(uint32_t bus, float fadeSeconds) {
    Engine& e = engine();
    if (!e.running || bus >= kBusCount || !e.buses[bus].alive) return;
    for (uint32_t slot = 0; slot < e.voices.size(); ++slot) {
        // Idle slots keep the bus of their last play, but retire ignores them.
        if (e.voices[slot].bus == bus) retire(slot, fadeSeconds);
    }
}

void caudSourceStopAll(uint32_t source, float fadeSeconds) {
    Source* s = sourceAt(source);
    if (!s) return;
    const std::vector<uint16_t> voices = s->voices;  // retiring edits the list
    for (uint16_t slot : voices) retire(slot, fadeSeconds);
}

void caudSourceDestroy(uint32_t source) {
    if (!sourceAt(source)) return;
    // Must come before the release, while the source still lists its voices. They fade for 50 ms,
    // detached from it.
    caudSourceStopAll(source, 0.05f);
    sourceRelease(source);
}

uint32_t caudPollEnded(uint32_t* out, uint32_t capacity) {
    Engine& e = engine();
    if (!e.running || !out || capacity == 0) return 0;
    const uint32_t n = uint32_t(std::min<size_t>(capacity, e.ended.size()));
    std::copy_n(e.ended.begin(), n, out);
    // Hands out the oldest first and keeps the rest: with 5 ended and room for 3, the next call
    // returns the other 2.
    e.ended.erase(e.ended.begin(), e.ended.begin() + n);
    return n;
}

}  // extern "C"
