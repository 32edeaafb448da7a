/*
 * Exercises the HTTP client over real sockets on the loopback address: blocking requests, streamed
 * and cached ones, and transfers that answer through a callback. The Http fixture keeps one
 * TestServer for a whole suite, whose paths echo a request, count visits, redirect or never
 * answer, and CachedHttp adds a fresh cache directory for each test. Callbacks write into locals
 * of the test, so a test has to see them answered, by waiting or by a stop, before it returns. Log
 * sinks are process-wide and are put back after use.
 */
#include "services/http/http_client.h"

#include <gtest/gtest.h>
#include <runtime/device_cache.h>
#include <sys/time.h>
#include <core/log.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/io_pool.h"
#include "test_server.h"

#include "no_descriptors.h"
#include "scratch_dir.h"

namespace {

// Copies by length, so zero bytes in a body survive the conversion.
std::string text(const HttpBytes& b) { return std::string(b.begin(), b.end()); }

/// A server on 127.0.0.1 that answers one request with the request's own header text as the body
/// (no header count limit, unlike the Python server).
class RawServer {
public:
    // The port is left zero, so the system picks a free one and getsockname reads it back. If any
    // call fails, mPort stays 0, ok() is false and no thread is started.
    RawServer() {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(mFd, 4) != 0 ||
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        mPort = ntohs(a.sin_port);
        mThread = std::thread([this] { serveOne(); });
    }
    // The shutdown comes first because it wakes a thread still blocked in accept, without which
    // the join could wait forever. The descriptor is closed last, once no thread uses it.
    ~RawServer() {
        ::shutdown(mFd, SHUT_RDWR);
        if (mThread.joinable()) mThread.join();
        ::close(mFd);
    }
    bool ok() const { return mPort > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/raw"; }

private:
    void serveOne() {
        const int c = ::accept(mFd, nullptr, nullptr);
        if (c < 0) return;
        // A client that connects and then goes quiet makes recv fail after 20 seconds, so the
        // thread ends and the destructor can join it.
        timeval limit{20, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string request;
        char buf[65536];
        // One recv may bring only a part of a long header, so reading goes on until the blank line
        // that ends it.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        const std::string all = head + request;
        // send may take fewer bytes than offered, so sent marks where the next call goes on.
        // MSG_NOSIGNAL turns a client that has gone away into an error result instead of a signal
        // that ends the process.
        for (size_t sent = 0; sent < all.size();) {
            const ssize_t n = ::send(c, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::close(c);
    }

    int mFd = -1;
    int mPort = 0;
    std::thread mThread;
};

class Http : public testing::Test {
protected:
    // Runs once for each suite. CachedHttp inherits it, so that suite gets a server of its own in
    // the same static member after the Http suite has released the first.
    static void SetUpTestSuite() { sServer = std::make_unique<TestServer>(); }
    static void TearDownTestSuite() { sServer.reset(); }
    void SetUp() override { ASSERT_TRUE(sServer->ok()); }

    static std::string url(const std::string& path) { return sServer->url(path); }

    struct Answer {
        bool ok;
        int status;
        std::string body;
    };
    static Answer get(const std::string& u, const std::string& method = "GET", const std::string& body = {},
                      const std::vector<std::string>& headers = {}, int timeoutMs = 0) {
        HttpBytes out;
        // No server sends -7, so finding it afterwards means the client never wrote a status.
        int status = -7;
        bool ok = httpRequest(u, method, body, headers, out, status, timeoutMs);
        return {ok, status, text(out)};
    }

    static std::unique_ptr<TestServer> sServer;
};
std::unique_ptr<TestServer> Http::sServer;

TEST_F(Http, GetsBodiesAndErrorStatuses) {
    Answer a = get(url("/json"));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"hello": "world", "n": 42})");

    // An error status is a completed transfer with the server's body.
    a = get(url("/status/404"));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "status 404");

    a = get(url("/bytes/0"));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "");

