// Playback control: play, stop, seek, windows, layers, blend spaces, global time, root-motion
// choice and phase queries.
#include <anim/canim.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "animator.h"
#include "curve_queries.h"
#include "module.h"

namespace canim {
namespace {

// Only the low 16 bits select the slot, so 0x10002 means slot 2. A null animator gives null, which
// lets callers pass a failed lookup straight in.
Slot* findSlot(AnimatorState* a, uint32_t slot) {
    slot &= 0xFFFFu;
    return a && slot < a->slots.size() ? &a->slots[slot] : nullptr;
}

// Stops the layer's single playing slot and forgets it, along with any pending release. Blend
// state is left alone, so callers that end a blend clear blendActive themselves.
void cutCurrent(AnimatorState& a, Layer& l) {
    l.release = -1;
    if (l.current >= 0) {
        stopSlot(a.slots[size_t(l.current)]);
        l.current = -1;
        l.holding = 0;
    }
}

// Sits a hair before the current time, so an event exactly at that time still lies ahead. At time
// 0 the result is negative, which keeps an event at 0 ahead too.
float eventPosAt(const Slot& s) {
    const float d = s.duration();
    return d > 0.0f ? s.time / d - 0.000001f : -0.000001f;
}

}  // namespace

float wrapPhase(float x, float c) {
    float r = std::fmod(x, c);
    if (r < 0.0f) r += c;
    return r;
}

// Returns whether the slot has its own cycle data. The outputs are filled either way, with offset
// 0 and one cycle as the fallback, so callers may ignore the result.
bool memberCycle(const Slot& s, float& offset, float& cycles) {
    if (s.cycles > 0.0f) {
        offset = s.phaseOffset;
        cycles = s.cycles;
        return true;
    }
    offset = 0.0f;
    cycles = 1.0f;
    return false;
}

// The phase is not wrapped: offset 0.25 with 2 cycles, halfway through the clip, gives 1.25.
float memberPhaseAt(const Slot& s, float t) {
    float offset, cycles;
    memberCycle(s, offset, cycles);
    const float d = s.duration();
    return d > 0.0f ? offset + t * cycles / d : offset;
}

// Inverse of memberPhaseAt within one pass of the clip: phase 1.25 with offset 0.25 and 2 cycles
// leaves 1 of 2 cycles, half the duration. A clip without length yields 0.
float memberTimeAtPhase(const Slot& s, float phase) {
    float offset, cycles;
    memberCycle(s, offset, cycles);
    const float d = s.duration();
    if (!(d > 0.0f)) return 0.0f;
    return d * wrapPhase(phase - offset, cycles) / cycles;
}

// Finds how many cycles the shared phase must span before the group's members line up again. Whole
// counts use their least common multiple, so 2 and 3 give 6; otherwise the largest count is used.
float groupCycles(const AnimatorState& a, uint8_t group) {
    if (a.slots.empty()) return 1.0f;
    float largest = 1.0f;
    bool integral = true;
    uint64_t lcm = 1;
    for (const Slot& s : a.slots) {
        if (s.group != group || !s.clip) continue;
        const float c = s.cycles > 0.0f ? s.cycles : 1.0f;
        largest = std::max(largest, c);
        if (!integral) continue;
        const float k = std::floor(c + 0.5f);
        // A count within 0.02 of a whole number is treated as whole, so 2.01 counts as 2.
        if (k < 1.0f || std::fabs(c - k) > 0.02f) {
            integral = false;
            continue;
        }
        lcm = std::lcm(lcm, uint64_t(k));
        // Caps the span: 8 and 9 would need 72, so the group falls back to 9. The loop goes on
        // because largest must still see the remaining members.
        if (lcm >= 65) integral = false;
    }
    return integral ? float(lcm) : largest;
}

// Moves one slot and, when it belongs to a blend group, brings the other members to the same phase
// so they stay in step. Negative times become 0; there is no upper clamp here.
void seekSlot(AnimatorState& a, size_t index, float t) {
    Slot& s = a.slots[index];
    s.time = std::max(0.0f, t);
    s.eventPos = eventPosAt(s);
    const uint8_t g = s.group;
    // Group 0 means the slot belongs to no blend, so there is nothing to synchronize.
    if (g == 0 || g >= a.groupPhase.size()) return;
    const float c = groupCycles(a, g);
    const float p = wrapPhase(memberPhaseAt(s, s.time), c);
    a.groupPhase[g] = p;
    for (size_t i = 0; i < a.slots.size(); ++i) {
        Slot& o = a.slots[i];
        // The slot being sought keeps the exact time it was given instead of one recomputed from
        // the phase.
        if (i == index || o.group != g || !o.clip) continue;
        o.time = memberTimeAtPhase(o, p);
        o.eventPos = eventPosAt(o);
    }
}

// Blend members use the cycle data given with the blend, other slots the curves analysed from
// their clip. -1 stands for no phase, as with an empty slot or a member without cycle data.
float slotPhase(AnimatorState& a, size_t slot) {
    const Slot& s = a.slots[slot];
    if (!s.clip) return -1.0f;
    resolveRootJoint(a);
    float offset, cycles;
    if (s.blendMember) return memberCycle(s, offset, cycles) ? memberPhaseAt(s, s.time) : -1.0f;
    ensureSlotCurves(a, a.slots[slot]);
    return slotPhaseAt(s, s.time);
}

// A single playing slot takes precedence over the blend. The result is a fraction of one cycle, or
// -1 when there is no phase to report.
float layerPhase(AnimatorState& a, size_t layer) {
    if (layer >= a.layers.size()) return -1.0f;
    const Layer& l = a.layers[layer];
    if (l.current >= 0) {
        const float p = slotPhase(a, size_t(l.current));
        return p < 0.0f ? -1.0f : p - std::floor(p);
    }
    if (!l.blendActive) return -1.0f;
    for (const BlendMember& m : l.members) {
        if (m.slot >= a.slots.size() || !a.slots[m.slot].clip) continue;
        float offset, cycles;
        if (!memberCycle(a.slots[m.slot], offset, cycles)) continue;
        // A layer's blend group is its index plus one. The group phase can span several cycles, so
        // 3.25 is reported as 0.25.
        const float f = layer + 1 < a.groupPhase.size() ? a.groupPhase[layer + 1] : 0.0f;
        return f - std::floor(f);
    }
    return -1.0f;
}

}  // namespace canim

