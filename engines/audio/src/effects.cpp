/*
 * Turns parameters into filtered, echoed and reverberated stereo, in place on interleaved buffers.
 * BusFx gets its lines at construction through SampleLine, which takes a slice of a LineArena or
 * falls back to its own block; Freeverb cuts one such line into combs, all-passes and pre-delay.
 * For each block, BusFx::process moves the atomics in params into plain members, runs low-pass,
 * echo and reverb in that order, then measures the peak. VoiceFilter stands apart: step moves its
 * cutoff once per block and tells whether process is needed.
 */
#include "effects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace audio {

namespace {
// Lengths in samples at 44100 Hz; tunedLength scales them to the real rate.
constexpr int kCombTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassTuning[4] = {556, 441, 341, 225};
// Added to the second channel's lengths before scaling, so the two sides ring differently: 1116 on
// the left, 1139 on the right.
constexpr int kStereoSpread = 23;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr size_t kLineAlign = 64;

// Two seconds plus one sample. The longest usable delay is size - 1, so at 48000 Hz a line of
// 96001 samples allows exactly 96000.
size_t echoLength(float rate) { return size_t(2.0f * rate) + 1; }
size_t preDelayLength(float rate) { return size_t(0.25f * rate) + 1; }
// Rounds down, but never to an empty line: tuning 1116 at 48000 Hz gives 1214 samples.
size_t tunedLength(float rate, int tuning) {
    return std::max<size_t>(1, size_t(tuning * (rate / 44100.0f)));
}
}  // namespace

// On a failed mapping mBase stays null, which makes every take return null, so callers need no
// separate check.
LineArena::LineArena(size_t bytes) {
    if (bytes == 0) return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    mBase = p;
    mSize = bytes;
}

LineArena::~LineArena() {
    if (mBase) munmap(mBase, mSize);
}

// Rounds up to whole 64-byte units, so the next slice starts aligned: 17 samples are 68 bytes and
// take 128. Zero samples count as one.
size_t LineArena::footprint(size_t n) {
    const size_t bytes = std::max<size_t>(n, 1) * sizeof(float);
    return (bytes + kLineAlign - 1) / kLineAlign * kLineAlign;
}

float* LineArena::take(size_t n) {
    const size_t bytes = footprint(n);
    // mUsed never passes mSize, so the subtraction cannot wrap. A refused request leaves mUsed
    // alone, and a smaller one may still fit.
    if (!mBase || bytes > mSize - mUsed) return nullptr;
    float* p = reinterpret_cast<float*>(static_cast<char*>(mBase) + mUsed);
    mUsed += bytes;
    return p;
}

// Arena slices are left for the arena's munmap; only calloc blocks are freed here.
void SampleLine::Free::operator()(float* p) const {
    if (owned) std::free(p);
}

// The flag in the deleter records where the memory came from. A line holding a slice must not be
// used after its arena is destroyed.
void SampleLine::reset(size_t n, LineArena* lines) {
    n = std::max<size_t>(n, 1);
    float* data = lines ? lines->take(n) : nullptr;
    const bool owned = !data;
    if (owned) {
        data = static_cast<float*>(std::calloc(n, sizeof(float)));
        if (!data) throw std::bad_alloc();
    }
    mData = std::unique_ptr<float, Free>(data, Free{owned});
    mSize = n;
}

void Biquad::lowPass(float cutoff, float rate) {
    // Keeps the cutoff between 20 Hz and 0.45 of the rate, below the Nyquist limit where the
    // formula breaks down: at 48000 Hz the ceiling is 21600.
    const float f = std::min(0.45f * rate, std::max(cutoff, 20.0f));
    const float w = kTwoPi * f / rate;
    const float alpha = std::sin(w) / 1.4142f;
    const float a0 = 1.0f + alpha;
    const float c = std::cos(w);
    // Everything is divided by a0 so the filter loop needs no division. The gain at zero frequency
    // is exactly 1 in theory, so closing the filter leaves the lowest sounds at their level.
    b0 = b2 = (1.0f - c) / 2.0f / a0;
    b1 = (1.0f - c) / a0;
    a1 = -2.0f * c / a0;
    a2 = (1.0f - alpha) / a0;
}

// Must add up the same lengths the constructor carves, or the last slice would run past the block.
size_t Freeverb::storageSize(float rate) {
    size_t total = preDelayLength(rate);
    for (int ch = 0; ch < 2; ++ch) {
        for (int t : kCombTuning) total += tunedLength(rate, t + ch * kStereoSpread);
        for (int t : kAllPassTuning) total += tunedLength(rate, t + ch * kStereoSpread);
    }
    return total;
}

