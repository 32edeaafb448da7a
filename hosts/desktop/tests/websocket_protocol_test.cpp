// The WebSocket client's framing and handshake, driven with scripted byte chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "services/websocket/websocket_frame.h"
#include "services/websocket/websocket_handshake.h"

namespace {

// Serves the given byte chunks one per read (split when larger than the reader asks for), then
// ends the stream.
struct ChunkSource {
    std::deque<std::string> chunks;
    size_t offset = 0;  // into the front chunk
    int reads = 0;

    // The returned function holds a pointer to this object, so the ChunkSource must stay in place
    // and outlive the RecvBuffer built from it. A chunk must not be empty, since its read would
    // return 0, the same answer as the end of the stream.
    ws::RecvBuffer::Source fn() {
        return [this](uint8_t* out, size_t capacity) -> ssize_t {
            ++reads;
            if (chunks.empty()) return 0;
            const std::string& front = chunks.front();
            // One read never crosses a chunk boundary, so the chunk layout decides how many reads
            // a test sees. A 10-byte chunk read with a capacity of 4 gives 4, 4 and 2 bytes.
            const size_t n = std::min(capacity, front.size() - offset);
            memcpy(out, front.data() + offset, n);
            offset += n;
            if (offset == front.size()) {
                chunks.pop_front();
                offset = 0;
            }
            return static_cast<ssize_t>(n);
        };
    }
};

// A frame as a server sends it: unmasked unless a key is given.
std::string serverFrame(uint8_t first, const std::string& payload, const uint8_t* key = nullptr) {
    std::string f(1, static_cast<char>(first));
    const uint64_t n = payload.size();
    const char maskBit = key ? static_cast<char>(0x80) : 0;
    // The shortest length form that fits is used. 125 goes into the second byte itself; 300
    // becomes 126 followed by 0x01 0x2C; 70000 becomes 127 followed by eight bytes, highest first.
    // The casts to char keep just the low eight bits of each shifted value.
    if (n <= 125) {
        f.push_back(static_cast<char>(maskBit | n));
    } else if (n <= 0xFFFF) {
        f.push_back(static_cast<char>(maskBit | 126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n));
    } else {
        f.push_back(static_cast<char>(maskBit | 127));
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(n >> s));
    }
    std::string body = payload;
    if (key) {
        f.append(reinterpret_cast<const char*>(key), 4);
        // Masking XORs byte i with key byte i % 4, so the same step applied again restores the
        // payload.
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i % 4]);
    }
    return f + body;
}

// A header announcing a 64-bit length, with no payload behind it.
std::string longHeader(uint64_t length) {
    // 0x82 is a final binary frame, and 0x7F is the unmasked length code 127, which says that
    // eight length bytes follow.
    std::string f = "\x82\x7f";
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>(length >> s));
    return f;
}

// Writes each callback down as one line of text, so a test compares the kind, content and order of
// the events in a single check.
struct Recorder : ws::FrameHandler {
    std::vector<std::string> events;
    // What onPing answers; false stands for a pong that could not be sent.
    bool pingOk = true;
    void onMessage(std::string m) override { events.push_back("message " + m); }
    bool onPing(std::string_view p) override {
        events.push_back("ping " + std::string(p));
        return pingOk;
    }
    void onCloseFrame(std::string_view payload) override {
        // The status is two bytes, high byte first: 0x03 0xE8 gives 3 * 256 + 232 = 1000. The
        // payload must be empty or hold at least two bytes here. Text after the status is not
        // recorded.
        events.push_back(payload.empty() ? "close" : "close " + std::to_string(uint8_t(payload[0]) << 8 | uint8_t(payload[1])));
    }
    void onProtocolError(std::string_view reason) override { events.push_back("refused: " + std::string(reason)); }
};