using namespace canim;

extern "C" {

void canimAnimatorPlay(uint32_t id, uint32_t slot, int32_t loop, int32_t restart, float speed,
                       float layerFade, float fadeOut) {
    AnimatorState* a = findAnimator(id);
    Slot* s = findSlot(a, slot);
    if (!s || !s->clip) return;
    const size_t index = slot & 0xFFFFu;
    Layer& l = a->layers[s->layer];
    // Playing a blend member turns on the layer's whole blend; loop, restart, speed and fadeOut
    // are not used in that case.
    if (s->blendMember) {
        cutCurrent(*a, l);
        l.blendActive = 1;
        l.fade = std::max(0.0f, layerFade);
        return;
    }
    if (l.current >= 0 && size_t(l.current) != index) cutCurrent(*a, l);
    // A slot that is still running keeps its time unless a restart is asked for, and only its
    // settings are renewed.
    if (restart || !s->playing || s->finished) {
        seekSlot(*a, index, 0.0f);
        s->hold = 1;
    }
    s->turnExtra = 0.0f;
    s->windowFrom = 0.0f;
    // A negative end leaves the window open up to the end of the clip. Each play call clears an
    // earlier window, so canimAnimatorSlotSetWindow has to come after it.
    s->windowTo = -1.0f;
    s->loop = loop != 0;
    s->speed = speed;
    s->playing = 1;
    s->fadeOut = fadeOut;
    s->finished = s->endReported = s->stopPending = 0;
    s->playSerial = a->nextSerial++;
    s->weight = 1.0f;
    s->turnScale = 1.0f;
    l.current = int32_t(index);
    l.holding = 0;
    l.fade = std::max(0.0f, layerFade);
}

// A negative layer stops every layer, and a negative slot stops whatever the given layer is
// playing. Naming a blend member ends the blend as a whole.
void canimAnimatorStop(uint32_t id, int32_t layer, int32_t slot, float fade) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    const float f = std::max(0.0f, fade);
    if (layer < 0) {
        for (Layer& l : a->layers) {
            cutCurrent(*a, l);
            l.blendActive = 0;
            l.fade = f;
        }
        return;
    }
    if (size_t(layer) >= a->layers.size()) return;
    Layer& l = a->layers[size_t(layer)];
    if (slot < 0) {
        cutCurrent(*a, l);
        l.blendActive = 0;
        l.fade = f;
        return;
    }
    if (size_t(slot) >= a->slots.size()) return;
    if (a->slots[size_t(slot)].blendMember) {
        l.blendActive = 0;
        l.fade = f;
    } else if (l.current == slot) {
        cutCurrent(*a, l);
        l.fade = f;
    }
}

