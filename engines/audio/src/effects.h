#pragma once
// Bus and voice effects on the mixing thread: a low-pass biquad, an echo, a Freeverb reverb and
// the peak meter per bus; a one-pole occlusion low-pass per voice. The main thread sets each
// parameter as one atomic 32-bit value; the mixing thread smooths them per block and allocates
// nothing (every line is sized when the bus is created).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio {

/// One zeroed anonymous mapping carved into delay lines, each on a 64-byte boundary: a mixer's
/// bus effects take their lines from it, so making and freeing them is one map and one unmap.
/// The pages stay untouched (neither cleared nor resident) until an effect runs. A mapping that
/// fails leaves the arena empty and the lines take their own blocks. Main thread only.
class LineArena {
public:
    LineArena() = default;
    explicit LineArena(size_t bytes);
    ~LineArena();
    LineArena(const LineArena&) = delete;
    LineArena& operator=(const LineArena&) = delete;

    /// The room a line of n samples takes.
    static size_t footprint(size_t n);
    /// n zeroed samples, or null when the arena has no room left for them.
    float* take(size_t n);

private:
    void* mBase = nullptr;
    size_t mSize = 0;
    size_t mUsed = 0;
};

/// A zeroed delay line. Large lines come from the allocator's fresh zero pages (or an arena's),
/// so a bus whose effect never runs costs neither the clearing time nor resident memory.
class SampleLine {
public:
    /// n zeroed samples (at least one): a slice of lines when it has room, else their own block.
    void reset(size_t n, LineArena* lines = nullptr);
    size_t size() const { return mSize; }
    float& operator[](size_t i) { return mData.get()[i]; }

private:
    struct Free {
        Free() : owned(true) {}
        explicit Free(bool ownsBlock) : owned(ownsBlock) {}
        void operator()(float* p) const;
        bool owned;
    };
    std::unique_ptr<float, Free> mData;
    size_t mSize = 0;
};

/// Low-pass biquad coefficients (Q = 1/sqrt 2) for a cutoff at a rate.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    void lowPass(float cutoff, float rate);
};

class Freeverb {
public:
    explicit Freeverb(float rate = 48000.0f, LineArena* lines = nullptr);
    /// The samples of every line at a rate, in one block.
    static size_t storageSize(float rate);
    void set(float roomSize, float damping, float width);
    void setPreDelay(float seconds);
    void process(float inL, float inR, float& outL, float& outR);

private:
    // Every line is a slice of one block, large enough to come from fresh zero pages.
    struct Line {
        float* at = nullptr;
        size_t size = 0;
    };
    struct Comb {
        Line line;
        size_t index = 0;
        float store = 0.0f;
    };
    struct AllPass {
        Line line;
        size_t index = 0;
    };
    SampleLine mStorage;
    Comb mComb[2][8];
    AllPass mAllPass[2][4];
    Line mPre;
    size_t mPreWrite = 0;
    size_t mPreDelay = 0;
    float mFeedback = 0.84f, mDamp1 = 0.2f, mDamp2 = 0.8f, mWet1 = 1.0f, mWet2 = 0.0f;
    float mRate;
};

/// What the main thread sets (one atomic each).
struct BusFxParams {
    std::atomic<float> cutoff{20000.0f};
    std::atomic<float> echoDelay{0.3f};
    std::atomic<float> echoFeedback{0.4f};
    std::atomic<float> echoWet{0.0f};
    std::atomic<float> roomSize{0.5f};
    std::atomic<float> damping{0.5f};
    std::atomic<float> width{1.0f};
    std::atomic<float> reverbWet{0.0f};
    std::atomic<float> preDelay{0.0f};
};

class BusFx {
public:
    /// Lines come from lines when given and it has room.
    BusFx(float rate, bool metering, LineArena* lines = nullptr);
    /// The arena room one bus's lines take at a rate.
    static size_t arenaBytes(float rate);

    /// True when the node has work even without input (tails, a filter still closed).
    bool busy() const;
    /// Processes n stereo frames in place (buf holds zeros when nothing fed the bus).
    void process(float* buf, uint32_t n);

    BusFxParams params;
    std::atomic<float> runningPeak{0.0f};
    std::atomic<float> publishedPeak{0.0f};

private:
    float mRate;
    bool mMetering;
    float mPeak = 0.0f;
    uint32_t mMeterFrames = 0;
    float mCutoff = 20000.0f;
    float mEchoWet = 0.0f, mReverbWet = 0.0f;
    float mRoom = -1, mDamp = -1, mWidth = -1, mPre = -1, mDelay = -1, mFeedbackIn = -1;
    uint32_t mEchoTail = 0, mReverbTail = 0;
    Biquad mBiquad;
    float mX1[2] = {}, mX2[2] = {}, mY1[2] = {}, mY2[2] = {};
    SampleLine mEcho[2];
    size_t mEchoWrite = 0;
    size_t mEchoDelay = 1;
    float mFeedback = 0.4f;
    Freeverb mReverb;
};

/// A voice's occlusion low-pass state (mixing thread).
struct VoiceFilter {
    float cutoff = 20000.0f;
    float coef = 1.0f;
    float y[2] = {0.0f, 0.0f};
    /// Smooths towards target; false when the block passes unchanged.
    bool step(float target, float rate);
    void process(float* buf, uint32_t n);
};

}  // namespace audio
