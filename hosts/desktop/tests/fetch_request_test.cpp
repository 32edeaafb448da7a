#include "fetch_request.h"

#include <gtest/gtest.h>
#include <core/log.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "io.h"
#include "res.h"
#include "test_server.h"

namespace {

TEST(Multipart, EncodesTextAndBytePartsByteForByte) {
    const uint8_t three[] = {0, 0xff, 'z'};
    const int32_t id = res::onPutBytes(three, 3);
    const FetchFormEntry parts[] = {{"a", "1", -1, "ignored.txt"}, {"f", nullptr, id, nullptr}};
    const std::string b = res::newBoundary();
    const std::string want = "--" + b + "\r\n" +
                             "Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" +
                             "--" + b + "\r\n" +
                             "Content-Disposition: form-data; name=\"f\"; filename=\"file\"\r\n" +
                             "Content-Type: application/octet-stream\r\n\r\n" + std::string("\0\xff" "z", 3) +
                             "\r\n--" + b + "--\r\n";
    EXPECT_EQ(res::encodeMultipart(parts, 2, b), want);
}

TEST(Multipart, QuotesAndLineBreaksInNamesBecomeUnderscores) {
    const FetchFormEntry parts[] = {{"a\"b\nc\rd", "v\"\r\n", -1, nullptr},
                                   {"x", nullptr, 987654321, "f\"g.bin"}};  // no such buffer
    const std::string body = res::encodeMultipart(parts, 2, "B");
    EXPECT_NE(body.find("name=\"a_b_c_d\"\r\n\r\nv\"\r\n\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("name=\"x\"; filename=\"f_g.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--B--"),
              std::string::npos)
        << body;
}

TEST(Multipart, BoundariesAreFreshAndWellFormed) {
    const std::string a = res::newBoundary(), b = res::newBoundary();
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
    const int32_t id = res::onPutBytes(bytes, 4);
    const FetchFormEntry parts[] = {{"title", "h\u00e9llo", -1, nullptr}, {"blob", nullptr, id, "b.bin"}};
    const std::string boundary = res::newBoundary();

    res::FetchJob job;
    job.url = server.url("/multipart");
    job.method = "POST";
    job.body = res::encodeMultipart(parts, 2, boundary);
    job.headers = {"content-type", "multipart/form-data; boundary=" + boundary};
    const int pendingBefore = res::pendingRequests();

    std::unique_ptr<res::FetchOutcome> got;
    res::startFetch(std::move(job), [&got](res::FetchOutcome&& o) { got = std::make_unique<res::FetchOutcome>(std::move(o)); });
    EXPECT_EQ(res::pendingRequests(), pendingBefore + 1);
    for (int i = 0; i < 2000 && !got; ++i) {
        mainDrain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(res::pendingRequests(), pendingBefore);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->status, 200);
    const std::string answer(got->body.begin(), got->body.end());
    EXPECT_EQ(answer,
              R"([{"name": "title", "filename": null, "content_type": "text/plain", "hex": "68c3a96c6c6f"}, )"
              R"({"name": "blob", "filename": "b.bin", "content_type": "application/octet-stream", "hex": "010200fa"}])");

    Captured log;
    got->url = "http://user:secret@127.0.0.1/x";
    const int32_t stored = res::storeFetched(*got);
    EXPECT_EQ(std::string(res::bytes(stored)->begin(), res::bytes(stored)->end()), answer);
    EXPECT_EQ(log.text, "[fetch] http://***@127.0.0.1/x -> id " + std::to_string(stored) + " (200, " +
                            std::to_string(answer.size()) + " bytes)\n");

    res::FetchOutcome failed;
    EXPECT_EQ(res::storeFetched(failed), -1);
}

}  // namespace
