#pragma once
// A BVH motion-capture take (Debian's assimp-testmodels): its hierarchy and motion, each joint's
// local transform at a frame, and the take built as entities and a raw-track clip.
#include <gl/clips.h>
#include <gl/cscene.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace bvhtake {

inline constexpr const char* kTake0101 = "/usr/share/assimp/models/BVH/01_01.bvh";

struct BvhJoint {
    std::string name;
    int parent = -1;
    glm::dvec3 offset{0.0};
    std::vector<std::string> channels;
    size_t firstChannel = 0;
};

struct Bvh {
    std::vector<BvhJoint> joints;
    std::vector<std::vector<double>> frames;
    double frameTime = 0.0;
};

/// Reads the hierarchy (End Sites skipped) and the motion of a BVH file; empty on failure.
inline Bvh readBvh(const std::string& path) {
    std::ifstream in(path);
    Bvh bvh;
    std::vector<int> stack;  // open joints (-1 for an End Site)
    size_t channels = 0;
    std::string word;
    int pending = -1;
    bool endSite = false;
    while (in >> word) {
        if (word == "ROOT" || word == "JOINT") {
            BvhJoint j;
            in >> j.name;
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                if (*it >= 0) {
                    j.parent = *it;
                    break;
                }
            }
            bvh.joints.push_back(j);
            pending = int(bvh.joints.size() - 1);
        } else if (word == "End") {
            in >> word;  // "Site"
            endSite = true;
        } else if (word == "{") {
            stack.push_back(endSite ? -1 : pending);
            endSite = false;
        } else if (word == "}") {
            stack.pop_back();
        } else if (word == "OFFSET") {
            glm::dvec3 o;
            in >> o.x >> o.y >> o.z;
            if (!stack.empty() && stack.back() >= 0) bvh.joints[size_t(stack.back())].offset = o;
        } else if (word == "CHANNELS") {
            size_t n;
            in >> n;
            BvhJoint& j = bvh.joints[size_t(stack.back())];
            j.firstChannel = channels;
            j.channels.resize(n);
            for (auto& c : j.channels) in >> c;
            channels += n;
        } else if (word == "MOTION") {
            break;
        }
    }
    size_t frames = 0;
    in >> word >> frames >> word >> word >> bvh.frameTime;  // "Frames:" N "Frame" "Time:" t
    bvh.frames.assign(frames, std::vector<double>(channels));
    for (auto& f : bvh.frames) {
        for (double& v : f) in >> v;
    }
    if (!in) return {};
    return bvh;
}

/// Local transform of a joint at a frame: offset plus position channels, then the rotation
/// channels in their written order.
inline glm::dmat4 localAt(const BvhJoint& j, const std::vector<double>& frame) {
    glm::dvec3 t = j.offset;
    glm::dmat4 r(1.0);
    for (size_t c = 0; c < j.channels.size(); ++c) {
        const double v = frame[j.firstChannel + c];
        const std::string& ch = j.channels[c];
        if (ch == "Xposition") t.x += v;
        if (ch == "Yposition") t.y += v;
        if (ch == "Zposition") t.z += v;
        const glm::dvec3 axis = ch == "Xrotation" ? glm::dvec3(1, 0, 0)
                               : ch == "Yrotation" ? glm::dvec3(0, 1, 0)
                               : ch == "Zrotation" ? glm::dvec3(0, 0, 1) : glm::dvec3(0);
        if (axis != glm::dvec3(0)) r = r * glm::rotate(glm::dmat4(1.0), glm::radians(v), axis);
    }
    return glm::translate(glm::dmat4(1.0), t) * r;
}

/// The take's joints as entities at the file's offsets (named, parented), one per joint.
inline std::vector<uint32_t> makeEntities(const Bvh& bvh) {
    const size_t n = bvh.joints.size();
    std::vector<uint32_t> entities(n);
    for (size_t i = 0; i < n; ++i) {
        entities[i] = createEntity();
        setName(entities[i], bvh.joints[i].name.c_str());
        if (bvh.joints[i].parent >= 0) setParent(entities[i], entities[size_t(bvh.joints[i].parent)], false);
        const glm::dvec3 o = bvh.joints[i].offset;
        setPosition(entities[i], float(o.x), float(o.y), float(o.z));
    }
    return entities;
}

/// The take as a raw-track clip set: the root's translation and every joint's rotation, linear
/// keys at the file's frame times. 0 on failure.
inline uint32_t makeClip(const Bvh& bvh) {
    std::vector<float> f{0.0f, 0.0f};
    std::string names;
    auto addTrack = [&](const std::string& name, int path, int width, auto value) {
        f[0] += 1.0f;
        f.insert(f.end(), {float(path), 0.0f, float(width), float(bvh.frames.size())});
        for (size_t k = 0; k < bvh.frames.size(); ++k) f.push_back(float(double(k) * bvh.frameTime));
        for (const auto& frame : bvh.frames) value(frame);
        names += (names.empty() ? "" : "\n") + name;
    };
    for (size_t i = 0; i < bvh.joints.size(); ++i) {
        const BvhJoint& j = bvh.joints[i];
        if (i == 0) {
            addTrack(j.name, 0, 3, [&](const std::vector<double>& frame) {
                const glm::dvec3 t(localAt(j, frame)[3]);
                f.insert(f.end(), {float(t.x), float(t.y), float(t.z)});
            });
        }
        addTrack(j.name, 1, 4, [&](const std::vector<double>& frame) {
            const glm::dquat q = glm::quat_cast(glm::dmat3(localAt(j, frame)));
            f.insert(f.end(), {float(q.x), float(q.y), float(q.z), float(q.w)});
        });
    }
    return createClipFromTracks(names.c_str(), f.data(), uint32_t(f.size()));
}

}  // namespace bvhtake