    // HEAD: the status without a body, and no wait for the announced one.
    a = get(url("/json"), "HEAD", {}, {}, 5000);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "");
}

TEST_F(Http, MethodsBodiesAndHeaders) {
    struct Case {
        const char* what;
        std::string method, body;
        std::vector<std::string> headers;
        // Parts that the echoed request must contain, and parts that it must not.
        std::vector<std::string> want, refuse;
    };
    // The headers are a flat list of name, value, name, value. /echo describes the request it
    // received, with the body in hex: "a=1" comes back as 613d31. The body with a zero byte is
    // built with its length, 3, because a plain literal would end at the zero.
    const Case cases[] = {
        {"plain GET", "GET", "", {}, {R"("method": "GET")", R"("User-Agent", "vor-pane-desktop/1.0")"}, {}},
        {"empty method", "", "", {}, {R"("method": "GET")"}, {}},
        {"GET with a body is a POST", "GET", "a=1", {}, {R"("method": "POST")", R"("body_hex": "613d31")"}, {}},
        {"empty method with a body is a POST", "", "x", {}, {R"("method": "POST")"}, {}},
        {"lower-case get is sent as written", "get", "", {}, {R"("method": "get")"}, {}},
        {"PUT keeps its body", "PUT", "q", {}, {R"("method": "PUT")", R"("body_hex": "71")"}, {}},
        {"a body may hold zero bytes", "POST", std::string("a\0b", 3), {}, {R"("body_hex": "610062")"}, {}},
        {"header pairs", "GET", "", {"X-A", "1", "X-B", "two"}, {R"(["X-A", "1"])", R"(["X-B", "two"])"}, {}},
        {"a last name without value is dropped", "GET", "", {"X-A", "1", "X-B"}, {R"(["X-A", "1"])"}, {"X-B"}},
        {"a single string sends no header", "GET", "", {"X-A"}, {}, {"X-A"}},
        {"an empty value is sent empty", "GET", "", {"X-Empty", "", "X-B", "2"}, {R"(["X-Empty", ""])", R"(["X-B", "2"])"}, {}},
        {"Cookie is the script's to send", "GET", "", {"Cookie", "s=1"}, {R"(["Cookie", "s=1"])"}, {}},
        // Sent as its UTF-8 bytes (the server reads bytes as Latin-1).
        {"a value above U+007F", "GET", "", {"X-U", "caf\xc3\xa9"}, {R"(["X-U", "caf\u00c3\u00a9"])"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = get(url("/echo"), c.method, c.body, c.headers);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.status, 200);
        for (const std::string& w : c.want) EXPECT_NE(a.body.find(w), std::string::npos) << w << "\n" << a.body;
        for (const std::string& r : c.refuse) EXPECT_EQ(a.body.find(r), std::string::npos) << r << "\n" << a.body;
    }
}

// A name a browser keeps for itself refuses the whole request with one line: nothing reaches the
// server, so neither the host nor the framing of a kept-alive connection is the script's to steer.
TEST_F(Http, ForbiddenHeaderNamesRefuseTheRequest) {
    // Longer than the Content-Length of 3 in the second list. Were that header sent, a server
    // would take 3 bytes as the body and the other 35 as the start of the next request on the
    // connection.
    const std::string body(38, 'b');
    const std::vector<std::vector<std::string>> lists = {
        {"Host", "evil.example"},
        {"X-A", "1", "Content-Length", "3"},
        {"transfer-encoding", "chunked"},
        {"Connection", "close"},
        {"Sec-Fetch-Site", "none"},
        {"Proxy-Authorization", "Basic eA=="},
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        const std::vector<std::string>& headers = lists[i];
        // Each list ends with the refused pair, so its name is the last but one string: index 2 of
        // the four in the Content-Length list.
        SCOPED_TRACE(headers[headers.size() - 2]);
        // A path of its own for each list, so the visit count asked for below belongs to this
        // request alone.
        const std::string path = "/echo/forbidden-" + std::to_string(i);
        std::vector<std::string> lines;
        pkgSetLogSink([&lines](int, const char* text) { lines.emplace_back(text); });
        const Answer a = get(url(path), "POST", body, headers);
        // The sink refers to lines, which ends with this loop turn, so it is removed here. The
        // /seen request below then adds nothing to the list either.
        pkgSetLogSink({});
        EXPECT_FALSE(a.ok);
        // Comparing the whole vector also rules out a second line.
        EXPECT_EQ(lines, std::vector<std::string>{"[http] request refused: a script may not set this header"});
        EXPECT_EQ(get(url("/seen" + path)).body, "0");  // the server never saw it
    }
}

// A request with very many headers sends every one, in order (the header list is built in time
// linear in its length; bench/http_bench measures it).
TEST_F(Http, ManyHeadersAreSentInOrder) {
    constexpr int kHeaders = 20000;
    RawServer raw;
    ASSERT_TRUE(raw.ok());
    std::vector<std::string> headers;
    for (int i = 0; i < kHeaders; ++i) {
        headers.push_back("X-H" + std::to_string(i));
        headers.push_back(std::to_string(i));
    }
    HttpBytes out;
    int status = 0;
    ASSERT_TRUE(httpRequest(raw.url(), "GET", {}, headers, out, status, 20000));
    EXPECT_EQ(status, 200);
    const std::string request = text(out);
    // Each search starts at the previous match, so a header out of order is not found. It starts
    // at the match and not behind it because neighbours share a line break: the one that ends
    // "X-H1: 1" also begins the line of X-H2.
    size_t at = 0;
    for (int i = 0; i < kHeaders; ++i) {
        const std::string line = "\r\nX-H" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
        at = request.find(line, at);
        ASSERT_NE(at, std::string::npos) << i;
    }
}

TEST_F(Http, FailedTransfersKeepTheStatusAndEmptyTheBody) {
    const int closed = unusedPort();
    struct Case {
        const char* what;
        std::string url;
        int timeoutMs;
    };
    // Some of these never reach a server, while others, such as the redirects, fail after one has
    // answered. The outcome must be the same for both kinds.
    const Case cases[] = {
        {"no listener", "http://127.0.0.1:" + std::to_string(closed) + "/x", 0},
        {"time limit on a server that never answers", url("/hang"), 300},
        {"file URL", "file:///etc/passwd", 0},
        {"other scheme", "ftp://127.0.0.1:" + std::to_string(sServer->port()) + "/", 0},
        {"redirect to a file URL", url("/to-file"), 0},
        {"more than 20 redirects", url("/redirect/21"), 0},
        {"malformed URL", "http://", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both outputs start with recognisable values: a failure must empty the body but leave the
        // status alone. In the redirect cases too, the status of an intermediate answer must not
        // show up as the result.
        HttpBytes out{1, 2, 3};
        int status = -7;
        EXPECT_FALSE(httpRequest(c.url, "GET", {}, {}, out, status, c.timeoutMs));
        EXPECT_EQ(status, -7);
        EXPECT_TRUE(out.empty());
    }
    // Twenty redirects are followed.
    Answer a = get(url("/redirect/20"));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    // The length is given because the first expected byte is zero, which would make a plain
    // literal empty.
    EXPECT_EQ(a.body, std::string("\0\1\2", 3));
}

TEST_F(Http, StreamingGet) {
    struct Seen {
        int sizeCalls = 0;
        // Differs from any real length and from -1, so it shows that onSize was never called.
        int64_t announced = -2;
        size_t bytes = 0;
        int chunks = 0;
        bool refuse = false;
        bool ordered = true;
    };
    auto onSize = [](void* u, int64_t length) {
        auto* s = static_cast<Seen*>(u);
        ++s->sizeCalls;
        s->announced = length;
    };
    auto onData = [](void* u, const uint8_t* bytes, size_t n) {
        auto* s = static_cast<Seen*>(u);
        // The server's byte at offset k is k modulo 256, so offset 300 holds 44. s->bytes is the
        // offset at which this chunk begins and may only grow after the loop.
        for (size_t i = 0; i < n; ++i)
            if (bytes[i] != static_cast<uint8_t>((s->bytes + i) & 0xff)) s->ordered = false;
        s->bytes += n;
        ++s->chunks;
        // Returning false ends the transfer and makes the whole call fail.
        return !s->refuse;
    };

    Seen all;
    EXPECT_TRUE(desktopHttpGetStream(url("/bytes/300000").c_str(), &all, onSize, onData));
    EXPECT_EQ(all.sizeCalls, 1);
    EXPECT_EQ(all.announced, 300000);
    EXPECT_EQ(all.bytes, 300000u);
    EXPECT_TRUE(all.ordered);

    Seen refused;
    refused.refuse = true;
    EXPECT_FALSE(desktopHttpGetStream(url("/bytes/300000").c_str(), &refused, onSize, onData));
    EXPECT_EQ(refused.sizeCalls, 1);
    // Exactly one chunk: nothing more is delivered once the receiver has refused.
    EXPECT_EQ(refused.chunks, 1);

    Seen missing;
    // Unlike httpRequest, the streaming call treats an error status as a failure.
    EXPECT_FALSE(desktopHttpGetStream(url("/status/404").c_str(), &missing, onSize, onData));
    EXPECT_FALSE(desktopHttpGetStream(nullptr, &missing, nullptr, nullptr));
    // Both callbacks may be null; the transfer still runs and reports success.
    EXPECT_TRUE(desktopHttpGetStream(url("/bytes/10").c_str(), nullptr, nullptr, nullptr));
}

TEST(RedactUrl, HidesCredentialsQueriesAndFragments) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"http://u:p@host/x", "http://***@host/x"},
        {"https://user@host:8080", "https://***@host:8080"},
        {"http://host/a@b", "http://host/a@b"},
        {"http://a:b@c@host/?q=@", "http://***@host/?***"},
        {"http://host", "http://host"},
        {"id:12", "id:12"},
        // Queries and fragments may carry tokens.
        {"http://user:pw@host/bad.js?token=TOKSECRET#frag", "http://***@host/bad.js?***#***"},
        {"http://host/a.js?t=1", "http://host/a.js?***"},
        {"http://host/a.js#k", "http://host/a.js#***"},
        {"http://host?t=1", "http://host?***"},
        {"http://u@host#f?not-a-query", "http://***@host#***"},
        {"http://host/a.js?#", "http://host/a.js?#"},
        {"http://host/a.js??x#y#z", "http://host/a.js?***#***"},
        {"http://host/p?next=http://u:pw@other/", "http://host/p?***"},
        {"/srv/app.js?x=1", "/srv/app.js?x=1"},  // a path, not a URL
        // The user information ends at the last '@' before the path, query or fragment.
        {"ws://user:s3cretPW@127.0.0.1:18901/", "ws://***@127.0.0.1:18901/"},
        {"ws://[::1]:18901/?k=1#f", "ws://[::1]:18901/?***#***"},
        // An authority that does not parse (its port "se") hides everything after the scheme.
        {"http://user:se/cretPW@127.0.0.1/", "http://***"},
        {"http://[::1/secret", "http://***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(redactUrl(c.in), c.out);
    }
}

