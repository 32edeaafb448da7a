#pragma once
// Builders of raw track arrays and rigs shared by the tests and benchmarks.
#include <anim/canim.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace animtest {

/// A raw track array for canimClipsFromTracks, with its "\n"-separated names.
struct Tracks {
    std::vector<float> f{0.0f, 0.0f};
    std::string names;

    Tracks& duration(float d) {
        f[1] = d;
        return *this;
    }
    Tracks& add(const std::string& name, int path, int interp, int width,
                std::initializer_list<float> times, std::initializer_list<float> values) {
        return add(name, path, interp, width, std::vector<float>(times), std::vector<float>(values));
    }
    Tracks& add(const std::string& name, int path, int interp, int width,
                const std::vector<float>& times, const std::vector<float>& values) {
        f[0] += 1.0f;
        f.insert(f.end(), {float(path), float(interp), float(width), float(times.size())});
        f.insert(f.end(), times.begin(), times.end());
        f.insert(f.end(), values.begin(), values.end());
        if (f[0] > 1.0f) names += "\n";
        names += name;
        return *this;
    }
    uint32_t make() const { return canimClipsFromTracks(names.c_str(), f.data(), uint32_t(f.size())); }
};

/// A rig description for canimClipsSetRig.
struct RigDesc {
    std::vector<int32_t> parents;
    std::string names;
    std::vector<float> rest;

    RigDesc& joint(const std::string& name, int32_t parent, float x, float y, float z) {
        if (!parents.empty()) names += "\n";
        names += name;
        parents.push_back(parent);
        rest.insert(rest.end(), {x, y, z, 0, 0, 0, 1, 1, 1, 1});
        return *this;
    }
    void apply(uint32_t set) const {
        canimClipsSetRig(set, uint32_t(parents.size()), parents.data(), names.c_str(),
                         rest.data());
    }
};

}  // namespace animtest
