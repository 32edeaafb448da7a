// Reading programs: the header and track walk every reader shares, creation and binding.
// Every count, index and kind goes through intOf and is compared with the floats that remain
// before any arithmetic uses it, so no program can make a walk stall, reverse or leave the array.
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zerevo {
namespace {

// Checks flat float programs and turns them into tweens, or copies a template with its targets
// filled in. A program is a header, call times, curves and then track records that carry their
// keys; readHeader bounds the counts and walkTracks hands each decoded track to a callback, which
// the entry points use to build, list or copy tracks. build makes a detached tween, resolving text
// through the host and bringing key values to a common length, and insert then gives it an id and
// registers it with the engine.
constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();

struct Header {
    int64_t tracks = 0, calls = 0, curves = 0;
    uint32_t tracksAt = 0;
};

// Bounds the counts in the order the sections lie: calls by the floats after the header, curves by
// what the calls leave, tracks by what remains after both. This keeps tracksAt within len, which
// the subtractions in readTrack depend on.
std::optional<Header> readHeader(const float* p, uint32_t len) {
    if (!p || len < ZEREVO_HEADER_FLOATS || p[0] != 1.0f) return std::nullopt;
    Header h;
    const int64_t rest = len - ZEREVO_HEADER_FLOATS;
    const auto c = intOf(p[8], 0, rest);
    if (!c) return std::nullopt;
    const auto v = intOf(p[9], 0, (rest - *c) / ZEREVO_CURVE_FLOATS);
    if (!v) return std::nullopt;
    h.calls = *c, h.curves = *v;
    h.tracksAt = static_cast<uint32_t>(ZEREVO_HEADER_FLOATS + h.calls + ZEREVO_CURVE_FLOATS * h.curves);
    const auto t = intOf(p[7], 0, (len - h.tracksAt) / ZEREVO_TRACK_FLOATS);
    if (!t) return std::nullopt;
    h.tracks = *t;
    return h;
}

struct TrackHeader {
    uint32_t targetKind = 0;
    uint32_t slot = 0;
    int property = -1;
    int valueKind = 0;
    int lanes = 0;
    float delay = 0, duration = 0;
    bool commit = false;
    uint32_t keys = 0;
    int unit = -1;
    uint32_t keysAt = 0, end = 0;
};

// A string index: out of the strings (or not a number) is "none".
int stringIndex(float f, int64_t count) {
    // With a count of 0 the upper bound is -1, so no index is accepted and the result is -1.
    const auto i = intOf(f, 0, count - 1);
    return i ? static_cast<int>(*i) : -1;
}

// Needs pos <= len, or the unsigned subtraction would wrap. Limiting the keys to the floats left
// keeps end within len too, so the next record can start there. In a template the slot is an index
// into the caller's keys; in a program it is the target index itself.
std::optional<TrackHeader> readTrack(const float* p, uint32_t len, uint32_t pos, int64_t stringCount) {
    if (len - pos < ZEREVO_TRACK_FLOATS) return std::nullopt;
    const float* r = p + pos;
    TrackHeader t;
    const auto kind = intOf(r[0], 0, kU32Max);
    const auto slot = intOf(r[1], 0, kU32Max);
    const auto vk = intOf(r[3], kIntMin, kIntMax);
    if (!kind || !slot || !vk) return std::nullopt;
    const auto lanes = intOf(r[4], 0, *vk == kind::Shadow ? ZEREVO_MAX_SHADOW_LANES : ZEREVO_MAX_LANES);
    if (!lanes || !std::isfinite(r[5]) || !std::isfinite(r[6])) return std::nullopt;
    const int64_t keyFloats = ZEREVO_KEY_FLOATS + *lanes;
    const auto keys = intOf(r[8], 0, (len - pos - ZEREVO_TRACK_FLOATS) / keyFloats);
    if (!keys) return std::nullopt;
    t.targetKind = static_cast<uint32_t>(*kind);
    t.slot = static_cast<uint32_t>(*slot);
    t.property = stringIndex(r[2], stringCount);
    t.valueKind = static_cast<int>(*vk);
    t.lanes = static_cast<int>(*lanes);
    t.delay = r[5];
    t.duration = r[6];
    t.commit = r[7] != 0.0f;
    t.keys = static_cast<uint32_t>(*keys);
    t.unit = stringIndex(r[9], stringCount);
    t.keysAt = pos + ZEREVO_TRACK_FLOATS;
    t.end = static_cast<uint32_t>(t.keysAt + *keys * keyFloats);
    return t;
}

// Walks every track record; false when one is malformed or the last does not end the program.
template <class F>
bool walkTracks(const float* p, uint32_t len, const Header& h, int64_t stringCount, F&& each) {
    uint32_t pos = h.tracksAt;
    for (int64_t i = 0; i < h.tracks; ++i) {
        const auto t = readTrack(p, len, pos, stringCount);
        if (!t || !each(*t)) return false;
        pos = t->end;
    }
    // Floats left over after the last track make the program invalid.
    return pos == len;
}

void fitValues(Key& k, int lanes) { k.values.resize(static_cast<size_t>(lanes), 0.0f); }

// Kind 9 (text to resolve) becomes a shadow list, a colour or plain text, by what the host resolves.
void resolveText(Animation& a, Track& t) {
    const ZerevoHost& host = engine().host;
    const auto textOf = [&](const Key& k) -> const char* {
        if (k.values.empty()) return nullptr;
        const int i = stringIndex(k.values[0], static_cast<int64_t>(a.strings.size()));
        return i < 0 ? nullptr : a.strings[static_cast<size_t>(i)].c_str();
    };
    if (host.resolveShadow) {
        std::vector<std::vector<float>> resolved(t.keys.size());
        bool ok = std::any_of(t.keys.begin(), t.keys.end(), [](const Key& k) { return k.hasValue; });
        for (size_t i = 0; ok && i < t.keys.size(); ++i) {
            if (!t.keys[i].hasValue) continue;
            const char* text = textOf(t.keys[i]);
            if (!text) {
                ok = false;
                break;
            }
            std::vector<float> buf(ZEREVO_MAX_SHADOW_LANES, 0.0f);
            const int n = host.resolveShadow(host.user, static_cast<int>(t.targetKind), t.targetIndex,
                                             a.property(t), text, buf.data(), ZEREVO_MAX_SHADOW_LANES);
            // Zero lanes are accepted and give a list without layers; other counts must be whole
            // layers of 9.
            if (n < 0 || n > ZEREVO_MAX_SHADOW_LANES || n % 9 != 0) {
                ok = false;
                break;
            }
            buf.resize(static_cast<size_t>(n));
            resolved[i] = std::move(buf);
        }
        if (ok) {
            t.valueKind = kind::Shadow;
            for (size_t i = 0; i < t.keys.size(); ++i) {
                Key& k = t.keys[i];
                k.values = k.hasValue ? std::move(resolved[i]) : std::vector<float>{};
                k.layers = static_cast<int>(k.values.size() / 9);
            }
            return;
        }
    }
    if (host.resolveColor) {
        std::vector<std::vector<float>> colours(t.keys.size(), std::vector<float>(4, 0.0f));
        bool ok = true;
        for (size_t i = 0; ok && i < t.keys.size(); ++i) {
            if (!t.keys[i].hasValue) continue;
            const char* text = textOf(t.keys[i]);
            ok = text && host.resolveColor(host.user, static_cast<int>(t.targetKind), t.targetIndex,
                                           a.property(t), text, colours[i].data()) != 0;
        }
        if (ok) {
            t.valueKind = kind::Colour;
            for (size_t i = 0; i < t.keys.size(); ++i) t.keys[i].values = std::move(colours[i]);
            return;
        }
    }
    t.valueKind = kind::Text;
}

// Handles a 2D transform whose single lane is a string index. Without a resolver the track becomes
// text and keeps the index.
void resolveTransformText(Animation& a, Track& t) {
    const ZerevoHost& host = engine().host;
    if (!host.resolveTransform) {
        t.valueKind = kind::Text;
        return;
    }
    t.lanes = 5;
    for (Key& k : t.keys) {
        const int i = k.hasValue && !k.values.empty()
                          ? stringIndex(k.values[0], static_cast<int64_t>(a.strings.size())) : -1;
        // These defaults stand for keys without a usable string. The resolver gets them as its
        // output buffer, and its result is not checked, so they also remain where it writes
        // nothing.
        k.values = {0, 0, 0, 1, 1};
        if (i >= 0)
            host.resolveTransform(host.user, static_cast<int>(t.targetKind), t.targetIndex,
                                  a.strings[static_cast<size_t>(i)].c_str(), k.values.data());
    }
}

// Groups tracks that drive the same property of the same target, so that pose writes one value per
// group. Names are compared by content, because two indices can hold equal strings. Entries keep
// program order, which chooseTrack uses to break ties.
void buildChannels(Animation& a) {
    for (size_t i = 0; i < a.tracks.size(); ++i) {
        const Track& t = a.tracks[i];
        auto same = [&](const std::vector<int>& ch) {
            const Track& o = a.tracks[static_cast<size_t>(ch[0])];
            return o.targetKind == t.targetKind && o.targetIndex == t.targetIndex &&
                   std::string_view(a.property(o)) == a.property(t);
        };
        auto it = std::find_if(a.channels.begin(), a.channels.end(), same);
        if (it == a.channels.end()) a.channels.push_back({static_cast<int>(i)});
        else it->push_back(static_cast<int>(i));
    }
}

}  // namespace

// Kind 4 gives 5 and kind 11 gives 10. Where the result is -1, build keeps the lane count of the
// program.
int lanesFor(int valueKind) {
    static constexpr int kLanes[] = {1, 1, 4, -1, 5, 3, 4, 3, 1, 1, 2, 10};
    return valueKind >= 0 && valueKind < 12 ? kLanes[valueKind] : -1;
}

// Returns an empty string rather than null, so callers can compare names directly.
const char* Animation::str(int index) const {
    return index >= 0 && static_cast<size_t>(index) < strings.size() ? strings[static_cast<size_t>(index)].c_str() : "";
}

std::unique_ptr<Animation> build(const float* p, uint32_t len, const char* const* strings, int stringCount) {
    const auto h = readHeader(p, len);
    if (!h) return nullptr;
    auto a = std::make_unique<Animation>();
    a->timeBase = intOf(p[1], kIntMin, kIntMax).value_or(0) == 1 ? 1 : 0;
    a->duration = p[2];
    a->delay = p[3];
    a->rate = p[6];
    const auto iterations = intOf(p[4], kIntMin, kIntMax);
    if (!iterations || !std::isfinite(a->duration) || !std::isfinite(a->delay) || !std::isfinite(a->rate))
        return nullptr;
    a->iterations = static_cast<int>(*iterations);
    a->yoyo = p[5] != 0.0f;
    a->callTimes.assign(p + ZEREVO_HEADER_FLOATS, p + ZEREVO_HEADER_FLOATS + h->calls);
    // NaN has no place in an ordering and would break the sort below. Such calls stay in
    // callTimes, so the indices reported in events still match the program.
    for (uint32_t i = 0; i < a->callTimes.size(); ++i)
        if (!std::isnan(a->callTimes[i])) a->callOrder.push_back(i);
    std::stable_sort(a->callOrder.begin(), a->callOrder.end(),
                     [&](uint32_t x, uint32_t y) { return a->callTimes[x] < a->callTimes[y]; });
    // Keys point into these copies, so the curves must be in place before the tracks are read.
    const float* curves = p + ZEREVO_HEADER_FLOATS + h->calls;
    for (int64_t i = 0; i < h->curves; ++i)
        a->curves.emplace_back(curves + i * ZEREVO_CURVE_FLOATS, curves + (i + 1) * ZEREVO_CURVE_FLOATS);
    const int count = std::max(stringCount, 0);
    // The strings are copied, so the caller's array need not outlive the call. Null entries stay
    // empty, and a negative count is taken as 0.
    a->strings.resize(static_cast<size_t>(count));
    for (int i = 0; strings && i < count; ++i)
        if (strings[i]) a->strings[static_cast<size_t>(i)] = strings[i];

    bool keysOk = true;
    const bool ok = walkTracks(p, len, *h, count, [&](const TrackHeader& th) {
        if (th.valueKind == kind::Shadow && th.lanes % 9 != 0) return false;
        Track t;
        t.targetKind = th.targetKind;
        t.targetIndex = th.slot;
        t.property = th.property;
        t.valueKind = th.valueKind;
        t.lanes = th.lanes;
        t.unit = th.unit;
        t.delay = th.delay;
        t.duration = th.duration;
        t.commit = th.commit;
        t.keys.resize(th.keys);
        const uint32_t stride = ZEREVO_KEY_FLOATS + static_cast<uint32_t>(th.lanes);
        for (uint32_t k = 0; k < th.keys; ++k) {
            const float* r = p + th.keysAt + k * stride;
            Key& key = t.keys[k];
            // Offsets are sort keys and divisors of a segment, so one that is not finite refuses
            // the program.
            if (!std::isfinite(r[0])) keysOk = false;
            key.offset = r[0];
            key.ease = static_cast<int>(intOf(r[1], kIntMin, kIntMax).value_or(-1));
            std::copy(r + 2, r + 6, key.params);
            if (key.ease == static_cast<int>(Ease::Sampled)) {
                // An index outside the curves leaves the pointer null, and easeAt then runs
                // linearly.
                if (const auto c = intOf(r[2], 0, h->curves - 1)) key.curve = a->curves[static_cast<size_t>(*c)].data();
            }
            key.hasValue = r[6] != 0.0f;
            key.values.assign(r + 7, r + 7 + th.lanes);
            if (th.valueKind == kind::Shadow) key.layers = th.lanes / 9;
        }
        if (!keysOk) return false;
        // A stable sort keeps keys with equal offsets in program order, which decides the two
        // sides of a hard cut.
        std::stable_sort(t.keys.begin(), t.keys.end(), [](const Key& x, const Key& y) { return x.offset < y.offset; });
        a->tracks.push_back(std::move(t));
        return true;
    });
    if (!ok) return nullptr;

    for (Track& t : a->tracks) {
        // Text is resolved first, because the result decides which of the steps below apply.
        if (t.valueKind == kind::TextToResolve) resolveText(*a, t);
        else if (t.valueKind == kind::Transform2D && t.lanes == 1) resolveTransformText(*a, t);
        if (t.valueKind == kind::Text) {
            // capture does not read text from the host, so keys without a value take the first one
            // given.
            const auto first = std::find_if(t.keys.begin(), t.keys.end(), [](const Key& k) { return k.hasValue; });
            if (first != t.keys.end()) {
                const std::vector<float> v = first->values;
                for (Key& k : t.keys) {
                    if (!k.hasValue) k.values = v, k.hasValue = true;
                }
            }
        }
        if (t.valueKind == kind::Shadow) {
            padShadow(t);
            continue;
        }
        // Brings keys to the length their kind demands: a colour given with 3 lanes gets a fourth
        // lane of 0.
        if (const int fixed = lanesFor(t.valueKind); fixed >= 0) t.lanes = fixed;
        for (Key& k : t.keys) fitValues(k, t.lanes);
    }
    buildChannels(*a);
    return a;
}

// The raw pointer stays good after the move, since the tween itself does not change its place on
// the heap. TrackRef holds track indices, so tracks must not be reordered from here on.
void insert(std::unique_ptr<Animation> anim) {
    Engine& e = engine();
    Animation* a = anim.get();
    a->id = e.nextId++;
    for (uint32_t i = 0; i < a->tracks.size(); ++i)
        e.byTarget[targetKey(a->tracks[i].targetKind, a->tracks[i].targetIndex)].push_back({a, i});
    e.order.push_back(a->id);
    e.anims.emplace(a->id, std::move(anim));
}

}  // namespace zerevo

