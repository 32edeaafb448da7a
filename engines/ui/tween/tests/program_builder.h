/*
 * Turns small spec structs into the flat float array the tween engine reads: ten header floats,
 * the call times, the curve samples, then each track record followed by its keys. Counts are taken
 * from the sizes of the vectors, while other fields are copied unchecked so that tests can build
 * programs meant to be refused.
 */
#pragma once
// Builds tween programs for the tests and the benchmark.
#include <uitween/zerevo.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace zerevo_test {

struct KeySpec {
    float offset;
    std::vector<float> values;  // empty = captured from the target
    int ease = 0;
    float p0 = 0, p1 = 0, p2 = 0, p3 = 0;
};

struct TrackSpec {
    float targetKind = 0;
    float target = 1;
    float property = 0;
    float valueKind = 0;
    float lanes = 1;
    float delay = 0;
    float duration = 100;
    bool commit = false;
    std::vector<KeySpec> keys;
    float unit = -1;
};

struct HeaderSpec {
    float duration = 100;
    float delay = 0;
    float iterations = 1;
    bool yoyo = false;
    float rate = 1;
    float timeBase = 0;
};

// The leading 1 is the format version. A program with one numberTrack and nothing else is 10 + 10
// + 2 * (7 + 1) = 36 floats long.
inline std::vector<float> program(const HeaderSpec& h, const std::vector<TrackSpec>& tracks,
                                  std::initializer_list<float> calls = {},
                                  const std::vector<std::vector<float>>& curves = {}) {
    std::vector<float> f = {1, h.timeBase, h.duration, h.delay, h.iterations, h.yoyo ? 1.0f : 0.0f, h.rate,
                            static_cast<float>(tracks.size()), static_cast<float>(calls.size()),
                            static_cast<float>(curves.size())};
    f.insert(f.end(), calls.begin(), calls.end());
    for (const auto& c : curves) f.insert(f.end(), c.begin(), c.end());
    for (const TrackSpec& t : tracks) {
        f.insert(f.end(), {t.targetKind, t.target, t.property, t.valueKind, t.lanes, t.delay, t.duration,
                           t.commit ? 1.0f : 0.0f, static_cast<float>(t.keys.size()), t.unit});
        for (const KeySpec& k : t.keys) {
            // The seventh float of a key tells given values (1) from captured ones (0).
            f.insert(f.end(), {k.offset, static_cast<float>(k.ease), k.p0, k.p1, k.p2, k.p3,
                               k.values.empty() ? 0.0f : 1.0f});
            // A lane count no int holds (NaN included) writes no values.
            const int lanes = std::fabs(t.lanes) < 2.0e9f ? static_cast<int>(t.lanes) : 0;
            // Missing values are filled with 0 and surplus ones left out, so a captured key takes
            // as much room as a given one and the keys of a track stay evenly spaced.
            for (int i = 0; i < lanes; ++i)
                f.push_back(i < static_cast<int>(k.values.size()) ? k.values[static_cast<size_t>(i)] : 0.0f);
        }
    }
    return f;
}

/// One number track from `from` to `to` on target 1.
inline TrackSpec numberTrack(float from, float to, float duration = 100) {
    TrackSpec t;
    t.duration = duration;
    t.keys = {{0, {from}}, {1, {to}}};
    return t;
}

}  // namespace zerevo_test
