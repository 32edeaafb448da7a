#include "services/http/fetch_request.h"

#include <gtest/gtest.h>
#include <core/log.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "services/io_pool.h"
#include "services/resources.h"
#include "test_server.h"

namespace {

TEST(Multipart, EncodesTextAndBytePartsByteForByte) {
    const uint8_t three[] = {0, 0xff, 'z'};
    const int32_t id = resources::onPutBytes(three, 3);
    const FetchFormEntry parts[] = {{"a", "1", -1, "ignored.txt"}, {"f", nullptr, id, nullptr}};
    const std::string b = resources::newBoundary();
    const std::string want = "--" + b + "\r\n" +
                             "Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" +
                             "--" + b + "\r\n" +
                             "Content-Disposition: form-data; name=\"f\"; filename=\"file\"\r\n" +
                             "Content-Type: application/octet-stream\r\n\r\n" + std::string("\0\xff" "z", 3) +
                             "\r\n--" + b + "--\r\n";
    EXPECT_EQ(resources::encodeMultipart(parts, 2, b), want);
}

TEST(Multipart, QuotesAndLineBreaksInNamesBecomeUnderscores) {
    const FetchFormEntry parts[] = {{"a\"b\nc\rd", "v\"\r\n", -1, nullptr},
                                   {"x", nullptr, 987654321, "f\"g.bin"}};  // no such buffer
    const std::string body = resources::encodeMultipart(parts, 2, "B");
    EXPECT_NE(body.find("name=\"a_b_c_d\"\r\n\r\nv\"\r\n\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"x\"; filename=\"f_g.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--B--"),
              std::string::npos)
        << body;
}

TEST(Multipart, BoundariesAreFreshAndWellFormed) {
    const std::string a = resources::newBoundary(), b = resources::newBoundary();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 35u);
    EXPECT_EQ(a.rfind("----vorpane", 0), 0u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 11), std::string::npos);
}

struct Captured {
    std::string text;
    Captured() {
        pkgSetLogSink([this](int, const char* t) { text += t; });
    }
    ~Captured() { pkgSetLogSink({}); }
};

TEST(FetchRequest, MultipartReachesARealParserAndTheBodyIsStored) {
    TestServer server;
    ASSERT_TRUE(server.ok());
    const uint8_t bytes[] = {1, 2, 0, 250};
    const int32_t id = resources::onPutBytes(bytes, 4);
    const FetchFormEntry parts[] = {{"title", "h\u00e9llo", -1, nullptr}, {"blob", nullptr, id, "b.bin"}};
    const std::string boundary = resources::newBoundary();

    resources::FetchJob job;
    job.url = server.url("/multipart");
    job.method = "POST";
    job.body = resources::encodeMultipart(parts, 2, boundary);
    job.headers = {"content-type", "multipart/form-data; boundary=" + boundary};
    const int pendingBefore = resources::pendingRequests();

    std::unique_ptr<resources::FetchOutcome> got;
    resources::startFetch(std::move(job), [&got](resources::FetchOutcome&& o) { got = std::make_unique<resources::FetchOutcome>(std::move(o)); });
    EXPECT_EQ(resources::pendingRequests(), pendingBefore + 1);
    for (int i = 0; i < 2000 && !got; ++i) {
        mainDrain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(resources::pendingRequests(), pendingBefore);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->status, 200);
    const std::string answer(got->body.begin(), got->body.end());
    EXPECT_EQ(answer,
              R"([{"name": "title", "filename": null, "content_type": "text/plain", "hex": "68c3a96c6c6f"}, )"
              R"({"name": "blob", "filename": "b.bin", "content_type": "application/octet-stream", "hex": "010200fa"}])");

    Captured log;
    got->url = "http://user:secret@127.0.0.1/x";
    const int32_t stored = resources::storeFetched(*got);
    EXPECT_EQ(std::string(resources::bytes(stored)->begin(), resources::bytes(stored)->end()), answer);
    EXPECT_EQ(log.text, "[fetch] http://***@127.0.0.1/x -> id " + std::to_string(stored) + " (200, " +
                            std::to_string(answer.size()) + " bytes)\n");

    resources::FetchOutcome failed;
    EXPECT_EQ(resources::storeFetched(failed), -1);
}

}  // namespace
