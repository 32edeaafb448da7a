// HostFetch.request as scripts reach it: real heap cells, answered through the call queue.
#include <gtest/gtest.h>
#include <runtime/dispatch.h>
#include <runtime/jsb.h>
#include <vuvozi/host.gen.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "services/io_pool.h"
#include "services/resources.h"
#include "test_server.h"

#include "js_fixture.h"

namespace {

using jstest::evalString;

class FetchTable : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!global_ctx) jsb::initRuntime();
    }
    void SetUp() override { evalString("globalThis.calls = []; 0"); }

    // A cell whose function records "<tag> <arguments...>" in the script's calls list.
    static HostCell recorder(const char* tag) { return jstest::recorderCell(tag); }
    // Runs both main-thread queues until `count` callbacks were called (bounded).
    static std::string settle(size_t count) {
        for (int i = 0; i < 2000; ++i) {
            mainDrain();
            executeJobs(global_ctx);
            if (std::stoul(evalString("calls.length")) >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return evalString("calls.join('|')");
    }
    static void request(const std::string& url, const char* method = "GET", std::vector<const char*> headers = {},
                        const char* body = nullptr, std::vector<FetchFormEntry> form = {}, const char* cache = nullptr,
                        int32_t timeoutMs = 0) {
        resources::table()->request(url.c_str(), method, headers.data(), static_cast<int32_t>(headers.size()), body,
                              body ? strlen(body) : 0, form.data(), static_cast<int32_t>(form.size()), cache, timeoutMs, recorder("ok"),
                              recorder("err"), recorder("progress"));
    }
};

TEST_F(FetchTable, IdUrlsAnswerFromTheBuffersWithoutCounting) {
    const uint8_t b[] = {1};
    const int32_t id = resources::table()->putBytes(b, 1);
    const int pending = resources::pendingRequests();
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"id:" + std::to_string(id), "ok " + std::to_string(id) + " 200"},
        {"id: +" + std::to_string(id), "ok " + std::to_string(id) + " 200"},
        {"id:9999999", "err asset not found: id:9999999"},
        {"id:99999999999999999999", "err asset not found: id:99999999999999999999"},
        {"id:", "err asset not found: id:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        evalString("calls = []; 0");
        request(c.url);
        EXPECT_EQ(resources::pendingRequests(), pending);
        EXPECT_EQ(settle(1), c.want);
    }
}

TEST_F(FetchTable, NetworkAnswersStoreTheBodyAndCallOneCell) {
    TestServer server;
    ASSERT_TRUE(server.ok());
    request(server.url("/json"));
    request(server.url("/status/404"));
    const std::string dead = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/x";
    request(dead);
    EXPECT_GE(resources::pendingRequests(), 3);
    const std::string got = settle(3);
    EXPECT_EQ(resources::pendingRequests(), 0);
    // Answers may come in any order; each request calls exactly one of its two cells.
    EXPECT_NE(got.find("err fetch failed: " + dead), std::string::npos) << got;
    EXPECT_EQ(evalString("calls.length"), "3") << got;
    EXPECT_EQ(evalString("calls.filter(function (c) { return /^ok \\d+ 200 false$/.test(c); }).length"), "1") << got;
    EXPECT_EQ(evalString("calls.filter(function (c) { return /^ok \\d+ 404 false$/.test(c); }).length"), "1") << got;
    EXPECT_EQ(got.find("progress"), std::string::npos);

    // The 200 body is a fetch buffer.
    const int32_t id = std::stoi(evalString("calls.filter(function (c) { return / 200 /.test(c); })[0].split(' ')[1]"));
    size_t n = 0;
    uint8_t* bytes = resources::table()->buffer(id, false, &n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), n), R"({"hello": "world", "n": 42})");
    free(bytes);
}

TEST_F(FetchTable, FormsAndHeadersReachTheServer) {
    TestServer server;
    ASSERT_TRUE(server.ok());
    const uint8_t raw[] = {0, 1, 2};
    const int32_t id = resources::table()->putBytes(raw, 3);
    request(server.url("/multipart"), "POST", {"x-extra", "1"}, "replaced by the form",
            {{"a", "1", -1, nullptr}, {"f", nullptr, id, "r.bin"}});
    std::string got = settle(1);
    ASSERT_EQ(got.rfind("ok ", 0), 0u) << got;
    const int32_t body = std::stoi(got.substr(3));
    size_t n = 0;
    uint8_t* bytes = resources::table()->buffer(body, true, &n);
    EXPECT_STREQ(reinterpret_cast<char*>(bytes),
                 R"([{"name": "a", "filename": null, "content_type": "text/plain", "hex": "31"}, )"
                 R"({"name": "f", "filename": "r.bin", "content_type": "application/octet-stream", "hex": "000102"}])");
    free(bytes);

    evalString("calls = []; 0");
    request(server.url("/echo"), nullptr, {"x-extra", "1", "x-dangling"}, "text body");
    got = settle(1);
    const int32_t echo = std::stoi(got.substr(3));
    bytes = resources::table()->buffer(echo, true, &n);
    const std::string e = reinterpret_cast<char*>(bytes);
    free(bytes);
    EXPECT_NE(e.find(R"("method": "POST")"), std::string::npos) << e;  // a null method is a GET, a body makes it POST
    EXPECT_NE(e.find(R"(["x-extra", "1"])"), std::string::npos) << e;
    EXPECT_EQ(e.find("x-dangling"), std::string::npos) << e;
    EXPECT_NE(e.find(R"("body_hex": "7465787420626f6479")"), std::string::npos) << e;

    // A body is its length in bytes, zero bytes included.
    evalString("calls = []; 0");
    const char bin[] = {'a', 0, 'b'};
    resources::table()->request(server.url("/echo").c_str(), "PUT", nullptr, 0, bin, 3, nullptr, 0, nullptr, 0,
                          recorder("ok"), recorder("err"), 0);
    got = settle(1);
    bytes = resources::table()->buffer(std::stoi(got.substr(3)), true, &n);
    EXPECT_NE(std::string(reinterpret_cast<char*>(bytes)).find(R"("body_hex": "610062")"), std::string::npos);
    free(bytes);
}

TEST_F(FetchTable, TableMembers) {
    const HostFetch* t = resources::table();
    EXPECT_EQ(t, resources::table());
    EXPECT_TRUE(t->local && t->request && t->buffer && t->bufferSlice && t->systemBuffer && t->putBytes &&
                t->release);
}

// A network fetch's body goes with its last handle; buffers the host made otherwise stay, since a
// script may ask for them again.
TEST_F(FetchTable, ReleaseFreesOnlyNetworkBodies) {
    const HostFetch* t = resources::table();
    const int32_t fetched = resources::putReleasable({1, 2, 3});
    const int32_t kept = resources::put({4, 5});
    t->release(fetched);
    t->release(kept);
    t->release(999999);
    EXPECT_FALSE(resources::has(fetched));
    EXPECT_TRUE(resources::has(kept));
}

}  // namespace
