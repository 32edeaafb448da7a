/*
 * Mixes playing voices into buses, the buses into a master bus and that into interleaved stereo
 * output, block by block. publishPlay hands a play to a voice slot through atomics guarded by a
 * sequence count; at the start of a block pickUp copies it into the mixer's own state, and
 * renderVoice resamples the clip from there while reading volume, pan, pitch and spatial gains
 * live. Voices that need binaural rendering or filtering pass through a scratch buffer first.
 * Gains ramp across a block to avoid steps, and renderVoice reports position and end of play with
 * the play's token, which ties a report to its play.
 */
#include "mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace audio {

namespace {

// Clip positions are 32.32 fixed point: whole frames in the upper half, the fraction in the lower.
// kOne is a step of one frame.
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
        // May move pos past the end of the clip; renderVoice wraps it or ends the play on its next
        // turn.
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
    if (dgl == 0.0f && dgr == 0.0f) {
        for (uint32_t i = 0; i < len; ++i) {
            // The shift makes the fraction fit a signed integer, which SIMD converts more easily
            // than an unsigned one, and the doubled scale makes up for it: 0x80000000 becomes
            // 0x40000000 and then 0.5.
            const float fr = float(int32_t(uint32_t(pos) >> 1)) * (2.0f * kFracScale);
            const float* p = a + (pos >> 32) * C;
            const float l = p[0] + (p[C] - p[0]) * fr;
            const float r = C == 1 ? l : p[1] + (p[C + 1] - p[1]) * fr;
            out[2 * i] += l * gl;
            out[2 * i + 1] += r * gr;
            pos += step;
        }
        return;
    }
    for (uint32_t i = 0; i < len; ++i) {
        const float fr = float(int32_t(uint32_t(pos) >> 1)) * (2.0f * kFracScale);
        const float* p = a + (pos >> 32) * C;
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

// Needs one writer per slot at a time, since the count is read and raised in separate steps. A
// play needs a token other than the one before it, or pickUp takes it for the same play.
void publishPlay(VoiceShared& v, const PlayDesc& d) {
    // A sequence lock without fences: each field is a release store, so a reader that sees any
    // new field also sees the odd count before it; the reader's acquire loads keep its second
    // look at the count after them.
    constexpr auto rel = std::memory_order_release;
    const uint32_t s = v.seq.load(std::memory_order_relaxed);
    v.seq.store(s + 1, std::memory_order_relaxed);
    v.samples.store(d.samples, rel);
    v.frames.store(d.frames, rel);
    v.startFrame.store(d.startFrame, rel);
    v.fadeInFrames.store(d.fadeInFrames, rel);
    v.loop.store(d.loop ? 1u : 0u, rel);
    v.bus.store(d.bus, rel);
    v.volume.store(d.volume, rel);
    v.pitch.store(d.pitch, rel);
    v.pan.store(d.pan, rel);
    v.token.store(d.token, rel);
    // Sequentially consistent: a free followed by the main thread's epoch check must not be
    // reordered against the mixer's epoch step followed by this read.
    v.seq.store(s + 2, std::memory_order_seq_cst);
}

// Slots below monoVoices play mono clips and the rest stereo ones; renderVoice tells them apart by
// slot number alone.
Mixer::Mixer(uint32_t sampleRate, uint32_t monoVoices, uint32_t stereoVoices,
             const CaudBinauralOps* ops)
    : mRate(sampleRate),
      mMono(monoVoices),
      mVoiceCount(monoVoices + stereoVoices),
      mShared(new VoiceShared[monoVoices + stereoVoices]),
      mState(new VoiceState[monoVoices + stereoVoices]),
      mLines(kBusCount * BusFx::arenaBytes(float(sampleRate))),
      mBusBuf(size_t(kBusCount) * kBlockFrames * 2, 0.0f),
      mVoiceBuf(size_t(kBlockFrames) * 2, 0.0f),
      mBinBuf(size_t(kBlockFrames) * 2, 0.0f),
      mOps(ops) {}

void Mixer::render(float* out, uint32_t frames) {
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(kBlockFrames, frames - done);
        renderBlock(out + size_t(done) * 2, n);
        done += n;
    }
}

// Returns true only in the block where a new play begins. False means that the current play goes
// on or, with st.done set, that there is nothing to render.
bool Mixer::pickUp(uint32_t slot, VoiceState& st) {
    VoiceShared& v = mShared[slot];
    const uint32_t s1 = v.seq.load(std::memory_order_seq_cst);
    if (s1 & 1u) {  // being rewritten: the old play is over either way
        st.done = true;
        // Token 0 makes the finished publication look new in a later block.
        st.token = 0;
        return false;
    }
    constexpr auto acq = std::memory_order_acquire;
    const uint32_t token = v.token.load(acq);
    if (token == st.token) return false;
    const float* samples = v.samples.load(acq);
    const uint64_t frames = v.frames.load(acq);
    const uint64_t start = v.startFrame.load(acq);
    const uint32_t fadeIn = v.fadeInFrames.load(acq);
    const bool loop = v.loop.load(acq) != 0;
    const float volume = v.volume.load(acq);
    const float pan = v.pan.load(acq);
    // The count moved while the fields were read, so they may mix two plays; they are dropped and
    // a later block tries again.
    if (v.seq.load(std::memory_order_relaxed) != s1) {
        st.done = true;
        st.token = 0;
        return false;
    }
    st.token = token;
    // Also ensures that frames is at least 1 for the frames - 1 in renderVoice.
    st.done = token == 0 || samples == nullptr || frames == 0;
    if (st.done) return false;
    st.samples = samples;
    st.frames = frames;
    st.pos = (start < frames ? start : 0) << 32;
    st.loop = loop;
    st.stopping = false;
    st.fade = fadeIn > 0 ? 0.0f : 1.0f;
    st.fadeStep = fadeIn > 0 ? 1.0f / float(fadeIn) : 0.0f;
    st.fadeLeft = fadeIn;
    // Starting from the present gains keeps the first block from ramping away from those of the
    // previous play.
    panGains(std::max(volume, 0.0f), pan, st.gainL, st.gainR);
    st.gainL *= v.spatialL.load(std::memory_order_relaxed);
    st.gainR *= v.spatialR.load(std::memory_order_relaxed);
    // A new playback forgets the filter's and the renderer's history.
    st.filter = VoiceFilter{};
    st.binauralActive = false;
    void* bin = v.binaural.load(std::memory_order_acquire);
    if (bin && mOps) mOps->voiceReset(bin);
    return true;
}

// Adds up to n frames of the voice to dst, in segments cut where a fade ends and around the clip's
// last frame, whose successor needs special handling.
void Mixer::renderVoice(uint32_t slot, VoiceState& st, float* dst, uint32_t n, float busPitch) {
    VoiceShared& v = mShared[slot];
    // A stop names the play it is meant for, so one aimed at an earlier play leaves this one
    // alone. Once stopping, the fade is not started again.
    if (!st.stopping && v.stopToken.load(std::memory_order_acquire) == st.token) {
        const uint32_t fade = v.stopFadeFrames.load(std::memory_order_relaxed);
        if (fade == 0) {
            st.done = true;
        } else {
            st.stopping = true;
            st.fadeLeft = fade;
            // Starts from the present level: stopping halfway through a fade in, over 100 frames,
            // gives -0.5 / 100 = -0.005 a frame.
            st.fadeStep = -st.fade / float(fade);
        }
    }
    const bool stereo = slot >= mMono;
    double pitch = double(v.pitch.load(std::memory_order_relaxed)) * busPitch *
                   v.doppler.load(std::memory_order_relaxed);
    // Written as a negation so that NaN is caught too.
    if (!(pitch > 0.0)) pitch = 1.0;
    // Pitch 1.5 gives 6442450944. The minimum of 1 keeps the position moving and the division by
    // step valid.
    const uint64_t step = std::max<uint64_t>(1, uint64_t(pitch * 4294967296.0 + 0.5));
    float gl1, gr1;
    panGains(std::max(v.volume.load(std::memory_order_relaxed), 0.0f),
             v.pan.load(std::memory_order_relaxed), gl1, gr1);
    gl1 *= v.spatialL.load(std::memory_order_relaxed);
    gr1 *= v.spatialR.load(std::memory_order_relaxed);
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
            // The modulo keeps the overshoot: in a loop of 100 frames, position 101.25 goes on at
            // 1.25.
            st.pos %= st.frames << 32;
        }
        uint32_t len = n - o;
        if (st.fadeLeft > 0 && st.fadeLeft < len) len = st.fadeLeft;
        // Counts, rounded up, the output frames that start before the last clip frame. With 10
        // clip frames, position 7 and step 1.5 that is 2, at 7 and 8.5. From position 9 on it is
        // 0, and the edge path renders a single frame.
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
    // Stored after the cursor with release, so a reader that acquires this token also sees that
    // cursor or a newer one.
    v.cursorToken.store(st.token, std::memory_order_release);
    if (st.done) v.endedToken.store(st.token, std::memory_order_release);
}