using namespace zerevo;

extern "C" uint32_t zerevoCreate(const float* program, uint32_t length, const char* const* strings, int stringCount) {
    CallScope scope;
    auto a = build(program, length, strings, stringCount);
    if (!a) return 0;
    insert(std::move(a));
    // build may call the host, but the id is handed out afterwards in insert, so the last id given
    // is this tween's. Ids start at 1, which leaves 0 for a refused program.
    return engine().nextId - 1;
}

// Returns the full track count even when it exceeds max, so a call with null offsets tells how
// much room is needed. The result is -1 for a malformed program, though offsets of earlier tracks
// may already be written.
extern "C" int64_t zerevoTrackOffsets(const float* program, uint32_t length, uint32_t* offsets, uint32_t max) {
    const auto h = readHeader(program, length);
    if (!h) return -1;
    uint32_t n = 0;
    const bool ok = walkTracks(program, length, *h, 0, [&](const TrackHeader& t) {
        if (offsets && n < max) offsets[n] = t.keysAt - ZEREVO_TRACK_FLOATS;
        ++n;
        return true;
    });
    return ok ? h->tracks : -1;
}

// Without out this just checks the template and returns its length, which is also the most room a
// bound program can need. With out it drops tracks whose key is missing, 0 or too large, and
// returns the floats written, or 0 if no track is kept.
extern "C" uint32_t zerevoBind(const float* tmpl, uint32_t length, const uint32_t* keys, uint32_t keyCount,
                               float* out, ZerevoBound bound, void* context) {
    const auto h = readHeader(tmpl, length);
    if (!h || (out && !keys)) return 0;
    // Property indices are handed to the callback as they stand; no strings travel with a template.
    constexpr int64_t kAnyString = kIntMax;
    if (!out) {
        const bool ok = walkTracks(tmpl, length, *h, kAnyString, [&](const TrackHeader& t) { return t.slot < keyCount; });
        return ok ? length : 0;
    }
    // A float carries integers exactly up to 2^24; a key beyond that would name another target.
    constexpr uint32_t kMaxKey = 1u << 24;
    // For example, 16777217 would turn into 16777216 when stored as a float.
    const auto kept = [&](const TrackHeader& t) { return t.slot < keyCount && keys[t.slot] != 0 && keys[t.slot] <= kMaxKey; };
    int64_t keptCount = 0;
    float longest = 0;
    // This pass writes nothing, so a refused template leaves out untouched. It also proves the
    // walk, which is why the second pass ignores the result.
    if (!walkTracks(tmpl, length, *h, kAnyString, [&](const TrackHeader& t) {
            if (kept(t)) {
                // The duration is recomputed from the kept tracks: ends at 0.5 + 1 and 0 + 2 give
                // 2. The first kept track sets the value, so the initial 0 does not act as a lower
                // limit.
                longest = keptCount == 0 ? t.delay + t.duration : std::max(longest, t.delay + t.duration);
                ++keptCount;
            }
            return true;
        }) || keptCount == 0)
        return 0;
    std::copy(tmpl, tmpl + h->tracksAt, out);
    uint32_t w = h->tracksAt;
    walkTracks(tmpl, length, *h, kAnyString, [&](const TrackHeader& t) {
        if (!kept(t)) return true;
        const uint32_t start = t.keysAt - ZEREVO_TRACK_FLOATS;
        std::copy(tmpl + start, tmpl + t.end, out + w);
        const uint32_t key = keys[t.slot];
        // Replaces the slot with the real target index, the field build reads as targetIndex.
        out[w + 1] = static_cast<float>(key);
        w += t.end - start;
        if (bound) bound(context, t.slot, t.property, key);
        return true;
    });
    // The copied header still describes the whole template. Its duration and track count must
    // match the kept tracks, or walkTracks would refuse the result for a wrong count.
    out[2] = longest;
    out[7] = static_cast<float>(keptCount);
    return w;
}
