// Asynchronous texture loads: PNG and JPEG decode through stb_image on worker threads, KTX2
// containers are read at once; either way the result reaches its callback from the poll that
// glbTick runs, never inside createTextureAsync. Teardown hands -2 to every load still listed.
#include <gl/texture_loads.h>
#include <gl/cmaterial.h>

#include <core/log.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "materials.h"
#include "neighbours.h"
#include "texture_loads.h"
#include "textures.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

/// One load; the worker touches bytes, pixels and size, then publishes status once.
struct Load {
    std::vector<uint8_t> bytes;
    uint32_t flags = 0;
    TextureDone done = nullptr;
    void* user = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    std::atomic<int> status{0};  // 0 running, 1 decoded, -1 failed
    int32_t result = -1;
    bool finished = false;  // the result was made at once
};

/// True when the header is a PNG or JPEG one whose sides are within the texture limit; read on
/// the caller's thread, so anything else fails at the next poll without a worker.
bool headerFits(const uint8_t* bytes, size_t count) {
    int w = 0, h = 0, comp = 0;
    return count > 0 && count <= INT32_MAX &&
           stbi_info_from_memory(bytes, static_cast<int>(count), &w, &h, &comp) && w > 0 && h > 0 &&
           static_cast<uint32_t>(w) <= gl::kMaxTextureSide && static_cast<uint32_t>(h) <= gl::kMaxTextureSide;
}

/// Decodes one image whose header was checked.
void decode(Load& load) {
    int w = 0, h = 0, comp = 0;
    unsigned char* pixels =
        stbi_load_from_memory(load.bytes.data(), static_cast<int>(load.bytes.size()), &w, &h, &comp, 4);
    load.pixels = pixels;
    load.width = w;
    load.height = h;
    load.status.exchange(pixels ? 1 : -1);
}

/// A few decode threads fed from one queue; started on the first load.
class Workers {
public:
    ~Workers() { stop(); }
    void post(std::shared_ptr<Load> load) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mThreads.empty()) {
            const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1;
            mStopping = false;
            for (unsigned i = 0; i < n; ++i) mThreads.emplace_back([this] { run(); });
        }
        mQueue.push_back(std::move(load));
        mWake.notify_one();
    }
    /// Waits for queued and running decodes, then ends the threads.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
            mQueue.clear();  // loads not yet started are abandoned undecoded
        }
        mWake.notify_all();
        for (std::thread& t : mThreads) t.join();
        mThreads.clear();
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<Load> load;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mWake.wait(lock, [&] { return mStopping || !mQueue.empty(); });
                if (mQueue.empty()) return;
                load = std::move(mQueue.front());
                mQueue.pop_front();
            }
            decode(*load);
        }
    }
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::shared_ptr<Load>> mQueue;
    std::vector<std::thread> mThreads;
    bool mStopping = false;
};

Workers& workers() {
    static Workers w;
    return w;
}

std::vector<std::shared_ptr<Load>>& pending() {
    static std::vector<std::shared_ptr<Load>> p;
    return p;
}

}  // namespace

void createTextureAsync(const uint8_t* bytes, size_t count, uint32_t flags, TextureDone done, void* user) {
    auto load = std::make_shared<Load>();
    load->flags = flags;
    load->done = done;
    load->user = user;
    if (gl::isKtx2(bytes, count)) {
        load->result = gl::readKtx2(bytes, count, flags);
        load->finished = true;
    } else if (bytes && headerFits(bytes, count)) {
        load->bytes.assign(bytes, bytes + count);
        workers().post(load);
    } else {
        load->finished = true;
    }
    pending().push_back(std::move(load));
}

namespace {
void freeDecoded(void* pixels, size_t, void*) { stbi_image_free(pixels); }
}  // namespace

int pollTextureLoads() {
    std::vector<std::shared_ptr<Load>>& list = pending();
    int completed = 0;
    for (size_t i = 0; i < list.size();) {
        std::shared_ptr<Load> load = list[i];
        int32_t result = load->result;
        if (!load->finished) {
            const int status = load->status.load();
            if (status == 0) {
                ++i;
                continue;
            }
            if (status == 1) {
                const uint32_t w = static_cast<uint32_t>(load->width), h = static_cast<uint32_t>(load->height);
                result = createTextureFromBitmap(load->pixels, w, h, w * 4, freeDecoded, nullptr, load->flags);
            } else {
                stbi_image_free(load->pixels);
            }
            load->pixels = nullptr;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        ++completed;
        if (load->done) load->done(static_cast<unsigned>(result), load->user);
    }
    return completed;
}

int32_t createTextureNow(const uint8_t* bytes, size_t count, uint32_t flags) {
    if (gl::isKtx2(bytes, count)) return gl::readKtx2(bytes, count, flags);
    if (!bytes || !headerFits(bytes, count)) return -1;
    Load load;
    load.bytes.assign(bytes, bytes + count);
    decode(load);
    if (!load.pixels) return -1;
    stbi_image_free(load.pixels);
    const uint32_t w = static_cast<uint32_t>(load.width), h = static_cast<uint32_t>(load.height);
    return gl::appendTexture(w, h, gl::fullMipLevels(w, h), flags & 1u ? gfx::TextureFormat::RGBA8 : gfx::TextureFormat::SRGB8_A8);
}

namespace gl {
void textureDestroyLoads() {
    traceNeighbour("textureDestroyLoads", 0);
    abandonTextureLoads();
}
}  // namespace gl

void abandonTextureLoads() {
    std::vector<std::shared_ptr<Load>> list;
    list.swap(pending());
    workers().stop();
    for (const std::shared_ptr<Load>& load : list) {
        stbi_image_free(load->pixels);
        load->pixels = nullptr;
        if (load->done) load->done(static_cast<unsigned>(-2), load->user);
    }
}