class CachedHttp : public Http {
protected:
    // The base SetUp checks the server first. The cache is then reset before it is pointed at the
    // new directory, so nothing from an earlier test carries over.
    void SetUp() override {
        Http::SetUp();
        mDir = scratchDir("http-cache");
        cache::reset();
        pkgCacheConfigure(mDir.c_str(), 1 << 20);
        mArea = pkgCacheArea();
    }
    // The cache lets go of its state before the directory under it is deleted.
    void TearDown() override {
        cache::reset();
        std::filesystem::remove_all(mDir);
    }
    struct Answer {
        bool ok;
        int status;
        bool fromCache;
        std::string body;
    };
    // The modes, as the cases below use them: 0 is none, 1 force-cache, 2 fallback and 3 no-store.
    Answer cached(const std::string& u, int mode, const std::string& method = "GET", const std::string& body = {}) {
        HttpBytes out;
        int status = -7;
        // Starts true, so an answer from the network has to clear it.
        bool fromCache = true;
        bool ok = httpRequestCached(u, method, body, {}, mode, mArea, 0, out, status, fromCache);
        return {ok, status, fromCache, text(out)};
    }
    // Asks the cache directly, with the URL as the key, so storage is checked apart from what the
    // request reported.
    bool kept(const std::string& u) {
        size_t n = 0;
        uint8_t* b = pkgCacheRead(mArea, u.c_str(), &n);
        free(b);
        return b != nullptr;
    }

