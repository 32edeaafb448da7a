/*
 * Turns a whole WAV, Ogg Vorbis or MP3 file in memory into interleaved float frames at a requested
 * channel count and rate. decodeClip picks a decoder by the first four bytes; the decoder fixes
 * the source format with Collector::begin, pushes blocks of frames, and Collector::finish hands
 * over the result. Vorbis headers are checked before stb_vorbis sees them. caudDecodeVorbis is a
 * separate way in that shares this check but returns 16-bit samples at the source's own rate and
 * channels.
 */
#include "decode.h"

#include "codec_libs.h"
#include "vorbis_alloc.h"

#include <core/byte_reader.h>

#include <audio/caud.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>

namespace audio {

namespace {

bool rateOk(long rate) { return rate >= long(kMinRate) && rate <= long(kMaxRate); }

/// Takes frames at the source's rate and channel count and keeps them as interleaved frames of
/// `channels` at the engine's rate, resampling as they arrive (linear interpolation), so the
/// decoded source never has to be held whole. The output is limited to kMaxSamples.
class Collector {
public:
    Collector(uint32_t channels, uint32_t outRate) : mChannels(channels), mOutRate(outRate) {}

    /// Fixes the source format; false when it is refused.
    bool begin(uint32_t inChannels, long inRate) {
        // Must succeed before reserve or any add: they use the channel count and divide by the
        // rate set here. A non-zero `mInChannels` is also what started() reports.
        if (inChannels == 0 || inChannels > kMaxChannels || !rateOk(inRate)) return false;
        mInChannels = inChannels;
        mInRate = uint32_t(inRate);
        // Source frames per output frame as 32.32 fixed point: 24000 Hz to 48000 Hz gives 2^31,
        // half a frame.
        mStep = (uint64_t(mInRate) << 32) / mOutRate;
        return true;
    }

    /// Reserves room for about `frames` source frames (a hint from the file, bounded).
    void reserve(uint64_t frames, size_t inputBytes) {
        const uint64_t out = frames * mOutRate / mInRate * mChannels + 64;
        // The file's claim is capped by its real size: 1000 input bytes reserve at most 68,096
        // samples, whatever length the header states.
        const uint64_t bound = std::min<uint64_t>(kMaxSamples, uint64_t(inputBytes) * 64 + 4096);
        mSamples.reserve(size_t(std::min(out, bound)));
    }

    /// Appends frames of `mInChannels` samples read by get(i); false past the limit.
    template <class Get>
    bool add(size_t frames, Get get) {
        const uint32_t ic = mInChannels;
        constexpr size_t kChunk = 4096;
        mChunk.resize(kChunk * mChannels);
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min(kChunk, frames - done);
            float* y = mChunk.data();
            for (size_t f = 0; f < n; ++f) {
                const size_t s = (done + f) * ic;
                // Mono output is the average of all source channels. Stereo output takes the first
                // two, or the single one twice.
                if (mChannels == 1) {
                    if (ic == 1) {
                        y[f] = get(s);
                    } else {
                        float sum = 0.0f;
                        for (uint32_t c = 0; c < ic; ++c) sum += get(s + c);
                        y[f] = sum / float(ic);
                    }
                } else {
                    y[2 * f] = get(s);
                    y[2 * f + 1] = get(s + (ic > 1 ? 1 : 0));
                }
            }
            if (!(mChannels == 1 ? chunk<1>(y, n) : chunk<2>(y, n))) return false;
            done += n;
        }
        return true;
    }

    /// add() over one array per source channel.
    bool addPlanar(const float* const* ch, size_t frames) {
        // Converts the block in one go, so the scratch buffer grows to the largest block passed
        // in.
        mChunk.resize(frames * mChannels);
        float* y = mChunk.data();
        const uint32_t ic = mInChannels;
        if (mChannels == 2) {
            // A mono source feeds both sides from channel 0.
            const float* r = ch[ic > 1 ? 1 : 0];
            for (size_t f = 0; f < frames; ++f) {
                y[2 * f] = ch[0][f];
                y[2 * f + 1] = r[f];
            }
            return chunk<2>(y, frames);
        }
        const float scale = 1.0f / float(ic);
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (uint32_t c = 0; c < ic; ++c) sum += ch[c][f];
            y[f] = ic == 1 ? sum : sum * scale;
        }
        return chunk<1>(y, frames);
    }

