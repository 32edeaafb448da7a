// `_vuvoziAudio`: the four hand-written rows, the generated rows' operations that start the
// engine on first use, the per-tick step that hands load results and ended voices to scripts,
// and the world's audio shutdown.
#include <audio/audio.h>

#include <audio/audio_glue.h>
#include <audio/caud.h>
#include <core/env.h>
#include <core/log.h>
#include <runtime/gen_rows.h>
#include <runtime/jsb.h>

#include <gen_audio_rows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "audio_rows.h"

namespace {

// Passed with each script call made here, as the tag that goes along with the call.
constexpr const char* kCallbackTag = "_vuvoziAudio callback";

/// One clip load in flight: its two script callbacks, held protected.
struct PendingLoad {
    jsb::Ref onOk;
    jsb::Ref onErr;
};

// `load` is a lookup key, not an owner: audioTick finds it in `pending` again before it touches
// the callbacks.
struct LoadResult {
    PendingLoad* load;
    uint32_t clip;
    bool ok;
};

/// The script layer's state (the engine's own lives in the engine).
struct ScriptLayer {
    // Owns each load under its own address. That address travels through the clip loader as the
    // user pointer, so presence in this map is the test that a pointer coming back is still alive.
    std::unordered_map<PendingLoad*, std::unique_ptr<PendingLoad>> pending;
    std::vector<LoadResult> results;
    jsb::Ref onEnded;
    // Set by a failed caudInit and left alone by audioShutdownWorld, so a failed start is not
    // tried again for a later world.
    bool initFailed = false;
    // False until the first working audioTick; `lastTick` holds no usable time before that.
    bool ticked = false;
    std::chrono::steady_clock::time_point lastTick;
};

ScriptLayer& layer() {
    static ScriptLayer s;
    return s;
}

JSValueRef undefinedValue() { return jsb::jsc::g_undefined; }

// The string is unprotected after the call has returned, so it stays alive while the script runs.
void callWithText(JSValueRef fn, const char* text) {
    JSValueRef arg = jsb::makeString(text, std::strlen(text));
    jsb::callAndDrop(fn, jsb::jsc::g_undefined, 1, &arg, kCallbackTag);
    jsb::unprotect(arg);
}

void callWithNumbers(JSValueRef fn, std::initializer_list<double> values) {
    std::vector<JSValueRef> args;
    for (double v : values) args.push_back(JSValueMakeNumber(global_ctx, v));
    jsb::callAndDrop(fn, jsb::jsc::g_undefined, args.size(), args.data(), kCallbackTag);
}

// Queues the outcome and runs no script, because completeLoads calls this from inside its loop
// over finished clips. The pointer is compared with the keys, not dereferenced, and dropped when
// its load is gone.
void onClipDone(uint32_t clip, int ok, void* user) {
    ScriptLayer& s = layer();
    auto* load = static_cast<PendingLoad*>(user);
    if (!s.pending.count(load)) return;
    s.results.push_back({load, clip, ok != 0});
}

// Does not start the engine: the answer is true until a start has been tried and has failed.
JSValueRef rowHasSupport(const jsb::Args&) {
    return layer().initFailed ? jsb::jsc::g_false : jsb::jsc::g_true;
}

// A refusal found here calls `onErr` before the row returns, while the outcome of decoding comes
// later from audioTick. With fewer than four arguments neither callback is called.
JSValueRef rowLoadClip(const jsb::Args& a) {
    if (a.count < 4) return undefinedValue();
    const int32_t id = vzrows::i32(a.ctx, a[0]);
    const bool stereo = vzrows::flag(a.ctx, a[1]);
    JSValueRef onOk = a[2], onErr = a[3];
    if (!audioEnsureEngine()) {
        callWithText(onErr, "clip refused");
        return undefinedValue();
    }
    size_t length = 0;
    // The row owns `bytes` and frees it on each way out. caudClipLoad copies the data into its
    // job, so the buffer can go right after that call although decoding is still to come.
    uint8_t* bytes = host()->fetch->buffer(id, false, &length);
    if (!bytes || length == 0) {
        std::free(bytes);
        callWithText(onErr, "empty fetch buffer");
        return undefinedValue();
    }
    ScriptLayer& s = layer();
    auto load = std::make_unique<PendingLoad>();
    load->onOk = jsb::Ref(onOk);
    load->onErr = jsb::Ref(onErr);
    // Taken before the move below, which leaves `load` empty.
    PendingLoad* key = load.get();
    s.pending.emplace(key, std::move(load));
    const uint32_t clip = caudClipLoad(bytes, length, stereo ? 1 : 0, onClipDone, key);
    std::free(bytes);
    // Handle 0 means that no completion will follow, so the entry would keep both callbacks
    // protected until shutdown if it were not erased here.
    if (clip == 0) {
        s.pending.erase(key);
        callWithText(onErr, "clip refused");
    }
    return undefinedValue();
}

// The old handler is dropped first, so a call with no argument or with something other than a
// function turns the notification off.
JSValueRef rowSetOnEnded(const jsb::Args& a) {
    ScriptLayer& s = layer();
    s.onEnded = jsb::Ref();
    if (a.count >= 1 && jsb::isFunction(a[0])) s.onEnded = jsb::Ref(a[0]);
    return undefinedValue();
}

JSValueRef rowStats(const jsb::Args&) {
    CaudStats st;
    caudStats(&st);
    float weight = 0.0f;
    const uint32_t zone = caudListenerZone(&weight);
    // Scripts see these by index, so the order is part of the interface. A float holds whole
    // numbers exactly up to 16,777,216: a clipBytes of 16,777,217 arrives as 16,777,216.
    const float values[11] = {float(st.activeVoices), float(st.activeMono), float(st.activeStereo),
                              float(st.steals),       float(st.readyClips), float(st.clipBytes),
                              st.masterPeak,          float(st.sampleRate), float(zone),
                              weight,                 float(st.binauralVoices)};
    return jsb::typedArrayCopy("Float32Array", values, sizeof values);
}

const jsb::Entry kHandWritten[] = {
    {"hasSupport", 0, jsb::trampoline<rowHasSupport>, nullptr},
    {"loadClip", 4, jsb::trampoline<rowLoadClip>, nullptr},
    {"setOnEnded", 1, jsb::trampoline<rowSetOnEnded>, nullptr},
    {"stats", 0, jsb::trampoline<rowStats>, nullptr},
};

}  // namespace

