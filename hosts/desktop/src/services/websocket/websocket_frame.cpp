/*
 * Builds masked client frames and turns a byte stream back into messages. The reader pulls bytes
 * through a RecvBuffer, judges the first two header bytes, then decodes the length, and takes in
 * the payload only once the size limit has passed. Data frames collect in one local message until
 * a frame with FIN arrives; ping, close and protocol errors go straight to the handler. The
 * handler runs on the calling thread, between reads, so reading waits while it works.
 */
#include "services/websocket/websocket_frame.h"

#include <cstdio>

namespace ws {

std::string encodeFrame(uint8_t opcode, std::string_view payload, uint32_t maskKey) {
    const uint64_t length = payload.size();
    std::string frame;
    // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask key.
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    if (length <= 125) {
        frame.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        // The length goes out high byte first: a payload of 300 bytes gives 0xFE, 0x01, 0x2C.
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(length >> 8));
        frame.push_back(static_cast<char>(length));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(length >> shift));
    }
    const uint8_t key[4] = {static_cast<uint8_t>(maskKey), static_cast<uint8_t>(maskKey >> 8),
                            static_cast<uint8_t>(maskKey >> 16), static_cast<uint8_t>(maskKey >> 24)};
    frame.append(reinterpret_cast<const char*>(key), 4);
    const size_t start = frame.size();
    frame.append(payload);
    for (size_t i = 0; i < payload.size(); ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ key[i & 3]);
    return frame;
}

// Growing or erasing may move the storage, so a pointer from data() must not be kept across this
// call. Erasing waits until at least about half the bytes are consumed, which keeps the cost of
// moving the rest in proportion to what was dropped.
bool RecvBuffer::more() {
    // Drop consumed bytes before growing, so the buffer stays as large as one message at most.
    if (mStart > 0 && mStart >= mBytes.size() / 2) {
        mBytes.erase(0, mStart);
        mStart = 0;
    }
    const size_t old = mBytes.size();
    mBytes.resize(old + kChunk);
    ssize_t n = mSource(reinterpret_cast<uint8_t*>(mBytes.data()) + old, kChunk);
    if (n <= 0) {
        mBytes.resize(old);
        return false;
    }
    // The source may deliver less than a chunk, so the unused tail is cut off; otherwise size()
    // would count zero bytes that never arrived.
    mBytes.resize(old + static_cast<size_t>(n));
    return true;
}

bool RecvBuffer::fill(size_t n) {
    while (size() < n) {
        if (!more()) return false;
    }
    return true;
}

void RecvBuffer::consume(size_t n) {
    mStart += n < size() ? n : size();
    if (mStart == mBytes.size()) {
        mBytes.clear();
        mStart = 0;
    }
}

namespace {

// Control frames carry at most this many payload bytes.
constexpr uint64_t kMaxControlBytes = 125;

// True for 3 to 7 and 11 to 15, so past this check the control opcodes left are 8, 9 and 10.
bool isReservedOpcode(uint8_t opcode) { return (opcode > kOpBinary && opcode < kOpClose) || opcode > kOpPong; }

/// Why a server may not send a frame with this header, or "" when it may. Decided from the first
/// two bytes alone, so no further byte is awaited for a frame that is refused.
std::string headerProblem(uint8_t b0, uint8_t b1) {
    const uint8_t opcode = b0 & 0x0F;
    if ((b1 & 0x80) != 0) return "the server sent a masked frame";
    if ((b0 & 0x70) != 0) {
        char text[80];
        snprintf(text, sizeof text, "the server set reserved bits (0x%02x) without an extension", b0 & 0x70);
        return text;
    }
    if (isReservedOpcode(opcode)) return "the server sent reserved opcode " + std::to_string(opcode);
    if ((opcode & 0x08) != 0) {
        const std::string named = "control frame (opcode " + std::to_string(opcode) + ")";
        if ((b0 & 0x80) == 0) return "the server sent a fragmented " + named;
        // 126 and 127 announce an extended length, which a control frame never needs.
        if ((b1 & 0x7F) > kMaxControlBytes) return "the server sent a " + named + " above 125 bytes";
    }
    return {};
}

}  // namespace

ReadEnd readFrames(RecvBuffer& in, FrameHandler& handler) {
    std::string message;
    for (;;) {
        if (!in.fill(2)) return ReadEnd::kStreamEnd;
        const uint8_t b0 = in.data()[0];
        const uint8_t b1 = in.data()[1];
        in.consume(2);
        if (const std::string problem = headerProblem(b0, b1); !problem.empty()) {
            handler.onProtocolError(problem);
            return ReadEnd::kProtocolError;
        }
        const bool fin = (b0 & 0x80) != 0;
        const uint8_t opcode = b0 & 0x0F;
        uint64_t length = b1 & 0x7F;
        if (length >= 126) {
            const size_t extra = length == 126 ? 2 : 8;
            if (!in.fill(extra)) return ReadEnd::kStreamEnd;
            length = 0;
            // The bytes arrive high byte first: 0x01, 0x2C gives 1 * 256 + 44 = 300.
            for (size_t i = 0; i < extra; ++i) length = (length << 8) | in.data()[i];
            in.consume(extra);
        }
        // The announced length is tested alone first, because a 64-bit length near the maximum
        // would wrap the sum and pass the second test.
        if (length > kMaxMessageBytes || message.size() + length > kMaxMessageBytes) return ReadEnd::kOversized;

        const size_t size = static_cast<size_t>(length);
        if (!in.fill(size)) return ReadEnd::kStreamEnd;
        std::string payload(reinterpret_cast<const char*>(in.data()), size);
        in.consume(size);

        switch (opcode) {
            case kOpContinuation:
            case kOpText:
            case kOpBinary:
                if (message.empty()) message = std::move(payload);
                else message += payload;
                if (fin) {
                    handler.onMessage(std::move(message));
                    // A moved-from string has an unspecified value, so it is cleared before the
                    // next message tests it with empty().
                    message.clear();
                }
                break;
            case kOpClose:
                handler.onCloseFrame(payload);
                return ReadEnd::kCloseFrame;
            case kOpPing:
                if (!handler.onPing(payload)) return ReadEnd::kPingFailed;
                break;
            default:
                break;  // pongs
        }
    }
}

}  // namespace ws
