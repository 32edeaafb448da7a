#include "services/websocket/websocket_handshake.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "services/http/request_text.h"

namespace ws {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// n must lie between 1 and 31, since a shift by 32 is undefined; the callers use 1, 5 and 30.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// SHA-1 (FIPS 180-4); used only to compute the accept value of the handshake.
std::array<uint8_t, 20> sha1(std::string_view text) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg(text);
    const uint64_t bitLength = static_cast<uint64_t>(text.size()) * 8;
    // Padding is the byte 0x80, zeros up to 56 modulo 64, then the bit length in 8 bytes, which
    // fills whole blocks. A 24-character key with the 36-character GUID is 60 bytes: 0x80 makes
    // 61, zeros lead to 120 and the length to 128, so two blocks are hashed.
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8) msg.push_back(static_cast<char>(bitLength >> shift));

    for (size_t block = 0; block < msg.size(); block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(msg.data() + block + 4 * i);
            w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        }
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
            else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
            else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
            else { f = b ^ c ^ d; k = 0xCA62C1D6; }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d; d = c; c = rotl(b, 30); b = a; a = t;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
    }
    std::array<uint8_t, 20> digest{};
    // Each word is written high byte first, whatever the machine's byte order: byte 5 is h[1]
    // shifted right by 16.
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view firstLine(std::string_view header) {
    size_t end = header.find("\r\n");
    return end == std::string_view::npos ? header : header.substr(0, end);
}

// getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop goes
// on from `done` until the whole range is filled.
void fillRandom(void* out, size_t size) {
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(p + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No getrandom (very old kernels): the random device still is the system's source.
            std::random_device device;
            for (; done < size; ++done) p[done] = static_cast<uint8_t>(device());
        }
    }
}

}  // namespace

// `out` is assigned only on success; on failure it keeps its old value and `error` holds the
// reason.
bool parseUrl(std::string_view given, WsUrl& out, std::string& error) {
    // The request line carries the path as a browser sends it: no text of the script's may end it.
    std::string sent;
    if (!http::browserUrl(given, sent, error)) return false;
    const std::string_view url(sent);
    constexpr std::string_view kScheme = "ws://";
    if (url.substr(0, kScheme.size()) != kScheme) {
        error = url.substr(0, 6) == "wss://" ? "wss:// is not supported by this host" : "not a ws:// URL";
        return false;
    }
    http::UrlParts parts;
    (void)http::splitUrl(url, parts);
    WsUrl parsed;
    // The request line carries the path and the query; the fragment is never sent.
    parsed.path = parts.path.empty() ? "/" : std::string(parts.path);
    // hasQuery is asked rather than whether the query is empty, so a URL ending in a bare "?"
    // keeps it in the request.
    if (parts.hasQuery) parsed.path += "?" + std::string(parts.query);
    // Host and address differ for IPv6 literals: "[::1]" stays bracketed for the Host header,
    // while the address becomes "::1". A host of "[]" therefore ends up with an empty address and
    // is refused below.
    parsed.host = std::string(parts.host);
    parsed.address = parsed.host;
    if (parsed.address.size() >= 2 && parsed.address.front() == '[')
        parsed.address = parsed.address.substr(1, parsed.address.size() - 2);
    parsed.port = parts.port.empty() ? "80" : std::string(parts.port);
    if (parsed.address.empty()) {
        error = "empty host";
        return false;
    }
    out = std::move(parsed);
    return true;
}

// Takes three bytes at a time as 24 bits and writes four characters, with "=" in place of those
// that have no input. The single byte 0xFF gives n = 0xFF0000, the indexes 63 and 48, and so
// "/w==".
std::string base64(const void* bytes, size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t n = (uint32_t(p[i]) << 16) | (i + 1 < size ? uint32_t(p[i + 1]) << 8 : 0) |
                           (i + 2 < size ? uint32_t(p[i + 2]) : 0);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back(i + 2 < size ? kAlphabet[n & 63] : '=');
    }
    return out;
}

// 16 random bytes encode to 24 characters, the last two being "==".
std::string randomKey() {
    uint8_t nonce[16];
    fillRandom(nonce, sizeof nonce);
    return base64(nonce, sizeof nonce);
}

uint32_t randomMask() {
    uint32_t v = 0;
    fillRandom(&v, sizeof v);
    return v;
}

// The parts are inserted as they are, without escaping, so the URL has to come from parseUrl. The
// port is written even when it is the default 80.
std::string handshakeRequest(const WsUrl& url, std::string_view key) {
    std::string r;
    r.reserve(160 + url.path.size() + url.host.size());
    r += "GET ";
    r += url.path;
    r += " HTTP/1.1\r\nHost: ";
    r += url.host;
    r += ':';
    r += url.port;
    r += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    r += key;
    r += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return r;
}

// The hash runs over the key's base64 text, not over the 16 bytes behind it. The 20-byte digest
// gives 28 characters.
std::string acceptFor(std::string_view key) {
    std::string text(key);
    text += kAcceptGuid;
    const auto digest = sha1(text);
    return base64(digest.data(), digest.size());
}

HeaderRead readResponseHeader(RecvBuffer& in, std::string& header) {
    size_t searched = 0;
    for (;;) {
        // The view is made anew on each round because more() may move the buffer's bytes.
        std::string_view have(reinterpret_cast<const char*>(in.data()), in.size());
        // Resume the search a few bytes back so a terminator split across reads is found.
        size_t end = have.find("\r\n\r\n", searched >= 3 ? searched - 3 : 0);
        if (end != std::string_view::npos && end + 4 <= kMaxHeaderBytes + 1) {
            header.assign(have.substr(0, end + 4));
            in.consume(end + 4);
            return HeaderRead::kComplete;
        }
        // A terminator that ends past the limit also lands here, as the buffer then holds more
        // than kMaxHeaderBytes. The caller gets the first kMaxHeaderBytes + 1 bytes as the header.
        if (have.size() > kMaxHeaderBytes) {
            header.assign(have.substr(0, kMaxHeaderBytes + 1));
            in.consume(kMaxHeaderBytes + 1);
            return HeaderRead::kTooLong;
        }
        searched = have.size();
        if (!in.more()) return HeaderRead::kStreamEnd;
    }
}

// Returns an empty string when the upgrade is accepted, otherwise the text of the error.
std::string checkResponse(std::string_view header, std::string_view key) {
    const std::string rejected = "websocket: upgrade rejected: ";
    // The status is the second word of the status line; a "101" further on proves nothing.
    const std::string_view statusLine = firstLine(header);
    const size_t space = statusLine.find(' ');
    const std::string_view status =
        space == std::string_view::npos ? std::string_view() : statusLine.substr(space + 1, 4);
    // Four characters are taken so that a longer number such as "1010" fails, while "101" with or
    // without a reason phrase after it passes.
    if (status != "101" && status != "101 ") return rejected + std::string(statusLine);

    const std::string expected = acceptFor(key);
    // The search begins at the end of the status line, so that line is never read as a header. The
    // first Sec-WebSocket-Accept line decides: its name is matched in any case, its value exactly,
    // because base64 is case-sensitive.
    size_t pos = header.find("\r\n");
    while (pos != std::string_view::npos) {
        const size_t start = pos + 2;
        const size_t end = header.find("\r\n", start);
        std::string_view line = header.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && http::equalsIgnoreCase(trim(line.substr(0, colon)), "Sec-WebSocket-Accept"))
            return trim(line.substr(colon + 1)) == expected ? "" : rejected + "Sec-WebSocket-Accept does not match the key";
        pos = end;
    }
    return rejected + "no Sec-WebSocket-Accept";
}

}  // namespace ws
