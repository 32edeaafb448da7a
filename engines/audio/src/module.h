#pragma once
// The audio engine's state object: the main thread's records of buses, clips and voices, the
// loader thread, and the mixing graph they drive.
#include <audio/caud.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"
#include "mixer.h"

namespace audio {

struct Clip {
    std::vector<float> samples;
    uint64_t frames = 0;
    uint32_t channels = 1;
    bool ready = false;
    bool releasePending = false;
    bool loading = false;
    CaudClipDoneFn onDone = nullptr;
    void* user = nullptr;
};

struct Voice {
    bool stereo = false;
    uint8_t generation = 1;
    bool active = false;
    bool retired = false;
    bool stoppedNow = false;  // stopped without a fade: the sound no longer plays
    uint32_t clip = 0;
    uint32_t source = 0;
    uint32_t bus = 1;
    int32_t priority = 0;
    float volume = 1.0f;
    float occlusionGain = 1.0f;
    bool looping = false;
    bool spatial = false;
    bool binaural = false;
    float distance = 0.0f;
    uint64_t serial = 0;
    uint32_t token = 0;
    uint64_t startFrame = 0;
};

struct Bus {
    bool alive = false;
    std::string name;
    float volume = 1.0f;
    bool muted = false;
    bool reverbOn = false;
    float reverb[5] = {0.5f, 0.5f, 1.0f, 0.3f, 0.0f};  // room, damping, width, wet, pre-delay s
    bool echoOn = false;
    float echo[3] = {0.3f, 0.4f, 0.3f};  // delay s, feedback, wet
    bool lowPassOn = false;
    float cutoff = 20000.0f;
};

struct Source {
    bool alive = false;
    float params[10] = {1.0f, 50.0f, 1.0f, 360.0f, 360.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, -1};
    float velocity[3] = {0, 0, 0};
    float occlusionTarget = 0.0f;
    float occlusion = 0.0f;
    std::vector<uint16_t> voices;
};

struct Zone {
    bool alive = false;
    bool sphere = false;
    float size[3] = {1, 1, 1};
    float blend = 1.0f;
    uint32_t bus = 1;
    float reverb[5] = {0.5f, 0.5f, 1.0f, 0.3f, 0.0f};
    float inverse[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major 3x3
    float inverseT[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
    bool posed = false;
};

struct Listener {
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, -1};
    float up[3] = {0, 1, 0};
    float velocity[3] = {0, 0, 0};
};

struct LoadJob {
    uint32_t clip = 0;
    std::vector<uint8_t> bytes;
    uint32_t channels = 1;
};

struct LoadResult {
    uint32_t clip = 0;
    bool ok = false;
    Decoded decoded;
};

struct Loader {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;  // signalled when a job ends with nothing queued
    bool busy = false;
    std::deque<LoadJob> jobs;
    std::vector<LoadResult> results;
    bool stop = false;
};

/// Sample memory the mixer may still read, kept until the block that saw it has ended.
struct Retired {
    uint64_t epoch;
    std::vector<float> samples;
};

struct Engine {
    bool running = false;
    bool noDevice = true;
    bool pitchFollows = false;
    bool pitchFollowsConfigured = false;
    float timeScale = 1.0f;
    uint32_t sampleRate = 48000;
    uint32_t devicePeriodMs = 10;
    std::unique_ptr<Mixer> mixer;
    Bus buses[kBusCount];
    std::vector<Voice> voices;
    uint32_t monoCount = 0;
    uint32_t stereoCount = 0;
    std::vector<std::unique_ptr<Clip>> clips;
    uint64_t playSerial = 1;
    uint32_t steals = 0;
    std::vector<uint32_t> ended;
    std::vector<Source> sources;
    std::vector<Zone> zones;
    std::vector<uint32_t> freeSources, freeZones;  // dead record indices, min-heaps (lowest reused first)
    Listener listener;
    float dopplerScale = 1.0f;
    uint32_t listenerZone = 0;
    float listenerZoneWeight = 0.0f;

    const CaudBinauralOps* installedOps = nullptr;
    const CaudBinauralOps* ops = nullptr;
    void* renderer = nullptr;
    bool hrtfReady = false;
    bool hrtfFailed = false;
    bool hrtfOn = false;
    uint32_t maxBinaural = 16;
    std::vector<uint32_t> candidates;
    Loader loader;
    std::vector<Retired> retired;
    std::string lastError;

    /// The mixer as caudReadFrames sees it (null when not running) and its block counter.
    std::atomic<Mixer*> live{nullptr};
    std::atomic<uint64_t> epoch{0};

    /// Run by the destructor: caudShutdown once caudInit has run, so the loader thread and the
    /// binaural renderer are stopped at exit.
    void (*atExit)() = nullptr;

    ~Engine();
};

// The parts call one way: state (state.cpp) < spatial < binaural < voices < clips < engine
// (engine.cpp, the life cycle and the per-tick update, which knows every part).

Engine& engine();

/// Sets lastError and prints it as "[audio] <text>".
void fail(const std::string& text);
/// The clip of a handle, null when the slot is empty or out of range.
Clip* clipAt(uint32_t handle);

/// Applied gain of a bus (0 while muted; "sfx" also while the time scale is 0 or below).
void applyBusGain(uint32_t bus);
/// Hands a bus's stored cutoff and echo settings to its effect node.
void refreshBusFx(uint32_t bus);

// Clips (clips.cpp)
void startLoader();
void stopLoader();
void completeLoads();
/// Blocks until the loader has no queued or running job (tests and tools).
void waitForLoads();
/// Frees a clip's samples once the mixer can no longer read them, and empties its slot.
void freeClip(uint32_t handle);
void releaseSamples(std::vector<float>&& samples);
void sweepRetired();

// Voices (voices.cpp)
void buildVoices();
/// Frees a voice (reporting it unless retired) and advances its generation.
void freeVoice(uint32_t slot);
void voiceEndPass();
bool soundPlaying(uint32_t slot);

}  // namespace audio
