// The WebSocket client's readers on a server's byte stream: the handshake response (header read
// and check), then frames. The first byte sets how many bytes each read of the source returns,
// so split headers and frames are covered; the rest is the stream. The same bytes also go
// through the address parser.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "services/websocket/websocket_frame.h"
#include "services/websocket/websocket_handshake.h"

namespace {

struct Handler : ws::FrameHandler {
    void onMessage(std::string) override {}
    bool onPing(std::string_view payload) override { return payload.size() != 3; }
    void onCloseFrame(std::string_view) override {}
    void onProtocolError(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t chunk = data[0] % 64 + 1;
    const uint8_t* next = data + 1;
    size_t left = size - 1;
    const std::string_view stream(reinterpret_cast<const char*>(next), left);
    ws::RecvBuffer in([&](uint8_t* out, size_t capacity) -> ssize_t {
        const size_t n = std::min({capacity, chunk, left});
        memcpy(out, next, n);
        next += n;
        left -= n;
        return static_cast<ssize_t>(n);
    });
    std::string header;
    if (ws::readResponseHeader(in, header) == ws::HeaderRead::kComplete)
        (void)ws::checkResponse(header, "dGhlIHNhbXBsZSBub25jZQ==");
    Handler handler;
    (void)ws::readFrames(in, handler);

    ws::WsUrl url;
    std::string error;
    if (ws::parseUrl(stream, url, error)) (void)ws::handshakeRequest(url, "key");
    return 0;
}