    /// add() over interleaved floats; frames already in the target layout skip the copy.
    bool addFloats(const float* p, size_t frames) {
        if (mInChannels != mChannels) return add(frames, [p](size_t i) { return p[i]; });
        return mChannels == 1 ? chunk<1>(p, frames) : chunk<2>(p, frames);
    }

    // Ends the stream and moves the samples out, so the collector is spent afterwards. No source
    // frames, or no output frames, counts as failure.
    bool finish(Decoded& out) {
        if (mIn == 0) return false;
        if (mInRate != mOutRate) {
            // Frames past the last source frame hold it, up to round(in x outRate / inRate).
            const uint64_t total = (mIn * mOutRate + mInRate / 2) / mInRate;
            // chunk() stops before the last source frame, so the tail is made here. 100 frames
            // from 24000 to 48000 Hz give 198 outputs, up to position 98.5; positions 99.0 and
            // 99.5 repeat the last frame to reach 200.
            while (outFrames() < total && (mPos >> 32) >= mIn - 1) {
                if (!emit(mPrev, mPrev, 0.0f)) return false;
            }
            // Strong downsampling can overshoot: 7 frames from 40000 to 8000 Hz give outputs at 0
            // and 5, while round(7 / 5) is 1, so one is cut.
            if (outFrames() > total) mSamples.resize(size_t(total) * mChannels);
        }
        out.frames = outFrames();
        out.samples = std::move(mSamples);
        return out.frames > 0;
    }

    bool started() const { return mInChannels != 0; }
    uint32_t inChannels() const { return mInChannels; }
    uint32_t inRate() const { return mInRate; }

private:
    uint64_t outFrames() const { return mSamples.size() / mChannels; }

    bool emit(const float* a, const float* b, float fr) {
        if (mSamples.size() + mChannels > kMaxSamples) return false;
        for (uint32_t c = 0; c < mChannels; ++c) mSamples.push_back(a[c] + (b[c] - a[c]) * fr);
        mPos += mStep;
        return true;
    }

    /// Source frames mIn .. mIn + n - 1 arrive: every output frame that lies before the last.
    template <int C>
    bool chunk(const float* y, size_t n) {
        const size_t base = mSamples.size();
        // Equal rates are copied straight through. `mPos` and `mPrev` stay untouched, which is
        // fine because finish() skips its tail in the same case.
        if (mInRate == mOutRate) {
            if (base + n * C > kMaxSamples) return false;
            mSamples.insert(mSamples.end(), y, y + n * C);
            mIn += n;
            return true;
        }
        // An upper estimate, so the loops below can write through a plain pointer without checking
        // room: 4096 frames from 44100 to 48000 Hz reserve 4460 outputs. The surplus is cut off
        // afterwards.
        const uint64_t bound = uint64_t(n) * mOutRate / mInRate + 2;
        if (base + bound * C > kMaxSamples) return false;
        mSamples.resize(base + size_t(bound) * C);
        float* out = mSamples.data() + base;
        size_t made = 0;
        const uint64_t first = mIn;  // global index of y[0]
        constexpr float kFrac = 1.0f / 4294967296.0f;
        // Outputs between the previous chunk's last frame and y[0].
        while (mIn > 0 && (mPos >> 32) == first - 1) {
            const float fr = float(uint32_t(mPos)) * kFrac;
            for (int c = 0; c < C; ++c) out[made * C + c] = mPrev[c] + (y[c] - mPrev[c]) * fr;
            ++made;
            mPos += mStep;
        }
        // Exclusive, because each output also reads the frame after its own; stopping before the
        // last frame keeps `a[C + c]` inside `y`.
        const uint64_t end = ((first + n - 1) << 32);  // positions before the chunk's last frame
        while (mPos < end && mPos >= (first << 32)) {
            const size_t i = size_t((mPos >> 32) - first);
            const float fr = float(uint32_t(mPos)) * kFrac;
            const float* a = y + i * C;
            for (int c = 0; c < C; ++c) out[made * C + c] = a[c] + (a[C + c] - a[c]) * fr;
            ++made;
            mPos += mStep;
        }
        mSamples.resize(base + made * C);
        // Kept as the left neighbour for outputs that fall between this chunk and the next, and as
        // the value finish() holds.
        for (int c = 0; c < C; ++c) mPrev[c] = y[(n - 1) * C + c];
        if (C == 1) mPrev[1] = mPrev[0];
        mIn += n;
        return true;
    }

