// Clips: slots, the loader thread and completion on the main thread.
#include <core/guarded.h>

#include "module.h"

namespace audio {

namespace {

// Runs on the loader thread. The mutex is held to take a job and to post its result, not while
// decoding, so the main thread can queue clips meanwhile.
void loaderMain(Engine* e) {
    Loader& l = e->loader;
    const uint32_t rate = e->sampleRate;
    for (;;) {
        LoadJob job;
        {
            std::unique_lock<std::mutex> lock(l.mutex);
            l.wake.wait(lock, [&] { return l.stop || !l.jobs.empty(); });
            if (l.jobs.empty()) return;  // stop requested and nothing queued
            job = std::move(l.jobs.front());
            l.jobs.pop_front();
            // Set under the same lock as the pop; otherwise waitForLoads could see an empty queue
            // and no work while this job is still to be decoded.
            l.busy = true;
        }
        LoadResult result;
        result.clip = job.clip;
        result.ok = core::guarded("[audio]", "decode", false, [&] {
            return decodeClip(job.bytes.data(), job.bytes.size(), job.channels, rate,
                              result.decoded);
        });
        if (!result.ok) result.decoded = Decoded{};
        // Swapping with an empty vector gives the encoded bytes back now; clear() would keep the
        // capacity.
        std::vector<uint8_t>().swap(job.bytes);
        std::lock_guard<std::mutex> lock(l.mutex);
        l.results.push_back(std::move(result));
        l.busy = false;
        // The result is already posted under this lock, so whoever wakes from waitForLoads finds
        // it ready for completeLoads.
        if (l.jobs.empty()) l.idle.notify_all();
    }
}

}  // namespace

// The thread itself starts with the first clip (caudClipLoad): most apps load none.
void startLoader() { engine().loader.stop = false; }

// Queued jobs are dropped, but a decode in progress runs to its end because join waits for it. Its
// result is then cleared, without the lock since the thread is gone.
void stopLoader() {
    Engine& e = engine();
    {
        std::lock_guard<std::mutex> lock(e.loader.mutex);
        e.loader.stop = true;
        e.loader.jobs.clear();
    }
    e.loader.wake.notify_all();
    e.loader.idle.notify_all();
    if (e.loader.thread.joinable()) e.loader.thread.join();
    e.loader.results.clear();
}

// Waits for decoding alone: handles become ready and callbacks run when completeLoads is called
// afterwards.
void waitForLoads() {
    Engine& e = engine();
    if (!e.running) return;
    std::unique_lock<std::mutex> lock(e.loader.mutex);
    e.loader.idle.wait(lock, [&] { return e.loader.jobs.empty() && !e.loader.busy; });
}

// With an odd epoch the buffer is parked in `retired`, with an even one it is freed at once. A
// buffer parked at epoch 7 stays until sweepRetired reads 8 or more.
void releaseSamples(std::vector<float>&& samples) {
    Engine& e = engine();
    if (samples.empty()) return;
    const uint64_t epoch = e.epoch.load(std::memory_order_seq_cst);
    if (epoch & 1u) e.retired.push_back(Retired{epoch, std::move(samples)});
    else std::vector<float>().swap(samples);
}

void sweepRetired() {
    Engine& e = engine();
    if (e.retired.empty()) return;
    const uint64_t now = e.epoch.load(std::memory_order_acquire);
    std::erase_if(e.retired, [now](const Retired& r) { return now > r.epoch; });
}

void freeClip(uint32_t handle) {
    Engine& e = engine();
    Clip* c = clipAt(handle);
    if (!c) return;
    // Moved out before the slot is reset, since destroying the Clip would free the samples without
    // regard to the epoch.
    releaseSamples(std::move(c->samples));
    e.clips[handle - 1].reset();
}

// Results are swapped out so that callbacks run without the mutex. An `onDone` that calls
// caudClipLoad locks the same mutex and would otherwise deadlock.
void completeLoads() {
    Engine& e = engine();
    std::vector<LoadResult> results;
    {
        std::lock_guard<std::mutex> lock(e.loader.mutex);
        results.swap(e.loader.results);
    }
    for (LoadResult& r : results) {
        Clip* c = clipAt(r.clip);
        if (!c) continue;
        c->loading = false;
        // Finishes a release asked for during loading: the decoded samples are discarded and no
        // callback runs.
        if (c->releasePending) {
            freeClip(r.clip);
            continue;
        }
        // A failed clip stays in its slot with `ready` false until it is released.
        c->ready = r.ok;
        if (r.ok) {
            c->samples = std::move(r.decoded.samples);
            c->frames = r.decoded.frames;
        }
        // Must be the last use of `c`, as the callback may release this clip and free it.
        if (c->onDone) c->onDone(r.clip, r.ok ? 1 : 0, c->user);
    }
}

}  // namespace audio

using namespace audio;

extern "C" {

// Copies the bytes and returns slot + 1, so 0 can mean failure. The first free slot is reused:
// with clips 1, 2 and 3 loaded and 2 released, the next load is handle 2 again.
uint32_t caudClipLoad(const void* bytes, size_t length, int stereo, CaudClipDoneFn onDone,
                      void* user) {
    Engine& e = engine();
    if (!e.running || !bytes || length == 0) return 0;
    return core::guarded("[audio]", "caudClipLoad", 0u, [&]() -> uint32_t {
        if (!e.loader.thread.joinable()) e.loader.thread = std::thread(loaderMain, &e);
        LoadJob job;
        job.channels = stereo ? 2 : 1;
        const auto* p = static_cast<const uint8_t*>(bytes);
        job.bytes.assign(p, p + length);
        size_t slot = 0;
        while (slot < e.clips.size() && e.clips[slot]) ++slot;
        if (slot == e.clips.size()) e.clips.emplace_back();
        auto clip = std::make_unique<Clip>();
        clip->loading = true;
        clip->onDone = onDone;
        clip->user = user;
        clip->channels = job.channels;
        e.clips[slot] = std::move(clip);
        job.clip = uint32_t(slot + 1);
        {
            std::lock_guard<std::mutex> lock(e.loader.mutex);
            e.loader.jobs.push_back(std::move(job));
        }
        e.loader.wake.notify_one();
        return uint32_t(slot + 1);
    });
}

void caudClipRelease(uint32_t clip) {
    Engine& e = engine();
    if (!e.running) return;
    Clip* c = clipAt(clip);
    if (!c) return;
    // The slot cannot be freed yet: the loader's result carries just the handle, and a new clip in
    // the same slot would receive it. completeLoads frees it later.
    if (c->loading) {
        c->releasePending = true;
        c->onDone = nullptr;
        return;
    }
    // Voices playing the clip go first, before its samples do.
    for (uint32_t slot = 0; slot < e.voices.size(); ++slot) {
        if (e.voices[slot].active && e.voices[slot].clip == clip) freeVoice(slot);
    }
    freeClip(clip);
}

float caudClipDuration(uint32_t clip) {
    Engine& e = engine();
    const Clip* c = e.running ? clipAt(clip) : nullptr;
    return c && c->ready ? float(double(c->frames) / e.sampleRate) : 0.0f;
}

// The count asked for at load time, 1 or 2, not the source file's; it is known before the clip is
// ready.
uint32_t caudClipChannels(uint32_t clip) {
    const Clip* c = engine().running ? clipAt(clip) : nullptr;
    return c ? c->channels : 0;
}

int caudClipReady(uint32_t clip) {
    const Clip* c = engine().running ? clipAt(clip) : nullptr;
    return c && c->ready ? 1 : 0;
}

}  // extern "C"