void canimAnimatorSeek(uint32_t id, uint32_t slot, float time) {
    AnimatorState* a = findAnimator(id);
    if (findSlot(a, slot)) seekSlot(*a, slot & 0xFFFFu, time);
}

void canimAnimatorSlotSetWindow(uint32_t id, uint32_t slot, float from, float to) {
    AnimatorState* a = findAnimator(id);
    Slot* s = findSlot(a, slot);
    if (!s || !s->clip || s->blendMember) return;
    const float d = s->duration();
    s->windowFrom = std::min(d, std::max(0.0f, from));
    // The end can never precede the start: on a 2 s clip, from 1.5 and to 1.0 give a window of 1.5
    // to 1.5.
    s->windowTo = to < 0.0f ? -1.0f : std::min(d, std::max(s->windowFrom, to));
    // While hold is still set, the slot is moved to where playback will begin. Backward play
    // begins at the window's end, and two negative factors count as forward.
    if (s->hold && !s->loop) {
        const bool backward = s->speed * a->timeScale < 0.0f;
        seekSlot(*a, slot & 0xFFFFu, backward ? (s->windowTo < 0.0f ? d : s->windowTo) : s->windowFrom);
    }
}

float canimAnimatorSlotTime(uint32_t id, uint32_t slot) {
    const Slot* s = findSlot(findAnimator(id), slot);
    return s ? s->time : 0.0f;
}

float canimAnimatorSlotWeight(uint32_t id, uint32_t slot) {
    const Slot* s = findSlot(findAnimator(id), slot);
    return s ? s->weight : 0.0f;
}

void canimAnimatorSlotSetTurn(uint32_t id, uint32_t slot, int32_t enable, float turn) {
    AnimatorState* a = findAnimator(id);
    Slot* s = findSlot(a, slot);
    if (!s) return;
    // Earlier adjustments are dropped first, so each early return below leaves the slot with the
    // clip's plain turn.
    s->turnScale = 1.0f;
    s->turnExtra = 0.0f;
    if (!enable || !s->clip || !std::isfinite(turn)) return;
    guarded("canimAnimatorSlotSetTurn", 0, [&] {
        const ClipMarks& m = s->clip->marks;
        const bool authored = m.headingFps > 0.0f && m.heading.size() >= 2;
        resolveRootJoint(*a);
        const SlotCurves& c = ensureSlotCurves(*a, *s);
        // The clip's own turn, from its authored heading samples or its baked heading.
        const float h = authored ? m.heading.back() : c.totalTurn;
        const float pi = 3.14159265f, twoPi = 6.2831853f;
        if (std::fabs(h) >= 0.17453294f) {
            // Picks the equivalent of the wanted turn closest to the clip's own. With h = 3 and
            // turn = -3 it becomes about 3.283, so the clip's turn is scaled by 1.094 and not
            // reversed.
            turn = h + std::remainder(turn - h, twoPi);
            s->turnScale = turn / h;
            return 0;
        }
        // A clip that hardly turns gets the missing turn spread before its first lift.
        const float t = s->time, d = s->duration();
        // The heading the clip has already reached at the current time.
        float r;
        if (authored) {
            const float x = m.headingFps * t;
            if (!(x > 0.0f)) r = m.heading.front();
            else if (x >= float(m.heading.size() - 1)) r = m.heading.back();
            else r = m.heading[size_t(x)] + (m.heading[size_t(x) + 1] - m.heading[size_t(x)]) * (x - std::floor(x));
        } else {
            r = c.sample(c.heading, t);
        }
        turn = std::remainder(turn, twoPi);
        if (turn > pi) turn -= twoPi;
        // What is missing after the clip's remaining turn: for a wanted turn of 1.0, a total of
        // 0.1 and 0.04 already done, 0.94 is left to add.
        const float e = turn - (h - r);
        if (std::fabs(e) < 0.008726646f) return 0;
        // A first lift more than 0.15 s away bounds the interval, up to 0.5 s; otherwise 0.25 s is
        // used. From time 0, a lift at 0.3 ends it at 0.3, one at 0.1 ends it at 0.25.
        float end = c.firstLift > t + 0.15f ? std::min(t + 0.5f, c.firstLift) : t + 0.25f;
        end = std::min(d, end);
        if (end - t < 0.02f) return 0;
        s->turnExtra = e;
        s->turnFrom = t;
        s->turnTo = end;
        return 0;
    });
}