    uint32_t mChannels;
    uint32_t mOutRate;
    uint32_t mInChannels = 0;
    uint32_t mInRate = 0;
    uint64_t mStep = 0;
    uint64_t mPos = 0;  // 32.32 source position of the next output frame
    uint64_t mIn = 0;   // source frames seen
    float mPrev[2] = {0.0f, 0.0f};
    std::vector<float> mSamples;
    // Scratch for channel conversion, kept between calls to save allocations.
    std::vector<float> mChunk;
};

/// The first packets of an Ogg stream's first logical stream, joined across pages: false when the
/// pages are malformed or end before `count` packets are complete.
bool oggPackets(const uint8_t* bytes, size_t length, size_t count,
                std::vector<std::vector<uint8_t>>& packets) {
    core::ByteReader in(bytes, length);
    // Declared outside the page loop, so a packet that continues on the next page keeps growing.
    std::vector<uint8_t> current;
    uint32_t serial = 0;
    bool first = true;
    while (packets.size() < count) {
        uint32_t magic = 0, pageSerial = 0, sequence = 0, crc = 0;
        uint8_t version = 0, type = 0, segments = 0;
        uint64_t granule = 0;
        // The magic is "OggS" read as a little-endian number. Granule, sequence and checksum are
        // read just to step past them.
        if (!in.u32(magic) || magic != 0x5367674Fu || !in.u8(version) || version != 0 ||
            !in.u8(type) || !in.u64(granule) || !in.u32(pageSerial) || !in.u32(sequence) ||
            !in.u32(crc) || !in.u8(segments) || !in.has(segments, 1)) {
            return false;
        }
        if (first) serial = pageSerial;
        first = false;
        const std::span<const std::byte> table = in.take(segments);
        size_t body = 0;
        for (std::byte b : table) body += size_t(b);
        // Taken before the serial is compared, so that the reader also moves past the body of a
        // page that is skipped.
        const std::span<const std::byte> data = in.take(body);
        if (!in.ok()) return false;
        if (pageSerial != serial) continue;  // another logical stream's page
        size_t at = 0;
        for (std::byte b : table) {
            const size_t n = size_t(b);
            const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + at;
            current.insert(current.end(), p, p + n);
            at += n;
            // A segment shorter than 255 bytes ends the packet: 600 bytes are stored as 255, 255,
            // 90, and 510 bytes as 255, 255, 0.
            if (n < 255) {
                packets.push_back(std::move(current));
                current.clear();
                if (packets.size() == count) break;
            }
        }
    }
    return true;
}

/// Vorbis bits, least significant first, within one packet.
class VorbisBits {
public:
    VorbisBits(const uint8_t* p, size_t bytes) : mP(p), mBits(uint64_t(bytes) * 8) {}
    bool get(unsigned n, uint32_t& v) {
        // `mAt` does not pass `mBits`, so the subtraction cannot wrap. A refused read leaves the
        // position where it was.
        if (mBits - mAt < n) return false;
        v = 0;
        // From the byte 0xB4, get(4) yields 4 (the low half) and the next get(4) yields 11.
        for (unsigned k = 0; k < n; ++k, ++mAt) v |= uint32_t((mP[mAt >> 3] >> (mAt & 7)) & 1) << k;
        return true;
    }
    bool skip(uint64_t n) {
        if (mBits - mAt < n) return false;
        mAt += n;
        return true;
    }

private:
    const uint8_t* mP;
    uint64_t mBits;
    uint64_t mAt = 0;
};

// Bits needed to write x: 0 for 0, 1 for 1, 3 for 5, 4 for 8.
unsigned bitWidth(uint32_t x) {
    unsigned n = 0;
    for (; x; x >>= 1) ++n;
    return n;
}

