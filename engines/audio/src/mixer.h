#pragma once
// The mixing graph: what the mixing thread owns and the atomics the main thread reaches it by.
//
// The main thread never blocks the mixer and the mixer never allocates. A voice's play
// description (samples, length, start, loop, fade-in) is published under a sequence counter
// (odd while the main thread writes it); its live settings (volume, pitch, pan, bus, stop
// request) are single atomics, latest value wins. The mixer reports back through atomics too:
// the token of a play that ended and the cursor of the play it renders.
//
// Freed sample memory: caudReadFrames counts blocks in the engine's epoch (odd while a block
// renders). Memory a voice may still read is released only once the block that could have seen
// it has ended.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <audio/caud.h>

#include "effects.h"

namespace audio {

constexpr uint32_t kBlockFrames = 512;
constexpr uint32_t kBusCount = 16;

/// Shared between the main thread (writes) and the mixer (reads), per voice slot.
struct VoiceShared {
    std::atomic<uint32_t> seq{0};  // odd while the description below is being written
    std::atomic<uint32_t> token{0};  // play token; 0 = idle
    std::atomic<const float*> samples{nullptr};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> startFrame{0};
    std::atomic<uint32_t> fadeInFrames{0};
    std::atomic<uint32_t> loop{0};

    std::atomic<uint32_t> bus{1};
    std::atomic<float> volume{1.0f};
    std::atomic<float> pitch{1.0f};
    std::atomic<float> pan{0.0f};
    std::atomic<uint32_t> stopToken{0};
    std::atomic<uint32_t> stopFadeFrames{0};

    // Spatialization (1, 1, 1 for a plain voice) and the voice effect node's inputs.
    std::atomic<float> spatialL{1.0f};
    std::atomic<float> spatialR{1.0f};
    std::atomic<float> doppler{1.0f};
    std::atomic<float> cutoffTarget{20000.0f};
    std::atomic<int32_t> binauralTarget{-1};
    std::atomic<void*> binaural{nullptr};  // the renderer's state for this voice, or null

    // Written by the mixer.
    std::atomic<uint32_t> endedToken{0};
    std::atomic<uint32_t> cursorToken{0};
    std::atomic<double> cursor{0.0};  // frames into the clip
};

/// What the mixer keeps per voice between blocks.
struct VoiceState {
    uint32_t token = 0;
    const float* samples = nullptr;
    uint64_t frames = 0;
    uint64_t pos = 0;  // 32.32 fixed-point frame position
    bool loop = false;
    bool done = true;
    bool stopping = false;
    float fade = 1.0f;       // current fade gain
    float fadeStep = 0.0f;   // per frame
    uint32_t fadeLeft = 0;   // frames until the fade ends
    float gainL = 0.0f, gainR = 0.0f;  // last applied volume x pan x spatial gain
    VoiceFilter filter;
    bool binauralActive = false;  // the renderer worked on the last block
};

struct BusShared {
    std::atomic<uint32_t> alive{0};  // set (release) once fx exists; never cleared while mixing
    std::atomic<float> gain{1.0f};   // applied volume: 0 while muted
    std::atomic<float> pitch{1.0f};  // multiplies the pitch of every voice on the bus
    std::unique_ptr<BusFx> fx;       // made by the main thread before alive is set
};

struct BusState {
    float gain = 1.0f;
    bool sounding = false;  // carried sound in the last block
};

class Mixer {
public:
    Mixer(uint32_t sampleRate, uint32_t monoVoices, uint32_t stereoVoices,
          const CaudBinauralOps* ops);
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    /// Renders frames (any count, in blocks of at most kBlockFrames) into interleaved stereo.
    void render(float* out, uint32_t frames);

    uint32_t sampleRate() const { return mRate; }
    uint32_t voiceCount() const { return mVoiceCount; }
    uint32_t monoCount() const { return mMono; }
    VoiceShared& voice(uint32_t slot) { return mShared[slot]; }
    BusShared& bus(uint32_t index) { return mBusShared[index]; }
    /// Room for the effect lines of every bus, mapped with the mixer (main thread).
    LineArena& effectLines() { return mLines; }

private:
    void renderBlock(float* out, uint32_t n);
    /// Takes up a new play description for the slot; true when a playback starts with it.
    bool pickUp(uint32_t slot, VoiceState& st);
    void renderVoice(uint32_t slot, VoiceState& st, float* dst, uint32_t n, float busPitch);
    /// The voice effect node: binaural rendering, then the occlusion low-pass.
    void voiceFx(uint32_t slot, VoiceState& st, float* buf, uint32_t n);

    uint32_t mRate;
    uint32_t mMono;
    uint32_t mVoiceCount;
    std::unique_ptr<VoiceShared[]> mShared;
    std::unique_ptr<VoiceState[]> mState;
    LineArena mLines;  // outlives the bus effects that point into it
    BusShared mBusShared[kBusCount];
    BusState mBus[kBusCount];
    std::vector<float> mBusBuf;  // kBusCount x kBlockFrames x 2
    std::vector<float> mVoiceBuf;  // one voice's block before its effect node
    std::vector<float> mBinBuf;    // the binaural renderer's output
    const CaudBinauralOps* mOps;
};

/// Publishes a new play description for slot (main thread).
struct PlayDesc {
    uint32_t token = 0;
    const float* samples = nullptr;
    uint64_t frames = 0;
    uint64_t startFrame = 0;
    uint32_t fadeInFrames = 0;
    bool loop = false;
    uint32_t bus = 1;
    float volume = 1.0f, pitch = 1.0f, pan = 0.0f;
};
void publishPlay(VoiceShared& v, const PlayDesc& d);

}  // namespace audio
