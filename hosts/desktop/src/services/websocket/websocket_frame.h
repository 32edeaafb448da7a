#pragma once
// WebSocket framing for the client side: building masked frames, and reading frames from a byte
// source into messages. No sockets and no threads here: the connection code (websocket_client.cpp) hands
// in a receive function and a handler, so tests drive the reader with scripted byte chunks.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ws {

/// Largest frame payload and largest assembled message, in bytes (both inclusive).
constexpr uint64_t kMaxMessageBytes = 33'554'432;

enum Opcode : uint8_t {
    kOpContinuation = 0,
    kOpText = 1,
    kOpBinary = 2,
    kOpClose = 8,
    kOpPing = 9,
    kOpPong = 10,
};

/// One complete client frame: FIN set, the mask bit set, the payload XORed with maskKey's bytes
/// lowest first. Lengths above 125 use the 16-bit form up to 65,535, else the 64-bit form.
std::string encodeFrame(uint8_t opcode, std::string_view payload, uint32_t maskKey);

/// Pulls bytes from a source on demand and keeps what a read did not consume, so bytes that arrive
/// with the handshake response stay for the frame reader.
class RecvBuffer {
public:
    /// Reads up to `capacity` bytes into `out`; 0 or less ends the stream.
    using Source = std::function<ssize_t(uint8_t* out, size_t capacity)>;
    static constexpr size_t kChunk = 4096;

    explicit RecvBuffer(Source source) : mSource(std::move(source)) {}

    /// Makes at least n bytes available; false when the source ended first.
    [[nodiscard]] bool fill(size_t n);
    /// Reads once more from the source, appending; false when it ended.
    [[nodiscard]] bool more();
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(mBytes.data()) + mStart; }
    size_t size() const { return mBytes.size() - mStart; }
    void consume(size_t n);

private:
    Source mSource;
    std::string mBytes;
    size_t mStart = 0;
};

/// What the frame reader reports, in the order the frames arrive.
struct FrameHandler {
    virtual ~FrameHandler() = default;
    /// A complete message (text and binary alike, fragments joined).
    virtual void onMessage(std::string message) = 0;
    /// A ping; returns false when the pong cannot be sent, which ends reading.
    virtual bool onPing(std::string_view payload) = 0;
    /// The server's close frame with its payload (a status code and a reason, or nothing).
    virtual void onCloseFrame(std::string_view payload) = 0;
    /// A frame the protocol forbids a server to send (why, in a few words); reading ends after it.
    virtual void onProtocolError(std::string_view reason) = 0;
};

enum class ReadEnd {
    kCloseFrame,  // the server sent a close frame (onCloseFrame was called)
    kStreamEnd,   // the source ended, also in the middle of a frame
    kOversized,   // a frame or the message being assembled would pass kMaxMessageBytes
    kPingFailed,  // onPing returned false
    kProtocolError,  // a frame no server may send (onProtocolError was called)
};

/// Reads frames until one of the ends above. Pongs are skipped. A frame no server may send ends
/// the reading before its payload is read: a masked frame, a reserved bit set (no extension is
/// ever negotiated), a reserved opcode, and a control frame that is fragmented or longer than 125
/// bytes. The size check is made on the announced length before any payload byte is read.
ReadEnd readFrames(RecvBuffer& in, FrameHandler& handler);

}  // namespace ws