/// Walks the setup header's codebooks: each needs at least one dimension, and a lattice book's
/// value count (the largest r with r^dimensions <= entries) must stay well inside int, where the
/// decoder computes its neighbours in floating point and converts them (an infinity past int
/// otherwise). Every length and value table must lie inside the packet.
bool vorbisCodebooksPlausible(const std::vector<uint8_t>& setup) {
    // Skips the type byte and "vorbis". The caller must have checked that the packet holds at
    // least these 7 bytes, or the size would wrap.
    VorbisBits b(setup.data() + 7, setup.size() - 7);
    uint32_t books = 0;
    if (!b.get(8, books)) return false;
    // The stored number is one less than the count, hence `<=`: 0 means one codebook.
    for (uint32_t book = 0; book <= books; ++book) {
        uint32_t sync = 0, dims = 0, entries = 0, ordered = 0;
        if (!b.get(24, sync) || sync != 0x564342u || !b.get(16, dims) || !b.get(24, entries) || !b.get(1, ordered) ||
            dims == 0) {
            return false;
        }
        if (ordered) {
            uint32_t length = 0, n = 0;
            if (!b.get(5, length)) return false;
            // Each step reads how many entries share the next length, in just enough bits for the
            // entries left. A run of 0 makes no progress but still uses bits, so the loop ends
            // when the packet runs out.
            for (uint32_t at = 0; at < entries; at += n) {
                if (!b.get(bitWidth(entries - at), n) || n > entries - at) return false;
            }
        } else {
            uint32_t sparse = 0, present = 1, length = 0;
            if (!b.get(1, sparse)) return false;
            // Without the sparse flag `present` stays 1 and each entry has a 5-bit length. Each
            // round reads at least one bit, so a huge `entries` fails at the packet's end.
            for (uint32_t i = 0; i < entries; ++i) {
                if ((sparse && !b.get(1, present)) || (present && !b.get(5, length))) return false;
            }
        }
        uint32_t lookup = 0, unused = 0, valueBits = 0, sequence = 0;
        if (!b.get(4, lookup) || lookup > 2) return false;
        // Type 0 has no value table, so the next codebook follows directly.
        if (lookup == 0) continue;
        if (!b.get(32, unused) || !b.get(32, unused) || !b.get(4, valueBits) || !b.get(1, sequence)) return false;
        uint64_t values = 0;
        if (lookup == 1) {
            // r by bisection with saturated powers; (r + 2)^dims must fit in int.
            auto power = [dims](uint64_t base) {
                // Powers of 0 and 1 do not grow, so they skip the loop. For larger bases it stops
                // once past INT_MAX, before the 64-bit product could overflow.
                if (base < 2) return base;
                uint64_t p = 1;
                for (uint32_t k = 0; k < dims && p <= uint64_t(INT_MAX); ++k) p *= base;
                return p;
            };
            uint64_t lo = 0, hi = entries;
            while (lo < hi) {
                // Rounded up so that `lo = mid` makes progress when the two are neighbours. For 81
                // entries in 4 dimensions the search ends at 3, since 3^4 = 81 and 4^4 = 256.
                const uint64_t mid = (lo + hi + 1) / 2;
                if (power(mid) <= entries) lo = mid; else hi = mid - 1;
            }
            // For that book 5^4 = 625 passes. With one dimension the limit concerns entries + 2,
            // which 24 bits cannot push past int.
            if (power(lo + 2) > uint64_t(INT_MAX)) return false;
            values = lo;
        } else {
            // Type 2 stores a value for each dimension of each entry; 24 bits times 16 bits fits
            // in 64.
            values = uint64_t(entries) * dims;
            if (values > uint64_t(INT_MAX)) return false;
        }
        // The stored width is one less than the real one, so 0 means 1 bit per value.
        if (!b.skip(values * (valueBits + 1))) return false;
    }
    return true;
}