TEST(WsFrame, EncodeChoosesLengthFormAndMasks) {
    struct Case { size_t length; std::vector<uint8_t> header; };
    // The lengths sit on both sides of each change of form: 125 and 126, then 65535 and 65536. The
    // second header byte has 0x80 set in each case because a client's frames are masked, even when
    // the payload is empty.
    const Case cases[] = {
        {0, {0x81, 0x80}},
        {125, {0x81, 0x80 | 125}},
        {126, {0x81, 0x80 | 126, 0x00, 0x7E}},
        {65535, {0x81, 0x80 | 126, 0xFF, 0xFF}},
        {65536, {0x81, 0x80 | 127, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    const uint32_t key = 0x44332211;  // goes out lowest byte first
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string payload(c.length, '\0');
        // The letters change from byte to byte, so a shifted or swapped byte shows in the
        // comparison below.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
        const std::string frame = ws::encodeFrame(ws::kOpText, payload, key);
        // The 4 is the masking key, which stands between the header and the payload.
        ASSERT_EQ(frame.size(), c.header.size() + 4 + c.length);
        EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), reinterpret_cast<const uint8_t*>(frame.data())));
        const uint8_t* k = reinterpret_cast<const uint8_t*>(frame.data()) + c.header.size();
        EXPECT_EQ(k[0], 0x11);
        EXPECT_EQ(k[3], 0x44);
        std::string unmasked = frame.substr(c.header.size() + 4);
        for (size_t i = 0; i < unmasked.size(); ++i) unmasked[i] = static_cast<char>(unmasked[i] ^ k[i % 4]);
        EXPECT_EQ(unmasked, payload);
    }
    // 0x8A is the final bit 0x80 together with the pong opcode 0x0A.
    EXPECT_EQ(static_cast<uint8_t>(ws::encodeFrame(ws::kOpPong, "", 0)[0]), 0x8A);
}

TEST(WsFrame, ReadsFramesIntoMessages) {
    const uint8_t key[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> events;
        ws::ReadEnd end;
    };
    // In the first byte 0x80 marks the final fragment and the low four bits are the opcode: 0
    // continues, 1 is text, 2 binary, 8 close, 9 ping and 10 pong. Strings with a zero byte need
    // an explicit size, and "\x03\xE8" is kept apart from "bye" because the b would count as a hex
    // digit. In the last case 3 bytes are already held, and 3 + (limit - 2) is one byte above the
    // limit.
    const Case cases[] = {
        {"one text frame", {serverFrame(0x81, "hi")}, {"message hi"}, ws::ReadEnd::kStreamEnd},
        {"binary alike", {serverFrame(0x82, std::string("a\0b", 3))}, {std::string("message a\0b", 11)},
         ws::ReadEnd::kStreamEnd},
        {"three fragments", {serverFrame(0x01, "ab") + serverFrame(0x00, "cd") + serverFrame(0x80, "ef")},
         {"message abcdef"}, ws::ReadEnd::kStreamEnd},
        {"new data frame continues a fragmented message",
         {serverFrame(0x01, "ab") + serverFrame(0x81, "cd")}, {"message abcd"}, ws::ReadEnd::kStreamEnd},
        {"ping between fragments", {serverFrame(0x01, "ab") + serverFrame(0x89, "xyz") + serverFrame(0x80, "cd")},
         {"ping xyz", "message abcd"}, ws::ReadEnd::kStreamEnd},
        {"masked server frame", {serverFrame(0x81, "masked!", key)}, {"refused: the server sent a masked frame"},
         ws::ReadEnd::kProtocolError},
        {"close with a status", {serverFrame(0x88, std::string("\x03\xE8" "bye", 5))}, {"close 1000"},
         ws::ReadEnd::kCloseFrame},
        {"pong skipped", {serverFrame(0x8A, "p") + serverFrame(0x81, "after")}, {"message after"},
         ws::ReadEnd::kStreamEnd},
        {"ping of 125 bytes", {serverFrame(0x89, std::string(125, 'p'))}, {"ping " + std::string(125, 'p')},
         ws::ReadEnd::kStreamEnd},
        {"16-bit length", {serverFrame(0x81, std::string(300, 'x'))}, {"message " + std::string(300, 'x')},
         ws::ReadEnd::kStreamEnd},
        {"close frame ends reading", {serverFrame(0x88, "\x03\xe8") + serverFrame(0x81, "late")}, {"close 1000"},
         ws::ReadEnd::kCloseFrame},
        {"stream ends inside a payload", {serverFrame(0x81, "hello").substr(0, 4)}, {}, ws::ReadEnd::kStreamEnd},
        {"stream ends inside a length", {std::string("\x81\x7e\x01", 3)}, {}, ws::ReadEnd::kStreamEnd},
        {"length above the limit", {longHeader(ws::kMaxMessageBytes + 1)}, {}, ws::ReadEnd::kOversized},
        {"length with the top bit set", {longHeader(0x8000000000000005ull)}, {}, ws::ReadEnd::kOversized},
        {"fragments together above the limit",
         {serverFrame(0x01, "abc") + longHeader(ws::kMaxMessageBytes - 2)}, {}, ws::ReadEnd::kOversized},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs twice, as given and as one-byte chunks, because the result must not
        // depend on where the stream is cut. The second run splits headers, lengths and masking
        // keys in the middle.
        for (bool byteByByte : {false, true}) {
            ChunkSource src;
            for (const std::string& chunk : c.chunks) {
                if (!byteByByte) {
                    src.chunks.push_back(chunk);
                    continue;
                }
                for (char ch : chunk) src.chunks.emplace_back(1, ch);
            }
            ws::RecvBuffer in(src.fn());
            Recorder rec;
            EXPECT_EQ(ws::readFrames(in, rec), c.end);
            EXPECT_EQ(rec.events, c.events);
        }
    }
}

