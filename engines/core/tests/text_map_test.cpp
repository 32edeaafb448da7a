#include <core/text_map.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace {

/// Few distinct hashes, all homed in the table's last slots: long probe runs that wrap its end,
/// texts compared on equal hashes.
struct CrowdedHash {
    size_t operator()(std::string_view s) const {
        return ~size_t{0} - 2 * (s.size() % 5) - 10 * (s.empty() ? 0 : s.back() % 3);
    }
};

// Random sets and takes of texts (short, long, empty, sharing hashes) must agree with the standard
// map, keys and values, after every step, with the table's own hash and a crowded one.
template <class Map>
void agreesWithTheStandardMap(unsigned seed) {
    Map map;
    std::unordered_map<std::string, int> model;
    std::mt19937 rng(seed);
    auto text = [](unsigned i) {
        // The empty text, short ones and some too long to be held in place.
        return i == 0 ? std::string() : (i % 7 == 0 ? std::string(40, 'x') : "k") + std::to_string(i);
    };
    for (int step = 0; step < 40000; ++step) {
        // The range widens, then narrows again, so the table grows and later empties out.
        const unsigned range = step < 20000 ? 40 + static_cast<unsigned>(step) / 20 : 300;
        const std::string key = text(rng() % range);
        if (rng() % 3 != 0) {
            map.set(key, step);
            model[key] = step;
        } else {
            int out = -1;
            const bool had = model.erase(key) == 1;
            ASSERT_EQ(map.take(key, out), had) << key;
            if (!had) {
                ASSERT_EQ(out, -1);
            }
        }
        ASSERT_EQ(map.size(), model.size());
        if (step % 499 != 0) continue;
        for (unsigned k = 0; k < range + 8; ++k) {
            const std::string probe = text(k);
            const int* found = map.find(probe);
            auto it = model.find(probe);
            ASSERT_EQ(found != nullptr, it != model.end()) << probe;
            if (found) {
                ASSERT_EQ(*found, it->second) << probe;
            }
        }
        size_t seen = 0;
        map.forEach([&](std::string_view k, const int& v) {
            ++seen;
            auto it = model.find(std::string(k));
            ASSERT_TRUE(it != model.end() && it->second == v) << k;
        });
        ASSERT_EQ(seen, model.size());
    }
    for (unsigned i = 0; i < 1200; ++i) {
        int out;
        map.take(text(i), out);
    }
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find("k3"), nullptr);
}

TEST(TextMap, AgreesWithTheStandardMapThroughSetsAndTakes) {
    agreesWithTheStandardMap<core::TextMap<int>>(11);
    agreesWithTheStandardMap<core::TextMap<int, CrowdedHash>>(12);
}

}  // namespace