/// Checks the three headers before stb_vorbis sizes anything by them: channels, rate and block
/// sizes in range, every comment length and count within the bytes that hold them (a count the
/// decoder cannot allocate for leaves it in a state it cannot clean), and the codebooks.
bool vorbisHeadersPlausible(const uint8_t* bytes, size_t length) {
    std::vector<std::vector<uint8_t>> packets;
    if (!oggPackets(bytes, length, 3, packets)) return false;
    auto isHeader = [](const std::vector<uint8_t>& p, uint8_t type) {
        // The size test comes first: it covers the comparison here and the `- 7` on each packet
        // later.
        return p.size() >= 7 && p[0] == type && std::memcmp(p.data() + 1, "vorbis", 6) == 0;
    };
    if (!isHeader(packets[0], 1) || !isHeader(packets[1], 3) || !isHeader(packets[2], 5) ||
        !vorbisCodebooksPlausible(packets[2])) {
        return false;
    }
    core::ByteReader id(packets[0].data() + 7, packets[0].size() - 7);
    uint32_t version = 0, rate = 0;
    uint8_t channels = 0, blocks = 0;
    // The 12 skipped bytes are the three bitrate fields, which play no part in sizing.
    if (!id.u32(version) || version != 0 || !id.u8(channels) || channels == 0 || !id.u32(rate) ||
        !rateOk(long(rate)) || !id.skip(12) || !id.u8(blocks)) {
        return false;
    }
    // Each half byte is a power of two: 0xB8 means blocks of 256 and 2048. Allowed are 64 to 8192,
    // with the small block no larger than the large one.
    const int small = blocks & 15, large = blocks >> 4;
    if (small < 6 || small > 13 || large < 6 || large > 13 || small > large) return false;
    core::ByteReader comments(packets[1].data() + 7, packets[1].size() - 7);
    uint32_t vendor = 0, count = 0;
    // Each comment takes at least its 4-byte length, so a count that the remaining bytes cannot
    // hold is refused before the loop.
    if (!comments.u32(vendor) || !comments.skip(vendor) || !comments.u32(count) ||
        !comments.has(count, 4)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = 0;
        if (!comments.u32(n) || !comments.skip(n)) return false;
    }
    return true;
}

/// A Vorbis decoder over memory; closing it also frees what the decoder itself lost track of.
struct VorbisFile {
    // Null when the headers were refused or the open failed; users must test it before decoding.
    stb_vorbis* v = nullptr;
    VorbisFile(const uint8_t* bytes, int length) {
        if (length <= 0 || !vorbisHeadersPlausible(bytes, size_t(length))) return;
        int err = 0;
        v = stb_vorbis_open_memory(bytes, length, &err, nullptr);
        if (!v) audioVorbisSweep();
    }
    ~VorbisFile() {
        // Close comes first, as the decoder still uses its memory there; the sweep then collects
        // what is left over.
        if (v) stb_vorbis_close(v);
        audioVorbisSweep();
    }
    VorbisFile(const VorbisFile&) = delete;
    VorbisFile& operator=(const VorbisFile&) = delete;
};

/// Ogg Vorbis frame by frame in floats, straight into the collector.
bool decodeVorbis(const uint8_t* bytes, size_t length, Collector& col) {
    // stb_vorbis takes the length as an int.
    if (length > size_t(INT_MAX)) return false;
    VorbisFile file(bytes, int(length));
    stb_vorbis* v = file.v;
    if (!v) return false;
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    if (info.channels <= 0 || !col.begin(uint32_t(info.channels), long(info.sample_rate))) {
        return false;
    }
    // A hint for the reservation and nothing more: the loop below runs until the decoder yields no
    // more frames.
    const uint64_t stated = stb_vorbis_stream_length_in_samples(v);
    if (stated > 0) col.reserve(stated, length);
    for (;;) {
        int channels = 0;
        float** out = nullptr;
        const int n = stb_vorbis_get_frame_float(v, &channels, &out);
        if (n <= 0) break;
        // `out` points into the decoder's own buffers, which the next call reuses, so the samples
        // are consumed at once.
        if (channels != info.channels || !col.addPlanar(out, size_t(n))) return false;
    }
    return true;
}

