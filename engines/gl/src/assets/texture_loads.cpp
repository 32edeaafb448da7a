// Asynchronous texture loads: PNG and JPEG decode through stb_image on worker threads, KTX2
// containers are read at once; either way the result reaches its callback from the poll that
// glbTick runs, never inside createTextureAsync. Teardown hands -2 to every load still listed.
#include <gl/texture_loads.h>
#include <gl/cmaterial.h>

#include <core/log.h>
#include <core/jpeg_tables.h>
#include <core/png_chunks.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "materials.h"
#include "assets_calls.h"
#include "glue_calls.h"
#include "module.h"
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

/// Decoded bytes that may be in flight at once (decoding, or decoded and not yet handed to the
/// texture): loads past it wait their turn; one larger image decodes alone.
constexpr uint64_t kDecodeBudget = uint64_t(256) << 20;
std::atomic<uint64_t> gBudget{kDecodeBudget};
std::atomic<uint64_t> gPeak{0};

enum Status : int { kRunning = 0, kDecoded = 1, kFailed = -1, kAbandoned = 2 };

/// One load; the worker touches bytes, pixels and size, then publishes status once. A load
/// abandoned while its decode runs is freed by the worker that finishes it.
struct Load {
    std::vector<uint8_t> bytes;
    uint64_t need = 0;  // decoded bytes: width x height x 4 from the header
    uint32_t flags = 0;
    uint32_t cap = 0;  // a model image's size cap, read when the load starts; 0 for none
    TextureDone done = nullptr;
    void* user = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    std::atomic<int> status{kRunning};
    int32_t result = -1;
    bool finished = false;  // the result was made at once
};

/// The decoded size when the header is a PNG or JPEG one whose sides are within the texture limit
/// and whose PNG chunks and JPEG Huffman tables lie inside the bytes (read on the caller's thread,
/// before any decoding), else 0.
uint64_t headerNeed(const uint8_t* bytes, size_t count) {
    int w = 0, h = 0, comp = 0;
    if (count == 0 || count > INT32_MAX || !core::pngChunksFit(bytes, count) ||
        !core::jpegTablesFit(bytes, count) ||
        !stbi_info_from_memory(bytes, static_cast<int>(count), &w, &h, &comp) ||
        w <= 0 || h <= 0 || static_cast<uint32_t>(w) > gl::kMaxTextureSide ||
        static_cast<uint32_t>(h) > gl::kMaxTextureSide) {
        return 0;
    }
    return uint64_t(w) * uint64_t(h) * 4;
}

/// Decodes one image whose header was checked into the load's fields (status untouched).
void decodeInto(Load& load) {
    int w = 0, h = 0, comp = 0;
    load.pixels = stbi_load_from_memory(load.bytes.data(), static_cast<int>(load.bytes.size()), &w, &h, &comp, 4);
    load.width = w;
    load.height = h;
}

/// A few decode threads fed from one queue under the byte budget; started on the first load.
/// Stopping drops the queue and leaves the decodes still running to finish on their own: their
/// threads hold the pool alive, free what they made and end, and nobody waits for them.
class Pool {
public:
    static void start(const std::shared_ptr<Pool>& pool, unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) std::thread([pool] { pool->run(); }).detach();
    }
    void post(std::shared_ptr<Load> load) {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(std::move(load));
        mWake.notify_one();
    }
    /// The bytes of a decode handed over (or dropped) on the main thread leave the budget.
    void release(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(mMutex);
        mInFlight -= std::min(mInFlight, bytes);
        mWake.notify_all();
    }
    void stop() {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
        mQueue.clear();  // loads not yet started are abandoned undecoded
        mWake.notify_all();
    }

private:
    /// The first queued load that fits the budget (any, when nothing is in flight).
    bool takeFitting(std::shared_ptr<Load>& out) {
        for (auto it = mQueue.begin(); it != mQueue.end(); ++it) {
            if (mInFlight == 0 || mInFlight + (*it)->need <= gBudget.load()) {
                out = std::move(*it);
                mQueue.erase(it);
                mInFlight += out->need;
                if (mInFlight > gPeak.load()) gPeak.store(mInFlight);
                return true;
            }
        }
        return false;
    }
    void run() {
        for (;;) {
            std::shared_ptr<Load> load;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mWake.wait(lock, [&] { return mStopping || takeFitting(load); });
                if (!load) return;
            }
            decodeInto(*load);
            int running = kRunning;
            if (!load->status.compare_exchange_strong(running, load->pixels ? kDecoded : kFailed)) {
                stbi_image_free(load->pixels);  // abandoned meanwhile: nobody will take it
                load->pixels = nullptr;
                release(load->need);
            } else if (!load->pixels) {
                release(load->need);
            }
        }
    }
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::shared_ptr<Load>> mQueue;
    uint64_t mInFlight = 0;
    bool mStopping = false;
};

/// The current pool; a new one after each stop.
std::shared_ptr<Pool>& pool() {
    static std::shared_ptr<Pool> p;
    return p;
}

