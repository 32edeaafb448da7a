#pragma once
// The engine's records and its one state object.
#include <uitween/zerevo.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zerevo {

enum class Ease : int { Linear = 0, Named = 1, Bezier = 2, Steps = 3, Sampled = 4 };

namespace kind {
constexpr int Number = 0, Colour = 2, List = 3, Transform2D = 4, Quaternion = 6, Text = 8,
              TextToResolve = 9, Transform3D = 11, Shadow = 12;
}
constexpr uint32_t kScriptValueTarget = 6;

/// The one checked conversion for integers carried as floats: finite, truncated toward zero and
/// inside lo..hi, else nothing.
inline std::optional<int64_t> intOf(float f, int64_t lo, int64_t hi) {
    if (!(f == f) || f > 9.2e18f || f < -9.2e18f) return std::nullopt;
    const auto v = static_cast<int64_t>(f);  // truncates toward zero
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

/// Fixed lane count of a value kind; -1 when the program decides (kinds 3, 12 and unknown ones).
int lanesFor(int valueKind);

struct Key {
    float offset = 0;
    int ease = 0;
    float params[4] = {};
    const float* curve = nullptr;  // into Animation::curves
    bool hasValue = false;
    std::vector<float> values;
    int layers = 0;
};

struct Track {
    uint32_t targetKind = 0;
    uint32_t targetIndex = 0;
    int property = -1;  // string index; -1 = the empty name
    int valueKind = 0;
    int lanes = 0;
    int unit = -1;
    float delay = 0;
    float duration = 0;
    bool commit = false;
    std::vector<Key> keys;
    bool dropped = false;
    std::vector<float> scratch;
    std::vector<float> current;
    bool written = false;
    bool claimed = false;
    int segment = -1;
};

struct Animation {
    uint32_t id = 0;
    int timeBase = 0;
    float duration = 0;
    float delay = 0;
    int iterations = 1;
    bool yoyo = false;
    float rate = 1;
    std::vector<float> callTimes;
    std::vector<uint32_t> callOrder;  // call indices sorted by (time, index)
    std::vector<std::vector<float>> curves;
    std::vector<std::string> strings;
    std::vector<Track> tracks;
    std::vector<std::vector<int>> channels;
    bool playing = false;
    bool captured = false;
    bool removed = false;
    float time = 0;
    float lastCallTime = -1;

    const char* str(int index) const;
    const char* property(const Track& t) const { return str(t.property); }
    const char* unit(const Track& t) const { return t.unit >= 0 ? str(t.unit) : nullptr; }
};

/// A track of a live tween, indexed by its target.
struct TrackRef {
    Animation* anim;
    uint32_t track;
};

struct Engine {
    std::unordered_map<uint32_t, std::unique_ptr<Animation>> anims;
    std::vector<uint32_t> order;  // creation order; may hold ids of removed tweens until compacted
    size_t removedInOrder = 0;
    std::deque<ZerevoEvent> events;
    ZerevoHost host{};
    uint32_t nextId = 1;
    int statWrites = 0;
    int statSkipped = 0;
    // (target kind << 32 | target index) -> tracks of live tweens in creation order.
    std::unordered_map<uint64_t, std::vector<TrackRef>> byTarget;
    // Tweens removed while a call was in progress; freed when the outermost call returns.
    std::vector<std::unique_ptr<Animation>> graveyard;
    int depth = 0;
};

Engine& engine();

/// Every entry point holds one: removals made inside it are freed when the outermost one ends.
class CallScope {
public:
    CallScope() { ++engine().depth; }
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

inline uint64_t targetKey(uint32_t kind, uint32_t index) { return (uint64_t{kind} << 32) | index; }

Animation* find(uint32_t id);
/// Builds a tween from a program; null when refused.
std::unique_ptr<Animation> build(const float* program, uint32_t length, const char* const* strings,
                                 int stringCount);
void insert(std::unique_ptr<Animation> anim);
void remove(Animation& a);

// Playback (playback.cpp).
float cycleLength(const Animation& a);
float localTime(const Animation& a, float t);
void fireCalls(Animation& a, float from, float to);
void capture(Animation& a);
void takeOver(Animation& a);
void pose(Animation& a, float local, bool final);
const std::vector<float>& evaluate(const Animation& a, Track& t, float x);
void padShadow(Track& t);
void release(Animation& a, Track& t, int reason, bool writeCurrent);
void releaseAll(Animation& a, int reason);
void offerClaims(Animation& a);
/// Ends the tween as if it ran out; `ranOutFrom` is the clock before the tick that ended it.
void finish(Animation& a, std::optional<float> ranOutFrom);
void tick(float step, float scaledStep);

}  // namespace zerevo
