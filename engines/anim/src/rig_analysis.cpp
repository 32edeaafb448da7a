// Feet, toes and body-mass segments of a rig, derived once per animator and cached; the root and
// heading joints.
#include "rig_analysis.h"

#include <anim/canim.h>

#include <cctype>
#include <cmath>

namespace canim {

namespace {

// The copy in original is taken before lowercasing and has the same length, so an index into one
// string fits the other. The unsigned char cast is needed because tolower is undefined for
// negative values other than EOF.
std::string lowerShort(const std::string& name, std::string* original = nullptr) {
    std::string s = shortBoneName(name);
    if (original) *original = s;
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

bool ends(const std::string& s, const char* p) {
    const std::string q(p);
    return s.size() >= q.size() && s.compare(s.size() - q.size(), q.size(), q) == 0;
}

bool endName(const std::string& s) { return s.size() >= 4 && ends(s, "_end"); }

// Walks up the parent links, starting at j itself, so a joint counts as its own descendant.
bool descends(const Rig& rig, int32_t j, int32_t ancestor) {
    for (int32_t p = j; p >= 0; p = rig.joints[size_t(p)].parent)
        if (p == ancestor) return true;
    return false;
}

// The search starts after j because children have higher indices than their parents.
int32_t firstChild(const Rig& rig, int32_t j) {
    if (j < 0) return -1;
    for (size_t i = size_t(j) + 1; i < rig.joints.size(); ++i)
        if (rig.joints[i].parent == j) return int32_t(i);
    return -1;
}

void classifyFeet(AnimatorState& a) {
    const Rig& rig = a.rig;
    for (auto& f : a.footJoints) f = {};
    for (size_t i = 0; i < rig.joints.size(); ++i) {
        const Joint& j = rig.joints[i];
        if (j.name.empty()) continue;
        const std::string s = lowerShort(j.name);
        if ((!has(s, "foot") && !has(s, "ankle")) || endName(s)) continue;
        const int side = sideOf(j.name);
        if (side == 0) continue;
        int32_t& foot = a.footJoints[side - 1].foot;
        // sideOf gives 1 or 2 and the array is indexed 0 or 1. The first match is kept unless a
        // later skinned joint meets an unskinned one.
        if (foot < 0 || (j.skinned && !rig.joints[size_t(foot)].skinned)) foot = int32_t(i);
    }
    for (auto& f : a.footJoints) {
        if (f.foot < 0) continue;
        // Toes are searched only after the foot in joint order, and the first match in its subtree
        // wins.
        for (size_t i = size_t(f.foot) + 1; i < rig.joints.size(); ++i) {
            const std::string s = lowerShort(rig.joints[i].name);
            if ((has(s, "toe") || has(s, "ball")) && !endName(s) &&
                descends(rig, int32_t(i), f.foot)) {
                f.toe = int32_t(i);
                break;
            }
        }
    }
    // Set even when no foot was found, so a rig without feet is not searched again on each call.
    a.feetClassified = 1;
}

// The text is a foot name, optionally followed by a newline and a toe name. Null or empty text
// leaves the side reset.
void resolveChain(const Rig& rig, const char* text, AnimatorState::FootJoint& out) {
    out = {};
    if (!text || !*text) return;
    const std::string all(text);
    const size_t nl = all.find('\n');
    // Without a newline nl is npos and substr takes the whole text. The empty scope makes
    // findJoint use only its name tables.
    out.foot = findJoint(rig, all.substr(0, nl), std::string());
    if (nl != std::string::npos) out.toe = findJoint(rig, all.substr(nl + 1), std::string());
}

}  // namespace

int sideOf(const std::string& name) {
    std::string shortName;
    const std::string s = lowerShort(name, &shortName);
    const size_t n = s.size();
    // The left patterns are tested first, so a name that fits both sides counts as left.
    if (has(s, "left") || (n >= 2 && s[0] == 'l' && (s[1] == '_' || s[1] == '.' || s[1] == ' ')) ||
        ends(s, " l") || (n >= 2 && (s[n - 2] == '_' || s[n - 2] == '.') && s[n - 1] == 'l') ||
        has(s, "lft"))
        return 1;
    if (has(s, "right") || starts(s, "r_") || starts(s, "r.") || starts(s, "r ") ||
        ends(s, "_r") || ends(s, ".r") || ends(s, " r") || has(s, "rgt"))
        return 2;
    // A bare l or r prefix counts only when a capital follows in the original spelling: "LArm" is
    // left, while "Leg" has no side.
    if (n >= 2 && std::isupper(static_cast<unsigned char>(shortName[1]))) {
        if (s[0] == 'l') return 1;
        if (s[0] == 'r') return 2;
    }
    return 0;
}

bool isEndName(const std::string& name) { return endName(lowerShort(name)); }

// Feet named through canimAnimatorSetFeet also set the flag, so they are not overwritten here.
void ensureFeet(AnimatorState& a) {
    if (!a.feetClassified) classifyFeet(a);
}

// Here side is 0 or 1, unlike the 1 or 2 of sideOf. All three outputs are written even on failure,
// with -1 from the first missing joint upwards.
bool legChain(AnimatorState& a, int side, int32_t& foot, int32_t& knee, int32_t& hip) {
    ensureFeet(a);
    foot = a.footJoints[side].foot;
    knee = foot >= 0 ? a.rig.joints[size_t(foot)].parent : -1;
    hip = knee >= 0 ? a.rig.joints[size_t(knee)].parent : -1;
    return foot >= 0 && knee >= 0 && hip >= 0;
}

void ensureBodyMass(AnimatorState& a) {
    if (a.bodyMassEstimated) return;
    // Set before the work, so a rig that yields no segments is not analysed again until
    // canimAnimatorSetFeet clears the flag.
    a.bodyMassEstimated = 1;
    a.massSegs.clear();
    ensureFeet(a);
    const Rig& rig = a.rig;
    auto add = [&](int32_t joint, int32_t end, float share) {
        a.massSegs.push_back({joint, end, share});
    };

    int32_t pelvis = -1;
    bool pelvisFound = false;
    for (int side = 0; side < 2; ++side) {
        int32_t f, k, h;
        if (!legChain(a, side, f, k, h)) continue;
        add(h, k, 0.1f);
        add(k, f, 0.047f);
        add(f, a.footJoints[side].toe, 0.014f);
        // The first side with a complete leg supplies the pelvis. It stays -1 when that hip is a
        // root joint, and then no pelvis segment is added.
        if (!pelvisFound) {
            pelvis = rig.joints[size_t(h)].parent;
            pelvisFound = true;
        }
    }
    if (pelvis >= 0) add(pelvis, -1, 0.142f);

    std::vector<int32_t> trunk;
    int32_t head = -1;
    for (size_t i = 0; i < rig.joints.size(); ++i) {
        const std::string s = lowerShort(rig.joints[i].name);
        if (endName(s)) continue;
        if (has(s, "spine") || has(s, "chest")) trunk.push_back(int32_t(i));
        if (head < 0 && has(s, "head")) head = int32_t(i);
    }
    if (!trunk.empty()) {
        // The trunk share is split evenly: three matching joints get about 0.118 each.
        for (int32_t j : trunk) add(j, firstChild(rig, j), 0.355f / float(trunk.size()));
    } else if (pelvis >= 0) {
        // Without trunk joints the pelvis carries their share as a second segment, 0.142 + 0.355
        // in total.
        add(pelvis, -1, 0.355f);
    }
    if (head >= 0) add(head, firstChild(rig, head), 0.081f);

    for (int side = 1; side <= 2; ++side) {
        int32_t hand = -1, fore = -1, upper = -1;
        for (size_t i = 0; i < rig.joints.size(); ++i) {
            const Joint& j = rig.joints[i];
            if (j.name.empty()) continue;
            const std::string s = lowerShort(j.name);
            if (endName(s) || sideOf(j.name) != side) continue;
            // "forearm" also contains "arm", so lower arms are recognised first and kept out of
            // the upper-arm test.
            const bool lower = has(s, "forearm") || has(s, "lowerarm") || has(s, "lower_arm");
            if (hand < 0 && has(s, "hand")) hand = int32_t(i);
            if (fore < 0 && lower) fore = int32_t(i);
            if (upper < 0 && !lower && has(s, "arm")) upper = int32_t(i);
        }
        if (fore >= 0) {
            if (upper >= 0 && upper != fore) add(upper, fore, 0.027f);
            // Without a hand the forearm segment ends at its first child, or at -1 if it has none.
            add(fore, hand >= 0 ? hand : firstChild(rig, fore), 0.016f);
        } else if (upper >= 0) {
            add(upper, firstChild(rig, upper), 0.027f);
        }
        if (hand >= 0) add(hand, -1, 0.006f);
    }

    float sum = 0.0f;
    for (const auto& m : a.massSegs) sum += m.share;
    // Guards the division below when no segment was found.
    if (sum < 0.0001f) {
        a.massSegs.clear();
        return;
    }
    // Makes the shares sum to 1 whatever was missing. With only legs, pelvis and trunk the sum is
    // 0.819, so each 0.1 thigh becomes about 0.122.
    for (auto& m : a.massSegs) m.share /= sum;
}

void clipPoseAt(const AnimatorState& a, size_t slot, float t, ModelPose& pose) {
    // An index past the last slot is sampled as a default-constructed slot instead of reading out
    // of range.
    static const Slot none;
    slotClipPose(a, slot < a.slots.size() ? a.slots[slot] : none, t, pose);
}

void slotClipPose(const AnimatorState& a, const Slot& s, float t, ModelPose& pose) {
    thread_local LocalPose local;  // keeps its capacity between calls
    const size_t n = a.rig.joints.size();
    local.t.resize(n);
    local.r.resize(n);
    local.s.resize(n);
    // Every joint is reset to rest first, because the reused buffer still holds the pose of the
    // previous call on this thread.
    for (size_t i = 0; i < n; ++i) {
        local.t[i] = a.rig.joints[i].restT;
        local.r[i] = a.rig.joints[i].restR;
        local.s[i] = a.rig.joints[i].restS;
    }
    if (s.clip) {
        for (const BoundTrack& b : s.tracks) {
            if (b.joint < 0) continue;
            const Track& tr = *b.track;
            // A fresh cursor per track means calls may come with times in any order; each key
            // search starts from key 0.
            Cursor cursor;
            const size_t j = size_t(b.joint);
            if (tr.path == kPathRotation) local.r[j] = sampleQuat(tr, t, cursor);
            else if (tr.path == kPathTranslation) local.t[j] = sampleVec3(tr, t, cursor);
            else if (tr.path == kPathScale) local.s[j] = sampleVec3(tr, t, cursor);
        }
    }
    forwardKinematics(a.rig.joints, local, pose);
}

void resolveRootJoint(AnimatorState& a) {
    // Does nothing until rootDirty is set again.
    if (!a.rootDirty) return;
    a.rootDirty = 0;
    int32_t c = -1;
    for (const Slot& s : a.slots) {
        if (s.layer != 0 || !s.clip) continue;
        for (const BoundTrack& b : s.tracks) {
            // Picks the lowest-indexed joint that a layer 0 clip translates. Parents precede
            // children, so no ancestor of it is translated by those clips.
            if (b.joint >= 0 && b.track->path == kPathTranslation && (c < 0 || b.joint < c)) c = b.joint;
        }
    }
    a.rootMotionJoint = a.rootAny ? c : a.rootNamed;
    // Without a root motion joint the translated joint still serves as root, so rootJoint can be
    // valid while rootMotionJoint is -1.
    const int32_t r = a.rootMotionJoint >= 0 ? a.rootMotionJoint : c;
    if (r != a.rootJoint) clearSlotAnalyses(a);  // curves and fits are relative to the root
    a.rootJoint = r;
    framesOf(a.rig, a.rootMotionJoint, a.rmFrame, a.rmFrameInv);
    if (r == a.rootMotionJoint) {
        a.rootFrame = a.rmFrame;
        a.rootFrameInv = a.rmFrameInv;
    } else {
        framesOf(a.rig, r, a.rootFrame, a.rootFrameInv);
    }
    // The root is the default heading joint; the early returns below leave it in place.
    a.headingJoint = r;
    a.rootChildren.clear();
    for (size_t j = 0; j < a.rig.joints.size(); ++j) {
        if (r >= 0 && a.rig.joints[j].parent == r) a.rootChildren.push_back(int32_t(j));
    }
    if (r < 0) return;
    // A root whose rotation never changes takes its heading from its largest child subtree.
    bool animated = false;
    for (const Slot& s : a.slots) {
        if (s.layer != 0 || !s.clip || animated) continue;
        const Track* tr = rotationTrackOn(s, r);
        if (!tr || tr->times.size() < 2) continue;
        // Cubic keys store in-tangent, value and out-tangent, so the value starts 4 floats into
        // each key.
        const size_t stride = 4 * tr->groupsPerKey(), offset = tr->interp == kInterpCubic ? 4 : 0;
        const float* first = tr->values.data() + offset;
        for (size_t k = 1; k < tr->times.size() && !animated; ++k) {
            const float* q = tr->values.data() + k * stride + offset;
            const float dot = q[0] * first[0] + q[1] * first[1] + q[2] * first[2] + q[3] * first[3];
            // The absolute value treats q and -q as the same rotation. For unit quaternions the
            // dot is the cosine of half the angle, so this trips at about 2 degrees away from the
            // first key.
            animated = std::fabs(dot) < 0.99985f;
        }
    }
    if (animated || a.rootChildren.empty()) return;
    size_t best = 0;
    for (int32_t c : a.rootChildren) {
        size_t size = 1;
        std::vector<uint8_t> inside(a.rig.joints.size(), 0);
        inside[size_t(c)] = 1;
        for (size_t j = size_t(c) + 1; j < a.rig.joints.size(); ++j) {
            const int32_t p = a.rig.joints[j].parent;
            // Counts the unbroken run of descendants directly after c. With parents -1, 0, 1, 2,
            // 0, child 1 scores 3 and child 4 scores 1, so joint 1 gives the heading.
            if (p < 0 || !inside[size_t(p)]) break;
            inside[j] = 1;
            ++size;
        }
        // The strict comparison keeps the earlier child on a tie.
        if (size > best) {
            best = size;
            a.headingJoint = c;
        }
    }
}

}  // namespace canim

using namespace canim;

void canimAnimatorSetFeet(uint32_t id, const char* left, const char* right) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    // Naming either side takes both from the caller; a side left empty is reset, not searched for.
    // With neither named, the feet are found from joint names again, at once.
    if ((left && *left) || (right && *right)) {
        resolveChain(a->rig, left, a->footJoints[0]);
        resolveChain(a->rig, right, a->footJoints[1]);
        a->feetClassified = 1;
    } else {
        a->feetClassified = 0;
        ensureFeet(*a);
    }
    // Mass segments are built from the leg chains, so they are dropped here and rebuilt by the
    // next ensureBodyMass.
    a->bodyMassEstimated = 0;
    a->massSegs.clear();
    a->kneesCalibrated = 0;
    clearSlotAnalyses(*a);
}

int32_t canimAnimatorFootJoint(uint32_t id, uint32_t side, int32_t toe) {
    AnimatorState* a = findAnimator(id);
    // An unknown animator or a side other than 0 and 1 gives -1.
    if (!a || side > 1) return -1;
    ensureFeet(*a);
    return toe ? a->footJoints[side].toe : a->footJoints[side].foot;
}