Freeverb::Freeverb(float rate, LineArena* lines) : mRate(rate) {
    auto lengthOf = [rate](int tuning) { return tunedLength(rate, tuning); };
    const size_t preLength = preDelayLength(rate);
    mStorage.reset(storageSize(rate), lines);
    float* next = &mStorage[0];
    // Hands out the next n samples of mStorage; the lines only point into it and own nothing.
    auto carve = [&next](Line& line, size_t n) {
        line.at = next;
        line.size = n;
        next += n;
    };
    for (int ch = 0; ch < 2; ++ch) {
        for (int i = 0; i < 8; ++i) carve(mComb[ch][i].line, lengthOf(kCombTuning[i] + ch * kStereoSpread));
        for (int i = 0; i < 4; ++i) carve(mAllPass[ch][i].line, lengthOf(kAllPassTuning[i] + ch * kStereoSpread));
    }
    carve(mPre, preLength);
    set(0.5f, 0.5f, 1.0f);
}

// Room size 0..1 maps to a comb feedback of 0.7..0.98, below 1 so the sound dies away. Width 1
// gives wet gains 1 and 0, full stereo; width 0 gives 0.5 and 0.5, the same signal on both sides.
void Freeverb::set(float roomSize, float damping, float width) {
    mFeedback = roomSize * 0.28f + 0.7f;
    mDamp1 = damping * 0.4f;
    mDamp2 = 1.0f - mDamp1;
    mWet1 = width * 0.5f + 0.5f;
    mWet2 = (1.0f - width) * 0.5f;
}

void Freeverb::setPreDelay(float seconds) {
    // At most size - 1 samples, because a delay of the full size would wrap round to the write
    // position. Negative times become 0, which bypasses the line.
    mPreDelay = std::min(mPre.size - 1, size_t(std::max(seconds, 0.0f) * mRate));
}

void Freeverb::process(float inL, float inR, float& outL, float& outR) {
    float input = (inL + inR) * 0.015f;
    if (mPreDelay > 0) {
        const size_t len = mPre.size;
        // Adding len before subtracting keeps the unsigned index from wrapping below zero.
        const float r = mPre.at[(mPreWrite + len - mPreDelay) % len];
        mPre.at[mPreWrite] = input;
        mPreWrite = (mPreWrite + 1) % len;
        input = r;
    }
    float out[2] = {0.0f, 0.0f};
    for (int ch = 0; ch < 2; ++ch) {
        // The eight combs run in parallel on the same input. Each reads its oldest sample, damps
        // it through a one-pole low-pass kept in store, and writes it back with the input, so high
        // frequencies fade faster than low ones.
        for (Comb& c : mComb[ch]) {
            const float y = c.line.at[c.index];
            c.store = y * mDamp2 + c.store * mDamp1;
            c.line.at[c.index] = input + c.store * mFeedback;
            if (++c.index == c.line.size) c.index = 0;
            out[ch] += y;
        }
        float x = out[ch];
        // The four all-passes run in series, each fed by the one before, and thicken the echoes of
        // the combs.
        for (AllPass& a : mAllPass[ch]) {
            const float y = a.line.at[a.index];
            a.line.at[a.index] = x + y * 0.5f;
            if (++a.index == a.line.size) a.index = 0;
            x = y - x;
        }
        out[ch] = x;
    }
    outL = mWet1 * out[0] + mWet2 * out[1];
    outR = mWet1 * out[1] + mWet2 * out[0];
}

// Must match what the constructor takes: two echo lines and one reverb block, each rounded up
// separately.
size_t BusFx::arenaBytes(float rate) {
    return 2 * LineArena::footprint(echoLength(rate)) +
           LineArena::footprint(Freeverb::storageSize(rate));
}

BusFx::BusFx(float rate, bool metering, LineArena* lines)
    : mRate(rate), mMetering(metering), mReverb(rate, lines) {
    const size_t len = echoLength(rate);
    mEcho[0].reset(len, lines);
    mEcho[1].reset(len, lines);
    mBiquad.lowPass(std::min(0.45f * rate, 20000.0f), rate);
}

// Looks at the targets as well as the smoothed values, so a bus at rest wakes when a parameter is
// raised, before process has seen it.
bool BusFx::busy() const {
    return mEchoTail > 0 || mReverbTail > 0 || mCutoff < 19500.0f || mEchoWet > 0.0005f ||
           mReverbWet > 0.0005f ||
           params.echoWet.load(std::memory_order_relaxed) > 0.0f ||
           params.reverbWet.load(std::memory_order_relaxed) > 0.0f ||
           params.cutoff.load(std::memory_order_relaxed) < 19500.0f;
}