// What libsndfile reads through the callbacks below. It borrows the bytes, and `pos` stays within
// 0 and `size`.
struct MemFile {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t memLength(void* user) { return static_cast<MemFile*>(user)->size; }
sf_count_t memSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    // Compared before adding, so an extreme offset cannot overflow. With 100 bytes, SEEK_END and
    // -10 lead to 90, while +1 is refused and leaves the position unchanged.
    if (offset < -base || offset > m->size - base) return -1;
    m->pos = base + offset;
    return m->pos;
}
sf_count_t memRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemFile*>(user);
    if (count <= 0) return 0;
    // Reads near the end are shortened to what is left, and at the end return 0.
    const sf_count_t n = count < m->size - m->pos ? count : m->size - m->pos;
    if (n <= 0) return 0;
    std::memcpy(ptr, m->data + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t memWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memTell(void* user) { return static_cast<MemFile*>(user)->pos; }

bool decodeWav(const uint8_t* bytes, size_t length, Collector& col) {
    const SndfileApi* sf = sndfileApi();
    if (!sf) return false;
    // Declared before `file`, and so destroyed after it: the open handle keeps a pointer to `mem`
    // until it is closed.
    MemFile mem{bytes, sf_count_t(length), 0};
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf->openVirtual(&io, SFM_READ, &info, &mem),
                                                       sf->close);
    if (!file) return false;
    const int type = info.format & SF_FORMAT_TYPEMASK;
    // libsndfile also opens other formats; here only the WAV family is accepted.
    if (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX && type != SF_FORMAT_RF64) return false;
    if (info.channels <= 0 || !col.begin(uint32_t(info.channels), info.samplerate)) return false;
    // A negative frame count becomes 0 before the conversion to unsigned, where it would turn into
    // a huge number.
    col.reserve(uint64_t(std::max<sf_count_t>(info.frames, 0)), length);
    constexpr sf_count_t kChunk = 4096;
    std::vector<float> buf(size_t(kChunk) * uint32_t(info.channels));
    for (;;) {
        const sf_count_t got = sf->readfFloat(file.get(), buf.data(), kChunk);
        if (got <= 0) break;
        if (!col.addFloats(buf.data(), size_t(got))) return false;
        if (got < kChunk) break;
    }
    return true;
}

bool decodeMp3(const uint8_t* bytes, size_t length, Collector& col) {
    const Mpg123Api* mp = mpg123Api();
    if (!mp) return false;
    int err = 0;
    std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> mh(mp->create(nullptr, &err), mp->destroy);
    if (!mh) return false;
    // Gapless drops the encoder's padding at both ends when the file describes it, and the forced
    // float output suits the collector's input.
    mp->param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FORCE_FLOAT,
                 0.0);
    // Clears the accepted formats, then allows float in mono or stereo at each rate the library
    // knows. The stream keeps its own rate, and the collector does the resampling.
    mp->formatNone(mh.get());
    const long* rates = nullptr;
    size_t rateCount = 0;
    mp->rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mp->format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    if (mp->openFeed(mh.get()) != MPG123_OK) return false;
    // A fed stream has no file to measure, so the size is given for the length estimate used
    // below.
    mp->setFilesize(mh.get(), off_t(length));
    // The whole file goes in at once, so a later request for more data means the end.
    if (mp->feed(mh.get(), bytes, length) != MPG123_OK) return false;

    std::vector<float> buf(8192);
    for (;;) {
        size_t done = 0;
        const int ret = mp->read(mh.get(), buf.data(), buf.size() * sizeof(float), &done);
        // Reported before the first samples, which is where the collector learns its format;
        // samples read before that would be ignored.
        if (ret == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mp->getformat(mh.get(), &rate, &channels, &encoding);
            if (encoding != MPG123_ENC_FLOAT_32) break;
            if (!col.started()) {
                if (!col.begin(uint32_t(channels), rate)) return false;
                const off_t estimate = mp->length(mh.get());
                if (estimate > 0) col.reserve(uint64_t(estimate), length);
            } else if (uint32_t(channels) != col.inChannels() || uint32_t(rate) != col.inRate()) {
                break;  // a format change mid-stream ends the clip where it happens
            }
            continue;
        }
        if (done > 0 && col.started()) {
            const size_t frames = done / sizeof(float) / col.inChannels();
            if (!col.addFloats(buf.data(), frames)) return false;
        }
        // Tested after the samples are added, because the last read can bring data along with its
        // end status. An error midway also ends here and keeps what was decoded so far.
        if (ret != MPG123_OK) break;
    }
    return true;
}

}  // namespace