void Mixer::voiceFx(uint32_t slot, VoiceState& st, float* buf, uint32_t n) {
    VoiceShared& v = mShared[slot];
    void* bin = v.binaural.load(std::memory_order_acquire);
    if (bin && mOps) {
        const int32_t target = v.binauralTarget.load(std::memory_order_relaxed);
        // Stays set until process returns 0, so after the target goes to -1 renderBlock still
        // sends the voice through here and it can fade out.
        st.binauralActive = mOps->process(bin, target, buf, mBinBuf.data(), n) != 0;
        if (st.binauralActive) std::memcpy(buf, mBinBuf.data(), sizeof(float) * n * 2);
    }
    if (st.filter.step(v.cutoffTarget.load(std::memory_order_relaxed), float(mRate))) {
        st.filter.process(buf, n);
    }
}

void Mixer::renderBlock(float* out, uint32_t n) {
    bool used[kBusCount] = {};
    bool alive[kBusCount];
    float busPitch[kBusCount];
    float target[kBusCount];  // applied volumes this block ends at, read once
    for (uint32_t b = 0; b < kBusCount; ++b) {
        alive[b] = mBusShared[b].alive.load(std::memory_order_acquire) != 0;
        busPitch[b] = mBusShared[b].pitch.load(std::memory_order_relaxed);
        target[b] = mBusShared[b].gain.load(std::memory_order_relaxed);
    }
    // Clears a bus on its first use in the block and marks it used, so untouched buses need no
    // clearing.
    auto busBuf = [&](uint32_t b) {
        float* buf = mBusBuf.data() + size_t(b) * kBlockFrames * 2;
        if (!used[b]) {
            std::memset(buf, 0, sizeof(float) * n * 2);
            used[b] = true;
        }
        return buf;
    };
    for (uint32_t slot = 0; slot < mVoiceCount; ++slot) {
        VoiceState& st = mState[slot];
        const bool started = pickUp(slot, st);
        if (st.done) continue;
        VoiceShared& v = mShared[slot];
        uint32_t b = v.bus.load(std::memory_order_relaxed);
        if (b >= kBusCount || !alive[b]) b = 1;
        float* dst = busBuf(b);
        const bool fx = (v.binaural.load(std::memory_order_relaxed) != nullptr &&
                         (st.binauralActive ||
                          v.binauralTarget.load(std::memory_order_relaxed) != -1)) ||
                        st.filter.cutoff < 20000.0f ||
                        v.cutoffTarget.load(std::memory_order_relaxed) != st.filter.cutoff;
        // A voice that starts while its bus or the master is at volume 0 (muted) starts silent: the
        // block's ramp down is for what was already playing. It still runs, so it keeps its place.
        const bool held = started && (target[b] == 0.0f || target[0] == 0.0f);
        if (!fx && !held) {
            renderVoice(slot, st, dst, n, busPitch[b]);
            continue;
        }
        // A held voice is rendered into this scratch buffer too and then dropped, which advances
        // its position and fade without a sound.
        float* tmp = mVoiceBuf.data();
        std::memset(tmp, 0, sizeof(float) * n * 2);
        renderVoice(slot, st, tmp, n, busPitch[b]);
        if (fx) voiceFx(slot, st, tmp, n);
        if (held) continue;
        for (uint32_t i = 0; i < 2 * n; ++i) dst[i] += tmp[i];
    }

    // Buses 1..15 through their effect nodes into bus 0, each with its gain ramped across the
    // block; a bus whose effects still ring runs without input. A bus that was silent in the last
    // block takes its gain at once: there is no sound to smooth.
    bool masterInput = used[0];
    // busBuf marks bus 0 as used, so used[0] has to be read before this.
    float* master = busBuf(0);
    const float inv = 1.0f / float(n);
    for (uint32_t b = 1; b < kBusCount; ++b) {
        float g0 = mBus[b].gain;
        const bool sounded = std::exchange(mBus[b].sounding, false);
        mBus[b].gain = target[b];
        if (!alive[b]) continue;
        BusFx& fx = *mBusShared[b].fx;
        if (!used[b] && !fx.busy()) continue;
        if (!sounded) g0 = target[b];
        mBus[b].sounding = masterInput = true;
        float* buf = busBuf(b);
        const float dg = (target[b] - g0) * inv;
        for (uint32_t i = 0; i < n; ++i) {
            // i + 1 makes the last frame land on the target: from 1 to 0 over 4 frames the gains
            // are 0.75, 0.5, 0.25 and 0.
            const float g = g0 + dg * float(i + 1);
            buf[2 * i] *= g;
            buf[2 * i + 1] *= g;
        }
        // The bus gain comes before the effects, so it scales what enters them and not a tail that
        // is already ringing.
        fx.process(buf, n);
        for (uint32_t i = 0; i < 2 * n; ++i) master[i] += buf[i];
    }
    masterInput = masterInput || (alive[0] && mBusShared[0].fx->busy());
    const float masterTarget = target[0];
    const float master0 = std::exchange(mBus[0].sounding, masterInput) ? mBus[0].gain : masterTarget;
    mBus[0].gain = masterTarget;
    const float dm = (masterTarget - master0) * inv;
    for (uint32_t i = 0; i < n; ++i) {
        const float g = master0 + dm * float(i + 1);
        master[2 * i] *= g;
        master[2 * i + 1] *= g;
    }
    if (alive[0]) mBusShared[0].fx->process(master, n);
    std::memcpy(out, master, sizeof(float) * n * 2);
}

}  // namespace audio