void BusFx::process(float* buf, uint32_t n) {
    // Parameters, smoothed per block.
    const float cutoff = params.cutoff.load(std::memory_order_relaxed);
    if (cutoff != mCutoff) {
        // Moves a fifth of the way per block, then snaps within 5 Hz so the coefficients stop
        // being recomputed. From 20000 towards 1000 the first block reaches 16200.
        mCutoff += (cutoff - mCutoff) * 0.2f;
        if (std::fabs(cutoff - mCutoff) < 5.0f) mCutoff = cutoff;
        mBiquad.lowPass(mCutoff, mRate);
    }
    mEchoWet += (params.echoWet.load(std::memory_order_relaxed) - mEchoWet) * 0.15f;
    mReverbWet += (params.reverbWet.load(std::memory_order_relaxed) - mReverbWet) * 0.15f;
    const float room = params.roomSize.load(std::memory_order_relaxed);
    const float damp = params.damping.load(std::memory_order_relaxed);
    const float width = params.width.load(std::memory_order_relaxed);
    // The cached values start at -1, so the ordinary defaults are applied on the first block.
    if (room != mRoom || damp != mDamp || width != mWidth) {
        mRoom = room;
        mDamp = damp;
        mWidth = width;
        mReverb.set(room, damp, width);
    }
    const float pre = params.preDelay.load(std::memory_order_relaxed);
    if (pre != mPre) {
        mPre = pre;
        mReverb.setPreDelay(pre);
    }
    const float delay = params.echoDelay.load(std::memory_order_relaxed);
    if (delay != mDelay) {
        mDelay = delay;
        const size_t frames = size_t(std::max(delay, 0.001f) * mRate);
        // The upper bound keeps the read position off the write position.
        mEchoDelay = std::clamp<size_t>(frames, 1, mEcho[0].size() - 1);
    }
    const float feedback = params.echoFeedback.load(std::memory_order_relaxed);
    if (feedback != mFeedbackIn) {
        mFeedbackIn = feedback;
        mFeedback = feedback;
    }

    // Tails: an effect whose wet fell to zero keeps running for four seconds.
    const uint32_t tail = uint32_t(4.0f * mRate);
    auto runs = [&](float wet, uint32_t& left) {
        if (wet > 0.0005f) {
            left = tail;
            return true;
        }
        if (left == 0) return false;
        // The block that would use up the remainder does not run: with 1000 frames left and blocks
        // of 480, two run and the third only clears the count.
        const bool run = n < left;
        left = left > n ? left - n : 0;
        return run;
    };
    const bool echo = runs(mEchoWet, mEchoTail);
    const bool reverb = runs(mReverbWet, mReverbTail);
    const bool filter = mCutoff < 19500.0f;

    if (echo || reverb || filter) {
        const size_t len = mEcho[0].size();
        for (uint32_t i = 0; i < n; ++i) {
            float x[2] = {buf[2 * i], buf[2 * i + 1]};
            if (filter) {
                for (int c = 0; c < 2; ++c) {
                    const float y = mBiquad.b0 * x[c] + mBiquad.b1 * mX1[c] + mBiquad.b2 * mX2[c] -
                                    mBiquad.a1 * mY1[c] - mBiquad.a2 * mY2[c];
                    mX2[c] = mX1[c];
                    mX1[c] = x[c];
                    mY2[c] = mY1[c];
                    mY1[c] = y;
                    x[c] = y;
                }
            }
            if (echo) {
                const size_t r = (mEchoWrite + len - mEchoDelay) % len;
                const float eL = mEcho[0][r], eR = mEcho[1][r];
                // Only the delayed sample is scaled by the feedback; the wet level applies to the
                // output alone, so changing it leaves the line's content as it is.
                mEcho[0][mEchoWrite] = mFeedback * eL + x[0];
                mEcho[1][mEchoWrite] = mFeedback * eR + x[1];
                mEchoWrite = (mEchoWrite + 1) % len;
                x[0] += eL * mEchoWet;
                x[1] += eR * mEchoWet;
            }
            if (reverb) {
                float rL, rR;
                mReverb.process(x[0], x[1], rL, rR);
                // The dry part drops by half the wet level: at 0.3 it is scaled by 0.85 and the
                // reverb by 0.9. The reverb's input already contains the echo.
                x[0] = x[0] * (1.0f - 0.5f * mReverbWet) + rL * 3.0f * mReverbWet;
                x[1] = x[1] * (1.0f - 0.5f * mReverbWet) + rR * 3.0f * mReverbWet;
            }
            buf[2 * i] = x[0];
            buf[2 * i + 1] = x[1];
        }
    }

    if (mMetering) {
        float peak = mPeak;
        for (uint32_t i = 0; i < 2 * n; ++i) peak = std::max(peak, std::fabs(buf[i]));
        mPeak = peak;
        runningPeak.store(peak, std::memory_order_relaxed);
        mMeterFrames += n;
        // After about a second of frames the peak is published and a new window starts.
        // runningPeak keeps its value until the next block overwrites it.
        if (mMeterFrames >= uint32_t(mRate)) {
            publishedPeak.store(peak, std::memory_order_relaxed);
            mMeterFrames = 0;
            mPeak = 0.0f;
        }
    }
}

// Covers a quarter of the distance per block and snaps within 5 Hz. At 48000 Hz a cutoff of 5000
// gives a coef of about 0.48; from 20000 up it is 1, which copies the input.
bool VoiceFilter::step(float target, float rate) {
    if (target != cutoff) {
        cutoff += (target - cutoff) * 0.25f;
        if (std::fabs(target - cutoff) < 5.0f) cutoff = target;
        coef = cutoff >= 20000.0f ? 1.0f
                                  : 1.0f - std::exp(-kTwoPi * std::max(cutoff, 20.0f) / rate);
    }
    return coef < 0.9999f;
}

void VoiceFilter::process(float* buf, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            y[c] += (buf[2 * i + c] - y[c]) * coef;
            buf[2 * i + c] = y[c];
        }
    }
}

}  // namespace audio
