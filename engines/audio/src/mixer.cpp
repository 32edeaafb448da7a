#include "mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {

namespace {

constexpr uint64_t kOne = uint64_t(1) << 32;
constexpr float kFracScale = 1.0f / 4294967296.0f;

/// Volume and balance pan: a positive pan scales the left side, a negative one the right.
void panGains(float volume, float pan, float& left, float& right) {
    left = pan > 0.0f ? volume * (1.0f - pan) : volume;
    right = pan < 0.0f ? volume * (1.0f + pan) : volume;
}

/// One stretch of frames where every frame and its successor lie inside the clip (or, with edge
/// set, the one last frame, whose successor is the loop start or itself).
template <int C>
void mixSegment(const float* a, uint64_t& pos, uint64_t step, float* out, uint32_t len, float gl,
                float dgl, float gr, float dgr, bool edge, bool loop) {
    if (edge) {
        const uint64_t idx = pos >> 32;
        const float fr = float(uint32_t(pos)) * kFracScale;
        float s[2];
        for (int c = 0; c < C; ++c) {
            const float s0 = a[idx * C + c];
            const float s1 = loop ? a[c] : s0;
            s[c] = s0 + (s1 - s0) * fr;
        }
        out[0] += s[0] * gl;
        out[1] += s[C - 1] * gr;
        pos += step;
        return;
    }
    if (step == kOne && uint32_t(pos) == 0) {
        const float* p = a + (pos >> 32) * C;
        if (dgl == 0.0f && dgr == 0.0f) {
            for (uint32_t i = 0; i < len; ++i) {
                out[2 * i] += p[i * C] * gl;
                out[2 * i + 1] += p[i * C + C - 1] * gr;
            }
        } else {
            for (uint32_t i = 0; i < len; ++i) {
                out[2 * i] += p[i * C] * gl;
                out[2 * i + 1] += p[i * C + C - 1] * gr;
                gl += dgl;
                gr += dgr;
            }
        }
        pos += uint64_t(len) << 32;
        return;
    }
    for (uint32_t i = 0; i < len; ++i) {
        const uint64_t idx = pos >> 32;
        const float fr = float(uint32_t(pos)) * kFracScale;
        const float* p = a + idx * C;
        const float l = p[0] + (p[C] - p[0]) * fr;
        const float r = C == 1 ? l : p[1] + (p[C + 1] - p[1]) * fr;
        out[2 * i] += l * gl;
        out[2 * i + 1] += r * gr;
        gl += dgl;
        gr += dgr;
        pos += step;
    }
}

}  // namespace

void publishPlay(VoiceShared& v, const PlayDesc& d) {
    const uint32_t s = v.seq.load(std::memory_order_relaxed);
    v.seq.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    v.samples.store(d.samples, std::memory_order_relaxed);
    v.frames.store(d.frames, std::memory_order_relaxed);
    v.startFrame.store(d.startFrame, std::memory_order_relaxed);
    v.fadeInFrames.store(d.fadeInFrames, std::memory_order_relaxed);
    v.loop.store(d.loop ? 1u : 0u, std::memory_order_relaxed);
    v.bus.store(d.bus, std::memory_order_relaxed);
    v.volume.store(d.volume, std::memory_order_relaxed);
    v.pitch.store(d.pitch, std::memory_order_relaxed);
    v.pan.store(d.pan, std::memory_order_relaxed);
    v.token.store(d.token, std::memory_order_relaxed);
    // Sequentially consistent: a free followed by the main thread's epoch check must not be
    // reordered against the mixer's epoch step followed by this read.
    v.seq.store(s + 2, std::memory_order_seq_cst);
}

Mixer::Mixer(uint32_t sampleRate, uint32_t monoVoices, uint32_t stereoVoices)
    : mRate(sampleRate),
      mMono(monoVoices),
      mVoiceCount(monoVoices + stereoVoices),
      mShared(new VoiceShared[monoVoices + stereoVoices]),
      mState(new VoiceState[monoVoices + stereoVoices]),
      mBusBuf(size_t(kBusCount) * kBlockFrames * 2, 0.0f) {}

