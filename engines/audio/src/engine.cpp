// Engine life cycle, the per-tick update, time scale, frame pulling, statistics and buses.
#include "module.h"
#include "spatial.h"

#include <core/guarded.h>
#include <core/log.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace audio {

namespace {

// The order fixes the ids, and other code relies on it: bus 1 follows the time scale, and ids from
// 5 up are for caudBusCreate.
const char* const kDefaultBuses[] = {"master", "sfx", "music", "ui", "voice"};

/// Waits until no block is rendering (the consumer may be mid-block on another thread).
void waitForMixer(Engine& e) {
    while (e.epoch.load(std::memory_order_seq_cst) & 1u) std::this_thread::yield();
}

// A bus that is already alive keeps its BusFx and is only renamed and set back to full, unmuted
// volume. That lets caudBusCreate take over a slot emptied by caudReset without replacing effects
// the mixer may be using.
void createBus(Engine& e, uint32_t i, const char* name) {
    Bus& b = e.buses[i];
    if (!b.alive) {
        BusShared& shared = e.mixer->bus(i);
        // Built before anything is marked alive, so an exception here leaves the slot unused. Only
        // bus 0 is metered.
        shared.fx = std::make_unique<BusFx>(float(e.sampleRate), i == 0, &e.mixer->effectLines());
        b = Bus{};
        b.alive = true;
        // The release store comes after fx is set, so a thread that acquires the flag also sees
        // the finished effects.
        shared.alive.store(1, std::memory_order_release);
    }
    b.name = name;
    b.volume = 1.0f;
    b.muted = false;
    applyBusGain(i);
}

// A stopped time scale gives pitch 1 rather than 0, as applyBusGain silences the bus in that case.
// Otherwise the scale is held to 0.1..4, so 0.05 plays at 0.1.
void applySfxPitch(Engine& e) {
    float pitch = 1.0f;
    if (e.pitchFollows) {
        const float s = e.timeScale > 0.0f ? e.timeScale : 1.0f;
        pitch = std::clamp(s, 0.1f, 4.0f);
    }
    e.mixer->bus(1).pitch.store(pitch, std::memory_order_relaxed);
}

// The range test must come before the array access.
bool busOk(const Engine& e, uint32_t bus) { return e.running && bus < kBusCount && e.buses[bus].alive; }

}  // namespace

// Copies the stored low-pass and echo settings to the mixing side; reverb is not handled here. The
// bus must be alive, since fx is used unchecked.
void refreshBusFx(uint32_t bus) {
    const Bus& b = engine().buses[bus];
    BusFxParams& p = engine().mixer->bus(bus).fx->params;
    p.cutoff.store(b.lowPassOn ? b.cutoff : 20000.0f, std::memory_order_relaxed);
    p.echoDelay.store(b.echo[0], std::memory_order_relaxed);
    // Held below 1 so that repeats always fade.
    p.echoFeedback.store(std::clamp(b.echo[1], 0.0f, 0.95f), std::memory_order_relaxed);
    // Switching the echo off only sends the wet level to 0, so BusFx fades it out instead of
    // cutting it.
    p.echoWet.store(b.echoOn ? b.echo[2] : 0.0f, std::memory_order_relaxed);
}

// The stored volume is not changed by muting or by a stopped time scale, so it returns by itself.
// Call this after any change to volume, mute or, for bus 1, the time scale.
void applyBusGain(uint32_t bus) {
    Engine& e = engine();
    const Bus& b = e.buses[bus];
    float gain = b.muted ? 0.0f : b.volume;
    if (bus == 1 && !(e.timeScale > 0.0f)) gain = 0.0f;
    e.mixer->bus(bus).gain.store(gain, std::memory_order_relaxed);
}

}  // namespace audio

using namespace audio;