// Frames a server may not send end the reading at their header, whatever follows, and nothing of
// them reaches the handler but the reason.
TEST(WsFrame, RefusesWhatNoServerMaySend) {
    struct Case { std::string frame; const char* reason; };
    // The expected reasons also fix the order of the checks. 0xF8 is a close frame with three
    // reserved bits and reports those bits together as 0x70. 0x09, 0x08 and 0x0A are control
    // opcodes without the final bit.
    const Case cases[] = {
        {serverFrame(0xC1, "x"), "the server set reserved bits (0x40) without an extension"},
        {serverFrame(0xA1, "x"), "the server set reserved bits (0x20) without an extension"},
        {serverFrame(0x91, "x"), "the server set reserved bits (0x10) without an extension"},
        {serverFrame(0xF8, ""), "the server set reserved bits (0x70) without an extension"},
        {serverFrame(0x00 | 0x40, "x"), "the server set reserved bits (0x40) without an extension"},
        {serverFrame(0x83, "x"), "the server sent reserved opcode 3"},
        {serverFrame(0x87, "x"), "the server sent reserved opcode 7"},
        {serverFrame(0x8B, "x"), "the server sent reserved opcode 11"},
        {serverFrame(0x8F, ""), "the server sent reserved opcode 15"},
        {serverFrame(0x09, "abc"), "the server sent a fragmented control frame (opcode 9)"},
        {serverFrame(0x08, ""), "the server sent a fragmented control frame (opcode 8)"},
        {serverFrame(0x0A, "p"), "the server sent a fragmented control frame (opcode 10)"},
        {serverFrame(0x89, std::string(126, 'p')), "the server sent a control frame (opcode 9) above 125 bytes"},
        {serverFrame(0x88, std::string(70000, 'c')), "the server sent a control frame (opcode 8) above 125 bytes"},
        {serverFrame(0x8A, std::string(126, 'p')), "the server sent a control frame (opcode 10) above 125 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The second round leaves a fragmented message open in front of the bad frame. Its text
        // must not be delivered, and the refusal must stay the same.
        for (const std::string& before : {std::string(), serverFrame(0x01, "frag")}) {
            ChunkSource src;
            // The first chunk ends after the two fixed header bytes, so the extended length of the
            // 126-byte and 70000-byte frames is still outstanding. The length codes 126 and 127
            // alone must be enough to refuse a control frame.
            src.chunks = {before + c.frame.substr(0, 2), c.frame.substr(2) + serverFrame(0x81, "later")};
            ws::RecvBuffer in(src.fn());
            Recorder rec;
            EXPECT_EQ(ws::readFrames(in, rec), ws::ReadEnd::kProtocolError);
            EXPECT_EQ(rec.events, std::vector<std::string>{std::string("refused: ") + c.reason});
            EXPECT_EQ(src.reads, 1);  // decided on the header: no later byte was waited for
        }
    }
}

TEST(WsFrame, FailedPongEndsReading) {
    ChunkSource src;
    // Both frames come in one chunk, so "after" is already at hand when the ping fails and must
    // still not be delivered.
    src.chunks = {serverFrame(0x89, "abc") + serverFrame(0x81, "after")};
    ws::RecvBuffer in(src.fn());
    Recorder rec;
    rec.pingOk = false;
    EXPECT_EQ(ws::readFrames(in, rec), ws::ReadEnd::kPingFailed);
    EXPECT_EQ(rec.events, std::vector<std::string>{"ping abc"});
}

TEST(WsFrame, LimitIsInclusive) {
    std::string payload(ws::kMaxMessageBytes, 'z');
    ChunkSource src;
    // The limit applies to the joined message: 1000 bytes in an unfinished binary frame, the rest
    // in a final continuation, exactly kMaxMessageBytes together.
    src.chunks = {serverFrame(0x02, payload.substr(0, 1000)), serverFrame(0x80, payload.substr(1000))};
    ws::RecvBuffer in(src.fn());
    // Keeps just the sizes, so a failed comparison prints numbers and not the whole payload.
    struct Sizes : ws::FrameHandler {
        std::vector<size_t> sizes;
        void onMessage(std::string m) override { sizes.push_back(m.size()); }
        bool onPing(std::string_view) override { return true; }
        void onCloseFrame(std::string_view) override {}
        void onProtocolError(std::string_view) override {}
    } rec;
    EXPECT_EQ(ws::readFrames(in, rec), ws::ReadEnd::kStreamEnd);
    EXPECT_EQ(rec.sizes, std::vector<size_t>{ws::kMaxMessageBytes});
}

TEST(WsFrame, OversizedIsReportedBeforeThePayloadArrives) {
    ChunkSource src;
    // The source holds ten bytes and then ends, so a reader that waited for the payload would
    // report the end of the stream instead.
    src.chunks = {longHeader(ws::kMaxMessageBytes + 1)};
    ws::RecvBuffer in(src.fn());
    Recorder rec;
    EXPECT_EQ(ws::readFrames(in, rec), ws::ReadEnd::kOversized);
    EXPECT_EQ(src.reads, 1);  // the header only; no read waited for the payload
}

TEST(WsHandshake, ParsesAddresses) {
    struct Case { const char* url; bool ok; const char* host; const char* port; const char* path; const char* error; };
    // A case that fails leaves its address fields empty, as they are not compared. The user
    // information ends at the last '@', so "u:p@w@h" gives the host h. In "#f?x" the question mark
    // belongs to the fragment and starts no query. An empty port means 80, and the scheme is
    // matched in lower case only.
    const Case cases[] = {
        {"ws://example:9000", true, "example", "9000", "/", ""},
        {"ws://example/chat?x=1", true, "example", "80", "/chat?x=1", ""},
        // The fragment is never sent; a query without a path asks for "/" with it.
        {"ws://127.0.0.1:8080/a/b#frag", true, "127.0.0.1", "8080", "/a/b", ""},
        {"ws://127.0.0.1:18901?x=1", true, "127.0.0.1", "18901", "/?x=1", ""},
        {"ws://127.0.0.1:18901#f?x", true, "127.0.0.1", "18901", "/", ""},
        {"ws://[::1]:18901/", true, "[::1]", "18901", "/", ""},
        {"ws://[::1]/", true, "[::1]", "80", "/", ""},
        // User information is neither sent nor part of the host, whatever it holds.
        {"ws://user:s3cretPW@127.0.0.1:9/", true, "127.0.0.1", "9", "/", ""},
        {"ws://u:p@w@h/x", true, "h", "80", "/x", ""},
        {"ws://host:/", true, "host", "80", "/", ""},
        {"ws://a:b:99/", false, "", "", "", "its port is not a number from 0 to 65535"},
        {"ws://h:70000/", false, "", "", "", "its port is not a number from 0 to 65535"},
        {"ws://[::1/", false, "", "", "", "its host has an unclosed '['"},
        {"ws://[]:80/", false, "", "", "", "empty host"},
        {"wss://secure/", false, "", "", "", "wss:// is not supported by this host"},
        {"WS://example/", false, "", "", "", "not a ws:// URL"},
        {"http://example/", false, "", "", "", "not a ws:// URL"},
        {"", false, "", "", "", "not a ws:// URL"},
        {"ws://:80/", false, "", "", "", "empty host"},
        {"ws:///path", false, "", "", "", "empty host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ws::WsUrl url;
        std::string error;
        // A wrong verdict ends the test here, because the fields compared below mean nothing
        // without a successful parse.
        ASSERT_EQ(ws::parseUrl(c.url, url, error), c.ok);
        EXPECT_EQ(error, c.error);
        if (!c.ok) continue;
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
    }
}

TEST(WsHandshake, Base64AndAcceptValue) {
    struct Case { const char* in; const char* out; };
    // One, two and three input bytes cover the paddings "==", "=" and none. The bytes FF FE FD
    // regroup into the six-bit values 63, 63, 59 and 61, which are "//79"; a sign-extended char
    // would spoil them.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
                          {"\xff\xfe\xfd", "//79"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ws::base64(c.in, strlen(c.in)), c.out);
    }
    // The worked example of the protocol's standard, and a key longer than one SHA-1 block.
    EXPECT_EQ(ws::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // A SHA-1 digest has 20 bytes, and base64 turns these into seven groups of four characters, 28
    // in all, however long the key is.
    EXPECT_EQ(ws::acceptFor(std::string(100, 'k')).size(), 28u);

    const std::string a = ws::randomKey(), b = ws::randomKey();
    // 24 characters ending in "==" are 16 random bytes: five full groups of three, and one byte
    // left over.
    EXPECT_EQ(a.size(), 24u);
    EXPECT_EQ(a.substr(22), "==");
    EXPECT_NE(a, b);
}

TEST(WsHandshake, RequestIsExact) {
    ws::WsUrl url{"example", "80", "/chat?x=1", "example"};
    // The port is written in the Host line even when it is 80.
    EXPECT_EQ(ws::handshakeRequest(url, "KEY"),
              "GET /chat?x=1 HTTP/1.1\r\nHost: example:80\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: KEY\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // An IPv6 literal keeps its brackets in the Host line.
    std::string error;
    ASSERT_TRUE(ws::parseUrl("ws://u:p@[::1]:18901/a?b#c", url, error));
    // The address loses the brackets that the host keeps.
    EXPECT_EQ(url.address, "::1");
    // rfind with position 0 can match only at the very start, so this checks a prefix. Neither the
    // user information nor the fragment may show up in it.
    EXPECT_EQ(ws::handshakeRequest(url, "KEY").rfind("GET /a?b HTTP/1.1\r\nHost: [::1]:18901\r\n", 0), 0u);
}

TEST(WsHandshake, ChecksTheResponse) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
    struct Case { const char* what; std::string header; std::string error; };
    // An empty error means the upgrade is accepted. Several refused answers carry the right accept
    // value, so that only their status line can be the cause: the code must be exactly 101 in
    // second place, not 1010 and not a 101 further on. The status line is quoted as it came, with
    // its trailing space.
    const Case cases[] = {
        {"accepted", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n", ""},
        {"name in any case, value trimmed", "HTTP/1.1 101\r\nsec-websocket-accept:  " + good + " \r\n\r\n", ""},
        {"not 101", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "websocket: upgrade rejected: HTTP/1.1 200 OK"},
        {"no line break at all", "garbage", "websocket: upgrade rejected: garbage"},
        {"101 only further on", "HTTP/1.1 403 Forbidden\r\nX-Note: a 101 b\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n",
         "websocket: upgrade rejected: HTTP/1.1 403 Forbidden"},
        {"101 later in the status line", "HTTP/1.1 400 Code 101 \r\nSec-WebSocket-Accept: " + good + "\r\n\r\n",
         "websocket: upgrade rejected: HTTP/1.1 400 Code 101 "},
        {"a longer status starting with 101", "HTTP/1.1 1010 X\r\nSec-WebSocket-Accept: " + good + "\r\n\r\n",
         "websocket: upgrade rejected: HTTP/1.1 1010 X"},
        {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
         "websocket: upgrade rejected: Sec-WebSocket-Accept does not match the key"},
        {"no accept", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n",
         "websocket: upgrade rejected: no Sec-WebSocket-Accept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ws::checkResponse(c.header, key), c.error);
    }
}

TEST(WsHandshake, HeaderReadLeavesFrameBytes) {
    const std::string header = "HTTP/1.1 101 Switching Protocols\r\nA: b\r\n\r\n";
    const std::string frame = serverFrame(0x81, "early");
    // The frame comes right behind the header, in the same chunk or byte by byte. Bytes read past
    // the blank line stay in the RecvBuffer, so readFrames must go on with that same buffer or the
    // first message would be lost.
    for (bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte);
        ChunkSource src;
        if (byteByByte) {
            for (char ch : header + frame) src.chunks.emplace_back(1, ch);
        } else {
            src.chunks = {header + frame};
        }
        ws::RecvBuffer in(src.fn());
        std::string got;
        ASSERT_EQ(ws::readResponseHeader(in, got), ws::HeaderRead::kComplete);
        EXPECT_EQ(got, header);
        Recorder rec;
        EXPECT_EQ(ws::readFrames(in, rec), ws::ReadEnd::kStreamEnd);
        EXPECT_EQ(rec.events, std::vector<std::string>{"message early"});
    }

    ChunkSource endless;
    // 40960 bytes without a blank line. This has to stay above kMaxHeaderBytes, or the stream
    // would end before the limit is passed.
    endless.chunks.assign(10, std::string(4096, 'h'));
    ws::RecvBuffer big(endless.fn());
    std::string got;
    EXPECT_EQ(ws::readResponseHeader(big, got), ws::HeaderRead::kTooLong);
    // Reading gives up at the first byte over the limit and does not collect the rest of the
    // stream.
    EXPECT_EQ(got.size(), ws::kMaxHeaderBytes + 1);

    ChunkSource cut;
    // The stream ends before the blank line, which must be told apart from a header that is too
    // long.
    cut.chunks = {"HTTP/1.1 101 Switching"};
    ws::RecvBuffer early(cut.fn());
    EXPECT_EQ(ws::readResponseHeader(early, got), ws::HeaderRead::kStreamEnd);
}

}  // namespace