void Mixer::render(float* out, uint32_t frames) {
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(kBlockFrames, frames - done);
        renderBlock(out + size_t(done) * 2, n);
        done += n;
    }
}

void Mixer::pickUp(uint32_t slot, VoiceState& st) {
    VoiceShared& v = mShared[slot];
    const uint32_t s1 = v.seq.load(std::memory_order_seq_cst);
    if (s1 & 1u) {  // being rewritten: the old play is over either way
        st.done = true;
        st.token = 0;
        return;
    }
    const uint32_t token = v.token.load(std::memory_order_relaxed);
    if (token == st.token) return;
    const float* samples = v.samples.load(std::memory_order_relaxed);
    const uint64_t frames = v.frames.load(std::memory_order_relaxed);
    const uint64_t start = v.startFrame.load(std::memory_order_relaxed);
    const uint32_t fadeIn = v.fadeInFrames.load(std::memory_order_relaxed);
    const bool loop = v.loop.load(std::memory_order_relaxed) != 0;
    const float volume = v.volume.load(std::memory_order_relaxed);
    const float pan = v.pan.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (v.seq.load(std::memory_order_relaxed) != s1) {
        st.done = true;
        st.token = 0;
        return;
    }
    st.token = token;
    st.done = token == 0 || samples == nullptr || frames == 0;
    if (st.done) return;
    st.samples = samples;
    st.frames = frames;
    st.pos = (start < frames ? start : 0) << 32;
    st.loop = loop;
    st.stopping = false;
    st.fade = fadeIn > 0 ? 0.0f : 1.0f;
    st.fadeStep = fadeIn > 0 ? 1.0f / float(fadeIn) : 0.0f;
    st.fadeLeft = fadeIn;
    panGains(std::max(volume, 0.0f), pan, st.gainL, st.gainR);
}

void Mixer::renderVoice(uint32_t slot, VoiceState& st, float* dst, uint32_t n, float busPitch) {
    VoiceShared& v = mShared[slot];
    if (!st.stopping && v.stopToken.load(std::memory_order_acquire) == st.token) {
        const uint32_t fade = v.stopFadeFrames.load(std::memory_order_relaxed);
        if (fade == 0) {
            st.done = true;
        } else {
            st.stopping = true;
            st.fadeLeft = fade;
            st.fadeStep = -st.fade / float(fade);
        }
    }
    const bool stereo = slot >= mMono;
    double pitch = double(v.pitch.load(std::memory_order_relaxed)) * busPitch;
    if (!(pitch > 0.0)) pitch = 1.0;
    const uint64_t step = std::max<uint64_t>(1, uint64_t(pitch * 4294967296.0 + 0.5));
    float gl1, gr1;
    panGains(std::max(v.volume.load(std::memory_order_relaxed), 0.0f),
             v.pan.load(std::memory_order_relaxed), gl1, gr1);
    const float gl0 = st.gainL, gr0 = st.gainR;
    const float inv = 1.0f / float(n);
    const uint64_t lastSafe = (st.frames - 1) << 32;

    uint32_t o = 0;
    while (o < n && !st.done) {
        if ((st.pos >> 32) >= st.frames) {
            if (!st.loop) {
                st.done = true;
                break;
            }
            st.pos %= st.frames << 32;
        }
        uint32_t len = n - o;
        if (st.fadeLeft > 0 && st.fadeLeft < len) len = st.fadeLeft;
        const uint64_t safe = st.pos < lastSafe ? (lastSafe - st.pos + step - 1) / step : 0;
        const bool edge = safe == 0;
        if (edge) len = 1;
        else if (safe < len) len = uint32_t(safe);

        const float fa = st.fade;
        const float fb = st.fadeLeft > 0 ? st.fade + st.fadeStep * float(len) : st.fade;
        const float ta = float(o) * inv, tb = float(o + len) * inv;
        const float la = (gl0 + (gl1 - gl0) * ta) * fa, lb = (gl0 + (gl1 - gl0) * tb) * fb;
        const float ra = (gr0 + (gr1 - gr0) * ta) * fa, rb = (gr0 + (gr1 - gr0) * tb) * fb;
        const float invLen = 1.0f / float(len);
        float* out = dst + size_t(o) * 2;
        if (stereo) {
            mixSegment<2>(st.samples, st.pos, step, out, len, la, (lb - la) * invLen, ra,
                          (rb - ra) * invLen, edge, st.loop);
        } else {
            mixSegment<1>(st.samples, st.pos, step, out, len, la, (lb - la) * invLen, ra,
                          (rb - ra) * invLen, edge, st.loop);
        }
        if (st.fadeLeft > 0) {
            st.fadeLeft -= len;
            st.fade = fb;
            if (st.fadeLeft == 0) {
                st.fade = st.stopping ? 0.0f : 1.0f;
                if (st.stopping) st.done = true;
            }
        }
        o += len;
    }
    st.gainL = gl1;
    st.gainR = gr1;
    v.cursor.store(double(st.pos >> 32) + double(uint32_t(st.pos)) * (1.0 / 4294967296.0),
                   std::memory_order_relaxed);
    v.cursorToken.store(st.token, std::memory_order_release);
    if (st.done) v.endedToken.store(st.token, std::memory_order_release);
}