    std::filesystem::path mDir;
    int mArea = 0;
};

TEST_F(CachedHttp, ForceCacheAnswersASecondTimeWithoutTheNetwork) {
    // No other test uses this path, so the count read at the end covers just these two requests.
    const std::string u = url("/echo/cached-once");
    Answer first = cached(u, 1);
    EXPECT_TRUE(first.ok);
    EXPECT_FALSE(first.fromCache);
    EXPECT_EQ(first.status, 200);
    Answer second = cached(u, 1);
    EXPECT_TRUE(second.ok);
    EXPECT_TRUE(second.fromCache);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(get(url("/seen/echo/cached-once")).body, "1");  // only the first reached the server
}

TEST_F(CachedHttp, WhatIsKeptAndWhenTheCopyIsUsed) {
    // Nothing listens on that port, so a good answer for this URL can only come from the stored
    // copy.
    const std::string gone = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/gone";
    // Seed a copy for the unreachable URL, as an earlier run would have left it.
    pkgCacheWrite(mArea, gone.c_str(), "old", 3);

    struct Case {
        const char* what;
        std::string url;
        int mode;
        std::string method, body;
        bool ok;
        int status;
        bool fromCache;
        bool keptAfter;
    };
    // The different query strings give the cases separate cache keys, so a copy kept by one cannot
    // change the result of the next. The last case appends "2" to the seeded URL to get a key with
    // no copy.
    const Case cases[] = {
        {"no mode does not keep", url("/bytes/5?a"), 0, "GET", "", true, 200, false, false},
        {"no-store does not keep", url("/bytes/5?b"), 3, "GET", "", true, 200, false, false},
        {"fallback keeps a 200", url("/bytes/5?c"), 2, "GET", "", true, 200, false, true},
        {"force-cache keeps a 200", url("/bytes/5?d"), 1, "", "", true, 200, false, true},
        {"a 404 is neither kept nor replaced", url("/status/404"), 2, "GET", "", true, 404, false, false},
        {"POST neither reads nor writes", url("/echo?e"), 1, "POST", "x", true, 200, false, false},
        {"a GET with a body is sent as a POST and not kept", url("/echo?f"), 1, "GET", "x", true, 200, false, false},
        {"fallback uses the copy when the transfer fails", gone, 2, "GET", "", true, 200, true, true},
        {"force-cache uses the copy", gone, 1, "GET", "", true, 200, true, true},
        {"no mode never reads the copy", gone, 0, "GET", "", false, -7, false, true},
        {"a miss then a failed transfer fails", gone + "2", 1, "GET", "", false, -7, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer a = cached(c.url, c.mode, c.method, c.body);
        EXPECT_EQ(a.ok, c.ok);
        // The seeded copy was written as bare bytes, yet an answer from it reports 200. A failure
        // without a copy leaves the -7 in place.
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.fromCache, c.fromCache);
        EXPECT_EQ(kept(c.url), c.keptAfter);
        // Just the cases on the seeded URL answer from the cache, so the body is known.
        if (c.fromCache) {
            EXPECT_EQ(a.body, "old");
        }
    }
}