// Cheap enough to call before each operation: a running engine answers at once, and after one
// failed start the flag answers without another caudInit.
bool audioEnsureEngine() {
    if (caudHasSupport()) return true;
    ScriptLayer& s = layer();
    if (s.initFailed) return false;
    const char* mode = core::envValue("VUVOZI_AUDIO");
    CaudConfig c{};
    c.devicePeriodMs = 5;
    // Exactly "null" asks for an engine without a device; unset or another value leaves this at 0.
    c.noDevice = mode && std::strcmp(mode, "null") == 0 ? 1 : 0;
    if (caudInit(&c)) {
        pkgPrintf("[audio] engine %u Hz%s\n", caudSampleRate(), c.noDevice ? " (no device)" : "");
        return true;
    }
    s.initFailed = true;
    pkgPrintf("[audio] no engine: %s\n", caudLastError());
    return false;
}

bool pkgAudioEnsure() { return audioEnsureEngine(); }

// The operations from here on start the engine when first needed. If it cannot start, those with a
// result return 0 and the others do nothing.
int32_t audioRowBusId(const char* name) { return audioEnsureEngine() ? caudBusId(name) : 0; }
int32_t audioRowCreateBus(const char* name) { return audioEnsureEngine() ? caudBusCreate(name) : 0; }
void audioRowSetBusVolume(uint32_t bus, float volume) {
    if (audioEnsureEngine()) caudBusSetVolume(bus, volume);
}
void audioRowSetBusMuted(uint32_t bus, bool muted) {
    if (audioEnsureEngine()) caudBusSetMuted(bus, muted ? 1 : 0);
}
void audioRowSetBusEffect(uint32_t bus, int32_t type, const float* values, uint32_t count) {
    if (audioEnsureEngine()) caudBusSetEffect(bus, type, values, count);
}
void audioRowStopBus(uint32_t bus, float fade) {
    if (audioEnsureEngine()) caudBusStopAll(bus, fade);
}
uint32_t audioRowCreateSource() { return audioEnsureEngine() ? caudSourceCreate() : 0; }
void audioRowSetSourceParams(uint32_t source, const float* values, uint32_t count) {
    if (audioEnsureEngine()) caudSourceSetParams(source, values, count);
}
void audioRowSetSourcePosition(uint32_t source, float x, float y, float z) {
    const float p[3] = {x, y, z};
    if (audioEnsureEngine()) caudSourceSetPose(source, p, nullptr, nullptr);
}
void audioRowStopSource(uint32_t source, float fade) {
    if (audioEnsureEngine()) caudSourceStopAll(source, fade);
}
// Does not start the engine just to destroy something. The binding is detached first, while the
// handle still names the source.
void audioRowDestroySource(uint32_t source) {
    audioDetachSource(source);
    caudSourceDestroy(source);
}
void audioRowSetListenerOptions(float doppler) {
    if (audioEnsureEngine()) caudListenerSetDoppler(doppler);
}
void audioRowSetHrtf(bool on, uint32_t maxVoices) {
    if (audioEnsureEngine()) caudSetHrtf(on ? 1 : 0, maxVoices);
}
void audioRowSetTimeScalePitch(bool on) {
    if (audioEnsureEngine()) caudSetTimeScalePitch(on ? 1 : 0);
}
uint32_t audioRowPlay(uint32_t clip, uint32_t source, int32_t bus, float volume, float pitch,
                      bool loop, int32_t priority, float fadeIn, float startAt, float pan) {
    if (!audioEnsureEngine()) return 0;
    // Filled by position, so the order must match the fields of CaudPlayParams.
    const CaudPlayParams p{bus, volume, pitch, loop ? 1u : 0u, priority, fadeIn, startAt, pan};
    return caudPlay(clip, source, &p);
}
void audioRowSetVoiceVolume(uint32_t voice, float volume) {
    if (audioEnsureEngine()) caudVoiceSetVolume(voice, volume);
}
void audioRowSetVoicePitch(uint32_t voice, float pitch) {
    if (audioEnsureEngine()) caudVoiceSetPitch(voice, pitch);
}
void audioRowSetVoicePan(uint32_t voice, float pan) {
    if (audioEnsureEngine()) caudVoiceSetPan(voice, pan);
}
void audioRowStopVoice(uint32_t voice, float fade) {
    if (audioEnsureEngine()) caudVoiceStop(voice, fade);
}
bool audioRowVoicePlaying(uint32_t voice) { return caudVoicePlaying(voice) != 0; }
void audioRowStopAll(float fade) {
    if (audioEnsureEngine()) caudStopAll(fade);
}
uint32_t audioRowCreateZone() { return audioEnsureEngine() ? caudZoneCreate() : 0; }
void audioRowSetZone(uint32_t zone, int32_t shape, const float* size, uint32_t sizeCount,
                     float blend, uint32_t bus, const float* reverb, uint32_t reverbCount) {
    // `blend` goes last here, although it stands before `bus` in this function's own parameters.
    if (audioEnsureEngine()) caudZoneSet(zone, shape, size, sizeCount, bus, reverb, reverbCount, blend);
}
// As with sources: detach, then destroy, without starting an engine.
void audioRowDestroyZone(uint32_t zone) {
    audioDetachZone(zone);
    caudZoneDestroy(zone);
}