void Mixer::renderBlock(float* out, uint32_t n) {
    bool used[kBusCount] = {};
    float busPitch[kBusCount];
    for (uint32_t b = 0; b < kBusCount; ++b) {
        busPitch[b] = mBusShared[b].pitch.load(std::memory_order_relaxed);
    }
    for (uint32_t slot = 0; slot < mVoiceCount; ++slot) {
        VoiceState& st = mState[slot];
        pickUp(slot, st);
        if (st.done) continue;
        uint32_t b = mShared[slot].bus.load(std::memory_order_relaxed);
        if (b >= kBusCount) b = 1;
        float* buf = mBusBuf.data() + size_t(b) * kBlockFrames * 2;
        if (!used[b]) {
            std::memset(buf, 0, sizeof(float) * n * 2);
            used[b] = true;
        }
        renderVoice(slot, st, buf, n, busPitch[b]);
    }

    // Buses 1..15 into bus 0, each with its gain ramped across the block.
    float* master = mBusBuf.data();
    if (!used[0]) std::memset(master, 0, sizeof(float) * n * 2);
    const float inv = 1.0f / float(n);
    const float master0 = mBus[0].gain;
    for (uint32_t b = 0; b < kBusCount; ++b) {
        const float target = mBusShared[b].gain.load(std::memory_order_relaxed);
        const float g0 = mBus[b].gain;
        mBus[b].gain = target;
        if (b == 0 || !used[b]) continue;
        const float* buf = mBusBuf.data() + size_t(b) * kBlockFrames * 2;
        const float dg = (target - g0) * inv;
        for (uint32_t i = 0; i < n; ++i) {
            const float g = g0 + dg * float(i + 1);
            master[2 * i] += buf[2 * i] * g;
            master[2 * i + 1] += buf[2 * i + 1] * g;
        }
    }
    const float dm = (mBus[0].gain - master0) * inv;
    float peak = mPeak;
    for (uint32_t i = 0; i < n; ++i) {
        const float g = master0 + dm * float(i + 1);
        out[2 * i] = master[2 * i] * g;
        out[2 * i + 1] = master[2 * i + 1] * g;
        peak = std::max(peak, std::max(std::fabs(out[2 * i]), std::fabs(out[2 * i + 1])));
    }
    mPeak = peak;
    runningPeak.store(mPeak, std::memory_order_relaxed);
    mMeterFrames += n;
    if (mMeterFrames >= mRate) {
        publishedPeak.store(mPeak, std::memory_order_relaxed);
        mMeterFrames = 0;
        mPeak = 0.0f;
    }
}

}  // namespace audio