TEST_F(Http, FetchAsyncAnswersOnTheMainThread) {
    struct Result {
        bool done = false;
        std::thread::id thread;
        HttpBytes body;
        int status = -1;
        bool ok = false;
    };
    // The callback keeps a reference to r, so the Result has to live until the answer has come. No
    // lock is needed: the answer is delivered inside mainDrain, on the thread that reads it.
    auto start = [](const std::string& u, Result& r) {
        hostFetchAsync(u, [&r](HttpBytes&& body, int status, bool ok) {
            r = Result{true, std::this_thread::get_id(), std::move(body), status, ok};
        }, 0);
    };
    Result good, bad;
    start(url("/bytes/4"), good);
    start("http://127.0.0.1:" + std::to_string(unusedPort()) + "/", bad);
    // The answers wait until this thread drains them, so sleeping alone would never finish. 2000
    // turns of 2 ms give both transfers at least 4 seconds.
    for (int i = 0; i < 2000 && !(good.done && bad.done); ++i) {
        mainDrain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(good.done && bad.done);
    EXPECT_EQ(good.thread, std::this_thread::get_id());
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.status, 200);
    EXPECT_EQ(good.body, (HttpBytes{0, 1, 2, 3}));
    EXPECT_FALSE(bad.ok);
    // The callback gets 0 for a failed transfer, where httpRequest leaves the caller's status
    // untouched.
    EXPECT_EQ(bad.status, 0);
    EXPECT_TRUE(bad.body.empty());
}

