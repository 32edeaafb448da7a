// HTTP client throughput against a minimal loopback server, beside the curl command line doing the
// same transfers. Goals: 1,000 sequential and 4-parallel GETs of 1 KB within 1.5x of curl; a
// 100 MB body read at 500 MB/s or more; a request's headers cost time linear in their count (the
// headers/s of 60,000 headers at least half those of 15,000; libcurl refuses a request whose
// header text passes 1 MiB, about 65,000 such headers).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "services/http/http_client.h"
#include "services/io_pool.h"

namespace {

constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 100u * 1024 * 1024;
constexpr int kRequests = 1000;

// Keep-alive HTTP/1.1 server on 127.0.0.1: "/big" answers 100 MB, anything else 1 KB.
class LoopbackServer {
public:
    LoopbackServer() {
        mListen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(mListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(mListen, 128);
        getsockname(mListen, reinterpret_cast<sockaddr*>(&a), &len);
        mPort = ntohs(a.sin_port);
        mSmall.assign(kSmall, 'x');
        mLarge.assign(kLarge, 'y');
        std::thread([this] { acceptLoop(); }).detach();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(mPort) + path; }

private:
    void acceptLoop() {
        for (;;) {
            int c = accept(mListen, nullptr, nullptr);
            if (c < 0) return;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread([this, c] { serve(c); }).detach();
        }
    }
    void serve(int c) {
        std::string in;
        char buf[65536];
        for (;;) {
            size_t end, scanned = 0;
            while ((end = in.find("\r\n\r\n", scanned)) == std::string::npos) {
                scanned = in.size() < 3 ? 0 : in.size() - 3;
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) {
                    close(c);
                    return;
                }
                in.append(buf, static_cast<size_t>(n));
            }
            const bool big = in.compare(0, 8, "GET /big") == 0;
            in.erase(0, end + 4);
            const std::string& body = big ? mLarge : mSmall;
            std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            if (!writeAll(c, head.data(), head.size()) || !writeAll(c, body.data(), body.size())) {
                close(c);
                return;
            }
        }
    }
    static bool writeAll(int c, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    int mListen = -1;
    int mPort = 0;
    std::string mSmall, mLarge;
};

LoopbackServer& server() {
    static LoopbackServer s;
    return s;
}

bool get(const std::string& url, size_t want) {
    HttpBytes out;
    int status = 0;
    return httpRequest(url, "GET", {}, {}, out, status, 0) && status == 200 && out.size() == want;
}

void BM_SequentialGets(benchmark::State& state) {
    const std::string url = server().url("/small");
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i)
            if (!get(url, kSmall)) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_SequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();

// One GET carrying state.range(0) headers: the header list is built on the caller's thread (for a
// script's fetch, the frame's).
void BM_ManyHeaders(benchmark::State& state) {
    const std::string url = server().url("/small");
    std::vector<std::string> headers;
    for (int64_t i = 0; i < state.range(0); ++i) {
        headers.push_back("X-H" + std::to_string(i));
        headers.push_back(std::to_string(i));
    }
    get(url, kSmall);  // libcurl loads with the first transfer, outside the timing
    for (auto _ : state) {
        HttpBytes out;
        int status = 0;
        if (!httpRequest(url, "GET", {}, headers, out, status, 0) || status != 200) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ManyHeaders)->Arg(15000)->Arg(30000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four requests in flight at a time, on the IO pool as the fetch service runs them.
void BM_ParallelGets(benchmark::State& state) {
    static bool started = false;
    if (!started) {
        ioStart(4);
        started = true;
    }
    const std::string url = server().url("/small");
    for (auto _ : state) {
        std::atomic<int> done{0}, failed{0};
        for (int i = 0; i < kRequests; ++i)
            ioPost([&] {
                if (!get(url, kSmall)) ++failed;
                ++done;
            });
        while (done.load() < kRequests) std::this_thread::yield();
        if (failed.load()) state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_ParallelGets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeBody(benchmark::State& state) {
    const std::string url = server().url("/big");
    for (auto _ : state)
        if (!get(url, kLarge)) state.SkipWithError("request failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLarge));
}
BENCHMARK(BM_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();

// The curl command line: one process for the 1,000 URLs of a config file (serially, or four at a
// time with --parallel), bodies discarded.
void curlCli(benchmark::State& state, bool parallel) {
    char config[] = "/tmp/http-bench-XXXXXX";
    int fd = mkstemp(config);
    FILE* f = fdopen(fd, "w");
    const std::string url = server().url("/small");
    for (int i = 0; i < kRequests; ++i) fprintf(f, "url = \"%s\"\noutput = \"/dev/null\"\n", url.c_str());
    fclose(f);
    const std::string cmd = std::string("curl -s --no-progress-meter ") + (parallel ? "--parallel --parallel-max 4 " : "") + "-K " +
                            config;
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    unlink(config);
    state.SetItemsProcessed(state.iterations() * kRequests);
}
void BM_CurlCliSequentialGets(benchmark::State& state) { curlCli(state, false); }
void BM_CurlCliParallelGets(benchmark::State& state) { curlCli(state, true); }
BENCHMARK(BM_CurlCliSequentialGets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCliParallelGets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ioStop();
    return 0;
}
