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

/// A procedural biped walk along +z with known ground truth: feet planted flat between their
/// foot-down and lift times, legs solved as two-bone chains bending about the hip joint's x axis.
struct WalkSpec {
    float period = 1.0f;       // one left and one right step, seconds
    int cycles = 1;
    float speed = 1.2f;        // metres per second
    float leftDown = 0.1f;     // first left foot-down in a cycle; the right one half a period later
    float stance = 0.6f;       // fraction of the period a foot is planted
    float hipHeight = 0.85f;
    float ankleHeight = 0.08f; // planted foot joint height
    float toeHeight = 0.02f;   // planted toe joint height
    float lift = 0.12f;        // swing height of the ankle
    int fillers = 0;           // extra animated joints (a finger-like chain on each hand)
};

struct Walk {
    WalkSpec spec;
    float duration = 0.0f;
    RigDesc rig;
    Tracks tracks;
    std::vector<float> footDown[2];  // foot-down times within the clip, per side
    std::vector<float> lift[2];      // lift times within the clip, per side
};

/// The walk's rig and tracks (translation and rotation keys at 60 Hz).
Walk makeWalk(const WalkSpec& spec = WalkSpec());
/// A clip set holding the walk (clip 0) with its rig.
uint32_t walkClipSet(const Walk& w);
/// An animator over the walk's rig; when set is non-zero, its clip 0 bound to slot 0 on layer 0.
uint32_t walkAnimator(const Walk& w, uint32_t set);

}  // namespace animtest