// `out` is reset first, so a failure does not leave an earlier clip in it. Data with no known
// signature is tried as MP3, since such files may start with a tag or directly with a frame.
bool decodeClip(const uint8_t* bytes, size_t length, uint32_t channels, uint32_t rate,
                Decoded& out) {
    out = Decoded{};
    if (!bytes || length == 0 || (channels != 1 && channels != 2) || !rateOk(rate)) return false;
    Collector col(channels, rate);
    bool ok;
    if (length > 3 && std::memcmp(bytes, "OggS", 4) == 0) {
        ok = decodeVorbis(bytes, length, col);
    } else if (length > 3 &&
               (std::memcmp(bytes, "RIFF", 4) == 0 || std::memcmp(bytes, "RF64", 4) == 0)) {
        ok = decodeWav(bytes, length, col);
    } else {
        ok = decodeMp3(bytes, length, col);
    }
    // finish() is reached only after the decoder succeeded, so a clip that passed the sample limit
    // fails instead of being cut short.
    return ok && col.finish(out);
}

}  // namespace audio

// Returns the frames per channel and gives the caller a malloc-family buffer to free. On failure
// it returns 0, with `*samples` null if that pointer was given.
extern "C" int caudDecodeVorbis(const uint8_t* bytes, int length, int* channels, int* sampleRate,
                                int16_t** samples) {
    if (samples) *samples = nullptr;
    if (!bytes || length <= 0 || !channels || !sampleRate || !samples) return 0;
    audio::VorbisFile file(bytes, length);
    stb_vorbis* v = file.v;
    if (!v) return 0;
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    if (info.channels <= 0 || uint32_t(info.channels) > audio::kMaxChannels ||
        info.sample_rate < audio::kMinRate || info.sample_rate > audio::kMaxRate) {
        return 0;
    }
    const size_t ch = size_t(info.channels);
    // A whole packet must fit: stb_vorbis drops what does not.
    const size_t room = 8192 * ch;
    size_t capacity = 0, used = 0;
    // The stream's own length (its last granule position) sizes the buffer when it is plausible.
    const uint64_t stated = uint64_t(stb_vorbis_stream_length_in_samples(v)) * ch;
    // The stated length is believed up to 64 samples per input byte; beyond that the buffer grows
    // by doubling alone.
    const bool plausible = stated > 0 && stated <= audio::kMaxSamples && stated <= uint64_t(length) * 64;
    const size_t first = plausible ? size_t(stated) + room : 0;
    int16_t* buf = nullptr;
    for (;;) {
        if (capacity - used < room) {
            // Stereo has a room of 16,384. Without a plausible length the first buffer is 65,536
            // samples, then 131,072; a stated 100,000 frames give 216,384 at once.
            const size_t next = capacity ? capacity * 2 : std::max(room * 4, first);
            // One block above kMaxSamples is tolerated, so that a stream close to the limit still
            // has its room. The test on `used` below enforces the limit itself.
            if (next > audio::kMaxSamples + room) {
                std::free(buf);
                buf = nullptr;
                used = 0;
                break;
            }
            // Kept apart from `buf`: when realloc fails the old block is still allocated and must
            // be freed.
            auto* grown = static_cast<int16_t*>(std::realloc(buf, next * sizeof(int16_t)));
            if (!grown) {
                std::free(buf);
                buf = nullptr;
                used = 0;
                break;
            }
            buf = grown;
            capacity = next;
        }
        // The space is passed in samples, but the result counts frames per channel, hence the
        // multiplication by `ch` afterwards.
        const int n = stb_vorbis_get_frame_short_interleaved(v, info.channels, buf + used,
                                                             int(capacity - used));
        if (n <= 0) break;
        used += size_t(n) * ch;
        // Too long a stream fails as a whole; setting `used` to 0 leads to the failure return
        // below.
        if (used > audio::kMaxSamples) {
            std::free(buf);
            buf = nullptr;
            used = 0;
            break;
        }
    }
    // Reached with a buffer when the stream held no frames, and with null after the failures
    // above, which free() accepts.
    if (used == 0) {
        std::free(buf);
        return 0;
    }
    *channels = info.channels;
    *sampleRate = int(info.sample_rate);
    *samples = buf;
    return int(used / ch);
}