void post(std::shared_ptr<Load> load) {
    std::shared_ptr<Pool>& p = pool();
    if (!p) {
        p = std::make_shared<Pool>();
        Pool::start(p, std::clamp(std::thread::hardware_concurrency(), 2u, 8u) - 1);
    }
    p->post(std::move(load));
}

void freeDecoded(void* pixels, size_t, void*) { stbi_image_free(pixels); }

/// A decoded load's pixels leave the budget of the pool that decoded them (if it still runs).
void released(const Load& load) {
    if (pool()) pool()->release(load.need);
}

std::vector<std::shared_ptr<Load>>& pending() {
    static std::vector<std::shared_ptr<Load>> p;
    return p;
}

}  // namespace

void setTextureDecodeBudget(uint64_t bytes) { gBudget.store(bytes ? bytes : kDecodeBudget); }

uint64_t takeTextureDecodePeak() { return gPeak.exchange(0); }

void capImageSize(uint32_t cap, uint32_t& width, uint32_t& height) {
    if (cap == 0) return;
    while ((width > cap || height > cap) && (width > 1 || height > 1)) {
        width = width < 3 ? 1 : width / 2;
        height = height < 3 ? 1 : height / 2;
    }
}

namespace {

/// The texture of decoded pixels, at the size the cap leaves; the pixels are freed either way
/// (nothing here keeps them, so a capped image needs no reduced copy).
int32_t textureOfDecoded(unsigned char* pixels, uint32_t width, uint32_t height, uint32_t flags, uint32_t cap) {
    if (cap == 0) return createTextureFromBitmap(pixels, width, height, width * 4, freeDecoded, nullptr, flags);
    stbi_image_free(pixels);
    capImageSize(cap, width, height);
    return gl::appendTexture(width, height, gl::fullMipLevels(width, height),
                             flags & 1u ? gfx::TextureFormat::RGBA8 : gfx::TextureFormat::SRGB8_A8);
}

void startLoad(const uint8_t* bytes, size_t count, uint32_t flags, uint32_t cap, TextureDone done, void* user) {
    auto load = std::make_shared<Load>();
    load->flags = flags;
    load->cap = cap;
    load->done = done;
    load->user = user;
    if (gl::isKtx2(bytes, count)) {
        load->result = gl::readKtx2(bytes, count, flags);
        load->finished = true;
    } else if (bytes && (load->need = headerNeed(bytes, count)) != 0) {
        load->bytes.assign(bytes, bytes + count);
        post(load);
    } else {
        load->finished = true;
    }
    pending().push_back(std::move(load));
}

}  // namespace

void createTextureAsync(const uint8_t* bytes, size_t count, uint32_t flags, TextureDone done, void* user) {
    startLoad(bytes, count, flags, 0, done, user);
}

void createModelTextureAsync(const uint8_t* bytes, size_t count, TextureDone done, void* user) {
    startLoad(bytes, count, 0, gl::textureMaxSize(), done, user);
}

int pollTextureLoads() {
    std::vector<std::shared_ptr<Load>>& list = pending();
    int completed = 0;
    for (size_t i = 0; i < list.size();) {
        std::shared_ptr<Load> load = list[i];
        int32_t result = load->result;
        if (!load->finished) {
            const int status = load->status.load();
            if (status == kRunning) {
                ++i;
                continue;
            }
            if (status == kDecoded) {
                const uint32_t w = static_cast<uint32_t>(load->width), h = static_cast<uint32_t>(load->height);
                result = textureOfDecoded(load->pixels, w, h, load->flags, load->cap);
                released(*load);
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

namespace {
int32_t decodeNow(const uint8_t* bytes, size_t count, uint32_t flags, uint32_t cap) {
    if (gl::isKtx2(bytes, count)) return gl::readKtx2(bytes, count, flags);
    if (!bytes || headerNeed(bytes, count) == 0) return -1;
    Load load;
    load.bytes.assign(bytes, bytes + count);
    decodeInto(load);
    if (!load.pixels) return -1;
    return textureOfDecoded(load.pixels, static_cast<uint32_t>(load.width), static_cast<uint32_t>(load.height), flags,
                            cap);
}
}  // namespace

int32_t createTextureNow(const uint8_t* bytes, size_t count, uint32_t flags) { return decodeNow(bytes, count, flags, 0); }

int32_t createModelTextureNow(const uint8_t* bytes, size_t count) {
    return decodeNow(bytes, count, 0, gl::textureMaxSize());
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
    // Decodes still running are left to finish on their own threads and freed there.
    if (std::shared_ptr<Pool> p = std::move(pool())) p->stop();
    for (const std::shared_ptr<Load>& load : list) {
        int running = kRunning;
        if (load->finished || !load->status.compare_exchange_strong(running, kAbandoned)) {
            stbi_image_free(load->pixels);
            load->pixels = nullptr;
        }
        if (load->done) load->done(static_cast<unsigned>(-2), load->user);
    }
}