extern "C" {

// Taken up by the next caudInit; the mixer of a running engine keeps the table it was built with.
void caudUseBinaural(const CaudBinauralOps* ops) { engine().installedOps = ops; }

// Returns 1 without reading the config when the engine already runs. On failure running stays
// false, so a later call can try again.
int caudInit(const CaudConfig* config) {
    Engine& e = engine();
    if (e.running) return 1;
    const CaudConfig c = config ? *config : CaudConfig{};
    e.noDevice = c.noDevice != 0;
    e.pitchFollows = e.pitchFollowsConfigured = c.pitchFollowsTimeScale != 0;
    e.timeScale = 1.0f;
    e.steals = 0;
    e.playSerial = 1;
    e.lastError.clear();
    if (!e.noDevice || (c.sampleRate != 0 && (c.sampleRate < kMinRate || c.sampleRate > kMaxRate))) {
        fail("engine init failed (no audio device?)");
        return 0;
    }
    e.sampleRate = c.sampleRate ? c.sampleRate : 48000;
    e.devicePeriodMs = c.devicePeriodMs ? c.devicePeriodMs : 10;

    uint32_t mono = c.monoVoices ? c.monoVoices : 64;
    uint32_t stereo = c.stereoVoices ? c.stereoVoices : 16;
    mono = mono > 1000 ? 1000 : mono;  // keeps n + n / 4 clear of overflow; capped below anyway
    stereo = stereo > 1000 ? 1000 : stereo;
    // A quarter more voices than asked for: the defaults 64 and 16 become 80 and 20.
    mono += mono / 4;
    stereo += stereo / 4;
    // The two pools together stay under 256. Asking for 1000 and 16 gives 1250 and 20, which is
    // replaced by 200 and 55.
    if (mono + stereo >= 256) {
        mono = 200;
        stereo = 55;
    }
    const bool built = core::guarded("[audio]", "caudInit", false, [&] {
        e.mixer = std::make_unique<Mixer>(e.sampleRate, mono, stereo, e.installedOps);
        return true;
    });
    if (!built) {
        fail("voice init failed");
        return 0;
    }
    e.monoCount = mono;
    e.stereoCount = stereo;
    // Clears the alive flags; with one left set, createBus would skip building effects for the new
    // mixer.
    for (uint32_t i = 0; i < kBusCount; ++i) e.buses[i] = Bus{};
    const bool buses = core::guarded("[audio]", "caudInit", false, [&] {
        for (uint32_t i = 0; i < 5; ++i) createBus(e, i, kDefaultBuses[i]);
        return true;
    });
    if (!buses) {
        // Some buses may have been made before the failure, so the whole mixer is dropped with
        // them.
        e.mixer.reset();
        fail("bus init failed");
        return 0;
    }
    applySfxPitch(e);
    e.ops = e.installedOps;
    buildVoices();
    e.running = true;
    resetSpatial();  // doppler 1, binaural off with 16 voices, listener and zones at rest
    // Published only once buses and voices exist, because from here caudReadFrames may render on
    // another thread.
    e.live.store(e.mixer.get(), std::memory_order_seq_cst);
    startLoader();
    e.atExit = caudShutdown;
    return 1;
}

// The order matters: the loader stops first, then the mixer is withdrawn from the reader, and only
// after any block in progress has ended is shared state torn down.
void caudShutdown(void) {
    Engine& e = engine();
    if (!e.running) return;
    stopLoader();
    // Sequentially consistent, like the reader's epoch step and load. Either the reader finds null
    // here, or waitForMixer sees its odd epoch and waits.
    e.live.store(nullptr, std::memory_order_seq_cst);
    waitForMixer(e);
    shutdownHrtf();
    e.running = false;
    e.voices.clear();
    e.sources.clear();
    e.zones.clear();
    e.freeSources.clear();
    e.freeZones.clear();
    e.clips.clear();
    e.retired.clear();
    e.ended.clear();
    for (Bus& b : e.buses) b = Bus{};
    e.mixer.reset();
}

int caudHasSupport(void) { return engine().running ? 1 : 0; }

// Empties the world but keeps the engine, mixer and default buses running. Bus volumes and mutes
// are not touched.
void caudReset(void) {
    Engine& e = engine();
    if (!e.running) return;
    // Queued jobs are dropped with their clips; a job being decoded keeps its clip until its
    // result arrives.
    std::vector<uint32_t> dropped;
    {
        // Only the handles are gathered under the lock; the clips are freed after it is released,
        // so the loader is not held up.
        std::lock_guard<std::mutex> lock(e.loader.mutex);
        for (const LoadJob& job : e.loader.jobs) dropped.push_back(job.clip);
        e.loader.jobs.clear();
    }
    for (uint32_t h : dropped) freeClip(h);
    for (uint32_t slot = 0; slot < e.voices.size(); ++slot) {
        Voice& v = e.voices[slot];
        if (!v.active) continue;
        v.retired = true;  // silent: the world that would hear of it is gone
        freeVoice(slot);
    }
    // Handles are the index plus one, leaving 0 free to mean no clip.
    for (uint32_t h = 1; h <= e.clips.size(); ++h) {
        Clip* c = e.clips[h - 1].get();
        if (!c) continue;
        if (c->loading) {
            c->releasePending = true;
            // The caller's callback is cleared so that it does not fire for a clip dropped by the
            // reset.
            c->onDone = nullptr;
        } else {
            freeClip(h);
        }
    }
    while (!e.clips.empty() && !e.clips.back()) e.clips.pop_back();
    e.ended.clear();
    // These buses stay alive with their effects, but caudBusId no longer finds them, and
    // caudBusCreate may give their slots to new names.
    for (uint32_t i = 5; i < kBusCount; ++i) e.buses[i].name.clear();
    for (uint32_t i = 0; i < kBusCount; ++i) {
        Bus& b = e.buses[i];
        if (!b.alive) continue;
        b.reverbOn = b.echoOn = b.lowPassOn = false;
        refreshBusFx(i);
    }
    resetSpatial();
    // Goes back to the choice made at caudInit, undoing caudSetTimeScalePitch.
    e.pitchFollows = e.pitchFollowsConfigured;
    e.timeScale = 1.0f;
    applySfxPitch(e);
    applyBusGain(1);
}

// Finished loads are taken in before the voices are looked at, and retired items are swept last.
// Only the occlusion step uses dt.
void caudUpdate(float dt) {
    Engine& e = engine();
    if (!e.running) return;
    completeLoads();
    voiceEndPass();
    updateOcclusion(dt);
    updateHrtf();
    updateZones();
    sweepRetired();
}

void caudSetTimeScale(float scale) {
    Engine& e = engine();
    if (!e.running) return;
    e.timeScale = scale > 0.0f ? scale : 0.0f;  // NaN fails the test and becomes 0
    // Both calls are needed: the pitch ignores a scale of 0, and the gain is what silences bus 1
    // then.
    applySfxPitch(e);
    applyBusGain(1);
}

void caudSetTimeScalePitch(int on) {
    Engine& e = engine();
    if (!e.running) return;
    e.pitchFollows = on != 0;
    e.timeScale = e.timeScale > 0.0f ? e.timeScale : 0.0f;
    applySfxPitch(e);
    applyBusGain(1);
}

void caudSetPaused(int) {}

// Writes two floats per frame, silence when no mixer is live. The epoch is odd while a block is
// rendering, which holds only with one caller at a time.
void caudReadFrames(float* out, uint32_t frames) {
    if (!out) return;
    Engine& e = engine();
    e.epoch.fetch_add(1, std::memory_order_seq_cst);
    // Must come after the epoch step; loaded earlier, the pointer could outlive the mixer that
    // caudShutdown frees.
    Mixer* m = e.live.load(std::memory_order_seq_cst);
    if (m) m->render(out, frames);
    else std::memset(out, 0, sizeof(float) * size_t(frames) * 2);
    // The release makes this block's accesses complete before the waiting thread sees an even
    // epoch.
    e.epoch.fetch_add(1, std::memory_order_release);
}

uint32_t caudSampleRate(void) { return engine().running ? engine().sampleRate : 0; }

// The pointer is good only until caudShutdown destroys the mixer.
void* caudMaEngine(void) { return engine().running ? engine().mixer.get() : nullptr; }

void* caudMaBusGroup(uint32_t bus) {
    Engine& e = engine();
    return busOk(e, bus) ? &e.mixer->bus(bus) : nullptr;
}

void caudStats(CaudStats* out) {
    if (!out) return;
    *out = CaudStats{};
    Engine& e = engine();
    if (!e.running) return;
    for (const Voice& v : e.voices) {
        // Retired voices still hold their slot but no longer count as playing.
        if (!v.active || v.retired) continue;
        ++out->activeVoices;
        ++(v.stereo ? out->activeStereo : out->activeMono);
        if (v.binaural) ++out->binauralVoices;
    }
    out->steals = e.steals;
    out->sampleRate = e.sampleRate;
    for (const auto& c : e.clips) {
        if (!c || !c->ready) continue;
        ++out->readyClips;
        // Size of the decoded floats: one second of stereo at 48000 Hz is 96000 samples, or 384000
        // bytes.
        out->clipBytes += uint64_t(c->samples.size()) * sizeof(float);
    }
    const BusFx& master = *e.mixer->bus(0).fx;
    // The larger of the current window and the last full one, so the reading does not drop just
    // after a window restarts.
    out->masterPeak = std::max(master.runningPeak.load(std::memory_order_relaxed),
                               master.publishedPeak.load(std::memory_order_relaxed));
}

const char* caudLastError(void) { return engine().lastError.c_str(); }

int caudBusId(const char* name) {
    Engine& e = engine();
    // Refusing the empty name matters, because buses emptied by caudReset have one and would
    // match.
    if (!name || !*name || !e.running) return -1;
    for (uint32_t i = 0; i < kBusCount; ++i) {
        if (e.buses[i].alive && e.buses[i].name == name) return int(i);
    }
    return -1;
}

// Asking for an existing name returns its id and leaves its settings alone. The result is -1 when
// every slot is taken or creation fails.
int caudBusCreate(const char* name) {
    Engine& e = engine();
    if (!name || !*name || !e.running) return -1;
    const int existing = caudBusId(name);
    if (existing >= 0) return existing;
    for (uint32_t i = 5; i < kBusCount; ++i) {
        if (!e.buses[i].alive || e.buses[i].name.empty()) {
            const bool made = core::guarded("[audio]", "caudBusCreate", false, [&] {
                createBus(e, i, name);
                return true;
            });
            return made ? int(i) : -1;
        }
    }
    return -1;
}

// Null values or a zero count switch the effect off and keep its stored numbers. An unknown type
// changes nothing.
void caudBusSetEffect(uint32_t bus, int type, const float* values, uint32_t count) {
    Engine& e = engine();
    if (!busOk(e, bus)) return;
    Bus& b = e.buses[bus];
    const bool on = values && count > 0;
    // Non-finite values leave the defaults in place.
    auto copy = [&](float* dst, const float* defaults, uint32_t size) {
        for (uint32_t i = 0; i < size; ++i) {
            // Missing entries take the default too: an echo given only 0.5 becomes 0.5, 0.4, 0.3.
            dst[i] = i < count && std::isfinite(values[i]) ? values[i] : defaults[i];
        }
    };
    if (type == 1) {
        static const float kReverb[5] = {0.5f, 0.5f, 1.0f, 0.3f, 0.0f};
        b.reverbOn = on;
        if (on) copy(b.reverb, kReverb, 5);
    } else if (type == 2) {
        static const float kEcho[3] = {0.3f, 0.4f, 0.3f};
        b.echoOn = on;
        if (on) {
            copy(b.echo, kEcho, 3);
            // The upper bound matches the two seconds the echo line holds.
            b.echo[0] = std::clamp(b.echo[0], 0.001f, 2.0f);
        }
    } else if (type == 3) {
        // Leaves before anything is stored, so a NaN cutoff keeps the previous filter.
        if (on && std::isnan(values[0])) return;
        // A cutoff of 20000 or more means no filter: 25000 switches it off and stores 20000, while
        // 5 switches it on at 20.
        b.lowPassOn = on && values[0] < 20000.0f;
        if (on) b.cutoff = std::clamp(values[0], 20.0f, 20000.0f);
    } else {
        return;
    }
    refreshBusFx(bus);
    updateZones();
}

void caudBusSetVolume(uint32_t bus, float volume) {
    Engine& e = engine();
    if (!busOk(e, bus) || !std::isfinite(volume)) return;
    // Negative volumes become 0; there is no upper limit, so values above 1 amplify.
    e.buses[bus].volume = volume > 0.0f ? volume : 0.0f;
    applyBusGain(bus);
}

float caudBusVolume(uint32_t bus) {
    Engine& e = engine();
    // An unusable bus reads as 0, the same as a silent one.
    return busOk(e, bus) ? e.buses[bus].volume : 0.0f;
}

void caudBusSetMuted(uint32_t bus, int muted) {
    Engine& e = engine();
    if (!busOk(e, bus)) return;
    e.buses[bus].muted = muted != 0;
    applyBusGain(bus);
}

}  // extern "C"