/// Starts a transfer and waits (by time, at most 20 s) for its result.
HttpResult transfer(const std::string& u) {
    // The callback shares ownership of the promise, because it may still run after the wait below
    // has given up and this function has returned.
    auto got = std::make_shared<std::promise<HttpResult>>();
    std::future<HttpResult> result = got->get_future();
    HttpJob job;
    job.url = u;
    httpStart(std::move(job), [got](HttpResult&& r) { got->set_value(std::move(r)); });
    // Status -1 tells a missing answer apart from a transfer that ended in failure.
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return HttpResult{false, -1, false, {}};
    return result.get();
}

// Slow transfers never hold back another: forty that wait on a server that never answers, and
// one to a healthy server started after them answers while they all still wait.
TEST_F(Http, TransfersDoNotWaitForSlowOnes) {
    std::atomic<int> slowEnded{0};
    for (int i = 0; i < 40; ++i) {
        HttpJob job;
        job.url = url("/hang");
        // Long enough for the healthy request to finish first. If it had to wait for these to run
        // out, slowEnded would no longer be 0 when it is checked.
        job.timeoutMs = 10000;
        httpStart(std::move(job), [&slowEnded](HttpResult&&) { ++slowEnded; });
    }
    const HttpResult healthy = transfer(url("/json"));
    EXPECT_EQ(slowEnded.load(), 0);
    EXPECT_TRUE(healthy.ok);
    EXPECT_EQ(healthy.status, 200);
    httpStop();  // the slow ones fail at once
    // Read without waiting: httpStop returns only after the callbacks have run, which also means
    // none of them can touch slowEnded later.
    EXPECT_EQ(slowEnded.load(), 40);
}

