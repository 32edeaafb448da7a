// The texture creation bridge against a fake loader: real heap cells, answered through the call
// queue. Each request hands both of its cells to the queue exactly once (a call or a release).
#include "services/texture_loads.h"

#include <gl/gl.h>
#include <runtime/dispatch.h>
#include <runtime/jsb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "services/resources.h"

#include "js_fixture.h"

namespace {

struct LoadRequest {
    std::vector<uint8_t> bytes;
    uint32_t flags;
    TextureDone done;
    void* user;
};
std::vector<LoadRequest> g_requests;

void fakeCreate(const uint8_t* bytes, size_t count, uint32_t flags, TextureDone done, void* user) {
    g_requests.push_back({std::vector<uint8_t>(bytes, bytes + count), flags, done, user});
}

using jstest::evalString;

class TextureBridge : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!global_ctx) jsb::initRuntime();
    }
    void SetUp() override {
        evalString("globalThis.calls = []; 0");
        g_requests.clear();
        textures::setLoader({fakeCreate, [](int id) { return id * 10; }, [](int id) { return id * 20; }});
    }
    void TearDown() override { textures::setLoader({createTextureAsync, getTextureWidth, getTextureHeight}); }

    // A cell whose function records "<tag> <arguments...>".
    static HostCell recorder(const char* tag) { return jstest::recorderCell(tag); }
    // Each cell handed over is one queued task; draining runs them all.
    static std::string drain(size_t expectedTasks) {
        EXPECT_EQ(g_dispatch.pendingCount(), expectedTasks);
        executeJobs(global_ctx);
        EXPECT_EQ(g_dispatch.pendingCount(), 0u);
        return evalString("calls.splice(0).join('|')");
    }
    static void request(uint32_t fetchId, uint32_t flags = 0) {
        HostGL gl{};
        textures::fill(gl);
        ASSERT_EQ(gl.createTexture, &textures::onCreateTexture);
        gl.createTexture(fetchId, flags, recorder("ok"), recorder("err"));
    }
};

TEST_F(TextureBridge, MissingOrEmptyBuffersReject) {
    const int32_t empty = resources::put({});
    for (uint32_t id : {99u, 0xFFFFFFFFu, static_cast<uint32_t>(empty)}) {
        SCOPED_TRACE(id);
        request(id);
        EXPECT_TRUE(g_requests.empty());
        EXPECT_EQ(drain(2), "err texture: no data for id");
    }
}

TEST_F(TextureBridge, LoadOutcomes) {
    const int32_t id = resources::put({0x89, 'P', 'N', 'G'});
    struct Case {
        const char* what;
        unsigned result;
        std::string want;
    };
    const Case cases[] = {
        {"loaded", 7, "ok 7 70 140"},
        {"decode failed", static_cast<unsigned>(-1), "err texture: decode failed (PNG / JPEG / KTX2)"},
        {"abandoned at teardown", static_cast<unsigned>(-2), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request(static_cast<uint32_t>(id), 0x5A);
        ASSERT_EQ(g_requests.size(), 1u);
        EXPECT_EQ(g_requests[0].bytes, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
        EXPECT_EQ(g_requests[0].flags, 0x5Au);
        EXPECT_EQ(drain(0), "");  // nothing settles before the loader completes
        g_requests[0].done(c.result, g_requests[0].user);
        g_requests.clear();
        EXPECT_EQ(drain(2), c.want);
    }
}

TEST_F(TextureBridge, HeadlessLoaderFailsAtTheNextPoll) {
    textures::setLoader({createTextureAsync, getTextureWidth, getTextureHeight});
    const int32_t id = resources::put({1, 2, 3});
    request(static_cast<uint32_t>(id));
    EXPECT_EQ(drain(0), "");
    // The 3D layer decodes on worker threads and completes at a later poll: poll until it did
    // (bounded, so a lost completion fails instead of hanging).
    for (int i = 0; i < 5000 && g_dispatch.pendingCount() < 2; ++i) {
        glbTick();
        if (g_dispatch.pendingCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(drain(2), "err texture: decode failed (PNG / JPEG / KTX2)");
}

}  // namespace