// Replaces the layer's blend. positions holds dims floats per member, and params, which may be
// null, holds a phase offset and a cycle count for each. Null slots or positions, or a zero count,
// just remove the old blend.
void canimAnimatorSetBlend(uint32_t id, uint32_t layer, int32_t dims, const uint16_t* slots,
                           const float* positions, const float* params, float fade, float speed,
                           uint32_t count) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    guarded("canimAnimatorSetBlend", 0, [&] {
        const size_t li = layer & 0xFFu;
        ensureLayer(*a, li);
        Layer& l = a->layers[li];
        cutCurrent(*a, l);
        for (const BlendMember& m : l.members) {
            if (m.slot >= a->slots.size()) continue;
            Slot& s = a->slots[m.slot];
            // Old members leave the group first; otherwise a slot not in the new list would still
            // be moved along by seeks within that group.
            s.blendMember = s.group = s.playing = 0;
            s.weight = s.blendWeight = 0.0f;
            s.endReported = 1;
        }
        l.members.clear();
        l.fade = std::max(0.0f, fade);
        if (!slots || !positions || count == 0) {
            l.blendActive = 0;
            return 0;
        }
        const uint8_t g = uint8_t(li + 1);
        if (a->groupPhase.size() <= g) a->groupPhase.resize(g + 1, 0.0f);
        a->groupPhase[g] = 0.0f;
        l.blendSerial = a->nextSerial++;
        l.blendActive = 1;
        resolveRootJoint(*a);
        const float sp = speed > 0.0f ? speed : 1.0f;
        const size_t stride = dims >= 2 ? size_t(dims) : 1;
        for (uint32_t j = 0; j < count; ++j) {
            const uint16_t k = slots[j];
            // Unusable entries are skipped while j keeps counting, so positions and params stay
            // aligned with the members that follow.
            if (k >= a->slots.size() || a->slots[k].layer != li) continue;
            Slot& s = a->slots[k];
            if (l.current == k) l.current = -1;
            s.playing = s.loop = 1;
            s.speed = sp;
            s.group = g;
            s.finished = s.stopPending = 0;
            s.endReported = s.blendMember = s.hold = 1;
            s.blendWeight = s.weight = 0.0f;
            s.phaseOffset = params ? params[2 * size_t(j)] : 0.0f;
            s.cycles = params ? std::max(0.0f, params[2 * size_t(j) + 1]) : 0.0f;
            s.rateRatio = 1.0f;
            // Needs phaseOffset and cycles to be set already. It starts every member at group
            // phase 0: offset 0.25 and one cycle on a 2 s clip give 1.5 s.
            s.time = memberTimeAtPhase(s, 0.0f);
            s.eventPos = s.duration() > 0.0f ? s.time / s.duration() - 0.000001f : -0.000001f;
            l.members.push_back({k, positions[j * stride], dims >= 2 ? positions[j * stride + 1] : 0.0f});
        }
        l.blend2D = dims >= 2;
        if (!l.blend2D) {
            // One-dimensional members are kept in ascending x; the stable sort leaves equal
            // positions in the caller's order.
            std::stable_sort(l.members.begin(), l.members.end(),
                             [](const BlendMember& p, const BlendMember& q) { return p.x < q.x; });
        }
        l.blendDirty = 1;
        l.holding = 0;
        return 0;
    });
}

void canimAnimatorSetBlendValue(uint32_t id, uint32_t layer, float x, float y) {
    AnimatorState* a = findAnimator(id);
    layer &= 0xFFu;
    if (!a || layer >= a->layers.size()) return;
    Layer& l = a->layers[layer];
    // Repeating the same value does not mark the blend dirty.
    if (x == l.blendX && y == l.blendY) return;
    l.blendX = x;
    l.blendY = y;
    l.blendDirty = 1;
}

// Applies to the members present now. A zero, negative or NaN rate becomes 1.
void canimAnimatorSetLoopRate(uint32_t id, uint32_t layer, float rate) {
    AnimatorState* a = findAnimator(id);
    layer &= 0xFFu;
    if (!a || layer >= a->layers.size()) return;
    for (const BlendMember& m : a->layers[layer].members) {
        if (m.slot < a->slots.size()) a->slots[m.slot].speed = rate > 0.0f ? rate : 1.0f;
    }
}

