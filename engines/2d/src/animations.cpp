// Sprite-frame animations: clips of frame rectangles stepped each frame, with looped and finished
// events delivered at the frame's end.
#include "engine.h"
#include "neighbours.h"

#include <core/world_epoch.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace c2d {

namespace {

struct AnimEvent {
    int32_t entity;
    int32_t clip;
    int32_t type;  // 0 looped, 1 finished
};

std::vector<AnimEvent> g_animEvents;
std::vector<AnimEvent> g_delivering;  // storage of the flush, kept between frames
C2dAnimEventFn g_animEventCb = nullptr;

void showFrame(Entity2D& e, const AnimClip& clip, int64_t frame) {
    const int64_t n = int64_t(clip.frames.size() / 4);
    const size_t i = size_t(std::clamp<int64_t>(frame, 0, n - 1)) * 4;
    std::copy_n(clip.frames.begin() + std::ptrdiff_t(i), 4, e.frame.begin());
}

}  // namespace

void advanceAnimations(float dt) {
    Engine& g = engine();
    const size_t count = g.entities.size();
    for (size_t h = 1; h < count; ++h) {
        Entity2D& e = g.entities[h];
        if (!e.alive || !e.playing || e.currentClip < 0 || size_t(e.currentClip) >= e.clips.size()) continue;
        const AnimClip& clip = e.clips[size_t(e.currentClip)];
        const int64_t n = int64_t(clip.frames.size() / 4);
        const double rate = clip.framesPerSecond;
        if (n == 0 || !(rate > 0) || !std::isfinite(rate)) continue;
        // Times and frame numbers stay in double until they are known to fit: a speed or rate
        // far out of range freezes the clip instead of feeding a conversion.
        double t = double(e.animTime) + double(e.animSpeed) * double(dt);
        if (!std::isfinite(t)) continue;
        double frame = std::trunc(t * rate);
        if (frame >= double(n)) {
            if (clip.loop) {
                // Whole cycles are dropped from the time; the frame wraps from the unreduced one.
                t = std::fmod(t, double(n) / rate);
                frame = std::fmod(frame, double(n));
                g_animEvents.push_back({int32_t(h), e.currentClip, 0});
            } else {
                e.playing = false;
                frame = double(n - 1);
                g_animEvents.push_back({int32_t(h), e.currentClip, 1});
            }
        }
        frame = std::max(frame, double(std::numeric_limits<int32_t>::min()));
        e.animTime = float(t);
        e.currentFrame = int32_t(frame);
        showFrame(e, clip, e.currentFrame);
    }
}

void flushAnimationEvents() {
    if (g_animEvents.empty()) return;
    // Taken out first: a callback that runs a frame queues into an empty queue, delivered by that
    // frame's own flush or the next one.
    std::vector<AnimEvent> events;
    events.swap(g_delivering);
    events.swap(g_animEvents);
    const uint32_t epoch = core::worldEpoch();
    for (const AnimEvent& ev : events) {
        // Read each time: a callback may drop the events or end its world.
        if (!g_animEventCb || !core::worldEventsOpen(epoch)) break;
        g_animEventCb(ev.entity, ev.clip, ev.type);
    }
    events.clear();
    if (g_delivering.capacity() < events.capacity()) g_delivering.swap(events);
}

void dropAnimationEvents() { g_animEvents.clear(); }

}  // namespace c2d

using namespace c2d;

extern "C" {

int32_t c2dDefineAnimation(int32_t entity, const float* frames, int32_t frameCount, float framesPerSecond, bool loop) {
    Entity2D* e = liveEntity(entity);
    if (!e || !frames || frameCount <= 0) return -1;
    AnimClip clip;
    clip.frames.assign(frames, frames + size_t(frameCount) * 4);
    clip.framesPerSecond = framesPerSecond;
    clip.loop = loop;
    e->clips.push_back(std::move(clip));
    return int32_t(e->clips.size() - 1);
}

void c2dPlayAnimation(int32_t entity, int32_t clip) {
    Entity2D* e = liveEntity(entity);
    if (!e || clip < 0 || size_t(clip) >= e->clips.size()) return;
    if (clip != e->currentClip) {
        e->currentClip = clip;
        e->currentFrame = 0;
        e->animTime = 0;
    }
    e->playing = true;
    const AnimClip& c = e->clips[size_t(clip)];
    if (!c.frames.empty()) showFrame(*e, c, e->currentFrame);
}

void c2dStopAnimation(int32_t entity) {
    if (Entity2D* e = liveEntity(entity)) e->playing = false;
}

void c2dSetAnimationSpeed(int32_t entity, float speed) {
    if (Entity2D* e = liveEntity(entity)) e->animSpeed = speed;
}

int32_t c2dGetAnimationFrame(int32_t entity) {
    const Entity2D* e = liveEntity(entity);
    return e ? e->currentFrame : 0;
}

void c2dSetAnimEventCallback(C2dAnimEventFn callback) { g_animEventCb = callback; }

}  // extern "C"