JSValueRef vuvoziAudioHandler() {
    JSValueRef object = jsb::newObject();
    jsb::install(object, kHandWritten);
    jsb::install(object, _gen_audio_entries, _gen_audio_entries_count);
    return object;
}

// Advances the engine first, then hands over load results, then ended voices. Ticking does not
// start an engine that no operation has asked for.
extern "C" void audioTick(void) {
    if (!caudHasSupport()) return;
    ScriptLayer& s = layer();
    const auto now = std::chrono::steady_clock::now();
    // The first tick has no earlier time to measure from and counts as one frame at 60 Hz.
    const float dt =
        s.ticked ? std::chrono::duration<float>(now - s.lastTick).count() : 1.0f / 60.0f;
    s.ticked = true;
    s.lastTick = now;
    // Long gaps are cut: after a pause of 3 s the engine advances by 0.25 s, not by 3.
    caudUpdate(std::min(dt, 0.25f));

    std::vector<LoadResult> results;
    // Swapped out because the script callbacks below may cause new entries in `s.results`, which
    // would invalidate a loop running over it. Those entries wait for the next tick.
    results.swap(s.results);
    for (const LoadResult& r : results) {
        auto it = s.pending.find(r.load);
        if (it == s.pending.end()) continue;
        // Moved out and erased before the call: the script may load another clip and change the
        // map, while `load` keeps both callbacks alive until this round ends.
        std::unique_ptr<PendingLoad> load = std::move(it->second);
        s.pending.erase(it);
        if (r.ok) {
            callWithNumbers(load->onOk.get(), {double(r.clip), double(caudClipDuration(r.clip)),
                                               double(caudClipChannels(r.clip))});
        } else {
            callWithText(load->onErr.get(), "cannot decode (wav / mp3 / ogg vorbis)");
        }
    }

    uint32_t ended[256];
    // Up to 256 ended voices are taken per tick. The poll also runs without a handler, in which
    // case the handles are discarded.
    const uint32_t n = caudPollEnded(ended, 256);
    JSValueRef fn = s.onEnded.get();
    if (n > 0 && !JSValueIsUndefined(global_ctx, fn) && !JSValueIsNull(global_ctx, fn)) {
        float handles[256];
        for (uint32_t i = 0; i < n; ++i) handles[i] = float(ended[i]);
        JSValueRef array = jsb::typedArrayCopy("Float32Array", handles, n * sizeof(float));
        jsb::callAndDrop(fn, jsb::jsc::g_undefined, 1, &array, kCallbackTag);
        jsb::unprotect(array);
    }
}

extern "C" void audioShutdownWorld(void) {
    caudReset();
    audioResetBindings();
    ScriptLayer& s = layer();
    // Results must go together with the loads they point to. A later load could be allocated at a
    // freed load's address, and a stale result would then match it.
    s.results.clear();
    s.pending.clear();
    s.onEnded = jsb::Ref();
}