void canimAnimatorSetLayer(uint32_t id, uint32_t layer, int32_t additive, const char* mask,
                           float weight) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    guarded("canimAnimatorSetLayer", 0, [&] {
        const size_t li = layer & 0xFFu;
        ensureLayer(*a, li);
        Layer& l = a->layers[li];
        l.weight = weight;
        l.additive = additive != 0;
        l.mask.clear();
        if (!mask || !*mask) return 0;
        const size_t n = a->rig.joints.size();
        // A mask text whose names all fail to match leaves an all-zero mask, unlike a null or
        // empty text, which leaves the mask empty.
        l.mask.assign(n, 0);
        for (const std::string& line : splitLines(mask)) {
            if (line.empty()) continue;
            const int32_t j = findJoint(a->rig, line, std::string());
            if (j < 0) continue;
            l.mask[size_t(j)] = 1;
            // One forward pass reaches all descendants because parents precede children: naming an
            // arm at 1 also marks a hand at 2 whose parent is 1.
            for (size_t i = size_t(j) + 1; i < n; ++i) {
                const int32_t p = a->rig.joints[i].parent;
                if (p >= 0 && l.mask[size_t(p)]) l.mask[i] = 1;
            }
        }
        return 0;
    });
}

void canimAnimatorSetLayerAnticipation(uint32_t id, uint32_t layer, float time) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    guarded("canimAnimatorSetLayerAnticipation", 0, [&] {
        ensureLayer(*a, layer & 0xFFu);
        // Negative and NaN times are stored as 0.
        a->layers[layer & 0xFFu].anticipation = time > 0.0f ? time : 0.0f;
        return 0;
    });
}

void canimAnimatorSetGlobal(uint32_t id, int32_t flag, float scale) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    // The sign is kept; a negative scale reverses the direction canimAnimatorSlotSetWindow works
    // out.
    a->timeScale = scale;
    a->timeFlag = flag != 0;
}

// Drops motion gathered so far and chooses a new source: none for a null or empty name, any joint
// for "*", otherwise the named one, or -1 if it is not found. The low two bits of mode are the
// root mode and the next is the in-place flag, so 6 means mode 2, in place.
void canimAnimatorSetRootMotion(uint32_t id, const char* name, uint32_t mode) {
    AnimatorState* a = findAnimator(id);
    if (!a) return;
    a->rootTravel = a->velOffset = a->velOffsetVel = a->lastRootVel = float3(0.0f);
    a->frameValid = a->rootAny = 0;
    a->rootTurn = 0.0f;
    a->rootNamed = -1;
    a->rootMode = mode & 3u;
    a->inPlace = (mode >> 2) & 1u;
    a->rootDirty = 1;
    if (!name || !*name) return;
    if (std::string(name) == "*") {
        a->rootAny = 1;
    } else {
        a->rootNamed = guarded("canimAnimatorSetRootMotion", -1,
                               [&] { return findJoint(a->rig, name, std::string()); });
    }
}

void canimAnimatorRootMotion(uint32_t id, float* out) {
    AnimatorState* a = findAnimator(id);
    if (!out) return;
    if (!a) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    out[0] = a->rootTravel.x;
    out[1] = a->rootTravel.y;
    out[2] = a->rootTravel.z;
    // Reading consumes the travel, so a second call before more motion accumulates returns zeros.
    a->rootTravel = float3(0.0f);
}

float canimAnimatorSlotPhase(uint32_t id, uint32_t slot) {
    AnimatorState* a = findAnimator(id);
    return findSlot(a, slot) ? slotPhase(*a, slot & 0xFFFFu) : -1.0f;
}

float canimAnimatorLayerPhase(uint32_t id, uint32_t layer) {
    AnimatorState* a = findAnimator(id);
    return a ? layerPhase(*a, layer & 0xFFu) : -1.0f;
}

// Turns the phase into a time by the same kind of data slotPhase reads. It finishes through
// seekSlot, so the other members of a blend follow.
void canimAnimatorSeekPhase(uint32_t id, uint32_t slot, float phase) {
    AnimatorState* a = findAnimator(id);
    Slot* s = findSlot(a, slot);
    if (!s || !s->clip) return;
    guarded("canimAnimatorSeekPhase", 0, [&] {
        resolveRootJoint(*a);
        float t;
        if (s->blendMember) {
            t = memberTimeAtPhase(*s, phase);
        } else {
            ensureSlotCurves(*a, *s);
            t = slotTimeAtPhase(*s, phase);
        }
        seekSlot(*a, slot & 0xFFFFu, t);
        return 0;
    });
}

}  // extern "C"