// Transfers of an ended group fail at once, running or not yet started; another group's go on.
TEST_F(Http, AnEndedGroupsTransfersFail) {
    auto mine = std::make_shared<HttpGroup>(), other = std::make_shared<HttpGroup>();
    std::atomic<int> mineEnded{0}, otherEnded{0};
    for (int i = 0; i < 10; ++i) {
        HttpJob job;
        job.url = url("/hang");
        job.timeoutMs = 20000;
        // Odd numbers go to mine and even ones to other, so each group holds 5 of the 10
        // transfers.
        job.group = i % 2 ? mine : other;
        httpStart(std::move(job), [&, i](HttpResult&& r) {
            EXPECT_FALSE(r.ok);
            ++(i % 2 ? mineEnded : otherEnded);
        });
    }
    httpEndGroup(*mine);
    // Waits for about 10 seconds at least, half the 20 second limit of the jobs, so an answer seen
    // in time comes from ending the group and not from a timeout.
    for (int i = 0; i < 2000 && mineEnded.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(mineEnded.load(), 5);
    EXPECT_EQ(otherEnded.load(), 0);
    // A job of the ended group started later fails at once, on the caller's thread.
    HttpJob late;
    late.url = url("/json");
    late.group = mine;
    // A plain bool is enough, as the callback runs inside httpStart on this thread.
    bool answered = false;
    httpStart(std::move(late), [&answered](HttpResult&& r) { answered = !r.ok; });
    EXPECT_TRUE(answered);
    // The other group is ended too, so that its callbacks run while the counters they refer to
    // still exist.
    httpEndGroup(*other);
    for (int i = 0; i < 2000 && otherEnded.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(otherEnded.load(), 5);
}

// Stops race starts from other threads: every transfer is answered exactly once, no stop waits
// for a thread that missed it, and transfers work after the last stop.
TEST_F(Http, StopsAndStartsFromOtherThreadsNeverMeet) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/";
    constexpr int kThreads = 4, kRounds = 40, kPerRound = 5;
    std::atomic<int> answered{0};
    std::vector<std::thread> starters;
    for (int t = 0; t < kThreads; ++t) {
        starters.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                for (int i = 0; i < kPerRound; ++i) {
                    HttpJob job;
                    // Mixes transfers that fail by themselves with ones that need a stop. Thread 0
                    // starts hanging ones for i = 0, 2 and 4, thread 1 for i = 1 and 3.
                    job.url = (i + t) % 2 ? closed : url("/hang");
                    job.timeoutMs = 20000;
                    httpStart(std::move(job), [&answered](HttpResult&&) { ++answered; });
                }
                // The pauses are 200, 400, 600 and 800 microseconds against 300 between stops, so
                // starts and stops keep meeting at different moments.
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (t + 1)));
            }
        });
    }
    for (int r = 0; r < kRounds; ++r) {
        httpStop();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    for (std::thread& t : starters) t.join();
    // Starters may go on after the last stop of the loop. With them joined, this stop ends what
    // they left hanging, and no new start can follow it.
    httpStop();
    // 4 * 40 * 5 = 800 answers: a lost one makes the count too small, a repeated one too large.
    EXPECT_EQ(answered.load(), kThreads * kRounds * kPerRound);
    EXPECT_FALSE(httpTransfersPending());
    const HttpResult after = transfer(url("/json"));
    EXPECT_TRUE(after.ok);
    EXPECT_EQ(after.status, 200);
}

// A transfer that finds no descriptor fails with one line; the next one, with descriptors, works.
TEST_F(Http, NoDescriptorLeftFailsTheTransferWithOneLine) {
    ASSERT_TRUE(transfer(url("/json")).ok);  // the transfer thread is running
    // A server the thread holds no connection to: the transfer needs a new socket.
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/";
    std::string log;
    pkgSetLogSink([&log](int, const char* text) { log += std::string(text) + "\n"; });
    HttpResult starved;
    {
        // Holds the descriptors for this block only. They have to be free again before the last
        // transfer, which is expected to work.
        NoDescriptors none;
        ASSERT_TRUE(none.active());
        starved = transfer(elsewhere);
    }
    // Removed before log goes out of scope, since the sink writes to it by reference.
    pkgSetLogSink({});
    EXPECT_FALSE(starved.ok);
    // Nothing listens on that port, so the transfer would fail in any case. Only this line shows
    // that the missing descriptor was the cause, and comparing the whole text proves it was logged
    // once.
    EXPECT_EQ(log, "[http] no file descriptor left for a transfer: " + elsewhere + "\n");
    const HttpResult after = transfer(url("/json"));
    EXPECT_TRUE(after.ok);
    EXPECT_EQ(after.status, 200);
}

}  // namespace
